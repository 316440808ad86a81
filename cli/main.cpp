/*
 * Hands the command line to RunQuarv and exits with its status.
 */
#include "cli/run_quarv.h"

int main(int argc, char** argv) { return quarv::cli::RunQuarv(argc, argv); }

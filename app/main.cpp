/*
 * Entry point: hands the command line to RunExporter and exits with its answer.
 */
#include "app/run_exporter.h"

int main(int argc, char** argv) { return quarv::RunExporter(argc, argv); }

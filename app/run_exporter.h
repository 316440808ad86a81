#pragma once

namespace quarv {

// The whole command line: exports a file, or every "*.quarv" entry of a
// folder, printing one result line per path. Always answers 0.
int RunExporter(int argc, char** argv);

}  // namespace quarv

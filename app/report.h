#pragma once

#include <string>

#include "extract/export.h"

namespace quarv {

// The result line of one export, naming the path as the user gave it
// (single-file mode) or the bare file name (folder mode).
void Report(ExportResult result, const std::string& shownName);

// A line of its own on standard output, flushed at once.
void PrintLine(const std::string& line);

}  // namespace quarv

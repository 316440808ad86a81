#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/asset_builder.h"

namespace quarv::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
std::vector<std::string> ListNames(const fs::path& folder);  // sorted

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  long maxRssKiB = 0;  // the child's peak resident memory
};

struct ToolOptions {
  std::string workDir;            // empty: the test's own
  std::uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes (POSIX), 0 for none
};

// Runs the built exporter with exactly these arguments (no shell involved).
ToolRun RunTool(const std::vector<std::string>& args, const ToolOptions& options = {});

// The lines of a text in byte order, for comparing folder runs where the
// platform's search, not the tool, decides the order.
std::vector<std::string> SortedLines(const std::string& text);

// The platform's line ending, as the tool's output carries it.
std::string Lines(const std::vector<std::string>& lines);

}  // namespace quarv::test

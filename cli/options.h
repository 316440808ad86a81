// quarv's command line: the commands, their options, and what a mistake in
// them says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract/export.h"

namespace quarv::cli {

enum class Command { kExport, kInfo, kGallery };

struct Options {
  Command command = Command::kExport;
  std::vector<std::string> paths;
  bool recursive = false;
  std::string output;     // -o: empty for beside each asset
  bool update = false;
  bool dryRun = false;
  unsigned jobs = 0;      // 0: QUARV_JOBS or the processors available
  std::string filesFrom;  // empty: none; "-": standard input
  bool nulSeparated = false;
  bool quiet = false;
  bool json = false;
  ImageFormat format = ImageFormat::kAuto;               // -f
  DdsHeaderStyle ddsHeader = DdsHeaderStyle::kStandard;  // --dds-header
  std::uint32_t thumbnailSide = 256;  // gallery --size: the long side at most
  std::string images;                 // gallery --images: where the export put the images ("" beside the assets)
};

enum class ParseStatus {
  kRun,         // `options` holds what to do
  kAnswered,    // --help or --version: `text` is for standard output, exit 0
  kUsageError,  // `text` says what is wrong, for standard error, exit 2
};

// `args` as the process received them, the program's name first.
ParseStatus ParseOptions(const std::vector<std::string>& args, Options& options, std::string& text);

}  // namespace quarv::cli

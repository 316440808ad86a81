// quarv's command line: the commands, their options, and what a mistake in
// them says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract/export.h"

namespace quarv::cli {

enum class Command { kExport, kInfo, kImport, kGallery };

// The progress line: on a terminal unless -q (kAuto), or as asked.
enum class ProgressMode { kAuto, kOn, kOff };

struct Options {
  Command command = Command::kExport;
  std::vector<std::string> paths;
  bool recursive = false;
  std::string output;     // -o: empty for beside each asset
  bool relative = false;  // -R: each PATH's own folders kept under -o
  bool update = false;
  bool dryRun = false;
  unsigned jobs = 0;      // 0: QUARV_JOBS or the processors available
  std::string filesFrom;  // empty: none; "-": standard input
  bool nulSeparated = false;
  bool quiet = false;
  bool verbose = false;  // gallery: a line for each thumbnail too
  bool json = false;
  ProgressMode progress = ProgressMode::kAuto;
  ImageFormat format = ImageFormat::kAuto;               // -f
  DdsHeaderStyle ddsHeader = DdsHeaderStyle::kStandard;  // --dds-header
  std::uint32_t thumbnailSide = 256;                     // gallery --size: the long side at most
  // import and gallery: where the images are ("" for beside each asset); import: where the
  // new assets go (-o, or the assets themselves)
  std::string images;
  bool inPlace = false;
  bool force = false;
};

enum class ParseStatus {
  kRun,         // `options` holds what to do
  kAnswered,    // --help or --version: `text` is for standard output, exit 0
  kUsageError,  // `text` says what is wrong, for standard error, exit 2
};

// `args` as the process received them, the program's name first.
ParseStatus ParseOptions(const std::vector<std::string>& args, Options& options, std::string& text);

}  // namespace quarv::cli

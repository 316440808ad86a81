// Exporting the texture of one asset file to an image beside it (or in a
// folder of the caller's choice).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "extract/scan.h"
#include "platform/io_result.h"

namespace quarv {

// Printed as the error type of a failure line, so the numbers are fixed.
enum ExportResult : int {
  Success = 0,
  OpenFailed = 1,     // the path is not a readable regular file
  NotRecognized = 2,  // not an asset, no usable tag, or it cannot be read whole
  WriteFailed = 3,    // the image file was not written
};

// Why an export did not succeed, in more detail than its number.
enum class Problem : std::uint8_t {
  kNone,
  kNotAFile,      // missing, a folder, a device, or not readable by this user
  kTooManyFiles,  // the process ran out of descriptors: no property of the file
  kNotAnAsset,    // no "QUAR" magic
  kNoTag,
  kDataPastEnd,   // the texture would run past the end of the file
  kUnreadable,    // the file could not be read to the size it reports (it shrank)
  kOwnInput,      // the output would replace the asset itself
  kWriteFailed,   // the image was not written: `fault` says why
};

// The one place where a problem becomes the number the first program prints.
ExportResult ResultOf(Problem problem);

// The output path beside `input`: the file name loses its last ".quarv" and
// what follows, then is cut after its last `extension` or has it appended.
std::string MakeOutputPath(const std::string& input, const std::string& extension);

// The outputs `input` may have, one for each kind of texture (the kind is
// known only after the scan), in `outputFolder` when it is not empty.
std::array<std::string, 2> PossibleOutputs(const std::string& input, const std::string& outputFolder = "");

// The output folders a run has made (or found there): each is made once
// per run, not once per asset. Shared by the run's workers.
class FolderCache {
 public:
  // CreateFolders(folder), unless this run has already made it or found it
  // there. `fresh`: this run made it, so it held nothing when the walk had
  // found every asset.
  bool Ensure(const std::string& folder, bool& fresh);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, bool> known_;  // folder: fresh
};

struct ExportOptions {
  std::string outputFolder;  // empty: beside the input; else there, created when missing
  FolderCache* folders = nullptr;  // the run's, when it has one
  bool update = false;       // skip when the output exists and is not older than the asset
                             // (told from the times alone when one of the two outputs exists)
  bool dryRun = false;       // every check, nothing written
  bool scanOnly = false;     // where the texture lies and what it would become; its data is never read
};

struct ExportReport {
  ExportResult result = Success;
  Problem problem = Problem::kNone;
  platform::Fault fault = platform::Fault::kNone;  // with kWriteFailed, kNotAFile; kNoMemory with kUnreadable
  bool skipped = false;     // `update`, and the output was current: nothing written
  bool located = false;     // a tag was found: `extent` holds
  TextureExtent extent;
  std::uint64_t fileSize = 0;
  std::string output;       // the output's path, once the tag is known
  std::uint64_t written = 0;  // the size of the file written
};

ExportReport ExportAsset(const std::string& path, const ExportOptions& options);

// Whether the export failed for want of descriptors or memory, for the asset
// or for its output: no property of the file, so another try, once other
// exports have ended and freed some, may succeed.
bool ShortOfResources(const ExportReport& report);

// ExportAsset with no options, as the first program runs it.
ExportResult ExportFile(const std::string& path);

}  // namespace quarv

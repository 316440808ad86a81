// The steps every command takes through one asset alike: the export (and
// its description), the import and the gallery's preview. Each command
// calls them in its own order and keeps between them only what is its own
// (its up-to-date check, its comparison, its write). A step that fails has
// put the failure in the report and answers false, so that the command
// ends there with `return report`.
//
// A class rather than free functions: the steps share the asset opened (and
// read whole when small), the output folder made and the report, which a
// command would otherwise hand to each one again.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "extract/export.h"
#include "extract/small_asset.h"
#include "platform/input_file.h"
#include "platform/io_result.h"

namespace quarv {

// The one way a command's failure is reported: `words` tells its figures
// ("the image is 512x256, ..."). Descriptors short (kTooManyFiles), the
// folders held for the up-to-date checks are given back, so that what runs
// next meets the limit as a run without them would.
ExportReport& Fail(ExportReport& report, Error error, std::string words = std::string());
ExportReport& Fail(ExportReport& report, const platform::IoResult& result);

// Whether a block texture's payload holds its full-size level: one shorter
// cannot be decoded, and no image was made of it (kShortPayload, the
// figures in the report's detail). An uncompressed texture has no level to
// check here.
bool HoldsFullLevel(ExportReport& report);

class AssetPass {
 public:
  AssetPass(const ExportJob& job, ExportReport& report) : job_(job), report_(report) {}
  AssetPass(const AssetPass&) = delete;
  AssetPass& operator=(const AssetPass&) = delete;

  // The job's refusal, if any; else the asset opened (report.fileSize) and
  // its texture found (report.extent, ScanAsset).
  bool Open();

  // The asset as opened, and its bytes as every command reads them: a small
  // asset once, whole, for the scan and its texture alike.
  platform::InputFile& file() { return *file_; }
  platform::ByteSource& input() { return *input_; }

  // The asset given back before a new file takes its place, which a
  // replaced file on Windows needs; neither of the above may be used after.
  void Close() {
    input_.reset();
    file_.reset();
  }

  // report.output claimed from the run, when the job writes into an output
  // folder: claimed before anything is decided about it, kept current or
  // written, so that an asset of another folder can never replace it.
  bool Claim();

  // The job's output folder, made when missing (a dry run makes none).
  // Making it before the own-input check makes nothing that would not be
  // made anyway: that check fails only where the folder holds the asset, so
  // it was there already.
  bool MakeFolder();

  // An asset named like its own output ("tex.dds" holding a DXT texture)
  // would be replaced by it. A folder this run made holds no asset: the
  // look-up is spared there.
  bool NotItsOwnOutput();

  // The write's result into the report: its size, or why it failed.
  // Written or not, a listing of the output's folder taken before is out of
  // date for the jobs after this one.
  bool Written(const std::string& output, const platform::IoResult& written);

 private:
  const ExportJob& job_;
  ExportReport& report_;
  std::unique_ptr<platform::InputFile> file_;
  std::optional<SmallAsset> input_;
  OutputFolder folder_;
};

}  // namespace quarv

/*
 * Records failures into an ExportReport and runs the steps of one asset's pass: a refusal or an
 * open and scan, an output claim, its folder, an own-input check and the write's result. A failing
 * step calls Fail and answers false. Later steps read what earlier ones kept: NotItsOwnOutput uses
 * the file Open opened and the folder MakeFolder made.
 */
#include "extract/asset_pass.h"

#include <new>
#include <utility>

#include "image/bc_decoder.h"
#include "platform/folder_stamps.h"

namespace quarv {

// system is cleared so that a failure carries no system number left by an earlier step; the
// IoResult overload sets it again after this call.
ExportReport& Fail(ExportReport& report, Error error, std::string words) {
  report.error = error;
  report.words = std::move(words);
  report.detail.system = 0;
  if (error == Error::kTooManyFiles) platform::StopHoldingFolders();
  return report;
}

ExportReport& Fail(ExportReport& report, const platform::IoResult& result) {
  Fail(report, result.error);
  report.detail.system = result.system;
  return report;
}

bool HoldsFullLevel(ExportReport& report) {
  const TextureLocation& where = report.extent.location;
  if (!IsBlockCompressed(where.tag)) return true;
  const BlockFormat format = BlockFormatOf(where.tag);
  const std::uint64_t level = BlockLevelBytes(format, where.width, where.height);
  // Only the full-size level is compared with the data's size, so a payload longer than that level
  // passes.
  if (level <= report.extent.dataSize) return true;
  report.detail.needed = level;
  report.detail.available = report.extent.dataSize;
  Fail(report, Error::kShortPayload);
  return false;
}

bool AssetPass::Open() {
  // A refused job fails with the refusal's error and system number before anything is opened,
  // leaving fileSize and extent unset.
  if (job_.refused != Error::kNone) {
    Fail(report_, platform::IoResult::Failed(job_.refused, job_.refusedSystem));
    return false;
  }
  // Allocated with nothrow, so a lack of memory becomes kNoMemory in the report instead of an
  // exception leaving the pass.
  file_.reset(new (std::nothrow) platform::InputFile);
  if (file_ == nullptr) {
    Fail(report_, Error::kNoMemory);
    return false;
  }
  Error why = Error::kNone;
  if (!file_->Open(job_.input, why)) {
    Fail(report_, why);
    return false;
  }
  // Set before the scan, since ScanAsset reads fileSize as the available bytes in a kDataPastEnd
  // detail.
  report_.fileSize = file_->Size();
  input_.emplace(*file_);
  const Error scanned = ScanAsset(*input_, report_);
  // Fail keeps the offset and sizes ScanAsset put in the detail; it sets only the error, the words
  // and the system number.
  if (scanned != Error::kNone) Fail(report_, scanned);
  return scanned == Error::kNone;
}

bool AssetPass::Claim() {
  // No claim is made without a shared claim set, or when the output goes beside the asset (an
  // empty outputFolder).
  if (job_.claims == nullptr || job_.outputFolder.empty()) return true;
  const Error taken = job_.claims->Claim(report_.output, report_.detail);
  if (taken != Error::kNone) Fail(report_, taken);
  return taken == Error::kNone;
}

bool AssetPass::MakeFolder() {
  if (job_.dryRun || job_.outputFolder.empty()) return true;
  // With a FolderCache a path is made once for the run; without one it is made again for each
  // asset.
  folder_ = job_.folders != nullptr ? job_.folders->Ensure(job_.outputFolder) : MakeOutputFolder(job_.outputFolder);
  if (folder_.error != Error::kNone) Fail(report_, folder_.error);
  return folder_.error == Error::kNone;
}

bool AssetPass::NotItsOwnOutput() {
  // The file-identity comparison is made only when the folder may hold assets, that is when it was
  // not created just now.
  if (!folder_.mayHoldAssets || !file_->IsSameFileAs(report_.output)) return true;
  Fail(report_, Error::kOwnInput);
  return false;
}

bool AssetPass::Written(const std::string& output, const platform::IoResult& written) {
  if (written.ok()) {
    report_.written = written.bytes;
  } else {
    // kInputShrank: the asset shrank under us, and what it holds now is no texture.
    Fail(report_, written);
  }
  platform::NoteWritten(output);
  return written.ok();
}

}  // namespace quarv

#include "extract/export.h"

#include "image/dds_writer.h"
#include "image/png_writer.h"
#include "platform/platform.h"

namespace quarv {
namespace {

constexpr const char* kExtensions[2] = {".dds", ".png"};

Problem ProblemOf(ScanOutcome outcome) {
  switch (outcome) {
    case ScanOutcome::kFound:
      return Problem::kNone;
    case ScanOutcome::kNoMagic:
      return Problem::kNotAnAsset;
    case ScanOutcome::kNoTag:
      return Problem::kNoTag;
    case ScanOutcome::kDataPastEnd:
      return Problem::kDataPastEnd;
    case ScanOutcome::kUnreadable:
    case ScanOutcome::kNoMemory:
      break;
  }
  return Problem::kUnreadable;
}

void Fail(ExportReport& report, Problem problem, platform::Fault fault = platform::Fault::kNone) {
  report.problem = problem;
  report.fault = fault;
  report.result = ResultOf(problem);
}

void Finish(ExportReport& report, const platform::IoResult& written) {
  switch (written.status) {
    case platform::IoStatus::kDone:
      report.written = written.bytes;
      return;
    case platform::IoStatus::kSourceEnded:
      // The asset shrank under us: what it holds now is no texture.
      Fail(report, Problem::kUnreadable);
      return;
    case platform::IoStatus::kWriteFailed:
      break;
  }
  Fail(report, Problem::kWriteFailed, written.fault);
}

platform::IoResult ExportUncompressed(platform::InputFile& input, const TextureExtent& extent,
                                      const std::string& output) {
  const platform::Buffer texels = platform::AllocateBuffer(extent.dataSize);
  if (texels == nullptr) return platform::IoResult::Failed(platform::Fault::kNoMemory);
  const platform::IoResult read = input.Read(extent.dataOffset, texels.get(), extent.dataSize);
  if (!read.ok()) return read;
  return WriteMortonPng(output, texels.get(), extent.location.width, extent.location.height);
}

}  // namespace

ExportResult ResultOf(Problem problem) {
  switch (problem) {
    case Problem::kNone:
      return Success;
    case Problem::kNotAFile:
    case Problem::kTooManyFiles:
      return OpenFailed;
    case Problem::kNotAnAsset:
    case Problem::kNoTag:
    case Problem::kDataPastEnd:
    case Problem::kUnreadable:
      return NotRecognized;
    case Problem::kOwnInput:
    case Problem::kWriteFailed:
      break;
  }
  return WriteFailed;
}

std::string MakeOutputPath(const std::string& input, const std::string& extension) {
  // Both rules look at the file name only: applied to the whole path, a
  // folder such as "old.dds.set" would swallow the name and send the output
  // outside the input's folder.
  const std::size_t nameStart = platform::FileNameStart(input);
  const std::size_t quarv = input.rfind(".quarv");
  const std::string stem =
      (quarv != std::string::npos && quarv >= nameStart) ? input.substr(0, quarv) : input;
  const std::size_t ext = stem.rfind(extension);
  if (ext != std::string::npos && ext >= nameStart) return stem.substr(0, ext + extension.size());
  return stem + extension;
}

std::array<std::string, 2> PossibleOutputs(const std::string& input, const std::string& outputFolder) {
  const std::string named = outputFolder.empty()
                                ? input
                                : platform::JoinPath(outputFolder, input.substr(platform::FileNameStart(input)));
  return {MakeOutputPath(named, kExtensions[0]), MakeOutputPath(named, kExtensions[1])};
}

ExportReport ExportAsset(const std::string& path, const ExportOptions& options) {
  ExportReport report;
  platform::InputFile input;
  platform::Fault why = platform::Fault::kNone;
  if (!input.Open(path, why)) {
    Fail(report, why == platform::Fault::kTooManyFiles ? Problem::kTooManyFiles : Problem::kNotAFile, why);
    return report;
  }
  report.fileSize = input.Size();

  const ScanOutcome scanned = LocateTexture(input, report.extent);
  report.located = scanned == ScanOutcome::kFound || scanned == ScanOutcome::kDataPastEnd;
  if (scanned != ScanOutcome::kFound) {
    // Short of memory the file is unread, as before; the fault tells a batch
    // that another try may find it.
    Fail(report, ProblemOf(scanned), scanned == ScanOutcome::kNoMemory ? platform::Fault::kNoMemory : platform::Fault::kNone);
    return report;
  }
  const bool block = IsBlockCompressed(report.extent.location.tag);
  report.output = PossibleOutputs(path, options.outputFolder)[block ? 0 : 1];
  if (options.scanOnly) return report;
  // An asset named like its own output ("tex.dds" holding a DXT texture)
  // would be replaced by its export.
  if (input.IsSameFileAs(report.output)) {
    Fail(report, Problem::kOwnInput);
    return report;
  }
  std::int64_t outputTime = 0;
  if (options.update && platform::ModifiedTime(report.output, outputTime) && outputTime >= input.ModifiedTime()) {
    report.skipped = true;
    return report;
  }
  if (options.dryRun) return report;
  if (!options.outputFolder.empty() &&
      !platform::CreateFolders(report.output.substr(0, platform::FileNameStart(report.output)))) {
    Fail(report, Problem::kWriteFailed, platform::Fault::kNoFolder);
    return report;
  }
  const TextureExtent& extent = report.extent;
  if (!block) {
    Finish(report, ExportUncompressed(input, extent, report.output));
  } else {
    const auto* fourCC = reinterpret_cast<const std::uint8_t*>(TagText(extent.location.tag));
    Finish(report, WriteDds(report.output, input, extent.dataOffset, static_cast<std::uint32_t>(extent.dataSize),
                            extent.location.width, extent.location.height, fourCC));
  }
  return report;
}

ExportResult ExportFile(const std::string& path) { return ExportAsset(path, ExportOptions{}).result; }

}  // namespace quarv

#include "extract/export.h"

#include <algorithm>
#include <string_view>

#include "extract/asset_pass.h"
#include "extract/quarv_name.h"
#include "extract/small_asset.h"
#include "image/bc_decoder.h"
#include "image/block_png.h"
#include "image/dds_writer.h"
#include "image/png_pieces.h"
#include "image/png_writer.h"
#include "platform/buffer.h"
#include "platform/folder_stamps.h"
#include "platform/input_file.h"
#include "platform/io_result.h"
#include "platform/paths.h"
#include "platform/pending_file.h"

namespace quarv {
namespace {

// With `update`: whether the asset is known current from the times alone.
// That is so when the only output there is one that this format writes for
// nothing but this asset's texture as it is, is current by the up-to-date
// rule (platform::OutputIsCurrent) and is another file: it was written from
// the asset since its last change, whatever the scan would find. Every
// texture as PNG, the one PNG is such an output; otherwise the DDS is (only
// a DXT texture makes one), but a PNG alone is not, as a DXT texture
// exported with -f png leaves one too. Both or neither there, or a PNG
// alone, the scan says which one counts.
bool CurrentByTimes(const std::string& path, const std::array<std::string, 2>& outputs, std::string& current) {
  platform::FileStamp stamps[2];
  const bool one = outputs[0] == outputs[1];
  // Only a file is an output: a folder at its name is refused below.
  const bool there[2] = {platform::StampOfOutput(outputs[0], stamps[0]) && stamps[0].regular,
                         !one && platform::StampOfOutput(outputs[1], stamps[1]) && stamps[1].regular};
  if (there[0] == there[1] || there[1]) return false;
  const std::size_t which = there[0] ? 0 : 1;
  platform::FileStamp output = stamps[which];
  platform::FileStamp asset;
  if (!platform::StampOfAsset(path, asset) || !asset.regular) return false;
  // One file under two names has one time: only then does an output that
  // came without its file number need it.
  if (!output.identified && output.modified == asset.modified &&
      !(platform::StampOf(outputs[which], output) && output.regular)) {
    return false;
  }
  if (output.identified && output.device == asset.device && output.file == asset.file)
    return false;  // its own input: refused below
  if (!platform::OutputIsCurrent(output.modified, asset.modified, asset.changed)) return false;
  current = outputs[which];
  return true;
}

platform::IoResult ExportUncompressed(platform::ByteSource& input, const TextureExtent& extent,
                                      const std::string& output, CoreShare* cores) {
  if (cores != nullptr) {
    return WriteMortonPngOnCores(output, input, extent.dataOffset, extent.location.width, extent.location.height,
                                 cores);
  }
  const platform::Buffer texels = platform::AllocateBuffer(extent.dataSize);
  if (texels == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
  const platform::IoResult read = input.Read(extent.dataOffset, texels.get(), extent.dataSize);
  if (!read.ok()) return read;
  return WriteMortonPng(output, texels.get(), extent.location.width, extent.location.height);
}

// Where the last ".quarv" of `name` starts, its letters in any case; npos
// when there is none.
std::size_t LastQuarv(std::string_view name) {
  for (std::size_t at = name.size(); at >= 6; --at) {
    if (IsQuarvName(name.substr(0, at))) return at - 6;
  }
  return std::string_view::npos;
}

}  // namespace

ExportResult ResultOf(Error error) { return static_cast<ExportResult>(ErrorNumber(error)); }

std::string MakeOutputPath(const std::string& input, const std::string& extension, SuffixCase suffix) {
  // Both rules look at the file name only: applied to the whole path, a
  // folder such as "old.dds.set" would swallow the name and send the output
  // outside the input's folder. Searched within the name alone, a long
  // folder part costs nothing either.
  const std::size_t nameStart = platform::FileNameStart(input);
  const std::string_view name = std::string_view(input).substr(nameStart);
  const std::string_view stem = name.substr(0, suffix == SuffixCase::kExact ? name.rfind(".quarv") : LastQuarv(name));
  const std::size_t ext = stem.rfind(extension);
  const std::size_t kept = nameStart + (ext != std::string_view::npos ? ext + extension.size() : stem.size());
  std::string output;
  output.reserve(kept + (ext == std::string_view::npos ? extension.size() : 0));
  output.append(input, 0, kept);
  if (ext == std::string_view::npos) output += extension;
  return output;
}

std::array<std::string, 2> PossibleOutputs(const std::string& input, const std::string& outputFolder,
                                           ImageFormat format, SuffixCase suffix) {
  const std::string named =
      outputFolder.empty() ? input : platform::JoinPath(outputFolder, input.substr(platform::FileNameStart(input)));
  std::array<std::string, 2> outputs;
  const auto path = [&](ImageFile file) { return MakeOutputPath(named, WordsOf(file).extension, suffix); };
  outputs[OutputIndex(ImageFile::kPng)] = path(ImageFile::kPng);
  outputs[OutputIndex(ImageFile::kDds)] =
      format == ImageFormat::kPng ? outputs[OutputIndex(ImageFile::kPng)] : path(ImageFile::kDds);
  return outputs;
}

OutputFolder MakeOutputFolder(const std::string& path) {
  OutputFolder folder;
  bool madeNow = false;
  folder.error = platform::CreateFolders(path, &madeNow);
  folder.mayHoldAssets = !madeNow;
  return folder;
}

OutputFolder FolderCache::Ensure(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    const auto known = known_.find(path);
    if (known != known_.end()) return known->second;
  }
  // Made outside the lock: two workers making one folder both succeed, and
  // the one that found it there already says it may hold assets.
  const OutputFolder folder = MakeOutputFolder(path);
  if (folder.error != Error::kNone) return folder;
  try {
    std::lock_guard lock(mutex_);
    known_.emplace(path, folder);
  } catch (...) {
    // Short of memory the folder is simply made again next time.
  }
  return folder;
}

ExportJob JobBeside(std::string input) {
  ExportJob job;
  job.outputs = PossibleOutputs(input, "", ImageFormat::kAuto, SuffixCase::kExact);
  job.input = std::move(input);
  return job;
}

namespace {

// Writes the texture as the job and its options say, into report.output.
platform::IoResult WriteTexture(const ExportJob& job, const ExportOptions& options, platform::ByteSource& input,
                                const ExportReport& report) {
  const TextureExtent& extent = report.extent;
  const TextureLocation& where = extent.location;
  const BlockFormat blocks = BlockFormatOf(where.tag);
  if (!IsBlockCompressed(where.tag)) return ExportUncompressed(input, extent, report.output, job.cores);
  if (report.file == ImageFile::kPng) {
    return WriteBlockPng(report.output, input, extent.dataOffset, extent.dataSize, blocks, where.width, where.height,
                         nullptr, job.cores);
  }
  if (options.ddsHeader == DdsHeaderStyle::kStandard) {
    const DdsHeader header = EncodeStandardDdsHeader(where.width, where.height, blocks, extent.dataSize);
    return WriteDdsWithHeader(report.output, header, input, extent.dataOffset,
                              static_cast<std::uint32_t>(extent.dataSize));
  }
  const auto* fourCC = reinterpret_cast<const std::uint8_t*>(KindOf(where.tag).fourCC.data());
  return WriteDds(report.output, input, extent.dataOffset, static_cast<std::uint32_t>(extent.dataSize), where.width,
                  where.height, fourCC);
}

// Whether the texture can be written as the options say: a payload shorter
// than its full-size level cannot be decoded, and a standard header would
// promise a level the file does not hold: no reader would open either. The
// original header never looked, and still does not. The standard header is
// refused a texture with a side of 0, as -f png is; the original header is
// written as it always was.
bool Writable(const ExportOptions& options, ExportReport& report) {
  const TextureLocation& where = report.extent.location;
  if (!IsBlockCompressed(where.tag)) return true;
  const bool standard = options.ddsHeader == DdsHeaderStyle::kStandard;
  if ((report.file == ImageFile::kPng || standard) && !HoldsFullLevel(report)) return false;
  if (report.file == ImageFile::kDds && standard && !StandardDdsHeaderTakes(where.width, where.height)) {
    Fail(report, Error::kBadImage);
    return false;
  }
  return true;
}

}  // namespace

Error ScanAsset(platform::ByteSource& input, ExportReport& report) {
  const Error scanned = LocateTexture(input, report.extent);
  report.located = scanned == Error::kNone || scanned == Error::kDataPastEnd;
  if (scanned == Error::kDataPastEnd) {
    report.detail.offset = report.extent.dataOffset;
    report.detail.needed = report.extent.dataSize;
    report.detail.available = report.fileSize;
  }
  return scanned;
}

ExportReport ExportAsset(const ExportJob& job, const ExportOptions& options) {
  ExportReport report;
  AssetPass pass(job, report);
  if (job.refused == Error::kNone && job.update && job.writes &&
      CurrentByTimes(job.input, job.outputs, report.output)) {
    if (pass.Claim()) report.skipped = true;
    return report;
  }
  if (!pass.Open()) return report;
  report.file = OutputFile(report.extent.location.tag, options.format == ImageFormat::kPng);
  report.output = job.outputs[OutputIndex(report.file)];
  if (!job.writes) return report;
  if (!Writable(options, report) || !pass.Claim() || !pass.MakeFolder() || !pass.NotItsOwnOutput()) return report;
  platform::FileStamp outputStamp;
  const platform::InputFile& opened = pass.file();
  // Only a file is an output: a folder at its name is refused below.
  if (job.update && platform::StampOfOutput(report.output, outputStamp) && outputStamp.regular &&
      platform::OutputIsCurrent(outputStamp.modified, opened.ModifiedTime(), opened.ChangedTime())) {
    report.skipped = true;
    return report;
  }
  // Every check the real run makes before it writes.
  if (job.dryRun) return Fail(report, platform::CheckTarget(report.output));
  pass.Written(report.output, WriteTexture(job, options, pass.input(), report));
  return report;
}

ExportResult ExportFile(const std::string& path) { return ResultOf(ExportAsset(JobBeside(path)).error); }

}  // namespace quarv

#include "extract/export.h"

#include <algorithm>
#include <string_view>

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

constexpr const char* kExtensions[2] = {".dds", ".png"};

ExportReport& Fail(ExportReport& report, Error error, int system = 0) {
  report.error = error;
  report.detail.system = system;
  return report;
}

void Finish(ExportReport& report, const platform::IoResult& written) {
  if (written.ok()) {
    report.written = written.bytes;
  } else {
    // kInputShrank: the asset shrank under us, and what it holds now is no texture.
    Fail(report, written.error, written.system);
  }
}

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
  outputs[1] = MakeOutputPath(named, kExtensions[1], suffix);
  outputs[0] = format == ImageFormat::kPng ? outputs[1] : MakeOutputPath(named, kExtensions[0], suffix);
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

ExportReport ExportOnce(const ExportJob& job) {
  ExportReport report;
  if (job.refused != Error::kNone) return Fail(report, job.refused, job.refusedSystem);
  const std::string& path = job.input;
  const std::array<std::string, 2>& outputs = job.outputs;
  const bool describe = job.operation == Operation::kDescribe;
  // An output is claimed before anything is decided about it, kept current
  // or written, so that an asset of another folder can never replace it.
  const auto claimed = [&] {
    return job.claims == nullptr || job.outputFolder.empty() ? Error::kNone
                                                             : job.claims->Claim(report.output, report.detail);
  };
  if (job.update && !describe && CurrentByTimes(path, outputs, report.output)) {
    if (const Error taken = claimed(); taken != Error::kNone) return Fail(report, taken);
    report.skipped = true;
    return report;
  }
  platform::InputFile opened;
  Error why = Error::kNone;
  if (!opened.Open(path, why)) return Fail(report, why);
  report.fileSize = opened.Size();
  SmallAsset input(opened);

  const Error scanned = ScanAsset(input, report);
  if (scanned != Error::kNone) return Fail(report, scanned);
  const TextureExtent& extent = report.extent;
  const bool block = IsBlockCompressed(extent.location.tag);
  report.file = OutputFile(extent.location.tag, job.format == ImageFormat::kPng);
  report.output = outputs[report.file == ImageFile::kDds ? 0 : 1];
  if (describe) return report;
  // A payload shorter than its full-size level cannot be decoded, and a
  // standard header would promise a level the file does not hold: no reader
  // would open either. The original header never looked, and still does not.
  const BlockFormat blocks = BlockFormatOf(extent.location.tag);
  const bool checked = report.file == ImageFile::kPng || job.ddsHeader == DdsHeaderStyle::kStandard;
  if (block && checked) {
    const std::uint64_t level = BlockLevelBytes(blocks, extent.location.width, extent.location.height);
    if (level > extent.dataSize) {
      report.detail.needed = level;
      report.detail.available = extent.dataSize;
      return Fail(report, Error::kShortPayload);
    }
  }
  // The standard header is refused a texture with a side of 0, as -f png
  // is; the original header is written as it always was.
  if (block && report.file == ImageFile::kDds && job.ddsHeader == DdsHeaderStyle::kStandard &&
      !StandardDdsHeaderTakes(extent.location.width, extent.location.height)) {
    return Fail(report, Error::kBadImage);
  }
  if (const Error taken = claimed(); taken != Error::kNone) return Fail(report, taken);
  // Making the folder first makes nothing that would not be made anyway: the
  // own-input check fails only where the folder holds the asset, so it was
  // there already, and an output found current is in it too.
  OutputFolder folder;
  if (!job.dryRun && !job.outputFolder.empty()) {
    folder = job.folders != nullptr ? job.folders->Ensure(job.outputFolder) : MakeOutputFolder(job.outputFolder);
    if (folder.error != Error::kNone) return Fail(report, folder.error);
  }
  // An asset named like its own output ("tex.dds" holding a DXT texture)
  // would be replaced by its export.
  if (folder.mayHoldAssets && opened.IsSameFileAs(report.output)) return Fail(report, Error::kOwnInput);
  platform::FileStamp outputStamp;
  // Only a file is an output: a folder at its name is refused below.
  if (job.update && platform::StampOfOutput(report.output, outputStamp) && outputStamp.regular &&
      platform::OutputIsCurrent(outputStamp.modified, opened.ModifiedTime(), opened.ChangedTime())) {
    report.skipped = true;
    return report;
  }
  // Every check the real run makes before it writes.
  if (job.dryRun) return Fail(report, platform::CheckTarget(report.output));
  const TextureLocation& where = extent.location;
  if (!block) {
    Finish(report, ExportUncompressed(input, extent, report.output, job.cores));
  } else if (report.file == ImageFile::kPng) {
    Finish(report, WriteBlockPng(report.output, input, extent.dataOffset, extent.dataSize, blocks, where.width,
                                 where.height, nullptr, job.cores));
  } else if (job.ddsHeader == DdsHeaderStyle::kStandard) {
    const DdsHeader header = EncodeStandardDdsHeader(where.width, where.height, blocks, extent.dataSize);
    Finish(report, WriteDdsWithHeader(report.output, header, input, extent.dataOffset,
                                      static_cast<std::uint32_t>(extent.dataSize)));
  } else {
    const auto* fourCC = reinterpret_cast<const std::uint8_t*>(KindOf(extent.location.tag).fourCC.data());
    Finish(report, WriteDds(report.output, input, extent.dataOffset, static_cast<std::uint32_t>(extent.dataSize),
                            extent.location.width, extent.location.height, fourCC));
  }
  // Written or not, a listing of its folder taken before is out of date for
  // the jobs after this one.
  platform::NoteWritten(report.output);
  return report;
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

ExportReport ExportAsset(const ExportJob& job) {
  ExportReport report = ExportOnce(job);
  if (report.error == Error::kTooManyFiles) platform::StopHoldingFolders();
  return report;
}

ExportResult ExportFile(const std::string& path) { return ResultOf(ExportAsset(JobBeside(path)).error); }

}  // namespace quarv

#include "cli/gallery.h"

#include <new>
#include <utility>

#include "gallery/thumbnail.h"
#include "platform/folder_stamps.h"
#include "platform/input_file.h"
#include "platform/paths.h"

namespace quarv::cli {
namespace {

// FNV-1a over the path's bytes, as 16 hex digits.
std::string NameHash(const std::string& path) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = kDigits[hash & 15];
  return hex;
}

// Looked up as the up-to-date check looks up outputs: by name in a folder
// held open (one listing per folder on Windows). Each asset asks twice, in
// the same folder as the assets before it, and mostly finds nothing.
bool IsFile(const std::string& path) {
  platform::FileStamp stamp;
  return platform::StampOfOutput(path, stamp) && stamp.regular;
}

}  // namespace

GalleryRun::GalleryRun(const Options& options, std::string folder)
    : folder_(std::move(folder)),
      thumbnails_(platform::JoinPath(folder_, "thumbs")),
      images_(options.images.empty() ? std::string() : WithoutTrailingSeparators(options.images)),
      side_(options.thumbnailSide),
      page_(folder_, options.thumbnailSide) {}

void GalleryRun::Plan(const Asset& asset, ExportJob& job) const {
  // In 256 folders by the hash's first two digits: many workers making
  // files in one folder queue on its lock, and a folder of 100,000 entries
  // is slow to list in a file manager.
  const std::string hash = NameHash(asset.path);
  job.outputFolder = platform::JoinPath(thumbnails_, hash.substr(0, 2));
  const std::string thumbnail = platform::JoinPath(job.outputFolder, hash + ".png");
  job.outputs = {thumbnail, thumbnail};
  job.format = ImageFormat::kPng;
  // The full-size image is where an export of the same tree put it: in
  // --images DIR below the same folders, else beside the asset.
  job.images = PossibleOutputs(asset.path, OutputFolderOf(asset, images_), ImageFormat::kAuto);
}

ExportReport GalleryRun::Run(const ExportJob& job) const {
  ExportReport report = MakeThumbnail(job, side_);
  // Looked up by the worker, not by the one thread that prints: a PNG where
  // there is one (-f png, or an uncompressed texture), else the DDS.
  if (report.located) {
    if (IsFile(job.images[1])) {
      report.image = UrlFrom(folder_, job.images[1]);
    } else if (IsBlockCompressed(report.extent.location.tag) && IsFile(job.images[0])) {
      report.image = UrlFrom(folder_, job.images[0]);
    }
  }
  return report;
}

void GalleryRun::Add(std::size_t i, const Asset& asset, const ExportReport& report, const std::string& reason) {
  page_.Set(i, asset.path.substr(0, asset.relative), asset.path.substr(asset.relative), report, reason, report.image);
}

bool GalleryRun::Finish(std::string& why) {
  platform::IoResult written;
  try {
    written = page_.Finish();
  } catch (const std::bad_alloc&) {
    written = platform::IoResult::Failed(Error::kNoMemory);
  }
  if (written.ok()) return true;
  why = ErrorWords(written.error);
  if (written.system != 0) why += ": " + platform::SystemErrorText(written.system);
  return false;
}

}  // namespace quarv::cli

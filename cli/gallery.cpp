#include "cli/gallery.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>
#include <utility>

#include "gallery/thumbnail.h"
#include "platform/folder_stamps.h"
#include "platform/input_file.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "text/case_fold.h"

namespace quarv::cli {
namespace {

constexpr std::size_t kHashDigits = 16;

// FNV-1a over the bytes of the asset's full path in one spelling (see
// OneSpelling), as 16 hex digits. On Windows with the case of its letters
// folded, as the system folds names: "C:\Tex" and "c:/tex" are one. A path's full form
// is taken from the current folder, not from DIR, so a gallery folder moved
// elsewhere keeps its thumbnails' names; a tree moved has them made anew.
std::string NameHash(const std::string& full) {
  const std::string one = OneSpelling(full);
#ifdef _WIN32
  std::uint64_t hash = text::HashOfUpperCaseUtf8(one);
#else
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : one) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
#endif
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(kHashDigits, '0');
  for (std::size_t i = kHashDigits; i-- > 0; hash >>= 4) hex[i] = kDigits[hash & 15];
  return hex;
}

// The number that `digits`, lower-case hex as NameHash writes them, spell;
// false for any other character.
bool ParseHex(std::string_view digits, std::uint64_t& value) {
  value = 0;
  for (const char c : digits) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return true;
}

// Whether `name`, in the thumbnails' folder `folder` (two hex digits), is a
// name quarv gives a thumbnail there: HASH.png, HASH 16 hex digits that
// start with the folder's two. `hash` receives it.
bool IsThumbnailName(const std::string& folder, const std::string& name, std::uint64_t& hash) {
  return name.size() == kHashDigits + 4 && name.ends_with(".png") && name.starts_with(folder) &&
         ParseHex(std::string_view(name).substr(0, kHashDigits), hash);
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
      force_(options.force),
      dryRun_(options.dryRun),
#ifndef _WIN32
      currentFolder_(platform::FullPath("")),
#endif
      page_(folder_, options.thumbnailSide) {
}

// Why the page may not replace what is there, in words; "" when it may.
std::string GalleryRun::PageRefusal() const {
  if (force_) return std::string();
  Error unread = Error::kNone;
  switch (WriterOfPage(page_.Path(), unread)) {
    case PageWriter::kNone:
    case PageWriter::kQuarv:
      break;
    case PageWriter::kOther:
      return "a file quarv did not write is there, and stays (--force replaces it)";
    case PageWriter::kUnreadable:
      return std::string("a file that cannot be read to tell whether quarv wrote it is there (") + ErrorWords(unread) +
             "), and stays (--force replaces it)";
  }
  return std::string();
}

bool GalleryRun::MayReplacePage(std::string& why) const {
  const std::string refused = PageRefusal();
  if (refused.empty()) return true;
  why = page_.Path() + ": " + refused + "; nothing was made";
  return false;
}

void GalleryRun::Plan(const Asset& asset, ExportJob& job) const {
  // In 256 folders by the hash's first two digits: many workers making
  // files in one folder queue on its lock, and a folder of 100,000 entries
  // is slow to list in a file manager.
#ifdef _WIN32
  // The system's own full path: a drive's current folder ("D:tex"), and
  // "\\?\" paths as they are.
  std::string full = platform::FullPath(asset.path);
#else
  // One getcwd for the run instead of one an asset.
  std::string full = asset.path.starts_with('/') || currentFolder_.empty()
                         ? asset.path
                         : platform::JoinPath(currentFolder_, asset.path);
#endif
  // With the current folder gone the path as given is what there is.
  if (full.empty()) full = asset.path;
  const std::string hash = NameHash(full);
  job.outputFolder = platform::JoinPath(thumbnails_, hash.substr(0, 2));
  const std::string thumbnail = platform::JoinPath(job.outputFolder, hash + ".png");
  job.outputs = {thumbnail, thumbnail};
}

ExportReport GalleryRun::Run(const Asset& asset, const ExportJob& job, std::string& link) const {
  ExportReport report = MakeThumbnail(job, side_);
  link.clear();
  // Looked up by the worker, not by the one thread that prints: a PNG where
  // there is one (-f png, or an uncompressed texture), else the DDS. The
  // full-size image is where an export of the same tree put it: in
  // --images DIR below the same folders, else beside the asset.
  if (report.located) {
    const std::array<std::string, 2> images =
        PossibleOutputs(asset.path, OutputFolderOf(asset, images_), ImageFormat::kAuto);
    if (IsFile(images[1])) {
      link = UrlFrom(folder_, images[1]);
    } else if (IsBlockCompressed(report.extent.location.tag) && IsFile(images[0])) {
      link = UrlFrom(folder_, images[0]);
    }
  }
  return report;
}

void GalleryRun::Add(std::size_t i, const Asset& asset, const ExportReport& report, const std::string& reason,
                     const std::string& link) {
  page_.Set(i, asset.path.substr(0, asset.relative), asset.path.substr(asset.relative), report, reason, link);
  // As the page: an entry added again replaces the one before.
  if (i == lastKept_ && lastHeld_) kept_.pop_back();
  lastKept_ = i;
  lastHeld_ = false;
  // The entries the page gives a thumbnail.
  if (report.error != Error::kNone || report.output.empty()) return;
  std::uint64_t hash = 0;
  const std::size_t name = platform::FileNameStart(report.output);
  if (!ParseHex(std::string_view(report.output).substr(name, kHashDigits), hash)) return;
  try {
    kept_.push_back(hash);
    lastHeld_ = true;
  } catch (const std::bad_alloc&) {
    // The page is worth more than the sweep: the run goes on, and leaves
    // thumbs/ as it is.
    keptAll_ = false;
  }
}

bool GalleryRun::SweepThumbnails(std::string& why) {
  if (dryRun_) return true;
  if (!keptAll_) {
    why = thumbnails_ + ": old thumbnails not removed: too little memory to hold the names of the page's";
    return false;
  }
  std::sort(kept_.begin(), kept_.end());
  std::vector<platform::FolderEntry> folders, files;
  const auto listed = [&](const std::string& folder, std::vector<platform::FolderEntry>& entries) {
    try {
      if (platform::ListFolder(folder, entries, platform::ListOrder::kByName)) return true;
      const int system = platform::LastSystemError();
      // No thumbs/ at all: every asset failed, or none was ever made.
      if (platform::InputErrorOf(system) == Error::kInputGone && entries.empty()) return true;
      why =
          folder + ": old thumbnails not removed: the folder could not be listed: " + platform::SystemErrorText(system);
    } catch (const std::bad_alloc&) {
      why = folder + ": old thumbnails not removed: too little memory to list the folder";
    }
    return false;
  };
  if (!listed(thumbnails_, folders)) return false;
  std::string unremoved;  // the first thumbnail that stayed, and why
  std::size_t stayed = 0;
  for (const platform::FolderEntry& folder : folders) {
    std::uint64_t digits = 0;
    // Links are no folder of quarv's: nothing is removed through one.
    if (folder.kind != platform::EntryKind::kFolder || folder.name.size() != 2 || !ParseHex(folder.name, digits)) {
      continue;
    }
    const std::string path = platform::JoinPath(thumbnails_, folder.name);
    files.clear();
    if (!listed(path, files)) return false;
    for (const platform::FolderEntry& file : files) {
      std::uint64_t hash = 0;
      if (file.kind != platform::EntryKind::kFile || !IsThumbnailName(folder.name, file.name, hash) ||
          std::binary_search(kept_.begin(), kept_.end(), hash)) {
        continue;
      }
      const std::string thumbnail = platform::JoinPath(path, file.name);
      if (!platform::RemoveFile(thumbnail)) {
        if (stayed++ == 0) unremoved = thumbnail + ": " + platform::SystemErrorText(platform::LastSystemError());
      }
    }
  }
  if (stayed == 0) return true;
  why = std::to_string(stayed) + (stayed == 1 ? " old thumbnail" : " old thumbnails") +
        " of no asset on the page could not be removed, the first " + unremoved;
  return false;
}

bool GalleryRun::Finish(std::string& why) {
  // A page of the user's put there while the run went stays too.
  if (const std::string refused = PageRefusal(); !refused.empty()) {
    why = refused;
    return false;
  }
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

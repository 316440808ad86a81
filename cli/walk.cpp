#include "cli/walk.h"

#include <utility>

#include "extract/quarv_name.h"
#include "platform/listing.h"
#include "platform/paths.h"

namespace quarv::cli {

std::string WithoutTrailingSeparators(std::string path) {
  // "C:\" is the root of drive C, "C:" its current folder: the separator after a drive stays.
  while (path.size() > 1 && platform::IsSeparator(path.back()) && path[path.size() - 2] != ':') {
    path.pop_back();
  }
  return path;
}

bool Walk::Add(const std::string& path) {
  platform::EntryKind kind = platform::EntryKind::kOther;
  if (!platform::PathKind(path, kind)) return false;
  if (kind != platform::EntryKind::kFolder) {
    // A file argument's output takes its name only, wherever it lies.
    Push(path, std::string(), static_cast<std::uint32_t>(platform::FileNameStart(path)), Error::kNone);
    return true;
  }
  const std::string folder = WithoutTrailingSeparators(path);
  const std::size_t joined = platform::JoinPath(folder, "").size();
  AddFolder(folder, static_cast<std::uint32_t>(joined));
  return true;
}

Asset Walk::operator[](std::size_t i) const {
  const Entry& entry = entries_[i];
  return Asset{paths_.substr(entry.at, entry.length), entry.relative, entry.error, entry.system};
}

void Walk::Push(const std::string& folder, const std::string& name, std::uint32_t relative, Error error,
                int system) {
  Entry entry;
  entry.at = paths_.size();
  entry.relative = relative;
  entry.error = error;
  entry.system = system;
  paths_.append(name.empty() ? folder : platform::JoinPath(folder, name));
  entry.length = static_cast<std::uint32_t>(paths_.size() - entry.at);
  entries_.push_back(entry);
}

void Walk::AddFolder(const std::string& folder, std::uint32_t relative) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, entries, platform::ListOrder::kByName)) {
    Push(folder, std::string(), relative, Error::kUnlistable, platform::LastSystemError());
    return;
  }
  std::vector<std::string> subfolders;
  for (platform::FolderEntry& entry : entries) {
    // A name that holds a separator would name another path: never followed.
    if (!platform::IsPlainName(entry.name)) continue;
    switch (entry.kind) {
      case platform::EntryKind::kFile:
      case platform::EntryKind::kLink:  // a link opens as its target; one to a folder fails there
        if (IsQuarvName(entry.name)) Push(folder, entry.name, relative, Error::kNone);
        break;
      case platform::EntryKind::kFolder:
        if (recursive_) {
          subfolders.push_back(std::move(entry.name));
        } else if (folderWithSubfolders_.empty()) {
          folderWithSubfolders_ = folder;
        }
        break;
      case platform::EntryKind::kOther:
        break;
    }
  }
  std::vector<platform::FolderEntry>().swap(entries);
  for (const std::string& name : subfolders) AddFolder(platform::JoinPath(folder, name), relative);
}

std::string OutputFolderOf(const Asset& asset, const std::string& outputRoot) {
  if (outputRoot.empty()) return std::string();
  const std::string below = asset.path.substr(asset.relative);
  const std::size_t nameStart = platform::FileNameStart(below);
  if (nameStart == 0) return outputRoot;
  std::string folders = below.substr(0, nameStart);
  while (!folders.empty() && platform::IsSeparator(folders.back())) folders.pop_back();
  return platform::JoinPath(outputRoot, folders);
}

}  // namespace quarv::cli

/*
 * Turns the PATHs given to Add into a stream of assets for Next, one at a time. A file root is
 * handed on as it is, and a folder root is listed by name and walked depth first on a stack of
 * Folder entries: files first, then each subfolder, which the walk enters only when recursive.
 * `last` marks the final asset of an output folder, and it is set only once AddedAll has been
 * called. OutputFolderOf then maps each asset's path below its root onto the output root.
 */
#include "cli/walk.h"

#include <algorithm>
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
  // Nothing is added for a path that is not there, and the caller names it.
  if (!platform::PathKind(path, kind)) return false;
  roots_.push_back(Root{path, kind == platform::EntryKind::kFolder});
  return true;
}

bool Walk::Enter(const std::string& folder, bool twinned, Asset& asset) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, entries, platform::ListOrder::kByName)) {
    // A folder that cannot be listed becomes an asset carrying the error, so the walk reports it
    // and goes on.
    asset = Asset{folder, relative_, Error::kUnlistable, platform::LastSystemError()};
    return false;
  }
  Folder entered;
  entered.path = folder;
  entered.twinned = twinned;
  for (platform::FolderEntry& entry : entries) {
    // A name that holds a separator would name another path: never followed.
    if (!platform::IsPlainName(entry.name)) continue;
    switch (entry.kind) {
      case platform::EntryKind::kFile:
      case platform::EntryKind::kLink:  // a link opens as its target; one to a folder fails there
        if (IsQuarvName(entry.name)) entered.files.push_back(std::move(entry.name));
        break;
      case platform::EntryKind::kFolder:
        if (recursive_) {
          entered.subfolders.push_back(std::move(entry.name));
        } else if (folderWithSubfolders_.empty()) {
          folderWithSubfolders_ = folder;
        }
        break;
      case platform::EntryKind::kOther:
        break;
    }
  }
  // Subfolders whose SameNameHash values collide make the folder twinned, which is inherited by
  // every folder below it. No file in a twinned folder is ever marked last.
  if (!entered.twinned && entered.subfolders.size() > 1) {
    std::vector<std::uint64_t> hashes;
    hashes.reserve(entered.subfolders.size());
    for (const std::string& name : entered.subfolders) hashes.push_back(platform::SameNameHash(name));
    std::sort(hashes.begin(), hashes.end());
    entered.twinned = std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
  }
  stack_.push_back(std::move(entered));
  return true;
}

bool Walk::Next(Asset& asset, bool& last) {
  last = false;
  for (;;) {
    if (stack_.empty()) {
      if (roots_.empty()) return false;
      const Root root = roots_.front();
      roots_.pop_front();
      // This is true only for the final root after AddedAll.
      lastRoot_ = addedAll_ && roots_.empty();
      if (!root.folder) {
        // A file argument's output takes its name only, wherever it lies.
        asset = Asset{root.path, static_cast<std::uint32_t>(platform::FileNameStart(root.path))};
        last = lastRoot_;
        return true;
      }
      const std::string folder = WithoutTrailingSeparators(root.path);
      // The offset where a path below this root starts, which OutputFolderOf uses.
      relative_ = static_cast<std::uint32_t>(platform::JoinPath(folder, "").size());
      if (!Enter(folder, false, asset)) {
        last = lastRoot_;
        return true;
      }
      continue;
    }
    Folder& top = stack_.back();
    if (top.nextFile < top.files.size()) {
      asset = Asset{platform::JoinPath(top.path, top.files[top.nextFile]), relative_};
      ++top.nextFile;
      last = top.nextFile == top.files.size() && lastRoot_ && !top.twinned;
      // The names are freed once all of them have been handed on.
      if (top.nextFile == top.files.size()) std::vector<std::string>().swap(top.files);
      return true;
    }
    if (top.nextSubfolder < top.subfolders.size()) {
      const std::string folder = platform::JoinPath(top.path, top.subfolders[top.nextSubfolder]);
      const bool twinned = top.twinned;
      ++top.nextSubfolder;
      if (!Enter(folder, twinned, asset)) {
        last = false;
        return true;
      }
      continue;
    }
    stack_.pop_back();
  }
}

std::string OutputFolderOf(const Asset& asset, const std::string& outputRoot) {
  if (outputRoot.empty()) return std::string();
  // With asset "tex/a/b.quarv" and relative 4, below is "a/b.quarv", which goes to
  // JoinPath(outputRoot, "a"). A file directly in the root goes to outputRoot.
  const std::string below = asset.path.substr(asset.relative);
  const std::size_t nameStart = platform::FileNameStart(below);
  if (nameStart == 0) return outputRoot;
  std::string folders = below.substr(0, nameStart);
  while (!folders.empty() && platform::IsSeparator(folders.back())) folders.pop_back();
  return platform::JoinPath(outputRoot, folders);
}

}  // namespace quarv::cli

#include "cli/output_root.h"

#include <vector>

#include "platform/listing.h"
#include "platform/paths.h"

namespace quarv::cli {
namespace {

// `path` without its last name and the separators before it; "" when
// nothing is left.
std::string Parent(const std::string& path) {
  std::string parent = path.substr(0, platform::FileNameStart(path));
  while (parent.size() > 1 && platform::IsSeparator(parent.back())) parent.pop_back();
  // A root ("/", "C:\") is its own parent: the walk up ends there.
  return parent == path ? std::string() : parent;
}

}  // namespace

bool OutputRootCanBeFolder(const std::string& dir, std::string& why) {
  std::string path = dir;
  while (platform::IsSeparator(path.empty() ? 'x' : path.back()) && path.size() > 1) path.pop_back();
  for (std::string at = path; !at.empty(); at = Parent(at)) {
    platform::EntryKind kind = platform::EntryKind::kOther;
    // Nothing there (or not to be looked at): its folder decides.
    if (!platform::PathKind(at, kind)) continue;
    if (kind == platform::EntryKind::kFolder) return true;
    why = at == path ? "-o " + dir + ": a file, not a folder: give a folder (it is made if missing)"
                     : "-o " + dir + ": " + at + " is a file, so no folder can be made there";
    return false;
  }
  return true;
}

std::string KeptFolders(const std::string& path) {
  std::vector<std::string> kept;
  const std::string folders = path.substr(0, platform::FileNameStart(path));
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = start;
    while (end < folders.size() && !platform::IsSeparator(folders[end])) ++end;
    const std::string part = folders.substr(start, end - start);
    start = end + 1;
#ifdef _WIN32
    // "\\?\" and a drive ("C:", "\\?\C:") name where a path lies, not a
    // folder to keep.
    const bool root = part == "?" || (part.size() == 2 && part[1] == ':' && kept.empty());
#else
    const bool root = false;
#endif
    if (part.empty() || part == "." || root) continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string joined;
  for (const std::string& part : kept) joined = joined.empty() ? part : platform::JoinPath(joined, part);
  return joined;
}

}  // namespace quarv::cli

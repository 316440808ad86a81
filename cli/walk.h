// Which assets a command line names, in the order they are reported: the
// PATH arguments in turn; within a folder its names in the platform's fixed
// order, the folder's own files before its subfolders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract/export.h"

namespace quarv::cli {

// One asset as the reports and the output naming see it.
struct Asset {
  std::string path;            // as opened and as shown
  std::uint32_t relative = 0;  // where its path below the PATH argument starts
  Error error = Error::kNone;  // known before it is opened: a folder that could not be listed
  int system = 0;              // why, in the system's number
};

class Walk {
 public:
  explicit Walk(bool recursive) : recursive_(recursive) {}

  // Adds what `path` names: a file whatever its name, or a folder's "*.quarv"
  // files (and with `recursive` its subfolders'). False, adding nothing, when
  // nothing is there.
  bool Add(const std::string& path);

  std::size_t size() const { return entries_.size(); }
  // The first folder whose subfolders were passed over (no `recursive`), or
  // "": where a run that found nothing could have looked.
  const std::string& folderWithSubfolders() const { return folderWithSubfolders_; }
  Asset operator[](std::size_t i) const;

 private:
  // Kept small: a tree of 200,000 assets holds one of these per asset, and
  // every path once, end to end in one block, with no allocation of its own.
  struct Entry {
    std::uint64_t at = 0;  // in paths_
    std::uint32_t length = 0;
    std::uint32_t relative = 0;
    Error error = Error::kNone;
    int system = 0;
  };

  void Push(const std::string& folder, const std::string& name, std::uint32_t relative, Error error = Error::kNone,
            int system = 0);
  void AddFolder(const std::string& folder, std::uint32_t relative);

  bool recursive_;
  std::string paths_;
  std::vector<Entry> entries_;
  std::string folderWithSubfolders_;
};

// The folder an asset's output goes to under `outputRoot` ("" for beside
// it): its folders below the PATH argument, kept.
std::string OutputFolderOf(const Asset& asset, const std::string& outputRoot);

// "tex/" as "tex", so that joined names have one separator; a root ("/",
// "C:\\") keeps its own.
std::string WithoutTrailingSeparators(std::string path);

}  // namespace quarv::cli

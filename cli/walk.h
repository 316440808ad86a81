// Which assets a command line names, in the order they are reported: the
// PATH arguments in turn; within a folder its names in the platform's fixed
// order, the folder's own files before its subfolders. The walk hands them
// on one at a time as it finds them, holding only the folders it is in.
#pragma once

#include <cstdint>
#include <deque>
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

  // Walks what `path` names after everything added before: a file whatever
  // its name, or a folder's "*.quarv" files (and with `recursive` its
  // subfolders'). False, adding nothing, when nothing is there.
  bool Add(const std::string& path);
  // Walks `path` as a file, whatever is there now: a listed path that went
  // away after it was checked, whose export then says so.
  void AddFile(const std::string& path) { roots_.push_back(Root{path, false}); }

  // No PATH is added after those added so far (and none of them is walked
  // yet): once the walk has left a folder below the last PATH, no later
  // asset has an output beside those of that folder's assets.
  void AddedAll() { addedAll_ = true; }

  // The next asset into `asset`; false when the PATHs added are walked
  // through (another Add walks on). `last`: no later asset of any PATH
  // has its output in the same output folder as this one (see AddedAll).
  // Throws std::bad_alloc, and may then have passed over an asset.
  bool Next(Asset& asset, bool& last);

  // The first folder whose subfolders were passed over (no `recursive`), or
  // "": where a run that found nothing could have looked.
  const std::string& folderWithSubfolders() const { return folderWithSubfolders_; }

 private:
  struct Root {
    std::string path;
    bool folder = false;
  };

  // A folder being walked: its asset names, then its subfolders.
  struct Folder {
    std::string path;
    std::vector<std::string> files;
    std::size_t nextFile = 0;
    std::vector<std::string> subfolders;
    std::size_t nextSubfolder = 0;
    // Two of the subfolders of this folder or of one above it have names
    // that a file system may take for one: their outputs may meet in one
    // output folder, so none is let go.
    bool twinned = false;
  };

  // Lists `folder` onto the stack; false, with the folder as an asset that
  // failed in `asset`, when it cannot be listed.
  bool Enter(const std::string& folder, bool twinned, Asset& asset);

  bool recursive_;
  bool addedAll_ = false;
  std::deque<Root> roots_;  // added, not begun
  std::vector<Folder> stack_;
  std::uint32_t relative_ = 0;  // of the PATH being walked
  bool lastRoot_ = false;       // it is the last PATH
  std::string folderWithSubfolders_;
};

// The folder an asset's output goes to under `outputRoot` ("" for beside
// it): its folders below the PATH argument, kept.
std::string OutputFolderOf(const Asset& asset, const std::string& outputRoot);

// "tex/" as "tex", so that joined names have one separator; a root ("/",
// "C:\\") keeps its own.
std::string WithoutTrailingSeparators(std::string path);

}  // namespace quarv::cli

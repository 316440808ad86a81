// What a `gallery` run does beyond the batch an export runs: each asset's
// job makes a thumbnail, and every asset's result becomes an entry of the
// page written at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/walk.h"
#include "extract/export.h"
#include "gallery/page.h"

namespace quarv::cli {

class GalleryRun {
 public:
  // `folder`: -o's DIR, without trailing separators.
  GalleryRun(const Options& options, std::string folder);

  // Whether DIR/index.html may be replaced: false, with `why` in words, when
  // it is a file quarv did not write (or cannot be read to tell) and
  // --force was not given. Asked before the run, and again before the page
  // is put in its place.
  bool MayReplacePage(std::string& why) const;

  // Makes the job's one output the asset's thumbnail: in DIR/thumbs, named
  // by a hash of the asset's full path in one spelling, so that assets of
  // the same name in different folders never share one, the same tree
  // named another way ("tex", "./tex", its full path) finds the same ones,
  // and a run with -u finds its own wherever DIR itself has moved.
  void Plan(const Asset& asset, ExportJob& job) const;

  // The thumbnail made, and in `link` the address of the full-size image
  // from the page, when there is one ("" when not).
  ExportReport Run(const Asset& asset, const ExportJob& job, std::string& link) const;

  // Input i's entry (again: replaced), `link` as Run gave it. Throws
  // std::bad_alloc, and then has changed nothing.
  void Add(std::size_t i, const Asset& asset, const ExportReport& report, const std::string& reason,
           const std::string& link);

  // Writes the page; false with `why` in words when it could not be.
  bool Finish(std::string& why);

  // Once the page is written: removes each file of DIR/thumbs named as
  // quarv names thumbnails (thumbs/HA/HASH.png) that is not one of the
  // page's, so that the thumbnails of assets gone or renamed go too; any
  // other file stays. False, with `why` in words, when one could not be
  // removed or the folders listed.
  bool SweepThumbnails(std::string& why);

  std::string PagePath() const { return page_.Path(); }
  std::size_t size() const { return page_.size(); }

 private:
  std::string PageRefusal() const;

  std::string folder_;
  std::string thumbnails_;
  std::string images_;  // --images, or "" for beside each asset
  std::uint32_t side_;
  bool force_;
  bool dryRun_;
#ifndef _WIN32
  std::string currentFolder_;  // taken once: each asset's full path is joined to it
#endif
  GalleryPage page_;
  // The page's thumbnails as the numbers their names are: 8 bytes an asset,
  // against a name's 40 or so, and less than the walk keeps of each. Sorted
  // for the sweep at the end.
  std::vector<std::uint64_t> kept_;
  std::size_t lastKept_ = ~std::size_t{0};  // the input whose entry was added last
  bool lastHeld_ = false;                   // whether its thumbnail is the last in kept_
  bool keptAll_ = true;                     // false once memory ran short for kept_
};

}  // namespace quarv::cli

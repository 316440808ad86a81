// What a `gallery` run does beyond the batch an export runs: each asset's
// job makes a thumbnail, and every asset's result becomes an entry of the
// page written at the end.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"
#include "cli/walk.h"
#include "extract/export.h"
#include "gallery/page.h"

namespace quarv::cli {

class GalleryRun {
 public:
  // `folder`: -o's DIR, without trailing separators.
  GalleryRun(const Options& options, std::string folder);

  // Makes the job's one output the asset's thumbnail: in DIR/thumbs, named
  // by a hash of the asset's path, so that assets of the same name in
  // different folders never share one and a run with -u finds its own.
  // Its `images` are where the asset's full-size image may be.
  void Plan(const Asset& asset, ExportJob& job) const;

  // The thumbnail made, and in the report's `image` the address of the
  // full-size image from the page, when there is one.
  ExportReport Run(const ExportJob& job) const;

  // Input i's entry (again: replaced). Throws std::bad_alloc, and then has
  // changed nothing.
  void Add(std::size_t i, const Asset& asset, const ExportReport& report, const std::string& reason);

  // Writes the page; false with `why` in words when it could not be.
  bool Finish(std::string& why);

  std::string PagePath() const { return page_.Path(); }
  std::size_t size() const { return page_.size(); }

 private:
  std::string folder_;
  std::string thumbnails_;
  std::string images_;  // --images, or "" for beside each asset
  std::uint32_t side_;
  GalleryPage page_;
};

}  // namespace quarv::cli

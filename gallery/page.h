// The gallery's page: one self-contained HTML file (its script and style
// inside it) holding every asset's entry as one block of JSON data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract/export.h"
#include "platform/io_result.h"

namespace quarv {

// `path` as a URL relative to `folder` (both as the platform names them,
// relative to the current folder or full): "../tex/a%20b.png". A file on
// another drive or share gets a file: URL of its full path. Every byte but
// letters, digits and -._~ is percent-encoded, so no name can end the URL
// or the attribute it lands in.
std::string UrlFrom(const std::string& folder, const std::string& path);

// JSON text made safe to stand inside a <script> element: <, >, & and the
// line separators U+2028 and U+2029 as \u escapes, which JSON reads back as
// the same characters.
std::string ScriptSafe(const std::string& json);

class GalleryPage {
 public:
  // `folder`: where the page and its thumbnails go.
  GalleryPage(std::string folder, std::uint32_t side) : folder_(std::move(folder)), side_(side) {}

  // Sets entry i, that of the asset `prefix` + `below` (its PATH argument, and
  // its path below that, each shown as is where it is UTF-8 and with U+FFFD
  // for the bytes that are not), whose report is `report` and failure reason
  // `reason` ("" for none); `image` is the URL of its full-size image, ""
  // for none. Setting one again replaces it, so a report printed again
  // after memory ran short is listed once; an entry never set is left
  // out. Throws std::bad_alloc and then holds what it held before.
  void Set(std::size_t i, const std::string& prefix, const std::string& below, const ExportReport& report, const std::string& reason,
           const std::string& image);

  std::size_t size() const { return set_; }

  // Writes the page as `folder`/index.html, whole or not at all.
  platform::IoResult Write() const;
  std::string Path() const;

 private:
  std::string folder_;
  std::uint32_t side_;
  std::vector<std::string> entries_;  // each one's JSON array, script-safe; empty where never set
  std::size_t set_ = 0;
};

// The page's template, with the marker where the data goes.
extern const unsigned char kGalleryPageTemplate[];
extern const std::size_t kGalleryPageTemplateSize;

}  // namespace quarv

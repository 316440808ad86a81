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
  // for none. Entries come in input order; the one set last may be set
  // again (a report printed again after memory ran short), which replaces
  // it. Throws std::bad_alloc; set again, it then holds what it should.
  void Set(std::size_t i, const std::string& prefix, const std::string& below, const ExportReport& report,
           const std::string& reason, const std::string& image);

  std::size_t size() const { return held_; }

  // Writes the page as `folder`/index.html, whole or not at all.
  platform::IoResult Write() const;
  std::string Path() const;

 private:
  // Where the last entry began, to set it again.
  struct Mark {
    std::size_t index = ~std::size_t{0};
    std::size_t held = 0, prefixes = 0, chunks = 0, lastChunkSize = 0;
  };

  std::string folder_;
  std::uint32_t side_;
  // The entries' JSON arrays, script-safe and comma-separated, end to end
  // in blocks of about 1 MiB: a tree of 200,000 assets costs its text and
  // no allocation per entry.
  std::vector<std::string> chunks_;
  // The PATH parts of the entries, each once for a run of entries that
  // share it; an entry names its own by number.
  std::vector<std::string> prefixes_;
  std::size_t held_ = 0;
  Mark last_;
};

// The page's template, with the marker where the data goes.
extern const unsigned char kGalleryPageTemplate[];
extern const std::size_t kGalleryPageTemplateSize;

}  // namespace quarv

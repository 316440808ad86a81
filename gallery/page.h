// The gallery's page: one self-contained HTML file (its script and style
// inside it) holding every asset's entry in one block of JSON data, deflated
// and written as base64.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "extract/export.h"
#include "platform/io_result.h"
#include "platform/pending_file.h"

namespace quarv {

// `path` as a URL relative to `folder` (both as the platform names them,
// relative to the current folder or full): "../tex/a%20b.png". A file on
// another drive or share gets a file: URL of its full path. Every byte but
// letters, digits and -._~ is percent-encoded, so no name can end the URL
// or the attribute it lands in.
std::string UrlFrom(const std::string& folder, const std::string& path);

// A full path (as platform::FullPath gives it) in one spelling: its root
// ("/", "C:", "//server/share") and its names joined by '/', with "." and ".."
// taken away as they say and doubled separators as one. "tex", "./tex/" and
// "/home/u/tex" from /home/u are one; on Windows "\\?\C:\tex" and "C:/tex"
// too (the case of letters is the caller's to fold).
std::string OneSpelling(const std::string& full);

// Who wrote the file at `path`, where a page is to go.
enum class PageWriter {
  kNone,        // nothing there, or no regular file (its writing then fails as any would)
  kQuarv,       // a page of quarv gallery: its mark at the start
  kOther,       // a file quarv did not write
  kUnreadable,  // a file that cannot be read to tell (`why` says why)
};
PageWriter WriterOfPage(const std::string& path, Error& why);

// The file: URL of `path` made full (file:///home/me/a%20b.html,
// file:///C:/..., file://server/share/...), encoded as UrlFrom encodes.
std::string FileUrl(const std::string& path);

// JSON text made safe to stand inside a <script> element: <, >, & and the
// line separators U+2028 and U+2029 as \u escapes, which JSON reads back as
// the same characters.
std::string ScriptSafe(const std::string& json);

class GalleryPage {
 public:
  // `folder`: where the page and its thumbnails go.
  GalleryPage(std::string folder, std::uint32_t side);
  ~GalleryPage();
  GalleryPage(const GalleryPage&) = delete;
  GalleryPage& operator=(const GalleryPage&) = delete;

  // Sets entry i, that of the asset `prefix` + `below` (its PATH argument, and
  // its path below that, each shown as is where it is UTF-8 and with U+FFFD
  // for the bytes that are not), whose report is `report` and failure reason
  // `reason` ("" for none); `image` is the URL of its full-size image, ""
  // for none. Entries come in input order; the one set last may be set
  // again (a report printed again after memory ran short), which replaces
  // it. Throws std::bad_alloc, and has then changed nothing.
  //
  // The page is written as the entries come, into a pending file that
  // becomes index.html only at Finish: a tree of 200,000 assets costs no
  // memory for their entries, and an interrupted run leaves no page.
  void Set(std::size_t i, const std::string& prefix, const std::string& below, const ExportReport& report,
           const std::string& reason, const std::string& image);

  std::size_t size() const { return held_; }

  // Completes the page as `folder`/index.html, whole or not at all (also
  // when writing an entry failed on the way). Once only.
  platform::IoResult Finish();
  std::string Path() const;

 private:
  // Creates the folder and the pending page, and writes what comes before
  // the entries; a failure is kept, and Finish reports it.
  void Open();
  void Put(std::string_view text);
  void PutLast();
  // Through the deflater into the data element; `last` ends its stream.
  void Deflate(std::string_view text, bool last = false);
  void PutBase64(const unsigned char* bytes, std::size_t size, bool last);
  // The address, from the page, of each PATH's folder, as prefixes_ hold them.
  nlohmann::json RootUrls() const;

  std::string folder_;
  std::uint32_t side_;
  std::unique_ptr<platform::PendingFile> file_;
  struct Packer;
  std::unique_ptr<Packer> packer_;
  platform::IoResult failed_;  // the first failure on the way, if any
  bool opened_ = false;
  // The entry set last, not yet written: it may be set again.
  std::string last_;
  std::size_t lastIndex_ = ~std::size_t{0};
  std::size_t prefixesBeforeLast_ = 0;
  std::size_t held_ = 0;
  // The PATH parts of the entries, each once for a run of entries that
  // share it; an entry names its own by number. Written after the entries.
  std::vector<std::string> prefixes_;
};

// The page's template, with the marker where the data goes.
extern const unsigned char kGalleryPageTemplate[];
extern const std::size_t kGalleryPageTemplateSize;

}  // namespace quarv

#include "gallery/page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include <zlib.h>
#include <nlohmann/json.hpp>

#include "image/dds_writer.h"
#include "platform/input_file.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "text/utf8.h"

namespace quarv {
namespace {

constexpr std::string_view kDataMarker = "@QUARV_DATA@";

// The page's first line, by which a later run knows the page for its own
// and a page of the user's is never replaced unasked. A comment may come
// before the doctype without changing how a browser reads the page.
constexpr std::string_view kPageMark = "<!-- Written by quarv gallery, which replaces this file when run again. -->\n";
// A page written before the mark: the template's start held this then.
constexpr std::string_view kOlderPageStart = "<!DOCTYPE html>";
constexpr std::string_view kOlderPageGenerator = "<meta name=\"generator\" content=\"quarv gallery\">";
constexpr std::size_t kOlderPageHead = 4096;

void AppendEncoded(std::string& url, std::string_view segment) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      url.push_back(c);
    } else {
      url.push_back('%');
      url.push_back(kDigits[byte >> 4]);
      url.push_back(kDigits[byte & 15]);
    }
  }
}

// A full path split into its root ("/", "C:", "//server/share") and its
// names, with "." and ".." taken away as they say.
struct Split {
  std::string root;
  std::vector<std::string_view> names;
};

Split SplitFull(const std::string& full) {
  Split split;
  std::size_t at = 0;
#ifdef _WIN32
  std::string_view path(full);
  bool share = false;
  if (path.starts_with("\\\\?\\UNC\\")) {
    at = 7;
    share = true;
  } else if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) {
    at = 4;
  } else if (path.size() >= 2 && platform::IsSeparator(path[0]) && platform::IsSeparator(path[1])) {
    at = 1;
    share = true;
  }
  if (share) {
    // A share: its server and share names belong to the root, "//server/share".
    split.root.push_back('/');
    for (int part = 0; part < 2; ++part) {
      while (at < path.size() && platform::IsSeparator(path[at])) ++at;
      const std::size_t end = std::min(path.find_first_of("\\/", at), path.size());
      split.root.push_back('/');
      split.root.append(path.substr(at, end - at));
      at = end;
    }
  } else if (path.size() >= at + 2 && path[at + 1] == ':') {
    split.root.append(path.substr(at, 2));
    at += 2;
  }
#else
  split.root.push_back('/');
#endif
  while (at < full.size()) {
    while (at < full.size() && platform::IsSeparator(full[at])) ++at;
    std::size_t end = at;
    while (end < full.size() && !platform::IsSeparator(full[end])) ++end;
    const std::string_view name(full.data() + at, end - at);
    if (name == "..") {
      if (!split.names.empty()) split.names.pop_back();
    } else if (!name.empty() && name != ".") {
      split.names.push_back(name);
    }
    at = end;
  }
  return split;
}

// What the inspector shows of a texture found: where its data lies, how
// much of it there is, and how many whole mip levels that holds (an
// uncompressed texture holds its top level alone). The page works out each
// level's sides and bytes from these.
void AppendTextureData(nlohmann::json& entry, const TextureExtent& extent) {
  entry.push_back(extent.dataOffset);
  entry.push_back(extent.dataSize);
  const TextureLocation& where = extent.location;
  if (IsBlockCompressed(where.tag)) {
    entry.push_back(CompleteMipLevels(BlockFormatOf(where.tag), where.width, where.height, extent.dataSize));
  } else {
    entry.push_back(1);
  }
}

// The page makes the address of an entry's folder from its PATH's address
// and the folders below as shown; where those are not UTF-8 what is shown
// is not what is on disk, so such an entry carries its folder's own.
std::string FolderUrlWhereNeeded(const std::string& page, const std::string& prefix, const std::string& below) {
  const std::size_t name = platform::FileNameStart(below);
  if (name == 0 || text::IsValidUtf8(std::string_view(below).substr(0, name))) return std::string();
  return UrlFrom(page, prefix + below.substr(0, name));
}

std::string FullUrl(const Split& to) {
  std::string url = "file://";
  std::string_view root = to.root;
  if (root.starts_with("//")) {
    url.append(root.substr(2));  // file://server/share
  } else if (root != "/") {
    url += "/";
    url += root;  // file:///C:
  }
  for (const std::string_view name : to.names) {
    url.push_back('/');
    AppendEncoded(url, name);
  }
  if (to.names.empty()) url.push_back('/');
  return url;
}

}  // namespace

std::string OneSpelling(const std::string& full) {
  const Split split = SplitFull(full);
  std::string one = split.root;
  for (const std::string_view name : split.names) {
    if (one.empty() || one.back() != '/') one.push_back('/');
    one.append(name);
  }
  return one;
}

PageWriter WriterOfPage(const std::string& path, Error& why) {
  platform::FileStamp stamp;
  if (!platform::StampOf(path, stamp) || !stamp.regular) return PageWriter::kNone;
  platform::InputFile file;
  why = Error::kNone;
  if (!file.Open(path, why)) return PageWriter::kUnreadable;
  std::uint8_t head[kOlderPageHead];
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), sizeof head));
  if (const platform::IoResult read = file.Read(0, head, length); !read.ok()) {
    why = read.error;
    return PageWriter::kUnreadable;
  }
  const std::string_view text(reinterpret_cast<const char*>(head), length);
  // The mark without its newline: a page saved again by an editor on
  // Windows may end its lines otherwise.
  if (text.starts_with(kPageMark.substr(0, kPageMark.size() - 1))) return PageWriter::kQuarv;
  if (text.starts_with(kOlderPageStart) && text.find(kOlderPageGenerator) != std::string_view::npos) {
    return PageWriter::kQuarv;
  }
  return PageWriter::kOther;
}

std::string FileUrl(const std::string& path) {
  const std::string full = platform::FullPath(path);
  return FullUrl(SplitFull(full.empty() ? path : full));
}

std::string UrlFrom(const std::string& folder, const std::string& path) {
  const std::string fullFolder = platform::FullPath(folder);
  const std::string fullPath = platform::FullPath(path);
  const Split from = SplitFull(fullFolder);
  const Split to = SplitFull(fullPath);
  std::string url;
  if (fullFolder.empty() || fullPath.empty() || from.root != to.root) return FullUrl(to);
  std::size_t common = 0;
  while (common < from.names.size() && common < to.names.size() && from.names[common] == to.names[common]) ++common;
  for (std::size_t up = common; up < from.names.size(); ++up) url += "../";
  for (std::size_t k = common; k < to.names.size(); ++k) {
    if (k > common) url.push_back('/');
    AppendEncoded(url, to.names[k]);
  }
  return url;
}

std::string ScriptSafe(const std::string& json) {
  std::string safe;
  safe.reserve(json.size() + json.size() / 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      safe += "\\u003c";
    } else if (c == '>') {
      safe += "\\u003e";
    } else if (c == '&') {
      safe += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      safe += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe.push_back(c);
    }
  }
  return safe;
}

// The page's data, deflated as it comes and written as base64: JSON text of
// a million entries is more than a browser's HTML parser reads in seconds,
// and deflated it is a tenth of that. The page inflates it with the
// browser's own DecompressionStream.
struct GalleryPage::Packer {
  z_stream stream{};
  bool ready = false;
  unsigned char out[64 * 1024];
  char text[sizeof out / 3 * 4 + 8];  // `out` as base64
  unsigned char carry[2];             // bytes short of a group of three, for the next output
  std::size_t carried = 0;
  ~Packer() {
    if (ready) deflateEnd(&stream);
  }
};

GalleryPage::GalleryPage(std::string folder, std::uint32_t side) : folder_(std::move(folder)), side_(side) {}

// Unpublished, the pending page is removed with the file.
GalleryPage::~GalleryPage() = default;

void GalleryPage::PutBase64(const unsigned char* bytes, std::size_t size, bool last) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Packer& packer = *packer_;
  char* text = packer.text;
  std::size_t made = 0;
  std::size_t at = 0;
  const auto next = [&](std::size_t k) -> unsigned {
    return k < packer.carried ? packer.carry[k] : bytes[k - packer.carried];
  };
  const std::size_t total = packer.carried + size;
  for (; at + 3 <= total; at += 3) {
    const unsigned group = (next(at) << 16) | (next(at + 1) << 8) | next(at + 2);
    text[made++] = kDigits[group >> 18];
    text[made++] = kDigits[(group >> 12) & 63];
    text[made++] = kDigits[(group >> 6) & 63];
    text[made++] = kDigits[group & 63];
  }
  unsigned char left[2];
  const std::size_t kept = total - at;
  for (std::size_t k = 0; k < kept; ++k) left[k] = static_cast<unsigned char>(next(at + k));
  if (last && kept > 0) {
    const unsigned group = (unsigned{left[0]} << 16) | (kept > 1 ? unsigned{left[1]} << 8 : 0u);
    text[made++] = kDigits[group >> 18];
    text[made++] = kDigits[(group >> 12) & 63];
    text[made++] = kept > 1 ? kDigits[(group >> 6) & 63] : '=';
    text[made++] = '=';
    packer.carried = 0;
  } else {
    std::copy_n(left, kept, packer.carry);
    packer.carried = kept;
  }
  Put(std::string_view(text, made));
}

void GalleryPage::Deflate(std::string_view text, bool last) {
  if (packer_ == nullptr || file_ == nullptr || !failed_.ok()) return;
  z_stream& stream = packer_->stream;
  // zlib counts in 32 bits: a long text goes in pieces.
  do {
    const std::size_t piece = std::min<std::size_t>(text.size(), std::size_t{1} << 30);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(piece);
    text.remove_prefix(piece);
    const bool finish = last && text.empty();
    int done = Z_OK;
    do {
      stream.next_out = packer_->out;
      stream.avail_out = sizeof packer_->out;
      done = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
      if (done == Z_STREAM_ERROR) {
        failed_ = platform::IoResult::Failed(Error::kNoMemory);
        return;
      }
      PutBase64(packer_->out, sizeof packer_->out - stream.avail_out, finish && done == Z_STREAM_END);
    } while (stream.avail_out == 0 || (finish && done != Z_STREAM_END));
  } while (!text.empty());
}

void GalleryPage::Open() {
  const std::string_view page(reinterpret_cast<const char*>(kGalleryPageTemplate), kGalleryPageTemplateSize);
  const std::string start = "{\"side\":" + std::to_string(side_) + ",\"sep\":\"" +
                            (platform::kSeparator == '/' ? "/" : "\\\\") + "\",\"entries\":[\n";
  // Every asset may fail, and none make the thumbnails' folders.
  if (const Error made = platform::CreateFolders(folder_); made != Error::kNone) {
    failed_ = platform::IoResult::Failed(made);
  } else if (std::unique_ptr<platform::PendingFile> file(new (std::nothrow) platform::PendingFile(Path()));
             file == nullptr) {
    failed_ = platform::IoResult::Failed(Error::kNoMemory);
  } else if (file->stream() == nullptr) {
    failed_ = file->Publish();
  } else {
    file_ = std::move(file);
  }
  opened_ = true;
  Put(kPageMark);
  Put(page.substr(0, page.find(kDataMarker)));
  if (file_ != nullptr && failed_.ok()) {
    std::unique_ptr<Packer> packer(new (std::nothrow) Packer);
    // The fastest level: the page is written by the thread that prints, and
    // JSON deflates well at any level.
    if (packer == nullptr || deflateInit(&packer->stream, Z_BEST_SPEED) != Z_OK) {
      failed_ = platform::IoResult::Failed(Error::kNoMemory);
    } else {
      packer->ready = true;
      packer_ = std::move(packer);
    }
  }
  Deflate(start);
}

void GalleryPage::Put(std::string_view text) {
  if (file_ == nullptr || !failed_.ok() || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file_->stream()) != text.size()) {
    failed_ = platform::IoResult::Failed(platform::LastStreamError());
  }
}

void GalleryPage::PutLast() {
  if (lastIndex_ == ~std::size_t{0}) return;
  if (held_ > 1) Deflate(",\n");
  Deflate(last_);
}

void GalleryPage::Set(std::size_t i, const std::string& prefix, const std::string& below, const ExportReport& report,
                      const std::string& reason, const std::string& image) {
  if (!opened_) Open();
  // Set again, the entry stands where it stood, as if the first time never was.
  const bool again = i == lastIndex_;
  const std::size_t prefixCount = again ? prefixesBeforeLast_ : prefixes_.size();
  const bool newPrefix = prefixCount == 0 || prefixes_[prefixCount - 1] != prefix;

  // [below, prefix (its number), tag, width, height, bytes, thumbnail (the
  // hash its name is), image, reason]; null where there is none.
  nlohmann::json entry = nlohmann::json::array();
  entry.push_back(below);
  entry.push_back(newPrefix ? prefixCount : prefixCount - 1);
  if (report.located) {
    entry.push_back(TagText(report.extent.location.tag));
    entry.push_back(report.extent.location.width);
    entry.push_back(report.extent.location.height);
  } else {
    entry.push_back(nullptr);
    entry.push_back(nullptr);
    entry.push_back(nullptr);
  }
  entry.push_back(report.fileSize);
  if (report.error == Error::kNone && !report.output.empty()) {
    // Thumbnails lie in the page's folder as thumbs/HA/HASH.png, HA the hash's
    // first two digits.
    const std::string name = report.output.substr(platform::FileNameStart(report.output));
    entry.push_back(name.substr(0, name.size() - 4));
  } else {
    entry.push_back(nullptr);
  }
  if (image.empty()) {
    entry.push_back(nullptr);
  } else {
    entry.push_back(image);
  }
  if (reason.empty()) {
    entry.push_back(nullptr);
  } else {
    entry.push_back(reason);
  }
  if (report.located) {
    AppendTextureData(entry, report.extent);
    if (std::string url = FolderUrlWhereNeeded(folder_, prefix, below); !url.empty()) entry.push_back(std::move(url));
  }
  std::string text = ScriptSafe(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::string prefixCopy = newPrefix ? prefix : std::string();
  if (newPrefix) prefixes_.reserve(prefixCount + 1);

  // Nothing below throws: the entry before is written, this one kept.
  if (!again) PutLast();
  prefixes_.resize(prefixCount);
  if (newPrefix) prefixes_.push_back(std::move(prefixCopy));
  prefixesBeforeLast_ = prefixCount;
  last_.swap(text);
  if (!again) ++held_;
  lastIndex_ = i;
}

nlohmann::json GalleryPage::RootUrls() const {
  nlohmann::json urls = nlohmann::json::array();
  for (const std::string& prefix : prefixes_) {
    // A PATH that is a file has no folder part: its folder is the current one.
    std::string url = UrlFrom(folder_, prefix.empty() ? std::string(".") : prefix);
    urls.push_back(url.empty() ? std::string(".") : std::move(url));
  }
  return urls;
}

std::string GalleryPage::Path() const { return platform::JoinPath(folder_, "index.html"); }

platform::IoResult GalleryPage::Finish() {
  if (!opened_) Open();
  if (file_ == nullptr) return failed_;
  PutLast();
  lastIndex_ = ~std::size_t{0};
  Deflate("],\"prefixes\":");
  Deflate(ScriptSafe(nlohmann::json(prefixes_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  Deflate(",\"roots\":");
  Deflate(ScriptSafe(RootUrls().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  Deflate("}", true);
  packer_.reset();
  const std::string_view page(reinterpret_cast<const char*>(kGalleryPageTemplate), kGalleryPageTemplateSize);
  const std::size_t marker = page.find(kDataMarker);
  if (marker != std::string_view::npos) Put(page.substr(marker + kDataMarker.size()));
  if (!failed_.ok()) file_->Fail(failed_);
  const platform::IoResult published = file_->Publish();
  file_.reset();
  return published;
}

}  // namespace quarv

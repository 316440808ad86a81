// gallery: each asset's job makes a thumbnail, and every asset's result
// becomes an entry of the page written at the end. It reports its
// thumbnails as export reports its images (command_export.h).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "batch/batch.h"
#include "cli/command_export.h"
#include "gallery/page.h"
#include "gallery/thumbnail.h"
#include "platform/folder_stamps.h"
#include "platform/input_file.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "text/case_fold.h"

namespace quarv::cli {
namespace {

constexpr std::size_t kHashDigits = 16;

// FNV-1a over the bytes of the asset's full path in one spelling (see
// OneSpelling), as 16 hex digits. On Windows with the case of its letters
// folded, as the system folds names: "C:\Tex" and "c:/tex" are one. A path's full form
// is taken from the current folder, not from DIR, so a gallery folder moved
// elsewhere keeps its thumbnails' names; a tree moved has them made anew.
std::string NameHash(const std::string& full) {
  const std::string one = OneSpelling(full);
#ifdef _WIN32
  std::uint64_t hash = text::HashOfUpperCaseUtf8(one);
#else
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : one) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
#endif
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(kHashDigits, '0');
  for (std::size_t i = kHashDigits; i-- > 0; hash >>= 4) hex[i] = kDigits[hash & 15];
  return hex;
}

// The number that `digits`, lower-case hex as NameHash writes them, spell;
// false for any other character.
bool ParseHex(std::string_view digits, std::uint64_t& value) {
  value = 0;
  for (const char c : digits) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return true;
}

// Whether `name`, in the thumbnails' folder `folder` (two hex digits), is a
// name quarv gives a thumbnail there: HASH.png, HASH 16 hex digits that
// start with the folder's two. `hash` receives it.
bool IsThumbnailName(const std::string& folder, const std::string& name, std::uint64_t& hash) {
  return name.size() == kHashDigits + 4 && name.ends_with(".png") && name.starts_with(folder) &&
         ParseHex(std::string_view(name).substr(0, kHashDigits), hash);
}

// Looked up as the up-to-date check looks up outputs: by name in a folder
// held open (one listing per folder on Windows). Each asset asks twice, in
// the same folder as the assets before it, and mostly finds nothing.
bool IsFile(const std::string& path) {
  platform::FileStamp stamp;
  return platform::StampOfOutput(path, stamp) && stamp.regular;
}

class GalleryRun {
 public:
  // `folder`: -o's DIR, `images` --images DIR (or ""), both without trailing
  // separators; `side`: the thumbnails' long side at most.
  GalleryRun(std::string folder, std::string images, std::uint32_t side, bool force);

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

GalleryRun::GalleryRun(std::string folder, std::string images, std::uint32_t side, bool force)
    : folder_(std::move(folder)),
      thumbnails_(platform::JoinPath(folder_, "thumbs")),
      images_(std::move(images)),
      side_(side),
      force_(force),
#ifndef _WIN32
      currentFolder_(platform::FullPath("")),
#endif
      page_(folder_, side) {
}

// Why the page may not replace what is there, in words; "" when it may.
std::string GalleryRun::PageRefusal() const {
  if (force_) return std::string();
  Error unread = Error::kNone;
  switch (WriterOfPage(page_.Path(), unread)) {
    case PageWriter::kNone:
    case PageWriter::kQuarv:
      break;
    case PageWriter::kOther:
      return "a file quarv did not write is there, and stays (--force replaces it)";
    case PageWriter::kUnreadable:
      return std::string("a file that cannot be read to tell whether quarv wrote it is there (") + ErrorWords(unread) +
             "), and stays (--force replaces it)";
  }
  return std::string();
}

bool GalleryRun::MayReplacePage(std::string& why) const {
  const std::string refused = PageRefusal();
  if (refused.empty()) return true;
  why = page_.Path() + ": " + refused + "; nothing was made";
  return false;
}

void GalleryRun::Plan(const Asset& asset, ExportJob& job) const {
  // In 256 folders by the hash's first two digits: many workers making
  // files in one folder queue on its lock, and a folder of 100,000 entries
  // is slow to list in a file manager.
#ifdef _WIN32
  // The system's own full path: a drive's current folder ("D:tex"), and
  // "\\?\" paths as they are.
  std::string full = platform::FullPath(asset.path);
#else
  // One getcwd for the run instead of one an asset.
  std::string full = asset.path.starts_with('/') || currentFolder_.empty()
                         ? asset.path
                         : platform::JoinPath(currentFolder_, asset.path);
#endif
  // With the current folder gone the path as given is what there is.
  if (full.empty()) full = asset.path;
  const std::string hash = NameHash(full);
  job.outputFolder = platform::JoinPath(thumbnails_, hash.substr(0, 2));
  const std::string thumbnail = platform::JoinPath(job.outputFolder, hash + ".png");
  job.outputs = {thumbnail, thumbnail};
}

ExportReport GalleryRun::Run(const Asset& asset, const ExportJob& job, std::string& link) const {
  ExportReport report = MakeThumbnail(job, side_);
  link.clear();
  // Looked up by the worker, not by the one thread that prints: a PNG where
  // there is one (-f png, or an uncompressed texture), else the DDS. The
  // full-size image is where an export of the same tree put it: in
  // --images DIR below the same folders, else beside the asset.
  if (report.located) {
    const std::array<std::string, 2> images =
        PossibleOutputs(asset.path, OutputFolderOf(asset, images_), ImageFormat::kAuto);
    if (IsFile(images[1])) {
      link = UrlFrom(folder_, images[1]);
    } else if (IsBlockCompressed(report.extent.location.tag) && IsFile(images[0])) {
      link = UrlFrom(folder_, images[0]);
    }
  }
  return report;
}

void GalleryRun::Add(std::size_t i, const Asset& asset, const ExportReport& report, const std::string& reason,
                     const std::string& link) {
  page_.Set(i, asset.path.substr(0, asset.relative), asset.path.substr(asset.relative), report, reason, link);
  // As the page: an entry added again replaces the one before.
  if (i == lastKept_ && lastHeld_) kept_.pop_back();
  lastKept_ = i;
  lastHeld_ = false;
  // The entries the page gives a thumbnail.
  if (report.error != Error::kNone || report.output.empty()) return;
  std::uint64_t hash = 0;
  const std::size_t name = platform::FileNameStart(report.output);
  if (!ParseHex(std::string_view(report.output).substr(name, kHashDigits), hash)) return;
  try {
    kept_.push_back(hash);
    lastHeld_ = true;
  } catch (const std::bad_alloc&) {
    // The page is worth more than the sweep: the run goes on, and leaves
    // thumbs/ as it is.
    keptAll_ = false;
  }
}

bool GalleryRun::SweepThumbnails(std::string& why) {
  if (!keptAll_) {
    why = thumbnails_ + ": old thumbnails not removed: too little memory to hold the names of the page's";
    return false;
  }
  std::sort(kept_.begin(), kept_.end());
  std::vector<platform::FolderEntry> folders, files;
  const auto listed = [&](const std::string& folder, std::vector<platform::FolderEntry>& entries) {
    try {
      if (platform::ListFolder(folder, entries, platform::ListOrder::kByName)) return true;
      const int system = platform::LastSystemError();
      // No thumbs/ at all: every asset failed, or none was ever made.
      if (platform::InputErrorOf(system) == Error::kInputGone && entries.empty()) return true;
      why =
          folder + ": old thumbnails not removed: the folder could not be listed: " + platform::SystemErrorText(system);
    } catch (const std::bad_alloc&) {
      why = folder + ": old thumbnails not removed: too little memory to list the folder";
    }
    return false;
  };
  if (!listed(thumbnails_, folders)) return false;
  std::string unremoved;  // the first thumbnail that stayed, and why
  std::size_t stayed = 0;
  for (const platform::FolderEntry& folder : folders) {
    std::uint64_t digits = 0;
    // Links are no folder of quarv's: nothing is removed through one.
    if (folder.kind != platform::EntryKind::kFolder || folder.name.size() != 2 || !ParseHex(folder.name, digits)) {
      continue;
    }
    const std::string path = platform::JoinPath(thumbnails_, folder.name);
    files.clear();
    if (!listed(path, files)) return false;
    for (const platform::FolderEntry& file : files) {
      std::uint64_t hash = 0;
      if (file.kind != platform::EntryKind::kFile || !IsThumbnailName(folder.name, file.name, hash) ||
          std::binary_search(kept_.begin(), kept_.end(), hash)) {
        continue;
      }
      const std::string thumbnail = platform::JoinPath(path, file.name);
      if (!platform::RemoveFile(thumbnail)) {
        if (stayed++ == 0) unremoved = thumbnail + ": " + platform::SystemErrorText(platform::LastSystemError());
      }
    }
  }
  if (stayed == 0) return true;
  why = std::to_string(stayed) + (stayed == 1 ? " old thumbnail" : " old thumbnails") +
        " of no asset on the page could not be removed, the first " + unremoved;
  return false;
}

bool GalleryRun::Finish(std::string& why) {
  // A page of the user's put there while the run went stays too.
  if (const std::string refused = PageRefusal(); !refused.empty()) {
    why = refused;
    return false;
  }
  platform::IoResult written;
  try {
    written = page_.Finish();
  } catch (const std::bad_alloc&) {
    written = platform::IoResult::Failed(Error::kNoMemory);
  }
  if (written.ok()) return true;
  why = ErrorWords(written.error);
  if (written.system != 0) why += ": " + platform::SystemErrorText(written.system);
  return false;
}

// --size: digits only, 1 to kMostSide (a page of thumbnails larger than a
// screen shows nothing at a glance).
constexpr std::uint32_t kMostSide = 4096;
bool ParseSide(const std::string& text, std::uint32_t& side) {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t parsed = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + static_cast<std::uint32_t>(c - '0');
  }
  side = parsed;
  return parsed >= 1 && parsed <= kMostSide;
}

// "page gallery/index.html (2 assets): file:///home/me/gallery/index.html"
std::string PageLine(const std::string& path, std::size_t entries) {
  return "page " + path + " (" + Thousands(entries) + (entries == 1 ? " asset): " : " assets): ") + FileUrl(path);
}

struct GalleryOptions {
  ImagesOption images;
  std::string sizeWord;
  std::uint32_t side = 256;  // the thumbnails' long side at most
  bool update = false;
  bool force = false;
  bool verbose = false;  // a line for each thumbnail too
};

// What its help says.
constexpr CommandHelp kHelp = {
    "gallery",
    "Write DIR/index.html, a page of every asset's thumbnail that opens in a browser with no server",
    "Write the page as DIR/index.html and its thumbnails in DIR/thumbs (needed)",
    // Examples:
    "  quarv gallery -r -o gallery tex      thumbnails and gallery/index.html for every asset under tex\n"
    "  quarv gallery -r -u -o gallery --images out tex   only what changed; full-size images in out/\n",
    // Exit status:
    "  0  every asset's thumbnail made or current, and the page written\n"
    "  1  at least one asset failed (each has its line and its entry on the page), or no page\n"
    "     (DIR/index.html a file quarv did not write: it stays unless --force)\n"
    "  2  a usage error, a PATH that is not there, an unreadable list, or no asset in the PATHs",
};

class GalleryCommand final : public Command {
 public:
  GalleryCommand() : Command(kHelp) {}

  void AddOptions(CLI::App& app) override;
  bool CheckFirst(const CLI::App& app, const Options& shared, std::string& text) override;

  // A page of the user's is never replaced unasked: refused before any
  // thumbnail is made for it.
  bool Begin(const Options& /*shared*/, const std::string& outputRoot, std::string& why) override {
    run_.emplace(outputRoot, options_.images.Root(), options_.side, options_.force);
    try {
      links_.resize(kBatchMostAhead);
    } catch (const std::bad_alloc&) {
      why = "not enough memory to begin";
      return false;
    }
    return run_->MayReplacePage(why);
  }

  // A thumbnail's name is made from its asset's whole path: only that asset
  // writes it.
  bool ClaimsOutputs() const override { return false; }

  void Plan(const Asset& asset, const std::string& /*outputRoot*/, ExportJob& job) const override {
    if (job.refused == Error::kNone) run_->Plan(asset, job);
    job.update = options_.update;
  }

  ExportReport RunJob(std::size_t i, const Asset& asset, const ExportJob& job,
                      const LineOfReport& /*lineOf*/) const override {
    Link& link = links_[i % kBatchMostAhead];
    ExportReport report = run_->Run(asset, job, link.url);
    link.input = i;
    return report;
  }

  Verdict StatusOf(const ExportReport& report) const override { return ExportVerdict(report, false); }

  // Its thumbnails are counted in the summary, not listed, unless asked.
  bool ListsEachAsset(const Options& shared) const override { return shared.json || options_.verbose; }

  std::string Line(const std::string& input, const ExportReport& report, const Verdict& verdict,
                   bool json) const override {
    return ExportLine(input, report, verdict, json);
  }

  void Record(std::size_t i, const Asset& asset, const ExportReport& report) override {
    const Link& link = links_[i % kBatchMostAhead];
    run_->Add(i, asset, report, ReasonOf(report), link.input == i ? link.url : std::string());
  }

  void Count(const Verdict& verdict) override { counts_.Count(verdict); }

  bool Finish(const BatchEnd& end, const Options& shared, const Say& say) override;
  std::string Summary(const Totals& totals, bool json) const override;

 private:
  GalleryOptions options_;
  std::optional<GalleryRun> run_;  // from Begin on
  // Where each page entry links to, as its job found it, in its input's
  // place until the input is printed (batch/batch.h): a worker writes only
  // the place of the input it runs, the printer reads it once that is done.
  struct Link {
    std::size_t input = ~std::size_t{0};  // whose link it is
    std::string url;
  };
  mutable std::vector<Link> links_;
  ExportCounts counts_;
  std::string pagePath_;  // once written
};

void GalleryCommand::AddOptions(CLI::App& app) {
  app.add_option("--size", options_.sizeWord, "The thumbnails' long side at most, in pixels (default 256)")
      ->type_name("N")
      ->group(kOutputGroup);
  options_.images.Add(app, "Where the export put the full-size images (its -o DIR; default: beside each asset)");
  app.add_flag("-u,--update", options_.update, "Make again only the thumbnails whose asset changed")->group(kRunGroup);
  app.add_flag("--force", options_.force, "Replace DIR/index.html also when quarv did not write it")->group(kRunGroup);
  app.add_flag("--verbose", options_.verbose, "A line for each thumbnail made or kept, as export prints them")
      ->group(kReportGroup);
}

bool GalleryCommand::CheckFirst(const CLI::App& app, const Options& shared, std::string& text) {
  if (shared.output.empty()) {
    text = "gallery needs -o DIR: where the page and its thumbnails go";
    return false;
  }
  if (app.count("--size") > 0 && !ParseSide(options_.sizeWord, options_.side)) {
    text = "--size \"" + options_.sizeWord + "\": N must be a whole number from 1 to " + std::to_string(kMostSide);
    return false;
  }
  return options_.images.Check(app, text);
}

bool GalleryCommand::Finish(const BatchEnd& end, const Options& shared, const Say& say) {
  if (end.reportEnded) return true;
  bool pageFailed = false;
  if (!end.walkFailed) {
    if (std::string why; !run_->Finish(why)) {
      say.error(run_->PagePath() + ": the page could not be written: " + why);
      pageFailed = true;
    } else {
      // Said also with -q: where to open what the run made.
      pagePath_ = run_->PagePath();
      if (!shared.json) say.line(PageLine(pagePath_, run_->size()));
    }
  }
  // Thumbnails of assets no longer on the page go, once the page is there.
  if (std::string why; !pageFailed && !run_->SweepThumbnails(why)) {
    say.error(why);
    pageFailed = true;
  }
  return !pageFailed;
}

std::string GalleryCommand::Summary(const Totals& totals, bool json) const {
  if (json) {
    return ExportJsonSummary(totals, counts_, [&](nlohmann::ordered_json& object) {
      if (pagePath_.empty()) return;
      PutName(object, "page", pagePath_);
      object["page_url"] = FileUrl(pagePath_);
    });
  }
  // The thumbnails have no line each (without --verbose): their count is here.
  return HumanSummary(totals,
                      {Thousands(counts_.exported) + (counts_.exported == 1 ? " thumbnail" : " thumbnails") + " made",
                       Thousands(counts_.skipped) + " up to date"},
                      false);
}

}  // namespace

std::unique_ptr<Command> MakeGalleryCommand() { return std::make_unique<GalleryCommand>(); }

}  // namespace quarv::cli

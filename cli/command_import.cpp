// import: each asset's edited image (its export) put back, into a copy under
// -o or into the asset itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "extract/import.h"
#include "platform/input_file.h"
#include "platform/io_result.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/pending_file.h"

namespace quarv::cli {
namespace {

// Each value's number indexes both kStatusWords and counts_, so the order here must match
// kStatusWords and the five entries of ImportCounts; a Verdict carries it as its int `own`.
enum class ImportStatus : int { kImported, kWouldImport, kUnchanged, kSkipped, kFailed };

// The JSON's "status", by ImportStatus.
constexpr const char* kStatusWords[] = {"imported", "would_import", "unchanged", "skipped", "failed"};

// "3 blocks changed", "1 texel changed".
std::string Changed(const ExportReport& report) {
  // The unit follows the texture's tag: a block-compressed tag with 3 changed gives "3 blocks
  // changed", any other tag with 1 changed gives "1 texel changed".
  const bool blocks = IsBlockCompressed(report.extent.location.tag);
  return Thousands(report.import.changed) + (blocks ? " block" : " texel") + (report.import.changed == 1 ? "" : "s") +
         " changed";
}

// The tag's text, then width x height: a 512 by 256 texture ends in ", 512x256".
std::string Shape(const ExportReport& report) {
  const TextureLocation& where = report.extent.location;
  return std::string(TagText(where.tag)) + ", " + std::to_string(where.width) + "x" + std::to_string(where.height);
}

// Where the new asset goes: "-> out/a.quarv", or nothing in place.
std::string Target(const std::string& input, const ExportReport& report) {
  // Empty when the output is the input itself, as Plan makes it with --in-place (outputs[0] is
  // asset.path).
  return report.output == input ? std::string() : " -> " + report.output;
}

// The export's reason, but for the asset replaced in place: the file that
// may not be written is the asset itself, not an older output.
std::string ImportReason(const std::string& input, const ExportReport& report) {
  // Only the in-place case is reworded; under -o a read-only output keeps the export's reason.
  if (report.error == Error::kReadOnlyOutput && report.output == input) {
    return "the asset is read-only: make it writable to import it in place, or import with -o";
  }
  return ReasonOf(report);
}

// Each status but kFailed returns its own line from inside the switch; kFailed breaks out to the
// failure line at the end.
std::string HumanLine(const std::string& input, const ExportReport& report, ImportStatus status) {
  const std::string inPlace = report.output == input ? "in place, " : "";
  switch (status) {
    case ImportStatus::kImported:
      return "imported " + input + " <- " + report.import.image + Target(input, report) + " (" + inPlace +
             Shape(report) + ", " + Changed(report) + ", " + HumanSize(report.written) + ")";
    case ImportStatus::kWouldImport:
      return "would import " + input + " <- " + report.import.image + Target(input, report) + " (" + inPlace +
             Shape(report) + ", " + Changed(report) + ")";
    case ImportStatus::kUnchanged:
      return "unchanged " + input + " <- " + report.import.image + " (" + Shape(report) +
             ": the image holds the texture as it is)";
    case ImportStatus::kSkipped:
      return "skipped " + input + " (no image: " + report.words + ")";
    case ImportStatus::kFailed:
      break;
  }
  // The image is named only when the import got as far as finding one.
  const std::string image = report.import.image.empty() ? std::string() : " <- " + report.import.image;
  return FailedLine(input + image, ImportReason(input, report));
}

// Every command's object, its "format" the image's, with the image and the
// count of what changed added.
std::string JsonLine(const std::string& input, const ExportReport& report, const Verdict& verdict) {
  // verdict.own indexes kStatusWords, and stays in range because StatusOf builds every verdict
  // from an ImportStatus.
  nlohmann::ordered_json object =
      AssetObject(input, report, kStatusWords[verdict.own], verdict, ImportReason(input, report));
  // Without an image, "format" and "image" are both null, overriding whatever AssetObject put
  // under "format".
  if (report.import.image.empty()) {
    object["format"] = nullptr;
    object["image"] = nullptr;
  } else {
    PutName(object, "image", report.import.image);
  }
  // The count is given only for a report with no error that was not skipped; every other report
  // has null.
  if (report.error == Error::kNone && !report.skipped) {
    object["changed"] = report.import.changed;
  } else {
    object["changed"] = nullptr;
  }
  return JsonText(object);
}

// The --images folder is there and is a folder; else `why`.
bool IsFolder(const std::string& dir, std::string& why) {
  // A failed lookup is told as "no such folder" when the system error maps to kInputGone, else
  // with the system's own text.
  platform::EntryKind kind = platform::EntryKind::kOther;
  if (!platform::PathKind(dir, kind)) {
    const int system = platform::LastSystemError();
    const bool gone = platform::InputErrorOf(system) == Error::kInputGone;
    why = "--images " + dir + ": " +
          (gone ? std::string("no such folder") : "cannot be reached: " + platform::SystemErrorText(system));
    return false;
  }
  // Anything found that is not a folder, a file for instance, is refused with a hint.
  if (kind == platform::EntryKind::kFolder) return true;
  why = "--images " + dir + ": not a folder: give the folder the images were exported to (the export's -o)";
  return false;
}

// What its help says.
constexpr CommandHelp kHelp = {
    "import",
    "Put each asset's edited image (its export) back: into a copy (-o) or the asset itself (--in-place)",
    "Write the new assets under DIR, each at its asset's path below its PATH",
    // Examples:
    "  quarv import -r -o modded tex        each edited image beside its asset, into a copy under modded/\n"
    "  quarv import -r --images out --in-place tex     images from export -o out, into the assets themselves\n"
    "  quarv import -r -n --images out -o modded tex   what would change, nothing written\n",
    // Exit status:
    "  0  every asset imported, unchanged or without an image (skipped); an empty list too\n"
    "  1  at least one asset failed (each failure has its line and its reason)\n"
    "  2  a usage error (neither -o nor --in-place, or both; an --images DIR that is no folder), a PATH\n"
    "     that is not there, an unreadable list, or no asset in the PATHs",
};

// inPlace and a non-empty -o exclude each other (CheckFirst); force makes StatusOf count an
// unchanged asset as imported; dryRun is copied into every job by Plan.
struct ImportOptions {
  ImagesOption images;
  bool inPlace = false;
  bool force = false;
  bool dryRun = false;
};

// How many reports came to each ImportStatus.
using ImportCounts = std::array<std::uint64_t, 5>;

// Prepare checks --images and sets imagesRoot_, which RunJob reads; Plan picks each job's one
// output, RunJob imports, StatusOf turns the report into an ImportStatus that Line prints and
// Count tallies for Summary.
class ImportCommand final : public Command {
 public:
  ImportCommand() : Command(kHelp) {}

  void AddOptions(CLI::App& app) override {
    options_.images.Add(app,
                        "Read the images under DIR (the export's -o), at each asset's path below its PATH "
                        "(default: beside each asset)");
    app.add_flag("--in-place", options_.inPlace,
                 "Replace each asset (a link's target) whole or not at all, its mode, owner and group kept")
        ->group(kOutputGroup);
    app.add_flag("--force", options_.force, "Write the new asset even when the image holds the texture as it is")
        ->group(kRunGroup);
    AddDryRunOption(app, options_.dryRun);
  }

  // An import never changes a game's files unasked: one of -o and --in-place.
  bool CheckFirst(const CLI::App& app, const Options& shared, std::string& text) override {
    // True in exactly the two refused cases: no -o and no --in-place (true == true), or both given
    // (false == false); inPlace then tells which message fits.
    if (shared.output.empty() == !options_.inPlace) {
      text = options_.inPlace ? "-o/--output and --in-place exclude each other: choose one"
                              : "import: say where the new assets go: -o DIR, or --in-place to replace the assets";
      return false;
    }
    return options_.images.Check(app, text);
  }

  // A mistyped --images would find no image anywhere and skip every asset:
  // a run that imports nothing and says it succeeded.
  bool Prepare(const Options& /*shared*/, std::string& why) override {
    // Checked only when --images was given; without it the images are looked for beside each
    // asset.
    if (!options_.images.dir.empty() && !IsFolder(options_.images.dir, why)) return false;
    imagesRoot_ = options_.images.Root();
    return true;
  }

  // The asset it writes: under -o, or the asset itself.
  void Plan(const Asset& asset, const std::string& outputRoot, ExportJob& job) const override {
    // Set before the refusal check, so a refused job carries the dry-run flag too.
    job.dryRun = options_.dryRun;
    if (job.refused != Error::kNone) return;
    if (options_.inPlace) {
      // In place the output is the asset itself; the second output is left empty.
      job.outputs = {asset.path, std::string()};
    } else {
      job.outputFolder = OutputFolderOf(asset, outputRoot);
      // Under -o the new asset keeps its file name, in the folder OutputFolderOf gives below DIR.
      job.outputs = {platform::JoinPath(job.outputFolder, asset.path.substr(platform::FileNameStart(asset.path))),
                     std::string()};
    }
  }

  ExportReport RunJob(std::size_t /*i*/, const Asset& asset, const ExportJob& job,
                      const LineOfReport& lineOf) const override {
    quarv::ImportOptions own;
    own.inPlace = options_.inPlace;
    own.force = options_.force;
    if (job.refused == Error::kNone) {
      // Images are looked for only for a job that was not refused; a refused job leaves own.images
      // as it was made.
      own.images = PossibleOutputs(asset.path, OutputFolderOf(asset, imagesRoot_), ImageFormat::kAuto);
    }
    return ImportAsset(job, own, lineOf);
  }

  // Checked in order: any error fails, then a skip, then an unchanged image unless --force; with
  // --force an unchanged asset counts as imported (or would-import under -n). The second field is
  // true only for kFailed, the third only for kImported.
  Verdict StatusOf(const ExportReport& report) const override {
    const auto verdict = [](ImportStatus status) {
      return Verdict{static_cast<int>(status), status == ImportStatus::kFailed, status == ImportStatus::kImported};
    };
    if (report.error != Error::kNone) return verdict(ImportStatus::kFailed);
    if (report.skipped) return verdict(ImportStatus::kSkipped);
    if (report.import.unchanged && !options_.force) return verdict(ImportStatus::kUnchanged);
    return verdict(options_.dryRun ? ImportStatus::kWouldImport : ImportStatus::kImported);
  }

  std::string Line(const std::string& input, const ExportReport& report, const Verdict& verdict,
                   bool json) const override {
    // The cast back is in range because StatusOf made verdict.own from an ImportStatus.
    return json ? JsonLine(input, report, verdict) : HumanLine(input, report, static_cast<ImportStatus>(verdict.own));
  }

  // Each line goes out whole as it comes, so that an interrupt can add those
  // of the assets already replaced.
  bool WriteLine(const std::string& line, const ExportReport& report) const override {
    // The report's import.announced goes with the line to WriteAnnouncedLine.
    return platform::WriteAnnouncedLine(line, report.import.announced);
  }

  // verdict.own indexes the five counts, one for each ImportStatus.
  void Count(const Verdict& verdict) override { ++counts_[static_cast<std::size_t>(verdict.own)]; }
  std::string Summary(const Totals& totals, bool json) const override;

 private:
  std::uint64_t Counted(ImportStatus status) const { return counts_[static_cast<std::size_t>(status)]; }

  ImportOptions options_;
  std::string imagesRoot_;
  ImportCounts counts_{};
};

// JSON lists four of the five counts, without the failed one; the human summary gives the
// would-import count in place of the imported one under -n.
std::string ImportCommand::Summary(const Totals& totals, bool json) const {
  if (json) {
    return JsonSummary(totals,
                       {{"imported", Counted(ImportStatus::kImported)},
                        {"would_import", Counted(ImportStatus::kWouldImport)},
                        {"unchanged", Counted(ImportStatus::kUnchanged)},
                        {"skipped", Counted(ImportStatus::kSkipped)}},
                       SummaryOrder::kTypeFirst);
  }
  const bool dryRun = options_.dryRun;
  return HumanSummary(totals,
                      {dryRun ? Thousands(Counted(ImportStatus::kWouldImport)) + " would be imported"
                              : Thousands(Counted(ImportStatus::kImported)) + " imported",
                       Thousands(Counted(ImportStatus::kUnchanged)) + " unchanged",
                       Thousands(Counted(ImportStatus::kSkipped)) + " skipped"},
                      dryRun);
}

}  // namespace

std::unique_ptr<Command> MakeImportCommand() { return std::make_unique<ImportCommand>(); }

}  // namespace quarv::cli

/*
 * Turns each import's ExportReport into the line quarv import prints for it, either human words or
 * a JSON object built on export's own, and adds up the run the same way. PlanImport turns an
 * export job into an import: it reads the images where an export of the same tree put them, and
 * writes to -o or to the asset itself. ImportStatusOf then sorts the report into a status, which
 * ImportLine puts into words. ImportReason serves both the human line and the JSON one, so a
 * read-only asset is explained the same way in each.
 */
#include "cli/import_report.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace quarv::cli {
namespace {

// "3 blocks changed", "1 texel changed".
std::string Changed(const ExportReport& report) {
  // The unit follows the texture's tag: a block-compressed texture counts changed blocks and any
  // other counts texels, and a count of 1 drops the s, so 3 gives "3 blocks changed".
  const bool blocks = IsBlockCompressed(report.extent.location.tag);
  return Thousands(report.import.changed) + (blocks ? " block" : " texel") + (report.import.changed == 1 ? "" : "s") +
         " changed";
}

std::string Shape(const ExportReport& report) {
  const TextureLocation& where = report.extent.location;
  return std::string(TagText(where.tag)) + ", " + std::to_string(where.width) + "x" + std::to_string(where.height);
}

// Where the new asset goes: "-> out/a.quarv", or nothing in place.
std::string Target(const std::string& input, const ExportReport& report) {
  // Empty when the output is the input itself, so an import in place prints no arrow.
  return report.output == input ? std::string() : " -> " + report.output;
}

// The export's reason, but for the asset replaced in place: the file that
// may not be written is the asset itself, not an older output.
std::string ImportReason(const std::string& input, const ExportReport& report, const std::string& other) {
  // Only when the read-only output is the asset itself; a read-only file under -o keeps export's
  // reason.
  if (report.error == Error::kReadOnlyOutput && report.output == input) {
    return "the asset is read-only: make it writable to import it in place, or import with -o";
  }
  return ReasonOf(report, other);
}

std::string HumanImportLine(const std::string& input, const ExportReport& report, Status status,
                            const std::string& other) {
  const std::string inPlace = report.output == input ? "in place, " : "";
  switch (status) {
    case Status::kImported:
      return "imported " + input + " <- " + report.import.image + Target(input, report) + " (" + inPlace +
             Shape(report) + ", " + Changed(report) + ", " + HumanSize(report.written) + ")";
    case Status::kWouldImport:
      return "would import " + input + " <- " + report.import.image + Target(input, report) + " (" + inPlace +
             Shape(report) + ", " + Changed(report) + ")";
    case Status::kUnchanged:
      return "unchanged " + input + " <- " + report.import.image + " (" + Shape(report) +
             ": the image holds the texture as it is)";
    case Status::kSkipped:
      return "skipped " + input + " (no image: " + report.words + ")";
    default:
      break;
  }
  const std::string image = report.import.image.empty() ? std::string() : " <- " + report.import.image;
  return "failed " + input + image + ": " + ImportReason(input, report, other);
}

}  // namespace

void PlanImport(const Asset& asset, const std::string& imagesRoot, const Options& options, ExportJob& job,
                ImportOptions& own) {
  job.update = false;
  own.inPlace = options.inPlace;
  own.force = options.force;
  // A job already refused stops here, with inPlace and force copied but no images or outputs
  // planned.
  if (job.refused != Error::kNone) return;
  own.images = PossibleOutputs(asset.path, OutputFolderOf(asset, imagesRoot), ImageFormat::kAuto);
  if (options.inPlace) {
    job.outputFolder.clear();
    // In place, the asset is its own output and no output folder is kept.
    job.outputs = {asset.path, std::string()};
  } else {
    // Under -o the new asset keeps the input's file name inside job.outputFolder: tex/sub/a.quarv
    // gives job.outputFolder/a.quarv.
    job.outputs = {platform::JoinPath(job.outputFolder, asset.path.substr(platform::FileNameStart(asset.path))),
                   std::string()};
  }
}

Status ImportStatusOf(const ExportReport& report, const Options& options) {
  // The order decides: an error outranks a skip, and a skip (no image) outranks unchanged; with
  // --force an unchanged image still counts as imported or would-import.
  if (report.error != Error::kNone) return Status::kFailed;
  if (report.skipped) return Status::kSkipped;
  if (report.import.unchanged && !options.force) return Status::kUnchanged;
  return options.dryRun ? Status::kWouldImport : Status::kImported;
}

std::string ImportLine(const std::string& input, const ExportReport& report, Status status, const Options& options,
                       const std::string& other) {
  if (!options.json) return HumanImportLine(input, report, status, other);
  // Export's object, its "format" the image's, with the image and the
  // count of what changed added.
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(JsonLine(input, report, status, options, other));
  // With no image there is no format to give either, so both are null.
  if (report.import.image.empty()) {
    object["format"] = nullptr;
    object["image"] = nullptr;
  } else {
    PutName(object, "image", report.import.image);
  }
  if (report.error != Error::kNone) object["reason"] = ImportReason(input, report, other);
  // A count is given only for an import that ran; failed and skipped assets get null.
  if (report.error == Error::kNone && !report.skipped) {
    object["changed"] = report.import.changed;
  } else {
    object["changed"] = nullptr;
  }
  // Invalid UTF-8 in a name is replaced instead of making dump throw.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ImportSummary(const Totals& totals, const Options& options) {
  if (!options.json) {
    const std::string rest =
        Thousands(totals.unchanged) + " unchanged, " + Thousands(totals.skipped) + " skipped, " + FailedAndTime(totals);
    if (options.dryRun)
      return Thousands(totals.wouldImport) + " would be imported, " + rest + " (dry run: nothing written)";
    return Thousands(totals.imported) + " imported, " + rest;
  }
  try {
    // As the export's: scripts that merge reports find a summary by its
    // first field.
    nlohmann::ordered_json object;
    object["summary"] = true;
    object["type"] = "summary";
    object["version"] = kJsonVersion;
    object["assets"] = totals.assets;
    object["imported"] = totals.imported;
    object["would_import"] = totals.wouldImport;
    object["unchanged"] = totals.unchanged;
    object["skipped"] = totals.skipped;
    object["failed"] = totals.failed;
    // Present only when some assets' lines were not printed.
    if (totals.unprinted > 0) object["unreported"] = totals.unprinted;
    object["bytes"] = totals.bytes;
    object["seconds"] = totals.seconds;
    return object.dump();
  } catch (const std::exception&) {
  }
  // Reached only when building the object threw: this fixed line keeps the first field and the
  // version, so that scripts still find a summary.
  return "{\"summary\":true,\"type\":\"summary\",\"version\":" + std::to_string(kJsonVersion) + "}";
}

}  // namespace quarv::cli

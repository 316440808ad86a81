// info: where each asset's texture lies and the output an export would give
// it, its texture data never read. Its outputs are named as export names
// them (command_export.h).
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/command_export.h"

namespace quarv::cli {
namespace {

// The verdict's `own`; Count tallies only kFound.
enum class InfoStatus : int { kFound, kFailed };

// Where the texture lies, after the fields every command's object has.
void PutOffsets(nlohmann::ordered_json& object, const ExportReport& report) {
  // A report whose texture was never located gets the three keys as null, so every object has the
  // same keys.
  if (report.located) {
    object["tag_offset"] = report.extent.location.offset;
    object["data_offset"] = report.extent.dataOffset;
    object["data_size"] = report.extent.dataSize;
  } else {
    object["tag_offset"] = nullptr;
    object["data_offset"] = nullptr;
    object["data_size"] = nullptr;
  }
}

// Tag, size, tag offset, then the data's size and offset, then the output name the export would
// give and its format name.
std::string FoundLine(const std::string& input, const ExportReport& report) {
  const TextureLocation& where = report.extent.location;
  return "found " + input + ": " + TagText(where.tag) + ", " + std::to_string(where.width) + "x" +
         std::to_string(where.height) + ", tag at offset " + Thousands(where.offset) + ", " +
         Thousands(report.extent.dataSize) + " bytes of data at offset " + Thousands(report.extent.dataOffset) +
         " -> " + report.output + " (" + FormatName(report) + ")";
}

// Nothing is written: -o and the options of the outputs' names are listed as such.
constexpr const char* kOutputNames = "Output names (nothing is written)";

// What its help says.
constexpr CommandHelp kHelp = {
    "info",
    "Where each asset's texture lies and the output it would get; reads no texture data",
    "Name each output as export -o DIR would write it",
    // Examples:
    "  quarv info -r tex                    each texture's tag, size, offsets and output name\n"
    "  quarv info -r --json tex | jq -r 'select(.status == \"failed\") | \"\\(.input): \\(.problem)\"'\n",
    // Exit status:
    "  0  every asset found; an empty list too\n"
    "  1  at least one file could not be read as an asset (each has its line and its reason)\n"
    "  2  a usage error, a PATH that is not there, an unreadable list, or no asset in the PATHs",
    kOutputNames,
};

class InfoCommand final : public Command {
 public:
  InfoCommand() : Command(kHelp) {}

  // The output-naming options are added under kOutputNames, the group heading that says nothing is
  // written.
  void AddOptions(CLI::App& app) override { naming_.Add(app, kHelp.outputGroup); }

  bool Check(const CLI::App& app, const Options& /*shared*/, std::string& text) override {
    return naming_.Check(app, text);
  }

  bool CheckTogether(const Options& shared, std::string& text) const override {
    return naming_.CheckTogether(shared, text);
  }

  // False: info writes no output, only names what export would write.
  bool Writes() const override { return false; }

  void Plan(const Asset& asset, const std::string& outputRoot, ExportJob& job) const override {
    naming_.Plan(asset, outputRoot, job);
  }

  ExportReport RunJob(std::size_t /*i*/, const Asset& /*asset*/, const ExportJob& job,
                      const LineOfReport& /*lineOf*/) const override {
    // Run through ExportAsset with the same naming engine, so the output name reported is the one
    // export gives.
    return ExportAsset(job, naming_.Engine());
  }

  // Failed exactly when the report has an error; the third field is always false.
  Verdict StatusOf(const ExportReport& report) const override {
    const bool failed = report.error != Error::kNone;
    return Verdict{static_cast<int>(failed ? InfoStatus::kFailed : InfoStatus::kFound), failed, false};
  }

  std::string Line(const std::string& input, const ExportReport& report, const Verdict& verdict,
                   bool json) const override {
    if (json) {
      return JsonText(AssetObject(input, report, verdict.failed ? "failed" : "found", verdict, ReasonOf(report),
                                  [&](nlohmann::ordered_json& object) { PutOffsets(object, report); }));
    }
    // A failure prints the same line form the other commands use for one.
    return verdict.failed ? FailedLine(input, ReasonOf(report)) : FoundLine(input, report);
  }

  void Count(const Verdict& verdict) override {
    if (static_cast<InfoStatus>(verdict.own) == InfoStatus::kFound) ++found_;
  }

  std::string Summary(const Totals& totals, bool json) const override {
    // JSON carries only the found count; the human summary says "N found".
    if (json) return ExportJsonSummary(totals, ExportCounts{.found = found_});
    return HumanSummary(totals, {Thousands(found_) + " found"}, false);
  }

 private:
  ExportNaming naming_;
  std::uint64_t found_ = 0;
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand() { return std::make_unique<InfoCommand>(); }

}  // namespace quarv::cli

/*
 * Implements the export command. ExportNaming turns -R, -f and --dds-header into each job's output
 * folder, its possible outputs and the engine's options. ExportVerdict maps a report to an
 * ExportStatus, which ExportLine renders in words or JSON and ExportCounts tallies. ExportCommand
 * wires these into the Command hooks and copies -u and -n into every job it plans. format and
 * ddsHeader keep their defaults until Check has turned the option words into them, so Plan and
 * Engine see the user's choice only after Check.
 */
#include "cli/command_export.h"

#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/output_root.h"
#include "platform/paths.h"

namespace quarv::cli {

void ExportNaming::Add(CLI::App& app, const std::string& group) {
  app.add_flag("-R,--relative", relative,
               "With -o: keep each PATH's own folders under DIR too (as cp --parents, rsync -R)")
      ->group(group);
  app.add_option("-f,--format", formatWord_,
                 "auto (the default: DXT1/DXT5 as DDS, ARGB8/RGBA8 as PNG) or png (all as PNG)")
      ->type_name("FORMAT")
      ->group(group);
  app.add_option("--dds-header", ddsHeaderWord_,
                 "standard (the default, what DDS readers check) or original (the first program's)")
      ->type_name("KIND")
      ->group(group);
}

namespace {

// One of two words an option takes.
template <typename Value>
struct Choice {
  const char* word;
  Value value;
};

// The value of option `name` (given as `word`) when it was given: one of
// `choices`, else false with `text` naming the words it takes (`what` must
// be ...).
template <typename Value>
bool Choose(const CLI::App& app, const char* name, const char* what, const std::string& word,
            const Choice<Value> (&choices)[2], Value& value, std::string& text) {
  // An option not given leaves `value` at its default, so with no -f the format stays auto and no
  // text is set.
  if (app.count(name) == 0) return true;
  for (const Choice<Value>& choice : choices) {
    // Matching is exact and case-sensitive: "-f PNG" fails with the text `--format "PNG": FORMAT
    // must be auto or png`.
    if (word != choice.word) continue;
    value = choice.value;
    return true;
  }
  text = std::string(name) + " \"" + word + "\": " + what + " must be " + choices[0].word + " or " + choices[1].word;
  return false;
}

}  // namespace

bool ExportNaming::Check(const CLI::App& app, std::string& text) {
  // The && stops at the first bad word, so `text` names only that option; format may already be
  // set when --dds-header then fails.
  return Choose<ImageFormat>(app, "--format", "FORMAT", formatWord_,
                             {{"auto", ImageFormat::kAuto}, {"png", ImageFormat::kPng}}, format, text) &&
         Choose<DdsHeaderStyle>(app, "--dds-header", "KIND", ddsHeaderWord_,
                                {{"standard", DdsHeaderStyle::kStandard}, {"original", DdsHeaderStyle::kOriginal}},
                                ddsHeader, text);
}

bool ExportNaming::CheckTogether(const Options& shared, std::string& text) const {
  // Without -o the kept folders would have no DIR to go under, so -R alone is a usage error.
  if (relative && shared.output.empty()) {
    text = "-R/--relative needs -o: it keeps each PATH's folders under the -o DIR";
    return false;
  }
  return true;
}

void ExportNaming::Plan(const Asset& asset, const std::string& outputRoot, ExportJob& job) const {
  // A refused job gets no output folder and no outputs; its failure is reported as the walk left
  // it.
  if (job.refused == Error::kNone) {
    if (relative) {
      const std::string kept = KeptFolders(asset.path);
      // When KeptFolders returns "", the outputs go straight into outputRoot rather than being
      // joined with an empty part.
      job.outputFolder = kept.empty() ? outputRoot : platform::JoinPath(outputRoot, kept);
    } else {
      job.outputFolder = OutputFolderOf(asset, outputRoot);
    }
    // The possible outputs depend on -f, so with png every asset's names follow the PNG choice.
    job.outputs = PossibleOutputs(asset.path, job.outputFolder, format);
  }
}

namespace {

// The JSON's "status", by ExportStatus.
constexpr const char* kStatusWords[] = {"exported", "would_export", "skipped", "failed"};

// `where` gives the tag and size, and shape() builds the part in parentheses, e.g. "TAG, 256x128,
// DXT1", only for the lines that show it.
std::string HumanLine(const std::string& input, const ExportReport& report, ExportStatus status) {
  const TextureLocation& where = report.extent.location;
  const auto shape = [&] {
    return std::string(TagText(where.tag)) + ", " + std::to_string(where.width) + "x" + std::to_string(where.height) +
           ", " + FormatName(report);
  };
  switch (status) {
    case ExportStatus::kExported:
      return "exported " + input + " -> " + report.output + " (" + shape() + ", " + HumanSize(report.written) + ")";
    case ExportStatus::kWouldExport:
      return "would export " + input + " -> " + report.output + " (" + shape() + ")";
    case ExportStatus::kSkipped: {
      // The line of nearly every asset of a re-run: made in one piece.
      std::string line;
      // The reserve is exact: "skipped " is 8 characters, " -> " 4 and " (up to date)" 13, so the
      // line is built with one allocation.
      line.reserve(8 + input.size() + 4 + report.output.size() + 13);
      return line.append("skipped ").append(input).append(" -> ").append(report.output).append(" (up to date)");
    }
    case ExportStatus::kFailed:
      // Failed, and any status outside the four, falls through to FailedLine with the report's
      // reason.
      break;
  }
  return FailedLine(input, ReasonOf(report));
}

}  // namespace

Verdict ExportVerdict(const ExportReport& report, bool dryRun) {
  const auto verdict = [](ExportStatus status) {
    // The int is the ExportStatus itself, which kStatusWords and kCounted index; the two flags are
    // true only for kFailed and kExported respectively.
    return Verdict{static_cast<int>(status), status == ExportStatus::kFailed, status == ExportStatus::kExported};
  };
  // An error wins over skipped, so a report with both is a failure; -n changes only the word of a
  // success that was not skipped.
  if (report.error != Error::kNone) return verdict(ExportStatus::kFailed);
  if (report.skipped) return verdict(ExportStatus::kSkipped);
  return verdict(dryRun ? ExportStatus::kWouldExport : ExportStatus::kExported);
}

std::string ExportLine(const std::string& input, const ExportReport& report, const Verdict& verdict, bool json) {
  const auto status = static_cast<ExportStatus>(verdict.own);
  if (!json) return HumanLine(input, report, status);
  // kStatusWords[verdict.own] needs own within 0..3, which ExportVerdict guarantees.
  return JsonText(AssetObject(input, report, kStatusWords[verdict.own], verdict, ReasonOf(report)));
}

void ExportCounts::Count(const Verdict& verdict) {
  // What each ExportStatus counts; a failure is the run's to count.
  static constexpr std::uint64_t ExportCounts::*kCounted[] = {&ExportCounts::exported, &ExportCounts::wouldExport,
                                                              &ExportCounts::skipped, nullptr};
  // The entry for own is a pointer to a member; e.g. own 2 (kSkipped) bumps skipped, while own 3
  // (kFailed) is nullptr and counts nothing here.
  if (std::uint64_t ExportCounts::*counted = kCounted[verdict.own]; counted != nullptr) ++(this->*counted);
}

std::string ExportJsonSummary(const Totals& totals, const ExportCounts& counts, const MoreFields& more) {
  // found is written too, staying 0 for export, so every command's summary carries the same
  // fields.
  return JsonSummary(totals,
                     {{"exported", counts.exported},
                      {"would_export", counts.wouldExport},
                      {"skipped", counts.skipped},
                      {"found", counts.found}},
                     SummaryOrder::kTypeLast, more);
}

namespace {

// What its help says.
constexpr CommandHelp kHelp = {
    "export",
    "Export each asset's texture",
    "Write under DIR (made if missing), each asset at its path below its PATH",
    // Examples:
    "  quarv export -r -o out tex           every asset under tex into out/, its folders kept\n"
    "  quarv export -r -u -q -o out tex     only what changed; failures and the summary only\n"
    "  find tex -name '*.quarv' -newer stamp -print0 |\n"
    "    quarv export --files-from - -0 -R -o out     a list; each entry's folders kept under out/\n",
    // Exit status:
    "  0  every asset exported, skipped or (-n) would be exported; an empty list too\n"
    "  1  at least one asset failed (each failure has its line and its reason)\n"
    "  2  a usage error, a PATH that is not there, an unreadable list, or no asset in the PATHs",
};

// The export command's own option values, filled by CLI11 as it parses.
struct ExportOptions {
  ExportNaming naming;
  bool update = false;
  bool dryRun = false;
};

class ExportCommand final : public Command {
 public:
  ExportCommand() : Command(kHelp) {}

  void AddOptions(CLI::App& app) override {
    options_.naming.Add(app, kOutputGroup);
    app.add_flag("-u,--update", options_.update, "Skip an asset whose output exists and is not older")
        ->group(kRunGroup);
    AddDryRunOption(app, options_.dryRun);
  }

  bool Check(const CLI::App& app, const Options& /*shared*/, std::string& text) override {
    return options_.naming.Check(app, text);
  }

  bool CheckTogether(const Options& shared, std::string& text) const override {
    return options_.naming.CheckTogether(shared, text);
  }

  void Plan(const Asset& asset, const std::string& outputRoot, ExportJob& job) const override {
    options_.naming.Plan(asset, outputRoot, job);
    // -u and -n are the same for every job, copied in after naming has set the outputs.
    job.update = options_.update;
    job.dryRun = options_.dryRun;
  }

  ExportReport RunJob(std::size_t /*i*/, const Asset& /*asset*/, const ExportJob& job,
                      const LineOfReport& /*lineOf*/) const override {
    // The export needs only the planned job and the engine options; the index, asset and line
    // maker go unused.
    return ExportAsset(job, options_.naming.Engine());
  }

  Verdict StatusOf(const ExportReport& report) const override { return ExportVerdict(report, options_.dryRun); }

  std::string Line(const std::string& input, const ExportReport& report, const Verdict& verdict,
                   bool json) const override {
    return ExportLine(input, report, verdict, json);
  }

  void Count(const Verdict& verdict) override { counts_.Count(verdict); }

  std::string Summary(const Totals& totals, bool json) const override {
    // The JSON summary always carries every count, while the words pick exported or
    // would-be-exported by -n.
    if (json) return ExportJsonSummary(totals, counts_);
    if (options_.dryRun) {
      return HumanSummary(
          totals, {Thousands(counts_.wouldExport) + " would be exported", Thousands(counts_.skipped) + " skipped"},
          true);
    }
    return HumanSummary(totals, {Thousands(counts_.exported) + " exported", Thousands(counts_.skipped) + " skipped"},
                        false);
  }

 private:
  ExportOptions options_;
  ExportCounts counts_;
};

}  // namespace

// Each call makes a fresh command with its own options and counts.
std::unique_ptr<Command> MakeExportCommand() { return std::make_unique<ExportCommand>(); }

}  // namespace quarv::cli

// What every command says the same way: the reasons in words, the parts of
// an asset's line and JSON object they all share, and the summary's frame.
// Each command's own words are in its file (command_*.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "extract/export.h"
#include "text/numbers.h"

namespace quarv::cli {

// What one asset's report came to. `own` is the command's status, a value
// of its own enum that only the command reads; the run counts the rest.
struct Verdict {
  int own = 0;
  bool failed = false;
  bool wrote = false;  // the report's bytes count as written
};

// Why the asset was not exported, in words that say what to look at; empty
// when nothing went wrong. An output taken names the asset that took it.
std::string ReasonOf(const ExportReport& report);

// The format of the output, in the human line's words: "PNG" or "DDS".
const char* FormatName(const ExportReport& report);

// "failed tex/a.quarv: not an asset..."; `shown` is the input as the line
// shows it.
std::string FailedLine(const std::string& shown, const std::string& reason);

// A name as JSON text: as it is when it is UTF-8; otherwise each stray byte
// becomes U+FFFD in `field`, and `field`_hex holds the exact bytes.
void PutName(nlohmann::ordered_json& object, const char* field, const std::string& name);

// More fields of an object, added where the caller's turn comes.
using MoreFields = std::function<void(nlohmann::ordered_json& object)>;

// An asset's JSON object, as every command's starts: input, output, status
// (`status`, the command's word), error, reason, tag, width, height, format,
// bytes; then `own`, the command's fields; then those added after scripts
// already read the first ones: type, problem, the figures its reason quotes
// and other_input. A command extends it further at its end. Throws
// std::bad_alloc when memory is short.
nlohmann::ordered_json AssetObject(const std::string& input, const ExportReport& report, const char* status,
                                   const Verdict& verdict, const std::string& reason, const MoreFields& own = {});

// The object as one line of JSON Lines, no line end.
std::string JsonText(const nlohmann::ordered_json& object);

// What the run counts of every command's reports; each command counts its
// own statuses besides.
struct Totals {
  std::uint64_t assets = 0;
  std::uint64_t failed = 0;
  std::uint64_t unprinted = 0;  // of the failed: results that could not be printed
  std::uint64_t bytes = 0;      // written
  double seconds = 0;
};

// The schema of the JSON Lines, in every summary: 2 added "type", "problem"
// and the reasons' figures to the first one's fields, and took none away.
inline constexpr int kJsonVersion = 2;

// The human summary: the command's counts in words ("3 exported", "1
// skipped"), then "2 failed in 0.2 s", with the failures that could not be
// reported said; a dry run says so at the end.
std::string HumanSummary(const Totals& totals, std::initializer_list<std::string> counts, bool dryRun);

// One of a command's counts in its JSON summary.
struct Tally {
  const char* field;
  std::uint64_t count;
};

// Where a JSON summary has "type" and "version": export's at its end, added
// there in version 2 after the fields scripts read; import's, whose summary
// came later, right after "summary".
enum class SummaryOrder : std::uint8_t { kTypeLast, kTypeFirst };

// The JSON summary: "summary", "assets", the command's `counts`, "failed",
// "unreported" when some were, "bytes", "seconds", then `more`.
std::string JsonSummary(const Totals& totals, std::initializer_list<Tally> counts, SummaryOrder order,
                        const MoreFields& more = {});

// 1,048,576
using text::Thousands;
// 512 bytes, 341 KiB, 12.5 MiB, 1.2 GiB
std::string HumanSize(std::uint64_t n);

}  // namespace quarv::cli

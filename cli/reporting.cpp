#include "cli/reporting.h"

#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include "platform/io_result.h"
#include "text/utf8.h"

namespace quarv::cli {
namespace {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

}  // namespace

void PutName(nlohmann::ordered_json& object, const char* field, const std::string& name) {
  object[field] = name;
  if (!text::IsValidUtf8(name)) object[std::string(field) + "_hex"] = Hex(name);
}

std::string HumanSize(std::uint64_t n) {
  if (n < 1024) return Thousands(n) + (n == 1 ? " byte" : " bytes");
  if (n < 1024 * 1024) return Format("%.0f KiB", static_cast<double>(n) / 1024);
  if (n < 1024ull * 1024 * 1024) return Format("%.1f MiB", static_cast<double>(n) / (1024 * 1024));
  return Format("%.1f GiB", static_cast<double>(n) / (1024.0 * 1024 * 1024));
}

std::string ReasonOf(const ExportReport& report) {
  std::string reason = ErrorWords(report.error);
  const ErrorDetail& detail = report.detail;
  // A folder that may not be listed keeps its hint; other causes are the
  // system's own words (a path too long, a folder renamed meanwhile).
  if (report.error == Error::kUnlistable && platform::InputErrorOf(detail.system) != Error::kInputDenied) {
    reason = "the folder could not be listed: " + platform::SystemErrorText(detail.system);
  }
  // A file of no bytes is a cut download or a placeholder, not a file of
  // another kind: said so, rather than what its first bytes are not.
  if (report.error == Error::kNotAnAsset && report.fileSize == 0) reason = "not an asset: it is an empty file";
  if (report.error == Error::kOutputTaken) reason += ": " + report.otherInput;
  if (!report.words.empty() && report.error != Error::kNone) reason += ": " + report.words;
  if (report.error == Error::kDataPastEnd) {
    reason += ": needs " + Thousands(detail.needed) + " bytes after offset " + Thousands(detail.offset) +
              ", the file has " + Thousands(detail.available);
  }
  if (report.error == Error::kShortPayload) {
    reason += ": needs " + Thousands(detail.needed) + " bytes, the asset holds " + Thousands(detail.available) +
              " (--dds-header original writes them as they are)";
  }
  return reason;
}

const char* FormatName(const ExportReport& report) { return WordsOf(report.file).name; }

std::string FailedLine(const std::string& shown, const std::string& reason) {
  return "failed " + shown + ": " + reason;
}

namespace {

// The format of the output in the JSON's words.
const char* FormatField(const ExportReport& report) { return WordsOf(report.file).field; }

// The fields added in version 2, after the ones scripts already read, so
// that no line they match by its start changes: what the object is, the
// problem by its stable name, and the figures its reason quotes.
void PutProblem(nlohmann::ordered_json& object, const ExportReport& report) {
  object["type"] = "asset";
  if (report.error == Error::kNone) {
    object["problem"] = nullptr;
  } else {
    object["problem"] = ErrorName(report.error);
  }
  const ErrorDetail& detail = report.detail;
  if (report.error == Error::kDataPastEnd) {
    object["needed"] = detail.needed;
    object["available"] = detail.available;
    object["offset"] = detail.offset;
  }
  if (report.error == Error::kShortPayload) {
    object["needed"] = detail.needed;
    object["available"] = detail.available;
  }
  if (report.error == Error::kOutputTaken) PutName(object, "other_input", report.otherInput);
}

}  // namespace

nlohmann::ordered_json AssetObject(const std::string& input, const ExportReport& report, const char* status,
                                   const Verdict& verdict, const std::string& reason, const MoreFields& own) {
  // nlohmann reports by throwing, std::bad_alloc only here (invalid UTF-8 is
  // replaced): memory short for the line, which the batch then tries again.
  nlohmann::ordered_json object;
  PutName(object, "input", input);
  if (report.output.empty()) {
    object["output"] = nullptr;
  } else {
    PutName(object, "output", report.output);
  }
  object["status"] = status;
  object["error"] = static_cast<int>(ResultOf(report.error));
  if (reason.empty()) {
    object["reason"] = nullptr;
  } else {
    object["reason"] = reason;
  }
  const TextureLocation& where = report.extent.location;
  if (report.located) {
    object["tag"] = TagText(where.tag);
    object["width"] = where.width;
    object["height"] = where.height;
  } else {
    object["tag"] = nullptr;
    object["width"] = nullptr;
    object["height"] = nullptr;
  }
  // What `output` is; null with it.
  if (report.output.empty()) {
    object["format"] = nullptr;
  } else {
    object["format"] = FormatField(report);
  }
  if (verdict.wrote) {
    object["bytes"] = report.written;
  } else {
    object["bytes"] = nullptr;
  }
  if (own) own(object);
  PutProblem(object, report);
  return object;
}

std::string JsonText(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

std::string FailedAndTime(const Totals& totals) {
  std::string failed = Thousands(totals.failed) + " failed";
  if (totals.unprinted > 0) failed += " (" + Thousands(totals.unprinted) + " of them not reported: too little memory)";
  return failed + " in " + Format("%.1f", totals.seconds) + " s";
}

}  // namespace

std::string HumanSummary(const Totals& totals, std::initializer_list<std::string> counts, bool dryRun) {
  std::string line;
  for (const std::string& count : counts) line += count + ", ";
  line += FailedAndTime(totals);
  if (dryRun) line += " (dry run: nothing written)";
  return line;
}

std::string JsonSummary(const Totals& totals, std::initializer_list<Tally> counts, SummaryOrder order,
                        const MoreFields& more) {
  try {
    // Scripts that merge reports find a summary by its first field.
    nlohmann::ordered_json object;
    object["summary"] = true;
    const auto putType = [&] {
      object["type"] = "summary";
      object["version"] = kJsonVersion;
    };
    if (order == SummaryOrder::kTypeFirst) putType();
    object["assets"] = totals.assets;
    for (const Tally& tally : counts) object[tally.field] = tally.count;
    object["failed"] = totals.failed;
    if (totals.unprinted > 0) object["unreported"] = totals.unprinted;
    object["bytes"] = totals.bytes;
    object["seconds"] = totals.seconds;
    if (more) more(object);
    if (order == SummaryOrder::kTypeLast) putType();
    return object.dump();
  } catch (const std::exception&) {
  }
  return "{\"summary\":true,\"type\":\"summary\",\"version\":" + std::to_string(kJsonVersion) + "}";
}

}  // namespace quarv::cli

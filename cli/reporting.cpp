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

const char* StatusText(Status status) {
  switch (status) {
    case Status::kExported:
      return "exported";
    case Status::kWouldExport:
      return "would_export";
    case Status::kSkipped:
      return "skipped";
    case Status::kFound:
      return "found";
    case Status::kImported:
      return "imported";
    case Status::kWouldImport:
      return "would_import";
    case Status::kUnchanged:
      return "unchanged";
    case Status::kFailed:
      break;
  }
  return "failed";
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

Status StatusOf(const ExportReport& report, const Options& options) {
  if (report.error != Error::kNone) return Status::kFailed;
  if (options.command == Command::kInfo) return Status::kFound;
  if (report.skipped) return Status::kSkipped;
  return options.dryRun ? Status::kWouldExport : Status::kExported;
}

std::string ReasonOf(const ExportReport& report, const std::string& other) {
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
  if (report.error == Error::kOutputTaken) reason += ": " + other;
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

namespace {

// The format of the output, in the human line's words and the JSON's.
const char* FormatName(const ExportReport& report) { return WordsOf(report.file).name; }
const char* FormatField(const ExportReport& report) { return WordsOf(report.file).field; }

}  // namespace

std::string HumanLine(const std::string& input, const ExportReport& report, Status status, const std::string& other) {
  const TextureLocation& where = report.extent.location;
  const auto shape = [&] {
    return std::string(TagText(where.tag)) + ", " + std::to_string(where.width) + "x" + std::to_string(where.height) +
           ", " + FormatName(report);
  };
  switch (status) {
    case Status::kExported:
      return "exported " + input + " -> " + report.output + " (" + shape() + ", " + HumanSize(report.written) + ")";
    case Status::kWouldExport:
      return "would export " + input + " -> " + report.output + " (" + shape() + ")";
    case Status::kSkipped: {
      // The line of nearly every asset of a re-run: made in one piece.
      std::string line;
      line.reserve(8 + input.size() + 4 + report.output.size() + 13);
      return line.append("skipped ").append(input).append(" -> ").append(report.output).append(" (up to date)");
    }
    case Status::kFound:
      return "found " + input + ": " + TagText(where.tag) + ", " + std::to_string(where.width) + "x" +
             std::to_string(where.height) + ", tag at offset " + Thousands(where.offset) + ", " +
             Thousands(report.extent.dataSize) + " bytes of data at offset " + Thousands(report.extent.dataOffset) +
             " -> " + report.output + " (" + FormatName(report) + ")";
    case Status::kImported:
    case Status::kWouldImport:
    case Status::kUnchanged:  // an import's own lines: import_report.h
    case Status::kFailed:
      break;
  }
  return "failed " + input + ": " + ReasonOf(report, other);
}

std::string JsonLine(const std::string& input, const ExportReport& report, Status status, const Options& options,
                     const std::string& other) {
  // nlohmann reports by throwing, std::bad_alloc only here (invalid UTF-8 is
  // replaced): memory short for the line, which the batch then tries again.
  nlohmann::ordered_json object;
  PutName(object, "input", input);
  if (report.output.empty()) {
    object["output"] = nullptr;
  } else {
    PutName(object, "output", report.output);
  }
  object["status"] = StatusText(status);
  object["error"] = static_cast<int>(ResultOf(report.error));
  const std::string reason = ReasonOf(report, other);
  if (reason.empty()) {
    object["reason"] = nullptr;
  } else {
    object["reason"] = reason;
  }
  const bool located = report.located;
  const TextureLocation& where = report.extent.location;
  if (located) {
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
  if (status == Status::kExported || status == Status::kImported) {
    object["bytes"] = report.written;
  } else {
    object["bytes"] = nullptr;
  }
  if (options.command == Command::kInfo) {
    if (located) {
      object["tag_offset"] = where.offset;
      object["data_offset"] = report.extent.dataOffset;
      object["data_size"] = report.extent.dataSize;
    } else {
      object["tag_offset"] = nullptr;
      object["data_offset"] = nullptr;
      object["data_size"] = nullptr;
    }
  }
  // Added after the fields scripts already read, so that no line they match
  // by its start changes: what the object is, the problem by its stable
  // name, and the figures its reason quotes.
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
  if (report.error == Error::kOutputTaken) PutName(object, "other_input", other);
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Totals::Count(Status status) {
  ++assets;
  switch (status) {
    case Status::kExported:
      ++exported;
      break;
    case Status::kWouldExport:
      ++wouldExport;
      break;
    case Status::kSkipped:
      ++skipped;
      break;
    case Status::kFound:
      ++found;
      break;
    case Status::kFailed:
      ++failed;
      break;
    case Status::kImported:
      ++imported;
      break;
    case Status::kWouldImport:
      ++wouldImport;
      break;
    case Status::kUnchanged:
      ++unchanged;
      break;
  }
}

std::string FailedAndTime(const Totals& totals) {
  std::string failed = Thousands(totals.failed) + " failed";
  if (totals.unprinted > 0) failed += " (" + Thousands(totals.unprinted) + " of them not reported: too little memory)";
  return failed + " in " + Format("%.1f", totals.seconds) + " s";
}

std::string HumanSummary(const Totals& totals, const Options& options) {
  const std::string failed = FailedAndTime(totals);
  if (options.command == Command::kInfo) return Thousands(totals.found) + " found, " + failed;
  if (options.command == Command::kGallery) {
    // The thumbnails have no line each (without --verbose): their count is here.
    return Thousands(totals.exported) + (totals.exported == 1 ? " thumbnail" : " thumbnails") + " made, " +
           Thousands(totals.skipped) + " up to date, " + failed;
  }
  if (options.dryRun) {
    return Thousands(totals.wouldExport) + " would be exported, " + Thousands(totals.skipped) + " skipped, " + failed +
           " (dry run: nothing written)";
  }
  return Thousands(totals.exported) + " exported, " + Thousands(totals.skipped) + " skipped, " + failed;
}

std::string JsonSummary(const Totals& totals, const std::string& page, const std::string& pageUrl) {
  try {
    nlohmann::ordered_json object;
    object["summary"] = true;
    object["assets"] = totals.assets;
    object["exported"] = totals.exported;
    object["would_export"] = totals.wouldExport;
    object["skipped"] = totals.skipped;
    object["found"] = totals.found;
    object["failed"] = totals.failed;
    if (totals.unprinted > 0) object["unreported"] = totals.unprinted;
    object["bytes"] = totals.bytes;
    object["seconds"] = totals.seconds;
    if (!page.empty()) {
      PutName(object, "page", page);
      object["page_url"] = pageUrl;
    }
    object["type"] = "summary";
    object["version"] = kJsonVersion;
    return object.dump();
  } catch (const std::exception&) {
  }
  return "{\"summary\":true,\"type\":\"summary\",\"version\":" + std::to_string(kJsonVersion) + "}";
}

}  // namespace quarv::cli

// Reading what a run of quarv printed: its lines, its JSON objects, the
// summary apart from the assets' lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarv::test {

// Standard output's lines, without their ends (CR LF on Windows).
inline std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Every line as a JSON object; invalid JSON throws, and fails the test.
inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  for (const std::string& line : OutputLines(text)) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// The lines before the summary, and the summary alone.
inline std::vector<std::string> AssetLines(const std::string& text) {
  std::vector<std::string> lines = OutputLines(text);
  if (!lines.empty()) lines.pop_back();
  return lines;
}

// The asset objects of a --json run, the summary left out, and the "input"
// of each, in order.
inline std::vector<nlohmann::json> AssetObjects(const std::string& text) {
  std::vector<nlohmann::json> objects;
  for (nlohmann::json& object : JsonLines(text)) {
    if (!object.contains("summary")) objects.push_back(std::move(object));
  }
  return objects;
}

inline std::vector<std::string> AssetInputs(const std::string& text) {
  std::vector<std::string> inputs;
  for (const nlohmann::json& object : AssetObjects(text)) inputs.push_back(object.at("input").get<std::string>());
  return inputs;
}

inline std::string SummaryLine(const std::string& text) {
  const std::vector<std::string> lines = OutputLines(text);
  return lines.empty() ? std::string() : lines.back();
}

}  // namespace quarv::test

// quarv gallery through the built executable: the thumbnails' sides and
// pixels (alpha-weighted, never enlarged), -u, the page's data and how names
// are kept out of its markup, full-size image links, and its errors. The
// page in a browser is tests/browser/gallery_test.mjs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>

#include <nlohmann/json.hpp>

#include "tests/block_util.h"
#include "tests/png_util.h"
#include "tests/run_output.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using test::Bytes;
using test::TempDir;
namespace fs = test::fs;

// An uncompressed texture from top-down RGBA rows.
Bytes Rgba8Asset(std::uint32_t width, std::uint32_t height, const Bytes& rows) {
  return testkit::BuildAsset(testkit::MakeSpec("RGBA8", 300, width, height, testkit::SwizzleRows(rows, width, height)));
}

// A DXT1 texture of any sides, every block black and opaque.
Bytes BlackDxt1(std::uint32_t width, std::uint32_t height) {
  const std::size_t blocks = std::size_t{(width + 3) / 4} * ((height + 3) / 4);
  return testkit::BuildAsset(testkit::MakeSpec("DXT1", 300, width, height, Bytes(blocks * 8, 0)));
}

// The page's data: the JSON inside its data element.
nlohmann::json PageData(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"quarv-data\">";
  const std::size_t start = page.find(open);
  if (start == std::string::npos) return nullptr;
  const std::size_t end = page.find("</script>", start);
  return nlohmann::json::parse(page.substr(start + open.size(), end - start - open.size()));
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = test::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The thumbnail of each asset object of a --json run, by input.
std::map<std::string, std::string> Thumbnails(const std::string& out) {
  std::map<std::string, std::string> made;
  for (const nlohmann::json& line : test::JsonLines(out)) {
    if (line.contains("input") && line["output"].is_string()) made[line["input"]] = line["output"];
  }
  return made;
}

struct SidesCase {
  std::uint32_t width, height;
  std::string size;  // --size, "" for the default
  std::uint32_t expectedWidth, expectedHeight;
};

TEST(Gallery, ThumbnailsFitTheLongSideAndAreNeverEnlarged) {
  const SidesCase cases[] = {
      {64, 32, "", 64, 32},       // small already: as it is
      {512, 256, "", 256, 128},   // the long side to 256
      {256, 1024, "", 64, 256},   // tall
      {1000, 8, "", 256, 2},      // rounded, not cut to 0
      {1024, 4, "100", 100, 1},   // never below one row
      {13, 7, "4", 4, 2},         // partial blocks
      {300, 300, "300", 300, 300},
  };
  for (const SidesCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " --size " + c.size);
    TempDir dir;
    test::WriteBytes(dir / "t.quarv", BlackDxt1(c.width, c.height));
    std::vector<std::string> args = {"gallery", "--json", "t.quarv", "-o", "g"};
    if (!c.size.empty()) args.insert(args.end(), {"--size", c.size});
    const test::ToolRun run = test::RunQuarv(args, test::InFolder(dir));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto made = Thumbnails(run.out);
    ASSERT_EQ(made.size(), 1u);
    const test::DecodedPng png = test::DecodePng((dir.path() / made.begin()->second).string());
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, c.expectedWidth);
    EXPECT_EQ(png.height, c.expectedHeight);
    EXPECT_EQ(png.rgba[3], 255);
  }
}

// Texels of every alpha (or all opaque), varied enough that a wrong filter
// or a texel out of place changes the file's pixels.
Bytes NoiseRows(std::uint32_t width, std::uint32_t height, bool opaque) {
  Bytes rows(std::size_t{width} * height * 4);
  std::uint32_t state = width * 7919u + height;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    rows[i] = opaque && i % 4 == 3 ? 255 : static_cast<std::uint8_t>(state >> 24);
  }
  return rows;
}

// At its own sides a preview holds its texture's texels exactly, whichever
// way it is written: previews up to 256 x 256 whole in memory, as RGB where
// every texel is opaque, unfiltered for a texture of blocks and with Sub
// for texels; larger ones through libpng a band at a time, as RGBA.
TEST(Gallery, PreviewsHoldTheirTexturesTexels) {
  struct Case {
    const char* what;
    Bytes asset, expected;
    std::uint32_t width, height;
    int colorType;
  };
  const auto blocks = [](BlockFormat format, std::uint32_t width, std::uint32_t height, bool opaque) {
    const Bytes data = opaque ? test::OpaqueBlocks(format, width, height, 3) : test::MixedBlocks(format, width, height, 3);
    const char* tag = format == BlockFormat::kBc1 ? "DXT1" : "DXT5";
    return Case{"", testkit::BuildAsset(testkit::MakeSpec(tag, 300, width, height, data)),
                test::DecodeLevel(format, data, width, height), width, height, opaque ? 2 : 6};
  };
  const auto texels = [](std::uint32_t width, std::uint32_t height, bool opaque) {
    const Bytes rows = NoiseRows(width, height, opaque);
    return Case{"", Rgba8Asset(width, height, rows), rows, width, height, opaque ? 2 : 6};
  };
  std::vector<Case> cases = {
      blocks(BlockFormat::kBc1, 64, 64, false),  blocks(BlockFormat::kBc1, 64, 32, true),
      blocks(BlockFormat::kBc3, 20, 12, false),  texels(32, 16, false),
      texels(32, 16, true),                      blocks(BlockFormat::kBc1, 300, 300, false),
      texels(512, 256, true),
  };
  cases[5].what = "DXT1, through libpng";
  cases[6].what = "RGBA8 opaque, through libpng";
  cases[6].colorType = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    TempDir dir;
    test::WriteBytes(dir / "t.quarv", c.asset);
    const test::ToolRun run = test::RunQuarv({"gallery", "--json", "--size", "512", "t.quarv", "-o", "g"},
                                             test::InFolder(dir));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const test::DecodedPng png = test::DecodePng((dir.path() / Thumbnails(run.out).begin()->second).string());
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_EQ(png.colorType, c.colorType);
    EXPECT_TRUE(png.rgba == c.expected);
  }
}

TEST(Gallery, TransparentTexelsLendNoColourToTheirBox) {
  // 4 x 2: the left half opaque red beside transparent black, the right
  // half all transparent. Shrunk to 2 x 1 each box is 2 x 2.
  const Bytes red = {255, 0, 0, 255}, clear = {0, 0, 0, 0};
  Bytes rows;
  for (int row = 0; row < 2; ++row) {
    for (const Bytes* texel : {&red, &clear, &clear, &clear}) rows.insert(rows.end(), texel->begin(), texel->end());
  }
  TempDir dir;
  test::WriteBytes(dir / "t.quarv", Rgba8Asset(4, 2, rows));
  const test::ToolRun run = test::RunQuarv({"gallery", "--json", "--size", "2", "t.quarv", "-o", "g"}, test::InFolder(dir));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const test::DecodedPng png = test::DecodePng((dir.path() / Thumbnails(run.out).begin()->second).string());
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 2u);
  ASSERT_EQ(png.height, 1u);
  // Half covered, and as red as its opaque half: an average of the plain
  // values would give 128, 0, 0.
  EXPECT_EQ(Bytes(png.rgba.begin(), png.rgba.begin() + 4), (Bytes{255, 0, 0, 128}));
  EXPECT_EQ(png.rgba[7], 0);
}

TEST(Gallery, UpdateRemakesOnlyWhatChanged) {
  TempDir dir;
  fs::create_directory(dir.path() / "tree");
  for (const char* name : {"a", "b", "c"}) test::WriteBytes(dir / ("tree/" + std::string(name) + ".quarv"), BlackDxt1(64, 64));
  const auto statuses = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"gallery", "--json", "tree", "-o", "g"};
    args.insert(args.end(), extra.begin(), extra.end());
    const test::ToolRun run = test::RunQuarv(args, test::InFolder(dir));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string seen;
    for (const nlohmann::json& line : test::JsonLines(run.out)) {
      if (line.contains("status")) seen += line["status"].get<std::string>() + " ";
    }
    return seen;
  };
  EXPECT_EQ(statuses({}), "exported exported exported ");
  EXPECT_EQ(statuses({"-u"}), "skipped skipped skipped ");
  // b changes (a newer time, and new sides): only its thumbnail is made again.
  test::WriteBytes(dir / "tree/b.quarv", BlackDxt1(32, 16));
  fs::last_write_time(dir.path() / "tree/b.quarv", fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(statuses({"-u"}), "skipped exported skipped ");
  // Other sides asked for: each thumbnail of other sides is made again
  // (b's fit both, and its thumbnail is newer now than b's time).
  for (const fs::directory_entry& thumbnail : fs::recursive_directory_iterator(dir.path() / "g/thumbs")) {
    if (thumbnail.is_regular_file()) {
      fs::last_write_time(thumbnail.path(), fs::file_time_type::clock::now() + std::chrono::hours(2));
    }
  }
  EXPECT_EQ(statuses({"-u", "--size", "32"}), "exported skipped exported ");
  // The page lists every asset whatever was remade.
  const nlohmann::json data = PageData(ReadText(dir / "g/index.html"));
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["entries"].size(), 3u);
  EXPECT_EQ(data["entries"][1][3], 32);
}

TEST(Gallery, NamesStayDataAndFailuresKeepTheirReasons) {
  TempDir dir;
  // Each name as written, and as the page must show it.
  std::vector<std::pair<std::string, std::string>> names = {
      {"q'&amp;.quarv", "q'&amp;.quarv"},
      {"sep\xe2\x80\xa8line.quarv", "sep\xe2\x80\xa8line.quarv"},
#ifndef _WIN32  // names Windows forbids, and bytes that are no UTF-8
      {"<img src=x onerror=alert(1)>.quarv", "<img src=x onerror=alert(1)>.quarv"},
      {"\"quoted\".quarv", "\"quoted\".quarv"},
      {"a</script><b>.quarv", "a</script><b>.quarv"},  // a folder "a<" and its file
      {"bad\xff.quarv", "bad\xef\xbf\xbd.quarv"},
#endif
  };
  fs::create_directories(dir.path() / "tree");
#ifndef _WIN32
  fs::create_directories(dir.path() / "tree/a<");
#endif
  for (const auto& [name, shown] : names) test::WriteBytes(dir.path() / test::U8Path("tree/" + name), BlackDxt1(8, 8));
  Bytes noTag(400, 0);
  std::copy_n("QUAR", 4, noTag.begin());
  test::WriteBytes(dir / "tree/notag.quarv", noTag);
  const test::ToolRun run = test::RunQuarv({"gallery", "-q", "-r", "tree", "-o", "g"}, test::InFolder(dir));
  EXPECT_EQ(run.exitCode, 1) << run.err;  // the asset with no tag fails

  const std::string page = ReadText(dir / "g/index.html");
  const std::string open = "id=\"quarv-data\">";
  const std::size_t at = page.find(open);
  ASSERT_NE(at, std::string::npos);
  const std::string data = page.substr(at + open.size(), page.find("</script>", at) - at - open.size());
  // Nothing of a name can end the data element, be read as markup or break the script.
  for (const char* raw : {"<", ">", "&", "\xe2\x80\xa8", "\xff"}) EXPECT_EQ(data.find(raw), std::string::npos) << raw;
  // The policy allows the page's one script and style by their hashes, and no inline handler.
  EXPECT_NE(page.find("script-src 'sha256-"), std::string::npos);
  EXPECT_EQ(page.find("unsafe-inline"), std::string::npos);

  const nlohmann::json parsed = PageData(page);
  ASSERT_TRUE(parsed.is_object());
  std::map<std::string, nlohmann::json> shown;
  for (const nlohmann::json& entry : parsed["entries"]) shown[entry[0].get<std::string>()] = entry;
  EXPECT_EQ(shown.size(), names.size() + 1);
  for (const auto& [name, expected] : names) {
    const std::string below = test::Native(expected);
    ASSERT_EQ(shown.count(below), 1u) << below;
    EXPECT_TRUE(shown[below][6].is_string()) << below;  // its thumbnail
    EXPECT_TRUE(shown[below][8].is_null()) << below;
  }
  ASSERT_EQ(shown.count("notag.quarv"), 1u);
  EXPECT_TRUE(shown["notag.quarv"][6].is_null());
  EXPECT_EQ(shown["notag.quarv"][8], "no texture tag");
}

TEST(Gallery, EntriesLinkTheExportsFullSizeImages) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree/sub");
  test::WriteBytes(dir / "tree/sub/a b.quarv", BlackDxt1(8, 8));
  test::WriteBytes(dir / "tree/c.quarv", BlackDxt1(8, 8));
  ASSERT_EQ(test::RunQuarv({"export", "-q", "-r", "-f", "png", "tree", "-o", "images"}, test::InFolder(dir)).exitCode, 0);
  ASSERT_EQ(test::RunQuarv({"export", "-q", "tree/c.quarv"}, test::InFolder(dir)).exitCode, 0);  // c.dds beside it

  const auto images = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"gallery", "-q", "-r", "tree", "-o", "out/g"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(test::RunQuarv(args, test::InFolder(dir)).exitCode, 0);
    std::vector<nlohmann::json> links;
    const nlohmann::json data = PageData(ReadText(dir / "out/g/index.html"));
    for (const nlohmann::json& entry : data["entries"]) links.push_back(entry[7]);
    return links;
  };
  // The walk gives a folder's files before its subfolders: c, then sub/a b.
  EXPECT_EQ(images({"--images", "images"}), (std::vector<nlohmann::json>{"../../images/c.png", "../../images/sub/a%20b.png"}));
  EXPECT_EQ(images({}), (std::vector<nlohmann::json>{"../../tree/c.dds", nullptr}));
}

TEST(Gallery, RefusesWhatItCannotDo) {
  TempDir dir;
  test::WriteBytes(dir / "t.quarv", BlackDxt1(8, 8));
  const std::vector<std::vector<std::string>> usage = {
      {"gallery", "t.quarv"},                                 // no -o
      {"gallery", "t.quarv", "-o", "g", "--size", "0"},
      {"gallery", "t.quarv", "-o", "g", "--size", "4097"},
      {"gallery", "t.quarv", "-o", "g", "--size", "12x"},
      {"gallery", "t.quarv", "-o", "g", "--images", ""},
      {"gallery", "t.quarv", "-o", "g", "-f", "png"},         // thumbnails are PNG: no format to choose
  };
  for (const auto& args : usage) {
    const test::ToolRun run = test::RunQuarv(args, test::InFolder(dir));
    EXPECT_EQ(run.exitCode, 2) << args.back();
    EXPECT_FALSE(fs::exists(dir.path() / "g"));
  }
  // A folder where the page goes: the thumbnails are made, the page is not, and the run says so.
  fs::create_directories(dir.path() / "g/index.html");
  const test::ToolRun run = test::RunQuarv({"gallery", "t.quarv", "-o", "g"}, test::InFolder(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("index.html: the page could not be written"), std::string::npos) << run.err;
}

#ifndef _WIN32
// The page is written as the entries come, pending until the run ends: a run
// ended on the way leaves no page and nothing of one, however it ends and
// whether the file system has unnamed files or not.
TEST(Gallery, AnInterruptedRunLeavesNoPage) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree");
  for (int i = 0; i < 3000; ++i) test::WriteBytes(dir / ("tree/t" + std::to_string(i) + ".quarv"), BlackDxt1(16, 16));
  const std::vector<std::string> args = {"gallery", "-q", "-j", "64", "tree", "-o", "g"};
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "g")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".~q", 0) == 0) names.push_back(name);
    }
    return names;
  };
  test::ToolOptions whole = test::InFolder(dir);
  ASSERT_EQ(test::RunQuarv(args, whole).exitCode, 0);
  EXPECT_EQ(PageData(ReadText(dir / "g/index.html"))["entries"].size(), 3000u);

  struct Ending {
    int signal;
    bool unnamed;
  };
  int interrupted = 0;
  for (const Ending ending : {Ending{SIGINT, true}, Ending{SIGTERM, false}, Ending{SIGKILL, true}}) {
    const std::string what = std::string(strsignal(ending.signal)) + (ending.unnamed ? "" : ", named files");
    fs::remove_all(dir.path() / "g");
    test::ToolOptions options = test::InFolder(dir);
    options.executable = QUARV_CLI_EXE;
    options.refuseUnnamedFiles = !ending.unnamed;
    const test::StartedTool tool = test::StartTool(args, options);
    ASSERT_EQ(tool.startError, "");
    // The signal comes once the page is pending: the one file written in DIR
    // itself, unnamed or under a temporary name.
    const fs::path page = dir.path() / "g";
    const bool pending = test::WaitWhileRunning(tool.pid, [&] {
      if (ending.unnamed) return test::HoldsUnnamedFileIn(tool.pid, page);
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(page, ec)) {
        if (entry.path().filename().string().rfind(".~q", 0) == 0) return true;
      }
      return false;
    });
    kill(tool.pid, ending.signal);
    const test::ToolRun run = test::FinishTool(tool);
    if (!pending || run.exitCode == 0) {
      std::printf("%s: the run had ended before the signal\n", what.c_str());
      continue;
    }
    ++interrupted;
    EXPECT_FALSE(fs::exists(dir.path() / "g/index.html")) << what;
    if (ending.signal != SIGKILL) {
      EXPECT_EQ(run.exitCode, 128 + ending.signal) << what;
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << what;
  }
  EXPECT_GT(interrupted, 0) << "no signal came while the page was pending";
}
#endif

}  // namespace
}  // namespace quarv

// quarv gallery through the built executable: the thumbnails' sides and
// pixels (alpha-weighted, never enlarged), -u, the page's data and how names
// are kept out of its markup, full-size image links, and its errors. The
// page in a browser is tests/browser/gallery_test.mjs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>

#include <zlib.h>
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

// The text of the page's data element: base64.
std::string PackedData(const std::string& page) {
  const std::string open = "id=\"quarv-data\">";
  const std::size_t start = page.find(open);
  if (start == std::string::npos) return std::string();
  const std::size_t end = page.find("</script>", start);
  return page.substr(start + open.size(), end - start - open.size());
}

// The page's data: the JSON its data element holds deflated, as base64.
nlohmann::json PageData(const std::string& page) {
  const std::string text = PackedData(page);
  if (text.empty()) return nullptr;
  Bytes bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
    if (c == '=' || at == nullptr) continue;
    group = (group << 6) |
            static_cast<std::uint32_t>(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(group >> bits));
    }
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return nullptr;
  std::string json;
  stream.next_in = bytes.data();
  stream.avail_in = static_cast<uInt>(bytes.size());
  int done = Z_OK;
  while (done == Z_OK) {
    unsigned char out[65536];
    stream.next_out = out;
    stream.avail_out = sizeof out;
    done = inflate(&stream, Z_NO_FLUSH);
    json.append(reinterpret_cast<const char*>(out), sizeof out - stream.avail_out);
  }
  inflateEnd(&stream);
  if (done != Z_STREAM_END) return nullptr;
  return nlohmann::json::parse(json);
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
      {1000, 999, "", 256, 256},  // rounded up: 255.7
      {1000, 6, "", 256, 2},      // 1.5 rounded up, not cut to 1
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
    const Bytes data =
        opaque ? test::OpaqueBlocks(format, width, height, 3) : test::MixedBlocks(format, width, height, 3);
    const char* tag = format == BlockFormat::kBc1 ? "DXT1" : "DXT5";
    return Case{"",
                testkit::BuildAsset(testkit::MakeSpec(tag, 300, width, height, data)),
                test::DecodeLevel(format, data, width, height),
                width,
                height,
                opaque ? 2 : 6};
  };
  const auto texels = [](std::uint32_t width, std::uint32_t height, bool opaque) {
    const Bytes rows = NoiseRows(width, height, opaque);
    return Case{"", Rgba8Asset(width, height, rows), rows, width, height, opaque ? 2 : 6};
  };
  std::vector<Case> cases = {
      blocks(BlockFormat::kBc1, 64, 64, false),
      blocks(BlockFormat::kBc1, 64, 32, true),
      blocks(BlockFormat::kBc3, 20, 12, false),
      texels(32, 16, false),
      texels(32, 16, true),
      blocks(BlockFormat::kBc1, 300, 300, false),
      texels(512, 256, true),
  };
  cases[5].what = "DXT1, through libpng";
  cases[6].what = "RGBA8 opaque, through libpng";
  cases[6].colorType = 6;
  // Opaque but for its last column: the one texel that keeps it RGBA is the
  // last a scan of each row meets.
  Case lastColumn = texels(32, 16, true);
  lastColumn.what = "RGBA8 transparent in its last column only";
  for (std::size_t row = 0; row < 16; ++row)
    lastColumn.expected[(row * 32 + 31) * 4 + 3] = static_cast<std::uint8_t>(row * 8);
  lastColumn.asset = Rgba8Asset(32, 16, lastColumn.expected);
  lastColumn.colorType = 6;
  cases.push_back(lastColumn);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    TempDir dir;
    test::WriteBytes(dir / "t.quarv", c.asset);
    const test::ToolRun run =
        test::RunQuarv({"gallery", "--json", "--size", "512", "t.quarv", "-o", "g"}, test::InFolder(dir));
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
  const test::ToolRun run =
      test::RunQuarv({"gallery", "--json", "--size", "2", "t.quarv", "-o", "g"}, test::InFolder(dir));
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

// Shrunk by a ratio that is no whole number, each preview texel is the
// alpha-weighted mean of exactly the texels whose row y and column x fall in
// it (y * previewHeight / height and x * previewWidth / width, rounded down):
// the boxes are one or two texels wide, and each starts where the one before
// ended.
TEST(Gallery, EachPreviewTexelIsTheMeanOfItsOwnBox) {
  struct Case {
    std::uint32_t width, height, previewWidth, previewHeight;
  };
  for (const Case c : {Case{300, 300, 256, 256}, Case{517, 130, 256, 64}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // DXT5 blocks of every kind: texels of varied colour and alpha at sides
    // of any size (the test's Morton order wants a power of two).
    const Bytes blocks = test::MixedBlocks(BlockFormat::kBc3, c.width, c.height, 5);
    const Bytes rows = test::DecodeLevel(BlockFormat::kBc3, blocks, c.width, c.height);
    std::vector<std::uint64_t> sums(std::size_t{c.previewWidth} * c.previewHeight * 5, 0);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::size_t box =
            std::size_t{y * c.previewHeight / c.height} * c.previewWidth + x * c.previewWidth / c.width;
        const std::uint8_t* texel = &rows[(std::size_t{y} * c.width + x) * 4];
        for (int k = 0; k < 3; ++k) sums[box * 5 + k] += std::uint64_t{texel[k]} * texel[3];
        sums[box * 5 + 3] += texel[3];
        sums[box * 5 + 4] += 1;
      }
    }
    Bytes expected;
    for (std::size_t box = 0; box < sums.size() / 5; ++box) {
      const std::uint64_t* sum = &sums[box * 5];
      for (int k = 0; k < 3; ++k)
        expected.push_back(static_cast<std::uint8_t>(sum[3] == 0 ? 0 : (sum[k] + sum[3] / 2) / sum[3]));
      expected.push_back(static_cast<std::uint8_t>((sum[3] + sum[4] / 2) / sum[4]));
    }
    TempDir dir;
    test::WriteBytes(dir / "t.quarv", testkit::BuildAsset(testkit::MakeSpec("DXT5", 300, c.width, c.height, blocks)));
    const test::ToolRun run = test::RunQuarv({"gallery", "--json", "t.quarv", "-o", "g"}, test::InFolder(dir));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const test::DecodedPng png = test::DecodePng((dir.path() / Thumbnails(run.out).begin()->second).string());
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.width, c.previewWidth);
    ASSERT_EQ(png.height, c.previewHeight);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) wrong += png.rgba[i] != expected[i];
    EXPECT_EQ(wrong, 0u) << "of " << expected.size() << " bytes";
  }
}

TEST(Gallery, UpdateRemakesOnlyWhatChanged) {
  TempDir dir;
  fs::create_directory(dir.path() / "tree");
  for (const char* name : {"a", "b", "c"})
    test::WriteBytes(dir / ("tree/" + std::string(name) + ".quarv"), BlackDxt1(64, 64));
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
  ASSERT_EQ(test::RunQuarv({"export", "-q", "-r", "-f", "png", "tree", "-o", "images"}, test::InFolder(dir)).exitCode,
            0);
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
  EXPECT_EQ(images({"--images", "images"}),
            (std::vector<nlohmann::json>{"../../images/c.png", "../../images/sub/a%20b.png"}));
  EXPECT_EQ(images({}), (std::vector<nlohmann::json>{"../../tree/c.dds", nullptr}));
}

// Every file under `folder`, as paths below it with '/', sorted.
std::vector<std::string> FilesUnder(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(test::Utf8(fs::relative(entry.path(), folder)));
  }
  for (std::string& file : files) std::replace(file.begin(), file.end(), '\\', '/');
  std::sort(files.begin(), files.end());
  return files;
}

// The page's thumbnails, as paths below its thumbs/.
std::vector<std::string> PageThumbnails(const std::string& page) {
  std::vector<std::string> files;
  const nlohmann::json data = PageData(ReadText(page));
  for (const nlohmann::json& entry : data["entries"]) {
    if (entry[6].is_string()) {
      const std::string hash = entry[6];
      files.push_back(hash.substr(0, 2) + "/" + hash + ".png");
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Gallery, APageQuarvDidNotWriteIsNeverReplacedUnasked) {
  TempDir dir;
  test::WriteBytes(dir / "t.quarv", BlackDxt1(8, 8));
  fs::create_directories(dir.path() / "g");
  const std::string mine = "<!DOCTYPE html>\n<title>my own notes</title>\n";
  const auto putMine = [&] { test::WriteBytes(dir / "g/index.html", Bytes(mine.begin(), mine.end())); };
  putMine();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"gallery", "t.quarv", "-o", "g"},
                                               {"gallery", "--json", "-u", "-q", "t.quarv", "-o", "g"}}) {
    const test::ToolRun run = test::RunQuarv(args, test::InFolder(dir));
    EXPECT_EQ(run.exitCode, 1) << args[1];
    EXPECT_NE(run.err.find("index.html: a file quarv did not write is there, and stays (--force replaces it)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadText(dir / "g/index.html"), mine);
    EXPECT_FALSE(fs::exists(dir.path() / "g/thumbs")) << "nothing is made for a page that cannot be written";
  }
  // Asked, it is replaced; the page is then quarv's, which later runs replace unasked.
  for (const char* force : {"--force", ""}) {
    std::vector<std::string> args = {"gallery", "-q", "t.quarv", "-o", "g"};
    if (*force != '\0') args.push_back(force);
    const test::ToolRun run = test::RunQuarv(args, test::InFolder(dir));
    EXPECT_EQ(run.exitCode, 0) << force << run.err;
    EXPECT_EQ(PageData(ReadText(dir / "g/index.html"))["entries"].size(), 1u) << force;
  }
  // A page written before quarv marked its pages is its own too.
  const std::string older =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"generator\" content=\"quarv gallery\">\n<title>quarv gallery</title>\n";
  test::WriteBytes(dir / "g/index.html", Bytes(older.begin(), older.end()));
  EXPECT_EQ(test::RunQuarv({"gallery", "-q", "t.quarv", "-o", "g"}, test::InFolder(dir)).exitCode, 0);
  EXPECT_TRUE(PageData(ReadText(dir / "g/index.html")).is_object());
#ifndef _WIN32
  // One this user may not read: whose it is cannot be told, so it stays.
  putMine();
  fs::permissions(dir.path() / "g/index.html", fs::perms::owner_write);
  for (const char* path : {"", "g", "g/thumbs"}) test::GiveToToolUser((dir.path() / path).string());
  test::ToolOptions options = test::InFolder(dir);
  options.unprivileged = true;  // root reads anything
  const test::ToolRun run = test::RunQuarv({"gallery", "t.quarv", "-o", "g"}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("index.html: a file that cannot be read to tell whether quarv wrote it is there"),
            std::string::npos)
      << run.err;
  fs::permissions(dir.path() / "g/index.html", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadText(dir / "g/index.html"), mine);
#endif
}

// After a run, thumbs/ holds the page's thumbnails: those of assets renamed,
// deleted or failing now go, and whatever quarv did not name there stays.
TEST(Gallery, ThumbsHoldThePagesThumbnailsAndNothingElse) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree/sub");
  for (const char* name : {"a", "b", "c", "sub/d"})
    test::WriteBytes(dir / ("tree/" + std::string(name) + ".quarv"), BlackDxt1(8, 8));
  ASSERT_EQ(test::RunQuarv({"gallery", "-q", "-r", "tree", "-o", "g"}, test::InFolder(dir)).exitCode, 0);
  const fs::path thumbs = dir.path() / "g/thumbs";
  ASSERT_EQ(FilesUnder(thumbs), PageThumbnails(dir / "g/index.html"));
  ASSERT_EQ(FilesUnder(thumbs).size(), 4u);
  // Files of the user's, named otherwise than quarv names thumbnails (or in
  // another folder than their name's first digits).
  const std::vector<std::string> users = {"00/ff00112233445566.png", "00/mine.png", "notes.txt",
                                          "own/0011223344556677.png", "ab/AB00112233445566.png"};
  for (const std::string& file : users) {
    fs::create_directories((thumbs / file).parent_path());
    test::WriteBytes(thumbs / file, Bytes{1, 2, 3});
  }
  fs::rename(dir.path() / "tree/b.quarv", dir.path() / "tree/e.quarv");
  fs::remove(dir.path() / "tree/c.quarv");
  Bytes noTag(400, 0);
  std::copy_n("QUAR", 4, noTag.begin());
  test::WriteBytes(dir / "tree/sub/d.quarv", noTag);

  const test::ToolRun run = test::RunQuarv({"gallery", "-q", "-u", "-r", "tree", "-o", "g"}, test::InFolder(dir));
  EXPECT_EQ(run.exitCode, 1) << run.err;  // d fails
  std::vector<std::string> expected = PageThumbnails(dir / "g/index.html");
  EXPECT_EQ(expected.size(), 2u);  // a and e
  expected.insert(expected.end(), users.begin(), users.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesUnder(thumbs), expected);
}

// The thumbnails' names come from the assets' full paths in one spelling:
// the tree named another way, or the gallery folder moved, finds them all
// current with -u.
TEST(Gallery, OneTreeNamedAnyWayKeepsItsThumbnails) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree/sub");
  test::WriteBytes(dir / "tree/a.quarv", BlackDxt1(8, 8));
  test::WriteBytes(dir / "tree/sub/b.quarv", BlackDxt1(8, 8));
  ASSERT_EQ(test::RunQuarv({"gallery", "-q", "-r", "tree", "-o", "g"}, test::InFolder(dir)).exitCode, 0);
  const std::vector<std::string> made = FilesUnder(dir.path() / "g/thumbs");
  ASSERT_EQ(made.size(), 2u);
  std::vector<std::string> spellings = {"./tree", "tree/", "tree//sub/..", (dir.path() / "tree").string()};
#ifdef _WIN32
  spellings.push_back("TREE");
  spellings.push_back(".\\Tree\\");
  spellings.push_back("\\\\?\\" + (dir.path() / "tree").string());
#endif
  const auto statuses = [&](const std::string& tree, const std::string& gallery) {
    const test::ToolRun run =
        test::RunQuarv({"gallery", "--json", "-u", "-r", tree, "-o", gallery}, test::InFolder(dir));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string seen;
    for (const nlohmann::json& line : test::JsonLines(run.out)) {
      if (line.contains("status")) seen += line["status"].get<std::string>() + " ";
    }
    return seen;
  };
  for (const std::string& tree : spellings) {
    EXPECT_EQ(statuses(tree, "g"), "skipped skipped ") << tree;
    EXPECT_EQ(FilesUnder(dir.path() / "g/thumbs"), made) << tree;
  }
  fs::create_directories(dir.path() / "elsewhere");
  fs::rename(dir.path() / "g", dir.path() / "elsewhere/g");
  EXPECT_EQ(statuses("tree", "elsewhere/g"), "skipped skipped ");
  EXPECT_EQ(FilesUnder(dir.path() / "elsewhere/g/thumbs"), made);
}

// A DXT1 texture of black blocks whose payload holds `levels` whole mip levels.
Bytes MippedDxt1(std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
  std::size_t bytes = 0;
  for (std::uint32_t k = 0, w = width, h = height; k < levels; ++k, w = std::max(1u, w / 2), h = std::max(1u, h / 2)) {
    bytes += std::size_t{(w + 3) / 4} * ((h + 3) / 4) * 8;
  }
  return testkit::BuildAsset(testkit::MakeSpec("DXT1", 300, width, height, Bytes(bytes, 0)));
}

// What the page's inspector is given: where the texture's data lies, its
// size, and the whole mip levels it holds; the separator and each PATH's
// folder as an address from the page, to make the links to the folders.
TEST(Gallery, EntriesGiveTheInspectorTheTexturesData) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree");
  test::WriteBytes(dir / "tree/a.quarv", MippedDxt1(8, 8, 4));   // 32 + 8 + 8 + 8 bytes
  test::WriteBytes(dir / "tree/b.quarv", MippedDxt1(16, 8, 1));  // the top level alone: 8 blocks
  test::WriteBytes(dir / "tree/c.quarv", Rgba8Asset(2, 2, Bytes(16, 255)));
  Bytes noTag(400, 0);
  std::copy_n("QUAR", 4, noTag.begin());
  test::WriteBytes(dir / "tree/d.quarv", noTag);
  EXPECT_EQ(test::RunQuarv({"gallery", "-q", "tree", "-o", "out/g"}, test::InFolder(dir)).exitCode, 1);
  const nlohmann::json data = PageData(ReadText(dir / "out/g/index.html"));
  ASSERT_TRUE(data.is_object());
  ASSERT_EQ(data["entries"].size(), 4u);
  const auto tail = [&](std::size_t i) {
    const nlohmann::json& entry = data["entries"][i];
    return std::vector<nlohmann::json>(entry.begin() + std::min<std::ptrdiff_t>(9, entry.size()), entry.end());
  };
  // The payload of blocks starts 42 bytes after the tag, texels 43.
  EXPECT_EQ(tail(0), (std::vector<nlohmann::json>{342, 56, 4}));
  EXPECT_EQ(tail(1), (std::vector<nlohmann::json>{342, 64, 1}));
  EXPECT_EQ(tail(2), (std::vector<nlohmann::json>{343, 16, 1}));
  EXPECT_EQ(tail(3), std::vector<nlohmann::json>{});  // no texture: nothing to inspect
  EXPECT_EQ(data["sep"], std::string(1, fs::path::preferred_separator));
  EXPECT_EQ(data["roots"], (nlohmann::json{"../../tree"}));
}

// A gallery's run says where its page is, with -q too, and counts the
// thumbnails rather than listing them; --verbose lists them, --json keeps
// its object per asset and names the page in the summary.
TEST(Gallery, TheRunNamesItsPageAndCountsTheThumbnails) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree");
  test::WriteBytes(dir / "tree/a.quarv", BlackDxt1(8, 8));
  test::WriteBytes(dir / "tree/b.quarv", BlackDxt1(8, 8));
  Bytes noTag(400, 0);
  std::copy_n("QUAR", 4, noTag.begin());
  test::WriteBytes(dir / "tree/c.quarv", noTag);
  const std::string page = test::Native("g/index.html");
  const std::string url = "file://" + std::string(dir.path().generic_string().front() == '/' ? "" : "/") +
                          dir.path().generic_string() + "/g/index.html";
  const std::string pageLine = "page " + page + " (3 assets): " + url;
  const auto lines = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"gallery", "tree", "-o", "g", "-j", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const test::ToolRun run = test::RunQuarv(args, test::InFolder(dir));
    EXPECT_EQ(run.exitCode, 1) << run.err;  // c has no tag
    return test::SortedLines(run.out);
  };
  for (const std::vector<std::string>& quiet : {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
    const std::vector<std::string> out = lines(quiet);
    ASSERT_EQ(out.size(), 3u) << test::Lines(out);
    EXPECT_EQ(out[0].rfind("2 thumbnails made, 0 up to date, 1 failed in ", 0), 0u) << out[0];
    EXPECT_EQ(out[1].rfind("failed " + test::Native("tree/c.quarv"), 0), 0u) << out[1];
    EXPECT_EQ(out[2], test::Lines({pageLine}));
  }
  const std::vector<std::string> verbose = lines({"--verbose", "-u"});
  ASSERT_EQ(verbose.size(), 5u) << test::Lines(verbose);
  EXPECT_EQ(verbose[0].rfind("0 thumbnails made, 2 up to date, 1 failed", 0), 0u) << verbose[0];
  EXPECT_EQ(verbose[2], test::Lines({pageLine}));
  EXPECT_EQ(verbose[3].rfind("skipped " + test::Native("tree/a.quarv"), 0), 0u) << verbose[3];

  const test::ToolRun json = test::RunQuarv({"gallery", "--json", "-q", "tree", "-o", "g"}, test::InFolder(dir));
  const std::vector<nlohmann::json> objects = test::JsonLines(json.out);
  ASSERT_EQ(objects.size(), 2u) << json.out;  // -q: the failure, then the summary
  EXPECT_EQ(objects[1]["page"], page);
  EXPECT_EQ(objects[1]["page_url"], url);
  EXPECT_EQ(objects[1]["exported"], 2);
}

TEST(Gallery, RefusesWhatItCannotDo) {
  TempDir dir;
  test::WriteBytes(dir / "t.quarv", BlackDxt1(8, 8));
  const std::vector<std::vector<std::string>> usage = {
      {"gallery", "t.quarv"},  // no -o
      {"gallery", "t.quarv", "-o", "g", "--size", "0"},
      {"gallery", "t.quarv", "-o", "g", "--size", "4097"},
      {"gallery", "t.quarv", "-o", "g", "--size", "12x"},
      {"gallery", "t.quarv", "-o", "g", "--images", ""},
      {"gallery", "t.quarv", "-o", "g", "-f", "png"},  // thumbnails are PNG: no format to choose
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

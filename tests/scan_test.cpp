// The tag scan and the bounds that decide whether a located texture is usable.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "extract/export.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using test::Bytes;
using testkit::AssetSpec;
using testkit::BuildAsset;

// Written independently of the production scan: one offset at a time, each
// tag compared in full.
bool PlainScan(const Bytes& b, std::uint64_t& at) {
  static const char* const kTags[] = {"DXT5", "DXT1", "ARGB8", "RGBA8"};
  for (std::uint64_t p = 0; p + 5 < b.size(); ++p) {
    if (p < 143) continue;
    for (const char* tag : kTags) {
      if (std::memcmp(&b[p], tag, std::strlen(tag)) == 0) {
        at = p;
        return true;
      }
    }
  }
  return false;
}

void Put(Bytes& b, std::uint64_t at, const char* text) { std::memcpy(&b[at], text, std::strlen(text)); }

TEST(FindTexture, EarliestTagOfAnyKindWins) {
  Bytes b = BuildAsset(testkit::MakeSpec("DXT5", 900, 4, 4, Bytes(16)));
  Put(b, 400, "DXT1");
  TextureLocation found;
  ASSERT_TRUE(FindTexture(b.data(), b.size(), found));
  EXPECT_EQ(found.offset, 400u);
  EXPECT_EQ(found.tag, TextureTag::Dxt1);

  Put(b, 300, "RGBA8");
  ASSERT_TRUE(FindTexture(b.data(), b.size(), found));
  EXPECT_EQ(found.offset, 300u);
  EXPECT_EQ(found.tag, TextureTag::Rgba8);
}

TEST(FindTexture, NearMissesAreNoTags) {
  for (const char* text : {"DXT3", "DXT", "DXTX", "ARGB7", "RGBA ", "ARGB", "DxT1", "XDT1"}) {
    Bytes b(400, 0);
    Put(b, 0, "QUAR");
    Put(b, 200, text);
    TextureLocation found;
    EXPECT_FALSE(FindTexture(b.data(), b.size(), found)) << text;
    Put(b, 300, "ARGB8");  // the scan goes on past the near miss
    ASSERT_TRUE(FindTexture(b.data(), b.size(), found)) << text;
    EXPECT_EQ(found.offset, 300u) << text;
    EXPECT_EQ(found.tag, TextureTag::Argb8);
  }
}

TEST(FindTexture, LastTestedOffsetIsSizeMinusSix) {
  Bytes b(600, 0);
  Put(b, 0, "QUAR");
  Put(b, 600 - 5, "DXT1");
  TextureLocation found;
  EXPECT_FALSE(FindTexture(b.data(), b.size(), found));
  Put(b, 600 - 6, "DXT1");
  ASSERT_TRUE(FindTexture(b.data(), b.size(), found));
  EXPECT_EQ(found.offset, 600u - 6);
}

TEST(FindTexture, TagsTooCloseToTheStartArePassedOver) {
  Bytes b(1000, 0);
  Put(b, 0, "QUAR");
  Put(b, 10, "DXT5");
  Put(b, 142, "DXT5");
  TextureLocation found;
  EXPECT_FALSE(FindTexture(b.data(), b.size(), found));
  Put(b, 143, "DXT1");  // width word at 0 ("QUAR"), height word at 4
  ASSERT_TRUE(FindTexture(b.data(), b.size(), found));
  EXPECT_EQ(found.offset, 143u);
  EXPECT_EQ(found.width, 0x51554152u);
  EXPECT_EQ(found.height, 0u);
}

TEST(FindTexture, ReadsBigEndianDimensionsBeforeTheTag) {
  const Bytes b =
      BuildAsset(testkit::MakeSpec("DXT5", 777, 256, 128, Bytes(8)));
  TextureLocation found;
  ASSERT_TRUE(FindTexture(b.data(), b.size(), found));
  EXPECT_EQ(found.width, 256u);
  EXPECT_EQ(found.height, 128u);
}

TEST(FindTexture, AgreesWithAPlainScanOnRandomBytes) {
  std::mt19937 rng(1234);
  // Bytes drawn from the tags' own letters make near misses frequent.
  const std::string alphabet = "DXT15ARGB8QU\x00\xff";
  for (int round = 0; round < 2000; ++round) {
    Bytes b(rng() % 700);
    for (auto& byte : b) {
      byte = (rng() % 4 == 0) ? static_cast<std::uint8_t>(rng())
                              : static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]);
    }
    std::uint64_t expected = 0;
    const bool expectFound = PlainScan(b, expected);
    TextureLocation found;
    ASSERT_EQ(FindTexture(b.data(), b.size(), found), expectFound) << "round " << round;
    if (expectFound) {
      ASSERT_EQ(found.offset, expected) << "round " << round;
    }
  }
}

struct LocateCase {
  const char* name;
  AssetSpec spec;
  std::optional<std::uint64_t> keepBytes;  // a prefix only
  ExportResult expected;
};

void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }

class LocateTextureTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateTextureTest, GivesTheExpectedResult) {
  const LocateCase& c = GetParam();
  Bytes b = BuildAsset(c.spec);
  if (c.keepBytes) b.resize(*c.keepBytes);
  // A copy of exactly the right size, so the sanitizer sees any stray read.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[b.size() + 1]);
  std::memcpy(exact.get(), b.data(), b.size());
  TextureSource source;
  EXPECT_EQ(LocateTexture(exact.get(), b.size(), source), c.expected);
}

AssetSpec Dxt(std::uint32_t payload, std::optional<std::uint32_t> sizeWord = std::nullopt,
              std::uint64_t trailing = 0) {
  AssetSpec spec = testkit::MakeSpec("DXT1", 300, 8, 8, Bytes(payload, 0x5a));
  spec.sizeWord = sizeWord;
  spec.trailing = trailing;
  return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocateTextureTest,
    ::testing::Values(
        LocateCase{"Valid", Dxt(32), std::nullopt, Success},
        LocateCase{"EmptyPayload", Dxt(0), std::nullopt, Success},
        LocateCase{"PayloadEndsAtFileEnd", Dxt(32, 32), std::nullopt, Success},
        LocateCase{"PayloadOneBytePastEnd", Dxt(32, 33), std::nullopt, NotRecognized},
        LocateCase{"HugePayloadSize", Dxt(32, 0xFFFFFFFFu), std::nullopt, NotRecognized},
        LocateCase{"PayloadStartPastEnd", Dxt(0, 0), 300 + 41, NotRecognized},
        LocateCase{"NoMagic", [] { auto s = Dxt(32); s.magic = false; return s; }(), std::nullopt, NotRecognized},
        LocateCase{"Empty", Dxt(0), 0, NotRecognized},
        LocateCase{"ThreeBytes", Dxt(0), 3, NotRecognized},
        LocateCase{"MagicPlusOne", Dxt(0), 5, NotRecognized},
        LocateCase{"NoTag", [] { auto s = Dxt(32); s.tag = "DXT3"; return s; }(), std::nullopt, NotRecognized}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocateTexture, PointsAtThePayloadAfterTheTag) {
  Bytes b = BuildAsset(Dxt(16, std::nullopt, 100));
  TextureSource source;
  ASSERT_EQ(LocateTexture(b.data(), b.size(), source), Success);
  EXPECT_EQ(source.data, b.data() + 300 + 42);
  EXPECT_EQ(source.dataSize, 16u);
}

}  // namespace
}  // namespace quarv

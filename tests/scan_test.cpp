// The tag scan and the bounds that decide whether a located texture is usable.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(FindTexture, CandidatesCloseTogetherAreTriedInOrder) {
  // Both tags inside one sixteen-byte window of the fast scan.
  const std::pair<const char*, const char*> orders[] = {{"DXT1", "DXT5"}, {"DXT5", "DXT1"}, {"RGBA8", "DXT1"}};
  for (const auto& [first, second] : orders) {
    Bytes b(600, 0);
    Put(b, 0, "QUAR");
    Put(b, 310, second);
    Put(b, 304, first);
    TextureLocation found;
    ASSERT_TRUE(FindTexture(b.data(), b.size(), found));
    EXPECT_EQ(found.offset, 304u) << first << " before " << second;
  }
}

// A source that reports a size but holds only its first bytes, as sysfs
// files do, or a file that shrank after it was opened.
class ShortSource final : public platform::ByteSource {
 public:
  ShortSource(Bytes bytes, std::uint64_t claimed) : bytes_(std::move(bytes)), claimed_(claimed) {}
  std::uint64_t Size() const override { return claimed_; }
  long long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, bytes_.size() - offset);
    std::memcpy(into, bytes_.data() + offset, n);
    return static_cast<long long>(n);
  }

 private:
  Bytes bytes_;
  std::uint64_t claimed_;
};

TEST(ReadExactly, ASourceThatEndsEarlyIsAFailureNotALoop) {
  ShortSource source(Bytes(10, 7), 100);
  Bytes into(100, 0);
  EXPECT_FALSE(platform::ReadExactly(source, 0, into.data(), 100));
  EXPECT_TRUE(platform::ReadExactly(source, 0, into.data(), 10));
  EXPECT_EQ(Bytes(into.begin(), into.begin() + 10), Bytes(10, 7));
}

TEST(LocateTextureStreaming, ASourceShorterThanItsSizeIsNotRecognized) {
  Bytes asset = BuildAsset(testkit::MakeSpec("DXT5", 5000, 4, 4, Bytes(16, 1)));
  ShortSource source(Bytes(asset.begin(), asset.begin() + 4000), asset.size());  // the tag is gone
  TextureExtent extent;
  EXPECT_EQ(LocateTexture(source, extent, 64, 64), NotRecognized);
}

// Random assets whose tags, dimension words and size word fall anywhere,
// also across the borders of tiny chunks: the streaming scan must give the
// in-memory scan's answer every time.
TEST(LocateTextureStreaming, AgreesWithTheInMemoryScan) {
  std::mt19937 rng(99);
  const std::string alphabet("DXT15ARGB8QU\x00\xff", 14);
  static const char* const kTags[] = {"DXT1", "DXT5", "ARGB8", "RGBA8", "DXT3", "ARGB7"};
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b(rng() % 900);
    for (auto& byte : b) {
      byte = (rng() % 3 == 0) ? static_cast<std::uint8_t>(rng())
                              : static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]);
    }
    if (b.size() >= 4 && rng() % 8 != 0) std::memcpy(b.data(), "QUAR", 4);
    // A few real tags, some with plausible sizes, some in the last bytes.
    for (int t = static_cast<int>(rng() % 3); t > 0 && b.size() > 160; --t) {
      // Anywhere, or in the very last bytes, where only part of a tag fits.
      const std::size_t at = rng() % 4 == 0 ? b.size() - (4 + rng() % 4) : 143 + rng() % (b.size() - 143);
      const std::string tag = kTags[rng() % 6];
      for (std::size_t k = 0; k < tag.size() && at + k < b.size(); ++k) b[at + k] = static_cast<std::uint8_t>(tag[k]);
      if (rng() % 2) {
        testkit::PutBe32(b, at - 143, 1 + rng() % 8);
        testkit::PutBe32(b, at - 139, 1 + rng() % 8);
        testkit::PutBe32(b, 72, static_cast<std::uint32_t>(rng() % 64));
      }
    }
    TextureSource inMemory;
    const ExportResult expected = LocateTexture(b.data(), b.size(), inMemory);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{16}, std::size_t{17}, std::size_t{40}, std::size_t{1} << 16}) {
      platform::MemorySource source(b.data(), b.size());
      TextureExtent extent;
      // Growing chunks as well as fixed ones.
      const std::size_t first = round % 2 ? chunk : 1;
      ASSERT_EQ(LocateTexture(source, extent, chunk, first), expected) << "round " << round << ", chunk " << chunk;
      if (expected != Success) continue;
      ASSERT_EQ(extent.location.offset, inMemory.location.offset) << "round " << round;
      ASSERT_EQ(extent.location.tag, inMemory.location.tag);
      ASSERT_EQ(extent.location.width, inMemory.location.width);
      ASSERT_EQ(extent.location.height, inMemory.location.height);
      ASSERT_EQ(extent.dataOffset, static_cast<std::uint64_t>(inMemory.data - b.data()));
      ASSERT_EQ(extent.dataSize, inMemory.dataSize);
      ASSERT_EQ(std::memcmp(extent.fourCC, b.data() + extent.location.offset, 4), 0);
    }
    found += expected == Success;
  }
  EXPECT_GT(found, 100) << "the random assets should often hold a usable texture";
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

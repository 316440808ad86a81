// The tag scan and the bounds that decide whether a located texture is usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "extract/export.h"
#include "platform/input_file.h"
#include "tests/test_util.h"
#include "tools/memory_source.h"
#include "tools/reference_scan.h"

namespace quarv {
namespace {

using test::Bytes;
using testkit::AssetSpec;
using testkit::BuildAsset;

// Written independently of the production scan: one offset at a time, each
// tag compared in full.
bool PlainScan(const Bytes& b, std::uint64_t& at) {
  // PlainScan tries each tag in full at every offset. No tag is a prefix of another, so at most
  // one can match at a given offset, and the order of this list does not change the result.
  static const char* const kTags[] = {"DXT5", "DXT1", "ARGB8", "RGBA8"};
  // With p + 5 < size, the last offset tried is size - 6: for 600 bytes that is 594. Even a
  // five-letter tag compared there ends inside the buffer. Buffers of fewer than six bytes are
  // never scanned.
  for (std::uint64_t p = 0; p + 5 < b.size(); ++p) {
    // Offsets below 143 are skipped, because the width and height words are read 143 and 139 bytes
    // before the tag. The "QUAR" that FindTexture writes at offset 0 therefore can neither make
    // nor hide a tag this scan would see.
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

// Writes the text without its terminator and with no bounds check, so at + strlen(text) must not
// pass the end of b.
void Put(Bytes& b, std::uint64_t at, const char* text) { std::memcpy(&b[at], text, std::strlen(text)); }

// The exporter's scan of these bytes, magic set: whether it found a tag
// (whether or not its data fits), and where.
bool FindTexture(const std::uint8_t* bytes, std::uint64_t size, TextureLocation& found) {
  // The magic is written into a copy, so the caller's bytes stay as given. Inputs shorter than
  // four bytes get no magic at all.
  Bytes copy(bytes, bytes + size);
  if (size >= 4) std::memcpy(copy.data(), "QUAR", 4);
  testkit::MemorySource source(copy.data(), copy.size());
  TextureExtent extent;
  const Error outcome = LocateTexture(source, extent);
  found = extent.location;
  // A tag whose payload runs past the end still counts as found, so these tests judge the tag
  // search on its own, apart from the size checks.
  return outcome == Error::kNone || outcome == Error::kDataPastEnd;
}

// Every outcome but a found texture is reported alike.
ExportResult AsResult(Error outcome) { return outcome == Error::kNone ? Success : NotRecognized; }

// BuildAsset places the real DXT5 at 900. A DXT1 written at 400 must win, and then an RGBA8 at 300
// must win over both.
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
  // Each text differs from a real tag by one letter, its case, or its length. "ARGB" followed by a
  // zero byte is not "ARGB8".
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
  // At 595 the tag starts one past the last tested offset of 594, so it is never seen.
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
  // Bytes 0 to 3, "QUAR" read big-endian, give 0x51554152 as the width. The zero bytes 4 to 7 give
  // a height of 0, which shows the words are read, not checked.
  Put(b, 143, "DXT1");  // width word at 0 ("QUAR"), height word at 4
  ASSERT_TRUE(FindTexture(b.data(), b.size(), found));
  EXPECT_EQ(found.offset, 143u);
  EXPECT_EQ(found.width, 0x51554152u);
  EXPECT_EQ(found.height, 0u);
}

TEST(FindTexture, ReadsBigEndianDimensionsBeforeTheTag) {
  const Bytes b = BuildAsset(testkit::MakeSpec("DXT5", 777, 256, 128, Bytes(8)));
  TextureLocation found;
  ASSERT_TRUE(FindTexture(b.data(), b.size(), found));
  EXPECT_EQ(found.width, 256u);
  EXPECT_EQ(found.height, 128u);
}

TEST(FindTexture, AgreesWithAPlainScanOnRandomBytes) {
  // A fixed seed makes each of the 2000 rounds the same on every run. A length of rng() % 700
  // includes empty buffers.
  std::mt19937 rng(1234);
  // Bytes drawn from the tags' own letters make near misses frequent.
  const std::string alphabet = "DXT15ARGB8QU\x00\xff";
  for (int round = 0; round < 2000; ++round) {
    Bytes b(rng() % 700);
    for (auto& byte : b) {
      // About one byte in four is fully random; the rest are drawn from the alphabet.
      byte = (rng() % 4 == 0) ? static_cast<std::uint8_t>(rng())
                              : static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]);
    }
    std::uint64_t expected = 0;
    // Only the found flag and the offset are compared; the plain scan gives no dimensions.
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
    // The later tag is written first. At 304, even a five-byte tag ends at 308, before 310, so the
    // two never overlap, and the earlier offset must win whichever kind comes first.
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
  // Reports the claimed size even when fewer bytes are held.
  std::uint64_t Size() const override { return claimed_; }
  platform::IoResult Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) override {
    // Any read reaching past the held bytes fails with SourceEnded. Offset is tested first, so
    // bytes_.size() - offset cannot wrap.
    if (offset > bytes_.size() || count > bytes_.size() - offset) return platform::IoResult::SourceEnded();
    std::memcpy(into, bytes_.data() + offset, count);
    return platform::IoResult::Done();
  }

 private:
  Bytes bytes_;
  std::uint64_t claimed_;
};

TEST(InputFileRead, AFileThatEndsEarlyIsAFailureNotALoop) {
  test::TempDir dir;
  test::WriteBytes(dir / "f", Bytes(100, 7));
  platform::InputFile input;
  Error why;
  ASSERT_TRUE(input.Open(dir / "f", why));
  // The file is cut from 100 to 10 bytes after Open. A read of all 100 must fail with
  // kInputShrank, and a read within the 10 left must still succeed.
  test::fs::resize_file(dir.path() / "f", 10);
  Bytes into(100, 0);
  EXPECT_EQ(input.Read(0, into.data(), 100).error, Error::kInputShrank);
  EXPECT_TRUE(input.Read(0, into.data(), 10).ok());
  EXPECT_EQ(Bytes(into.begin(), into.begin() + 10), Bytes(10, 7));
}

TEST(LocateTextureStreaming, ASourceShorterThanItsSizeIsNotRecognized) {
  Bytes asset = BuildAsset(testkit::MakeSpec("DXT5", 5000, 4, 4, Bytes(16, 1)));
  // The tag sits at 5000 but only 4000 bytes are held. The scan must take the failing read as not
  // recognized, even though Size() claims the whole asset.
  ShortSource source(Bytes(asset.begin(), asset.begin() + 4000), asset.size());  // the tag is gone
  TextureExtent extent;
  EXPECT_EQ(AsResult(LocateTexture(source, extent, 64, 64)), NotRecognized);
}

// Random assets whose tags, dimension words and size word fall anywhere,
// also across the borders of tiny chunks: the streaming scan must give the
// plain reference's answer every time.
TEST(LocateTextureStreaming, AgreesWithAPlainReference) {
  std::mt19937 rng(99);
  // The explicit length of 14 keeps the zero byte and 0xff in the alphabet.
  const std::string alphabet("DXT15ARGB8QU\x00\xff", 14);
  static const char* const kTags[] = {"DXT1", "DXT5", "ARGB8", "RGBA8", "DXT3", "ARGB7"};
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b(rng() % 900);
    for (auto& byte : b) {
      byte = (rng() % 3 == 0) ? static_cast<std::uint8_t>(rng())
                              : static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]);
    }
    // Seven rounds in eight get the magic; the rest test its absence.
    if (b.size() >= 4 && rng() % 8 != 0) std::memcpy(b.data(), "QUAR", 4);
    // A few real tags, some with plausible sizes, some in the last bytes.
    for (int t = static_cast<int>(rng() % 3); t > 0 && b.size() > 160; --t) {
      // Anywhere, or in the very last bytes, where only part of a tag fits.
      const std::size_t at = rng() % 4 == 0 ? b.size() - (4 + rng() % 4) : 143 + rng() % (b.size() - 143);
      // The list includes DXT3 and ARGB7, which are near misses, not tags.
      const std::string tag = kTags[rng() % 6];
      // Only the letters that fit are written, so a tag placed in the last bytes may be cut short.
      for (std::size_t k = 0; k < tag.size() && at + k < b.size(); ++k) b[at + k] = static_cast<std::uint8_t>(tag[k]);
      if (rng() % 2) {
        // Width and height of 1 to 8 sit 143 and 139 bytes before the tag, and a size word of 0 to
        // 63 at offset 72. Since the buffer holds more than 160 bytes, at - 143 is never negative.
        testkit::PutBe32(b, at - 143, 1 + rng() % 8);
        testkit::PutBe32(b, at - 139, 1 + rng() % 8);
        testkit::PutBe32(b, 72, static_cast<std::uint32_t>(rng() % 64));
      }
    }
    const testkit::ReferenceTexture reference = testkit::ReferenceLocate(b.data(), b.size());
    const ExportResult expected = reference.usable ? Success : NotRecognized;
    // The chunk sizes range from single bytes to 64 KiB, so tags and words fall across chunk
    // borders at every alignment.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{16},
                                    std::size_t{17}, std::size_t{40}, std::size_t{1} << 16}) {
      testkit::MemorySource source(b.data(), b.size());
      TextureExtent extent;
      // Growing chunks as well as fixed ones.
      const std::size_t first = round % 2 ? chunk : 1;
      ASSERT_EQ(AsResult(LocateTexture(source, extent, chunk, first)), expected)
          << "round " << round << ", chunk " << chunk;
      if (expected != Success) continue;
      // On success, every field of the extent must match the reference, not only the result.
      ASSERT_EQ(extent.location.offset, reference.tagOffset) << "round " << round;
      ASSERT_STREQ(TagText(extent.location.tag), testkit::kReferenceTags[reference.tagIndex]);
      ASSERT_EQ(extent.location.width, reference.width);
      ASSERT_EQ(extent.location.height, reference.height);
      ASSERT_EQ(extent.dataOffset, reference.dataOffset);
      ASSERT_EQ(extent.dataSize, reference.dataSize);
    }
    found += expected == Success;
  }
  // Guards against a generator that almost never builds a usable texture, which would make the
  // comparison above empty.
  EXPECT_GT(found, 100) << "the random assets should often hold a usable texture";
}

struct LocateCase {
  const char* name;
  AssetSpec spec;
  // When set, the built asset is cut to this many bytes.
  std::optional<std::uint64_t> keepBytes;  // a prefix only
  ExportResult expected;
};

// Lets googletest show the case's name instead of its raw bytes.
void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }

class LocateTextureTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateTextureTest, GivesTheExpectedResult) {
  const LocateCase& c = GetParam();
  Bytes b = BuildAsset(c.spec);
  if (c.keepBytes) b.resize(*c.keepBytes);
  // A copy of exactly the right size, so the sanitizer sees any stray read.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[b.size() + 1]);
  std::memcpy(exact.get(), b.data(), b.size());
  testkit::MemorySource source(exact.get(), b.size());
  TextureExtent extent;
  EXPECT_EQ(AsResult(LocateTexture(source, extent)), c.expected);
}

// An 8 x 8 DXT1 with its tag at 300 and a payload of 0x5a bytes. sizeWord lets the stored size
// disagree with the payload, and trailing adds bytes after it.
AssetSpec Dxt(std::uint32_t payload, std::optional<std::uint32_t> sizeWord = std::nullopt, std::uint64_t trailing = 0) {
  AssetSpec spec = testkit::MakeSpec("DXT1", 300, 8, 8, Bytes(payload, 0x5a));
  spec.sizeWord = sizeWord;
  spec.trailing = trailing;
  return spec;
}

// The payload starts 42 bytes after the tag, at 342. A size of 32 ends exactly at the file's end
// and is accepted; 33 is one byte past. 0xFFFFFFFF must be refused, not wrap. Keeping 341 bytes
// puts even an empty payload's start past the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocateTextureTest,
    ::testing::Values(LocateCase{"Valid", Dxt(32), std::nullopt, Success},
                      LocateCase{"EmptyPayload", Dxt(0), std::nullopt, Success},
                      LocateCase{"PayloadEndsAtFileEnd", Dxt(32, 32), std::nullopt, Success},
                      LocateCase{"PayloadOneBytePastEnd", Dxt(32, 33), std::nullopt, NotRecognized},
                      LocateCase{"HugePayloadSize", Dxt(32, 0xFFFFFFFFu), std::nullopt, NotRecognized},
                      LocateCase{"PayloadStartPastEnd", Dxt(0, 0), 300 + 41, NotRecognized},
                      LocateCase{"NoMagic",
                                 [] {
                                   auto s = Dxt(32);
                                   // Everything else is valid, so only the missing magic causes
                                   // the rejection.
                                   s.magic = false;
                                   return s;
                                 }(),
                                 std::nullopt, NotRecognized},
                      LocateCase{"Empty", Dxt(0), 0, NotRecognized}, LocateCase{"ThreeBytes", Dxt(0), 3, NotRecognized},
                      LocateCase{"MagicPlusOne", Dxt(0), 5, NotRecognized},
                      LocateCase{"NoTag",
                                 [] {
                                   auto s = Dxt(32);
                                   // DXT3 is no tag, so the scan finds nothing.
                                   s.tag = "DXT3";
                                   return s;
                                 }(),
                                 std::nullopt, NotRecognized}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocateTexture, PointsAtThePayloadAfterTheTag) {
  Bytes b = BuildAsset(Dxt(16, std::nullopt, 100));
  testkit::MemorySource source(b.data(), b.size());
  TextureExtent extent;
  ASSERT_EQ(LocateTexture(source, extent), Error::kNone);
  // 300 + 42 is where the payload begins. The size is the 16-byte payload, not the 116 bytes left
  // to the end, which include the trailing ones.
  EXPECT_EQ(extent.dataOffset, 300u + 42);
  EXPECT_EQ(extent.dataSize, 16u);
}

}  // namespace
}  // namespace quarv

// The platform layer's own rules, below the executable: fresh names past
// taken ones, the case fold of the same-output hash, and how little of a
// non-asset is read.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <set>
#include <utility>

#include "extract/scan.h"
#include "platform/input_file.h"
#include "platform/internal.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "text/case_fold.h"

namespace quarv {
namespace {

using platform::internal::Attempt;

// A name source that repeats: "x" three times, then "y". The first names
// are taken, and the retry must go on past them.
TEST(FreshNames, ATakenNameIsPassedOver) {
  std::deque<std::string> names{"x", "x", "x", "y"};
  std::vector<std::string> tried;
  const auto make = [&](const std::string& name, int&) {
    tried.push_back(name);
    return name == "dir/y" ? Attempt::kMade : Attempt::kNameTaken;
  };
  const auto next = [&](std::size_t) {
    std::string name = names.front();
    names.pop_front();
    return name;
  };
  std::string name;
  int slot = -1;
  ASSERT_TRUE(platform::internal::MakeUnderFreshName("dir/", 5, make, name, slot, next).ok());
  EXPECT_EQ(name, "dir/y");
  EXPECT_GE(slot, 0);
  EXPECT_EQ(tried, (std::vector<std::string>{"dir/x", "dir/x", "dir/x", "dir/y"}));
  platform::internal::ReleaseSlot(slot);
}

// Every name taken: it gives up after a bounded number of tries, and the
// slots it claimed on the way are all free again (more calls than there are
// slots still find one).
TEST(FreshNames, EveryNameTakenEndsAndFreesItsSlots) {
  for (unsigned call = 0; call < platform::internal::kSlots + 4; ++call) {
    int tries = 0;
    std::string name;
    int slot = -1;
    const platform::IoResult result = platform::internal::MakeUnderFreshName(
        "", 8,
        [&](const std::string&, int&) {
          ++tries;
          return Attempt::kNameTaken;
        },
        name, slot, [](std::size_t) { return std::string("same"); });
    EXPECT_EQ(result.error, Error::kWriteFailed);
    EXPECT_EQ(tries, platform::internal::kNameAttempts) << "call " << call;
  }
}

// Each of the most workers a batch runs holds a name while its output is
// pending, and the gallery's page holds one the whole run: all of them at
// once find a slot.
TEST(FreshNames, TheMostJobsAndOneFileMoreArePendingAtOnce) {
  std::vector<int> slots;
  for (unsigned i = 0; i <= platform::MaxPendingFiles(); ++i) {
    std::string name;
    int slot = -1;
    const platform::IoResult result = platform::internal::MakeUnderFreshName(
        "dir/", 8, [](const std::string&, int&) { return Attempt::kMade; }, name, slot,
        [i](std::size_t) { return "n" + std::to_string(i); });
    EXPECT_TRUE(result.ok()) << "file " << i;
    slots.push_back(slot);
  }
  for (const int slot : slots) platform::internal::ReleaseSlot(slot);
}

// Temporary names fit wherever the output's own name fits.
TEST(FreshNames, NeverLongerThanTheOutputsName) {
  for (std::size_t length = 4; length <= 12; ++length) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
      const std::string name = platform::internal::TempFileName(length);
      EXPECT_LE(name.size(), length);
      EXPECT_EQ(name.rfind(".~q", 0), 0u);
      seen.insert(name);
    }
    EXPECT_GT(seen.size(), 1u) << length;
  }
}

// FNV-1a of the bytes as given: the hash of a name whose fold is known.
std::uint64_t HashOfBytes(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037u;
  for (const unsigned char c : bytes) hash = (hash ^ c) * 1099511628211u;
  return hash;
}

TEST(SameNameHash, FoldsTheCaseFileSystemsFold) {
  const struct {
    const char* a;
    const char* b;
  } same[] = {
      {"Wall.DDS", "wall.dds"},
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x9E", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xBE"},  // ÄÖÜÞ, äöüþ
      {"\xC5\xB8", "\xC3\xBF"},                                                  // Ÿ, ÿ
      {"\xC4\x80\xC4\xB9\xC5\x81\xC5\xBD", "\xC4\x81\xC4\xBA\xC5\x82\xC5\xBE"},  // ĀĹŁŽ, āĺłž
      {"\xCE\xA9\xCE\xA3\xCE\x86", "\xCF\x89\xCF\x82\xCE\xAC"},                  // ΩΣΆ, ωςά
      {"\xD0\x96\xD0\x81\xD1\xA0\xD3\x80", "\xD0\xB6\xD1\x91\xD1\xA1\xD3\x8F"},  // ЖЁѠӀ, жёѡӏ
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                          // full-width A, a
      {"x\xFF\xC3y", "X\xFF\xC3Y"},                                              // stray bytes kept
  };
  for (const auto& c : same) {
    // The batch orders its outputs by the hash, and takes two paths with one
    // hash for one output.
    EXPECT_EQ(platform::SameNameHash(c.a), platform::SameNameHash(c.b)) << c.a << " / " << c.b;
  }
  const struct {
    const char* a;
    const char* b;
  } different[] = {
      {"wall.dds", "wal1.dds"},
      {"\xC3\x9F", "ss"},         // ß: no simple upper case
      {"\xC3\xB7", "\xC3\x97"},   // ÷ and ×: no letters
      {"\xC3\xA4", "a\xCC\x88"},  // ä, and a with a combining diaeresis
      {"\xC0\xAF", "/"},          // an overlong form is no slash
#ifndef _WIN32
      {"\xED\xA0\x80", "\xED\xA0\x81"},  // surrogates are bytes, kept (Windows: both U+FFFD)
#endif
  };
  for (const auto& c : different) {
    EXPECT_NE(platform::SameNameHash(c.a), platform::SameNameHash(c.b)) << c.a << " / " << c.b;
  }
}

// The fold itself, against names whose upper case is written out: what is
// folded, and the bytes kept as they are.
TEST(CaseFold, HashesTheUpperCase) {
  const struct {
    const char* text;
    const char* upper;
  } cases[] = {
      {"wall.dds", "WALL.DDS"},
      {"x\xFF\xC3", "X\xFF\xC3"},                                // stray bytes kept, the cut-off one too
      {"\xC3\xA4\xC3\xB7", "\xC3\x84\xC3\xB7"},                  // ä becomes Ä, ÷ stays
      {"\xCF\x82\xD1\x91", "\xCE\xA3\xD0\x81"},                  // ς to Σ, ё to Ё
      {"\xED\xA0\x80z", "\xED\xA0\x80Z"},                        // a surrogate's bytes are no letter
      {"\xC3\x9F\xF0\x9F\x98\x80", "\xC3\x9F\xF0\x9F\x98\x80"},  // ß and an emoji: their own
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::HashOfUpperCaseUtf8(c.text), HashOfBytes(c.upper)) << c.text;
#ifndef _WIN32
    EXPECT_EQ(platform::SameNameHash(c.text), HashOfBytes(c.upper)) << c.text;
#endif
  }
}

// The fold as ranges of small letters, each with the step between them and
// the distance to its capital, written out from the code charts rather than
// from the tool's branches.
struct FoldRange {
  char32_t first, last;
  int toUpper;
  char32_t step;
};
constexpr FoldRange kFoldRanges[] = {
    {0x61, 0x7A, -0x20, 1},   {0xE0, 0xF6, -0x20, 1},   {0xF8, 0xFE, -0x20, 1},   {0xFF, 0xFF, 0x178 - 0xFF, 1},
    {0x101, 0x12F, -1, 2},    {0x133, 0x137, -1, 2},    {0x13A, 0x148, -1, 2},    {0x14B, 0x177, -1, 2},
    {0x17A, 0x17E, -1, 2},    {0x3AC, 0x3AC, -0x26, 1}, {0x3AD, 0x3AF, -0x25, 1}, {0x3B1, 0x3C1, -0x20, 1},
    {0x3C2, 0x3C2, -0x1F, 1}, {0x3C3, 0x3CB, -0x20, 1}, {0x3CC, 0x3CC, -0x40, 1}, {0x3CD, 0x3CE, -0x3F, 1},
    {0x430, 0x44F, -0x20, 1}, {0x450, 0x45F, -0x50, 1}, {0x461, 0x481, -1, 2},    {0x48B, 0x4BF, -1, 2},
    {0x4C2, 0x4CE, -1, 2},    {0x4CF, 0x4CF, -0xF, 1},  {0x4D1, 0x52F, -1, 2},    {0xFF41, 0xFF5A, -0x20, 1},
};

char32_t ReferenceUpper(char32_t c) {
  for (const FoldRange& r : kFoldRanges) {
    if (c >= r.first && c <= r.last && (c - r.first) % r.step == 0)
      return static_cast<char32_t>(static_cast<int>(c) + r.toUpper);
  }
  return c;
}

std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

std::string Hex(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// The first and the last letter of every range hash as their capitals do, and
// every code point of the blocks folded becomes exactly its capital or stays
// itself (U+0149, U+0138, U+0131, U+017F, U+00F7 and U+00DF among them).
TEST(CaseFold, EachFoldedRangeFoldsToItsEdges) {
  for (const FoldRange& r : kFoldRanges) {
    for (const char32_t c : {r.first, r.last}) {
      const std::string lower = Utf8Of(c);
      const std::string upper = Utf8Of(ReferenceUpper(c));
      EXPECT_EQ(platform::SameNameHash(lower), platform::SameNameHash(upper)) << Hex(c);
      EXPECT_EQ(text::HashOfUpperCaseUtf8(lower), HashOfBytes(upper)) << Hex(c);
    }
  }
  for (const auto& [from, to] : {std::pair<char32_t, char32_t>{1, 0x530}, {0xFF00, 0xFF70}}) {
    for (char32_t c = from; c < to; ++c) {
      EXPECT_EQ(text::HashOfUpperCaseUtf8(Utf8Of(c)), HashOfBytes(Utf8Of(ReferenceUpper(c)))) << Hex(c);
#ifndef _WIN32  // there each hash asks the file system for the long name
      EXPECT_EQ(platform::SameNameHash(Utf8Of(c)), platform::SameNameHash(Utf8Of(ReferenceUpper(c)))) << Hex(c);
#endif
    }
  }
}

// A source of 4 GiB of zeros (no asset) that counts what it gives.
class CountingSource final : public platform::ByteSource {
 public:
  std::uint64_t Size() const override { return std::uint64_t{4} << 30; }
  platform::IoResult Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) override {
    if (offset > Size() || count > Size() - offset) return platform::IoResult::SourceEnded();
    given += count;
    std::fill(into, into + count, std::uint8_t{0});
    return platform::IoResult::Done();
  }
  std::uint64_t given = 0;
};

TEST(LocateTextureStreaming, ANonAssetCostsOnlyItsMagic) {
  CountingSource source;
  TextureExtent extent;
  EXPECT_EQ(LocateTexture(source, extent), Error::kNotAnAsset);
  EXPECT_LE(source.given, 4u);
}

}  // namespace
}  // namespace quarv

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "extract/scan.h"

namespace quarv {
namespace {

// Tags are tested at every offset up to size - 6, which leaves at least five
// bytes for the longest tag.
constexpr std::uint64_t kBytesAfterLastOffset = 6;

// A tag sitting closer than this to the file start has its dimension words
// before the file; it is passed over and the scan goes on.
constexpr std::uint64_t kFirstUsableOffset = kWidthBeforeTag;

static_assert(LongestTag() + 1 <= kBytesAfterLastOffset, "the scan's last offset leaves no room for the longest tag");

// One kind's tag at p, compared as a constant: a word and a byte or two.
template <std::size_t kRow>
bool MatchRow(const std::uint8_t* p, TextureTag& tag) {
  constexpr std::string_view kText = kTextureKinds[kRow].text;
  if (std::memcmp(p, kText.data(), kText.size()) != 0) return false;
  tag = kTextureKinds[kRow].tag;
  return true;
}

// The table unrolled at compile time, so that the hot loop of `info` pays
// no more than the hand-written matcher it replaced.
template <std::size_t... kRows>
bool MatchAnyRow(const std::uint8_t* p, TextureTag& tag, std::index_sequence<kRows...>) {
  return (MatchRow<kRows>(p, tag) || ...);
}

bool MatchTag(const std::uint8_t* p, TextureTag& tag) {
  return MatchAnyRow(p, tag, std::make_index_sequence<std::size(kTextureKinds)>());
}

// The distinct first two bytes of the tags ("DX", "AR", "RG"): a candidate
// offset starts with one of them.
struct TagStart {
  char first = 0;
  char second = 0;
};

constexpr std::size_t CountTagStarts() {
  std::size_t count = 0;
  for (std::size_t i = 0; i < std::size(kTextureKinds); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) {
      seen = seen || kTextureKinds[j].text.substr(0, 2) == kTextureKinds[i].text.substr(0, 2);
    }
    count += seen ? 0 : 1;
  }
  return count;
}

constexpr std::array<TagStart, CountTagStarts()> MakeTagStarts() {
  std::array<TagStart, CountTagStarts()> starts{};
  std::size_t count = 0;
  for (const TextureKind& kind : kTextureKinds) {
    bool seen = false;
    for (std::size_t j = 0; j < count; ++j)
      seen = seen || (starts[j].first == kind.text[0] && starts[j].second == kind.text[1]);
    if (!seen) starts[count++] = TagStart{kind.text[0], kind.text[1]};
  }
  return starts;
}

constexpr auto kTagStarts = MakeTagStarts();

// Bit j set when the bytes at p + j and p + j + 1 start a tag, for
// j = 0..15. Two-byte pairs are rare in texture data, so nearly every 16
// offsets are ruled out in a handful of instructions. Needs 17 bytes.
#if defined(__SSE2__) || defined(_M_X64)
template <std::size_t... kStarts>
inline __m128i AnyTagStart(__m128i first, __m128i second, std::index_sequence<kStarts...>) {
  auto pair = [&](TagStart start) {
    return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(start.first)),
                         _mm_cmpeq_epi8(second, _mm_set1_epi8(start.second)));
  };
  __m128i any = _mm_setzero_si128();
  ((any = _mm_or_si128(any, pair(kTagStarts[kStarts]))), ...);
  return any;
}

inline unsigned CandidateMask(const std::uint8_t* p) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i any = AnyTagStart(first, second, std::make_index_sequence<kTagStarts.size()>());
  return static_cast<unsigned>(_mm_movemask_epi8(any));
}
#else
inline unsigned CandidateMask(const std::uint8_t* p) {
  unsigned mask = 0;
  for (unsigned j = 0; j < 16; ++j) {
    for (const TagStart& start : kTagStarts) {
      if (p[j] == static_cast<std::uint8_t>(start.first) && p[j + 1] == static_cast<std::uint8_t>(start.second)) {
        mask |= 1u << j;
      }
    }
  }
  return mask;
}
#endif

// The earliest offset in [from, last] holding a tag. Tags are matched in
// place, so every tested offset needs its five bytes: last + 5 <= length.
bool FindTagIn(const std::uint8_t* bytes, std::size_t length, std::size_t from, std::size_t last, std::size_t& at,
               TextureTag& tag) {
  std::size_t p = from;
  for (; p <= last && length - p >= 17; p += 16) {
    for (unsigned mask = CandidateMask(bytes + p); mask != 0; mask &= mask - 1) {
      const std::size_t q = p + static_cast<unsigned>(std::countr_zero(mask));
      if (q <= last && MatchTag(bytes + q, tag)) {
        at = q;
        return true;
      }
    }
  }
  for (; p <= last; ++p) {
    if (MatchTag(bytes + p, tag)) {
      at = p;
      return true;
    }
  }
  return false;
}

// A scan window keeps this much of what it has seen: the dimension words
// of a tag found later lie up to 143 bytes before it.
constexpr std::size_t kCarry = kFirstUsableOffset + 5;

// The earliest usable tag, with its dimension words, read a window at a time.
Error FindTexture(platform::ByteSource& source, std::size_t chunkSize, std::size_t firstChunkSize,
                  TextureLocation& found) {
  const std::uint64_t size = source.Size();
  if (size < kFirstUsableOffset + kBytesAfterLastOffset) return Error::kNoTag;
  const std::uint64_t last = size - kBytesAfterLastOffset;  // the last offset tested
  if (chunkSize == 0) chunkSize = 1;
  // The window never holds more than the file: a small one needs no more.
  if (chunkSize > size) chunkSize = static_cast<std::size_t>(size);
  std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[kCarry + chunkSize]);
  if (window == nullptr && chunkSize > firstChunkSize) {
    // Short of memory (`ulimit -v`, many workers): a window of the first
    // chunk's size scans as well, only in more reads.
    chunkSize = firstChunkSize > 0 ? firstChunkSize : 1;
    window.reset(new (std::nothrow) std::uint8_t[kCarry + chunkSize]);
  }
  if (window == nullptr) return Error::kScanNoMemory;

  // The window holds the file's bytes [base, base + length). Offsets below
  // `next` have been tested; everything from next - 143 on is kept, so the
  // dimension words of any later tag are still at hand.
  std::uint64_t base = 0;
  std::size_t length = 0;
  std::uint64_t next = kFirstUsableOffset;
  std::size_t chunk = firstChunkSize < chunkSize ? (firstChunkSize > 0 ? firstChunkSize : 1) : chunkSize;
  while (next <= last) {
    const std::uint64_t keepFrom = next - kFirstUsableOffset;
    if (keepFrom > base) {
      const auto drop = static_cast<std::size_t>(keepFrom - base);
      std::memmove(window.get(), window.get() + drop, length - drop);
      length -= drop;
      base = keepFrom;
    }
    const std::uint64_t end = base + length;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - end));
    if (!source.Read(end, window.get() + length, want).ok()) return Error::kInputShrank;
    length += want;
    chunk = chunkSize < chunk * 2 ? chunkSize : chunk * 2;
    if (base + length < next + 5) continue;  // not yet five bytes past `next`
    const std::uint64_t testable = std::min<std::uint64_t>(last, base + length - 5);
    std::size_t at = 0;
    TextureTag tag{};
    if (FindTagIn(window.get(), length, static_cast<std::size_t>(next - base),
                  static_cast<std::size_t>(testable - base), at, tag)) {
      found.tag = tag;
      found.offset = base + at;
      found.width = ReadBe32(window.get() + (at - kWidthBeforeTag));
      found.height = ReadBe32(window.get() + (at - kHeightBeforeTag));
      return Error::kNone;
    }
    next = testable + 1;
  }
  return Error::kNoTag;
}

}  // namespace

Error LocateTexture(platform::ByteSource& source, TextureExtent& extent, std::size_t chunkSize,
                    std::size_t firstChunkSize) {
  // The magic first, on its own: a file that is no asset costs four bytes.
  std::uint8_t magic[sizeof kMagic];
  if (source.Size() < sizeof kMagic) return Error::kNotAnAsset;
  if (!source.Read(0, magic, sizeof magic).ok()) return Error::kInputShrank;
  if (!std::equal(kMagic, kMagic + sizeof kMagic, magic)) return Error::kNotAnAsset;
  TextureLocation location;
  const Error scanned = FindTexture(source, chunkSize, firstChunkSize, location);
  if (scanned != Error::kNone) return scanned;

  // Bounds are compared as "length > room left", which cannot overflow.
  const std::uint64_t size = source.Size();
  extent.location = location;
  if (IsBlockCompressed(location.tag)) {
    // A usable tag lies at least 143 bytes in, so the size word is inside.
    static_assert(kPayloadSizeOffset + 4 <= kWidthBeforeTag);
    std::uint8_t sizeWord[4];
    if (!source.Read(kPayloadSizeOffset, sizeWord, sizeof sizeWord).ok()) return Error::kInputShrank;
    extent.dataOffset = location.offset + kBlockPayloadAfterTag;
    extent.dataSize = ReadBe32(sizeWord);
  } else {
    extent.dataOffset = location.offset + kTexelsAfterTag;
    // Up to 2^64 - 2^33 + 1 texels: fits, and is checked before the times
    // the texel's bytes.
    const std::uint64_t texels = std::uint64_t{location.width} * location.height;
    const std::uint64_t unit = KindOf(location.tag).unitBytes;
    extent.dataSize = texels > UINT64_MAX / unit ? UINT64_MAX : texels * unit;
  }
  if (extent.dataOffset > size || extent.dataSize > size - extent.dataOffset) return Error::kDataPastEnd;
  return Error::kNone;
}

}  // namespace quarv

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "extract/export.h"

namespace quarv {
namespace {

// Tags are tested at every offset up to size - 6, which leaves at least five
// bytes for the longest tag.
constexpr std::uint64_t kBytesAfterLastOffset = 6;

// A tag sitting closer than this to the file start has its dimension words
// before the file; it is passed over and the scan goes on.
constexpr std::uint64_t kFirstUsableOffset = kWidthBeforeTag;

bool MatchTag(const std::uint8_t* p, TextureTag& tag) {
  if (p[0] == 'D') {
    if (p[1] != 'X' || p[2] != 'T') return false;
    if (p[3] == '1') { tag = TextureTag::Dxt1; return true; }
    if (p[3] == '5') { tag = TextureTag::Dxt5; return true; }
    return false;
  }
  if (p[4] != '8') return false;
  if (std::memcmp(p, "ARGB", 4) == 0) { tag = TextureTag::Argb8; return true; }
  if (std::memcmp(p, "RGBA", 4) == 0) { tag = TextureTag::Rgba8; return true; }
  return false;
}

// Bit j set when the bytes at p + j and p + j + 1 start a tag ("DX", "AR" or
// "RG"), for j = 0..15. Two-byte pairs are rare in texture data, so nearly
// every 16 offsets are ruled out in a handful of instructions. Needs 17 bytes.
#if defined(__SSE2__) || defined(_M_X64)
inline unsigned CandidateMask(const std::uint8_t* p) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  auto pair = [&](char a, char b) {
    return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(a)), _mm_cmpeq_epi8(second, _mm_set1_epi8(b)));
  };
  const __m128i any = _mm_or_si128(_mm_or_si128(pair('D', 'X'), pair('A', 'R')), pair('R', 'G'));
  return static_cast<unsigned>(_mm_movemask_epi8(any));
}
#else
inline unsigned CandidateMask(const std::uint8_t* p) {
  unsigned mask = 0;
  for (unsigned j = 0; j < 16; ++j) {
    const std::uint8_t a = p[j], b = p[j + 1];
    if ((a == 'D' && b == 'X') || (a == 'A' && b == 'R') || (a == 'R' && b == 'G')) mask |= 1u << j;
  }
  return mask;
}
#endif

// The earliest offset in [from, last] holding a tag. Tags are matched in
// place, so every tested offset needs its five bytes: last + 5 <= length.
bool FindTagIn(const std::uint8_t* bytes, std::size_t length, std::size_t from, std::size_t last,
               std::size_t& at, TextureTag& tag) {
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

}  // namespace

bool IsBlockCompressed(TextureTag tag) { return tag == TextureTag::Dxt1 || tag == TextureTag::Dxt5; }

bool FindTexture(const std::uint8_t* bytes, std::uint64_t size, TextureLocation& found) {
  if (size < kFirstUsableOffset + kBytesAfterLastOffset || size > SIZE_MAX) return false;
  std::size_t at = 0;
  TextureTag tag{};
  if (!FindTagIn(bytes, static_cast<std::size_t>(size), kFirstUsableOffset,
                 static_cast<std::size_t>(size - kBytesAfterLastOffset), at, tag)) {
    return false;
  }
  found.tag = tag;
  found.offset = at;
  found.width = ReadBe32(bytes + (at - kWidthBeforeTag));
  found.height = ReadBe32(bytes + (at - kHeightBeforeTag));
  return true;
}

bool FindTexture(platform::ByteSource& source, std::size_t chunkSize, std::size_t firstChunkSize,
                 StreamedTag& found) {
  const std::uint64_t size = source.Size();
  if (size < kFirstUsableOffset + kBytesAfterLastOffset) return false;
  const std::uint64_t last = size - kBytesAfterLastOffset;  // the last offset tested
  if (chunkSize == 0) chunkSize = 1;
  const std::size_t capacity = kCarry + chunkSize;
  std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[capacity]);
  if (window == nullptr) return false;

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
    if (!platform::ReadExactly(source, end, window.get() + length, want)) return false;
    // The payload size word at 72 lies before any usable tag, so it has
    // passed through the window by the time a tag is found.
    for (std::uint64_t k = std::max<std::uint64_t>(end, kPayloadSizeOffset);
         k < std::min<std::uint64_t>(end + want, kPayloadSizeOffset + 4); ++k) {
      found.sizeWord[k - kPayloadSizeOffset] = window[length + (k - end)];
    }
    length += want;
    chunk = chunkSize < chunk * 2 ? chunkSize : chunk * 2;
    if (base + length < next + 5) continue;  // not yet five bytes past `next`
    const std::uint64_t testable = std::min<std::uint64_t>(last, base + length - 5);
    std::size_t at = 0;
    TextureTag tag{};
    if (FindTagIn(window.get(), length, static_cast<std::size_t>(next - base),
                  static_cast<std::size_t>(testable - base), at, tag)) {
      found.location.tag = tag;
      found.location.offset = base + at;
      found.location.width = ReadBe32(window.get() + (at - kWidthBeforeTag));
      found.location.height = ReadBe32(window.get() + (at - kHeightBeforeTag));
      std::memcpy(found.fourCC, window.get() + at, 4);
      return true;
    }
    next = testable + 1;
  }
  return false;
}

}  // namespace quarv

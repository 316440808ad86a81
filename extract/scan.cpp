#include <bit>
#include <cstring>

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

// The earliest usable offset holding a tag.
bool ScanForTag(const std::uint8_t* bytes, std::uint64_t size, std::uint64_t& at, TextureTag& tag) {
  if (size < kBytesAfterLastOffset) return false;
  const std::uint64_t last = size - kBytesAfterLastOffset;
  std::uint64_t p = kFirstUsableOffset;
  for (; p <= last && size - p >= 17; p += 16) {
    for (unsigned mask = CandidateMask(bytes + p); mask != 0; mask &= mask - 1) {
      const std::uint64_t q = p + static_cast<unsigned>(std::countr_zero(mask));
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

}  // namespace

bool IsBlockCompressed(TextureTag tag) { return tag == TextureTag::Dxt1 || tag == TextureTag::Dxt5; }

bool FindTexture(const std::uint8_t* bytes, std::uint64_t size, TextureLocation& found) {
  std::uint64_t at = 0;
  TextureTag tag{};
  if (!ScanForTag(bytes, size, at, tag)) return false;
  found.tag = tag;
  found.offset = at;
  found.width = ReadBe32(bytes + (at - kWidthBeforeTag));
  found.height = ReadBe32(bytes + (at - kHeightBeforeTag));
  return true;
}

}  // namespace quarv

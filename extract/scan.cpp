#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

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

bool MatchTag(const std::uint8_t* p, TextureTag& tag) {
  if (p[0] == 'D') {
    if (p[1] != 'X' || p[2] != 'T') return false;
    if (p[3] == '1') {
      tag = TextureTag::Dxt1;
      return true;
    }
    if (p[3] == '5') {
      tag = TextureTag::Dxt5;
      return true;
    }
    return false;
  }
  if (p[4] != '8') return false;
  if (std::memcmp(p, "ARGB", 4) == 0) {
    tag = TextureTag::Argb8;
    return true;
  }
  if (std::memcmp(p, "RGBA", 4) == 0) {
    tag = TextureTag::Rgba8;
    return true;
  }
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

bool IsBlockCompressed(TextureTag tag) { return tag == TextureTag::Dxt1 || tag == TextureTag::Dxt5; }

const char* TagText(TextureTag tag) {
  switch (tag) {
    case TextureTag::Dxt1:
      return "DXT1";
    case TextureTag::Dxt5:
      return "DXT5";
    case TextureTag::Argb8:
      return "ARGB8";
    case TextureTag::Rgba8:
      break;
  }
  return "RGBA8";
}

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
    // Up to 2^64 - 2^33 + 1 texels: fits, and is checked before the times four.
    const std::uint64_t texels = std::uint64_t{location.width} * location.height;
    extent.dataSize = texels > UINT64_MAX / 4 ? UINT64_MAX : texels * 4;
  }
  if (extent.dataOffset > size || extent.dataSize > size - extent.dataOffset) return Error::kDataPastEnd;
  return Error::kNone;
}

}  // namespace quarv

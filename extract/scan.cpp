#include <cstring>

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

// Non-zero when some byte of v equals the byte broadcast in `pattern`. May
// flag a byte next to a real match as well, never miss one: every flagged
// word is checked byte by byte, so only speed depends on this.
constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
inline std::uint64_t HasByte(std::uint64_t v, std::uint64_t pattern) {
  const std::uint64_t x = v ^ pattern;
  return (x - kLowBits) & ~x & kHighBits;
}

std::uint32_t ReadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The earliest usable offset holding a tag.
bool ScanForTag(const std::uint8_t* bytes, std::uint64_t size, std::uint64_t& at, TextureTag& tag) {
  if (size < kBytesAfterLastOffset) return false;
  const std::uint64_t last = size - kBytesAfterLastOffset;
  std::uint64_t p = kFirstUsableOffset;

  // Most bytes of a texture are no tag's first byte ('D', 'A' or 'R'), so
  // eight offsets are ruled out per step and only flagged words are examined.
  constexpr std::uint64_t kD = kLowBits * 'D', kA = kLowBits * 'A', kR = kLowBits * 'R';
  for (; p <= last && size - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + p, 8);  // byte order is irrelevant to the test
    if ((HasByte(word, kD) | HasByte(word, kA) | HasByte(word, kR)) == 0) continue;
    for (std::uint64_t q = p; q < p + 8 && q <= last; ++q) {
      if (MatchTag(bytes + q, tag)) {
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

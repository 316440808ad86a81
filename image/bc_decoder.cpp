#include "image/bc_decoder.h"

#include <cstring>

// SSE2 is in every x86-64 processor, so the block loop uses it there with no
// check at run time; elsewhere the portable loop runs.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QUARV_BC_SSE2 1
#include <emmintrin.h>
#else
#define QUARV_BC_SSE2 0
#endif

namespace quarv {
namespace {

std::uint32_t Le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The 48 bits of BC3's sixteen 3-bit alpha indices, texel 0 lowest.
std::uint64_t Le48(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 5; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// A colour block's four palette entries, RGBA each. BC1 leaves the choice
// of mode to the endpoints' order; BC3's colour block is always four-colour.
void ColourPalette(const std::uint8_t* block, bool fourColourAlways, std::uint8_t palette[16]) {
  const std::uint32_t c0 = Le16(block);
  const std::uint32_t c1 = Le16(block + 2);
  const std::uint32_t e[2][3] = {
      {(c0 >> 11) << 3 | (c0 >> 13), ((c0 >> 5) & 0x3F) << 2 | ((c0 >> 9) & 0x3), (c0 & 0x1F) << 3 | ((c0 >> 2) & 0x7)},
      {(c1 >> 11) << 3 | (c1 >> 13), ((c1 >> 5) & 0x3F) << 2 | ((c1 >> 9) & 0x3), (c1 & 0x1F) << 3 | ((c1 >> 2) & 0x7)},
  };
  const bool fourColour = fourColourAlways || c0 > c1;
  for (int ch = 0; ch < 3; ++ch) {
    const std::uint32_t a = e[0][ch], b = e[1][ch];
    palette[ch] = static_cast<std::uint8_t>(a);
    palette[4 + ch] = static_cast<std::uint8_t>(b);
    if (fourColour) {
      palette[8 + ch] = static_cast<std::uint8_t>((2 * a + b + 1) / 3);
      palette[12 + ch] = static_cast<std::uint8_t>((a + 2 * b + 1) / 3);
    } else {
      palette[8 + ch] = static_cast<std::uint8_t>((a + b + 1) / 2);
      palette[12 + ch] = 0;  // transparent black
    }
  }
  palette[3] = palette[7] = palette[11] = 255;
  palette[15] = fourColour ? 255 : 0;
}

void AlphaPalette(const std::uint8_t* block, std::uint8_t alpha[8]) {
  const std::uint32_t a0 = block[0], a1 = block[1];
  alpha[0] = static_cast<std::uint8_t>(a0);
  alpha[1] = static_cast<std::uint8_t>(a1);
  if (a0 > a1) {
    for (std::uint32_t i = 2; i < 8; ++i) alpha[i] = static_cast<std::uint8_t>(((8 - i) * a0 + (i - 1) * a1) / 7);
  } else {
    for (std::uint32_t i = 2; i < 6; ++i) alpha[i] = static_cast<std::uint8_t>(((6 - i) * a0 + (i - 1) * a1) / 5);
    alpha[6] = 0;
    alpha[7] = 255;
  }
}

// The texel columns of block `bx` inside the image.
std::uint32_t ColumnsOf(std::uint32_t bx, std::uint32_t width) {
  const std::uint32_t left = width - bx * kBlockSide;
  return left < kBlockSide ? left : kBlockSide;
}

// The portable block: the palettes as above, then each texel looked up.
template <bool kBc3>
void DecodeBlockPortable(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
  const std::uint8_t* colour = kBc3 ? block + 8 : block;
  std::uint8_t palette[16];
  ColourPalette(colour, kBc3, palette);
  const std::uint32_t indices = Le32(colour + 4);
  std::uint8_t alpha[8];
  std::uint64_t alphaIndices = 0;
  if constexpr (kBc3) {
    AlphaPalette(block, alpha);
    alphaIndices = Le48(block + 2);
  }
  for (std::uint32_t y = 0; y < kBlockSide; ++y) {
    std::uint8_t* to = out + y * stride;
    for (std::uint32_t x = 0; x < kBlockSide; ++x) {
      const std::uint32_t shift = y * kBlockSide + x;
      std::memcpy(to + x * 4, palette + ((indices >> (2 * shift)) & 3) * 4, 4);
      if constexpr (kBc3) to[x * 4 + 3] = alpha[(alphaIndices >> (3 * shift)) & 7];
    }
  }
}

#if QUARV_BC_SSE2

// A whole block, as a little-endian word: written out as one expression,
// which compilers make one load (a loop over the bytes stays a loop at -O2).
std::uint64_t Le64(const std::uint8_t* p) {
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24 |
         std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 | std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

// The four colours of a colour block as four RGBA lanes, computed together
// in 16-bit lanes: the endpoints' channels widened by a multiply (x * 33 / 4
// of a 5-bit value is its bits repeated, x * 65 / 16 of a 6-bit one), the
// thirds' sums (at most 766) divided by 3 as a multiply by 21846 / 2^16,
// which is exact up to 2^15. Both modes are computed and one kept by a
// mask, as in noisy textures the mode is a coin toss that a branch would
// mispredict half the time. `alpha` is the alpha lane of the endpoints, 255
// for BC1 and 0 for BC3, whose alpha is laid over.
inline __m128i ColourPaletteSse2(std::uint32_t c0, std::uint32_t c1, bool fourColour, std::int16_t alpha) {
  const __m128i both = _mm_cvtsi32_si128(static_cast<int>(c0 | c1 << 16));
  __m128i e = _mm_unpacklo_epi16(both, both);
  e = _mm_unpacklo_epi32(e, e);  // c0 in lanes 0-3, c1 in lanes 4-7
  e = _mm_and_si128(e, _mm_setr_epi16(-2048, 0x07E0, 0x001F, 0, -2048, 0x07E0, 0x001F, 0));  // -2048: 0xF800
  e = _mm_mullo_epi16(e, _mm_setr_epi16(1, 1, 2048, 0, 1, 1, 2048, 0));  // blue to the top bits, as red
  e = _mm_mulhi_epu16(e, _mm_setr_epi16(264, 8320, 264, 0, 264, 8320, 264, 0));
  e = _mm_or_si128(e, _mm_setr_epi16(0, 0, 0, alpha, 0, 0, 0, alpha));
  const __m128i swapped = _mm_shuffle_epi32(e, _MM_SHUFFLE(1, 0, 3, 2));
  __m128i thirds = _mm_add_epi16(_mm_add_epi16(e, e), _mm_add_epi16(swapped, _mm_set1_epi16(1)));
  thirds = _mm_mulhi_epu16(thirds, _mm_set1_epi16(21846));
  const __m128i half = _mm_and_si128(_mm_avg_epu16(e, swapped), _mm_setr_epi32(-1, -1, 0, 0));
  const __m128i four = _mm_set1_epi32(-static_cast<int>(fourColour));
  const __m128i upper = _mm_or_si128(_mm_and_si128(four, thirds), _mm_andnot_si128(four, half));
  return _mm_packus_epi16(e, upper);
}

// The four rows of a colour block: lane x of row y is palette entry i of
// index bits (b1 b0), picked as p0 ^ b0 (p0 ^ p1) ^ b1 (p0 ^ p2) ^ b0 b1 (p0
// ^ p1 ^ p2 ^ p3) with each bit tested into a lane mask: SSE2 has no byte
// shuffle, and a dozen operations for a row of four texels beat four
// look-ups and four stores.
inline __m128i ColourRowSse2(__m128i all, __m128i low, __m128i p0, __m128i d1, __m128i d2, __m128i d3) {
  const __m128i high = _mm_add_epi32(low, low);
  const __m128i b0 = _mm_cmpeq_epi32(_mm_and_si128(all, low), low);
  const __m128i b1 = _mm_cmpeq_epi32(_mm_and_si128(all, high), high);
  const __m128i row = _mm_xor_si128(_mm_xor_si128(p0, _mm_and_si128(b0, d1)), _mm_and_si128(b1, d2));
  return _mm_xor_si128(row, _mm_and_si128(_mm_and_si128(b0, b1), d3));
}

inline void ColourRowsSse2(__m128i palette, std::uint32_t indices, __m128i rows[4]) {
  const __m128i p0 = _mm_shuffle_epi32(palette, 0x00);
  const __m128i p1 = _mm_shuffle_epi32(palette, 0x55);
  const __m128i p2 = _mm_shuffle_epi32(palette, 0xAA);
  const __m128i p3 = _mm_shuffle_epi32(palette, 0xFF);
  const __m128i d1 = _mm_xor_si128(p0, p1);
  const __m128i d2 = _mm_xor_si128(p0, p2);
  const __m128i d3 = _mm_xor_si128(d1, _mm_xor_si128(p2, p3));
  const __m128i all = _mm_set1_epi32(static_cast<int>(indices));
  // Written out row by row so that the masks are constants without relying
  // on the loop being unrolled (-O2 does not).
  rows[0] = ColourRowSse2(all, _mm_setr_epi32(0x1, 0x4, 0x10, 0x40), p0, d1, d2, d3);
  rows[1] = ColourRowSse2(all, _mm_setr_epi32(0x100, 0x400, 0x1000, 0x4000), p0, d1, d2, d3);
  rows[2] = ColourRowSse2(all, _mm_setr_epi32(0x10000, 0x40000, 0x100000, 0x400000), p0, d1, d2, d3);
  rows[3] = ColourRowSse2(all, _mm_setr_epi32(0x1000000, 0x4000000, 0x10000000, 0x40000000), p0, d1, d2, d3);
}

// Eight texels' 3-bit alpha indices, texel i at bit 3i of `bits`, one to a
// 16-bit lane: lanes 0-4 take bits 0-15 and lanes 5-7 bits 8-23, so that no
// index straddles a lane, then a multiply by a power of two per lane moves
// each index to the top three bits.
inline __m128i AlphaIndicesSse2(std::uint32_t bits) {
  const __m128i both = _mm_cvtsi32_si128(static_cast<int>((bits & 0xFFFF) | (bits >> 8) << 16));
  const __m128i low = _mm_shufflelo_epi16(both, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128i high = _mm_shufflelo_epi16(both, _MM_SHUFFLE(1, 1, 1, 0));
  __m128i lanes = _mm_unpacklo_epi64(low, high);
  lanes = _mm_mullo_epi16(lanes, _mm_setr_epi16(1 << 13, 1 << 10, 1 << 7, 1 << 4, 1 << 1, 1 << 6, 1 << 3, 1));
  return _mm_srli_epi16(lanes, 13);
}

// The alpha of eight texels from their indices, computed rather than looked
// up: index 0 weighs a1 by 0, index 1 by n (7 in eight-step mode, 5 in six),
// index i > 1 by i - 1, and the alpha is (n a0 + w (a1 - a0)) / n, exact in
// 16-bit lanes and divided by a multiply exact for these sums (the same
// truncation as the palette above). Six-step mode's indices 6 and 7 are 0
// and 255.
struct AlphaSteps {
  __m128i n, base, step, reciprocal, sixSteps;
};

inline AlphaSteps AlphaStepsSse2(std::uint32_t a0, std::uint32_t a1) {
  const bool eight = a0 > a1;
  const std::uint32_t n = eight ? 7 : 5;
  AlphaSteps s;
  s.n = _mm_set1_epi16(static_cast<std::int16_t>(n));
  s.base = _mm_set1_epi16(static_cast<std::int16_t>(n * a0));
  s.step = _mm_set1_epi16(static_cast<std::int16_t>(a1 - a0));
  s.reciprocal = _mm_set1_epi16(static_cast<std::int16_t>(eight ? 9363 : 13108));
  s.sixSteps = _mm_set1_epi16(static_cast<std::int16_t>(eight ? 0 : -1));
  return s;
}

inline __m128i AlphaOfIndicesSse2(const AlphaSteps& s, __m128i index) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i w = _mm_add_epi16(_mm_subs_epu16(index, one), _mm_and_si128(_mm_cmpeq_epi16(index, one), s.n));
  const __m128i alpha = _mm_mulhi_epu16(_mm_add_epi16(s.base, _mm_mullo_epi16(w, s.step)), s.reciprocal);
  const __m128i ends = _mm_and_si128(s.sixSteps, _mm_cmpgt_epi16(index, _mm_set1_epi16(5)));
  const __m128i opaque = _mm_srli_epi16(_mm_cmpeq_epi16(index, _mm_set1_epi16(7)), 8);
  return _mm_or_si128(_mm_andnot_si128(ends, alpha), _mm_and_si128(ends, opaque));
}

// ORs an alpha block's alpha into the top byte of each lane of the rows.
inline void AlphaRowsSse2(std::uint64_t bits, __m128i rows[4]) {
  const AlphaSteps steps =
      AlphaStepsSse2(static_cast<std::uint32_t>(bits & 0xFF), static_cast<std::uint32_t>((bits >> 8) & 0xFF));
  const __m128i zero = _mm_setzero_si128();
  // Rows 0 and 1, then rows 2 and 3, each alpha moved to the top byte of its
  // 16-bit lane and so, unpacked with zeros, of its texel's 32 bits.
  const __m128i top =
      _mm_slli_epi16(AlphaOfIndicesSse2(steps, AlphaIndicesSse2(static_cast<std::uint32_t>(bits >> 16))), 8);
  const __m128i bottom =
      _mm_slli_epi16(AlphaOfIndicesSse2(steps, AlphaIndicesSse2(static_cast<std::uint32_t>(bits >> 40))), 8);
  rows[0] = _mm_or_si128(rows[0], _mm_unpacklo_epi16(zero, top));
  rows[1] = _mm_or_si128(rows[1], _mm_unpackhi_epi16(zero, top));
  rows[2] = _mm_or_si128(rows[2], _mm_unpacklo_epi16(zero, bottom));
  rows[3] = _mm_or_si128(rows[3], _mm_unpackhi_epi16(zero, bottom));
}

template <bool kBc3>
void DecodeBlockSse2(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
  const std::uint64_t colour = Le64(kBc3 ? block + 8 : block);
  const auto c0 = static_cast<std::uint32_t>(colour & 0xFFFF);
  const auto c1 = static_cast<std::uint32_t>((colour >> 16) & 0xFFFF);
  __m128i rows[4];
  ColourRowsSse2(ColourPaletteSse2(c0, c1, kBc3 || c0 > c1, kBc3 ? 0 : 255), static_cast<std::uint32_t>(colour >> 32),
                 rows);
  if constexpr (kBc3) AlphaRowsSse2(Le64(block), rows);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), rows[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + stride), rows[1]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * stride), rows[2]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * stride), rows[3]);
}

#endif

// Whole blocks go straight into the rows; a partial one (the right edge of
// a width that is not a multiple of 4, or a band of fewer than 4 rows) is
// decoded aside and only its texels inside the image copied over.
template <bool kBc3, void (*kDecode)(const std::uint8_t*, std::uint8_t*, std::size_t)>
void DecodeRow(const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount, std::uint8_t* rgba,
               std::size_t stride) {
  constexpr std::size_t kBytes = kBc3 ? 16 : 8;
  const std::uint32_t across = BlocksAlong(width);
  const std::uint32_t whole = rowCount == kBlockSide ? width / kBlockSide : 0;
  for (std::uint32_t bx = 0; bx < whole; ++bx) {
    kDecode(blocks + bx * kBytes, rgba + std::size_t{bx} * kBlockSide * 4, stride);
  }
  for (std::uint32_t bx = whole; bx < across; ++bx) {
    std::uint8_t texels[kBlockSide * kBlockSide * 4];
    kDecode(blocks + bx * kBytes, texels, kBlockSide * 4);
    const std::uint32_t columns = ColumnsOf(bx, width);
    for (std::uint32_t y = 0; y < rowCount; ++y) {
      std::memcpy(rgba + y * stride + std::size_t{bx} * kBlockSide * 4, texels + y * kBlockSide * 4, columns * 4);
    }
  }
}

// One row in `format`, by the decoder of each format: a switch with no
// default, so that a new block format is a compile error until it has one.
using BlockDecoder = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);
template <BlockDecoder kBc1, BlockDecoder kBc3>
void DecodeRowAs(BlockFormat format, const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount,
                 std::uint8_t* rgba, std::size_t stride) {
  switch (format) {
    case BlockFormat::kBc1:
      DecodeRow<false, kBc1>(blocks, width, rowCount, rgba, stride);
      return;
    case BlockFormat::kBc3:
      DecodeRow<true, kBc3>(blocks, width, rowCount, rgba, stride);
      return;
  }
}

}  // namespace

void DecodeBlockRow(BlockFormat format, const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount,
                    std::uint8_t* rgba, std::size_t stride) {
#if QUARV_BC_SSE2
  DecodeRowAs<DecodeBlockSse2<false>, DecodeBlockSse2<true>>(format, blocks, width, rowCount, rgba, stride);
#else
  DecodeBlockRowPortable(format, blocks, width, rowCount, rgba, stride);
#endif
}

void DecodeBlockRowPortable(BlockFormat format, const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount,
                            std::uint8_t* rgba, std::size_t stride) {
  DecodeRowAs<DecodeBlockPortable<false>, DecodeBlockPortable<true>>(format, blocks, width, rowCount, rgba, stride);
}

namespace {

bool Bc1BlockIsOpaque(const std::uint8_t* block, std::uint32_t rowCount, std::uint32_t columns) {
  if (Le16(block) > Le16(block + 2)) return true;  // four-colour mode: never transparent
  const std::uint32_t indices = Le32(block + 4);
  for (std::uint32_t y = 0; y < rowCount; ++y) {
    for (std::uint32_t x = 0; x < columns; ++x) {
      if (((indices >> (2 * (y * kBlockSide + x))) & 3) == 3) return false;
    }
  }
  return true;
}

bool Bc3BlockIsOpaque(const std::uint8_t* block, std::uint32_t rowCount, std::uint32_t columns) {
  std::uint8_t alpha[8];
  AlphaPalette(block, alpha);
  const std::uint64_t indices = Le48(block + 2);
  for (std::uint32_t y = 0; y < rowCount; ++y) {
    for (std::uint32_t x = 0; x < columns; ++x) {
      if (alpha[(indices >> (3 * (y * kBlockSide + x))) & 7] != 255) return false;
    }
  }
  return true;
}

bool BlockIsOpaque(BlockFormat format, const std::uint8_t* block, std::uint32_t rowCount, std::uint32_t columns) {
  switch (format) {
    case BlockFormat::kBc1:
      return Bc1BlockIsOpaque(block, rowCount, columns);
    case BlockFormat::kBc3:
      return Bc3BlockIsOpaque(block, rowCount, columns);
  }
  return false;
}

}  // namespace

bool BlockRowIsOpaque(BlockFormat format, const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount) {
  const std::uint32_t across = BlocksAlong(width);
  const std::size_t unit = BlockBytes(format);
  for (std::uint32_t bx = 0; bx < across; ++bx) {
    if (!BlockIsOpaque(format, blocks + bx * unit, rowCount, ColumnsOf(bx, width))) return false;
  }
  return true;
}

}  // namespace quarv

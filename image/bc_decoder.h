// Decoding BC1 ("DXT1") and BC3 ("DXT5") blocks into 8-bit RGBA texels, one
// row of blocks (four rows of texels) at a time, with no I/O. Blocks are read
// byte by byte, little-endian, so the payload needs no alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/texture_kinds.h"

namespace quarv {

inline constexpr std::uint32_t kBlockSide = 4;  // a block covers 4 x 4 texels

// Blocks along a side: sides that are not multiples of 4 end in a partial
// block. Written so that a side near 2^32 cannot overflow.
constexpr std::uint32_t BlocksAlong(std::uint32_t side) { return side / kBlockSide + (side % kBlockSide != 0); }

// Bytes of one row of blocks across `width`, and of a whole level; the
// level of a BC3 texture near 2^32 by 2^32 would wrap to 0 in 64 bits, so it
// stops at the largest value instead.
constexpr std::uint64_t BlockRowBytes(BlockFormat format, std::uint32_t width) {
  return std::uint64_t{BlocksAlong(width)} * BlockBytes(format);
}
constexpr std::uint64_t BlockLevelBytes(BlockFormat format, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t row = BlockRowBytes(format, width);
  const std::uint32_t down = BlocksAlong(height);
  return down != 0 && row > ~std::uint64_t{0} / down ? ~std::uint64_t{0} : row * down;
}

// Decodes the BlocksAlong(width) blocks at `blocks` (BlockRowBytes bytes)
// into rows 0 .. rowCount - 1 of the block row (rowCount 1 to 4: fewer at
// the bottom of a height that is not a multiple of 4), each of `width`
// texels of red, green, blue, alpha, rows `stride` bytes apart from `rgba`.
// Texels of a partial block beyond `width` are not written.
//
// Endpoints widen from 5 and 6 bits to 8 by repeating their top bits. The
// colours between endpoints are rounded to nearest ((2a + b + 1) / 3, and
// (a + b + 1) / 2 for BC1's three-colour midpoint); BC3's alpha steps are
// truncated (((8 - i) a0 + (i - 1) a1) / 7, / 5 in the six-step mode), as
// the common software decoders do, so alpha equals theirs exactly.
void DecodeBlockRow(BlockFormat format, const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount,
                    std::uint8_t* rgba, std::size_t stride);

// The same texels from the loop that builds anywhere: DecodeBlockRow runs it
// where SSE2 is not there, and it stays callable so that the tests hold it
// to the same output on any machine.
void DecodeBlockRowPortable(BlockFormat format, const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount,
                            std::uint8_t* rgba, std::size_t stride);

// Whether every texel that DecodeBlockRow would write for these arguments has
// alpha 255, found from the indices alone, without decoding a colour: BC1
// gives alpha 0 only from index 3 of a block in three-colour mode; BC3 gives
// alpha from its alpha block. Texels outside width x rowCount do not count,
// so a partial block's padding cannot make an opaque image transparent.
bool BlockRowIsOpaque(BlockFormat format, const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount);

}  // namespace quarv

// Encoding one 4 x 4 block of 8-bit RGBA texels as BC1 ("DXT1") or BC3
// ("DXT5"), for the blocks an edit changed.
#pragma once

#include <cstdint>

#include "image/bc_decoder.h"

namespace quarv {

// `texels`: 16 texels of red, green, blue, alpha, row by row, top row
// first (a partial block repeats its last column and row). Writes
// BlockBytes(format) bytes. BC1 keeps one bit of alpha: where any texel's
// alpha is below 128 the block is three-colour and those texels are
// transparent black; BC3 encodes alpha in its own block.
void EncodeBlock(BlockFormat format, const std::uint8_t texels[64], std::uint8_t* block);

}  // namespace quarv

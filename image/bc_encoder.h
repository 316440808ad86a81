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
//
// The block starts from stb_dxt's high-quality encoding, which the import
// wrote before, and improves on it where the decoded error says so: the
// endpoints solved by least squares over the chosen indices, their 5:6:5
// roundings chosen from the sums per index and each tried the other way,
// BC1's three-colour mode tried for opaque blocks (never its transparent
// index), and BC3's alpha endpoints refined in its mode and, where an
// alpha is 0 or 255, in the six-step one. A colour that the start already
// holds closely (a squared error below 64 over the block) is left as it is. Nothing it
// chooses is worse than that start, as DecodeBlockRow decodes it.
// `earlier`, when given, gets the start's bytes (BlockBytes(format) of
// them), so that a block an earlier import encoded is known again at no
// cost.
void EncodeBlock(BlockFormat format, const std::uint8_t texels[64], std::uint8_t* block,
                 std::uint8_t* earlier = nullptr);

}  // namespace quarv

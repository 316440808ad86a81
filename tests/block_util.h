// Block-compressed test textures: blocks of every mode, opaque ones, and the
// whole top level through the decoder, for the unit and command-line tests.
#pragma once

#include <cstdint>
#include <ostream>

#include "image/bc_decoder.h"
#include "tests/test_util.h"

namespace quarv::test {

// The top level's blocks, of both modes of each part: BC1 blocks alternate
// between four- and three-colour endpoint order (every few an equal pair,
// which is three-colour), BC3 alpha blocks between the eight- and six-step
// modes independently of their colour blocks' order.
Bytes MixedBlocks(BlockFormat format, std::uint32_t width, std::uint32_t height, unsigned seed);

// The same made to decode with every alpha 255: BC1 in four-colour order,
// BC3 with both alpha endpoints 255 and index 0 everywhere.
Bytes OpaqueBlocks(BlockFormat format, std::uint32_t width, std::uint32_t height, unsigned seed);

// The whole top level through the decoder, one row of blocks at a time, as
// width * height RGBA texels, top row first.
Bytes DecodeLevel(BlockFormat format, const Bytes& blocks, std::uint32_t width, std::uint32_t height);

// A DDS file of these blocks with the standard header, or the fixed one.
Bytes StandardDds(BlockFormat format, std::uint32_t width, std::uint32_t height, const Bytes& blocks);
Bytes FixedDds(BlockFormat format, std::uint32_t width, std::uint32_t height, const Bytes& blocks);

// Compares texels with another decoder's: each colour channel within 1 (the
// two may round interpolated colours differently), alpha exact. Empty when
// they agree, else where the first difference is.
std::string CompareWithinOne(const Bytes& ours, const Bytes& theirs, std::uint32_t width);

// A block texture of a case table: its name in the test's, its format and
// sides, and whether every one of its texels is opaque.
struct BlockTextureCase {
  const char* name;
  BlockFormat format;
  std::uint32_t width, height;
  bool opaque;
};
inline void PrintTo(const BlockTextureCase& c, std::ostream* os) { *os << c.name; }

}  // namespace quarv::test

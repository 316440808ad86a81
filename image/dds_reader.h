// Reading the header of a DDS file of any writer: the legacy header with a
// four-character code, or the DX10 extension with a DXGI format.
#pragma once

#include <cstdint>
#include <string>

#include "image/bc_decoder.h"

namespace quarv {

inline constexpr std::size_t kDdsLegacyHeaderSize = 128;  // "DDS " + 124 bytes
inline constexpr std::size_t kDdsDx10HeaderSize = 148;    // and the 20-byte DX10 extension

struct DdsInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool blocks = false;  // BC1 or BC3: `format` holds which
  BlockFormat format = BlockFormat::kBc1;
  std::string holds;             // what the pixel format is, in words ("DXT1", "DXGI format 28", "uncompressed pixels")
  std::uint64_t dataOffset = 0;  // where the texture data starts
};

// Reads the header from the first `size` bytes of the file (all of them, or
// at least kDdsDx10HeaderSize). False, with what is wrong in `words`, when
// they are no DDS header.
bool ReadDdsHeader(const std::uint8_t* bytes, std::size_t size, DdsInfo& info, std::string& words);

}  // namespace quarv

// An independent look at written PNG files: libpng's read API for the pixels,
// a plain walk over the chunks for the file's structure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarv::test {

struct DecodedPng {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  std::vector<std::uint8_t> rgba;  // top-down rows as decoded; RGB files get alpha 255
};

DecodedPng DecodePng(const std::string& path);
// libpng's own default encoding of top-down RGBA rows, as a plain program
// calling it would write them.
std::vector<std::uint8_t> ReferencePng(const std::vector<std::uint8_t>& rows, std::uint32_t width,
                                       std::uint32_t height);
std::vector<std::string> ChunkTypes(const std::vector<std::uint8_t>& file);

}  // namespace quarv::test

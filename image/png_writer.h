// PNG output through libpng: 8-bit RGBA, no interlace, nothing but IHDR, IDAT
// and IEND, at libpng's default settings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/io_result.h"

namespace quarv {

// Hands the image to the writer a band of rows at a time, top band first.
struct RowBands {
  std::uint32_t bandRows = 0;  // every band but the last holds this many rows
  // Rows [first, first + count) as one block of count * width * 4 bytes,
  // valid until the next call.
  const std::uint8_t* (*rows)(void* context, std::uint32_t first, std::uint32_t count) = nullptr;
  void* context = nullptr;
};

// What each texel of the bands becomes in the file.
enum class PngPixels : std::uint8_t {
  kRgba,  // colour type 6: red, green, blue and alpha as they stand
  kRgb,   // colour type 2: the fourth byte of each texel is left out
};

// Each texel's four bytes become red, green, blue and alpha as they stand.
// The file appears at outputPath only when complete, replacing an existing
// one; libpng's own messages go to stderr, each as one whole line.
platform::IoResult WritePng(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                            const RowBands& bands);

// The same with the choice of pixels. Here a band function may also return
// nullptr where it cannot give its rows (its source ended): nothing is then
// published, and the answer is IoResult::SourceEnded().
platform::IoResult WritePng(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                            const RowBands& bands, PngPixels pixels);

// How hard zlib works on the rows. Small images such as previews gain
// little from the defaults and pay for them in memory made and cleared for
// each file: a smaller window and hash, and a faster level, suit them.
struct PngCompression {
  int level = -1;       // zlib's: -1 its default, 1 fastest .. 9 smallest
  int memLevel = 8;     // zlib's hash memory, 1 .. 9
  int windowBits = 15;  // zlib's window, 9 .. 15; libpng may take less for a small image
  int filters = -1;     // libpng's PNG_FILTER_ mask of filters it may choose from; -1 its default
};

platform::IoResult WritePng(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                            const RowBands& bands, PngPixels pixels, const PngCompression& compression);

// The same for texels as an asset stores them: width * height in Morton
// order, bottom row first. The rows are put together a band at a time, just
// before libpng takes them; places no texel reaches stay transparent black.
platform::IoResult WriteMortonPng(const std::string& outputPath, const std::uint8_t* texels, std::uint32_t width,
                                  std::uint32_t height);

}  // namespace quarv

// Small PNG files, such as previews, made whole in memory: the rows
// filtered at once, the zlib stream made by libdeflate in one call, and
// the three chunks around it. libpng's writer can only use zlib, whose
// setting up and deflating of each small file took most of a gallery's
// time; libdeflate's fastest level deflates these rows about twice as fast,
// a little smaller.
#pragma once

#include <cstdint>
#include <string>

#include "image/png_writer.h"
#include "platform/io_result.h"

namespace quarv {

// The most texels a small PNG has (a preview of the default size): the
// writer's buffers are kept from one file to the next, one set for each file
// written at once, so each holds at most about twice this many texels'
// bytes. Larger images go through libpng a band at a time.
inline constexpr std::uint64_t kMostSmallPngTexels = 256 * 256;

// The PNG filter every row gets. None suits texels that repeat exactly (a
// texture decoded from blocks), Sub smooth ones (a shrunk image).
enum class PngRowFilter : std::uint8_t { kNone = 0, kSub = 1 };

// Writes width x height texels, at most kMostSmallPngTexels and neither side
// 0, each as red, green, blue and alpha, to `outputPath` (through a pending
// file): as RGB when every alpha is 255, else RGBA. The rows come from
// `bands` as WritePng takes them; a band that cannot be had (nullptr) ends
// the write with IoResult::SourceEnded(), nothing published.
platform::IoResult WriteSmallPng(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                                 const RowBands& bands, PngRowFilter filter);

}  // namespace quarv

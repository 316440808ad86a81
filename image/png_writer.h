// PNG output through libpng: 8-bit RGBA, no interlace, nothing but IHDR, IDAT
// and IEND, at libpng's default settings.
#pragma once

#include <cstdint>
#include <string>

namespace quarv {

// `texels` holds width * height texels of four bytes, row 0 at the top; each
// texel's bytes become red, green, blue and alpha as they stand. The file
// appears at outputPath only when complete, replacing an existing one.
// Answers 1 when written, 0 otherwise; libpng's own messages go to stderr.
int WritePng(const std::string& outputPath, const std::uint8_t* texels, std::uint32_t width,
             std::uint32_t height);

}  // namespace quarv

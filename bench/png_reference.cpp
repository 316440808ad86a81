// The yardstick for the PNG export: reads texels already in top-down rows
// from a raw file and encodes them with libpng at its default settings, with
// the same calls the exporter makes and nothing else.
//   quarv_png_reference RAW WIDTH HEIGHT OUT.png
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/rgba_png.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const unsigned long width = std::strtoul(argv[2], nullptr, 10);
  const unsigned long height = std::strtoul(argv[3], nullptr, 10);
  std::vector<unsigned char> texels(width * height * 4);
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr || std::fread(texels.data(), 1, texels.size(), in) != texels.size()) return 1;
  std::fclose(in);
  std::vector<png_bytep> rows(height);
  for (unsigned long r = 0; r < height; ++r) rows[r] = texels.data() + r * width * 4;

  return quarv::testkit::WriteRgbaPng(argv[4], static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                                      rows.data());
}

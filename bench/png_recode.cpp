// The yardstick for an import from PNG: decodes a PNG to 8-bit RGBA with
// libpng and encodes it again at libpng's default settings, nothing else.
//   quarv_png_recode IN.png OUT.png
#include <png.h>

#include <cstdio>
#include <vector>

#include "tools/rgba_png.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop readInfo = png_create_info_struct(reader);
  if (setjmp(png_jmpbuf(reader))) return 1;
  png_init_io(reader, in);
  png_read_info(reader, readInfo);
  png_set_expand(reader);
  png_set_scale_16(reader);
  png_set_gray_to_rgb(reader);
  png_set_add_alpha(reader, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(reader, readInfo);
  const png_uint_32 width = png_get_image_width(reader, readInfo), height = png_get_image_height(reader, readInfo);
  std::vector<unsigned char> texels(std::size_t{width} * height * 4);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 r = 0; r < height; ++r) rows[r] = texels.data() + std::size_t{r} * width * 4;
  png_read_image(reader, rows.data());
  png_read_end(reader, nullptr);
  png_destroy_read_struct(&reader, &readInfo, nullptr);
  std::fclose(in);

  return quarv::testkit::WriteRgbaPng(argv[2], width, height, rows.data());
}

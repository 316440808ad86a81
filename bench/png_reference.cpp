// The yardstick for the PNG export: reads texels already in top-down rows
// from a raw file and encodes them with libpng at its default settings, with
// the same calls the exporter makes and nothing else.
//   quarv_png_reference RAW WIDTH HEIGHT OUT.png
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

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

  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0 ? 0 : 1;
}

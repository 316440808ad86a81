// The yardsticks' PNG write: 8-bit RGBA rows, top-down, encoded by libpng at
// its default settings with the same calls the exporter makes, nothing else.
#pragma once

#include <png.h>

#include <cstdio>

// 0 once `path` holds the PNG, else 1.
inline int WriteRgbaPng(const char* path, png_uint_32 width, png_uint_32 height, png_bytep* rows) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0 ? 0 : 1;
}

// The plain libpng encoding of 8-bit RGBA rows, top-down, at libpng's
// default settings, with the calls the exporter makes and nothing else: the
// yardstick the benchmark times and the reference the tests compare with.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>

namespace quarv::testkit {

// The PNG into `f`, which stays open; false when libpng refused.
inline bool EncodeRgbaPng(std::FILE* f, png_bytep* rows, std::uint32_t width, std::uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The PNG as the file `path`: 0 once it is written, else 1.
inline int WriteRgbaPng(const char* path, std::uint32_t width, std::uint32_t height, png_bytep* rows) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return 1;
  const bool encoded = EncodeRgbaPng(out, rows, width, height);
  return std::fclose(out) == 0 && encoded ? 0 : 1;
}

}  // namespace quarv::testkit

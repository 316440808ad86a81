#include "image/png_writer.h"

#include <png.h>

#include <new>

#include "image/staged_file.h"

namespace quarv {
namespace {

// A libpng error longjmps back into this function, skipping destructors, so
// nothing here owns anything through an object: the structures and the row
// table are plain pointers, released by hand on both ways out.
int EncodePng(std::FILE* out, const std::uint8_t* texels, std::uint32_t width, std::uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return 0;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return 0;
  }
  // Set after setjmp and needed after the jump: volatile keeps its value.
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    delete[] rows;
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);

  // Only now, with the header accepted (height within libpng's limits), is
  // the row table's size known to be sensible.
  rows = new (std::nothrow) png_bytep[height];
  if (rows == nullptr) png_error(png, "out of memory for the row table");
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint32_t r = 0; r < height; ++r) {
    // libpng only reads the rows it is given to write.
    rows[r] = const_cast<png_bytep>(texels + r * stride);
  }
  png_write_image(png, rows);
  png_write_end(png, nullptr);

  delete[] rows;
  png_destroy_write_struct(&png, &info);
  return 1;
}

}  // namespace

int WritePng(const std::string& outputPath, const std::uint8_t* texels, std::uint32_t width,
             std::uint32_t height) {
  StagedFile file(outputPath);
  if (file.stream() == nullptr) return 0;
  if (EncodePng(file.stream(), texels, width, height) != 1) file.MarkFailed();
  return file.Commit() ? 1 : 0;
}

}  // namespace quarv

/*
 * Test helpers built on libpng. DecodePng opens a file and passes it to DecodeInto, which fills a
 * DecodedPng with the header fields and the texels as RGBA, and sets ok false if libpng fails.
 * ReferencePng writes RGBA rows through EncodeRgbaPng to a temporary file and returns its bytes.
 * ChunkTypes lists the chunk types in a file's bytes.
 */
#include "tests/png_util.h"

#include <png.h>

#include <cstdio>

#include "tests/test_util.h"
#include "tools/rgba_png.h"

namespace quarv::test {
namespace {

// Kept apart from the decoder so no C++ object lives across its setjmp.
bool DecodeInto(std::FILE* f, DecodedPng& out, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Failing to create either struct ends here, before the setjmp, with nothing read.
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // libpng reports a read error by jumping back here, so any failure after this point returns
  // false, with out possibly partly filled.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bitDepth = png_get_bit_depth(png, info);
  out.colorType = png_get_color_type(png, info);
  out.interlace = png_get_interlace_type(png, info);
  // An RGB file is read as RGBA with alpha 255, so every caller compares
  // four bytes a texel.
  if (out.colorType == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // The product is taken in size_t so large sides do not wrap in 32 bits; e.g. 100003 by 5 gives
  // 2000060 bytes.
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  rows.resize(out.height);
  // Each row pointer starts width*4 bytes after the one before, into out.rgba; a width of 13 puts
  // rows at 0, 52, 104.
  for (std::uint32_t r = 0; r < out.height; ++r) rows[r] = out.rgba.data() + std::size_t{r} * out.width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::vector<std::uint8_t> ReferencePng(const std::vector<std::uint8_t>& rows, std::uint32_t width,
                                       std::uint32_t height) {
  TempDir dir;
  const std::string path = dir / "reference.png";
  std::vector<png_bytep> pointers(height);
  // A copy is made because libpng takes non-const row pointers and rows is const.
  std::vector<std::uint8_t> copy = rows;
  for (std::uint32_t r = 0; r < height; ++r) pointers[r] = copy.data() + std::size_t{r} * width * 4;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  const bool ok = testkit::EncodeRgbaPng(f, pointers.data(), width, height);
  // The file is closed before it is read back; a failed encode or close returns an empty vector.
  if (std::fclose(f) != 0 || !ok) return {};
  return ReadBytes(path);
}

DecodedPng DecodePng(const std::string& path) {
  DecodedPng out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  std::vector<png_bytep> rows;
  out.ok = DecodeInto(f, out, rows);
  std::fclose(f);
  return out;
}

std::vector<std::string> ChunkTypes(const std::vector<std::uint8_t>& file) {
  std::vector<std::string> types;
  // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so it
  // takes 12 + length bytes; an IHDR of length 13 moves at from 8 to 33.
  std::size_t at = 8;  // signature
  // The size test comes first so that size() - 12 cannot wrap; the walk stops once fewer than 12
  // bytes remain.
  while (file.size() >= 12 && at <= file.size() - 12) {
    const std::uint32_t length = (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
                                 (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
    types.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       file.begin() + static_cast<std::ptrdiff_t>(at + 8));
    at += 12 + std::size_t{length};
  }
  return types;
}

}  // namespace quarv::test

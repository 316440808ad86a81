#include "image/png_reader.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quarv {
namespace {

using Context = PngReader::Context;

Context& ContextOf(png_structp png) { return *static_cast<Context*>(png_get_error_ptr(png)); }

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  Context& context = ContextOf(png);
  std::snprintf(context.message, sizeof context.message, "%s", message != nullptr ? message : "undefined");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {
  // A warning reads on (a bad ancillary chunk): the texels are what count.
}

png_voidp OnAlloc(png_structp png, png_alloc_size_t size) {
  png_voidp block = std::malloc(size);
  if (block == nullptr) static_cast<Context*>(png_get_mem_ptr(png))->noMemory = true;
  return block;
}

void OnFree(png_structp, png_voidp block) { std::free(block); }

void OnRead(png_structp png, png_bytep into, png_size_t count) {
  auto* context = static_cast<Context*>(png_get_io_ptr(png));
  if (!context->source->Read(context->at, into, count).ok()) png_error(png, "the file ends early");
  context->at += count;
}

// The words of a failure: libpng's, or that memory was short.
void Say(const Context& context, std::string& words) {
  words = context.noMemory ? "not enough memory" : context.message;
}

}  // namespace

PngReader::~PngReader() {
  auto png = static_cast<png_structp>(png_);
  auto info = static_cast<png_infop>(info_);
  if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
}

bool PngReader::Start(std::string& words) {
  context_.source = &source_;
  png_structp png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &context_, OnError, OnWarning, &context_, OnAlloc, OnFree);
  if (png == nullptr) {
    context_.noMemory = true;  // all it can fail for, with a matching version
    words = "not enough memory";
    return false;
  }
  png_ = png;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    context_.noMemory = true;
    words = "not enough memory";
    return false;
  }
  info_ = info;
  std::uint8_t signature[8];
  if (!source_.Read(0, signature, sizeof signature).ok() || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    words = "it is no PNG file";
    return false;
  }
  // Nothing here owns anything through an object: a jump back skips no
  // destructor.
  if (setjmp(png_jmpbuf(png))) {
    Say(context_, words);
    return false;
  }
  png_set_read_fn(png, &context_, OnRead);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  // Every kind of PNG to eight bits of red, green, blue and alpha.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  passes_ = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "the rows do not convert to RGBA");
  width_ = width;
  height_ = height;
  started_ = true;
  return true;
}

bool PngReader::Read(std::uint8_t* rgba, std::string& words) {
  if (!started_) {
    words = "it is no PNG file";
    return false;
  }
  started_ = false;
  auto png = static_cast<png_structp>(png_);
  const std::size_t stride = std::size_t{width_} * 4;
  // Row by row for a plain PNG; every pass over every row for an
  // interlaced one, each pass adding its texels to what the rows hold.
  if (setjmp(png_jmpbuf(png))) {
    Say(context_, words);
    return false;
  }
  for (int pass = 0; pass < passes_; ++pass) {
    for (std::uint32_t y = 0; y < height_; ++y) png_read_row(png, rgba + y * stride, nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

}  // namespace quarv

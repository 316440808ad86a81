// PNG input through libpng: any PNG (palette, grey, 16-bit, with or without
// alpha, interlaced) read as 8-bit RGBA, top row first.
#pragma once

#include <cstdint>
#include <string>

#include "platform/input_file.h"

namespace quarv {

// Reads one PNG in two steps, so that the caller can check the sides before
// any memory for the texels is taken. libpng's errors become a false answer
// and its words, never a jump out of this class.
class PngReader {
 public:
  explicit PngReader(platform::ByteSource& source) : source_(source) {}
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // The header: false, with libpng's words (or ours) in `words`, when the
  // bytes are no PNG it can read.
  bool Start(std::string& words);
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Whether a failure was libpng running short of memory, which is no
  // property of the file.
  bool ranShortOfMemory() const { return context_.noMemory; }

  // Every texel, width * height * 4 bytes of red, green, blue and alpha
  // (255 where the PNG has no alpha), rows top first. Once, after Start.
  bool Read(std::uint8_t* rgba, std::string& words);

  // What libpng says; a plain block, so that it outlives a jump.
  struct Context {
    platform::ByteSource* source = nullptr;
    std::uint64_t at = 0;  // the next byte to read
    bool noMemory = false;
    char message[256] = {};
  };

 private:
  platform::ByteSource& source_;
  Context context_;
  void* png_ = nullptr;   // png_structp
  void* info_ = nullptr;  // png_infop
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  int passes_ = 1;
  bool started_ = false;
};

}  // namespace quarv

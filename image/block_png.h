// PNG output for block-compressed textures: the blocks are decoded a row of
// blocks at a time, straight into the bands the PNG writer takes.
#pragma once

#include <cstdint>
#include <string>

#include "image/bc_decoder.h"
#include "image/png_pieces.h"
#include "image/png_writer.h"
#include "platform/input_file.h"
#include "platform/io_result.h"

namespace quarv {

// Decodes the top level of a width x height texture whose blocks are the
// `payloadSize` bytes of `payload` at `payloadOffset` and writes it to
// outputPath as WritePngOnCores does, unfiltered (PngFilters::kNone), on the
// cores `cores` lends, if any. A first pass over the blocks tells whether
// every texel is opaque: the file is then RGB (colour type 2), else RGBA;
// `written`, when given, receives which. Memory follows the width, never the
// height: a few rows of blocks and their texels at a time. A payload shorter
// than the top level gives kShortPayload, a source that ends early
// IoResult::SourceEnded() (kInputShrank), and neither leaves a file; bytes
// past the top level (smaller levels) are not read.
platform::IoResult WriteBlockPng(const std::string& outputPath, platform::ByteSource& payload,
                                 std::uint64_t payloadOffset, std::uint64_t payloadSize, BlockFormat format,
                                 std::uint32_t width, std::uint32_t height, PngPixels* written = nullptr,
                                 CoreShare* cores = nullptr);

// Whether every texel of the top level is opaque, read from the source as
// WriteBlockPng reads it: false with `read` not ok where the source ends.
bool BlockTextureIsOpaque(platform::ByteSource& payload, std::uint64_t payloadOffset, BlockFormat format,
                          std::uint32_t width, std::uint32_t height, platform::IoResult& read);

}  // namespace quarv

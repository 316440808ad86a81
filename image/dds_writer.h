// DDS output for block-compressed textures: a 128-byte header (the first
// program's fixed one, or the standard one that readers expect) followed by
// the compressed payload exactly as the asset stores it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/bc_decoder.h"
#include "platform/input_file.h"
#include "platform/io_result.h"

namespace quarv {

inline constexpr std::size_t kDdsHeaderSize = 128;  // "DDS " magic + 124-byte header

using DdsHeader = std::array<std::uint8_t, kDdsHeaderSize>;

// Fills the header; only the dimensions and the four-character code vary.
DdsHeader EncodeDdsHeader(std::uint32_t width, std::uint32_t height, const std::uint8_t fourCC[4]);

// The number of whole levels, the top one first and each half the one before
// down to 1 x 1, that `payloadSize` bytes hold; 0 when they hold less than
// the top level. A texture with a side of 0 has one level, of no bytes.
std::uint32_t CompleteMipLevels(BlockFormat format, std::uint32_t width, std::uint32_t height,
                                std::uint64_t payloadSize);

// The header that readers of DDS files expect: the top level's real linear
// size (0xFFFFFFFF where it does not fit in 32 bits), the four-character code
// alone as pixel format, and a mipmap count, with its flag and caps, only
// when the payload holds more than one complete level (CompleteMipLevels).
DdsHeader EncodeStandardDdsHeader(std::uint32_t width, std::uint32_t height, BlockFormat format,
                                  std::uint64_t payloadSize);

// Whether the standard header can describe a texture of these sides. A side
// of 0 holds no texel, and a DDS with one (a linear size of 0) is opened by
// no reader: false, and the refusal said on stderr in one line, as libpng
// says why it refuses the same texture as PNG.
bool StandardDdsHeaderTakes(std::uint32_t width, std::uint32_t height);

// Writes `header`, then `payloadSize` bytes copied from `payload` at
// `payloadOffset`, as WriteDds does.
platform::IoResult WriteDdsWithHeader(const std::string& outputPath, const DdsHeader& header,
                                      platform::ByteSource& payload, std::uint64_t payloadOffset,
                                      std::uint32_t payloadSize);

// Writes the header, then `payloadSize` bytes copied from `payload` at
// `payloadOffset`, to outputPath; an existing file is replaced only once the
// new one is complete, and on any failure nothing is left.
platform::IoResult WriteDds(const std::string& outputPath, platform::ByteSource& payload, std::uint64_t payloadOffset,
                            std::uint32_t payloadSize, std::uint32_t width, std::uint32_t height,
                            const std::uint8_t fourCC[4]);

}  // namespace quarv

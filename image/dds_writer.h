// DDS output for block-compressed textures: a fixed 128-byte header followed
// by the compressed payload exactly as the asset stores it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/input_file.h"
#include "platform/io_result.h"

namespace quarv {

inline constexpr std::size_t kDdsHeaderSize = 128;  // "DDS " magic + 124-byte header

using DdsHeader = std::array<std::uint8_t, kDdsHeaderSize>;

// Fills the header; only the dimensions and the four-character code vary.
DdsHeader EncodeDdsHeader(std::uint32_t width, std::uint32_t height, const std::uint8_t fourCC[4]);

// Writes the header, then `payloadSize` bytes copied from `payload` at
// `payloadOffset`, to outputPath; an existing file is replaced only once the
// new one is complete, and on any failure nothing is left.
platform::IoResult WriteDds(const std::string& outputPath, platform::ByteSource& payload,
                            std::uint64_t payloadOffset, std::uint32_t payloadSize, std::uint32_t width,
                            std::uint32_t height, const std::uint8_t fourCC[4]);

}  // namespace quarv

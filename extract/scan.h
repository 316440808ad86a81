// Finding the texture in an asset's bytes. The asset is never parsed: the
// first texture tag in its bytes decides, and everything else is found at
// fixed distances from that tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/texture_kinds.h"
#include "platform/input_file.h"

namespace quarv {

struct TextureLocation {
  TextureTag tag = TextureTag::Dxt1;
  std::uint64_t offset = 0;  // T: first byte of the tag
  std::uint32_t width = 0;   // big-endian word at T - 143
  std::uint32_t height = 0;  // big-endian word at T - 139
};

// Asset layout, relative to the file start or to the tag.
inline constexpr std::uint8_t kMagic[4] = {'Q', 'U', 'A', 'R'};
inline constexpr std::uint64_t kPayloadSizeOffset = 72;
inline constexpr std::uint64_t kWidthBeforeTag = 143;
inline constexpr std::uint64_t kHeightBeforeTag = 139;
inline constexpr std::uint64_t kBlockPayloadAfterTag = 42;
inline constexpr std::uint64_t kTexelsAfterTag = 43;

// Every number in an asset is an unsigned 32-bit big-endian word.
inline std::uint32_t ReadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Where a texture's data lies: the payload of a block-compressed tag, the
// Morton-ordered texels of an uncompressed one.
struct TextureExtent {
  TextureLocation location;
  std::uint64_t dataOffset = 0;
  std::uint64_t dataSize = 0;  // what the tag calls for (saturated), even past the file's end
};

// Chunks start small, so that an asset whose tag is near its start costs
// little, and grow to this size for the long scans.
inline constexpr std::size_t kScanChunkSize = std::size_t{4} << 20;
inline constexpr std::size_t kFirstScanChunkSize = 64 * 1024;

// Magic, scan and bounds, over a source read a chunk at a time (chunks
// growing from firstChunkSize to chunkSize): memory stays bounded by
// chunkSize whatever the file's size. The scan takes the earliest offset p
// (p + 5 < size) holding a tag whose dimension words lie inside the file;
// tags closer than 143 bytes to the start are passed over. Answers kNone,
// kNotAnAsset, kNoTag, kDataPastEnd (the extent then says how far),
// kInputShrank, or kScanNoMemory (no memory for the scan's window).
Error LocateTexture(platform::ByteSource& source, TextureExtent& extent, std::size_t chunkSize = kScanChunkSize,
                    std::size_t firstChunkSize = kFirstScanChunkSize);

}  // namespace quarv

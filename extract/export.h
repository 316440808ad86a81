// Exporting the texture of one asset file. The asset is never parsed: the
// first texture tag in its bytes decides, and everything else is found at
// fixed distances from that tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quarv {

// Printed as the error type of a failure line, so the numbers are fixed.
enum ExportResult : int {
  Success = 0,
  OpenFailed = 1,     // the path is not a readable regular file
  NotRecognized = 2,  // not an asset, no usable tag, or it cannot be read whole
  WriteFailed = 3,    // the image file was not written
};

enum class TextureTag { Dxt1, Dxt5, Argb8, Rgba8 };

struct TextureLocation {
  TextureTag tag = TextureTag::Dxt1;
  std::uint64_t offset = 0;  // T: first byte of the tag
  std::uint32_t width = 0;   // big-endian word at T - 143
  std::uint32_t height = 0;  // big-endian word at T - 139
};

// Asset layout, relative to the file start or to the tag.
inline constexpr std::uint64_t kPayloadSizeOffset = 72;
inline constexpr std::uint64_t kWidthBeforeTag = 143;
inline constexpr std::uint64_t kHeightBeforeTag = 139;
inline constexpr std::uint64_t kBlockPayloadAfterTag = 42;
inline constexpr std::uint64_t kTexelsAfterTag = 43;

bool IsBlockCompressed(TextureTag tag);

// Every number in an asset is an unsigned 32-bit big-endian word.
inline std::uint32_t ReadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The earliest offset p (p + 5 < size) holding a tag whose dimension words lie
// inside the file; tags closer than 143 bytes to the start are passed over.
bool FindTexture(const std::uint8_t* bytes, std::uint64_t size, TextureLocation& found);

// The same scan over a source read a chunk at a time (chunks growing from
// firstChunkSize to chunkSize), with what it saw on the way that the bounds
// need: the tag's bytes and the payload size word at offset 72.
struct StreamedTag {
  TextureLocation location;
  std::uint8_t fourCC[4] = {};
  std::uint8_t sizeWord[4] = {};
};
bool FindTexture(platform::ByteSource& source, std::size_t chunkSize, std::size_t firstChunkSize,
                 StreamedTag& found);

// What an asset held in memory yields before anything is written: for a
// block-compressed tag the payload to copy, for an uncompressed one the
// Morton-ordered texels. `data` points into the caller's bytes.
struct TextureSource {
  TextureLocation location;
  const std::uint8_t* data = nullptr;
  std::uint64_t dataSize = 0;
};

// Magic, scan and bounds: Success, or NotRecognized when the bytes are no
// asset, hold no usable tag, or the texture would run past their end.
ExportResult LocateTexture(const std::uint8_t* bytes, std::uint64_t size, TextureSource& source);

// What the same steps yield for an asset read a chunk at a time: where the
// data lies, to be read or copied from the source afterwards.
struct TextureExtent {
  TextureLocation location;
  std::uint8_t fourCC[4] = {};  // the tag's first four bytes as stored
  std::uint64_t dataOffset = 0;
  std::uint64_t dataSize = 0;
};

// Chunks start small, so that an asset whose tag is near its start costs
// little, and grow to this size for the long scans.
inline constexpr std::size_t kScanChunkSize = std::size_t{4} << 20;

// The answer of the in-memory LocateTexture for the bytes the source holds,
// found in memory bounded by chunkSize whatever the file's size; a source
// that cannot be read (or ends before its size) is NotRecognized.
ExportResult LocateTexture(platform::ByteSource& source, TextureExtent& extent,
                           std::size_t chunkSize = kScanChunkSize, std::size_t firstChunkSize = 64 * 1024);

// The output path beside `input`: the file name loses its last ".quarv" and
// what follows, then is cut after its last `extension` or has it appended.
std::string MakeOutputPath(const std::string& input, const std::string& extension);

ExportResult ExportFile(const std::string& path);

}  // namespace quarv

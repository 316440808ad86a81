/*
 * Builds the 128-byte DDS header in two forms and writes a header followed by a payload copied
 * from a source. EncodeDdsHeader fills a fixed header whose flags never depend on the payload.
 * EncodeStandardDdsHeader instead asks CompleteMipLevels how many whole levels the payload holds,
 * and sets the mipmap flag, count and caps only for more than one. WriteDds joins the fixed header
 * to WriteDdsWithHeader, which writes into a PendingFile and hands it any failure before
 * publishing.
 */
#include "image/dds_writer.h"

#include <cstdio>

#include "platform/pending_file.h"

namespace quarv {
namespace {

// Field offsets within the 128 bytes (magic included) and the values this
// tool writes. The flags look inconsistent (a linear-size flag with size 0,
// mipmap caps with one level, alpha pixels for DXT1), but readers of these
// files have always received exactly this header, so it stays.
constexpr std::size_t kMagic = 0;
// Offsets count from the start of the file, so the header structure proper begins at kSize.
constexpr std::size_t kSize = 4;
constexpr std::size_t kFlags = 8;
constexpr std::size_t kHeight = 12;
constexpr std::size_t kWidth = 16;
constexpr std::size_t kPitchOrLinearSize = 20;
constexpr std::size_t kMipMapCount = 28;
constexpr std::size_t kPixelFormatSize = 76;
constexpr std::size_t kPixelFormatFlags = 80;
constexpr std::size_t kFourCC = 84;
constexpr std::size_t kCaps = 108;

// Written by PutLe32, least significant byte first, this lands as the four magic bytes.
constexpr std::uint32_t kMagicValue = 0x20534444;  // "DDS " read little-endian
constexpr std::uint32_t kHeaderStructSize = 124;
constexpr std::uint32_t kPixelFormatStructSize = 32;

// The standard DDS header, pixel-format and caps flag values.
constexpr std::uint32_t DDSD_CAPS = 0x1;
constexpr std::uint32_t DDSD_HEIGHT = 0x2;
constexpr std::uint32_t DDSD_WIDTH = 0x4;
constexpr std::uint32_t DDSD_PIXELFORMAT = 0x1000;
constexpr std::uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr std::uint32_t DDSD_LINEARSIZE = 0x80000;
constexpr std::uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr std::uint32_t DDPF_FOURCC = 0x4;
constexpr std::uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr std::uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr std::uint32_t DDSCAPS_MIPMAP = 0x400000;

constexpr std::uint32_t kHeaderFlags =
    DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT | DDSD_LINEARSIZE;
constexpr std::uint32_t kCapsValue = DDSCAPS_COMPLEX | DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
// Pins the fixed header's words, so that a change to any flag constant cannot change the bytes
// EncodeDdsHeader writes.
static_assert(kHeaderFlags == 0x000A1007);
static_assert(kCapsValue == 0x00401008);
// The size field counts 124 bytes, which leave out the magic.
static_assert(kHeaderStructSize + 4 == kDdsHeaderSize);

// The standard header: only the flags that describe what the file holds.
constexpr std::uint32_t kStandardFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_LINEARSIZE;
constexpr std::uint32_t kStandardMipFlags = kStandardFlags | DDSD_MIPMAPCOUNT;
constexpr std::uint32_t kStandardCaps = DDSCAPS_TEXTURE;
constexpr std::uint32_t kStandardMipCaps = DDSCAPS_TEXTURE | DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
static_assert(kStandardFlags == 0x00081007 && kStandardMipFlags == 0x000A1007);
static_assert(kStandardCaps == 0x00001000 && kStandardMipCaps == 0x00401008);

// Least significant byte first, as DDS readers expect on any host.
void PutLe32(DdsHeader& header, std::size_t offset, std::uint32_t value) {
  header[offset] = static_cast<std::uint8_t>(value);
  header[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  header[offset + 2] = static_cast<std::uint8_t>(value >> 16);
  header[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace

DdsHeader EncodeDdsHeader(std::uint32_t width, std::uint32_t height, const std::uint8_t fourCC[4]) {
  DdsHeader header{};  // every field not set below is 0
  PutLe32(header, kMagic, kMagicValue);
  PutLe32(header, kSize, kHeaderStructSize);
  PutLe32(header, kFlags, kHeaderFlags);
  PutLe32(header, kHeight, height);
  PutLe32(header, kWidth, width);
  // The linear size stays 0 here even though its flag is set.
  PutLe32(header, kMipMapCount, 1);
  PutLe32(header, kPixelFormatSize, kPixelFormatStructSize);
  PutLe32(header, kPixelFormatFlags, DDPF_ALPHAPIXELS | DDPF_FOURCC);
  // Copied byte by byte, so the code needs no terminator.
  for (std::size_t i = 0; i < 4; ++i) header[kFourCC + i] = fourCC[i];  // as stored, not as a number
  PutLe32(header, kCaps, kCapsValue);
  return header;
}

std::uint32_t CompleteMipLevels(BlockFormat format, std::uint32_t width, std::uint32_t height,
                                std::uint64_t payloadSize) {
  // Returning before the loop gives such a texture its one level, of no bytes.
  if (width == 0 || height == 0) return 1;
  std::uint32_t levels = 0;
  std::uint64_t left = payloadSize;
  for (;;) {
    const std::uint64_t level = BlockLevelBytes(format, width, height);
    if (level > left) break;
    left -= level;
    ++levels;
    // Halving keeps 1 x 1 at 1 x 1, so without this stop that level would be counted again on each
    // pass until the payload ran short.
    if (width == 1 && height == 1) break;
    // Each side halves on its own and stays at 1: 8 x 2 goes to 4 x 1, 2 x 1, then 1 x 1.
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  return levels;
}

DdsHeader EncodeStandardDdsHeader(std::uint32_t width, std::uint32_t height, BlockFormat format,
                                  std::uint64_t payloadSize) {
  // Taken from the sides alone, even when the payload is shorter than the top level.
  const std::uint64_t topLevel = BlockLevelBytes(format, width, height);
  const std::uint32_t levels = CompleteMipLevels(format, width, height, payloadSize);
  // With levels 0 or 1 the header takes the plain flags and caps, and the count field stays 0.
  const bool mipmapped = levels > 1;
  DdsHeader header{};  // every field not set below is 0, the mipmap count too without its flag
  PutLe32(header, kMagic, kMagicValue);
  PutLe32(header, kSize, kHeaderStructSize);
  PutLe32(header, kFlags, mipmapped ? kStandardMipFlags : kStandardFlags);
  PutLe32(header, kHeight, height);
  PutLe32(header, kWidth, width);
  // A top level of 2^32 bytes or more cannot be stored in this field.
  PutLe32(header, kPitchOrLinearSize, topLevel > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(topLevel));
  if (mipmapped) PutLe32(header, kMipMapCount, levels);
  PutLe32(header, kPixelFormatSize, kPixelFormatStructSize);
  PutLe32(header, kPixelFormatFlags, DDPF_FOURCC);
  const std::string_view fourCC = KindOf(format).fourCC;
  for (std::size_t i = 0; i < 4; ++i) header[kFourCC + i] = static_cast<std::uint8_t>(fourCC[i]);
  PutLe32(header, kCaps, mipmapped ? kStandardMipCaps : kStandardCaps);
  return header;
}

// The check writes the refusal itself, so a caller only needs the boolean.
bool StandardDdsHeaderTakes(std::uint32_t width, std::uint32_t height) {
  if (width != 0 && height != 0) return true;
  // One call, so that lines of exports running at once never interleave.
  std::fputs(width == 0 ? "DDS error: the image's width is 0\n" : "DDS error: the image's height is 0\n", stderr);
  return false;
}

platform::IoResult WriteDds(const std::string& outputPath, platform::ByteSource& payload, std::uint64_t payloadOffset,
                            std::uint32_t payloadSize, std::uint32_t width, std::uint32_t height,
                            const std::uint8_t fourCC[4]) {
  return WriteDdsWithHeader(outputPath, EncodeDdsHeader(width, height, fourCC), payload, payloadOffset, payloadSize);
}

platform::IoResult WriteDdsWithHeader(const std::string& outputPath, const DdsHeader& header,
                                      platform::ByteSource& payload, std::uint64_t payloadOffset,
                                      std::uint32_t payloadSize) {
  platform::PendingFile file(outputPath);
  // With no stream nothing is written, and Publish's result is returned as it is.
  if (file.stream() == nullptr) return file.Publish();
  // The payload is copied only after the whole header was written, so a short header never has
  // data after it.
  if (std::fwrite(header.data(), 1, header.size(), file.stream()) != header.size()) {
    file.Fail(platform::IoResult::Failed(platform::LastStreamError()));
  } else {
    // Fail receives the copy's result whether it succeeded or not.
    file.Fail(payload.CopyTo(payloadOffset, payloadSize, file));
  }
  return file.Publish();
}

}  // namespace quarv

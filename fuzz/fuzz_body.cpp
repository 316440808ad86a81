#include "fuzz/fuzz_body.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "extract/export.h"
#include "image/bc_decoder.h"
#include "image/bc_encoder.h"
#include "image/dds_reader.h"
#include "image/dds_writer.h"
#include "image/morton.h"
#include "image/png_reader.h"
#include "platform/paths.h"
#include "tools/memory_source.h"
#include "tools/reference_morton.h"
#include "tools/reference_scan.h"

namespace quarv::fuzz {
namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Properties of the output name that must hold for any input string: it ends
// in the extension, and the folder part of the input is kept as it was.
void ExerciseOutputPath(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size < 96 ? size : 96);
  const std::size_t folderEnd = platform::FileNameStart(input);
  for (const char* extension : {".dds", ".png"}) {
    const std::string output = MakeOutputPath(input, extension);
    Check(output.size() >= 4 && output.compare(output.size() - 4, 4, extension) == 0);
    Check(output.compare(0, folderEnd, input, 0, folderEnd) == 0);
  }
}

// The standard header and the block decoder over the payload as it is: the
// levels counted fit in it, and each row of blocks it holds whole decodes
// into a band of exactly its size (a stray write is a sanitizer report),
// whose alpha agrees with the opacity read from the indices alone.
void ExerciseBlocks(BlockFormat format, const std::uint8_t* payload, std::uint64_t size, std::uint32_t width,
                    std::uint32_t height) {
  const DdsHeader header = EncodeStandardDdsHeader(width, height, format, size);
  const std::uint32_t levels = CompleteMipLevels(format, width, height, size);
  const std::uint64_t top = BlockLevelBytes(format, width, height);
  Check((levels == 0) == (top > size) && levels <= 33);
  Check(static_cast<std::uint32_t>(header[28] | header[29] << 8) == (levels > 1 ? levels : 0));
  const std::uint64_t rowBytes = BlockRowBytes(format, width);
  if (width == 0 || height == 0 || rowBytes > size) return;
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint32_t by = 0; by < BlocksAlong(height) && rowBytes <= size - by * rowBytes; ++by) {
    const std::uint32_t rows = height - by * 4 < 4 ? height - by * 4 : 4;
    std::unique_ptr<std::uint8_t[]> band(new std::uint8_t[rows * stride]);
    std::unique_ptr<std::uint8_t[]> blocks(new std::uint8_t[rowBytes]);
    std::memcpy(blocks.get(), payload + by * rowBytes, rowBytes);
    DecodeBlockRow(format, blocks.get(), width, rows, band.get(), stride);
    bool opaque = true;
    for (std::size_t i = 3; i < rows * stride; i += 4) opaque = opaque && band[i] == 255;
    Check(opaque == BlockRowIsOpaque(format, blocks.get(), width, rows));
  }
}

// The readers of an import's images, on the input taken as an image: a DDS
// header is read within its bytes; a PNG either fails with libpng's words
// or fills exactly its texels (kept small, so the fuzzer stays quick).
void ExerciseImages(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  DdsInfo info;
  std::string words;
  if (ReadDdsHeader(copy.get(), size, info, words)) {
    Check(info.dataOffset == kDdsLegacyHeaderSize || info.dataOffset == kDdsDx10HeaderSize);
    Check(info.dataOffset <= size && !info.holds.empty());
  } else {
    Check(!words.empty());
  }
  testkit::MemorySource source(copy.get(), size);
  PngReader reader(source);
  if (!reader.Start(words)) {
    Check(!words.empty());
    return;
  }
  const std::uint64_t texels = std::uint64_t{reader.width()} * reader.height();
  if (texels == 0 || texels > (std::uint64_t{1} << 16)) return;
  std::unique_ptr<std::uint8_t[]> rgba(new std::uint8_t[texels * 4]);
  if (!reader.Read(rgba.get(), words)) Check(!words.empty());
}

// The way back from the stored order: each stored texel's place, as the
// walk of an import computes it, is where the export's bands put it.
void ExerciseMortonWalk(const std::uint8_t* texels, const std::uint8_t* rows, std::uint32_t width,
                        std::uint32_t height) {
  MortonWalk walk(width, height);
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint64_t i = 0; i < std::uint64_t{width} * height; ++i) {
    std::uint32_t column = 0, row = 0;
    if (!walk.Next(column, row)) continue;
    Check(column < width && row < height);
    Check(std::memcmp(rows + row * stride + std::size_t{column} * 4, texels + i * 4, 4) == 0);
  }
}

// Any 16 texels encode into a block that decodes with BC1's one bit of
// alpha where the texels' alpha says so.
void ExerciseEncoder(const std::uint8_t* data, std::size_t size) {
  if (size < 64) return;
  std::uint8_t texels[64];
  std::memcpy(texels, data + size - 64, 64);
  std::uint8_t block[16];
  EncodeBlock(BlockFormat::kBc1, texels, block);
  std::uint8_t decoded[64];
  DecodeBlockRow(BlockFormat::kBc1, block, 4, 4, decoded, 16);
  for (int i = 0; i < 16; ++i) Check((decoded[i * 4 + 3] == 255) == (texels[i * 4 + 3] >= 128));
  EncodeBlock(BlockFormat::kBc3, texels, block);
}

}  // namespace

void ExerciseExport(const std::uint8_t* data, std::size_t size) {
  ExerciseOutputPath(data, size);
  ExerciseImages(data, size);
  ExerciseEncoder(data, size);
  ExerciseDecoder(data, size);

  // A copy of exactly the file's size, so that a read one byte too far is a
  // sanitizer report.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const testkit::ReferenceTexture reference = testkit::ReferenceLocate(copy.get(), size);

  // The streaming scan, in chunks as small as the input suggests, must give
  // the plain reference's answer and extent.
  const std::size_t chunk = size > 0 ? 1 + data[size - 1] % 40 : 1;
  testkit::MemorySource streamed(copy.get(), size);
  TextureExtent extent;
  const bool found = LocateTexture(streamed, extent, chunk, size > 1 ? 1 + data[size - 2] % 8 : 1) == Error::kNone;
  Check(found == reference.usable);
  if (!found) return;
  const TextureLocation& loc = extent.location;
  Check(loc.offset == reference.tagOffset &&
        std::strcmp(TagText(loc.tag), testkit::kReferenceTags[reference.tagIndex]) == 0 &&
        loc.width == reference.width && loc.height == reference.height && extent.dataOffset == reference.dataOffset &&
        extent.dataSize == reference.dataSize);
  Check(extent.dataOffset <= size && extent.dataSize <= size - extent.dataOffset);
  const std::uint8_t* texels = copy.get() + extent.dataOffset;
  if (IsBlockCompressed(loc.tag)) {
    const DdsHeader header =
        EncodeDdsHeader(loc.width, loc.height, reinterpret_cast<const std::uint8_t*>(KindOf(loc.tag).fourCC.data()));
    Check(header[0] == 'D' && std::memcmp(header.data() + 84, KindOf(loc.tag).fourCC.data(), 4) == 0);
    // Touch the whole payload the writer would copy.
    volatile std::uint8_t sum = 0;
    for (std::uint64_t i = 0; i < extent.dataSize; ++i) sum = static_cast<std::uint8_t>(sum + texels[i]);
    ExerciseBlocks(BlockFormatOf(loc.tag), texels, extent.dataSize, loc.width, loc.height);
    return;
  }
  Check(extent.dataSize == std::uint64_t{loc.width} * loc.height * 4);
  // The bands the PNG export hands on, each in a block of exactly its size,
  // must hold what the plain walk places there, zeros where no texel lands.
  std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[extent.dataSize > 0 ? extent.dataSize : 1]());
  testkit::ReferenceUnswizzle(rows.get(), texels, loc.width, loc.height);
  const std::uint32_t bandRows = UnswizzleBandRows(loc.width, loc.height);
  const std::size_t stride = std::size_t{loc.width} * 4;
  for (std::uint32_t first = 0; first < loc.height && stride > 0; first += bandRows) {
    const std::uint32_t count = loc.height - first < bandRows ? loc.height - first : bandRows;
    std::unique_ptr<std::uint8_t[]> band(new std::uint8_t[count * stride]());
    UnswizzleMorton(band.get(), texels, loc.width, loc.height, first, count);
    Check(std::memcmp(band.get(), rows.get() + first * stride, count * stride) == 0);
  }
  ExerciseMortonWalk(texels, rows.get(), loc.width, loc.height);
}

}  // namespace quarv::fuzz

#include "image/block_png.h"

#include "platform/buffer.h"

namespace quarv {
namespace {

// How many rows of blocks one read takes: enough that a narrow texture is
// not read a few hundred bytes at a time, few enough that a wide one costs
// little memory.
constexpr std::uint64_t kReadBytes = 64 * 1024;

std::uint32_t BlockRowsPerRead(std::uint64_t rowBytes, std::uint32_t blocksDown) {
  const std::uint64_t rows = rowBytes > 0 && rowBytes < kReadBytes ? kReadBytes / rowBytes : 1;
  return rows < blocksDown ? static_cast<std::uint32_t>(rows) : (blocksDown > 0 ? blocksDown : 1);
}

struct BlockBands {
  platform::ByteSource* source;
  std::uint64_t offset;    // of the first row of blocks
  std::uint64_t rowBytes;  // of one row of blocks
  BlockFormat format;
  std::uint32_t width;
  std::uint8_t* blocks;  // rows of blocks as read
  std::uint8_t* band;    // their texels
};

const std::uint8_t* NextBlockBand(void* context, std::uint32_t first, std::uint32_t count) {
  const auto* b = static_cast<const BlockBands*>(context);
  // Bands start at multiples of 4 rows: each is whole rows of blocks.
  const std::uint32_t firstBlockRow = first / kBlockSide;
  const std::uint32_t blockRows = BlocksAlong(count);
  if (!b->source->Read(b->offset + firstBlockRow * b->rowBytes, b->blocks, blockRows * b->rowBytes).ok()) {
    return nullptr;
  }
  const std::size_t stride = std::size_t{b->width} * 4;
  for (std::uint32_t r = 0; r < blockRows; ++r) {
    const std::uint32_t left = count - r * kBlockSide;
    DecodeBlockRow(b->format, b->blocks + r * b->rowBytes, b->width, left < kBlockSide ? left : kBlockSide,
                   b->band + std::size_t{r} * kBlockSide * stride, stride);
  }
  return b->band;
}

}  // namespace

bool BlockTextureIsOpaque(platform::ByteSource& payload, std::uint64_t payloadOffset, BlockFormat format,
                          std::uint32_t width, std::uint32_t height, platform::IoResult& read) {
  read = platform::IoResult::Done();
  const std::uint64_t rowBytes = BlockRowBytes(format, width);
  const std::uint32_t blocksDown = BlocksAlong(height);
  const std::uint32_t perRead = BlockRowsPerRead(rowBytes, blocksDown);
  const platform::Buffer blocks = platform::AllocateBuffer(perRead * rowBytes);
  if (blocks == nullptr) {
    read = platform::IoResult::Failed(Error::kNoMemory);
    return false;
  }
  for (std::uint32_t by = 0; by < blocksDown; by += perRead) {
    const std::uint32_t rows = blocksDown - by < perRead ? blocksDown - by : perRead;
    read = payload.Read(payloadOffset + by * rowBytes, blocks.get(), rows * rowBytes);
    if (!read.ok()) return false;
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t left = height - (by + r) * kBlockSide;
      if (!BlockRowIsOpaque(format, blocks.get() + r * rowBytes, width, left < kBlockSide ? left : kBlockSide)) {
        return false;
      }
    }
  }
  return true;
}

platform::IoResult WriteBlockPng(const std::string& outputPath, platform::ByteSource& payload,
                                 std::uint64_t payloadOffset, std::uint64_t payloadSize, BlockFormat format,
                                 std::uint32_t width, std::uint32_t height, PngPixels* written, CoreShare* cores) {
  if (BlockLevelBytes(format, width, height) > payloadSize) return platform::IoResult::Failed(Error::kShortPayload);
  platform::IoResult read;
  const PngPixels pixels =
      BlockTextureIsOpaque(payload, payloadOffset, format, width, height, read) ? PngPixels::kRgb : PngPixels::kRgba;
  if (!read.ok()) return read;
  if (written != nullptr) *written = pixels;

  // A side of 0 gives buffers of no bytes; libpng refuses such a header
  // before it asks for any band.
  const std::uint64_t rowBytes = BlockRowBytes(format, width);
  const std::uint32_t perRead = BlockRowsPerRead(rowBytes, BlocksAlong(height));
  const platform::Buffer blocks = platform::AllocateBuffer(perRead * rowBytes);
  const platform::Buffer band = platform::AllocateBuffer(std::uint64_t{perRead} * kBlockSide * width * 4);
  if (blocks == nullptr || band == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
  BlockBands context{&payload, payloadOffset, rowBytes, format, width, blocks.get(), band.get()};
  RowBands bands;
  bands.bandRows = perRead * kBlockSide;
  bands.rows = NextBlockBand;
  bands.context = &context;
  return WritePngOnCores(outputPath, width, height, bands, pixels, PngFilters::kNone, cores);
}

}  // namespace quarv

#include "extract/export.h"

#include <algorithm>
#include <cstring>

#include "image/dds_writer.h"
#include "image/morton.h"
#include "image/png_writer.h"
#include "platform/platform.h"

namespace quarv {
namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'U', 'A', 'R'};

// Where the data of a located tag lies, or NotRecognized when it would run
// past the end of a file of `size` bytes. Bounds are compared as "length >
// room left", which cannot overflow.
ExportResult DataExtent(const TextureLocation& location, std::uint32_t sizeWord, std::uint64_t size,
                        std::uint64_t& start, std::uint64_t& length) {
  const bool block = IsBlockCompressed(location.tag);
  start = location.offset + (block ? kBlockPayloadAfterTag : kTexelsAfterTag);
  if (start > size) return NotRecognized;
  if (block) {
    length = sizeWord;
    return length > size - start ? NotRecognized : Success;
  }
  // Up to 2^64 - 2^33 + 1: fits, and is checked before the times four.
  const std::uint64_t texels = std::uint64_t{location.width} * location.height;
  if (texels > (size - start) / 4) return NotRecognized;
  length = texels * 4;
  return Success;
}

ExportResult FromStatus(WriteStatus status) {
  switch (status) {
    case WriteStatus::kWritten:
      return Success;
    case WriteStatus::kSourceEnded:
      return NotRecognized;  // the asset shrank under us: what it holds now is no texture
    case WriteStatus::kFailed:
      break;
  }
  return WriteFailed;
}

// The texels stay in stored order; each band of rows is put together just
// before libpng takes it.
struct MortonBands {
  const std::uint8_t* texels;
  std::uint8_t* band;
  std::uint32_t width, height;
};

const std::uint8_t* NextBand(void* context, std::uint32_t first, std::uint32_t count) {
  const auto* m = static_cast<const MortonBands*>(context);
  UnswizzleBand(m->band, m->texels, m->width, m->height, first, count);
  return m->band;
}

ExportResult ExportUncompressed(platform::InputFile& input, const TextureExtent& extent,
                                const std::string& output) {
  const std::uint32_t width = extent.location.width, height = extent.location.height;
  const platform::Buffer texels = platform::AllocateBuffer(extent.dataSize, false);
  if (texels == nullptr) return WriteFailed;
  if (!platform::ReadExactly(input, extent.dataOffset, texels.get(), extent.dataSize)) return NotRecognized;
  // A side of 0 gives a band of no bytes; libpng refuses such a header
  // before it asks for any band.
  const std::uint32_t bandRows = UnswizzleBandRows(width, height);
  const platform::Buffer band = platform::AllocateBuffer(std::uint64_t{bandRows} * width * 4, false);
  if (band == nullptr) return WriteFailed;
  MortonBands context{texels.get(), band.get(), width, height};
  RowBands bands;
  bands.bandRows = bandRows;
  bands.rows = NextBand;
  bands.context = &context;
  return WritePng(output, width, height, bands) == 1 ? Success : WriteFailed;
}

}  // namespace

ExportResult LocateTexture(const std::uint8_t* bytes, std::uint64_t size, TextureSource& source) {
  if (size < sizeof kMagic || !std::equal(kMagic, kMagic + 4, bytes)) return NotRecognized;
  TextureLocation location;
  if (!FindTexture(bytes, size, location)) return NotRecognized;
  // A usable tag lies at least 143 bytes in, so the size word at 72 is inside.
  static_assert(kPayloadSizeOffset + 4 <= kWidthBeforeTag);
  std::uint64_t start = 0, length = 0;
  if (DataExtent(location, ReadBe32(bytes + kPayloadSizeOffset), size, start, length) != Success) {
    return NotRecognized;
  }
  source.location = location;
  source.data = bytes + start;
  source.dataSize = length;
  return Success;
}

ExportResult LocateTexture(platform::ByteSource& source, TextureExtent& extent, std::size_t chunkSize,
                           std::size_t firstChunkSize) {
  // The magic first, on its own: a file that is no asset costs four bytes.
  std::uint8_t magic[sizeof kMagic];
  if (source.Size() < sizeof kMagic || !platform::ReadExactly(source, 0, magic, sizeof magic) ||
      !std::equal(kMagic, kMagic + 4, magic)) {
    return NotRecognized;
  }
  StreamedTag found;
  if (!FindTexture(source, chunkSize, firstChunkSize, found)) return NotRecognized;
  std::uint64_t start = 0, length = 0;
  if (DataExtent(found.location, ReadBe32(found.sizeWord), source.Size(), start, length) != Success) {
    return NotRecognized;
  }
  extent.location = found.location;
  std::memcpy(extent.fourCC, found.fourCC, 4);
  extent.dataOffset = start;
  extent.dataSize = length;
  return Success;
}

std::string MakeOutputPath(const std::string& input, const std::string& extension) {
  // Both rules look at the file name only: applied to the whole path, a
  // folder such as "old.dds.set" would swallow the name and send the output
  // outside the input's folder.
  const std::size_t nameStart = platform::FileNameStart(input);
  const std::size_t quarv = input.rfind(".quarv");
  const std::string stem =
      (quarv != std::string::npos && quarv >= nameStart) ? input.substr(0, quarv) : input;
  const std::size_t ext = stem.rfind(extension);
  if (ext != std::string::npos && ext >= nameStart) return stem.substr(0, ext + extension.size());
  return stem + extension;
}

ExportResult ExportFile(const std::string& path) {
  platform::InputFile input;
  if (!input.Open(path)) return OpenFailed;

  TextureExtent extent;
  const ExportResult located = LocateTexture(input, extent);
  if (located != Success) return located;
  const bool block = IsBlockCompressed(extent.location.tag);
  const std::string output = MakeOutputPath(path, block ? ".dds" : ".png");
  // An asset named like its own output ("tex.dds" holding a DXT texture)
  // would be replaced by its export.
  if (input.IsSameFileAs(output)) return WriteFailed;
  if (!block) return ExportUncompressed(input, extent, output);
  return FromStatus(WriteDds(output, input, extent.dataOffset, static_cast<std::uint32_t>(extent.dataSize),
                             extent.location.width, extent.location.height, extent.fourCC));
}

}  // namespace quarv

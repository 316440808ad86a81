#include "fuzz/fuzz_body.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "extract/export.h"
#include "image/dds_writer.h"
#include "image/morton.h"
#include "platform/platform.h"

namespace quarv::fuzz {
namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Properties of the output name that must hold for any input string: it ends
// in the extension, and the folder part of the input is kept as it was.
void ExerciseOutputPath(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size < 96 ? size : 96);
  std::size_t folderEnd = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (platform::IsSeparator(input[i])) folderEnd = i + 1;
  }
  for (const char* extension : {".dds", ".png"}) {
    const std::string output = MakeOutputPath(input, extension);
    Check(output.size() >= 4 && output.compare(output.size() - 4, 4, extension) == 0);
    Check(output.compare(0, folderEnd, input, 0, folderEnd) == 0);
  }
}

}  // namespace

void ExerciseExport(const std::uint8_t* data, std::size_t size) {
  ExerciseOutputPath(data, size);

  // A copy of exactly the file's size, as the exporter holds it, so that a
  // read one byte too far is a sanitizer report.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  TextureSource source;
  const ExportResult located = LocateTexture(copy.get(), size, source);

  // The streaming scan, in chunks as small as the input suggests, must give
  // the same answer and the same extent.
  const std::size_t chunk = size > 0 ? 1 + data[size - 1] % 40 : 1;
  platform::MemorySource streamed(copy.get(), size);
  TextureExtent extent;
  Check(LocateTexture(streamed, extent, chunk, size > 1 ? 1 + data[size - 2] % 8 : 1) == located);
  if (located != Success) return;
  Check(extent.location.offset == source.location.offset && extent.location.tag == source.location.tag &&
        extent.location.width == source.location.width && extent.location.height == source.location.height &&
        extent.dataOffset == static_cast<std::uint64_t>(source.data - copy.get()) &&
        extent.dataSize == source.dataSize);

  const std::uint64_t start = static_cast<std::uint64_t>(source.data - copy.get());
  Check(start <= size && source.dataSize <= size - start);
  const TextureLocation& loc = source.location;
  if (IsBlockCompressed(loc.tag)) {
    const DdsHeader header = EncodeDdsHeader(loc.width, loc.height, copy.get() + loc.offset);
    Check(header[0] == 'D' && (header[87] == '1' || header[87] == '5'));
    // Touch the whole payload the writer would copy.
    volatile std::uint8_t sum = 0;
    for (std::uint64_t i = 0; i < source.dataSize; ++i) sum = static_cast<std::uint8_t>(sum + source.data[i]);
    return;
  }
  Check(source.dataSize == std::uint64_t{loc.width} * loc.height * 4);
  const platform::Buffer rows = platform::AllocateBuffer(source.dataSize, true);
  Check(rows != nullptr);
  UnswizzleMorton(rows.get(), source.data, loc.width, loc.height);
  // The bands the PNG export hands on, each in a block of exactly its size,
  // must match the whole image.
  const std::uint32_t bandRows = UnswizzleBandRows(loc.width, loc.height);
  const std::size_t stride = std::size_t{loc.width} * 4;
  for (std::uint32_t first = 0; first < loc.height && stride > 0; first += bandRows) {
    const std::uint32_t count = loc.height - first < bandRows ? loc.height - first : bandRows;
    std::unique_ptr<std::uint8_t[]> band(new std::uint8_t[count * stride]);
    UnswizzleBand(band.get(), source.data, loc.width, loc.height, first, count);
    Check(std::memcmp(band.get(), rows.get() + first * stride, count * stride) == 0);
  }
}

}  // namespace quarv::fuzz

#include "extract/export.h"

#include <algorithm>

#include "image/dds_writer.h"
#include "image/morton.h"
#include "image/png_writer.h"
#include "platform/platform.h"

namespace quarv {
namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'U', 'A', 'R'};

ExportResult ExportBlockCompressed(const std::string& path, const TextureSource& source,
                                   const std::uint8_t* tagBytes) {
  const std::string output = MakeOutputPath(path, ".dds");
  const int written =
      WriteDds(output, source.data, static_cast<std::uint32_t>(source.dataSize),
               source.location.width, source.location.height, tagBytes);
  return written == 1 ? Success : WriteFailed;
}

ExportResult ExportUncompressed(const std::string& path, const TextureSource& source) {
  const TextureLocation& loc = source.location;
  // Sides that are not powers of two leave places no texel reaches: those
  // start zeroed, so no stale memory ever reaches a PNG.
  const platform::Buffer rows =
      platform::AllocateBuffer(source.dataSize, !UnswizzleFillsImage(loc.width, loc.height));
  if (rows == nullptr) return WriteFailed;
  UnswizzleMorton(rows.get(), source.data, loc.width, loc.height);
  const int written = WritePng(MakeOutputPath(path, ".png"), rows.get(), loc.width, loc.height);
  return written == 1 ? Success : WriteFailed;
}

}  // namespace

ExportResult LocateTexture(const std::uint8_t* bytes, std::uint64_t size, TextureSource& source) {
  if (size < sizeof kMagic || !std::equal(kMagic, kMagic + 4, bytes)) return NotRecognized;
  TextureLocation location;
  if (!FindTexture(bytes, size, location)) return NotRecognized;

  // Bounds are compared as "length > room left", which cannot overflow; a
  // texture that would run past the end of the file is not exported.
  const bool block = IsBlockCompressed(location.tag);
  const std::uint64_t start = location.offset + (block ? kBlockPayloadAfterTag : kTexelsAfterTag);
  if (start > size) return NotRecognized;
  std::uint64_t length = 0;
  if (block) {
    // A usable tag lies at least 143 bytes in, so the size word at 72 is inside.
    static_assert(kPayloadSizeOffset + 4 <= kWidthBeforeTag);
    length = ReadBe32(bytes + kPayloadSizeOffset);
    if (length > size - start) return NotRecognized;
  } else {
    // Up to 2^64 - 2^33 + 1: fits, and is checked before the times four.
    const std::uint64_t texels = std::uint64_t{location.width} * location.height;
    if (texels > (size - start) / 4) return NotRecognized;
    length = texels * 4;
  }

  source.location = location;
  source.data = bytes + start;
  source.dataSize = length;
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
  platform::FileCopy copy;
  switch (platform::ReadRegularFile(path, copy)) {
    case platform::ReadStatus::kOk:
      break;
    case platform::ReadStatus::kNotAFile:
      return OpenFailed;
    case platform::ReadStatus::kIncomplete:
      // It is a file, so OpenFailed would wrongly send the caller into folder
      // mode; a partial copy is never exported.
      return NotRecognized;
  }

  TextureSource source;
  const ExportResult located = LocateTexture(copy.bytes.get(), copy.size, source);
  if (located != Success) return located;
  if (!IsBlockCompressed(source.location.tag)) return ExportUncompressed(path, source);
  const std::uint8_t* tagBytes = copy.bytes.get() + source.location.offset;
  return ExportBlockCompressed(path, source, tagBytes);
}

}  // namespace quarv

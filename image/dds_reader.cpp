/*
 * Reads the first bytes of a DDS file into DdsInfo: the sides, where the texture data starts, and
 * whether its pixel format is one of the block formats, found through the legacy four-character
 * code or, after a "DX10" code, the extension's DXGI number. The pixel format is also put into
 * `holds` in words. Only a missing magic or a DX10 extension cut short makes it fail.
 */
#include "image/dds_reader.h"

namespace quarv {
namespace {

// DDS fields are little-endian, so the bytes are assembled explicitly whatever the host's byte
// order.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Byte offsets from the start of the file, the 4-byte magic included.
constexpr std::size_t kHeight = 12;
constexpr std::size_t kWidth = 16;
constexpr std::size_t kPixelFormatFlags = 80;
constexpr std::size_t kFourCC = 84;
constexpr std::size_t kDxgiFormat = 128;
constexpr std::uint32_t kFourCCFlag = 0x4;

// A code with a byte outside printable ASCII would make `holds` unreadable, so such a code becomes
// an empty string.
bool Printable(const std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  }
  return true;
}

}  // namespace

bool ReadDdsHeader(const std::uint8_t* bytes, std::size_t size, DdsInfo& info, std::string& words) {
  if (size < kDdsLegacyHeaderSize || bytes[0] != 'D' || bytes[1] != 'D' || bytes[2] != 'S' || bytes[3] != ' ') {
    words = "it is no DDS file";
    return false;
  }
  info.height = Le32(bytes + kHeight);
  info.width = Le32(bytes + kWidth);
  info.dataOffset = kDdsLegacyHeaderSize;
  const std::uint8_t* fourCC = bytes + kFourCC;
  // Without the four-character-code flag the code field is not read, and `blocks` and `format` are
  // left as the caller had them.
  if ((Le32(bytes + kPixelFormatFlags) & kFourCCFlag) == 0) {
    info.holds = "uncompressed pixels";
    return true;
  }
  const std::string code = Printable(fourCC) ? std::string(reinterpret_cast<const char*>(fourCC), 4) : "";
  if (code == "DX10") {
    // The DXGI format lies at offset 128, just past the legacy header, so it can only be read when
    // the extra 20 bytes are there.
    if (size < kDdsDx10HeaderSize) {
      words = "its DX10 header is cut short";
      return false;
    }
    info.dataOffset = kDdsDx10HeaderSize;
    const std::uint32_t dxgi = Le32(bytes + kDxgiFormat);
    const TextureKind* kind = KindOfDxgi(dxgi);
    info.blocks = kind != nullptr;
    if (kind != nullptr) info.format = kind->format;
    info.holds = kind != nullptr ? std::string(kind->fourCC) : "DXGI format " + std::to_string(dxgi);
    return true;
  }
  // An unknown but printable code leaves `blocks` false and is reported as the code itself.
  const TextureKind* kind = KindOfFourCC(code);
  info.blocks = kind != nullptr;
  if (kind != nullptr) info.format = kind->format;
  info.holds = code.empty() ? "an unknown pixel format" : code;
  return true;
}

}  // namespace quarv

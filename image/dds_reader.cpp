#include "image/dds_reader.h"

namespace quarv {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

constexpr std::size_t kHeight = 12;
constexpr std::size_t kWidth = 16;
constexpr std::size_t kPixelFormatFlags = 80;
constexpr std::size_t kFourCC = 84;
constexpr std::size_t kDxgiFormat = 128;
constexpr std::uint32_t kFourCCFlag = 0x4;

// The DXGI formats of BC1 and BC3: typeless, UNORM and UNORM_SRGB.
bool DxgiBlocks(std::uint32_t dxgi, BlockFormat& format) {
  if (dxgi >= 70 && dxgi <= 72) {
    format = BlockFormat::kBc1;
    return true;
  }
  if (dxgi >= 76 && dxgi <= 78) {
    format = BlockFormat::kBc3;
    return true;
  }
  return false;
}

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
  if ((Le32(bytes + kPixelFormatFlags) & kFourCCFlag) == 0) {
    info.holds = "uncompressed pixels";
    return true;
  }
  const std::string code = Printable(fourCC) ? std::string(reinterpret_cast<const char*>(fourCC), 4) : "";
  if (code == "DX10") {
    if (size < kDdsDx10HeaderSize) {
      words = "its DX10 header is cut short";
      return false;
    }
    info.dataOffset = kDdsDx10HeaderSize;
    const std::uint32_t dxgi = Le32(bytes + kDxgiFormat);
    info.blocks = DxgiBlocks(dxgi, info.format);
    info.holds =
        info.blocks ? (info.format == BlockFormat::kBc1 ? "DXT1" : "DXT5") : "DXGI format " + std::to_string(dxgi);
    return true;
  }
  info.blocks = code == "DXT1" || code == "DXT5";
  info.format = code == "DXT1" ? BlockFormat::kBc1 : BlockFormat::kBc3;
  info.holds = code.empty() ? "an unknown pixel format" : code;
  return true;
}

}  // namespace quarv

// The kinds of texture an asset can hold, in one table: the tag the scan
// matches, how the texture's data is laid out, what a DDS calls it and what
// `-f auto` writes. Everything that tells kinds apart looks here, so a new
// kind is a row of the table plus its codec; where code must decide per kind
// it switches over TextureTag with no default, and -Wswitch names the place.
//
// It lives in core/ because both sides need it: the scan and the export
// (extract/) know kinds by their tag, the codecs and the DDS files (image/)
// by their block format, and image/ must not reach up into extract/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarv {

// In the table's order.
enum class TextureTag : std::uint8_t { Dxt1, Dxt5, Argb8, Rgba8 };

enum class BlockFormat : std::uint8_t {
  kBc1,  // colour with an optional transparent black
  kBc3,  // an alpha block then a four-colour block
};

// The kind of image file an export writes, or an import reads; an asset's
// possible outputs are held in this order (extract/export.h OutputIndex).
enum class ImageFile : std::uint8_t { kDds, kPng };

struct TextureKind {
  TextureTag tag;
  // The tag as the asset stores it, matched byte for byte. Made from a
  // literal, so data() ends in a NUL.
  std::string_view text;
  bool blocks;              // block-compressed: a payload of 4 x 4 blocks after the tag
  BlockFormat format;       // blocks only: how its blocks decode
  std::uint8_t unitBytes;   // bytes of a 4 x 4 block, or of one texel
  std::string_view fourCC;  // blocks only: the DDS pixel format's code
  std::uint32_t dxgi;       // blocks only: its typeless DXGI format, followed by UNORM and UNORM_SRGB
  ImageFile autoFile;       // what `-f auto` writes: the blocks unchanged, or the texels as PNG
};

// Uncompressed texels are Morton-ordered, bottom row first, and their four
// bytes go into the PNG as red, green, blue, alpha in the order they are
// stored, whatever the tag's letters say: the first program's choice, which
// the import keeps.
inline constexpr TextureKind kTextureKinds[] = {
    {TextureTag::Dxt1, "DXT1", true, BlockFormat::kBc1, 8, "DXT1", 70, ImageFile::kDds},
    {TextureTag::Dxt5, "DXT5", true, BlockFormat::kBc3, 16, "DXT5", 76, ImageFile::kDds},
    {TextureTag::Argb8, "ARGB8", false, BlockFormat::kBc1, 4, "", 0, ImageFile::kPng},
    {TextureTag::Rgba8, "RGBA8", false, BlockFormat::kBc1, 4, "", 0, ImageFile::kPng},
};

constexpr bool TableIsInTagOrder() {
  for (std::size_t i = 0; i < std::size(kTextureKinds); ++i) {
    if (static_cast<std::size_t>(kTextureKinds[i].tag) != i) return false;
  }
  return true;
}
static_assert(TableIsInTagOrder(), "kTextureKinds is indexed by TextureTag");

constexpr const TextureKind& KindOf(TextureTag tag) { return kTextureKinds[static_cast<std::size_t>(tag)]; }

// The first block-compressed kind whose blocks are `format`'s: the one whose
// four-character code a DDS of these blocks carries.
constexpr const TextureKind& KindOf(BlockFormat format) {
  for (const TextureKind& kind : kTextureKinds) {
    if (kind.blocks && kind.format == format) return kind;
  }
  return kTextureKinds[0];  // not reached: every block format has its row
}

constexpr bool HasBlockRow(BlockFormat format) { return KindOf(format).format == format && KindOf(format).blocks; }
static_assert(HasBlockRow(BlockFormat::kBc1) && HasBlockRow(BlockFormat::kBc3), "a block format without its row");

// The block kind whose DDS code is `fourCC`, or nullptr.
constexpr const TextureKind* KindOfFourCC(std::string_view fourCC) {
  for (const TextureKind& kind : kTextureKinds) {
    if (kind.blocks && kind.fourCC == fourCC) return &kind;
  }
  return nullptr;
}

// The block kind of a DX10 header's DXGI format, or nullptr.
constexpr const TextureKind* KindOfDxgi(std::uint32_t dxgi) {
  for (const TextureKind& kind : kTextureKinds) {
    if (kind.blocks && dxgi >= kind.dxgi && dxgi - kind.dxgi <= 2) return &kind;
  }
  return nullptr;
}

constexpr bool IsBlockCompressed(TextureTag tag) { return KindOf(tag).blocks; }
constexpr BlockFormat BlockFormatOf(TextureTag tag) { return KindOf(tag).format; }
constexpr std::uint32_t BlockBytes(BlockFormat format) { return KindOf(format).unitBytes; }

// The tag as the asset stores it ("DXT1", "ARGB8", ...). A DDS header's
// four-character code is its first four bytes: only these exact bytes match.
constexpr const char* TagText(TextureTag tag) { return KindOf(tag).text.data(); }

// The longest tag: the scan needs this many bytes at an offset to test it.
constexpr std::size_t LongestTag() {
  std::size_t longest = 0;
  for (const TextureKind& kind : kTextureKinds) longest = kind.text.size() > longest ? kind.text.size() : longest;
  return longest;
}

// The image file of an output: `-f auto` takes the kind's own, `-f png`
// makes every one a PNG.
constexpr ImageFile OutputFile(TextureTag tag, bool everyPng) {
  return everyPng ? ImageFile::kPng : KindOf(tag).autoFile;
}

// As the lines say it ("DDS"), as JSON does ("dds"), and the extension of
// the files.
struct ImageFileWords {
  const char* name;
  const char* field;
  const char* extension;
};
constexpr ImageFileWords WordsOf(ImageFile file) {
  switch (file) {
    case ImageFile::kDds:
      return {"DDS", "dds", ".dds"};
    case ImageFile::kPng:
      return {"PNG", "png", ".png"};
  }
  return {"", "", ""};
}

}  // namespace quarv

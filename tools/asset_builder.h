// Builds synthetic asset files for the samples, the tests, the fuzz seeds and
// the benchmarks. Header-only and independent of the tool's own code, so that
// what it writes checks the exporter rather than mirrors it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarv::testkit {

struct AssetSpec {
  std::string tag = "DXT5";  // written as is at tagOffset ("DXT1", "ARGB8", "DXT3", ...)
  std::uint64_t tagOffset = 256;
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  std::vector<std::uint8_t> data;         // payload (at T + 42) or texels (at T + 43)
  std::optional<std::uint32_t> sizeWord;  // word at 72; by default the payload's length
  std::uint64_t trailing = 0;             // filler bytes after the data
  bool magic = true;
};

inline AssetSpec MakeSpec(const std::string& tag, std::uint64_t tagOffset, std::uint32_t width, std::uint32_t height,
                          std::vector<std::uint8_t> data) {
  AssetSpec spec;
  spec.tag = tag;
  spec.tagOffset = tagOffset;
  spec.width = width;
  spec.height = height;
  spec.data = std::move(data);
  return spec;
}

inline void PutBe32(std::vector<std::uint8_t>& out, std::uint64_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 24);
  out[at + 1] = static_cast<std::uint8_t>(v >> 16);
  out[at + 2] = static_cast<std::uint8_t>(v >> 8);
  out[at + 3] = static_cast<std::uint8_t>(v);
}

inline std::uint64_t DataOffset(const AssetSpec& spec) {
  const bool uncompressed = spec.tag.size() == 5;
  return spec.tagOffset + (uncompressed ? 43 : 42);
}

// Filler is 0x00, which is no tag's byte.
inline std::vector<std::uint8_t> BuildAsset(const AssetSpec& spec) {
  const std::uint64_t dataAt = DataOffset(spec);
  std::uint64_t size = dataAt + spec.data.size();
  if (size < spec.tagOffset + 6) size = spec.tagOffset + 6;
  size += spec.trailing;
  std::vector<std::uint8_t> out(size, 0);
  if (spec.magic) std::memcpy(out.data(), "QUAR", 4);
  PutBe32(out, 72, spec.sizeWord.value_or(static_cast<std::uint32_t>(spec.data.size())));
  if (spec.tagOffset >= 143) {
    PutBe32(out, spec.tagOffset - 143, spec.width);
    PutBe32(out, spec.tagOffset - 139, spec.height);
  }
  std::memcpy(out.data() + spec.tagOffset, spec.tag.data(), spec.tag.size());
  if (!spec.data.empty()) std::memcpy(out.data() + dataAt, spec.data.data(), spec.data.size());
  return out;
}

// A block-compressed asset with its tag at 300 and the payload as given; by
// default 8 x 4, two blocks.
inline std::vector<std::uint8_t> DxtAsset(const std::string& tag, std::vector<std::uint8_t> payload,
                                          std::uint32_t width = 8, std::uint32_t height = 4) {
  return BuildAsset(MakeSpec(tag, 300, width, height, std::move(payload)));
}

// The payload of SmallDxt: two DXT1 blocks, every byte `fill`.
inline std::vector<std::uint8_t> SmallDxtPayload(std::uint8_t fill) { return std::vector<std::uint8_t>(16, fill); }

// An 8 x 4 DXT1 asset: the smallest whole texture, for tests of names,
// folders and faults, told apart by `fill`.
inline std::vector<std::uint8_t> SmallDxt(std::uint8_t fill) { return DxtAsset("DXT1", SmallDxtPayload(fill)); }

// Bytes that do not compress, the same for the same seed (the top bytes of
// a linear congruential generator).
inline std::vector<std::uint8_t> Noise(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

// Stored index of texel (x, yFromBottom) in Morton order, for power-of-two
// sides: the low bits interleave x and y up to the shorter side, the rest
// count blocks along the longer side.
inline std::uint64_t MortonIndex(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t shorter = width < height ? width : height;
  std::uint64_t index = 0;
  int bit = 0;
  std::uint32_t xs = x, ys = y;
  for (std::uint32_t s = 1; s < shorter; s <<= 1) {
    index |= std::uint64_t{xs & 1u} << bit++;
    index |= std::uint64_t{ys & 1u} << bit++;
    xs >>= 1;
    ys >>= 1;
  }
  const std::uint64_t block = width > height ? xs : ys;  // the other one is 0 here
  return index | (block << bit);
}

// Top-down RGBA rows (4 bytes a texel) into the stored, bottom-up Morton order.
inline std::vector<std::uint8_t> SwizzleRows(const std::vector<std::uint8_t>& rows, std::uint32_t width,
                                             std::uint32_t height) {
  std::vector<std::uint8_t> stored(rows.size());
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t to = MortonIndex(x, height - 1 - r, width, height) * 4;
      std::memcpy(&stored[to], &rows[(std::uint64_t{r} * width + x) * 4], 4);
    }
  }
  return stored;
}

}  // namespace quarv::testkit

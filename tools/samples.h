// The bundled sample assets: an upward arrow over a vertical gradient, so a
// viewer shows at once whether an export is upside down or mirrored.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/asset_builder.h"

namespace quarv::testkit {

struct Rgba {
  std::uint8_t r, g, b, a;
};

// (x, row) with row 0 at the top.
inline Rgba ArrowPicture(std::uint32_t x, std::uint32_t row, std::uint32_t width, std::uint32_t height) {
  const int cx = static_cast<int>(width / 2);
  const int dx = static_cast<int>(x) - cx;
  const int adx = dx < 0 ? -dx : dx;
  const std::uint32_t headEnd = height / 2;
  const bool inHead = row >= height / 8 && row < headEnd &&
                      static_cast<std::uint32_t>(adx) * height / 2 < (row - height / 8) * width / 3;
  const bool inShaft = row >= headEnd && row < height - height / 8 && static_cast<std::uint32_t>(adx) < width / 10;
  if (inHead || inShaft) return {250, 210, 40, 255};
  // Sky at the top, grass at the bottom; the left edge is marked red.
  if (x < width / 16) return {200, 30, 30, 255};
  const std::uint32_t t = row * 255 / (height > 1 ? height - 1 : 1);
  return {static_cast<std::uint8_t>(90 - t * 60 / 255), static_cast<std::uint8_t>(160 + t * 40 / 255),
          static_cast<std::uint8_t>(240 - t * 200 / 255), 255};
}

inline std::uint16_t To565(Rgba c) {
  return static_cast<std::uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
}

// One flat colour per 4x4 block, blocks in rows from the top as DDS stores them.
inline std::vector<std::uint8_t> FlatBlocks(std::uint32_t width, std::uint32_t height, bool withAlpha) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t by = 0; by < height / 4; ++by) {
    for (std::uint32_t bx = 0; bx < width / 4; ++bx) {
      const Rgba c = ArrowPicture(bx * 4 + 2, by * 4 + 2, width, height);
      if (withAlpha) {
        out.insert(out.end(), {255, 255, 0, 0, 0, 0, 0, 0});  // both alpha ends 255
      }
      const std::uint16_t c0 = To565(c);
      out.insert(out.end(), {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8), 0, 0, 0, 0, 0,
                             0});  // every index picks colour 0
    }
  }
  return out;
}

inline std::vector<std::uint8_t> PictureRows(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rows;
  rows.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = ArrowPicture(x, r, width, height);
      rows.insert(rows.end(), {c.r, c.g, c.b, c.a});
    }
  }
  return rows;
}

inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> MakeSamples() {
  // The tool carries texel bytes through in stored order for both
  // uncompressed tags, so both samples store red, green, blue, alpha.
  return {
      {"arrow_dxt1.quarv", BuildAsset(MakeSpec("DXT1", 300, 64, 128, FlatBlocks(64, 128, false)))},
      {"arrow_dxt5.quarv", BuildAsset(MakeSpec("DXT5", 400, 128, 64, FlatBlocks(128, 64, true)))},
      {"arrow_rgba8.quarv", BuildAsset(MakeSpec("RGBA8", 500, 64, 64, SwizzleRows(PictureRows(64, 64), 64, 64)))},
      {"arrow_argb8.quarv", BuildAsset(MakeSpec("ARGB8", 200, 32, 64, SwizzleRows(PictureRows(32, 64), 32, 64)))},
  };
}

}  // namespace quarv::testkit

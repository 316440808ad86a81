#include "image/bc_encoder.h"

#include <cstring>

// The encoder of the stb libraries (Debian's libstb-dev): header-only, so the
// static Windows build takes it as it is; its high-quality mode refines the
// endpoints twice.
#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <stb/stb_dxt.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace quarv {
namespace {

constexpr std::uint8_t kOpaqueFrom = 128;

// An endpoint's three channels widened from 5:6:5 as the decoder does.
void Widen(std::uint32_t c, int out[3]) {
  out[0] = static_cast<int>((c >> 11) << 3 | (c >> 13));
  out[1] = static_cast<int>(((c >> 5) & 0x3F) << 2 | ((c >> 9) & 0x3));
  out[2] = static_cast<int>((c & 0x1F) << 3 | ((c >> 2) & 0x7));
}

// BC1 with transparent texels: the endpoints that stb chooses for the
// opaque ones, in three-colour order (first <= second), each opaque texel
// at the nearest of the two and their midpoint, the others at index 3.
void EncodeThreeColour(const std::uint8_t texels[64], std::uint8_t* block) {
  std::uint8_t opaque[64];
  int first = -1;
  for (int i = 0; i < 16; ++i) {
    if (texels[i * 4 + 3] >= kOpaqueFrom) {
      first = i;
      break;
    }
  }
  std::uint32_t low = 0, high = 0;
  if (first >= 0) {
    // The transparent texels take an opaque one's colour, which leaves the
    // endpoints to the colours that show.
    for (int i = 0; i < 16; ++i) {
      const int from = texels[i * 4 + 3] >= kOpaqueFrom ? i : first;
      std::memcpy(opaque + i * 4, texels + from * 4, 4);
      opaque[i * 4 + 3] = 255;
    }
    std::uint8_t encoded[8];
    stb_compress_dxt_block(encoded, opaque, 0, STB_DXT_HIGHQUAL);
    const std::uint32_t c0 = encoded[0] | std::uint32_t{encoded[1]} << 8;
    const std::uint32_t c1 = encoded[2] | std::uint32_t{encoded[3]} << 8;
    low = c0 < c1 ? c0 : c1;
    high = c0 < c1 ? c1 : c0;
  }
  int palette[3][3];
  Widen(low, palette[0]);
  Widen(high, palette[1]);
  for (int ch = 0; ch < 3; ++ch) palette[2][ch] = (palette[0][ch] + palette[1][ch] + 1) / 2;
  std::uint32_t indices = 0;
  for (int i = 0; i < 16; ++i) {
    std::uint32_t index = 3;
    if (texels[i * 4 + 3] >= kOpaqueFrom) {
      int best = -1;
      for (std::uint32_t p = 0; p < 3; ++p) {
        int distance = 0;
        for (int ch = 0; ch < 3; ++ch) {
          const int d = texels[i * 4 + ch] - palette[p][ch];
          distance += d * d;
        }
        if (best < 0 || distance < best) {
          best = distance;
          index = p;
        }
      }
    }
    indices |= index << (2 * i);
  }
  block[0] = static_cast<std::uint8_t>(low);
  block[1] = static_cast<std::uint8_t>(low >> 8);
  block[2] = static_cast<std::uint8_t>(high);
  block[3] = static_cast<std::uint8_t>(high >> 8);
  for (int k = 0; k < 4; ++k) block[4 + k] = static_cast<std::uint8_t>(indices >> (8 * k));
}

}  // namespace

void EncodeBlock(BlockFormat format, const std::uint8_t texels[64], std::uint8_t* block) {
  if (format == BlockFormat::kBc3) {
    stb_compress_dxt_block(block, texels, 1, STB_DXT_HIGHQUAL);
    return;
  }
  for (int i = 0; i < 16; ++i) {
    if (texels[i * 4 + 3] < kOpaqueFrom) {
      EncodeThreeColour(texels, block);
      return;
    }
  }
  stb_compress_dxt_block(block, texels, 0, STB_DXT_HIGHQUAL);
}

}  // namespace quarv

// The asset rules written out plainly, one offset at a time and each tag
// compared in full, with nothing shared with the exporter's windowed scan:
// comparing the two catches a wrong rule, not only a wrong window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/texture_kinds.h"

namespace quarv::testkit {

struct ReferenceTexture {
  bool usable = false;  // magic, a usable tag, and its data inside the bytes
  std::uint64_t tagOffset = 0;
  int tagIndex = -1;  // into kReferenceTags
  std::uint32_t width = 0, height = 0;
  std::uint64_t dataOffset = 0, dataSize = 0;
};

// Each kind's tag as the asset stores it, in the table's order.
inline constexpr auto kReferenceTags = [] {
  std::array<const char*, std::size(kTextureKinds)> tags{};
  for (std::size_t t = 0; t < tags.size(); ++t) tags[t] = kTextureKinds[t].text.data();
  return tags;
}();

inline std::uint32_t ReferenceBe32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v * 256 + p[i];
  return v;
}

inline ReferenceTexture ReferenceLocate(const std::uint8_t* bytes, std::uint64_t size) {
  ReferenceTexture found;
  if (size < 4 || std::memcmp(bytes, "QUAR", 4) != 0) return found;
  for (std::uint64_t p = 143; p + 5 < size; ++p) {
    for (int t = 0; t < static_cast<int>(kReferenceTags.size()); ++t) {
      const char* tag = kReferenceTags[t];
      if (std::memcmp(bytes + p, tag, std::strlen(tag)) != 0) continue;
      found.tagOffset = p;
      found.tagIndex = t;
      found.width = ReferenceBe32(bytes + p - 143);
      found.height = ReferenceBe32(bytes + p - 139);
      const bool block = kTextureKinds[t].blocks;
      found.dataOffset = p + (block ? 42 : 43);
      // In 128 bits' worth of care: a product that does not fit in 64 bits
      // cannot fit in any file either.
      const long double need = block ? static_cast<long double>(ReferenceBe32(bytes + 72))
                                     : static_cast<long double>(found.width) * found.height * 4;
      found.usable = found.dataOffset <= size && need <= static_cast<long double>(size - found.dataOffset);
      if (found.usable) found.dataSize = static_cast<std::uint64_t>(need);
      return found;
    }
  }
  return found;
}

}  // namespace quarv::testkit

// Writes the seed corpus: one valid asset of each kind, small enough for the
// fuzzer to mutate quickly.
#include <cstdio>
#include <string>

#include "tools/asset_builder.h"

using quarv::testkit::BuildAsset;
using quarv::testkit::MakeSpec;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  const std::vector<std::uint8_t> texels(4 * 4 * 4, 0x42);
  // Blocks of varied bytes, so both modes of each block kind are near.
  const auto blocks = [](std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return bytes;
  };
  const std::pair<const char*, std::vector<std::uint8_t>> seeds[] = {
      {"dxt1", BuildAsset(MakeSpec("DXT1", 150, 4, 4, std::vector<std::uint8_t>(8, 0x11)))},
      {"dxt5", BuildAsset(MakeSpec("DXT5", 200, 8, 4, std::vector<std::uint8_t>(32, 0x22)))},
      {"argb8", BuildAsset(MakeSpec("ARGB8", 143, 4, 4, texels))},
      {"rgba8", BuildAsset(MakeSpec("RGBA8", 160, 8, 2, texels))},
      // Sides that are not multiples of 4 end in partial blocks; 5 x 9 DXT5
      // with its smaller levels (2 x 4, 1 x 2, 1 x 1 blocks after 2 x 3).
      {"dxt1-6x5", BuildAsset(MakeSpec("DXT1", 150, 6, 5, blocks(2 * 2 * 8)))},
      {"dxt5-5x9-mips", BuildAsset(MakeSpec("DXT5", 170, 5, 9, blocks((6 + 2 + 1 + 1) * 16)))},
      // Sides that are not powers of two take the texel-by-texel walk.
      {"argb8-5x3", BuildAsset(MakeSpec("ARGB8", 150, 5, 3, std::vector<std::uint8_t>(5 * 3 * 4, 0x37)))},
  };
  for (const auto& [name, bytes] : seeds) {
    std::FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      return 1;
    }
  }
  return 0;
}

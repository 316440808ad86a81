// In-process speed of the loops that touch every byte: the tag scan, the
// Morton unswizzle and the block decoder, the last also against its
// yardstick (bench/reference_decoder.h).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/reference_decoder.h"

#include "extract/scan.h"
#include "image/bc_decoder.h"
#include "image/morton.h"
#include "tools/asset_builder.h"
#include "tools/memory_source.h"

namespace {

void BM_ScanWithoutTag(benchmark::State& state) {
  // Texture-like bytes that hold tag letters but never a whole tag.
  std::vector<std::uint8_t> bytes = quarv::testkit::Noise(64u << 20, 1);
  std::memcpy(bytes.data(), "QUAR", 4);
  for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
    if (bytes[i] == 'D' && bytes[i + 1] == 'X') bytes[i + 1] = 0;
    if ((bytes[i] == 'A' || bytes[i] == 'R') && bytes[i + 4] == '8') bytes[i + 4] = 0;
  }
  for (auto _ : state) {
    quarv::testkit::MemorySource source(bytes.data(), bytes.size());
    quarv::TextureExtent found;
    benchmark::DoNotOptimize(quarv::LocateTexture(source, found));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ScanWithoutTag)->Unit(benchmark::kMillisecond);

void BM_Unswizzle(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const std::size_t bytes = std::size_t{width} * height * 4;
  std::vector<std::uint8_t> source(bytes, 0x5A), destination(bytes);
  for (auto _ : state) {
    quarv::UnswizzleMorton(destination.data(), source.data(), width, height, 0, height);
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Unswizzle)->Args({4096, 4096})->Args({4096, 1024})->Unit(benchmark::kMillisecond);

// The decoder alone, as the PNG export runs it: every row of blocks of the
// texture into one band of four rows. Noise gives both BC1 modes.
void BM_DecodeBlocks(benchmark::State& state) {
  const auto format = static_cast<quarv::BlockFormat>(state.range(0));
  const auto side = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::uint8_t> blocks = quarv::testkit::Noise(quarv::BlockLevelBytes(format, side, side), 7);
  const std::uint64_t rowBytes = quarv::BlockRowBytes(format, side);
  std::vector<std::uint8_t> band(std::size_t{side} * 4 * 4);
  for (auto _ : state) {
    for (std::uint32_t by = 0; by < side / 4; ++by) {
      quarv::DecodeBlockRow(format, blocks.data() + by * rowBytes, side, 4, band.data(), std::size_t{side} * 4);
      benchmark::DoNotOptimize(band.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * side * side);  // texels
}
BENCHMARK(BM_DecodeBlocks)
    ->Args({static_cast<int>(quarv::BlockFormat::kBc1), 4096})
    ->Args({static_cast<int>(quarv::BlockFormat::kBc3), 4096})
    ->ArgNames({"format", "side"})
    ->Unit(benchmark::kMillisecond);

// The block decoder against the reference decoder, one thread, the same
// noise blocks into the same band: each iteration decodes the whole level
// with ours, then with the reference, so the machine's drift falls on both
// alike, each timed in the thread's processor time, which a busy machine's
// other work does not add to. The counters are the medians over the
// iterations of one run: texel rates and ours' time over the reference's
// ("ratio").
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The reference decoder of a format's blocks.
using ReferenceDecode = void (*)(const std::uint8_t* block, std::uint8_t* out, std::size_t stride);
ReferenceDecode ReferenceDecoder(quarv::BlockFormat format) {
  switch (format) {
    case quarv::BlockFormat::kBc1:
      return quarv::bench::ReferenceDecodeBc1;
    case quarv::BlockFormat::kBc3:
      return quarv::bench::ReferenceDecodeBc3;
  }
  return quarv::bench::ReferenceDecodeBc3;
}

void BM_DecodeAgainstReference(benchmark::State& state) {
  const auto format = static_cast<quarv::BlockFormat>(state.range(0));
  const auto side = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::uint8_t> blocks = quarv::testkit::Noise(quarv::BlockLevelBytes(format, side, side), 7);
  const std::uint64_t rowBytes = quarv::BlockRowBytes(format, side);
  const std::size_t blockBytes = quarv::BlockBytes(format);
  const std::size_t stride = std::size_t{side} * 4;
  const auto reference = ReferenceDecoder(format);
  std::vector<std::uint8_t> band(stride * 4);
  std::vector<double> ours, theirs, ratios;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    for (std::uint32_t by = 0; by < side / 4; ++by) {
      quarv::DecodeBlockRow(format, blocks.data() + by * rowBytes, side, 4, band.data(), stride);
      benchmark::DoNotOptimize(band.data());
    }
    const double middle = ThreadSeconds();
    for (std::uint32_t by = 0; by < side / 4; ++by) {
      const std::uint8_t* row = blocks.data() + by * rowBytes;
      for (std::uint32_t bx = 0; bx < side / 4; ++bx) reference(row + bx * blockBytes, band.data() + bx * 16, stride);
      benchmark::DoNotOptimize(band.data());
    }
    const double end = ThreadSeconds();
    ours.push_back(middle - start);
    theirs.push_back(end - middle);
    ratios.push_back(ours.back() / theirs.back());
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double texels = static_cast<double>(side) * side;
  state.counters["ours_Mtexels"] = texels / median(ours) / 1e6;
  state.counters["reference_Mtexels"] = texels / median(theirs) / 1e6;
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_DecodeAgainstReference)
    ->Args({static_cast<int>(quarv::BlockFormat::kBc1), 4096})
    ->Args({static_cast<int>(quarv::BlockFormat::kBc3), 4096})
    ->ArgNames({"format", "side"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

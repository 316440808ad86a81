// Damaged and hostile input: every prefix of a good asset, the inputs the
// fuzzer once broke, and a long batch that must neither leak nor grow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "extract/export.h"
#include "fuzz/fuzz_body.h"
#include "tests/test_util.h"
#include "tools/memory_source.h"

namespace quarv {
namespace {

using test::Bytes;
using testkit::BuildAsset;
using testkit::MakeSpec;

TEST(Hardening, EveryPrefixOfAValidAssetIsHandledCleanly) {
  Bytes texels(8 * 4 * 4);
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>(i);
  const Bytes assets[] = {BuildAsset(MakeSpec("DXT5", 200, 8, 8, Bytes(64, 0x33))),
                          BuildAsset(MakeSpec("RGBA8", 180, 8, 4, texels))};
  for (const Bytes& asset : assets) {
    for (std::size_t length = 0; length <= asset.size(); ++length) {
      // A fresh block of exactly this length each time.
      std::unique_ptr<std::uint8_t[]> prefix(new std::uint8_t[length > 0 ? length : 1]);
      std::memcpy(prefix.get(), asset.data(), length);
      testkit::MemorySource source(prefix.get(), length);
      TextureExtent extent;
      const bool found = LocateTexture(source, extent) == Error::kNone;
      ASSERT_EQ(found, length == asset.size()) << "prefix " << length;
      fuzz::ExerciseExport(prefix.get(), length);
    }
  }
}

TEST(Hardening, SavedFuzzInputsReplay) {
  const test::fs::path folder = test::U8Path(QUARV_SOURCE_DIR) / "tests" / "fuzz_cases";
  int replayed = 0;
  for (const auto& entry : test::fs::directory_iterator(folder)) {
    if (entry.path().filename() == "README.md") continue;
    const Bytes bytes = test::ReadBytes(entry.path());
    fuzz::ExerciseExport(bytes.data(), bytes.size());
    ++replayed;
  }
  // The seeds at least are always there; none means the folder was not found
  // or lost its inputs, and then this test would check nothing.
  ASSERT_GT(replayed, 0) << "no saved inputs in " << folder;
  RecordProperty("replayed", replayed);
}

#ifndef _WIN32
TEST(Hardening, ALongBatchKeepsMemoryFlat) {
  test::TempDir dir;
  const Bytes noise = testkit::Noise(512 * 512 * 4, 99);
  const Bytes largest = BuildAsset(MakeSpec("RGBA8", 300, 512, 512, noise));
  test::WriteBytes(dir / "largest.quarv", largest);
  const Bytes smallPng = BuildAsset(MakeSpec("RGBA8", 300, 64, 64, Bytes(noise.begin(), noise.begin() + 64 * 64 * 4)));
  const Bytes smallDds = BuildAsset(MakeSpec("DXT5", 300, 128, 128, Bytes(noise.begin(), noise.begin() + 16384)));
  std::vector<std::string> expected;
  for (int i = 0; i < 999; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "a%03d.quarv", i);
    test::WriteBytes(dir / name, i % 2 == 0 ? smallPng : smallDds);
    expected.push_back(std::string("Emport Succeeded : ") + name);
  }
  expected.push_back("Emport Succeeded : largest.quarv");

  // In a sanitizer build the leak checker fails the run at exit, which the
  // exit status shows. One export at a time, then several: memory is set by
  // the largest export times the exports running at once, never by the
  // number of files.
  for (const char* jobs : {"1", "4"}) {
    test::ToolOptions options;
    options.env = {{"QUARV_JOBS", jobs}};
    const test::ToolRun batch = test::RunTool({dir.path().string()}, options);
    EXPECT_EQ(batch.out, test::Lines(expected)) << jobs << " at once";
    EXPECT_EQ(batch.err, "");
    EXPECT_EQ(batch.exitCode, 0);
#ifndef QUARV_SANITIZED
    // The sanitizers' quarantine holds freed memory on purpose; only a plain
    // build says anything about the peak.
    const test::ToolRun single = test::RunTool({dir / "largest.quarv"});
    ASSERT_EQ(single.exitCode, 0);
    // The slack covers the list of names and the heap's own bookkeeping; a
    // buffer kept per file would pass it after a few dozen files.
    EXPECT_LE(batch.maxRssKiB, single.maxRssKiB * std::atoi(jobs) * 11 / 10 + 1024)
        << jobs << " at once: batch peak " << batch.maxRssKiB << " KiB, largest file alone " << single.maxRssKiB
        << " KiB";
#endif
  }
}
#endif

}  // namespace
}  // namespace quarv

// ExportFile on what a folder can hold besides asset files.
#include <gtest/gtest.h>

#include <fstream>

#include "extract/export.h"
#include "image/dds_writer.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using test::TempDir;

TEST(ExportFile, FoldersAndMissingPathsDoNotOpen) {
  TempDir dir;
  test::fs::create_directory(dir.path() / "x.quarv");
  EXPECT_EQ(ExportFile(dir / "x.quarv"), OpenFailed);
  EXPECT_EQ(ExportFile(dir / "absent.quarv"), OpenFailed);
  EXPECT_EQ(ExportFile(""), OpenFailed);
}

#ifndef _WIN32
TEST(ExportFile, DevicesDoNotOpen) {
  EXPECT_EQ(ExportFile("/dev/zero"), OpenFailed);  // endless: reading it whole would never end
  EXPECT_EQ(ExportFile("/dev/null"), OpenFailed);
}
#endif

// Sizes are 64-bit throughout: a 32-bit size (or Windows' 32-bit ftell) would
// see a file of 4 GiB + 1200 bytes as 1200 bytes long and never reach the tag.
TEST(ExportFile, AssetLargerThanFourGiB) {
  TempDir dir;
  const std::uint64_t tag = (std::uint64_t{1} << 32) + 1000;
  const test::Bytes payload{1, 2, 3, 4, 5, 6, 7, 8};
  {
    // Written with gaps, which the file system keeps sparse.
    std::ofstream out(dir / "big.quarv", std::ios::binary);
    auto put = [&](std::uint64_t at, const test::Bytes& bytes) {
      out.seekp(static_cast<std::streamoff>(at));
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    put(0, {'Q', 'U', 'A', 'R'});
    put(72, {0, 0, 0, 8});
    put(tag - 143, {0, 0, 0, 4, 0, 0, 0, 8});
    put(tag, {'D', 'X', 'T', '1'});
    put(tag + 42, payload);
    put(tag + 200, {0});
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(ExportFile(dir / "big.quarv"), Success);
  const test::Bytes dds = test::ReadBytes(dir / "big.dds");
  const std::uint8_t dxt1[4] = {'D', 'X', 'T', '1'};
  const DdsHeader header = EncodeDdsHeader(4, 8, dxt1);
  test::Bytes expected(header.begin(), header.end());
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(dds, expected);
}

}  // namespace
}  // namespace quarv

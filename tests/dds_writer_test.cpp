#include <gtest/gtest.h>

#include "image/dds_writer.h"
#include "platform/input_file.h"
#include "tests/test_util.h"
#include "tools/memory_source.h"

namespace quarv {
namespace {

using test::Bytes;

const std::uint8_t kDxt5[4] = {'D', 'X', 'T', '5'};

Error WriteFromMemory(const std::string& out, const std::uint8_t* payload, std::uint32_t size, std::uint32_t width,
                      std::uint32_t height) {
  testkit::MemorySource source(payload, size);
  return WriteDds(out, source, 0, size, width, height, kDxt5).error;
}

TEST(EncodeDdsHeader, EveryByteOfA64By32Dxt5) {
  // clang-format off
  const std::uint8_t expected[128] = {
      'D', 'D', 'S', ' ',  124, 0, 0, 0,  0x07, 0x10, 0x0A, 0x00,  32, 0, 0, 0,  // magic size flags height
      64, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  1, 0, 0, 0,                        // width linear depth mips
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,                         // reserved1[0..3]
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,                         // reserved1[4..7]
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  32, 0, 0, 0,                        // reserved1[8..10] pf.size
      5, 0, 0, 0,  'D', 'X', 'T', '5',  0, 0, 0, 0,  0, 0, 0, 0,                 // pf.flags fourcc bits rmask
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0x08, 0x10, 0x40, 0x00,             // g b a masks, caps
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,                         // caps2..4 reserved2
  };
  // clang-format on
  const DdsHeader header = EncodeDdsHeader(64, 32, kDxt5);
  EXPECT_EQ(Bytes(header.begin(), header.end()), Bytes(expected, expected + 128));
}

TEST(EncodeDdsHeader, DimensionsAreLittleEndianAndFourCCAsGiven) {
  const std::uint8_t dxt1[4] = {'D', 'X', 'T', '1'};
  const DdsHeader header = EncodeDdsHeader(0x01020304, 0xA0B0C0D0, dxt1);
  EXPECT_EQ(Bytes(header.begin() + 12, header.begin() + 20), (Bytes{0xD0, 0xC0, 0xB0, 0xA0, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(Bytes(header.begin() + 84, header.begin() + 88), (Bytes{'D', 'X', 'T', '1'}));
  EXPECT_EQ(header[80], 5);  // alpha-pixels flag for DXT1 too
}

TEST(WriteDds, WritesHeaderThenPayloadAndReplacesAnOldFile) {
  test::TempDir dir;
  const std::string out = dir / "t.dds";
  test::WriteBytes(out, Bytes(5000, 0xEE));  // longer than the new file
  const Bytes payload{1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(WriteFromMemory(out, payload.data(), 9, 64, 32), Error::kNone);
  const Bytes written = test::ReadBytes(out);
  ASSERT_EQ(written.size(), 128u + 9);
  const DdsHeader header = EncodeDdsHeader(64, 32, kDxt5);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), written.begin()));
  EXPECT_EQ(Bytes(written.begin() + 128, written.end()), payload);
  EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"t.dds"});  // no temporary left
}

TEST(WriteDds, EmptyPayloadGivesTheHeaderAlone) {
  test::TempDir dir;
  ASSERT_EQ(WriteFromMemory(dir / "e.dds", nullptr, 0, 4, 4), Error::kNone);
  EXPECT_EQ(test::ReadBytes(dir / "e.dds").size(), 128u);
}

TEST(WriteDds, FailsCleanlyWhereNoFileCanBeMade) {
  test::TempDir dir;
  const Bytes payload(64, 1);
  EXPECT_EQ(WriteFromMemory(dir / "missing/x.dds", payload.data(), 64, 4, 4), Error::kNoFolder);
  // A folder holds the output's name: the rename fails and nothing is left.
  test::fs::create_directory(dir.path() / "taken.dds");
  EXPECT_EQ(WriteFromMemory(dir / "taken.dds", payload.data(), 64, 4, 4), Error::kOutputIsFolder);
  EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"taken.dds"});
  EXPECT_TRUE(test::fs::is_empty(dir.path() / "taken.dds"));
}

// The asset shrinks after it was opened and scanned: what the copy reaches
// is not the texture any more. Through a real open file, so the system's own
// copy and its fallback both meet the early end; a payload of several MiB
// goes through a pipe first, which meets it part-way.
TEST(WriteDds, ASourceThatShrinksLeavesNothingAndKeepsTheOldOutput) {
  const struct {
    std::size_t assetSize;
    std::uint64_t shrunkSize;
    std::uint32_t payloadSize;
  } cases[] = {{64 * 1024, 1000, 60000}, {6 * 1024 * 1024, 2 * 1024 * 1024 + 12345, 6 * 1024 * 1024 - 400}};
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteBytes(dir / "asset.bin", Bytes(c.assetSize, 0x5A));
    test::WriteBytes(dir / "t.dds", Bytes{'o', 'l', 'd'});
    platform::InputFile input;
    Error why;
    ASSERT_TRUE(input.Open(dir / "asset.bin", why));
    test::fs::resize_file(dir.path() / "asset.bin", c.shrunkSize);
    EXPECT_EQ(WriteDds(dir / "t.dds", input, 400, c.payloadSize, 64, 32, kDxt5).error, Error::kInputShrank)
        << c.payloadSize;
    EXPECT_EQ(test::ReadBytes(dir / "t.dds"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"asset.bin", "t.dds"}));
  }
}

// Payloads of 4 MiB and more are copied in spans aligned in the output, so
// the first and last spans are partial: offsets and sizes on both sides of
// the page and span edges.
TEST(WriteDds, CopiesALargePayloadFromAFileExactly) {
  test::TempDir dir;
  const Bytes asset = testkit::Noise(9 * 1024 * 1024 + 77, 3);
  const struct {
    std::size_t assetSize;
    std::uint64_t offset;
    std::uint32_t payloadSize;
  } cases[] = {
      {3 * 1024 * 1024 + 77, 333, 3 * 1024 * 1024 + 77 - 333},  // one system copy
      {asset.size(), 0, 4 * 1024 * 1024},                       // the smallest through the pipe
      {asset.size(), 442, 4 * 1024 * 1024 + 1},
      {asset.size(), 4096 - 128, 64 * 1024 - 128 + 8 * 1024 * 1024},  // source and output aligned alike
      {asset.size(), 65536 + 4095, static_cast<std::uint32_t>(asset.size() - 65536 - 4095)},  // to the last byte
  };
  for (const auto& c : cases) {
    test::WriteBytes(dir / "asset.bin", Bytes(asset.begin(), asset.begin() + static_cast<std::ptrdiff_t>(c.assetSize)));
    platform::InputFile input;
    Error why;
    ASSERT_TRUE(input.Open(dir / "asset.bin", why));
    ASSERT_EQ(WriteDds(dir / "t.dds", input, c.offset, c.payloadSize, 64, 32, kDxt5).error, Error::kNone);
    const auto from = asset.begin() + static_cast<std::ptrdiff_t>(c.offset);
    // Compared whole: a failure prints the case, not megabytes of bytes.
    EXPECT_TRUE(test::ReadBytes(dir / "t.dds") == test::ExpectedDds("DXT5", Bytes(from, from + c.payloadSize), 64, 32))
        << c.offset << " " << c.payloadSize;
  }
}

}  // namespace
}  // namespace quarv

// The bundled samples are what the generator makes: a change to the builder
// or the picture must be followed by regenerating them.
#include <gtest/gtest.h>

#include "tests/test_util.h"
#include "tools/samples.h"

namespace quarv {
namespace {

TEST(Samples, MatchTheGenerator) {
  // The checkout's path is UTF-8 whatever the platform's narrow code page.
  const test::fs::path folder = test::U8Path(QUARV_SOURCE_DIR) / "samples";
  for (const auto& [name, bytes] : testkit::MakeSamples()) {
    EXPECT_EQ(test::ReadBytes(folder / name), bytes) << name << ": run quarv_make_samples samples";
  }
}

}  // namespace
}  // namespace quarv

// Replacing an output the way Windows means it to be done: the older file's
// attributes kept, a name that is another file's short name refused, and an
// output held open for a moment by another program waited for.
#include <gtest/gtest.h>

#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/test_util.h"

namespace quarv {
namespace {

using test::Bytes;
using testkit::BuildAsset;
using testkit::MakeSpec;

const Bytes kPayload(64, 0x3C);

std::wstring Wide(const std::string& utf8) { return test::U8Path(utf8).wstring(); }

DWORD Attributes(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()); }

TEST(Replace, ANewOutputIsNotHiddenAndAnOlderOnesAttributesStay) {
  test::TempDir dir;
  test::WriteBytes(dir / "fresh.quarv", BuildAsset(MakeSpec("DXT5", 300, 8, 4, kPayload)));
  test::WriteBytes(dir / "kept.quarv", BuildAsset(MakeSpec("DXT5", 300, 8, 4, kPayload)));
  test::WriteBytes(dir / "kept.dds", Bytes{'o', 'l', 'd'});
  ASSERT_TRUE(SetFileAttributesW(Wide(dir / "kept.dds").c_str(), FILE_ATTRIBUTE_HIDDEN));

  EXPECT_EQ(test::RunTool({dir / "fresh.quarv"}).out, test::Lines({"Emport Succeeded : " + (dir / "fresh.quarv")}));
  EXPECT_EQ(Attributes(dir / "fresh.dds") & FILE_ATTRIBUTE_HIDDEN, 0u) << "the pending file's mark stayed";

  EXPECT_EQ(test::RunTool({dir / "kept.quarv"}).out, test::Lines({"Emport Succeeded : " + (dir / "kept.quarv")}));
  EXPECT_EQ(test::ReadBytes(dir / "kept.dds"), test::ExpectedDds("DXT5", kPayload));
  EXPECT_NE(Attributes(dir / "kept.dds") & FILE_ATTRIBUTE_HIDDEN, 0u) << "the older output's attributes were lost";
}

TEST(Replace, AnAssetNamedLikeAnotherFilesShortNameLeavesThatFileAlone) {
  test::TempDir dir;
  const std::string unrelated = dir / "longname_dxt_asset.dds";
  test::WriteBytes(unrelated, Bytes{'m', 'i', 'n', 'e'});
  wchar_t shortPath[MAX_PATH];
  const DWORD n = GetShortPathNameW(Wide(unrelated).c_str(), shortPath, MAX_PATH);
  std::wstring shortName(shortPath, n);
  shortName = shortName.substr(shortName.find_last_of(L"\\/") + 1);
  if (n == 0 || _wcsicmp(shortName.c_str(), L"longname_dxt_asset.dds") == 0) {
    GTEST_SKIP() << "this file system gives no short names";
  }
  // "LONG~M1R.DDS" -> the asset "LONG~M1R.quarv", whose output name is the
  // other file's short name.
  const std::u8string stem = test::fs::path(shortName.substr(0, shortName.rfind(L'.'))).u8string();
  const std::string asset = dir / (std::string(stem.begin(), stem.end()) + ".quarv");
  test::WriteBytes(asset, BuildAsset(MakeSpec("DXT1", 300, 8, 4, kPayload)));

  EXPECT_EQ(test::RunTool({asset}).out, test::Lines({"Emport Failed : " + asset + ". Error Type: 3"}));
  EXPECT_EQ(test::ReadBytes(unrelated), (Bytes{'m', 'i', 'n', 'e'}));
  // In folder mode too, and with the file's own asset in the same batch.
  test::WriteBytes(dir / "longname_dxt_asset.quarv", BuildAsset(MakeSpec("DXT1", 300, 8, 4, kPayload)));
  test::RunTool({dir.path().string()});
  EXPECT_EQ(test::ReadBytes(unrelated), test::ExpectedDds("DXT1", kPayload));
  for (const std::string& name : test::ListNames(dir.path())) EXPECT_NE(name.rfind(".~q", 0), 0u) << name;
}

// Another program holds the older output open, without letting it be
// replaced, until the export is ready to replace it, and a little longer.
TEST(Replace, AnOutputHeldOpenForAMomentIsWaitedFor) {
  test::TempDir dir;
  test::WriteBytes(dir / "busy.quarv", BuildAsset(MakeSpec("DXT5", 300, 8, 4, kPayload)));
  test::WriteBytes(dir / "busy.dds", Bytes{'o', 'l', 'd'});
  for (int attempt = 0; attempt < 5; ++attempt) {
    HANDLE held = CreateFileW(Wide(dir / "busy.dds").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::atomic<bool> sawPending{false};
    std::thread holder([&] {
      // Until the export's pending file shows, then a fifth of a second.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!sawPending && std::chrono::steady_clock::now() < giveUp) {
        for (const std::string& name : test::ListNames(dir.path()))
          sawPending = sawPending || name.rfind(".~q", 0) == 0;
        Sleep(2);
      }
      Sleep(200);
      CloseHandle(held);
    });
    const test::ToolRun run = test::RunTool({dir / "busy.quarv"});
    holder.join();
    if (!sawPending) {
      std::printf("the export was done before its pending file was seen; trying again\n");
      continue;
    }
    EXPECT_EQ(run.out, test::Lines({"Emport Succeeded : " + (dir / "busy.quarv")}));
    EXPECT_EQ(test::ReadBytes(dir / "busy.dds"), test::ExpectedDds("DXT5", kPayload));
    return;
  }
  GTEST_SKIP() << "the pending file was never seen";
}

}  // namespace
}  // namespace quarv
#endif

#include "platform/internal.h"

namespace quarv::platform {
namespace {

// Wine lets a held file be replaced, so the waiting is checked on its own.
TEST(RetryWhileInUse, WaitsOutAPassingLockAndNothingElse) {
  struct Case {
    std::vector<Error> answers;  // then kNone (placed)
    int expectedCalls;
    Error expected;
  };
  const Case cases[] = {
      {{}, 1, Error::kNone},
      {{Error::kInUse, Error::kInUse, Error::kInUse}, 4, Error::kNone},
      {{Error::kNoSpace}, 1, Error::kNoSpace},
      {std::vector<Error>(20, Error::kInUse), 10, Error::kInUse},
  };
  for (const Case& c : cases) {
    int calls = 0;
    const IoResult result = internal::RetryWhileInUse([&] {
      const std::size_t i = static_cast<std::size_t>(calls++);
      return i < c.answers.size() ? IoResult::Failed(c.answers[i]) : IoResult::Done();
    });
    EXPECT_EQ(calls, c.expectedCalls);
    EXPECT_EQ(result.error, c.expected);
  }
}

}  // namespace
}  // namespace quarv::platform

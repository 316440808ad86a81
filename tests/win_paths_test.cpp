// How the Windows program hands paths to the system: the conversion of names
// to UTF-16 and back, the choice between the plain and the literal "\\?\"
// form, and the join of a folder and a listed name. The rules are tested on
// strings everywhere, since wine neither limits plain paths to MAX_PATH nor
// holds names with a lone surrogate; what wine does show is tested through
// the built program.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <random>

#include "platform/win32_paths.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using platform::win32::JoinPath;
using platform::win32::SystemPathFor;
using platform::win32::WideFromWtf8;
using platform::win32::Wtf8FromWide;

std::wstring Units(std::initializer_list<unsigned> units) {
  std::wstring wide;
  for (unsigned unit : units) wide.push_back(static_cast<wchar_t>(unit));
  return wide;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) hex += std::string{digits[b >> 4], digits[b & 15], ' '};
  return hex;
}

std::string Hex(const std::wstring& wide) {
  std::string hex;
  for (wchar_t unit : wide) hex += std::to_string(static_cast<unsigned>(unit)) + " ";
  return hex;
}

struct Conversion {
  const char* what;
  std::wstring wide;
  std::string wtf8;
};

TEST(WinPaths, Wtf8KeepsEveryUtf16NameAsItself) {
  const Conversion cases[] = {
      {"ascii", L"wall.quarv", "wall.quarv"},
      {"two bytes", Units({0xE9}), "\xC3\xA9"},
      {"three bytes", Units({0x58C1}), "\xE5\xA3\x81"},
      {"replacement character", Units({'x', 0xFFFD, '.'}), "x\xEF\xBF\xBD."},
      {"a pair", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"lone high", Units({'x', 0xD800, '.'}), "x\xED\xA0\x80."},
      {"lone low", Units({'x', 0xDC00, '.'}), "x\xED\xB0\x80."},
      {"high at the end", Units({'x', 0xDBFF}), "x\xED\xAF\xBF"},
      {"low before high is no pair", Units({0xDC00, 0xD800}), "\xED\xB0\x80\xED\xA0\x80"},
      {"two highs", Units({0xD800, 0xD800}), "\xED\xA0\x80\xED\xA0\x80"},
      {"high, then a pair", Units({0xD800, 0xD83D, 0xDE00}), "\xED\xA0\x80\xF0\x9F\x98\x80"},
  };
  for (const Conversion& c : cases) {
    EXPECT_EQ(Hex(Wtf8FromWide(c.wide.data(), c.wide.size())), Hex(c.wtf8)) << c.what;
    EXPECT_EQ(Hex(WideFromWtf8(c.wtf8)), Hex(c.wide)) << c.what;
  }
  // The two names that a lossy conversion makes one stay two.
  const std::wstring lone = Units({'x', 0xD800, '.', 'q', 'u', 'a', 'r', 'v'});
  const std::wstring replaced = Units({'x', 0xFFFD, '.', 'q', 'u', 'a', 'r', 'v'});
  EXPECT_NE(Wtf8FromWide(lone.data(), lone.size()), Wtf8FromWide(replaced.data(), replaced.size()));
}

// Every sequence of code units, paired or not, at the edges of each form.
TEST(WinPaths, EverySequenceOfUnitsComesBackAsItself) {
  const unsigned edges[] = {0x0,    0x41,   0x7F,   0x80,   0x7FF,  0x800,  0xD7FF,
                            0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  std::mt19937 random(17);
  for (int round = 0; round < 20000; ++round) {
    std::wstring wide;
    const std::size_t length = random() % 6;
    for (std::size_t i = 0; i < length; ++i) wide.push_back(static_cast<wchar_t>(edges[random() % std::size(edges)]));
    const std::string wtf8 = Wtf8FromWide(wide.data(), wide.size());
    ASSERT_EQ(Hex(WideFromWtf8(wtf8)), Hex(wide)) << Hex(wtf8);
  }
}

TEST(WinPaths, TextForAResultLineIsValidUtf8) {
  const std::wstring wide = Units({'x', 0xD800, 0xDC00, 0xDC00, 0xD800, '.'});
  EXPECT_EQ(Hex(Wtf8FromWide(wide.data(), wide.size(), true)), Hex("x\xF0\x90\x80\x80\xEF\xBF\xBD\xEF\xBF\xBD."));
}

TEST(WinPaths, InvalidBytesBecomeOneReplacementEach) {
  const Conversion cases[] = {
      {"stray continuation", Units({'a', 0xFFFD, 'b'}),
       "a\x80"
       "b"},
      {"overlong slash", Units({0xFFFD, 0xFFFD}), "\xC0\xAF"},
      {"overlong three bytes", Units({0xFFFD, 0xFFFD, 0xFFFD}), "\xE0\x80\xAF"},
      {"cut off at the end", Units({'a', 0xFFFD}), "a\xE5\xA3"},
      {"cut off before ascii", Units({0xFFFD, 'b'}),
       "\xE5\xA3"
       "b"},
      {"cut off before a lead", Units({0xFFFD, 0x58C1}), "\xE5\xE5\xA3\x81"},
      {"past U+10FFFF", Units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}), "\xF4\x90\x80\x80"},
      {"no such lead", Units({0xFFFD, 'a'}),
       "\xFF"
       "a"},
      // A pair has only its four-byte form; the low half, in its own form
      // right after the high one, would otherwise join it.
      {"pair in two three-byte forms", Units({0xD800, 0xFFFD}), "\xED\xA0\x80\xED\xB0\x80"},
  };
  for (const Conversion& c : cases) EXPECT_EQ(Hex(WideFromWtf8(c.wtf8)), Hex(c.wide)) << c.what;
}

// A full path of exactly `length` characters: `start` (no separator at its
// end), then names.
std::wstring FullOfLength(const std::wstring& start, std::size_t length) {
  std::wstring full = start;
  while (full.size() + 101 < length) full += L"\\" + std::wstring(99, L'd');
  full += L"\\";
  full.resize(length, L'e');
  return full;
}

struct PathCase {
  const char* what;
  std::wstring typed, full, expected;
};

TEST(WinPaths, TheLiteralFormIsChosenByTheFullPathsLength) {
  const std::wstring deep = FullOfLength(L"C:", 270);
  const std::wstring deepOnD = FullOfLength(L"D:", 290);
  const std::wstring at259 = FullOfLength(L"C:", 259);
  const std::wstring at260 = FullOfLength(L"C:", 260);
  const std::wstring share = FullOfLength(L"\\\\server\\share", 300);
  const std::wstring local = FullOfLength(L"C:", 275);
  const std::wstring tail = local.substr(2);  // from the first "\" after "C:"
  const std::wstring literal = L"\\\\?\\C:\\a\\\\b" + std::wstring(300, L'c');
  const PathCase cases[] = {
      {"short relative name in a deep current folder", L"wall.quarv", deep, L"\\\\?\\" + deep},
      {"short drive-relative name", L"D:wall.quarv", deepOnD, L"\\\\?\\" + deepOnD},
      {"short relative, short full", L"wall.quarv", L"C:\\assets\\wall.quarv", L"wall.quarv"},
      {"full path of 259", at259, at259, at259},
      {"full path of 260", at260, at260, L"\\\\?\\" + at260},
      {"relative path of 257 whose full path is 260", at260.substr(3), at260, L"\\\\?\\" + at260},
      {"long text, short full path", L"a\\..\\" + std::wstring(300, L'b') + L"\\..\\x", L"C:\\x", L"\\\\?\\C:\\x"},
      {"network path", share, share, L"\\\\?\\UNC\\server\\share" + share.substr(14)},
      {"short network path", L"\\\\server\\share\\x", L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
      {"already literal", literal, L"", literal},
      {"already literal, with a full path", literal, L"C:\\a\\b", literal},
      {"no full path", L"x", L"", L"x"},
      {"local device", L"\\\\.\\" + local, L"\\\\.\\" + local, L"\\\\?\\" + local},
      {"local device, slashes", L"//./C:" + tail, L"\\\\.\\" + local, L"\\\\?\\" + local},
      {"literal device, slashes", L"//?/C:" + tail, L"\\\\?\\" + local, L"\\\\?\\" + local},
      {"NT path", L"\\??\\" + local, L"Z:\\??\\" + local, L"\\??\\" + local},
      {"short local device", L"\\\\.\\C:\\x", L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(SystemPathFor(c.typed, c.full), c.expected) << c.what;
  }
}

TEST(WinPaths, JoinDoublesNoSeparatorWhereTheSystemWouldNotFoldIt) {
  const struct {
    const char* folder;
    const char* joined;
  } cases[] = {
      {"C:\\a", "C:\\a\\x.quarv"},
      {"C:\\a\\", "C:\\a\\\\x.quarv"},  // plain: doubled, as always, and folded by the system
      {"C:/a/", "C:/a/\\x.quarv"},
      {"Q:\\", "Q:\\\\x.quarv"},
      {"", "\\x.quarv"},
      {"\\\\?\\C:\\a\\", "\\\\?\\C:\\a\\x.quarv"},
      {"\\\\?\\C:\\a", "\\\\?\\C:\\a\\x.quarv"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\x.quarv"},
      {"\\??\\C:\\a\\", "\\??\\C:\\a\\x.quarv"},
      {"\\\\.\\C:\\a\\", "\\\\.\\C:\\a\\\\x.quarv"},  // a device path is folded like a plain one
      {"\\", "\\x.quarv"},
      {"/", "\\x.quarv"},
      {"\\.", "\\.\\x.quarv"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.folder, "x.quarv"), c.joined) << c.folder;
}

#ifdef _WIN32
using test::Bytes;
using test::FolderOfLength;
using test::Reach;
using test::Utf8;
using test::fs::path;
using testkit::SmallDxt;

// The path forms that name a local file through a device prefix, short and
// over the plain form's limit: each exports the file in single-file and in
// folder mode.
TEST(WinPaths, DeviceAndNtFormsExportAtEveryLength) {
  for (const std::size_t length : {0u, 264u}) {
    test::TempDir dir;
    const std::string folder = length == 0 ? Utf8(dir.path()) : FolderOfLength(dir.path(), length);
    ASSERT_EQ(folder.substr(1, 2), ":\\");
    test::WriteBytes(Reach(folder + "\\wall.quarv"), SmallDxt(4));
    const std::string tail = folder.substr(2);
    for (const std::string& form : {"\\\\.\\" + folder, "//?/" + folder.substr(0, 2) + tail,
                                    "//./" + folder.substr(0, 2) + tail, "\\??\\" + folder}) {
      const std::string input = form + "\\wall.quarv";
      EXPECT_EQ(test::RunTool({input}).out, test::Lines({"Emport Succeeded : " + input})) << input.size();
      EXPECT_EQ(test::ListNames(Reach(folder)), (std::vector<std::string>{"wall.dds", "wall.quarv"})) << input;
      EXPECT_EQ(test::ReadBytes(Reach(folder + "\\wall.dds")), test::ExpectedSmallDds(4)) << input;
      test::fs::remove(Reach(folder + "\\wall.dds"));
      EXPECT_EQ(test::RunTool({form}).out, test::Lines({"Emport Succeeded : wall.quarv"})) << form;
      EXPECT_EQ(test::ReadBytes(Reach(folder + "\\wall.dds")), test::ExpectedSmallDds(4)) << form;
      test::fs::remove(Reach(folder + "\\wall.dds"));
    }
    std::error_code ignored;
    test::fs::remove_all(Reach(Utf8(dir.path())), ignored);
  }
}

// PowerShell's completion ends a folder with "\": in a literal path that
// must not become an empty name. A plain folder ending in "\" works as ever.
TEST(WinPaths, AFolderEndingInASeparatorExportsInEveryForm) {
  for (const std::size_t length : {0u, 280u}) {
    test::TempDir dir;
    const std::string folder = length == 0 ? Utf8(dir.path()) : FolderOfLength(dir.path(), length);
    test::WriteBytes(Reach(folder + "\\wall.quarv"), SmallDxt(5));
    for (const std::string& argument : {"\\\\?\\" + folder + "\\", "\\\\?\\" + folder, folder + "\\"}) {
      EXPECT_EQ(test::RunTool({argument}).out, test::Lines({"Emport Succeeded : wall.quarv"})) << argument;
      EXPECT_EQ(test::ListNames(Reach(folder)), (std::vector<std::string>{"wall.dds", "wall.quarv"})) << argument;
      EXPECT_EQ(test::ReadBytes(Reach(folder + "\\wall.dds")), test::ExpectedSmallDds(5)) << argument;
      test::fs::remove(Reach(folder + "\\wall.dds"));
    }
    std::error_code ignored;
    test::fs::remove_all(Reach(Utf8(dir.path())), ignored);
  }
}

// "\" and "/" name the root of the current folder's drive: a drive of the
// test's own, which the test script maps, so that nothing else is there.
TEST(WinPaths, TheCurrentDrivesRootExports) {
  const char* drive = std::getenv("QUARV_TEST_ROOT_DRIVE");  // as "R:"
  if (drive == nullptr) GTEST_SKIP() << "QUARV_TEST_ROOT_DRIVE names no drive to use";
  const path root = path(std::string(drive) + "\\");
  // An empty root has not even "." to list, so its entries are named here.
  std::error_code ignored;
  for (const char* name : {"here", "root.quarv", "root.dds"}) test::fs::remove_all(root / name, ignored);
  test::fs::create_directory(root / "here");
  test::WriteBytes(root / "root.quarv", SmallDxt(6));
  test::ToolOptions options;
  options.workDir = std::string(drive) + "\\here";
  for (const std::string argument : {"\\", "/"}) {
    EXPECT_EQ(test::RunTool({argument}, options).out, test::Lines({"Emport Succeeded : root.quarv"})) << argument;
    EXPECT_EQ(test::ListNames(root), (std::vector<std::string>{"here", "root.dds", "root.quarv"})) << argument;
    EXPECT_EQ(test::ReadBytes(root / "root.dds"), test::ExpectedSmallDds(6)) << argument;
    EXPECT_TRUE(test::fs::is_empty(root / "here")) << argument;
    test::fs::remove(root / "root.dds");
    // quarv walks the root as a folder of its own.
    const test::ToolRun quarv = test::RunQuarv({"export", argument}, options);
    EXPECT_EQ(quarv.exitCode, 0) << argument << ": " << quarv.out << quarv.err;
    EXPECT_EQ(test::ReadBytes(root / "root.dds"), test::QuarvSmallDds(6)) << argument;
    test::fs::remove(root / "root.dds");
  }
  for (const char* name : {"here", "root.quarv", "root.dds"}) test::fs::remove_all(root / name, ignored);
}

using UnixName = char*(CDECL*)(const wchar_t*);
using UnixSpawn = LONG(CDECL*)(char* const*, int);

template <typename Function>
Function WineFunction(const wchar_t* module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), name)));
}

// Wine shows a Linux file's name as it is, "\" and all: one way a listing
// holds a name with a separator. Only a Linux program can make such a file;
// wine starts one and waits for it.
bool RunUnix(std::vector<std::string> args) {
  const auto spawn = WineFunction<UnixSpawn>(L"ntdll", "__wine_unix_spawnvp");
  if (spawn == nullptr) return false;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return spawn(argv.data(), TRUE) == 0;
}

TEST(WinPaths, AListedNameHoldingASeparatorIsNotAPath) {
  const auto unixName = WineFunction<UnixName>(L"kernel32", "wine_get_unix_file_name");
  if (unixName == nullptr) GTEST_SKIP() << "only wine shows a name holding a separator";
  test::TempDir dir;
  char* unixDir = unixName(dir.path().wstring().c_str());
  ASSERT_NE(unixDir, nullptr);
  const std::string base = unixDir;
  HeapFree(GetProcessHeap(), 0, unixDir);
  test::fs::create_directory(dir.path() / "inner");
  // Read through the name as a path, "..\evil.quarv" is this file, and its
  // export would be written beside it, outside the folder.
  test::WriteBytes(dir.path() / "evil.quarv", SmallDxt(1));
  test::WriteBytes(dir.path() / "inner" / "good.quarv", SmallDxt(2));
  test::WriteBytes(dir.path() / "inner" / "made.quarv", SmallDxt(3));
  ASSERT_TRUE(RunUnix({"/bin/mv", base + "/inner/made.quarv", base + "/inner/..\\evil.quarv"}));
  ASSERT_EQ(test::ListNames(dir.path() / "inner"), (std::vector<std::string>{"..\\evil.quarv", "good.quarv"}));

  const test::ToolRun run = test::RunTool({Utf8(dir.path() / "inner")});
  EXPECT_EQ(test::SortedLines(run.out), test::SortedLines(test::Lines({"Emport Failed : ..\\evil.quarv. Error Type: 1",
                                                                       "Emport Succeeded : good.quarv"})));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"evil.quarv", "inner"}));
  EXPECT_EQ(test::ListNames(dir.path() / "inner"),
            (std::vector<std::string>{"..\\evil.quarv", "good.dds", "good.quarv"}));
  EXPECT_EQ(test::ReadBytes(dir.path() / "inner" / "good.dds"), test::ExpectedSmallDds(2));
  // The Windows side cannot remove the file under its own name.
  EXPECT_TRUE(RunUnix({"/bin/rm", "-r", base + "/inner"}));
}
#endif

}  // namespace
}  // namespace quarv

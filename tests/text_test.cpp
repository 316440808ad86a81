// The one UTF-8 decoder: what is well formed, and how much of a broken
// sequence is taken as one.
#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace quarv::text {
namespace {

TEST(Utf8, WhatIsValid) {
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain.quarv", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € and an emoji
      {"\xED\x9F\xBF\xEE\x80\x80", true},              // U+D7FF and U+E000, either side of the surrogates
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xC0\xAF", false},                             // an overlong slash
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},      // overlong three bytes
      {"\xF0\x8F\xBF\xBF", false},  // overlong four bytes
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},       // a continuation byte alone
      {"a\xE2\x82", false},  // cut off at the end
      {"\xE2\x82z", false},  // broken by a letter
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, DecodesOneSequenceAndMeasuresABrokenOne) {
  const struct {
    std::string bytes;
    Surrogates surrogates;
    bool valid;
    char32_t code;
    std::size_t length;
  } cases[] = {
      {"A", Surrogates::kRefused, true, U'A', 1},
      {"\xE2\x82\xAC", Surrogates::kRefused, true, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", Surrogates::kRefused, true, 0x1F600, 4},
      {"\xED\xA0\x80", Surrogates::kRefused, false, 0, 1},  // the second byte is out of range
      {"\xED\xA0\x80", Surrogates::kAccepted, true, 0xD800, 3},
      {"\xED\xBF\xBF", Surrogates::kAccepted, true, 0xDFFF, 3},
      {"\xE0\x80\x80", Surrogates::kAccepted, false, 0, 1},  // overlong either way
      {"\xE2\x82z", Surrogates::kRefused, false, 0, 2},      // the letter is read anew
      {"\xF0\x9F\x98", Surrogates::kRefused, false, 0, 3},   // cut off by the end
      {"\x80", Surrogates::kRefused, false, 0, 1},
  };
  for (const auto& c : cases) {
    const Utf8Sequence got = DecodeUtf8(c.bytes, 0, c.surrogates);
    EXPECT_EQ(got.valid, c.valid) << c.bytes;
    EXPECT_EQ(got.length, c.length) << c.bytes;
    if (c.valid) {
      EXPECT_EQ(got.code, c.code) << c.bytes;
    }
  }
}

}  // namespace
}  // namespace quarv::text

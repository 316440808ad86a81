#include "text/case_fold.h"

#include "text/utf8.h"

namespace quarv::text {
namespace {

// The upper case of one code point, for the scripts whose case the file
// systems fold that users keep assets on: NTFS and exFAT compare names
// through an up-case table, FAT's long names and case-insensitive ext4 by
// Unicode case. Simple one-to-one pairs of ASCII, Latin-1 Supplement, Latin
// Extended-A, Greek, Cyrillic and full-width Latin; any other code point is
// its own (a pair missed here costs a file's place in the order, never a
// different result, only when two names collide).
char32_t SimpleUpper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  if (c >= 0xE0 && c <= 0xFE) return c == 0xF7 ? c : c - 0x20;  // not the division sign
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Dotless i, kra, 'n and long s have no simple partner in this block.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    const bool upperOdd = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (upperOdd) return c % 2 == 0 ? c - 1 : c;
    return c % 2 == 1 ? c - 1 : c;
  }
  if (c >= 0x386 && c <= 0x3CE) {  // Greek
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if ((c >= 0x3B1 && c <= 0x3CB)) return c - 0x20;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c >= 0x3CD) return c - 0x3F;
    return c;
  }
  if (c >= 0x400 && c <= 0x52F) {  // Cyrillic and its supplement
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if (c >= 0x4C1 && c <= 0x4CE) return c % 2 == 0 ? c - 1 : c;
    if (c == 0x4CF) return 0x4C0;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || c >= 0x4D0) return c & ~char32_t{1};
    return c;
  }
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;  // full-width a to z
  return c;
}

// FNV-1a over the bytes it is handed.
struct HashSink {
  std::uint64_t hash = 0xcbf29ce484222325u;
  void push_back(char c) { hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u; }
};

}  // namespace

std::uint64_t HashOfUpperCaseUtf8(std::string_view text) {
  HashSink sink;
  for (std::size_t i = 0; i < text.size();) {
    // A run of ASCII, nearly all of a path, folds byte by byte to the bytes
    // the decode and encode below would give.
    std::uint64_t hash = sink.hash;
    for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      hash = (hash ^ (c >= 'a' && c <= 'z' ? c - 0x20u : c)) * 0x100000001b3u;
    }
    sink.hash = hash;
    if (i == text.size()) break;
    const Utf8Sequence sequence = DecodeUtf8(text, i);
    if (!sequence.valid) {
      sink.push_back(text[i++]);  // a stray byte is itself; what follows it is read anew
      continue;
    }
    AppendUtf8(sink, SimpleUpper(sequence.code));
    i += sequence.length;
  }
  return sink.hash;
}

}  // namespace quarv::text

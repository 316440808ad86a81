/*
 * Looks up, for each Error, the error type number the first program prints, the stable JSON Lines
 * name and the words, all from one constexpr table indexed by the enum's value. Two compile-time
 * checks hold the table to the enum. One needs one row per enumerator, in order, ending at
 * kWriteFailed. The other needs every name after kNone's to be lower-case words joined by '_' and
 * unlike every other name. The three public look-ups go through RowOf, which keeps any value
 * inside the table.
 */
#include "core/error.h"

#include <cstddef>
#include <iterator>

namespace quarv {
namespace {

// Every error once, in the enum's order: its number, which the first
// program prints as the error type (1 the input, 2 what it holds, 3 the
// output), its name in quarv's JSON Lines, which scripts match and which
// therefore never changes once released, and quarv's words for it, which
// say what to look at and may be reworded.
struct Row {
  Error error;
  int number;
  const char* name;
  const char* words;
};

// Row i is the error whose underlying value is i, so a look-up is one index. That is why a new
// error's row must go at its enumerator's place, not at the end.
constexpr Row kRows[] = {
    {Error::kNone, 0, "", ""},
    {Error::kUnlistable, 1, "unlistable_folder", "the folder could not be listed: check its permissions"},
    {Error::kNotAFile, 1, "not_a_file", "it is not a readable regular file"},
    {Error::kInputDenied, 1, "input_denied", "it may not be read by this user: check its permissions"},
    {Error::kInputGone, 1, "input_gone", "it is no longer there"},
    {Error::kDanglingLink, 1, "dangling_link", "it is a link whose target is not there"},
    {Error::kInputTooManyFiles, 1, "input_too_many_files",
     "too many files open: lower --jobs or raise the limit (ulimit -n)"},
    {Error::kNotAnAsset, 2, "not_an_asset", "not an asset: it does not start with \"QUAR\""},
    {Error::kNoTag, 2, "no_tag", "no texture tag"},
    {Error::kDataPastEnd, 2, "data_past_end", "the texture runs past the end of the file"},
    {Error::kInputShrank, 2, "input_shrank",
     "the file could not be read to its size: did it change while it was read?"},
    {Error::kShortPayload, 2, "short_payload", "the texture's data is shorter than its full-size image"},
    {Error::kScanNoMemory, 2, "scan_no_memory", "not enough memory for the texture"},
    {Error::kOwnInput, 3, "own_input", "it would overwrite its own input"},
    {Error::kOutputTaken, 3, "output_taken", "another asset of this run, from another folder, writes the same output"},
    {Error::kNoSpace, 3, "no_space", "no space left on the device"},
    {Error::kTooLarge, 3, "too_large",
     "the output is larger than a file-size limit (ulimit -f) or the file system allows"},
    {Error::kReadOnlyOutput, 3, "read_only_output", "the older output is read-only"},
    {Error::kFolderDenied, 3, "folder_denied",
     "the output's folder may not be written by this user: check its permissions"},
    {Error::kNoFolder, 3, "no_folder", "the output's folder does not exist and could not be created"},
    {Error::kFolderIsFile, 3, "folder_is_file",
     "a file stands where the output's folder must be: move it or choose another -o"},
    {Error::kInUse, 3, "in_use", "another program holds the output open: close it and run again"},
    {Error::kShortNameOfOther, 3, "short_name_of_other",
     "the output's name is another file's short (8.3) name: rename the asset"},
    {Error::kOutputIsFolder, 3, "output_is_folder", "a folder has the output's name: move it or rename the asset"},
    {Error::kInterrupted, 3, "interrupted", "interrupted before the output was in place"},
    {Error::kNoMemory, 3, "no_memory", "not enough memory for the texture"},
    {Error::kTooManyFiles, 3, "too_many_files", "too many files open: lower --jobs or raise the limit (ulimit -n)"},
    {Error::kBadImage, 3, "bad_image", "the image encoder refused the texture (its message is on standard error)"},
    {Error::kImageBoth, 2, "image_both", "both images are there: keep the one to import"},
    {Error::kImageUnreadable, 2, "image_unreadable", "the image could not be read"},
    {Error::kImageKind, 2, "image_kind", "the image holds another kind of texture"},
    {Error::kImageSides, 2, "image_sides", "the image's sides are not the texture's"},
    {Error::kImageShort, 2, "image_short", "the DDS holds less data than the asset's texture"},
    {Error::kImageIsOutput, 3, "image_is_output", "the new asset would replace the image it is made from"},
    {Error::kHardLinked, 3, "hard_linked",
     "the asset has other names (hard links), which would keep the old texture: import with -o and copy the new "
     "asset over it"},
    {Error::kOwnerNotKept, 3, "owner_not_kept",
     "the new asset could not be given the asset's owner and group: import as its owner (or as root), or with -o"},
    {Error::kWriteFailed, 3, "write_failed", "the output could not be written"},
};

// Each row's error is compared with its own index, so a row left out or swapped fails the build
// here.
constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (kRows[i].error != static_cast<Error>(i)) return false;
  }
  // The loop alone passes a table cut short at the end; this count check catches that, and a row
  // added past kWriteFailed too.
  return std::size(kRows) == static_cast<std::size_t>(Error::kWriteFailed) + 1;
}
static_assert(InEnumOrder(), "one row per error, in the enum's order");

// A name is lower-case words joined by '_', and no two errors share one.
constexpr bool NamesAreDistinctWords() {
  // Steps both strings to the first character that differs or to a's end. They are equal only when
  // both stop on the same character: "no_tag" against "no_tags" stops at '\0' against 's' and
  // differs.
  auto same = [](const char* a, const char* b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
  };
  // Starting at 1 leaves kNone's row out, since its name is not held to the word rules.
  for (std::size_t i = 1; i < std::size(kRows); ++i) {
    const char* name = kRows[i].name;
    // A name must start with a letter, so one that is empty or starts with '_' fails.
    if (name[0] < 'a' || name[0] > 'z') return false;
    for (const char* c = name; *c != '\0'; ++c) {
      if ((*c < 'a' || *c > 'z') && *c != '_') return false;
    }
    // Each name is compared only with earlier rows from 1 on, so each pair is checked once.
    for (std::size_t j = 1; j < i; ++j) {
      if (same(name, kRows[j].name)) return false;
    }
  }
  return true;
}
static_assert(NamesAreDistinctWords(), "every error but kNone has its own snake_case name");

// A value past the table, such as 200 cast to Error, reads the last row (kWriteFailed) rather than
// memory past the array.
const Row& RowOf(Error error) {
  const auto i = static_cast<std::size_t>(error);
  return kRows[i < std::size(kRows) ? i : std::size(kRows) - 1];
}

}  // namespace

// The type group from 0 to 3, not the enum's value: kNoTag gives 2 and kOwnInput gives 3.
int ErrorNumber(Error error) { return RowOf(error).number; }

const char* ErrorWords(Error error) { return RowOf(error).words; }

const char* ErrorName(Error error) { return RowOf(error).name; }

}  // namespace quarv

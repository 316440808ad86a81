#include "core/error.h"

#include <cstddef>
#include <iterator>

namespace quarv {
namespace {

// Every error once, in the enum's order: its number, which the first
// program prints as the error type (1 the input, 2 what it holds, 3 the
// output), and quarv's words for it, which say what to look at.
struct Row {
  Error error;
  int number;
  const char* words;
};

constexpr Row kRows[] = {
    {Error::kNone, 0, ""},
    {Error::kUnlistable, 1, "the folder could not be listed: check its permissions"},
    {Error::kNotAFile, 1, "it is not a readable regular file"},
    {Error::kInputDenied, 1, "it may not be read by this user: check its permissions"},
    {Error::kInputGone, 1, "it is no longer there"},
    {Error::kDanglingLink, 1, "it is a link whose target is not there"},
    {Error::kInputTooManyFiles, 1, "too many files open: lower --jobs or raise the limit (ulimit -n)"},
    {Error::kNotAnAsset, 2, "not an asset: it does not start with \"QUAR\""},
    {Error::kNoTag, 2, "no texture tag"},
    {Error::kDataPastEnd, 2, "the texture runs past the end of the file"},
    {Error::kInputShrank, 2, "the file could not be read to its size: did it change while it was read?"},
    {Error::kShortPayload, 2, "the texture's data is shorter than its full-size image"},
    {Error::kScanNoMemory, 2, "not enough memory for the texture"},
    {Error::kOwnInput, 3, "it would overwrite its own input"},
    {Error::kOutputTaken, 3, "another asset of this run, from another folder, writes the same output"},
    {Error::kNoSpace, 3, "no space left on the device"},
    {Error::kTooLarge, 3, "the output is larger than a file-size limit (ulimit -f) or the file system allows"},
    {Error::kReadOnlyOutput, 3, "the older output is read-only"},
    {Error::kFolderDenied, 3, "the output's folder may not be written by this user: check its permissions"},
    {Error::kNoFolder, 3, "the output's folder does not exist and could not be created"},
    {Error::kFolderIsFile, 3, "a file stands where the output's folder must be: move it or choose another -o"},
    {Error::kInUse, 3, "another program holds the output open: close it and run again"},
    {Error::kShortNameOfOther, 3, "the output's name is another file's short (8.3) name: rename the asset"},
    {Error::kOutputIsFolder, 3, "a folder has the output's name: move it or rename the asset"},
    {Error::kInterrupted, 3, "interrupted before the output was in place"},
    {Error::kNoMemory, 3, "not enough memory for the texture"},
    {Error::kTooManyFiles, 3, "too many files open: lower --jobs or raise the limit (ulimit -n)"},
    {Error::kBadImage, 3, "the image encoder refused the texture (its message is on standard error)"},
    {Error::kImageBoth, 2, "both images are there: keep the one to import"},
    {Error::kImageUnreadable, 2, "the image could not be read"},
    {Error::kImageKind, 2, "the image holds another kind of texture"},
    {Error::kImageSides, 2, "the image's sides are not the texture's"},
    {Error::kImageShort, 2, "the DDS holds less data than the asset's texture"},
    {Error::kWriteFailed, 3, "the output could not be written"},
};

constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (kRows[i].error != static_cast<Error>(i)) return false;
  }
  return std::size(kRows) == static_cast<std::size_t>(Error::kWriteFailed) + 1;
}
static_assert(InEnumOrder(), "one row per error, in the enum's order");

const Row& RowOf(Error error) {
  const auto i = static_cast<std::size_t>(error);
  return kRows[i < std::size(kRows) ? i : std::size(kRows) - 1];
}

}  // namespace

int ErrorNumber(Error error) { return RowOf(error).number; }

const char* ErrorWords(Error error) { return RowOf(error).words; }

}  // namespace quarv

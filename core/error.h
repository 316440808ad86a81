// Why something did not succeed: the one answer of every layer, from a read
// or a write of the file system up to the export of one asset. The first
// program prints a number for it, quarv says it in words: both come from the
// one table in error.cpp, where a new kind of error gets its row.
#pragma once

#include <cstdint>

namespace quarv {

enum class Error : std::uint8_t {
  kNone,

  // The input. A folder that could not be listed is an input like any other.
  kUnlistable,         // a folder of the walk could not be listed
  kNotAFile,           // missing, a folder, a device, a FIFO
  kInputDenied,        // not readable by this user
  kInputGone,          // no longer there (removed meanwhile)
  kDanglingLink,       // a link whose target is not there
  kInputTooManyFiles,  // the process ran out of descriptors opening it

  // What the asset holds.
  kNotAnAsset,    // no "QUAR" magic
  kNoTag,         // no usable texture tag
  kDataPastEnd,   // the texture would run past the end of the file
  kInputShrank,   // the file could not be read to the size it reported
  kShortPayload,  // the DXT payload is shorter than the texture's full-size level
  kScanNoMemory,  // no memory for the scan: the file was never read

  // The output.
  kOwnInput,          // the output would replace the asset itself
  kOutputTaken,       // an earlier asset of the run, from another folder, writes the same output
  kNoSpace,           // the device is full (or a quota is reached)
  kTooLarge,          // a file-size limit, or the file system's largest file
  kReadOnlyOutput,    // the older output may not be written by this user
  kFolderDenied,      // the output's folder may not be written by this user
  kNoFolder,          // the output's folder does not exist and could not be made
  kFolderIsFile,      // a file stands where the output's folder must be
  kInUse,             // another process holds the output open (Windows)
  kShortNameOfOther,  // the output's name is another file's 8.3 short name (Windows)
  kOutputIsFolder,    // a folder holds the output's name
  kInterrupted,       // the process is stopping on a signal or a console close
  kNoMemory,          // no memory for the texture or the output
  kTooManyFiles,      // the process or the system ran out of descriptors
  kBadImage,          // the image encoder refused (its own message is on stderr)

  // The edited image an import puts back.
  kImageBoth,        // both a .dds and a .png image are there
  kImageUnreadable,  // the image could not be opened or read as a DDS or PNG
  kImageKind,        // the image holds another kind of texture than the asset
  kImageSides,       // the image's sides are not the texture's
  kImageShort,       // the DDS holds fewer bytes than the asset's texture data
  kImageIsOutput,    // the new asset would replace the image it is made from
  kHardLinked,       // in place: the asset has other names, which a replacement would leave behind
  kOwnerNotKept,     // in place: the new asset could not be given the asset's owner and group
  kWriteFailed,      // the output could not be written, for another reason (the last)
};

// The first program's error type: 0 none, 1 the input, 2 what it holds, 3 the output.
int ErrorNumber(Error error);
// quarv's words for it, without the figures a detail adds.
const char* ErrorWords(Error error);
// Its stable machine name in quarv's JSON Lines ("no_tag"); empty for kNone.
const char* ErrorName(Error error);

// The figures and the system's word a reason may need, where the error arose.
struct ErrorDetail {
  std::uint64_t offset = 0;     // kDataPastEnd: where the texture's data starts
  std::uint64_t needed = 0;     // kDataPastEnd, kShortPayload: the bytes it calls for
  std::uint64_t available = 0;  // kDataPastEnd: the file's size; kShortPayload: the payload's
  std::uint64_t other = 0;      // kOutputTaken: the earlier input's place in the run
  int system = 0;               // the system's error number, where it gave one
                                // (kUnlistable: why the folder could not be listed)
};

// Descriptors or memory ran short: no property of the input, so another try,
// once other work has ended and freed some, may succeed.
constexpr bool ShortOfResources(Error error) {
  return error == Error::kInputTooManyFiles || error == Error::kTooManyFiles || error == Error::kScanNoMemory ||
         error == Error::kNoMemory;
}

}  // namespace quarv

// What an up-to-date check asks of the file system, many times over in the
// same few folders: each name is looked up in a folder the process already
// holds (POSIX: open, and the name alone resolved in it; Windows: listed
// once, the times taken from the listing), not walked from the root each time.
#pragma once

#include <string>

#include "platform/input_file.h"

namespace quarv::platform {

// StampOf for an asset: the same answer, identity included.
bool StampOfAsset(const std::string& path, FileStamp& stamp);

// StampOf for an output: its time and whether it is a regular file, links
// followed. `stamp.identified` may be false (from a Windows listing, which
// carries no file number); the output is then the asset's own file only if
// their times are equal, and StampOf tells.
bool StampOfOutput(const std::string& path, FileStamp& stamp);

// This process named or replaced the file at `path`: what was listed of its
// folder before is out of date.
void NoteWritten(const std::string& path);

// Descriptors ran short: every folder held is given back, and none is held
// from now on, so that the run meets the limit as it would without them.
void StopHoldingFolders();

}  // namespace quarv::platform

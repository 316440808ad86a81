// The -o folder, checked before anything runs: a name that can never be a
// folder is one usage error, not the same failure once per asset.
#pragma once

#include <string>

namespace quarv::cli {

// False when `dir`, or a folder on its way, is a file: `why` then says which.
// A folder that is missing is made by the run, and any other trouble (a
// folder this user may not enter) is reported there, asset by asset.
bool OutputRootCanBeFolder(const std::string& dir, std::string& why);

// The folders of `path` to keep under -o with -R: its own folders as given,
// without its root or drive, "." dropped and ".." taking back the folder
// before it, so that the result always lies below -o.
std::string KeptFolders(const std::string& path);

}  // namespace quarv::cli

// Folder mode: the exports of a folder's entries, several at once, with the
// result lines printed exactly as one export after another would print them.
#pragma once

#include <string>
#include <vector>

namespace quarv {

// How many exports run at once: QUARV_JOBS when it is a positive integer,
// else the processors this process may use; never more than the platform's
// table of pending files holds.
unsigned BatchJobs();

// Exports folder + name for every name, `jobs` at a time, and prints each
// name's result line in the order of `names`, as soon as it and all before
// it are done. Entries whose outputs could share a path are exported in
// their order, so the later one's file stays, as in a one-at-a-time run.
void RunBatch(const std::string& folder, const std::vector<std::string>& names, unsigned jobs);

}  // namespace quarv

#include "app/quarv_entries.h"

#include <utility>

#include "extract/quarv_name.h"
#include "platform/listing.h"

namespace quarv {

std::vector<std::string> ListQuarvEntries(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  // Whether the listing came to its end does not matter here: the first
  // program has always exported what a search found before it failed.
  (void)platform::ListFolder(folder, entries, platform::ListOrder::kSearch);
  std::vector<std::string> names;
  for (platform::FolderEntry& entry : entries) {
    if (IsQuarvName(entry.name)) names.push_back(std::move(entry.name));
  }
  return names;
}

}  // namespace quarv

#include "cli/file_list.h"

#include <cerrno>

#include "platform/input_file.h"
#include "platform/io_result.h"

namespace quarv::cli {

bool ReadFileList(const std::string& name, bool nulSeparated, const std::function<void(const std::string&)>& add,
                  std::string& why) {
  std::string list;
  // The system's own words for the failure: errno on POSIX, the last
  // error of the call that failed on Windows.
  errno = 0;
  if (!platform::ReadListFile(name, list)) {
    const int error = platform::LastSystemError();
    why = "the list could not be read";
    if (error != 0) why += ": " + platform::SystemErrorText(error);
    return false;
  }
  // A NUL-separated list given without -0 would be taken as one line whose
  // name ends at the first NUL for the system.
  if (!nulSeparated && list.find('\0') != std::string::npos) {
    why = "the list holds NUL bytes: give -0 for a list separated by them";
    return false;
  }
  const char separator = nulSeparated ? '\0' : '\n';
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    std::size_t length = end - start;
    // A list written on Windows ends its lines with CR LF; a NUL-ended name
    // keeps every byte but the NUL.
    if (!nulSeparated && length > 0 && list[start + length - 1] == '\r') --length;
    if (length > 0) add(list.substr(start, length));
    start = end + 1;
  }
  return true;
}

}  // namespace quarv::cli

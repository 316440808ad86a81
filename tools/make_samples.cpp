// Writes the sample assets into the folder given (default: samples).
#include <cstdio>
#include <string>

#include "tools/samples.h"

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "samples";
  for (const auto& [name, bytes] : quarv::testkit::MakeSamples()) {
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A short write counts as failure, as does a file that would not open.
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes before the check, so an opened file is closed on both paths; a failed close
    // also exits with 1, without a message.
    if (f != nullptr && std::fclose(f) != 0) return 1;
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    // Each path is printed only after its bytes are written and closed.
    std::printf("%s\n", path.c_str());
  }
  return 0;
}

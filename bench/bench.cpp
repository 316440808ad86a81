// Whole-program benchmark: the exporter against the physical yardsticks of
// the same work (copying the file, libpng alone, copying the folder), run
// side by side in one process, A B A B ..., so a noisy machine's drift
// cancels out of the ratios of medians.
//   quarv_bench EXPORTER PNG_REFERENCE WORK_DIR [RUNS]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "image/dds_writer.h"
#include "tools/asset_builder.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using quarv::testkit::BuildAsset;
using quarv::testkit::MakeSpec;

namespace {

struct Sample {
  double seconds = 0;
  long maxRssKiB = 0;
};

Sample Run(const std::vector<std::string>& command) {
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Sample s;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.maxRssKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", command[0].c_str());
    std::exit(1);
  }
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Pair {
  std::vector<Sample> a, b;
  double MedianA() const { return Median(Times(a)); }
  double MedianB() const { return Median(Times(b)); }
  long PeakA() const {
    long peak = 0;
    for (const Sample& s : a) peak = std::max(peak, s.maxRssKiB);
    return peak;
  }
  static std::vector<double> Times(const std::vector<Sample>& v) {
    std::vector<double> t;
    for (const Sample& s : v) t.push_back(s.seconds);
    return t;
  }
};

// Each run starts from the same state: `prepare` removes the last run's
// output outside the timed part.
Pair Alternate(int runs, const std::vector<std::string>& a, const std::function<void()>& prepareA,
               const std::vector<std::string>& b, const std::function<void()>& prepareB) {
  Pair p;
  prepareA();
  Run(a);  // warm the page cache for both
  prepareB();
  Run(b);
  for (int i = 0; i < runs; ++i) {
    prepareA();
    p.a.push_back(Run(a));
    prepareB();
    p.b.push_back(Run(b));
  }
  return p;
}

void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t Digest(const Bytes& bytes) {  // FNV-1a
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

std::uint32_t g_seed = 12345;
std::uint8_t Noise() { return static_cast<std::uint8_t>((g_seed = g_seed * 1664525u + 1013904223u) >> 24); }

// Smooth gradients with a little noise: compresses like a painted texture,
// not like a constant or like white noise.
Bytes TextureRows(std::uint32_t width, std::uint32_t height) {
  Bytes rows(std::size_t{width} * height * 4);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const int n = (Noise() & 15) - 8;
      rows[i++] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / width) + n, 0, 255));
      rows[i++] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / height) + n, 0, 255));
      rows[i++] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 2) ? 200 + n : 60 + n);
      rows[i++] = 255;
    }
  }
  return rows;
}

void PrintRow(const char* what, double ours, double yardstick, const char* against, const char* goal) {
  std::printf("| %-44s | %9.1f ms | %9.1f ms %-18s | %6.3f | %-8s |\n", what, ours * 1e3, yardstick * 1e3,
              against, ours / yardstick, goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: quarv_bench EXPORTER PNG_REFERENCE WORK_DIR [RUNS]\n");
    return 2;
  }
  const std::string tool = fs::absolute(argv[1]).string();
  const std::string reference = fs::absolute(argv[2]).string();
  const fs::path work = fs::absolute(argv[3]);
  const int runs = argc > 4 ? std::max(5, std::atoi(argv[4])) : 11;
  fs::create_directories(work);

  // The inputs are built in a scope of their own and their memory handed
  // back, since a forked child starts out counting the parent's pages in its
  // peak resident size.
  const std::uint32_t side = 2048;
  const std::uint64_t ddsFileSize = 400 + 42 + (16u << 20);
  const std::uint64_t pngFileSize = 400 + 43 + std::uint64_t{side} * side * 4;
  {
    Bytes payload(16u << 20);
    for (auto& b : payload) b = Noise();
    Write(work / "dxt5_16mib.quarv", BuildAsset(MakeSpec("DXT5", 400, 4096, 4096, payload)));
  }
  {
    const Bytes rows = TextureRows(side, side);
    Write(work / "rgba8_2048.raw", rows);
    Write(work / "rgba8_2048.quarv",
          BuildAsset(MakeSpec("RGBA8", 400, side, side, quarv::testkit::SwizzleRows(rows, side, side))));
  }
  fs::remove_all(work / "small");
  fs::create_directories(work / "small");
  for (int i = 0; i < 2000; ++i) {
    Bytes blocks(64 * 64 / 2);
    for (auto& b : blocks) b = Noise();
    char name[32];
    std::snprintf(name, sizeof name, "tile%04d.quarv", i);
    Write(work / "small" / name, BuildAsset(MakeSpec("DXT1", 300, 64, 64, blocks)));
  }
  malloc_trim(0);

  auto removeFile = [](fs::path p) { return [p] { fs::remove(p); }; };
  const Pair ddsPair = Alternate(runs, {tool, (work / "dxt5_16mib.quarv").string()},
                                 removeFile(work / "dxt5_16mib.dds"),
                                 {"cp", (work / "dxt5_16mib.quarv").string(), (work / "copy.quarv").string()},
                                 removeFile(work / "copy.quarv"));
  const Pair pngPair =
      Alternate(runs, {tool, (work / "rgba8_2048.quarv").string()}, removeFile(work / "rgba8_2048.png"),
                {reference, (work / "rgba8_2048.raw").string(), "2048", "2048", (work / "reference.png").string()},
                removeFile(work / "reference.png"));
  const Pair folderPair = Alternate(
      runs, {tool, (work / "small").string()},
      [&] {
        for (const auto& e : fs::directory_iterator(work / "small")) {
          if (e.path().extension() == ".dds") fs::remove(e.path());
        }
      },
      {"cp", "-r", (work / "small").string(), (work / "small_copy").string()},
      [&] { fs::remove_all(work / "small_copy"); });
  const bool haveConvert = fs::exists("/usr/bin/convert");
  Pair peerPair;
  if (haveConvert) {
    peerPair = Alternate(runs, {tool, (work / "rgba8_2048.quarv").string()}, removeFile(work / "rgba8_2048.png"),
                         {"/usr/bin/convert", "-size", "2048x2048", "-depth", "8",
                          "rgba:" + (work / "rgba8_2048.raw").string(), (work / "convert.png").string()},
                         removeFile(work / "convert.png"));
  }

  // The outputs must be exactly what they should be.
  const Bytes ddsOut = Read(work / "dxt5_16mib.dds");
  const Bytes ddsAsset = Read(work / "dxt5_16mib.quarv");
  const std::uint8_t fourCC[4] = {'D', 'X', 'T', '5'};
  const quarv::DdsHeader header = quarv::EncodeDdsHeader(4096, 4096, fourCC);
  Bytes ddsExpected(header.begin(), header.end());
  ddsExpected.insert(ddsExpected.end(), ddsAsset.begin() + 400 + 42, ddsAsset.end());
  const Bytes pngOut = Read(work / "rgba8_2048.png");
  const Bytes pngReference = Read(work / "reference.png");
  const bool ddsSame = ddsOut == ddsExpected;
  const bool pngSame = pngOut == pngReference;

  std::printf("%d runs of each, alternating; ratios of medians\n\n", runs);
  std::printf("| %-44s | %12s | %-31s | %6s | %-8s |\n", "export", "ours", "yardstick", "ratio", "goal");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(14, '-').c_str(),
              std::string(33, '-').c_str(), std::string(8, '-').c_str(), std::string(10, '-').c_str());
  PrintRow("DXT5, 16 MiB payload", ddsPair.MedianA(), ddsPair.MedianB(), "(cp)", "<= 1.8");
  PrintRow("RGBA8, 2048 x 2048", pngPair.MedianA(), pngPair.MedianB(), "(libpng alone)", "<= 1.03");
  PrintRow("folder of 2000 DXT1 64 x 64", folderPair.MedianA(), folderPair.MedianB(), "(cp -r)", "<= 1.0");
  if (haveConvert) {
    PrintRow("RGBA8, 2048 x 2048 (peer figure)", peerPair.MedianA(), peerPair.MedianB(), "(convert)", "-");
  }
  const double mib = 1024.0;
  std::printf("\npeak memory, DDS export: %.1f MiB (limit: file %.1f MiB + 8 MiB)\n", ddsPair.PeakA() / mib,
              ddsFileSize / (mib * mib));
  std::printf("peak memory, PNG export: %.1f MiB (limit: file %.1f MiB + texels %.1f MiB + 8 MiB)\n",
              pngPair.PeakA() / mib, pngFileSize / (mib * mib), side * side * 4 / (mib * mib));
  std::printf("\nDDS output %s (digest %016llx)\n", ddsSame ? "is header + payload, byte for byte" : "DIFFERS",
              static_cast<unsigned long long>(Digest(ddsOut)));
  std::printf("PNG output %s (digest %016llx)\n",
              pngSame ? "is identical to libpng's own encoding" : "DIFFERS from libpng's own encoding",
              static_cast<unsigned long long>(Digest(pngOut)));
  return ddsSame && pngSame ? 0 : 1;
}

// Whole-program benchmark: the exporter against the physical yardsticks of
// the same work (copying the file, libpng alone, copying the folder), run
// side by side in one process, A B A B ..., so a noisy machine's drift
// cancels out of the ratios of medians.
//   quarv_bench EXPORTER PNG_REFERENCE WORK_DIR [RUNS [PLOT.svg]]
// QUARV_BENCH_ONLY=dds in the environment runs the DDS rows alone,
// QUARV_BENCH_ONLY=quarv the rows of the second program (built beside
// EXPORTER) alone, QUARV_BENCH_ONLY=blockpng its DXT5-to-PNG rows alone,
// QUARV_BENCH_ONLY=import its import's rows alone, QUARV_BENCH_ONLY=pngcores
// its PNG writer's on every core alone, QUARV_BENCH_ONLY=bigimport one large
// texture's import on every core against -j 1, QUARV_BENCH_ONLY=trees
// quarv's memory against the tree's size alone (TreeSizeRows),
// QUARV_BENCH_ONLY=plot the rows PLOT.svg is drawn from alone (PlotRows).
#include <fcntl.h>
#include <malloc.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "image/bc_decoder.h"
#include "image/dds_writer.h"
#include "image/png_reader.h"
#include "tools/asset_builder.h"
#include "tools/memory_source.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using quarv::testkit::BuildAsset;
using quarv::testkit::MakeSpec;

namespace {

struct Sample {
  double seconds = 0;
  long maxRssKiB = 0;
};

// Where a command's standard error goes: quarv draws its progress there when
// it is a terminal, so its runs choose.
enum class Stderr { kInherit, kNull, kTerminal };

struct Command {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  std::string stdoutPath;         // empty: thrown away
  std::vector<std::string> then;  // run right after, timed with it (cp's `mv`)
  Stderr err = Stderr::kInherit;
};

Command Cmd(std::vector<std::string> argv) { return Command{std::move(argv), {}, {}, {}, Stderr::kInherit}; }

Sample RunOne(const Command& command) {
  std::vector<std::string> args = command.argv;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  // A pseudo-terminal's other side stands for the user's terminal: its
  // output is read as it comes (a full one would stop the child).
  int master = -1;
  const pid_t child = command.err == Stderr::kTerminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
  if (child == 0) {
    const int out = command.stdoutPath.empty() ? open("/dev/null", O_WRONLY)
                                               : open(command.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    if (command.err == Stderr::kNull) dup2(open("/dev/null", O_WRONLY), 2);
    for (const auto& [name, value] : command.env) setenv(name.c_str(), value.c_str(), 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (master >= 0) {
    char drain[4096];
    while (read(master, drain, sizeof drain) > 0) {
    }
    close(master);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Sample s;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.maxRssKiB = usage.ru_maxrss;
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.argv[0].c_str());
    std::exit(1);
  }
  return s;
}

Sample Run(const Command& command) {
  Sample s = RunOne(command);
  if (!command.then.empty()) {
    const Sample next = RunOne(Command{command.then, command.env, command.stdoutPath, {}});
    s.seconds += next.seconds;
    s.maxRssKiB = std::max(s.maxRssKiB, next.maxRssKiB);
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
  double RatioOfMedians() const { return MedianA() / MedianB(); }
  static std::vector<double> Times(const std::vector<Sample>& v) {
    std::vector<double> t;
    for (const Sample& s : v) t.push_back(s.seconds);
    return t;
  }
};

// Each run starts from the same state: `prepare` removes the last run's
// output outside the timed part.
Pair Alternate(int runs, const Command& a, const std::function<void()>& prepareA, const Command& b,
               const std::function<void()>& prepareB) {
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

void PrintRow(const char* what, const Pair& pair, const char* against, double goal) {
  const double ratio = pair.RatioOfMedians();
  char goalText[32] = "-";
  if (goal > 0) std::snprintf(goalText, sizeof goalText, "<= %-5.2f %s", goal, ratio <= goal ? "met" : "MISS");
  std::printf("| %-40s | %10.1f ms | %10.1f ms %-24s | %6.3f | %-14s |\n", what, pair.MedianA() * 1e3,
              pair.MedianB() * 1e3, against, ratio, goalText);
}

// An asset of `dataSize` bytes of data after a tag at 400, written a chunk
// at a time so that a 1 GiB input never sits in this process's memory (a
// forked child would count it in its own peak).
void WriteLargeAsset(const fs::path& path, const char* tag, std::uint32_t width, std::uint32_t height,
                     std::uint64_t dataSize) {
  quarv::testkit::AssetSpec spec = MakeSpec(tag, 400, width, height, {});
  spec.sizeWord = static_cast<std::uint32_t>(dataSize);  // DXT payload size; ignored for texels
  const Bytes head = BuildAsset(spec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  Bytes chunk(1u << 20);
  for (std::uint64_t done = 0; done < dataSize; done += chunk.size()) {
    // Texture-like: smooth runs with a little noise, so zlib works as on a
    // painted texture.
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const std::uint64_t at = done + i;
      chunk[i] = static_cast<std::uint8_t>(((at >> 6) & 0xFF) + ((at & 31) == 0 ? Noise() & 7 : 0));
    }
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), dataSize - done));
    out.write(reinterpret_cast<const char*>(chunk.data()), n);
  }
}

void WriteSparse(const fs::path& path, bool magic, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (magic) out.write("QUAR", 4);
  out.seekp(static_cast<std::streamoff>(size - 1));
  out.put('\0');
}

// Compares `length` bytes of two files from the given offsets, a chunk at a time.
bool SameBytes(const fs::path& a, std::uint64_t offsetA, const fs::path& b, std::uint64_t offsetB,
               std::uint64_t length) {
  if (fs::file_size(a) != offsetA + length && fs::file_size(b) != offsetB + length) return false;
  std::ifstream inA(a, std::ios::binary), inB(b, std::ios::binary);
  inA.seekg(static_cast<std::streamoff>(offsetA));
  inB.seekg(static_cast<std::streamoff>(offsetB));
  std::vector<char> bufA(1u << 20), bufB(1u << 20);
  for (std::uint64_t done = 0; done < length;) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(bufA.size(), length - done));
    if (!inA.read(bufA.data(), n) || !inB.read(bufB.data(), n) ||
        std::memcmp(bufA.data(), bufB.data(), static_cast<std::size_t>(n)) != 0) {
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::map<std::string, std::uint64_t> Digests(const fs::path& folder, const std::string& extension) {
  std::map<std::string, std::uint64_t> digests;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == extension) digests[e.path().filename().string()] = Digest(Read(e.path()));
  }
  return digests;
}

void RemoveOutputs(const fs::path& folder, const std::string& extension) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == extension) fs::remove(e.path());
  }
}

struct Point {
  double x, y;
};

// quarv's peak memory against the number of assets in the tree, a series a
// command.
struct TreePoints {
  std::vector<Point> exportMemory, infoMemory, galleryMemory;
};

// A three-panel SVG: peak memory against asset size, batch time against the
// number of exports at once, and quarv's peak memory against the size of
// the tree (flat: the walk and its names no longer hold the tree). Memory is drawn on a log scale: a DDS export
// takes a few MiB whatever the asset's size, a PNG export hundreds, and on
// a linear axis the DDS line would lie on the axis itself. Gridlines are
// drawn inside the frame only, and before it, so that they never cross it.
void WritePlot(const fs::path& path, const std::vector<Point>& dds, const std::vector<Point>& png,
               const std::vector<Point>& batch, const TreePoints& trees) {
  std::ofstream svg(path);
  const double panelW = 420, panelH = 300, left = 70, top = 40, plotW = 320, plotH = 200;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << 3 * panelW << "\" height=\"" << panelH
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  // A scale from the first tick to the last, linear or in powers of two.
  struct Axis {
    std::vector<double> ticks;
    bool log;
    double At(double v, double length) const {
      auto f = [&](double x) { return log ? std::log2(x) : x; };
      return (f(v) - f(ticks.front())) / (f(ticks.back()) - f(ticks.front())) * length;
    }
  };
  auto panel = [&](double x0, const char* title, const char* xLabel, const char* yLabel, const Axis& xAxis,
                   const Axis& yAxis, bool legendLeft,
                   const std::vector<std::pair<const std::vector<Point>*, const char*>>& series) {
    auto px = [&](double x) { return x0 + left + xAxis.At(x, plotW); };
    auto py = [&](double y) { return top + plotH - yAxis.At(y, plotH); };
    svg << "<text x=\"" << x0 + left + plotW / 2 << "\" y=\"20\" text-anchor=\"middle\" font-weight=\"bold\">" << title
        << "</text>\n";
    for (double t : xAxis.ticks) {
      svg << "<text x=\"" << px(t) << "\" y=\"" << top + plotH + 16 << "\" text-anchor=\"middle\">" << t << "</text>\n";
    }
    for (std::size_t k = 0; k < yAxis.ticks.size(); ++k) {
      const double y = yAxis.ticks[k];
      svg << "<text x=\"" << x0 + left - 6 << "\" y=\"" << py(y) + 4 << "\" text-anchor=\"end\">" << y << "</text>\n";
      // The first and last ticks lie on the frame, which is their line.
      if (k == 0 || k + 1 == yAxis.ticks.size()) continue;
      svg << "<line x1=\"" << x0 + left + 1 << "\" x2=\"" << x0 + left + plotW - 1 << "\" y1=\"" << py(y) << "\" y2=\""
          << py(y) << "\" stroke=\"#ddd\"/>\n";
    }
    svg << "<rect x=\"" << x0 + left << "\" y=\"" << top << "\" width=\"" << plotW << "\" height=\"" << plotH
        << "\" fill=\"none\" stroke=\"black\"/>\n";
    svg << "<text x=\"" << x0 + left + plotW / 2 << "\" y=\"" << top + plotH + 34 << "\" text-anchor=\"middle\">"
        << xLabel << "</text>\n<text transform=\"translate(" << x0 + 18 << "," << top + plotH / 2
        << ") rotate(-90)\" text-anchor=\"middle\">" << yLabel << "</text>\n";
    static const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c"};
    int n = 0;
    for (const auto& [points, name] : series) {
      svg << "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" << kColours[n] << "\" points=\"";
      for (const Point& p : *points) svg << px(p.x) << "," << py(p.y) << " ";
      svg << "\"/>\n";
      for (const Point& p : *points) {
        svg << "<circle r=\"3\" fill=\"" << kColours[n] << "\" cx=\"" << px(p.x) << "\" cy=\"" << py(p.y) << "\"/>\n";
      }
      // The legend in a corner the lines leave free.
      svg << "<text x=\"" << (legendLeft ? x0 + left + 10 : x0 + left + plotW - 10) << "\" y=\"" << top + 18 + 16 * n
          << "\" text-anchor=\"" << (legendLeft ? "start" : "end") << "\" fill=\"" << kColours[n] << "\">" << name
          << "</text>\n";
      ++n;
    }
  };
  double memMax = 1, timeMax = 0;
  for (const auto* v : {&dds, &png}) {
    for (const Point& p : *v) memMax = std::max(memMax, p.y);
  }
  for (const Point& p : batch) timeMax = std::max(timeMax, p.y);
  // Powers of four from 1 MiB, the top one a power of two at or past the
  // largest figure.
  Axis memory{{1}, true};
  while (memory.ticks.back() * 4 < memMax) memory.ticks.push_back(memory.ticks.back() * 4);
  if (memory.ticks.back() < memMax) {
    memory.ticks.push_back(memory.ticks.back() * (memory.ticks.back() * 2 >= memMax ? 2 : 4));
  }
  Axis seconds{{}, false};
  const double timeTop = std::max(4.0, std::ceil(timeMax / 4) * 4);
  for (int k = 0; k <= 4; ++k) seconds.ticks.push_back(timeTop * k / 4);
  panel(0, "Peak memory of one export", "asset size (MiB, log scale)", "peak resident (MiB, log scale)",
        Axis{{16, 64, 256, 1024}, true}, memory, true, {{&dds, "DXT5 to .dds"}, {&png, "RGBA8 to .png"}});
  panel(panelW, "16 RGBA8 1024 x 1024, one folder", "exports at once (QUARV_JOBS)", "seconds", Axis{{1, 2, 4}, false},
        seconds, false, {{&batch, "wall time"}});
  // Assets on a log scale from the smallest tree to the largest measured;
  // memory from 0 to a multiple of 16 MiB at or past the largest figure.
  Axis assets{{}, true};
  double treeMemMax = 16;
  for (const auto* v : {&trees.exportMemory, &trees.infoMemory, &trees.galleryMemory}) {
    for (const Point& p : *v) {
      if (assets.ticks.empty() || p.x > assets.ticks.back()) assets.ticks.push_back(p.x);
      treeMemMax = std::max(treeMemMax, p.y);
    }
  }
  if (assets.ticks.size() >= 2) {
    Axis treeMemory{{}, false};
    const double memTop = std::ceil(treeMemMax / 16) * 16;
    for (int k = 0; k <= 4; ++k) treeMemory.ticks.push_back(memTop * k / 4);
    panel(
        2 * panelW, "quarv over a tree, DXT1 16 x 16", "assets in the tree (log scale)", "peak resident (MiB)", assets,
        treeMemory, true,
        {{&trees.exportMemory, "export -r -o"}, {&trees.infoMemory, "info -r"}, {&trees.galleryMemory, "gallery -r"}});
  }
  svg << "</svg>\n";
}

// A tree of `folders` folders (20 at the top, the rest below them) holding
// `perFolder` DXT1 assets of side x side each.
void WriteTree(const fs::path& root, int folders, int perFolder, std::uint32_t side) {
  fs::remove_all(root);
  Bytes blocks(std::size_t{side} * side / 2);
  for (auto& b : blocks) b = Noise();
  const Bytes asset = BuildAsset(MakeSpec("DXT1", 300, side, side, blocks));
  for (int f = 0; f < folders; ++f) {
    char folder[48];
    std::snprintf(folder, sizeof folder, "set%02d/group%03d", f % 20, f / 20);
    fs::create_directories(root / folder);
    for (int i = 0; i < perFolder; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "tile%03d.quarv", i);
      Write(root / folder / name, asset);
    }
  }
}

std::string FirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string LastLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

std::size_t FilesUnder(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// The second program over whole trees: against `cp -r`, an up-to-date
// re-run (against the bare loop of its look-ups, `cp -ru` and `rsync -a`
// with nothing to do, and the export), the scan alone, memory for a large
// tree, and its progress line.
bool QuarvRows(const std::string& quarv, const std::string& updateLoop, const fs::path& work, int runs) {
  const fs::path tree = work / "tree", out = work / "tree_out", copy = work / "tree_copy";
  WriteTree(tree, 400, 50, 64);
  malloc_trim(0);
  const std::string treeArg = tree.string(), outArg = out.string();
  auto quarvCmd = [&](std::vector<std::string> args) {
    args.insert(args.begin(), quarv);
    Command c = Cmd(std::move(args));
    c.err = Stderr::kNull;  // no progress, whatever the bench's own standard error is
    return c;
  };
  // Every run starts with nothing left for the system to write back: on two
  // cores, the write-back of the run before (or of the tree just made) would
  // take its time from whichever command came next.
  ::sync();
  auto removeOut = [&] {
    fs::remove_all(out);
    ::sync();
  };
  const Command exportAll = quarvCmd({"export", "-r", "-o", outArg, treeArg});
  const Pair vsCopy = Alternate(runs, exportAll, removeOut, Cmd({"cp", "-r", treeArg, copy.string()}), [&] {
    fs::remove_all(copy);
    ::sync();
  });
  fs::remove_all(copy);
  // The re-run finds every output from the export just before it.
  const Command updateAll = quarvCmd({"export", "-r", "-u", "-o", outArg, treeArg});
  const Pair update = Alternate(
      runs, updateAll, [] { ::sync(); }, exportAll, removeOut);
  // The same re-run against what does no more than its look-ups and lines,
  // and against the copying tools with nothing to copy: `cp -ru` into the
  // copy it made before (tree_copy/tree), `rsync -a` into the tree it made.
  const fs::path rsynced = work / "tree_rsync";
  fs::create_directories(copy);
  Run(Cmd({"cp", "-r", treeArg, copy.string()}));
  Run(Cmd({"rsync", "-a", treeArg + "/", rsynced.string() + "/"}));
  ::sync();
  auto nothing = [] { ::sync(); };
  const Pair updateVsLoop = Alternate(runs, updateAll, nothing, Cmd({updateLoop, treeArg, outArg}), nothing);
  const Pair updateVsCp = Alternate(runs, updateAll, nothing, Cmd({"cp", "-ru", treeArg, copy.string()}), nothing);
  const Pair updateVsRsync =
      Alternate(runs, updateAll, nothing, Cmd({"rsync", "-a", treeArg + "/", rsynced.string() + "/"}), nothing);
  fs::remove_all(copy);
  fs::remove_all(rsynced);
  const Pair info = Alternate(
      runs, quarvCmd({"info", "-r", "--json", treeArg}), [] { ::sync(); }, exportAll, removeOut);
  // The gallery of the same tree: its thumbnails (64 x 64: the texture
  // decoded and written as PNG) against the export, and against the export
  // that decodes every texture to PNG too.
  const fs::path galleryOut = work / "tree_gallery";
  auto removeGallery = [&] {
    fs::remove_all(galleryOut);
    ::sync();
  };
  const Command galleryAll = quarvCmd({"gallery", "-r", "-o", galleryOut.string(), treeArg});
  const Pair gallery = Alternate(runs, galleryAll, removeGallery, exportAll, removeOut);
  const Pair galleryPng = Alternate(runs, galleryAll, removeGallery,
                                    quarvCmd({"export", "-r", "-f", "png", "-o", outArg, treeArg}), removeOut);
  removeGallery();
  Command withProgress = exportAll;
  withProgress.err = Stderr::kTerminal;
  // Off: the same run with standard error on /dev/null.
  const Pair progress = Alternate(runs, withProgress, removeOut, exportAll, removeOut);

  // What the runs said and wrote.
  removeOut();
  Command check = exportAll;
  check.stdoutPath = (work / "tree_export.txt").string();
  Run(check);
  const std::size_t outputs = FilesUnder(out);
  const bool exportRight =
      outputs == 20000 && LastLine(work / "tree_export.txt").rfind("20,000 exported, 0 skipped, 0 failed in ", 0) == 0;
  Command again = quarvCmd({"export", "-r", "-u", "-o", outArg, treeArg});
  again.stdoutPath = (work / "tree_update.txt").string();
  Run(again);
  const bool updateRight = LastLine(work / "tree_update.txt").rfind("0 exported, 20,000 skipped, 0 failed in ", 0) == 0;
  Command infoCheck = quarvCmd({"info", "-r", "--json", treeArg});
  infoCheck.stdoutPath = (work / "tree_info.txt").string();
  Run(infoCheck);
  const bool infoRight = FirstLine(work / "tree_info.txt").find("\"status\":\"found\"") != std::string::npos &&
                         LastLine(work / "tree_info.txt").find("\"found\":20000") != std::string::npos;
  fs::remove_all(out);
  fs::remove_all(tree);

  // Memory is the system's count of one run, not a time: one run each.
  const fs::path big = work / "tree200k", bigOut = work / "tree200k_out";
  WriteTree(big, 2000, 100, 16);
  malloc_trim(0);
  const Sample bigExport = Run(quarvCmd({"export", "-r", "-q", "-o", bigOut.string(), big.string()}));
  const std::size_t bigOutputs = FilesUnder(bigOut);
  fs::remove_all(bigOut);
  const Sample bigInfo = Run(quarvCmd({"info", "-r", "--json", big.string()}));
  const Sample bigGallery = Run(quarvCmd({"gallery", "-r", "-q", "-o", bigOut.string(), big.string()}));
  fs::remove_all(bigOut);
  fs::remove_all(big);

  std::printf("\n%d runs of each, alternating; ratios of medians\n\n", runs);
  std::printf("| %-40s | %13s | %-38s | %6s | %-14s |\n", "quarv, 20,000 DXT1 64 x 64 in 400 folders", "ours",
              "yardstick", "ratio", "goal");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(15, '-').c_str(),
              std::string(40, '-').c_str(), std::string(8, '-').c_str(), std::string(16, '-').c_str());
  PrintRow("export -r -o", vsCopy, "(cp -r)", 0.8);
  PrintRow("export -r -u -o, nothing changed", update, "(the export)", 0.2);
  PrintRow("export -r -u -o, nothing changed", updateVsLoop, "(its look-ups alone)", 1.2);
  PrintRow("export -r -u -o, nothing changed", updateVsCp, "(cp -ru, nothing to do)", 0.7);
  PrintRow("export -r -u -o, nothing changed", updateVsRsync, "(rsync -a, nothing to do)", 0.5);
  PrintRow("info -r --json", info, "(the export)", 0.5);
  PrintRow("export -r -o, progress on a terminal", progress, "(progress off)", 1.02);
  PrintRow("gallery -r -o", gallery, "(the export)", 1.5);
  PrintRow("gallery -r -o", galleryPng, "(export -f png)", 1.5);
  std::printf("\n| %-44s | %12s | %-17s |\n|%s|%s|%s|\n", "peak resident memory, 200,000 assets", "measured", "goal",
              std::string(46, '-').c_str(), std::string(14, '-').c_str(), std::string(19, '-').c_str());
  const double mib = 1024.0;
  auto peak = [&](const char* what, const Sample& s) {
    const double m = s.maxRssKiB / mib;
    std::printf("| %-44s | %8.1f MiB | <= %4.0f MiB %-4s |\n", what, m, 64.0, m <= 64 ? "met" : "MISS");
  };
  peak("export -r -q -o (2000 folders)", bigExport);
  peak("info -r --json", bigInfo);
  peak("gallery -r -q -o (the page holds 200,000)", bigGallery);
  std::printf("\n200,000 assets: export %.1f s, info %.1f s, %zu outputs\n", bigExport.seconds, bigInfo.seconds,
              bigOutputs);
  std::printf("quarv: export %s, -u re-run %s, info %s\n", exportRight ? "wrote 20,000 outputs" : "WRONG",
              updateRight ? "skipped all 20,000" : "WRONG", infoRight ? "found all 20,000" : "WRONG");
  return exportRight && updateRight && infoRight && bigOutputs == 200000;
}

// Texels as libpng reads them back from a PNG file (RGBA, top row first);
// empty where it cannot.
Bytes DecodedPng(const fs::path& path) {
  const Bytes file = Read(path);
  quarv::testkit::MemorySource source(file.data(), file.size());
  quarv::PngReader reader(source);
  std::string words;
  if (!reader.Start(words)) return {};
  Bytes rgba(std::size_t{reader.width()} * reader.height() * 4);
  if (!reader.Read(rgba.data(), words)) return {};
  return rgba;
}

// The blocks of BlockPngRows' texture: endpoints that drift across the
// image, noisy indices, an alpha ramp (an RGBA file).
Bytes PaintedDxt5(std::uint32_t side) {
  const std::uint32_t blocks = side / 4;
  Bytes payload(std::size_t{blocks} * blocks * 16);
  std::size_t at = 0;
  for (std::uint32_t by = 0; by < blocks; ++by) {
    for (std::uint32_t bx = 0; bx < blocks; ++bx) {
      payload[at++] = static_cast<std::uint8_t>(255 - by / 8);
      payload[at++] = static_cast<std::uint8_t>(bx / 8);
      for (int i = 0; i < 6; ++i) payload[at++] = Noise();
      const auto c0 = static_cast<std::uint16_t>(0x8000 | ((bx / 32) << 5) | (by / 32));
      const auto c1 = static_cast<std::uint16_t>(c0 & 0x7BEF);
      payload[at++] = static_cast<std::uint8_t>(c0);
      payload[at++] = static_cast<std::uint8_t>(c0 >> 8);
      payload[at++] = static_cast<std::uint8_t>(c1);
      payload[at++] = static_cast<std::uint8_t>(c1 >> 8);
      for (int i = 0; i < 4; ++i) payload[at++] = static_cast<std::uint8_t>(Noise() & 0x55);
    }
  }
  return payload;
}

// Time from the start of `argv` to the first line on its standard output;
// the command is then ended as `head -1` ends it (its pipe closed).
double FirstLineSeconds(const std::vector<std::string>& command) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], 1);
    dup2(open("/dev/null", O_WRONLY), 2);
    close(ends[0]);
    close(ends[1]);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(ends[1]);
  char c = 0;
  while (read(ends[0], &c, 1) == 1 && c != '\n') {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return seconds;
}

// Memory against the tree's size: each command's peak resident memory over
// trees of 20,000, 100,000 and 1,000,000 DXT1 16 x 16 assets (500 a folder),
// the first line of `info -r` on the largest, a --files-from list of every
// asset of it, and the time an asset takes as the tree grows. A million
// small files take minutes to make and a few GiB: QUARV_BENCH_TREES=DIR
// makes them there (else in the work folder), and QUARV_BENCH_LARGEST=N
// stops at a smaller largest tree. Answers the plot's points, a series for
// each command.
bool TreeSizeRows(const std::string& quarv, const fs::path& work, int runs, TreePoints& points) {
  const char* treesAt = std::getenv("QUARV_BENCH_TREES");
  const fs::path trees = treesAt != nullptr && *treesAt != '\0' ? fs::absolute(treesAt) : work / "trees";
  std::size_t largest = 1000000;
  if (const char* n = std::getenv("QUARV_BENCH_LARGEST"))
    largest = std::max<std::size_t>(20000, std::strtoul(n, nullptr, 10));
  fs::create_directories(trees);
  const fs::path tree = trees / "tree", out = trees / "out", gallery = trees / "gallery", copy = trees / "copy";
  auto quarvCmd = [&](std::vector<std::string> args) {
    args.insert(args.begin(), quarv);
    Command c = Cmd(std::move(args));
    c.err = Stderr::kNull;
    return c;
  };
  const double mib = 1024.0;
  struct Row {
    std::size_t assets;
    double exportMiB, updateMiB, infoMiB, importMiB, galleryMiB, exportSeconds;
  };
  std::vector<Row> rows;
  double firstLine = 0, findFirstLine = 0, listMiB = 0, copyRatio = 0;
  bool right = true;
  for (const std::size_t assets : {std::size_t{20000}, std::size_t{100000}, std::size_t{1000000}}) {
    if (assets > largest) break;
    const int folders = static_cast<int>(assets / 500);
    WriteTree(tree, folders, 500, 16);
    fs::remove_all(out);
    malloc_trim(0);
    ::sync();
    const std::string t = tree.string(), o = out.string();
    Row row{assets, 0, 0, 0, 0, 0, 0};
    const Sample exported = Run(quarvCmd({"export", "-r", "-q", "-o", o, t}));
    row.exportMiB = exported.maxRssKiB / mib;
    row.exportSeconds = exported.seconds;
    right = right && FilesUnder(out) == assets;
    ::sync();
    row.updateMiB = Run(quarvCmd({"export", "-r", "-q", "-u", "-o", o, t})).maxRssKiB / mib;
    row.infoMiB = Run(quarvCmd({"info", "-r", "-q", t})).maxRssKiB / mib;
    row.importMiB =
        Run(quarvCmd({"import", "-r", "-q", "-n", "--images", o, "-o", (trees / "imported").string(), t})).maxRssKiB /
        mib;
    row.galleryMiB = Run(quarvCmd({"gallery", "-r", "-q", "-o", gallery.string(), t})).maxRssKiB / mib;
    fs::remove_all(gallery);
    if (assets == std::min<std::size_t>(largest, 1000000)) {
      firstLine = FirstLineSeconds({quarv, "info", "-r", t});
      findFirstLine = FirstLineSeconds({"find", t});
      // Every asset in a list, their folders kept under -o (-R): a name for
      // every one, none alike.
      {
        std::ofstream list(trees / "list.txt");
        for (const auto& e : fs::recursive_directory_iterator(tree)) {
          if (e.is_regular_file()) list << e.path().string() << "\n";
        }
      }
      listMiB = Run(quarvCmd({"export", "-q", "-n", "-R", "-o", (trees / "listed").string(), "--files-from",
                              (trees / "list.txt").string()}))
                    .maxRssKiB /
                mib;
      fs::remove(trees / "list.txt");
    }
    fs::remove_all(out);
    rows.push_back(row);
    points.exportMemory.push_back({double(assets), row.exportMiB});
    points.infoMemory.push_back({double(assets), row.infoMiB});
    points.galleryMemory.push_back({double(assets), row.galleryMiB});
    std::printf(
        "tree of %zu: export %.1f MiB (%.1f s), -u %.1f MiB, info %.1f MiB, import -n %.1f MiB, gallery %.1f MiB\n",
        assets, row.exportMiB, row.exportSeconds, row.updateMiB, row.infoMiB, row.importMiB, row.galleryMiB);
    std::fflush(stdout);
  }
  // 200,000 assets: the export against cp -r, alternating.
  {
    WriteTree(tree, 400, 500, 16);
    malloc_trim(0);
    ::sync();
    const Pair pair = Alternate(
        std::max(3, runs / 3), quarvCmd({"export", "-r", "-q", "-o", out.string(), tree.string()}),
        [&] {
          fs::remove_all(out);
          ::sync();
        },
        Cmd({"cp", "-r", tree.string(), copy.string()}),
        [&] {
          fs::remove_all(copy);
          ::sync();
        });
    copyRatio = pair.MedianA() / pair.MedianB();
    fs::remove_all(out);
    fs::remove_all(copy);
  }
  fs::remove_all(tree);

  std::printf("\n| %-44s | %9s | %9s | %9s | %-26s |\n|%s|%s|%s|%s|%s|\n",
              "peak resident memory, DXT1 16 x 16, 500 a folder", "20,000", "100,000", "1,000,000", "goal",
              std::string(46, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(28, '-').c_str());
  const auto line = [&](const char* what, double Row::*field) {
    std::printf("| %-44s |", what);
    for (std::size_t k = 0; k < 3; ++k) {
      if (k < rows.size()) {
        std::printf(" %5.1f MiB |", rows[k].*field);
      } else {
        std::printf(" %9s |", "-");
      }
    }
    const bool big = rows.size() == 3;
    const bool met = big && rows[2].*field <= 40 && rows[2].*field - rows[1].*field <= 4;
    std::printf(" <= 40, within 4 of 100,000 %s |\n", big ? (met ? "met" : "MISS") : "");
  };
  line("export -r -q -o", &Row::exportMiB);
  line("export -r -q -u -o, nothing changed", &Row::updateMiB);
  line("info -r -q", &Row::infoMiB);
  line("import -r -q -n --images", &Row::importMiB);
  line("gallery -r -q -o", &Row::galleryMiB);
  if (rows.size() == 3) {
    std::printf("| %-44s | %35.1f MiB | <= 64 %-20s |\n", "export -n -R -o --files-from (1,000,000 names)", listMiB,
                listMiB <= 64 ? "met" : "MISS");
  }
  std::printf("\n| %-44s | %9s | %-30s | %6s | %-6s |\n", "", "ours", "yardstick", "ratio", "goal");
  std::printf("| %-44s | %7.3f s | %7.3f s (find TREE | head -1) | %6s | <= 0.2 s %s |\n",
              "info -r TREE | head -1 (largest tree)", firstLine, findFirstLine, "", firstLine <= 0.2 ? "met" : "MISS");
  std::printf("| %-44s | %9s | %-30s | %6.3f | <= 0.8 %s |\n", "export -r -o, 200,000", "", "(cp -r)", copyRatio,
              copyRatio <= 0.8 ? "met" : "MISS");
  if (rows.size() == 3) {
    const double perAssetRatio = (rows[2].exportSeconds / 1e6) / (rows[0].exportSeconds / 2e4);
    std::printf("| %-44s | %7.2f us | %7.2f us (at 20,000) | %6.3f | <= 1.2 %s |\n",
                "export -r -o, time an asset at 1,000,000", rows[2].exportSeconds / 1e6 * 1e6,
                rows[0].exportSeconds / 2e4 * 1e6, perAssetRatio, perAssetRatio <= 1.2 ? "met" : "MISS");
  }
  return right;
}

// A DXT5 texture to PNG against libpng alone encoding the same decoded
// texels, and the export's peak memory: the decode should cost little next
// to deflate, and memory should follow the width, not the texture.
bool BlockPngRows(const std::string& quarv, const std::string& reference, const fs::path& work, int runs) {
  constexpr std::uint32_t kSide = 4096;
  const fs::path asset = work / "dxt5_4096.quarv", output = work / "dxt5_4096.png";
  const fs::path raw = work / "dxt5_4096.raw", referencePng = work / "dxt5_4096_reference.png";
  {
    const Bytes payload = PaintedDxt5(kSide);
    const std::uint32_t blocks = kSide / 4;
    Bytes texels(std::size_t{kSide} * kSide * 4);
    const std::size_t stride = std::size_t{kSide} * 4;
    for (std::uint32_t by = 0; by < blocks; ++by) {
      quarv::DecodeBlockRow(quarv::BlockFormat::kBc3, payload.data() + std::size_t{by} * blocks * 16, kSide, 4,
                            texels.data() + std::size_t{by} * 4 * stride, stride);
    }
    Write(raw, texels);
    Write(asset, BuildAsset(MakeSpec("DXT5", 400, kSide, kSide, std::move(payload))));
  }
  malloc_trim(0);
  auto remove = [](fs::path p) {
    return [p] {
      fs::remove(p);
      ::sync();
    };
  };
  // One core: the writer's own work against libpng's (PngOnCoresRows has
  // it on every core).
  Command ours = Cmd({quarv, "export", "-q", "-j", "1", "-f", "png", asset.string()});
  ours.err = Stderr::kNull;
  const std::string side = std::to_string(kSide);
  const Pair pair = Alternate(runs, ours, remove(output),
                              Cmd({reference, raw.string(), side, side, referencePng.string()}), remove(referencePng));
  Run(ours);
  Run(Cmd({reference, raw.string(), side, side, referencePng.string()}));
  const Bytes decoded = DecodedPng(output);
  const bool same = !decoded.empty() && decoded == DecodedPng(referencePng);
  for (const fs::path& p : {asset, output, raw, referencePng}) fs::remove(p);

  std::printf("\n%d runs of each, alternating; ratios of medians\n\n", runs);
  std::printf("| %-40s | %13s | %-38s | %6s | %-14s |\n", "quarv, DXT5 decoded to PNG", "ours", "yardstick", "ratio",
              "goal");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(15, '-').c_str(),
              std::string(40, '-').c_str(), std::string(8, '-').c_str(), std::string(16, '-').c_str());
  PrintRow("export -j 1 -f png, 4096 x 4096", pair, "(libpng, same texels)", 1.05);
  const double peak = pair.PeakA() / 1024.0;
  std::printf("\n| %-44s | %8.1f MiB | <= %4.0f MiB %-4s |\n", "peak resident memory, 4096 x 4096 DXT5 to PNG", peak,
              16.0, peak <= 16 ? "met" : "MISS");
  std::printf("DXT5 to PNG output %s\n", same ? "reads back as the texels of libpng's own encoding"
                                              : "DIFFERS from the texels of libpng's own encoding");
  return same;
}

// quarv's own PNG writer: a 4096 x 4096 DXT5 decoded and an RGBA8 one, on
// every core, against libpng alone encoding the same rows (time, peak
// memory, file size, the pixels read back); and `export -f png` of the
// 20,000-asset tree, deflated whole by libdeflate, against `gallery`.
bool PngOnCoresRows(const std::string& quarv, const std::string& reference, const fs::path& work, int runs) {
  constexpr std::uint32_t kSide = 4096;
  const std::string side = std::to_string(kSide);
  struct Large {
    const char* what;
    const char* stem;
    Pair pair;
    std::uint64_t ours = 0, theirs = 0;
    bool same = false;
  } large[2] = {{"DXT5 4096 x 4096, export -f png", "cores_dxt5", {}, 0, 0, false},
                {"RGBA8 4096 x 4096, export", "cores_rgba8", {}, 0, 0, false}};
  for (Large& l : large) {
    const fs::path asset = work / (std::string(l.stem) + ".quarv"), raw = work / (std::string(l.stem) + ".raw");
    const fs::path output = work / (std::string(l.stem) + ".png"),
                   referencePng = work / (std::string(l.stem) + "_ref.png");
    {
      if (std::strcmp(l.stem, "cores_dxt5") == 0) {
        Bytes payload = PaintedDxt5(kSide);
        Bytes texels(std::size_t{kSide} * kSide * 4);
        const std::size_t stride = std::size_t{kSide} * 4;
        for (std::uint32_t by = 0; by < kSide / 4; ++by) {
          quarv::DecodeBlockRow(quarv::BlockFormat::kBc3, payload.data() + std::size_t{by} * (kSide / 4) * 16, kSide, 4,
                                texels.data() + std::size_t{by} * 4 * stride, stride);
        }
        Write(raw, texels);
        Write(asset, BuildAsset(MakeSpec("DXT5", 400, kSide, kSide, std::move(payload))));
      } else {
        const Bytes rows = TextureRows(kSide, kSide);
        Write(raw, rows);
        Write(asset, BuildAsset(MakeSpec("RGBA8", 400, kSide, kSide, quarv::testkit::SwizzleRows(rows, kSide, kSide))));
      }
    }
    malloc_trim(0);
    auto remove = [](fs::path p) {
      return [p] {
        fs::remove(p);
        ::sync();
      };
    };
    Command ours = Cmd({quarv, "export", "-q", "-f", "png", asset.string()});
    ours.err = Stderr::kNull;
    const Command theirs = Cmd({reference, raw.string(), side, side, referencePng.string()});
    l.pair = Alternate(runs, ours, remove(output), theirs, remove(referencePng));
    Run(ours);
    Run(theirs);
    l.ours = fs::file_size(output);
    l.theirs = fs::file_size(referencePng);
    const Bytes decoded = DecodedPng(output);
    l.same = !decoded.empty() && decoded == DecodedPng(referencePng);
    for (const fs::path& p : {asset, output, raw, referencePng}) fs::remove(p);
  }

  const fs::path tree = work / "tree", out = work / "tree_out", galleryOut = work / "tree_gallery";
  WriteTree(tree, 400, 50, 64);
  malloc_trim(0);
  ::sync();
  auto quarvCmd = [&](std::vector<std::string> args) {
    args.insert(args.begin(), quarv);
    Command c = Cmd(std::move(args));
    c.err = Stderr::kNull;
    return c;
  };
  const Command exportPng = quarvCmd({"export", "-r", "-f", "png", "-o", out.string(), tree.string()});
  const Pair small = Alternate(
      runs, exportPng,
      [&] {
        fs::remove_all(out);
        ::sync();
      },
      quarvCmd({"gallery", "-r", "-o", galleryOut.string(), tree.string()}),
      [&] {
        fs::remove_all(galleryOut);
        ::sync();
      });
  // The same bytes with one job and with every job.
  const auto withJobs = [&](const char* jobs) {
    fs::remove_all(out);
    Command c = quarvCmd({"export", "-r", "-q", "-f", "png", "-j", jobs, "-o", out.string(), tree.string()});
    Run(c);
    std::uint64_t digest = 0;
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      digest ^= Digest(Read(e.path())) * 31 + std::hash<std::string>()(fs::relative(e.path(), out).string());
      ++files;
    }
    return std::make_pair(digest, files);
  };
  const auto one = withJobs("1"), every = withJobs("8");
  const bool smallSame = one == every && one.second == 20000;
  fs::remove_all(out);
  fs::remove_all(galleryOut);
  fs::remove_all(tree);

  std::printf("\n%d runs of each, alternating; ratios of medians\n\n", runs);
  std::printf("| %-40s | %13s | %-38s | %6s | %-14s |\n", "quarv, PNG on every core", "ours", "yardstick", "ratio",
              "goal");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(15, '-').c_str(),
              std::string(40, '-').c_str(), std::string(8, '-').c_str(), std::string(16, '-').c_str());
  for (const Large& l : large) PrintRow(l.what, l.pair, "(libpng alone, same rows)", 0.35);
  PrintRow("export -r -f png, 20,000 DXT1 64 x 64", small, "(gallery -r, same tree)", 1.1);
  std::printf("\n| %-44s | %12s | %-17s |\n|%s|%s|%s|\n", "peak resident memory, PNG on every core", "measured", "goal",
              std::string(46, '-').c_str(), std::string(14, '-').c_str(), std::string(19, '-').c_str());
  bool right = smallSame;
  for (const Large& l : large) {
    const double peak = l.pair.PeakA() / 1024.0;
    std::printf("| %-44s | %8.1f MiB | <= %4.0f MiB %-4s |\n", l.what, peak, 28.0, peak <= 28 ? "met" : "MISS");
  }
  std::printf("\n");
  for (const Large& l : large) {
    const double ratio = static_cast<double>(l.ours) / static_cast<double>(l.theirs);
    std::printf("%s: %llu bytes, libpng's %llu (%.3f x, goal <= 1.05 %s); pixels %s\n", l.what,
                static_cast<unsigned long long>(l.ours), static_cast<unsigned long long>(l.theirs), ratio,
                ratio <= 1.05 ? "met" : "MISS", l.same ? "the same as libpng reads its own" : "DIFFER");
    right = right && l.same;
  }
  std::printf("export -f png of the tree: %s with -j 1 and -j 8\n", smallSame ? "the same bytes" : "DIFFERENT BYTES");
  return right;
}

// A DXT5 payload of smooth blocks (a gradient, opaque), top level and every
// smaller one: its PNG compresses like a painted texture.
Bytes SmoothDxt5(std::uint32_t side) {
  Bytes payload;
  for (std::uint32_t w = side;; w = w > 1 ? w / 2 : 1) {
    const std::uint32_t blocks = (w + 3) / 4;
    for (std::uint32_t by = 0; by < blocks; ++by) {
      for (std::uint32_t bx = 0; bx < blocks; ++bx) {
        const std::uint32_t r = bx * 31 / blocks, g = by * 63 / blocks;
        const std::uint32_t c0 = r << 11 | g << 5 | 20, c1 = (r / 2) << 11 | (g / 2) << 5 | 4;
        const std::uint8_t block[16] = {255,
                                        255,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        static_cast<std::uint8_t>(c0),
                                        static_cast<std::uint8_t>(c0 >> 8),
                                        static_cast<std::uint8_t>(c1),
                                        static_cast<std::uint8_t>(c1 >> 8),
                                        0x1B,
                                        0xE4,
                                        0x1B,
                                        0xE4};
        payload.insert(payload.end(), block, block + 16);
      }
    }
    if (w == 1) break;
  }
  return payload;
}

// quarv import: over the 20,000-asset tree with nothing edited, against the
// export that made its images; a 4096 x 4096 DXT5 and RGBA8 with one region
// edited, against libpng decoding and encoding that PNG alone, and their
// memory against the texels and 16 MiB.
bool ImportRows(const std::string& quarv, const std::string& recode, const fs::path& work, int runs) {
  const fs::path tree = work / "tree", images = work / "tree_images", out = work / "tree_new";
  WriteTree(tree, 400, 50, 64);
  const std::string treeArg = tree.string();
  auto quarvCmd = [&](std::vector<std::string> args) {
    args.insert(args.begin(), quarv);
    Command c = Cmd(std::move(args));
    c.err = Stderr::kNull;
    return c;
  };
  Run(quarvCmd({"export", "-r", "-q", "-o", images.string(), treeArg}));
  Command importTree = quarvCmd({"import", "-r", "-q", "--images", images.string(), "-o", out.string(), treeArg});
  // The export writes a fresh tree, as the one that made the images did.
  const fs::path again = work / "tree_again";
  const Pair untouched = Alternate(
      runs, importTree, [] { ::sync(); }, quarvCmd({"export", "-r", "-q", "-o", again.string(), treeArg}),
      [&] {
        fs::remove_all(again);
        ::sync();
      });
  fs::remove_all(again);
  importTree.stdoutPath = (work / "tree_import.txt").string();
  Run(importTree);
  const bool treeRight =
      LastLine(work / "tree_import.txt").rfind("0 imported, 20,000 unchanged, 0 skipped, 0 failed", 0) == 0 &&
      !fs::exists(out);
  fs::remove_all(tree);
  fs::remove_all(images);

  // Made in a scope of their own and handed back: a forked child starts out
  // counting the parent's pages.
  {
    const std::uint32_t side = 4096;
    Write(work / "big_dxt5.quarv", BuildAsset(MakeSpec("DXT5", 400, side, side, SmoothDxt5(side))));
    Write(work / "big_rgba8.quarv", BuildAsset(MakeSpec("RGBA8", 400, side, side, TextureRows(side, side))));
  }
  malloc_trim(0);
  struct Edited {
    const char* stem;
    Pair pair;
    bool right = false;
  } edited[] = {{"big_dxt5", {}}, {"big_rgba8", {}}};
  for (Edited& e : edited) {
    const std::string asset = (work / (std::string(e.stem) + ".quarv")).string();
    const std::string png = (work / (std::string(e.stem) + ".png")).string();
    Run(quarvCmd({"export", "-q", "-f", "png", asset}));
    Run(Cmd({"convert", png, "-fill", "#c04020", "-draw", "rectangle 1000,1000,1255,1255", "PNG32:" + png}));
    const fs::path newAsset = work / "new" / (std::string(e.stem) + ".quarv");
    const fs::path recoded = work / "recoded.png";
    e.pair = Alternate(
        runs, quarvCmd({"import", "-q", "-o", (work / "new").string(), asset}), [&] { fs::remove_all(work / "new"); },
        Cmd({recode, png, recoded.string()}), [&] { fs::remove(recoded); });
    e.right = fs::exists(newAsset) && fs::file_size(newAsset) == fs::file_size(asset);
    fs::remove_all(work / "new");
    fs::remove(recoded);
    fs::remove(asset);
    fs::remove(png);
  }

  std::printf("| %-40s | %13s | %-38s | %6s | %-14s |\n", "quarv import", "ours", "yardstick", "ratio", "goal");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(15, '-').c_str(),
              std::string(40, '-').c_str(), std::string(8, '-').c_str(), std::string(16, '-').c_str());
  PrintRow("20,000 DXT1 64 x 64, nothing edited", untouched, "(the export)", 1.0);
  PrintRow("DXT5 4096 x 4096, one region edited", edited[0].pair, "(libpng decode+encode)", 2.0);
  PrintRow("RGBA8 4096 x 4096, one region edited", edited[1].pair, "(libpng decode+encode)", 0);
  const double texelsMiB = 64.0, goalMiB = texelsMiB + 16;
  for (const Edited& e : edited) {
    const double peak = e.pair.PeakA() / 1024.0;
    std::printf("%s import peak memory: %.1f MiB (goal <= %.0f MiB: %s)\n", e.stem, peak, goalMiB,
                peak <= goalMiB ? "met" : "MISS");
  }
  std::printf("quarv import: tree %s, edits %s\n", treeRight ? "all unchanged, nothing written" : "WRONG",
              edited[0].right && edited[1].right ? "written" : "WRONG");
  return treeRight && edited[0].right && edited[1].right;
}

// One large texture's import on every core: a 4096 x 4096 DXT1 with its
// whole mip chain and every block changed (the export's PNG negated), with
// the jobs of a default run against `-j 1`, and the two outputs compared
// byte for byte.
bool ParallelImportRows(const std::string& quarv, const fs::path& work, int runs) {
  const std::uint32_t side = 4096;
  const fs::path asset = work / "all_dxt1.quarv", png = work / "all_dxt1.png";
  {
    std::uint64_t payload = 0;
    for (std::uint32_t w = side;; w /= 2) {
      payload += quarv::BlockLevelBytes(quarv::BlockFormat::kBc1, w, w);
      if (w == 1) break;
    }
    Write(asset, BuildAsset(MakeSpec("DXT1", 400, side, side, quarv::testkit::Noise(payload, 11))));
  }
  malloc_trim(0);
  auto quarvCmd = [&](std::vector<std::string> args) {
    args.insert(args.begin(), quarv);
    Command c = Cmd(std::move(args));
    c.err = Stderr::kNull;
    return c;
  };
  Run(quarvCmd({"export", "-q", "-f", "png", asset.string()}));
  Run(Cmd({"convert", png.string(), "-channel", "RGB", "-negate", "PNG32:" + png.string()}));
  const fs::path all = work / "import_all", one = work / "import_one";
  const Pair pair = Alternate(
      runs, quarvCmd({"import", "-q", "-o", all.string(), asset.string()}), [&] { fs::remove_all(all); },
      quarvCmd({"import", "-q", "-j", "1", "-o", one.string(), asset.string()}), [&] { fs::remove_all(one); });
  const bool same = fs::exists(all / asset.filename()) && Read(all / asset.filename()) == Read(one / asset.filename());
  fs::remove_all(all);
  fs::remove_all(one);
  fs::remove(asset);
  fs::remove(png);
  std::printf("\n| %-40s | %13s | %-38s | %6s | %-14s |\n", "quarv import, one large texture", "ours", "yardstick",
              "ratio", "goal");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(15, '-').c_str(),
              std::string(40, '-').c_str(), std::string(8, '-').c_str(), std::string(16, '-').c_str());
  PrintRow("DXT1 4096 x 4096, every block changed", pair, "(the same, -j 1)", 0.3);
  std::printf("import of every block: default jobs' output %s -j 1's\n", same ? "is identical to" : "DIFFERS from");
  return same;
}

}  // namespace

// The 16 RGBA8 1024 x 1024 assets of the batch rows, in work/batch.
void WriteBatchFolder(const fs::path& work) {
  fs::remove_all(work / "batch");
  fs::create_directories(work / "batch");
  const Bytes rows = TextureRows(1024, 1024);
  const Bytes stored = quarv::testkit::SwizzleRows(rows, 1024, 1024);
  for (int i = 0; i < 16; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "tex%02d.quarv", i);
    Write(work / "batch" / name, BuildAsset(MakeSpec("RGBA8", 400 + i, 1024, 1024, stored)));
  }
}

// The plot: the first program's peak memory against the asset's size (DDS
// and PNG), the batch's time against its jobs (work/batch), and quarv's
// memory against the tree's size; written to `plot`.
bool PlotRows(const std::string& tool, const std::string& quarvCli, const fs::path& work, int runs,
              const fs::path& plot) {
  const double mib = 1024.0;
  auto file = [&](const std::string& name) { return (work / name).string(); };
  // One run per point: peak memory is the system's own count, not a time.
  std::vector<Point> ddsMemory, pngMemory, batchTimes;
  for (const std::uint32_t sizeMiB : {16u, 64u, 256u, 1024u}) {
    const auto texSide = static_cast<std::uint32_t>(std::sqrt(sizeMiB * 1048576.0 / 4) + 0.5);
    WriteLargeAsset(work / "plot_dds.quarv", "DXT5", texSide, texSide, std::uint64_t{sizeMiB} << 20);
    ddsMemory.push_back({double(sizeMiB), Run(Cmd({tool, file("plot_dds.quarv")})).maxRssKiB / mib});
    fs::remove(work / "plot_dds.quarv");
    fs::remove(work / "plot_dds.dds");
    WriteLargeAsset(work / "plot_png.quarv", "RGBA8", texSide, texSide, std::uint64_t{texSide} * texSide * 4);
    pngMemory.push_back({double(sizeMiB), Run(Cmd({tool, file("plot_png.quarv")})).maxRssKiB / mib});
    fs::remove(work / "plot_png.quarv");
    fs::remove(work / "plot_png.png");
    std::printf("plot: %4u MiB asset: DDS peak %.1f MiB, PNG peak %.1f MiB\n", sizeMiB, ddsMemory.back().y,
                pngMemory.back().y);
  }
  for (const char* jobs : {"1", "2", "4"}) {
    Command c = Cmd({tool, (work / "batch").string()});
    c.env = {{"QUARV_JOBS", jobs}};
    std::vector<double> t;
    for (int i = 0; i < 3; ++i) {
      RemoveOutputs(work / "batch", ".png");
      t.push_back(Run(c).seconds);
    }
    batchTimes.push_back({std::atof(jobs), Median(t)});
    std::printf("plot: QUARV_JOBS=%s: %.2f s\n", jobs, batchTimes.back().y);
  }
  // The trees' memory: QUARV_BENCH_LARGEST bounds the largest tree.
  TreePoints treePoints;
  const bool treesRight = TreeSizeRows(quarvCli, work, runs, treePoints);
  WritePlot(plot, ddsMemory, pngMemory, batchTimes, treePoints);
  if (!treesRight) std::printf("the trees' exports were WRONG\n");
  std::printf("plot written to %s\n", plot.c_str());
  return treesRight;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: quarv_bench EXPORTER PNG_REFERENCE WORK_DIR [RUNS [PLOT.svg]]\n");
    return 2;
  }
  const std::string tool = fs::absolute(argv[1]).string();
  const std::string reference = fs::absolute(argv[2]).string();
  const fs::path work = fs::absolute(argv[3]);
  const int runs = argc > 4 ? std::max(5, std::atoi(argv[4])) : 11;
  const fs::path plot = argc > 5 ? fs::absolute(argv[5]) : fs::path();
  fs::create_directories(work);
  const double mib = 1024.0;
  const char* only = std::getenv("QUARV_BENCH_ONLY");
  const bool ddsOnly = only != nullptr && std::strcmp(only, "dds") == 0;
  // The second program is built beside the first.
  const std::string quarvCli = (fs::path(tool).parent_path() / "quarv").string();
  // Built beside this program.
  const std::string updateLoop = (fs::absolute(argv[0]).parent_path() / "quarv_uptodate_loop").string();
  if (only != nullptr && std::strcmp(only, "quarv") == 0) return QuarvRows(quarvCli, updateLoop, work, runs) ? 0 : 1;
  if (only != nullptr && std::strcmp(only, "trees") == 0) {
    TreePoints points;
    return TreeSizeRows(quarvCli, work, runs, points) ? 0 : 1;
  }
  if (only != nullptr && std::strcmp(only, "blockpng") == 0) {
    return BlockPngRows(quarvCli, reference, work, runs) ? 0 : 1;
  }
  if (only != nullptr && std::strcmp(only, "pngcores") == 0)
    return PngOnCoresRows(quarvCli, reference, work, runs) ? 0 : 1;
  if (only != nullptr && std::strcmp(only, "import") == 0) {
    const std::string recode = (fs::path(reference).parent_path() / "quarv_png_recode").string();
    return ImportRows(quarvCli, recode, work, runs) ? 0 : 1;
  }
  if (only != nullptr && std::strcmp(only, "bigimport") == 0) return ParallelImportRows(quarvCli, work, runs) ? 0 : 1;
  if (only != nullptr && std::strcmp(only, "plot") == 0) {
    if (plot.empty()) {
      std::fprintf(stderr, "QUARV_BENCH_ONLY=plot needs PLOT.svg\n");
      return 2;
    }
    WriteBatchFolder(work);
    malloc_trim(0);
    return PlotRows(tool, quarvCli, work, runs, plot) ? 0 : 1;
  }

  // The inputs are built in a scope of their own and their memory handed
  // back, since a forked child starts out counting the parent's pages in its
  // peak resident size.
  const std::uint32_t side = 2048;
  WriteLargeAsset(work / "dxt5_16mib.quarv", "DXT5", 4096, 4096, 16u << 20);
  WriteLargeAsset(work / "dxt5_256mib.quarv", "DXT5", 16384, 16384, 256u << 20);
  // The last run's output is removed and written back to disk first, so
  // that no run pays for the one before it.
  auto removeFile = [](fs::path p) {
    return [p] {
      fs::remove(p);
      ::sync();
    };
  };
  auto file = [&](const std::string& name) { return (work / name).string(); };

  // Both floors of the same safe job: a fresh output against `cp` to a new
  // file, and replacing the older output against `cp` to a new name and `mv`
  // over the older copy. Before each replacing run the older files are
  // written back to disk, as outputs made a while ago would be, so that no
  // run waits on the last one's writeback.
  struct DdsPairs {
    Pair fresh, replacing;
  };
  auto measureDds = [&](const std::string& stem, int n) {
    const std::string asset = file(stem + ".quarv"), output = file(stem + ".dds");
    const std::string copy = file(stem + "_copy.quarv"), newCopy = file(stem + "_copy.new");
    DdsPairs p;
    p.fresh = Alternate(n, Cmd({tool, asset}), removeFile(output), Cmd({"cp", asset, copy}), removeFile(copy));
    Command cpMv = Cmd({"cp", asset, newCopy});
    cpMv.then = {"mv", newCopy, copy};
    p.replacing = Alternate(
        n, Cmd({tool, asset}), [] { ::sync(); }, cpMv, [] { ::sync(); });
    fs::remove(output);
    fs::remove(copy);
    return p;
  };
  const DdsPairs dds16 = measureDds("dxt5_16mib", std::max(runs, 15));
  const DdsPairs dds256 = measureDds("dxt5_256mib", runs);

  // The outputs must be exactly what they should be.
  Run(Cmd({tool, file("dxt5_16mib.quarv")}));
  Run(Cmd({tool, file("dxt5_256mib.quarv")}));
  const std::uint8_t fourCC[4] = {'D', 'X', 'T', '5'};
  auto ddsExact = [&](const char* dds, const char* asset, std::uint32_t w, std::uint64_t payload) {
    const quarv::DdsHeader header = quarv::EncodeDdsHeader(w, w, fourCC);
    const Bytes out = [&] {
      std::ifstream in(work / dds, std::ios::binary);
      Bytes head(128);
      in.read(reinterpret_cast<char*>(head.data()), 128);
      return head;
    }();
    return std::equal(header.begin(), header.end(), out.begin()) && fs::file_size(work / dds) == 128 + payload &&
           SameBytes(work / dds, 128, work / asset, 442, payload);
  };
  const bool ddsSame = ddsExact("dxt5_16mib.dds", "dxt5_16mib.quarv", 4096, 16u << 20) &&
                       ddsExact("dxt5_256mib.dds", "dxt5_256mib.quarv", 16384, 256u << 20);
  fs::remove(work / "dxt5_256mib.dds");
  fs::remove(work / "dxt5_256mib.quarv");

  auto printDdsRows = [&] {
    PrintRow("DXT5, 256 MiB payload, new output", dds256.fresh, "(cp)", 1.1);
    PrintRow("DXT5, 256 MiB payload, replacing", dds256.replacing, "(cp + mv)", 1.15);
    PrintRow("DXT5, 16 MiB payload, new output", dds16.fresh, "(cp)", 1.5);
    PrintRow("DXT5, 16 MiB payload, replacing", dds16.replacing, "(cp + mv)", 0);
  };
  auto printHeader = [&] {
    std::printf("%d runs of each, alternating (15 for the 16 MiB DDS); ratios of medians\n\n", runs);
    std::printf("| %-40s | %13s | %-38s | %6s | %-14s |\n", "export", "ours", "yardstick", "ratio", "goal");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(15, '-').c_str(),
                std::string(40, '-').c_str(), std::string(8, '-').c_str(), std::string(16, '-').c_str());
  };
  auto peakRow = [&](const char* what, double peakMiB, double limit) {
    std::printf("| %-44s | %8.1f MiB | <= %4.0f MiB %-4s |\n", what, peakMiB, limit, peakMiB <= limit ? "met" : "MISS");
  };
  auto printPeakHeader = [&] {
    std::printf("\n| %-44s | %12s | %-17s |\n|%s|%s|%s|\n", "peak resident memory", "measured", "goal",
                std::string(46, '-').c_str(), std::string(14, '-').c_str(), std::string(19, '-').c_str());
  };
  const double ddsPeakMiB = std::max(dds256.fresh.PeakA(), dds256.replacing.PeakA()) / mib;
  if (ddsOnly) {
    printHeader();
    printDdsRows();
    printPeakHeader();
    peakRow("DXT5, 256 MiB payload", ddsPeakMiB, 16);
    std::printf("\nDDS outputs %s\n", ddsSame ? "are header + payload, byte for byte" : "DIFFER");
    fs::remove(work / "dxt5_16mib.dds");
    return ddsSame ? 0 : 1;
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
  WriteBatchFolder(work);
  const std::uint64_t sparseSize = std::uint64_t{6} << 30;
  WriteSparse(work / "sparse_noasset.quarv", false, sparseSize);
  WriteSparse(work / "sparse_magic.quarv", true, sparseSize);
  malloc_trim(0);

  const Pair png = Alternate(runs, Cmd({tool, file("rgba8_2048.quarv")}), removeFile(work / "rgba8_2048.png"),
                             Cmd({reference, file("rgba8_2048.raw"), "2048", "2048", file("reference.png")}),
                             removeFile(work / "reference.png"));
  const Pair folder = Alternate(
      runs, Cmd({tool, (work / "small").string()}), [&] { RemoveOutputs(work / "small", ".dds"); },
      Cmd({"cp", "-r", (work / "small").string(), (work / "small_copy").string()}),
      [&] { fs::remove_all(work / "small_copy"); });
  Command batchAll = Cmd({tool, (work / "batch").string()});
  batchAll.stdoutPath = (work / "batch_all.txt").string();
  Command batchOne = batchAll;
  batchOne.env = {{"QUARV_JOBS", "1"}};
  batchOne.stdoutPath = (work / "batch_one.txt").string();
  const Pair batch = Alternate(
      std::max(5, runs / 2), batchAll, [&] { RemoveOutputs(work / "batch", ".png"); }, batchOne,
      [&] { RemoveOutputs(work / "batch", ".png"); });
  const auto batchOneFiles = Digests(work / "batch", ".png");
  RemoveOutputs(work / "batch", ".png");
  Run(batchAll);
  const auto batchAllFiles = Digests(work / "batch", ".png");
  const bool batchSame = batchOneFiles == batchAllFiles && batchAllFiles.size() == 16 &&
                         Read(work / "batch_all.txt") == Read(work / "batch_one.txt");

  Command sparseNoAsset = Cmd({tool, file("sparse_noasset.quarv")});
  sparseNoAsset.stdoutPath = file("sparse_noasset.txt");
  Command sparseMagic = Cmd({tool, file("sparse_magic.quarv")});
  sparseMagic.stdoutPath = file("sparse_magic.txt");
  Run(sparseMagic);  // the page cache learns the file's holes once
  const Sample noAsset = Run(sparseNoAsset);
  const Sample magicOnly = Run(sparseMagic);
  auto isType2 = [&](const char* txt, const char* quarv) {
    const Bytes out = Read(work / txt);
    const std::string expected = "Emport Failed : " + file(quarv) + ". Error Type: 2\n";
    return std::string(out.begin(), out.end()) == expected;
  };
  const bool sparseType2 =
      isType2("sparse_noasset.txt", "sparse_noasset.quarv") && isType2("sparse_magic.txt", "sparse_magic.quarv");
  fs::remove(work / "sparse_noasset.quarv");
  fs::remove(work / "sparse_magic.quarv");

  const bool haveConvert = fs::exists("/usr/bin/convert");
  Pair peer;
  if (haveConvert) {
    peer = Alternate(std::max(5, runs / 2), Cmd({tool, file("rgba8_2048.quarv")}), removeFile(work / "rgba8_2048.png"),
                     Cmd({"/usr/bin/convert", "-size", "2048x2048", "-depth", "8", "rgba:" + file("rgba8_2048.raw"),
                          file("convert.png")}),
                     removeFile(work / "convert.png"));
  }

  // The outputs must be exactly what they should be.
  Run(Cmd({tool, file("rgba8_2048.quarv")}));
  Run(Cmd({reference, file("rgba8_2048.raw"), "2048", "2048", file("reference.png")}));
  Bytes pngOut = Read(work / "rgba8_2048.png");
  const bool pngSame = pngOut == Read(work / "reference.png");
  const std::uint64_t pngDigest = Digest(pngOut);

  printHeader();
  printDdsRows();
  PrintRow("RGBA8, 2048 x 2048", png, "(libpng alone)", 1.03);
  PrintRow("16 RGBA8 1024 x 1024, default jobs", batch, "(QUARV_JOBS=1)", 0.62);
  PrintRow("folder of 2000 DXT1 64 x 64", folder, "(cp -r)", 0.8);
  if (haveConvert) PrintRow("RGBA8, 2048 x 2048 (peer figure)", peer, "(convert)", 0);

  printPeakHeader();
  peakRow("DXT5, 256 MiB payload", ddsPeakMiB, 16);
  peakRow("RGBA8, 2048 x 2048 (16 MiB of texels)", png.PeakA() / mib, 28);
  peakRow("6 GiB sparse file, no asset", noAsset.maxRssKiB / mib, 64);
  peakRow("6 GiB sparse file, magic and no tag", magicOnly.maxRssKiB / mib, 64);
  std::printf("\n6 GiB sparse files: type 2 %s, in %.2f s (no asset) and %.2f s (magic only, a full scan)\n",
              sparseType2 ? "for both" : "NOT GIVEN", noAsset.seconds, magicOnly.seconds);
  std::printf("DDS outputs %s\n", ddsSame ? "are header + payload, byte for byte" : "DIFFER");
  std::printf("PNG output %s (digest %016llx)\n",
              pngSame ? "is identical to libpng's own encoding" : "DIFFERS from libpng's own encoding",
              static_cast<unsigned long long>(pngDigest));
  std::printf("batch outputs and lines %s with default jobs and with QUARV_JOBS=1\n",
              batchSame ? "are identical" : "DIFFER");

  if (!plot.empty()) {
    // A forked child starts with this process's resident pages counted in
    // its peak: nothing large may be held here from now on.
    Bytes().swap(pngOut);
    malloc_trim(0);
    PlotRows(tool, quarvCli, work, runs, plot);
  }
  const bool quarvRight = QuarvRows(quarvCli, updateLoop, work, runs);
  const bool blockPngRight = BlockPngRows(quarvCli, reference, work, runs);
  const bool importRight =
      ImportRows(quarvCli, (fs::path(reference).parent_path() / "quarv_png_recode").string(), work, runs);
  const bool pngCoresRight = PngOnCoresRows(quarvCli, reference, work, runs);
  const bool bigImportRight = ParallelImportRows(quarvCli, work, runs);
  return ddsSame && pngSame && batchSame && sparseType2 && quarvRight && blockPngRight && importRight &&
                 pngCoresRight && bigImportRight
             ? 0
             : 1;
}

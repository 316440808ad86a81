// The import's block encoder against its yardsticks on real pictures: the
// quality (PSNR of the decoded blocks against the picture) and the time of
// encoding every block of every picture, one thread, against stb_dxt's
// high-quality mode (what the encoder starts from) and, where the
// benchmark was built with it, libsquish's cluster fit. The timed runs of
// ours and stb alternate, so a noisy machine's drift cancels out of their
// ratio of medians.
//   quarv_encoder_bench COLOUR_DIR ALPHA_DIR [RUNS]
// COLOUR_DIR's PNGs are the pictures, in name order; the DXT5 rows give the
// n-th of them the n-th PNG of ALPHA_DIR (its red channel, tiled) as alpha.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/bc_decoder.h"
#include "image/bc_encoder.h"
#include "image/png_reader.h"
#include "platform/input_file.h"

#include "image/stb_dxt_static.h"

#ifdef QUARV_BENCH_SQUISH
#include <squish.h>
#endif

namespace fs = std::filesystem;

namespace {

struct Picture {
  std::string name;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

bool Load(const fs::path& path, Picture& picture) {
  quarv::platform::InputFile file;
  quarv::Error why = quarv::Error::kNone;
  if (!file.Open(path.string(), why)) return false;
  quarv::PngReader reader(file);
  std::string words;
  if (!reader.Start(words)) return false;
  picture.name = path.stem().string();
  picture.width = reader.width();
  picture.height = reader.height();
  picture.rgba.resize(std::size_t{picture.width} * picture.height * 4);
  return reader.Read(picture.rgba.data(), words);
}

std::vector<fs::path> Pngs(const fs::path& dir) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".png") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

using Encoder = std::function<void(quarv::BlockFormat, const std::uint8_t*, std::uint8_t*)>;

// Every block of the picture, a partial block repeating its last column and
// row as the import's does.
std::vector<std::uint8_t> EncodePicture(const Picture& p, quarv::BlockFormat format, const Encoder& encode) {
  const std::uint32_t across = quarv::BlocksAlong(p.width), down = quarv::BlocksAlong(p.height);
  const std::size_t unit = quarv::BlockBytes(format);
  std::vector<std::uint8_t> blocks(std::size_t{across} * down * unit);
  std::uint8_t texels[64];
  for (std::uint32_t by = 0; by < down; ++by) {
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      for (std::uint32_t r = 0; r < 4; ++r) {
        const std::uint32_t y = std::min(by * 4 + r, p.height - 1);
        for (std::uint32_t c = 0; c < 4; ++c) {
          const std::uint32_t x = std::min(bx * 4 + c, p.width - 1);
          std::memcpy(texels + (r * 4 + c) * 4, p.rgba.data() + (std::size_t{y} * p.width + x) * 4, 4);
        }
      }
      encode(format, texels, blocks.data() + (std::size_t{by} * across + bx) * unit);
    }
  }
  return blocks;
}

// The channels a format's PSNR is taken over: BC1's one bit of alpha is
// no channel to score.
int ScoredChannels(quarv::BlockFormat format) {
  switch (format) {
    case quarv::BlockFormat::kBc1:
      return 3;
    case quarv::BlockFormat::kBc3:
      return 4;
  }
  return 4;
}

#ifdef QUARV_BENCH_SQUISH
// libsquish's name for a format.
int SquishFormat(quarv::BlockFormat format) {
  switch (format) {
    case quarv::BlockFormat::kBc1:
      return squish::kDxt1;
    case quarv::BlockFormat::kBc3:
      return squish::kDxt5;
  }
  return squish::kDxt5;
}
#endif

// PSNR over red, green and blue (and alpha for DXT5), decoded as the
// export decodes.
double Psnr(const Picture& p, quarv::BlockFormat format, const std::vector<std::uint8_t>& blocks) {
  const std::size_t stride = std::size_t{p.width} * 4;
  const std::uint64_t rowBytes = quarv::BlockRowBytes(format, p.width);
  std::vector<std::uint8_t> decoded(stride * 4);
  const int channels = ScoredChannels(format);
  double squares = 0;
  for (std::uint32_t by = 0; by < quarv::BlocksAlong(p.height); ++by) {
    const std::uint32_t rows = std::min(4u, p.height - by * 4);
    quarv::DecodeBlockRow(format, blocks.data() + by * rowBytes, p.width, rows, decoded.data(), stride);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* want = p.rgba.data() + (std::size_t{by} * 4 + r) * stride;
      for (std::uint32_t x = 0; x < p.width; ++x) {
        for (int ch = 0; ch < channels; ++ch) {
          const int d = want[x * 4 + ch] - decoded[r * stride + x * 4 + ch];
          squares += static_cast<double>(d * d);
        }
      }
    }
  }
  const double mse = squares / (static_cast<double>(p.width) * p.height * channels);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double EncodeAll(const std::vector<Picture>& pictures, quarv::BlockFormat format, const Encoder& encode) {
  // The thread's processor time: on a loaded machine far steadier than the
  // clock's, and the work is this thread's alone.
  timespec start{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  for (const Picture& p : pictures) EncodePicture(p, format, encode);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

struct Column {
  const char* name;
  Encoder encode;
  std::vector<double> psnr;
  double seconds = 0;
};

// One format's rows: each picture's PSNR with each encoder, their means, and
// the time ratios.
void FormatRows(const std::vector<Picture>& pictures, quarv::BlockFormat format, int runs) {
  const bool bc1 = format == quarv::BlockFormat::kBc1;
  std::vector<Column> columns;
  columns.push_back({"quarv",
                     [](quarv::BlockFormat f, const std::uint8_t* t, std::uint8_t* b) { quarv::EncodeBlock(f, t, b); },
                     {},
                     0});
  columns.push_back({"stb_dxt HQ",
                     [](quarv::BlockFormat f, const std::uint8_t* t, std::uint8_t* b) {
                       stb_compress_dxt_block(b, t, f == quarv::BlockFormat::kBc3, STB_DXT_HIGHQUAL);
                     },
                     {},
                     0});
#ifdef QUARV_BENCH_SQUISH
  columns.push_back({"libsquish cluster fit",
                     [](quarv::BlockFormat f, const std::uint8_t* t, std::uint8_t* b) {
                       squish::Compress(t, b, SquishFormat(f) | squish::kColourClusterFit);
                     },
                     {},
                     0});
#endif
  for (Column& c : columns) {
    for (const Picture& p : pictures) c.psnr.push_back(Psnr(p, format, EncodePicture(p, format, c.encode)));
  }
  // Ours and stb in turn; libsquish, far slower, once.
  std::vector<double> ours, stb;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(EncodeAll(pictures, format, columns[0].encode));
    stb.push_back(EncodeAll(pictures, format, columns[1].encode));
  }
  columns[0].seconds = Median(ours);
  columns[1].seconds = Median(stb);
  if (columns.size() > 2) columns[2].seconds = EncodeAll(pictures, format, columns[2].encode);

  std::printf("\n%s, PSNR in dB (%s):\n\n| picture |", quarv::TagText(quarv::KindOf(format).tag),
              bc1 ? "red, green, blue" : "red, green, blue, alpha");
  for (const Column& c : columns) std::printf(" %s |", c.name);
  std::printf("\n|---|");
  for (std::size_t k = 0; k < columns.size(); ++k) std::printf("---|");
  std::printf("\n");
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    std::printf("| %s (%u x %u) |", pictures[i].name.c_str(), pictures[i].width, pictures[i].height);
    for (const Column& c : columns) std::printf(" %.2f |", c.psnr[i]);
    std::printf("\n");
  }
  std::vector<double> means;
  std::printf("| mean |");
  for (const Column& c : columns) {
    double sum = 0;
    for (double v : c.psnr) sum += v;
    means.push_back(sum / static_cast<double>(c.psnr.size()));
    std::printf(" %.2f |", means.back());
  }
  std::printf("\n| time, all pictures, one thread |");
  for (const Column& c : columns) std::printf(" %.1f ms |", c.seconds * 1e3);
  std::printf("\n\n");
  const double ratio = columns[0].seconds / columns[1].seconds;
  std::printf("%s encoder: %.3f x stb_dxt HQ's time (goal <= 2: %s)", quarv::TagText(quarv::KindOf(format).tag), ratio,
              ratio <= 2 ? "met" : "MISS");
  if (columns.size() > 2) {
    const double gap = means[0] - means[2];
    std::printf("; mean PSNR %+.2f dB against libsquish's cluster fit (goal >= -0.1: %s), %.3f x its time", gap,
                gap >= -0.1 ? "met" : "MISS", columns[0].seconds / columns[2].seconds);
  } else {
    std::printf("; libsquish not built in (libsquish-dev): no cluster-fit yardstick");
  }
  std::printf("\n");
}

// Every PNG of `folder`, or false (and which one, on standard error).
bool LoadAll(const char* folder, std::vector<Picture>& pictures) {
  for (const fs::path& path : Pngs(folder)) {
    Picture p;
    if (!Load(path, p)) {
      std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
      return false;
    }
    pictures.push_back(std::move(p));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quarv_encoder_bench COLOUR_DIR ALPHA_DIR [RUNS]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<Picture> pictures, alphas;
  if (!LoadAll(argv[1], pictures) || !LoadAll(argv[2], alphas)) return 1;
  if (pictures.empty() || alphas.empty()) {
    std::fprintf(stderr, "no pictures\n");
    return 1;
  }
  FormatRows(pictures, quarv::BlockFormat::kBc1, runs);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& a = alphas[i % alphas.size()];
    Picture& p = pictures[i];
    for (std::uint32_t y = 0; y < p.height; ++y) {
      for (std::uint32_t x = 0; x < p.width; ++x) {
        p.rgba[(std::size_t{y} * p.width + x) * 4 + 3] =
            a.rgba[(std::size_t{y % a.height} * a.width + x % a.width) * 4];
      }
    }
    p.name += "+" + a.name;
  }
  FormatRows(pictures, quarv::BlockFormat::kBc3, runs);
  return 0;
}

#include "gallery/thumbnail.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "extract/asset_pass.h"
#include "gallery/small_png.h"
#include "image/bc_decoder.h"
#include "image/morton.h"
#include "image/png_writer.h"
#include "platform/buffer.h"

namespace quarv {
namespace {

// A preview is written once per asset of a large tree and looked at on a
// screen: libdeflate's fastest level (the small PNG writer) and one filter
// for every row, instead of libpng trying five.
//
// The filter: Sub predicts a texel from its left neighbour, which pays for a
// smooth image (a shrunk one, a photograph's texels). A texture decoded from
// blocks at its own size repeats each block's four colours exactly, which
// deflate finds only unfiltered: None made those previews 37% smaller, and
// their making take a third less processor time, on noise blocks.
//
// Previews larger than the small writer takes go through libpng a band at a
// time, at zlib's fastest level with the same filters; zlib's own window and
// hash, since a smaller hash makes deflate end a block every few hundred
// symbols and build its codes anew each time.
constexpr PngCompression kPreviewCompression{1, 8, 15, 0x10};
constexpr PngCompression kBlockPreviewCompression{1, 8, 15, 0x08};

constexpr std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// The texture's rows, top row first, a band at a time: what the export
// hands its PNG writer, handed instead to the shrinking below.
class TextureRows {
 public:
  virtual ~TextureRows() = default;
  // The band holding `row`, which is never below the previous call's:
  // `first` receives the band's first row, `count` its rows. nullptr when
  // the source cannot give them.
  virtual const std::uint8_t* BandOf(std::uint32_t row, std::uint32_t& first, std::uint32_t& count) = 0;
};

// DXT1/DXT5: rows of blocks read a few at a time and decoded into texels.
class BlockRows final : public TextureRows {
 public:
  BlockRows(platform::ByteSource& source, const TextureExtent& extent) : source_(source) {
    const TextureLocation& where = extent.location;
    format_ = BlockFormatOf(where.tag);
    width_ = where.width;
    height_ = where.height;
    offset_ = extent.dataOffset;
    rowBytes_ = BlockRowBytes(format_, width_);
    // As the export reads them: about 64 KiB of blocks a read.
    constexpr std::uint64_t kReadBytes = 64 * 1024;
    const std::uint32_t down = BlocksAlong(height_);
    const std::uint64_t rows = rowBytes_ > 0 && rowBytes_ < kReadBytes ? kReadBytes / rowBytes_ : 1;
    perRead_ = rows < down ? static_cast<std::uint32_t>(rows) : std::max<std::uint32_t>(down, 1);
    blocks_ = platform::AllocateBuffer(perRead_ * rowBytes_);
    band_ = platform::AllocateBuffer(std::uint64_t{perRead_} * kBlockSide * width_ * 4);
  }

  bool ok() const { return blocks_ != nullptr && band_ != nullptr; }

  const std::uint8_t* BandOf(std::uint32_t row, std::uint32_t& first, std::uint32_t& count) override {
    const std::uint32_t bandRows = perRead_ * kBlockSide;
    first = row / bandRows * bandRows;
    count = std::min(bandRows, height_ - first);
    const std::uint32_t firstBlockRow = first / kBlockSide;
    const std::uint32_t blockRows = BlocksAlong(count);
    if (!source_.Read(offset_ + firstBlockRow * rowBytes_, blocks_.get(), blockRows * rowBytes_).ok()) return nullptr;
    const std::size_t stride = std::size_t{width_} * 4;
    for (std::uint32_t r = 0; r < blockRows; ++r) {
      const std::uint32_t left = count - r * kBlockSide;
      DecodeBlockRow(format_, blocks_.get() + r * rowBytes_, width_, std::min(left, kBlockSide),
                     band_.get() + std::size_t{r} * kBlockSide * stride, stride);
    }
    return band_.get();
  }

 private:
  platform::ByteSource& source_;
  BlockFormat format_ = BlockFormat::kBc1;
  std::uint32_t width_ = 0, height_ = 0, perRead_ = 1;
  std::uint64_t offset_ = 0, rowBytes_ = 0;
  platform::Buffer blocks_, band_;
};

// ARGB8/RGBA8: the texels read whole, as the export reads them, and put in
// row order a band at a time.
class MortonRows final : public TextureRows {
 public:
  MortonRows(platform::ByteSource& source, const TextureExtent& extent) {
    width_ = extent.location.width;
    height_ = extent.location.height;
    bandRows_ = UnswizzleBandRows(width_, height_);
    clear_ = !UnswizzleFillsImage(width_, height_);
    texels_ = platform::AllocateBuffer(extent.dataSize);
    band_ = platform::AllocateBuffer(std::uint64_t{bandRows_} * width_ * 4);
    if (texels_ == nullptr || band_ == nullptr) return;
    read_ = source.Read(extent.dataOffset, texels_.get(), extent.dataSize);
  }

  platform::IoResult Ready() const {
    if (texels_ == nullptr || band_ == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
    return read_;
  }

  const std::uint8_t* BandOf(std::uint32_t row, std::uint32_t& first, std::uint32_t& count) override {
    first = row / bandRows_ * bandRows_;
    count = std::min(bandRows_, height_ - first);
    if (clear_) std::memset(band_.get(), 0, std::size_t{count} * width_ * 4);
    UnswizzleMorton(band_.get(), texels_.get(), width_, height_, first, count);
    return band_.get();
  }

 private:
  std::uint32_t width_ = 0, height_ = 0, bandRows_ = 1;
  bool clear_ = false;
  platform::Buffer texels_, band_;
  platform::IoResult read_;
};

// Each preview texel is a box of source texels: source row y falls in
// preview row y * th / h, column x in x * tw / w (both never enlarge, so
// every box holds a texel). Colour is summed premultiplied by alpha, and
// divided by the summed alpha: a box half transparent keeps the colour of
// its opaque half, not a darker one.
struct Shrink {
  TextureRows* rows;
  std::uint32_t width, height;  // of the texture
  ThumbnailSides sides;
  std::uint64_t* sums;  // red, green, blue (each times alpha), alpha, texels: per preview column
  std::uint8_t* out;    // one preview row
  const std::uint8_t* band = nullptr;
  std::uint32_t bandFirst = 0, bandCount = 0;
};

void AddRow(const Shrink& s, const std::uint8_t* texels) {
  std::uint32_t column = 0;
  std::uint64_t next = CeilDiv(std::uint64_t{1} * s.width, s.sides.width);  // first x of the next column
  std::uint64_t* sum = s.sums;
  for (std::uint32_t x = 0; x < s.width; ++x) {
    if (x == next) {
      ++column;
      sum += 5;
      next = CeilDiv(std::uint64_t{column + 1} * s.width, s.sides.width);
    }
    const std::uint8_t* t = texels + std::size_t{x} * 4;
    const std::uint64_t alpha = t[3];
    sum[0] += t[0] * alpha;
    sum[1] += t[1] * alpha;
    sum[2] += t[2] * alpha;
    sum[3] += alpha;
    sum[4] += 1;
  }
}

const std::uint8_t* NextPreviewRow(void* context, std::uint32_t first, std::uint32_t /*count: always 1*/) {
  auto* s = static_cast<Shrink*>(context);
  if (s->sides.width == s->width && s->sides.height == s->height) {
    // Nothing to shrink (a texture no larger than the preview): its own row,
    // which boxes of one texel each would only give back.
    if (s->band == nullptr || first >= s->bandFirst + s->bandCount) {
      s->band = s->rows->BandOf(first, s->bandFirst, s->bandCount);
      if (s->band == nullptr) return nullptr;
    }
    return s->band + std::size_t{first - s->bandFirst} * s->width * 4;
  }
  std::fill_n(s->sums, std::size_t{s->sides.width} * 5, 0);
  const std::uint32_t from = static_cast<std::uint32_t>(CeilDiv(std::uint64_t{first} * s->height, s->sides.height));
  const std::uint32_t to = static_cast<std::uint32_t>(CeilDiv(std::uint64_t{first + 1} * s->height, s->sides.height));
  for (std::uint32_t y = from; y < to; ++y) {
    if (s->band == nullptr || y >= s->bandFirst + s->bandCount) {
      s->band = s->rows->BandOf(y, s->bandFirst, s->bandCount);
      if (s->band == nullptr) return nullptr;
    }
    AddRow(*s, s->band + std::size_t{y - s->bandFirst} * s->width * 4);
  }
  for (std::uint32_t c = 0; c < s->sides.width; ++c) {
    const std::uint64_t* sum = s->sums + std::size_t{c} * 5;
    std::uint8_t* o = s->out + std::size_t{c} * 4;
    const std::uint64_t alpha = sum[3];
    for (int k = 0; k < 3; ++k) o[k] = alpha == 0 ? 0 : static_cast<std::uint8_t>((sum[k] + alpha / 2) / alpha);
    o[3] = static_cast<std::uint8_t>((alpha + sum[4] / 2) / sum[4]);
  }
  return s->out;
}

// Whether the preview at `path` is a file current for the asset by the
// up-to-date rule, of the sides wanted: its PNG header says them, big-endian
// at bytes 16 and 20.
bool PreviewIsCurrent(const std::string& path, const platform::InputFile& asset, ThumbnailSides sides) {
  platform::FileStamp stamp;
  if (!platform::StampOf(path, stamp) || !stamp.regular ||
      !platform::OutputIsCurrent(stamp.modified, asset.ModifiedTime(), asset.ChangedTime())) {
    return false;
  }
  platform::InputFile file;
  Error why = Error::kNone;
  std::uint8_t header[24];
  if (!file.Open(path, why) || file.Size() < sizeof header || !file.Read(0, header, sizeof header).ok()) return false;
  static constexpr std::uint8_t kSignature[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                                  0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  return std::equal(kSignature, kSignature + 16, header) && ReadBe32(header + 16) == sides.width &&
         ReadBe32(header + 20) == sides.height;
}

}  // namespace

ThumbnailSides ThumbnailSidesOf(std::uint32_t width, std::uint32_t height, std::uint32_t longest) {
  const std::uint32_t longSide = std::max(width, height);
  if (longSide <= longest || width == 0 || height == 0) return {width, height};
  auto scaled = [&](std::uint32_t side) {
    const std::uint64_t s = (std::uint64_t{side} * longest + longSide / 2) / longSide;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(s, 1));
  };
  return {scaled(width), scaled(height)};
}

platform::IoResult WriteThumbnail(const std::string& output, platform::ByteSource& source, const TextureExtent& extent,
                                  ThumbnailSides sides) {
  const TextureLocation& where = extent.location;
  // A side of 0 has no rows to shrink; libpng refuses its header as it
  // refuses the export's.
  if (sides.width == 0 || sides.height == 0) {
    RowBands none;
    none.bandRows = 1;
    none.rows = [](void*, std::uint32_t, std::uint32_t) -> const std::uint8_t* { return nullptr; };
    return WritePng(output, sides.width, sides.height, none, PngPixels::kRgba);
  }
  std::vector<std::uint64_t> sums;
  std::vector<std::uint8_t> out;
  try {
    sums.resize(std::size_t{sides.width} * 5);
    out.resize(std::size_t{sides.width} * 4);
  } catch (const std::bad_alloc&) {
    return platform::IoResult::Failed(Error::kNoMemory);
  }
  BlockRows* blocks = nullptr;
  MortonRows* texels = nullptr;
  TextureRows* rows = nullptr;
  if (IsBlockCompressed(where.tag)) {
    blocks = new (std::nothrow) BlockRows(source, extent);
    if (blocks == nullptr || !blocks->ok()) {
      delete blocks;
      return platform::IoResult::Failed(Error::kNoMemory);
    }
    rows = blocks;
  } else {
    texels = new (std::nothrow) MortonRows(source, extent);
    if (texels == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
    if (const platform::IoResult ready = texels->Ready(); !ready.ok()) {
      delete texels;
      return ready;
    }
    rows = texels;
  }
  const std::unique_ptr<TextureRows> owned(rows);
  Shrink shrink{rows, where.width, where.height, sides, sums.data(), out.data()};
  RowBands bands;
  bands.bandRows = 1;
  bands.rows = NextPreviewRow;
  bands.context = &shrink;
  const bool unshrunk = sides.width == where.width && sides.height == where.height;
  if (std::uint64_t{sides.width} * sides.height <= kMostSmallPngTexels) {
    return WriteSmallPng(output, sides.width, sides.height, bands,
                         blocks != nullptr && unshrunk ? PngRowFilter::kNone : PngRowFilter::kSub);
  }
  return WritePng(output, sides.width, sides.height, bands, PngPixels::kRgba,
                  blocks != nullptr && unshrunk ? kBlockPreviewCompression : kPreviewCompression);
}

ExportReport MakeThumbnail(const ExportJob& job, std::uint32_t longest) {
  ExportReport report;
  AssetPass pass(job, report);
  if (!pass.Open() || !HoldsFullLevel(report)) return report;
  report.output = job.outputs[0];
  report.file = ImageFile::kPng;
  if (!pass.Claim()) return report;
  const TextureLocation& where = report.extent.location;
  const ThumbnailSides sides = ThumbnailSidesOf(where.width, where.height, longest);
  if (job.update && PreviewIsCurrent(report.output, pass.file(), sides)) {
    report.skipped = true;
    return report;
  }
  if (!pass.MakeFolder() || !pass.NotItsOwnOutput()) return report;
  pass.Written(report.output, WriteThumbnail(report.output, pass.input(), report.extent, sides));
  return report;
}

}  // namespace quarv

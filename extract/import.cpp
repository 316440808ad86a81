#include "extract/import.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "extract/asset_pass.h"
#include "extract/small_asset.h"
#include "image/bc_decoder.h"
#include "image/bc_encoder.h"
#include "image/dds_reader.h"
#include "image/dds_writer.h"
#include "image/morton.h"
#include "image/png_reader.h"
#include "platform/buffer.h"
#include "platform/input_file.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "text/numbers.h"

namespace quarv {
namespace {

// Texture data is compared and written this much at a time: a multiple of
// every block's and texel's size.
constexpr std::size_t kChunk = std::size_t{1} << 20;

std::string Sides(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string SidesWords(std::uint32_t imageWidth, std::uint32_t imageHeight, const TextureLocation& where) {
  return "the image is " + Sides(imageWidth, imageHeight) + ", the texture is " + Sides(where.width, where.height);
}

std::string Levels(std::uint32_t levels) {
  return std::to_string(levels) + (levels == 1 ? " mip level" : " mip levels");
}

// Appends `count` bytes to the pending file.
platform::IoResult Put(platform::PendingFile& out, const std::uint8_t* bytes, std::size_t count) {
  if (count == 0 || std::fwrite(bytes, 1, count, out.stream()) == count) return platform::IoResult::Done();
  return platform::IoResult::Failed(platform::LastStreamError());
}

// What an image gives: compared with the asset's texture first, then, when
// the asset is to be written, its new texture data in place of the old.
class Importer {
 public:
  virtual ~Importer() = default;
  // Counts the blocks or texels that differ in report.import.changed; a failure in
  // report.
  virtual bool Compare(ExportReport& report) = 0;
  // Appends the new texture data, extent.dataSize bytes.
  virtual platform::IoResult Write(platform::PendingFile& out) = 0;
};

// A DDS: its data after the header is the asset's texture data as it is.
class DdsImport final : public Importer {
 public:
  DdsImport(platform::ByteSource& asset, platform::ByteSource& image, const TextureExtent& extent)
      : asset_(asset), image_(image), extent_(extent) {}

  bool Compare(ExportReport& report) override {
    const TextureLocation& where = extent_.location;
    const BlockFormat format = BlockFormatOf(where.tag);
    std::uint8_t header[kDdsDx10HeaderSize];
    const std::size_t headerSize = static_cast<std::size_t>(std::min<std::uint64_t>(image_.Size(), sizeof header));
    std::string words;
    DdsInfo info;
    if (!image_.Read(0, header, headerSize).ok()) {
      Fail(report, Error::kImageUnreadable, "it could not be read to its size");
      return false;
    }
    if (!ReadDdsHeader(header, headerSize, info, words)) {
      Fail(report, Error::kImageUnreadable, words);
      return false;
    }
    if (!info.blocks || info.format != format) {
      Fail(report, Error::kImageKind, "the DDS holds " + info.holds + ", the asset " + TagText(where.tag));
      return false;
    }
    if (info.width != where.width || info.height != where.height) {
      Fail(report, Error::kImageSides, SidesWords(info.width, info.height, where));
      return false;
    }
    const std::uint64_t available = image_.Size() > info.dataOffset ? image_.Size() - info.dataOffset : 0;
    if (available < extent_.dataSize) {
      const std::uint32_t assetLevels = CompleteMipLevels(format, where.width, where.height, extent_.dataSize);
      const std::uint32_t imageLevels = CompleteMipLevels(format, where.width, where.height, available);
      Fail(report, Error::kImageShort,
           assetLevels != imageLevels
               ? "the asset holds " + Levels(assetLevels) + " (" + text::Thousands(extent_.dataSize) +
                     " bytes), the DDS " + std::to_string(imageLevels) + " (" + text::Thousands(available) +
                     " bytes): save it with mipmaps"
               : "the asset holds " + text::Thousands(extent_.dataSize) + " bytes of texture data, the DDS " +
                     text::Thousands(available));
      return false;
    }
    dataOffset_ = info.dataOffset;
    // Block by block: a difference anywhere in a block counts it once.
    // No more than the data: a small texture costs small blocks.
    const std::uint64_t chunk = std::max<std::uint64_t>(1, std::min<std::uint64_t>(kChunk, extent_.dataSize));
    const platform::Buffer ours = platform::AllocateBuffer(chunk);
    const platform::Buffer theirs = platform::AllocateBuffer(chunk);
    if (ours == nullptr || theirs == nullptr) {
      Fail(report, Error::kNoMemory);
      return false;
    }
    const std::size_t unit = BlockBytes(format);
    for (std::uint64_t done = 0; done < extent_.dataSize;) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, extent_.dataSize - done));
      const platform::IoResult read = asset_.Read(extent_.dataOffset + done, ours.get(), count);
      if (!read.ok()) {
        Fail(report, read.error);
        return false;
      }
      if (!image_.Read(dataOffset_ + done, theirs.get(), count).ok()) {
        Fail(report, Error::kImageUnreadable, "it could not be read to its size");
        return false;
      }
      for (std::size_t at = 0; at < count; at += unit) {
        const std::size_t length = std::min(unit, count - at);
        report.import.changed += std::memcmp(ours.get() + at, theirs.get() + at, length) != 0;
      }
      done += count;
    }
    return true;
  }

  platform::IoResult Write(platform::PendingFile& out) override {
    return image_.CopyTo(dataOffset_, extent_.dataSize, out);
  }

 private:
  platform::ByteSource& asset_;
  platform::ByteSource& image_;
  const TextureExtent& extent_;
  std::uint64_t dataOffset_ = 0;
};

// A PNG read whole, its sides checked before its texels are read.
bool LoadPng(platform::ByteSource& image, const TextureLocation& where, platform::Buffer& rgba, ExportReport& report) {
  PngReader reader(image);
  std::string words;
  if (!reader.Start(words)) {
    if (reader.ranShortOfMemory())
      Fail(report, Error::kNoMemory);
    else
      Fail(report, Error::kImageUnreadable, words);
    return false;
  }
  if (reader.width() != where.width || reader.height() != where.height) {
    Fail(report, Error::kImageSides, SidesWords(reader.width(), reader.height(), where));
    return false;
  }
  rgba = platform::AllocateBuffer(std::uint64_t{where.width} * where.height * 4);
  if (rgba == nullptr) {
    Fail(report, Error::kNoMemory);
    return false;
  }
  if (!reader.Read(rgba.get(), words)) {
    if (reader.ranShortOfMemory())
      Fail(report, Error::kNoMemory);
    else
      Fail(report, Error::kImageUnreadable, words);
    return false;
  }
  return true;
}

// ARGB8 and RGBA8 from a PNG: each texel's four bytes as they stand, put in
// the place the export took it from; texels the export drops (places
// outside the image) keep the asset's bytes.
class TexelImport final : public Importer {
 public:
  TexelImport(platform::ByteSource& asset, platform::ByteSource& image, const TextureExtent& extent)
      : asset_(asset), image_(image), extent_(extent) {}

  bool Compare(ExportReport& report) override {
    if (!LoadPng(image_, extent_.location, rgba_, report)) return false;
    chunk_ = platform::AllocateBuffer(std::max<std::uint64_t>(1, std::min<std::uint64_t>(kChunk, extent_.dataSize)));
    if (chunk_ == nullptr) {
      Fail(report, Error::kNoMemory);
      return false;
    }
    const platform::IoResult walked = Walk(nullptr, &report.import.changed);
    if (!walked.ok()) Fail(report, walked.error);
    return walked.ok();
  }

  platform::IoResult Write(platform::PendingFile& out) override { return Walk(&out, nullptr); }

 private:
  // The stored texels a chunk at a time, each compared with (or replaced by)
  // the image's texel at its place.
  platform::IoResult Walk(platform::PendingFile* out, std::uint64_t* changed) {
    const TextureLocation& where = extent_.location;
    const std::size_t stride = std::size_t{where.width} * 4;
    MortonWalk walk(where.width, where.height);
    for (std::uint64_t done = 0; done < extent_.dataSize;) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, extent_.dataSize - done));
      const platform::IoResult read = asset_.Read(extent_.dataOffset + done, chunk_.get(), count);
      if (!read.ok()) return read;
      for (std::size_t at = 0; at < count; at += 4) {
        std::uint32_t column = 0, row = 0;
        if (!walk.Next(column, row)) continue;
        const std::uint8_t* texel = rgba_.get() + row * stride + std::size_t{column} * 4;
        if (changed != nullptr) {
          *changed += std::memcmp(chunk_.get() + at, texel, 4) != 0;
        } else {
          std::memcpy(chunk_.get() + at, texel, 4);
        }
      }
      if (out != nullptr) {
        const platform::IoResult put = Put(*out, chunk_.get(), count);
        if (!put.ok()) return put;
      }
      done += count;
    }
    return platform::IoResult::Done();
  }

  platform::ByteSource& asset_;
  platform::ByteSource& image_;
  const TextureExtent& extent_;
  platform::Buffer rgba_;
  platform::Buffer chunk_;
};

// Below this many blocks a level is encoded on the job's own thread: the
// threads' start would cost more than they save, and a batch of many small
// textures already keeps every processor busy with one each.
constexpr std::uint64_t kSplitFrom = std::uint64_t{1} << 14;

// Runs `body(row, scratch)` for every row in [0, rows), on this thread with
// `mine` as its scratch and on as many of the run's idle cores as are
// free (up to one per 4,096 blocks), each with scratch of its own;
// `body` answers false to stop the rows not yet begun. Each row's result
// depends on that row alone, so the bytes are the same whatever the number
// of threads. A thread the system refuses, or one whose scratch cannot be
// had, leaves its rows to the others.
template <typename Scratch, typename Body>
void ForEachRow(CoreShare* cores, std::uint32_t rows, std::uint64_t blocks, Scratch& mine, const Body& body) {
  std::atomic<std::uint32_t> next{0};
  std::atomic<bool> stop{false};
  // A helper stops once a job has started on the core it borrowed: its rows
  // are left to the others.
  const auto work = [&](Scratch& scratch, bool helper) {
    for (;;) {
      if (stop.load(std::memory_order_relaxed) || (helper && cores->Overbooked())) return;
      const std::uint32_t row = next.fetch_add(1, std::memory_order_relaxed);
      if (row >= rows) return;
      if (!body(row, scratch)) stop.store(true, std::memory_order_relaxed);
    }
  };
  unsigned helpers = 0;
  if (cores != nullptr && blocks >= kSplitFrom && rows > 1) {
    const std::uint64_t worth = std::min<std::uint64_t>(blocks / 4096, rows - 1);
    helpers = cores->Take(static_cast<unsigned>(std::min<std::uint64_t>(worth, 256)));
  }
  std::thread threads[256];
  unsigned started = 0;
  for (; started < helpers; ++started) {
    try {
      threads[started] = std::thread([&] {
        Scratch scratch;
        if (scratch.Make(mine)) work(scratch, true);
      });
    } catch (...) {
      break;  // a process or memory limit: fewer threads do it
    }
  }
  if (cores != nullptr) cores->Give(helpers - started);
  work(mine, false);
  for (unsigned i = 0; i < started; ++i) threads[i].join();
  if (cores != nullptr) cores->Give(started);
}

// A thread's buffers for one row of blocks: the asset's row as read (and
// changed in place) and its texels decoded.
struct RowScratch {
  platform::Buffer row;
  platform::Buffer band;
  std::uint64_t rowBytes = 0, bandBytes = 0;

  bool Make(std::uint64_t rowSize, std::uint64_t bandSize) {
    rowBytes = rowSize;
    bandBytes = bandSize;
    row = platform::AllocateBuffer(std::max<std::uint64_t>(rowBytes, 1));
    band = platform::AllocateBuffer(std::max<std::uint64_t>(bandBytes, 1));
    return row != nullptr && band != nullptr;
  }
  // Another thread's, of the same sizes.
  bool Make(const RowScratch& like) { return Make(like.rowBytes, like.bandBytes); }
};

// The first failure by row, whichever thread met it, so that what is
// reported does not depend on the threads either.
class FirstFailure {
 public:
  void Note(std::uint32_t row, platform::IoResult result) {
    std::lock_guard lock(mutex_);
    if (!failed_ || row < row_) {
      failed_ = true;
      row_ = row;
      result_ = result;
    }
  }
  bool failed() const { return failed_; }
  platform::IoResult result() const { return result_; }

 private:
  std::mutex mutex_;
  bool failed_ = false;
  std::uint32_t row_ = 0;
  platform::IoResult result_ = platform::IoResult::Done();
};

// DXT1 and DXT5 from a PNG: a block whose texels decode (with the export's
// own decoder) as the image has them keeps its bytes; a changed one is
// encoded again, and so are the blocks of the smaller levels the payload
// holds that lie under a changed one, from the edited level halved. Each
// changed block of the top level is encoded once, when it is compared: a
// row of blocks with any change is kept, as it will be written, until then.
class BlockImport final : public Importer {
 public:
  BlockImport(platform::ByteSource& asset, platform::ByteSource& image, const TextureExtent& extent, CoreShare* cores)
      : asset_(asset), image_(image), extent_(extent), format_(BlockFormatOf(extent.location.tag)), cores_(cores) {}

  bool Compare(ExportReport& report) override {
    const TextureLocation& where = extent_.location;
    // As the export: no image was made of a payload shorter than its top level.
    if (!HoldsFullLevel(report) || !LoadPng(image_, where, rgba_, report)) return false;
    const std::uint32_t across = BlocksAlong(where.width), down = BlocksAlong(where.height);
    const std::uint64_t blocks = std::uint64_t{across} * down;
    const std::uint64_t rowBytes = BlockRowBytes(format_, where.width);
    changed_ = platform::AllocateBuffer(blocks > 0 ? blocks : 1);
    kept_.reset(new (std::nothrow) platform::Buffer[down > 0 ? down : 1]);
    std::unique_ptr<std::uint32_t[]> counts(new (std::nothrow) std::uint32_t[down > 0 ? down : 1]());
    if (changed_ == nullptr || kept_ == nullptr || counts == nullptr ||
        !scratch_.Make(rowBytes, std::uint64_t{where.width} * 4 * kBlockSide)) {
      Fail(report, Error::kNoMemory);
      return false;
    }
    FirstFailure failure;
    ForEachRow(cores_, down, blocks, scratch_, [&](std::uint32_t by, RowScratch& scratch) {
      const platform::IoResult done = CompareRow(by, scratch, counts[by]);
      if (!done.ok()) failure.Note(by, done);
      return done.ok();
    });
    if (failure.failed()) {
      Fail(report, failure.result());
      return false;
    }
    for (std::uint32_t by = 0; by < down; ++by) report.import.changed += counts[by];
    anyChanged_ = report.import.changed > 0;
    return true;
  }

  platform::IoResult Write(platform::PendingFile& out) override {
    if (!anyChanged_) return asset_.CopyTo(extent_.dataOffset, extent_.dataSize, out);
    const TextureLocation& where = extent_.location;
    std::uint32_t width = where.width, height = where.height;
    const std::uint32_t levels = CompleteMipLevels(format_, width, height, extent_.dataSize);
    std::uint64_t offset = 0;  // within the payload
    for (std::uint32_t level = 0; level < levels; ++level) {
      if (level > 0) {
        const std::uint32_t halfWidth = width > 1 ? width / 2 : 1;
        const std::uint32_t halfHeight = height > 1 ? height / 2 : 1;
        Halve(width, height, halfWidth, halfHeight);
        width = halfWidth;
        height = halfHeight;
      }
      const platform::IoResult written =
          level == 0 ? WriteTopLevel(out, width, height) : WriteLevel(out, offset, width, height);
      if (!written.ok()) return written;
      offset += BlockLevelBytes(format_, width, height);
    }
    // Bytes past the last whole level are not the image's to change.
    return asset_.CopyTo(extent_.dataOffset + offset, extent_.dataSize - offset, out);
  }

 private:
  // Row `by` of the top level: each block compared with the image, encoded
  // again where it differs, and the row kept when a block of it changed.
  platform::IoResult CompareRow(std::uint32_t by, RowScratch& scratch, std::uint32_t& count) {
    const TextureLocation& where = extent_.location;
    const std::size_t rowBytes = static_cast<std::size_t>(scratch.rowBytes);
    const platform::IoResult read =
        asset_.Read(extent_.dataOffset + by * scratch.rowBytes, scratch.row.get(), rowBytes);
    if (!read.ok()) return read;
    const std::size_t stride = std::size_t{where.width} * 4;
    const std::uint32_t across = BlocksAlong(where.width);
    const std::uint32_t rows = std::min(kBlockSide, where.height - by * kBlockSide);
    const std::size_t unit = BlockBytes(format_);
    DecodeBlockRow(format_, scratch.row.get(), where.width, rows, scratch.band.get(), stride);
    count = 0;
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      const std::size_t from = std::size_t{bx} * kBlockSide * 4;
      const std::size_t length = std::min<std::size_t>(kBlockSide * 4, stride - from);
      bool same = true;
      for (std::uint32_t r = 0; r < rows && same; ++r) {
        const std::uint8_t* image = rgba_.get() + (std::size_t{by} * kBlockSide + r) * stride + from;
        same = std::memcmp(scratch.band.get() + r * stride + from, image, length) == 0;
      }
      // An edit put back before decodes near the image, not to it: the
      // block is the same where the encoder gives its bytes again (or gave
      // them before it refined its start), so a second import of one image
      // changes nothing.
      std::uint8_t* block = scratch.row.get() + std::size_t{bx} * unit;
      if (!same) {
        std::uint8_t encoded[16], earlier[16];
        EncodeBlock(format_, BlockTexels(bx, by, where.width, where.height).data(), encoded, earlier);
        same = std::memcmp(encoded, block, unit) == 0 || std::memcmp(earlier, block, unit) == 0;
        if (!same) std::memcpy(block, encoded, unit);
      }
      changed_.get()[std::size_t{by} * across + bx] = same ? 0 : 1;
      count += same ? 0 : 1;
    }
    if (count > 0) {
      platform::Buffer kept = platform::AllocateBuffer(rowBytes);
      if (kept == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
      std::memcpy(kept.get(), scratch.row.get(), rowBytes);
      kept_[by] = std::move(kept);
    }
    return platform::IoResult::Done();
  }

  // The top level as Compare left it: a kept row as it is, any other as the
  // asset has it.
  platform::IoResult WriteTopLevel(platform::PendingFile& out, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t rowBytes = BlockRowBytes(format_, width);
    for (std::uint32_t by = 0; by < BlocksAlong(height); ++by) {
      platform::Buffer kept = std::move(kept_[by]);
      if (kept == nullptr) {
        const platform::IoResult read =
            asset_.Read(extent_.dataOffset + by * rowBytes, scratch_.row.get(), static_cast<std::size_t>(rowBytes));
        if (!read.ok()) return read;
      }
      const platform::IoResult put =
          Put(out, kept != nullptr ? kept.get() : scratch_.row.get(), static_cast<std::size_t>(rowBytes));
      if (!put.ok()) return put;
    }
    return platform::IoResult::Done();
  }

  // A smaller level's blocks in order, the changed ones encoded from rgba_,
  // which holds the level's texels: a group of rows (about kChunk bytes) at
  // a time, its rows read and encoded on the threads there are, then
  // written in order.
  platform::IoResult WriteLevel(platform::PendingFile& out, std::uint64_t offset, std::uint32_t width,
                                std::uint32_t height) {
    const std::uint64_t rowBytes = BlockRowBytes(format_, width);
    const std::uint32_t across = BlocksAlong(width), down = BlocksAlong(height);
    const std::size_t unit = BlockBytes(format_);
    const auto groupRows =
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kChunk / std::max<std::uint64_t>(rowBytes, 1), 1, down));
    const platform::Buffer group = platform::AllocateBuffer(groupRows * rowBytes);
    if (group == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
    // The threads only read the asset and encode; no scratch of their own.
    struct None {
      bool Make(const None&) { return true; }
    } none;
    for (std::uint32_t first = 0; first < down; first += groupRows) {
      const std::uint32_t rows = std::min(groupRows, down - first);
      FirstFailure failure;
      ForEachRow(cores_, rows, std::uint64_t{rows} * across, none, [&](std::uint32_t r, None&) {
        const std::uint32_t by = first + r;
        std::uint8_t* row = group.get() + r * rowBytes;
        const platform::IoResult read =
            asset_.Read(extent_.dataOffset + offset + by * rowBytes, row, static_cast<std::size_t>(rowBytes));
        if (!read.ok()) {
          failure.Note(r, read);
          return false;
        }
        for (std::uint32_t bx = 0; bx < across; ++bx) {
          if (changed_.get()[std::size_t{by} * across + bx] == 0) continue;
          EncodeBlock(format_, BlockTexels(bx, by, width, height).data(), row + bx * unit);
        }
        return true;
      });
      if (failure.failed()) return failure.result();
      const platform::IoResult put = Put(out, group.get(), static_cast<std::size_t>(rows * rowBytes));
      if (!put.ok()) return put;
    }
    return platform::IoResult::Done();
  }

  // The 16 texels of block (bx, by) of the level rgba_ holds; a partial
  // block repeats its last column and row.
  std::array<std::uint8_t, 64> BlockTexels(std::uint32_t bx, std::uint32_t by, std::uint32_t width,
                                           std::uint32_t height) const {
    std::array<std::uint8_t, 64> texels{};
    const std::size_t stride = std::size_t{width} * 4;
    for (std::uint32_t r = 0; r < kBlockSide; ++r) {
      const std::uint32_t y = std::min(by * kBlockSide + r, height - 1);
      for (std::uint32_t c = 0; c < kBlockSide; ++c) {
        const std::uint32_t x = std::min(bx * kBlockSide + c, width - 1);
        std::memcpy(texels.data() + (r * kBlockSide + c) * 4, rgba_.get() + y * stride + std::size_t{x} * 4, 4);
      }
    }
    return texels;
  }

  // The next level, in place: each texel the mean of the (up to) four under
  // it, and each block changed where one of the blocks under it was. Both
  // are written at or before where they are read, so one pass does it.
  void Halve(std::uint32_t width, std::uint32_t height, std::uint32_t halfWidth, std::uint32_t halfHeight) {
    std::uint8_t* texels = rgba_.get();
    for (std::uint32_t y = 0; y < halfHeight; ++y) {
      const std::uint32_t y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
      for (std::uint32_t x = 0; x < halfWidth; ++x) {
        const std::uint32_t x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
        const std::uint8_t* p[4] = {
            texels + (std::size_t{y0} * width + x0) * 4, texels + (std::size_t{y0} * width + x1) * 4,
            texels + (std::size_t{y1} * width + x0) * 4, texels + (std::size_t{y1} * width + x1) * 4};
        std::uint8_t mean[4];
        for (int ch = 0; ch < 4; ++ch)
          mean[ch] = static_cast<std::uint8_t>((p[0][ch] + p[1][ch] + p[2][ch] + p[3][ch] + 2) / 4);
        std::memcpy(texels + (std::size_t{y} * halfWidth + x) * 4, mean, 4);
      }
    }
    const std::uint32_t across = BlocksAlong(width), down = BlocksAlong(height);
    const std::uint32_t halfAcross = BlocksAlong(halfWidth), halfDown = BlocksAlong(halfHeight);
    std::uint8_t* changed = changed_.get();
    for (std::uint32_t by = 0; by < halfDown; ++by) {
      const std::uint32_t b0 = std::min(2 * by, down - 1), b1 = std::min(2 * by + 1, down - 1);
      for (std::uint32_t bx = 0; bx < halfAcross; ++bx) {
        const std::uint32_t a0 = std::min(2 * bx, across - 1), a1 = std::min(2 * bx + 1, across - 1);
        const bool any = changed[std::size_t{b0} * across + a0] | changed[std::size_t{b0} * across + a1] |
                         changed[std::size_t{b1} * across + a0] | changed[std::size_t{b1} * across + a1];
        changed[std::size_t{by} * halfAcross + bx] = any ? 1 : 0;
      }
    }
  }

  platform::ByteSource& asset_;
  platform::ByteSource& image_;
  const TextureExtent& extent_;
  BlockFormat format_;
  CoreShare* cores_;
  platform::Buffer rgba_;
  platform::Buffer changed_;
  std::unique_ptr<platform::Buffer[]> kept_;  // the top level's changed rows, as they will be written
  RowScratch scratch_;                        // this thread's
  bool anyChanged_ = false;
};

// The new asset: the bytes before the texture data and after it copied, the
// data between from the image. The asset is closed before the new one takes
// its place, which a replaced file on Windows needs.
platform::IoResult WriteAsset(const std::string& target, bool inPlace, const std::string& line, AssetPass& pass,
                              const TextureExtent& extent, Importer& importer, int& announced) {
  platform::PendingFile out(target);
  if (out.stream() == nullptr) return out.Publish();
  if (inPlace) out.KeepOwner();
  if (!line.empty()) out.Announce(line);
  platform::ByteSource& input = pass.input();
  const std::uint64_t end = extent.dataOffset + extent.dataSize;
  platform::IoResult step = input.CopyTo(0, extent.dataOffset, out);
  if (step.ok()) step = importer.Write(out);
  if (step.ok()) step = input.CopyTo(end, input.Size() - end, out);
  if (!step.ok()) out.Fail(step);
  pass.Close();
  const platform::IoResult published = out.Publish();
  announced = out.announcement();
  return published;
}

// The image, where the export put it: one of its two names. False when the
// import ends here: both there (a failure), neither (a skip), or a DDS of
// a texture no DDS holds.
bool FindImage(const ImportOptions& own, ExportReport& report) {
  const std::array<std::string, 2>& images = own.images;
  platform::FileStamp stamps[2];
  const bool there[2] = {platform::StampOf(images[0], stamps[0]), platform::StampOf(images[1], stamps[1])};
  if (there[0] && there[1]) {
    Fail(report, Error::kImageBoth, images[0] + " and " + images[1]);
    return false;
  }
  if (!there[0] && !there[1]) {
    report.skipped = true;
    report.words = images[0] + " or " + images[1];
    return false;
  }
  report.import.image = images[there[0] ? 0 : 1];
  report.file = there[0] ? ImageFile::kDds : ImageFile::kPng;
  const TextureTag tag = report.extent.location.tag;
  if (!IsBlockCompressed(tag) && report.file == ImageFile::kDds) {
    Fail(report, Error::kImageKind,
         std::string("a DDS cannot hold the asset's ") + TagText(tag) + " texture: edit the PNG export of it");
    return false;
  }
  return true;
}

// The image opened: a system short of descriptors or memory says so, any
// other failure is the image's.
bool OpenImage(platform::InputFile& image, ExportReport& report) {
  Error why = Error::kNone;
  if (!image.Open(report.import.image, why)) {
    if (ShortOfResources(why)) {
      Fail(report, why);
    } else {
      Fail(report, Error::kImageUnreadable, ErrorWords(why));
    }
    return false;
  }
  return true;
}

// An asset named as its own image (tex/pic.png) meets its image under -o
// equal to --images, and in place is its own image: the edit would be lost.
bool ImageIsNotOutput(const ImportOptions& own, const platform::InputFile& image, ExportReport& report) {
  if (!image.IsSameFileAs(report.output)) return true;
  Fail(report, Error::kImageIsOutput,
       own.inPlace ? "the asset is its own image: export it with -o and import with --images"
                   : "give -o another folder than the images'");
  return false;
}

// Where the new asset goes. In place, the asset itself is replaced, as what
// every name of it shows: through a symbolic link its target (the link
// stays), never a file with other names, which a new file in its place
// would leave with the old texture (and writing through them would give up
// "complete or not at all"); its owner and group kept.
bool TargetOf(const ExportJob& job, const ImportOptions& own, AssetPass& pass, ExportReport& report,
              std::string& target) {
  target = report.output;
  if (!own.inPlace) return true;
  if (!platform::FileToReplace(job.input, target)) {
    Fail(report, Error::kInputGone);
    return false;
  }
  if (pass.file().Names() > 1) {
    Fail(report, Error::kHardLinked);
    return false;
  }
  return true;
}

// The asset and its image opened and their outputs checked, the image
// compared with the texture and, when it changes something (or `force`),
// the asset written anew.
void Import(const ExportJob& job, const ImportOptions& own, const LineOf& lineOf, AssetPass& pass,
            ExportReport& report) {
  if (!pass.Open()) return;
  report.output = job.outputs[0];
  platform::InputFile imageFile;
  if (!FindImage(own, report) || !OpenImage(imageFile, report)) return;
  // -o naming the asset's own folder would replace the asset unasked.
  if (!own.inPlace && (!pass.Claim() || !pass.NotItsOwnOutput())) return;
  if (!ImageIsNotOutput(own, imageFile, report)) return;

  const TextureExtent& extent = report.extent;
  platform::ByteSource& input = pass.input();
  SmallAsset image(imageFile);
  DdsImport dds(input, image, extent);
  TexelImport texels(input, image, extent);
  BlockImport blocks(input, image, extent, job.cores);
  Importer& importer = report.file == ImageFile::kDds           ? static_cast<Importer&>(dds)
                       : IsBlockCompressed(extent.location.tag) ? static_cast<Importer&>(blocks)
                                                                : static_cast<Importer&>(texels);
  if (!importer.Compare(report)) return;
  report.import.unchanged = report.import.changed == 0;
  if (report.import.unchanged && !own.force) return;

  std::string target;
  if (!TargetOf(job, own, pass, report, target)) return;
  if (job.dryRun) {
    Fail(report, platform::CheckTarget(target, own.inPlace));
    return;
  }
  if (!own.inPlace && !pass.MakeFolder()) return;
  // The line as it will read: the new asset has the old one's size.
  std::string line;
  if (lineOf) {
    report.written = input.Size();
    line = lineOf(report);
    report.written = 0;
  }
  pass.Written(target, WriteAsset(target, own.inPlace, line, pass, extent, importer, report.import.announced));
}

}  // namespace

ExportReport ImportAsset(const ExportJob& job, const ImportOptions& own, const LineOf& lineOf) {
  ExportReport report;
  AssetPass pass(job, report);
  Import(job, own, lineOf, pass, report);
  return report;
}

}  // namespace quarv

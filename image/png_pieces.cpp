#include "image/png_pieces.h"

#include <libdeflate.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "image/morton.h"
#include "platform/buffer.h"
#include "platform/pending_file.h"
#include "platform/scratch_pool.h"

namespace quarv {
namespace {

constexpr std::size_t kWindow = 32768;  // what deflate may look back over
// Filtered bytes a piece holds at least (unless the image ends): enough that
// the flush, the restarted Huffman codes and the redone filtering of the
// rows before it (for its priming) cost little, few enough that many are in
// flight in little memory.
constexpr std::uint64_t kPieceBytes = 256 * 1024;
constexpr std::uint32_t kMostSide = 1000000;  // libpng's limit on either side
constexpr unsigned kMostThreads = 32;         // the export's own and its helpers
constexpr unsigned kSlots = 3 * kMostThreads;
// The most bytes of pieces in flight: past it (rows of several MiB each)
// fewer pieces are in flight and fewer helpers made, two at least.
constexpr std::uint64_t kMostFlightBytes = 16u << 20;
// libdeflate's level for whole images, by filter. Decoded blocks get the
// gallery's fastest: small files are many, and a higher level gains them 1%
// for twice the time. Smooth texels, filtered, shrink by a fifth at level 6,
// still faster than zlib's default.
constexpr int kWholeLevel[2] = {6, 1};  // kAdaptive, kNone
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

void PutBe32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(libdeflate_crc32(crc, data, size));
}

// The signature and the IHDR chunk: 33 bytes.
constexpr std::size_t kHeadBytes = 8 + 12 + 13;
void PutHead(std::uint8_t* at, std::uint32_t width, std::uint32_t height, std::size_t channels) {
  std::memcpy(at, kSignature, 8);
  PutBe32(at + 8, 13);
  std::memcpy(at + 12, "IHDR", 4);
  PutBe32(at + 16, width);
  PutBe32(at + 20, height);
  at[24] = 8;                      // bits a channel
  at[25] = channels == 3 ? 2 : 6;  // colour type: RGB, RGBA
  at[26] = at[27] = at[28] = 0;    // deflate, adaptive filtering, no interlace
  PutBe32(at + 29, Crc(0, at + 12, 17));
}

constexpr std::uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// --- Filtering ---------------------------------------------------------

std::uint32_t Magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

int Paeth(int a, int b, int c) {
  const int pa = b > c ? b - c : c - b;
  const int pb = a > c ? a - c : c - a;
  const int abc = a + b - 2 * c;
  const int pc = abc < 0 ? -abc : abc;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The filter libpng's adaptive choice gives the row (PngFilters::kAdaptive).
// It depends on the row and the one above alone, so a piece filters its
// rows without the others.
void FilterAdaptive(const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, std::size_t bpp,
                    std::uint8_t* out) {
  std::uint32_t sums[5] = {0, 0, 0, 0, 0};
  const std::size_t lead = bpp < bytes ? bpp : bytes;
  for (std::size_t i = 0; i < lead; ++i) {
    const int x = row[i], b = above[i];
    sums[0] += Magnitude(static_cast<std::uint8_t>(x));
    sums[1] += Magnitude(static_cast<std::uint8_t>(x));
    sums[2] += Magnitude(static_cast<std::uint8_t>(x - b));
    sums[3] += Magnitude(static_cast<std::uint8_t>(x - (b >> 1)));
    sums[4] += Magnitude(static_cast<std::uint8_t>(x - b));
  }
  for (std::size_t i = lead; i < bytes; ++i) {
    const int x = row[i], a = row[i - bpp], b = above[i], c = above[i - bpp];
    sums[0] += Magnitude(static_cast<std::uint8_t>(x));
    sums[1] += Magnitude(static_cast<std::uint8_t>(x - a));
    sums[2] += Magnitude(static_cast<std::uint8_t>(x - b));
    sums[3] += Magnitude(static_cast<std::uint8_t>(x - ((a + b) >> 1)));
    sums[4] += Magnitude(static_cast<std::uint8_t>(x - Paeth(a, b, c)));
  }
  int best = 0;
  for (int f = 1; f < 5; ++f) {
    if (sums[f] < sums[best]) best = f;
  }
  out[0] = static_cast<std::uint8_t>(best);
  std::uint8_t* to = out + 1;
  switch (best) {
    case 0:
      std::memcpy(to, row, bytes);
      break;
    case 1:
      for (std::size_t i = 0; i < lead; ++i) to[i] = row[i];
      for (std::size_t i = lead; i < bytes; ++i) to[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) to[i] = static_cast<std::uint8_t>(row[i] - above[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < lead; ++i) to[i] = static_cast<std::uint8_t>(row[i] - (above[i] >> 1));
      for (std::size_t i = lead; i < bytes; ++i) {
        to[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
      }
      break;
    default:
      for (std::size_t i = 0; i < lead; ++i) to[i] = static_cast<std::uint8_t>(row[i] - above[i]);
      for (std::size_t i = lead; i < bytes; ++i) {
        to[i] = static_cast<std::uint8_t>(row[i] - Paeth(row[i - bpp], above[i], above[i - bpp]));
      }
      break;
  }
}

// An RGBA row as the file holds its texels: as it stands, or its fourth
// bytes left out into `packed`.
const std::uint8_t* AsStored(const std::uint8_t* rgba, std::uint32_t width, std::size_t channels,
                             std::uint8_t* packed) {
  if (channels == 4) return rgba;
  for (std::uint32_t x = 0; x < width; ++x) {
    packed[x * 3] = rgba[x * 4];
    packed[x * 3 + 1] = rgba[x * 4 + 1];
    packed[x * 3 + 2] = rgba[x * 4 + 2];
  }
  return packed;
}

// What filtering needs beside the rows: a row of zeros to stand above the
// first, and two rows for texels made RGB.
struct FilterScratch {
  platform::Buffer zero, packed;
  bool Make(std::size_t texelBytes) {
    zero = platform::AllocateBuffer(texelBytes);
    packed = platform::AllocateBuffer(2 * texelBytes);
    if (zero == nullptr || packed == nullptr) return false;
    std::memset(zero.get(), 0, texelBytes);
    return true;
  }
};

// Filters `count` RGBA rows at `rows` into `out`, each 1 + width * channels
// bytes; `above` is the RGBA row above the first, nullptr at the top.
void FilterRows(const std::uint8_t* rows, const std::uint8_t* above, std::uint32_t count, std::uint32_t width,
                std::size_t channels, PngFilters filters, FilterScratch& scratch, std::uint8_t* out) {
  const std::size_t texelBytes = std::size_t{width} * channels;
  const std::size_t stride = std::size_t{width} * 4;
  if (filters == PngFilters::kNone) {
    for (std::uint32_t r = 0; r < count; ++r) {
      std::uint8_t* to = out + r * (texelBytes + 1);
      to[0] = 0;
      const std::uint8_t* from = rows + r * stride;
      if (channels == 4) {
        std::memcpy(to + 1, from, stride);
      } else {
        AsStored(from, width, channels, to + 1);
      }
    }
    return;
  }
  std::uint8_t* packed[2] = {scratch.packed.get(), scratch.packed.get() + texelBytes};
  int turn = 0;
  const std::uint8_t* previous =
      above == nullptr ? scratch.zero.get() : AsStored(above, width, channels, packed[turn ^= 1]);
  for (std::uint32_t r = 0; r < count; ++r) {
    const std::uint8_t* current = AsStored(rows + r * stride, width, channels, packed[turn ^= 1]);
    FilterAdaptive(current, previous, texelBytes, channels, out + r * (texelBytes + 1));
    previous = current;
  }
}

// --- Whole images, by libdeflate --------------------------------------

// A compressor and buffers kept from one file to the next, one set for
// each file written at once: each file then costs no allocation.
class WholeScratch {
 public:
  ~WholeScratch() {
    for (libdeflate_compressor* compressor : compressors_) {
      if (compressor != nullptr) libdeflate_free_compressor(compressor);
    }
  }
  libdeflate_compressor* compressor(PngFilters filters) {
    const auto which = static_cast<std::size_t>(filters);
    if (compressors_[which] == nullptr) compressors_[which] = libdeflate_alloc_compressor(kWholeLevel[which]);
    return compressors_[which];
  }
  platform::HeldBuffers<3> buffers;
  FilterScratch filter;
  std::size_t filterBytes = 0;  // the row length `filter` was made for
  WholeScratch* next = nullptr;

 private:
  libdeflate_compressor* compressors_[2] = {nullptr, nullptr};
};

platform::IoResult WriteWhole(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                              const RowBands& bands, std::size_t channels, PngFilters filters) {
  const platform::BorrowedScratch<WholeScratch> borrowed;
  WholeScratch* scratch = borrowed.get();
  if (scratch == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
  const std::size_t stride = std::size_t{width} * 4;
  const std::size_t texelBytes = std::size_t{width} * channels;
  const std::size_t rawBytes = (texelBytes + 1) * height;
  std::uint8_t* rgba = scratch->buffers.Get(0, stride * height);
  std::uint8_t* raw = scratch->buffers.Get(1, rawBytes);
  libdeflate_compressor* compressor = scratch->compressor(filters);
  if (scratch->filterBytes < texelBytes) {
    scratch->filterBytes = scratch->filter.Make(texelBytes) ? texelBytes : 0;
  }
  if (rgba == nullptr || raw == nullptr || compressor == nullptr || scratch->filterBytes < texelBytes) {
    return platform::IoResult::Failed(Error::kNoMemory);
  }
  for (std::uint32_t first = 0; first < height; first += bands.bandRows) {
    const std::uint32_t count = height - first < bands.bandRows ? height - first : bands.bandRows;
    const std::uint8_t* band = bands.rows(bands.context, first, count);
    if (band == nullptr) return platform::IoResult::SourceEnded();
    std::memcpy(rgba + first * stride, band, count * stride);
  }
  FilterRows(rgba, nullptr, height, width, channels, filters, scratch->filter, raw);

  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, rawBytes);
  std::uint8_t* file = scratch->buffers.Get(2, kHeadBytes + 12 + bound + sizeof kEnd);
  if (file == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
  PutHead(file, width, height, channels);
  std::uint8_t* idat = file + kHeadBytes;
  const std::size_t packed = libdeflate_zlib_compress(compressor, raw, rawBytes, idat + 8, bound);
  if (packed == 0) return platform::IoResult::Failed(Error::kBadImage);  // the bound is the library's own
  PutBe32(idat, static_cast<std::uint32_t>(packed));
  std::memcpy(idat + 4, "IDAT", 4);
  PutBe32(idat + 8 + packed, Crc(0, idat + 4, packed + 4));
  std::memcpy(idat + 12 + packed, kEnd, sizeof kEnd);
  const std::size_t total = kHeadBytes + 12 + packed + sizeof kEnd;

  platform::PendingFile out(outputPath);
  if (out.stream() == nullptr) return out.Publish();
  if (std::fwrite(file, 1, total, out.stream()) != total) {
    out.Fail(platform::IoResult::Failed(platform::LastStreamError()));
  }
  return out.Publish();
}

// --- Pieces, by zlib, on several cores ---------------------------------

// One thread's means to make pieces.
struct PieceWorker {
  PieceDeflater deflater;
  FilterScratch filter;
  platform::Buffer filtered;
  bool Make(std::size_t texelBytes, std::size_t filteredBytes) {
    filtered = platform::AllocateBuffer(filteredBytes);
    return deflater.ok() && filter.Make(texelBytes) && filtered != nullptr;
  }
};

enum class SlotState : std::uint8_t { kFree, kFilled, kTaken, kDone };

// A piece's rows on their way to the file: its RGBA rows with the ones
// before it that its priming needs, then its IDAT chunk.
struct Slot {
  SlotState state = SlotState::kFree;
  std::uint32_t piece = 0;
  std::uint32_t lead = 0;  // rows held before the piece's first
  platform::Buffer rows, chunk;
  std::size_t chunkBytes = 0;  // the chunk's length, type and data
  std::uint32_t adler = 1, crc = 0;
};

class PieceRun {
 public:
  PieceRun(std::uint32_t width, std::uint32_t height, const RowBands& bands, std::size_t channels, PngFilters filters,
           CoreShare* cores)
      : width_(width),
        height_(height),
        bands_(bands),
        channels_(channels),
        filters_(filters),
        cores_(cores),
        stride_(std::size_t{width} * 4),
        rowBytes_(std::size_t{width} * channels + 1) {
    const std::uint64_t rows = kPieceBytes / rowBytes_;
    pieceRows_ = rows == 0 ? 1 : rows < height ? static_cast<std::uint32_t>(rows) : height;
    pieces_ = height / pieceRows_ + (height % pieceRows_ != 0);
    contextRows_ = static_cast<std::uint32_t>((kWindow + rowBytes_ - 1) / rowBytes_);
    const std::uint64_t slotBytes = std::uint64_t{contextRows_ + 1 + pieceRows_} * stride_ + pieceRows_ * rowBytes_;
    const std::uint64_t fit = kMostFlightBytes / slotBytes;
    mostInUse_ = fit < 2 ? 2 : fit < kSlots ? static_cast<unsigned>(fit) : kSlots;
  }

  // Makes the pieces and writes the chunks after the header to `out`.
  platform::IoResult Run(std::FILE* out) {
    PieceWorker mine;
    tail_ = platform::AllocateBuffer(std::uint64_t{contextRows_ + 1} * stride_);
    if (tail_ == nullptr || !MakeWorker(mine)) return platform::IoResult::Failed(Error::kNoMemory);
    platform::IoResult result;
    std::uint32_t adler = 1;
    std::unique_lock<std::mutex> lock(mutex_);
    while (result.ok() && failure_ == Error::kNone && written_ < pieces_) {
      if (Slot* next = Find(SlotState::kDone, written_)) {
        lock.unlock();
        const bool last = written_ + 1 == pieces_;
        adler = written_ == 0 ? next->adler : JoinAdler(adler, next->adler, PieceBytes(written_));
        result = WriteChunk(out, *next, last, adler);
        lock.lock();
        next->state = SlotState::kFree;
        --inUse_;
        ++written_;
        continue;
      }
      // The rows are read far ahead of the helpers: this thread makes a
      // piece itself only with a full queue, as a piece takes it many times
      // longer to make than to read, and the helpers must not wait for it.
      if (filled_ < pieces_ && waiting_ < 2 * threads_ && inUse_ < 3 * threads_ && inUse_ < mostInUse_) {
        Slot* slot = Find(SlotState::kFree, 0);
        ++inUse_;
        lock.unlock();
        const Error filled = Fill(*slot, filled_);
        lock.lock();
        if (filled != Error::kNone) {
          failure_ = filled;
          break;
        }
        slot->state = SlotState::kFilled;
        ++filled_;
        ++waiting_;
        changed_.notify_one();
        MaybeAddHelper(lock);
        continue;
      }
      if (waiting_ >= threads_ || (waiting_ > 0 && filled_ == pieces_)) {
        Make(lock, *Oldest(SlotState::kFilled), mine);
        continue;
      }
      changed_.wait(lock);
    }
    stop_ = true;
    changed_.notify_all();
    lock.unlock();
    for (unsigned i = 0; i < helpers_; ++i) threads_started_[i].join();
    if (failure_ != Error::kNone) {
      return failure_ == Error::kInputShrank ? platform::IoResult::SourceEnded() : platform::IoResult::Failed(failure_);
    }
    return result;
  }

 private:
  std::uint64_t PieceBytes(std::uint32_t piece) const {
    const std::uint32_t first = piece * pieceRows_;
    const std::uint32_t count = height_ - first < pieceRows_ ? height_ - first : pieceRows_;
    return std::uint64_t{count} * rowBytes_;
  }

  bool MakeWorker(PieceWorker& worker) const {
    return worker.Make(std::size_t{width_} * channels_, (std::size_t{contextRows_} + pieceRows_) * rowBytes_);
  }

  // Under the lock: the slot in `state` holding `piece` (kDone), or any
  // (kFree, preferring one whose buffers are made).
  Slot* Find(SlotState state, std::uint32_t piece) {
    Slot* any = nullptr;
    for (Slot& slot : slots_) {
      if (slot.state != state) continue;
      if (state == SlotState::kFree) {
        if (slot.rows != nullptr) return &slot;
        if (any == nullptr) any = &slot;
      } else if (slot.piece == piece) {
        return &slot;
      }
    }
    return any;
  }

  Slot* Oldest(SlotState state) {
    Slot* oldest = nullptr;
    for (Slot& slot : slots_) {
      if (slot.state == state && (oldest == nullptr || slot.piece < oldest->piece)) oldest = &slot;
    }
    return oldest;
  }

  // Out of the lock, on the one thread that reads the bands: the piece's
  // rows and the ones before it, which the rows read last keep in tail_.
  Error Fill(Slot& slot, std::uint32_t piece) {
    const std::uint32_t first = piece * pieceRows_;
    const std::uint32_t count = height_ - first < pieceRows_ ? height_ - first : pieceRows_;
    const std::uint32_t lead = first < contextRows_ + 1 ? first : contextRows_ + 1;
    if (slot.rows == nullptr) {
      slot.rows = platform::AllocateBuffer(std::uint64_t{contextRows_ + 1 + pieceRows_} * stride_);
      slot.chunk =
          platform::AllocateBuffer(8 + sizeof kPieceStreamHeader + PieceDeflater::Bound(pieceRows_ * rowBytes_) + 8);
      if (slot.rows == nullptr || slot.chunk == nullptr) {
        slot.rows.reset();
        slot.chunk.reset();
        return Error::kNoMemory;
      }
    }
    slot.piece = piece;
    slot.lead = lead;
    std::uint8_t* rows = slot.rows.get();
    std::memcpy(rows, tail_.get() + (tailRows_ - lead) * stride_, lead * stride_);
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::uint32_t y = first + r;
      if (y >= bandFirst_ + bandCount_) {
        bandFirst_ = y;
        bandCount_ = height_ - y < bands_.bandRows ? height_ - y : bands_.bandRows;
        band_ = bands_.rows(bands_.context, bandFirst_, bandCount_);
        if (band_ == nullptr) return Error::kInputShrank;
      }
      std::memcpy(rows + (lead + r) * stride_, band_ + (y - bandFirst_) * stride_, stride_);
    }
    const std::uint32_t held = lead + count;
    tailRows_ = held < contextRows_ + 1 ? held : contextRows_ + 1;
    std::memcpy(tail_.get(), rows + (held - tailRows_) * stride_, tailRows_ * stride_);
    return Error::kNone;
  }

  // Takes a filled slot under the lock, makes its chunk out of it.
  void Make(std::unique_lock<std::mutex>& lock, Slot& slot, PieceWorker& worker) {
    slot.state = SlotState::kTaken;
    --waiting_;
    lock.unlock();
    const bool made = MakeChunk(slot, worker);
    lock.lock();
    if (!made && failure_ == Error::kNone) failure_ = Error::kBadImage;  // zlib refused what it bounds itself
    slot.state = SlotState::kDone;
    changed_.notify_all();
  }

  // The piece filtered with the rows before it that prime the deflate, and
  // deflated into its chunk: length and CRC left to the writer, which alone
  // knows whether the stream's end follows.
  bool MakeChunk(Slot& slot, PieceWorker& worker) const {
    const std::uint32_t first = slot.piece * pieceRows_;
    const std::uint32_t count = height_ - first < pieceRows_ ? height_ - first : pieceRows_;
    // With the whole priming held, the oldest row only stands above the next.
    const std::uint32_t skip = slot.lead == contextRows_ + 1 ? 1 : 0;
    const std::uint8_t* rows = slot.rows.get();
    const std::uint32_t filteredRows = slot.lead - skip + count;
    FilterRows(rows + skip * stride_, skip == 0 ? nullptr : rows, filteredRows, width_, channels_, filters_,
               worker.filter, worker.filtered.get());
    const std::size_t beforeBytes = std::size_t{slot.lead - skip} * rowBytes_;
    const std::uint8_t* data = worker.filtered.get() + beforeBytes;
    const std::size_t size = std::size_t{count} * rowBytes_;
    std::uint8_t* chunk = slot.chunk.get();
    std::memcpy(chunk + 4, "IDAT", 4);
    std::size_t at = 8;
    if (slot.piece == 0) {
      std::memcpy(chunk + at, kPieceStreamHeader, sizeof kPieceStreamHeader);
      at += sizeof kPieceStreamHeader;
    }
    const std::size_t deflated =
        worker.deflater.Deflate(worker.filtered.get(), beforeBytes, data, size, slot.piece + 1 == pieces_, chunk + at);
    if (deflated == 0) return false;
    slot.chunkBytes = at + deflated;
    slot.adler = PieceAdler(data, size);
    slot.crc = Crc(0, chunk + 4, slot.chunkBytes - 4);
    return true;
  }

  platform::IoResult WriteChunk(std::FILE* out, Slot& slot, bool last, std::uint32_t adler) const {
    std::uint8_t* chunk = slot.chunk.get();
    std::size_t bytes = slot.chunkBytes;
    std::uint32_t crc = slot.crc;
    if (last) {
      PutBe32(chunk + bytes, adler);
      crc = Crc(crc, chunk + bytes, 4);
      bytes += 4;
    }
    PutBe32(chunk, static_cast<std::uint32_t>(bytes - 8));
    PutBe32(chunk + bytes, crc);
    bytes += 4;
    if (std::fwrite(chunk, 1, bytes, out) != bytes) return platform::IoResult::Failed(platform::LastStreamError());
    return platform::IoResult::Done();
  }

  // Under the lock, after a piece is filled: one more helper where a core
  // is idle and pieces are left for it.
  void MaybeAddHelper(std::unique_lock<std::mutex>& lock) {
    if (cores_ == nullptr || helpers_ + 1 >= kMostThreads || threads_ + 1 > mostInUse_ ||
        pieces_ - filled_ <= threads_ - 1) {
      return;
    }
    if (cores_->Take(1) == 0) return;
    try {
      threads_started_[helpers_] = std::thread([this] { Help(); });
    } catch (...) {
      // The system will not start another (or there is no memory for its
      // state): the threads there carry on.
      cores_->Give(1);
      return;
    }
    ++helpers_;
    ++threads_;
    (void)lock;
  }

  // A helper: makes pieces until none is left, or its core is wanted by an
  // export that started since.
  void Help() {
    PieceWorker worker;
    const bool made = MakeWorker(worker);
    std::unique_lock<std::mutex> lock(mutex_);
    while (made && !stop_ && !cores_->Overbooked()) {
      if (Slot* ready = Oldest(SlotState::kFilled)) {
        Make(lock, *ready, worker);
      } else {
        changed_.wait(lock);
      }
    }
    --threads_;
    cores_->Give(1);
    changed_.notify_all();
  }

  const std::uint32_t width_, height_;
  const RowBands bands_;
  const std::size_t channels_;
  const PngFilters filters_;
  CoreShare* const cores_;
  const std::size_t stride_, rowBytes_;
  std::uint32_t pieceRows_ = 1, pieces_ = 0, contextRows_ = 0;
  unsigned mostInUse_ = kSlots;  // slots in use at once

  // The band being read and the last rows read, for the reading thread.
  const std::uint8_t* band_ = nullptr;
  std::uint32_t bandFirst_ = 0, bandCount_ = 0;
  platform::Buffer tail_;
  std::uint32_t tailRows_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  Slot slots_[kSlots];
  std::uint32_t filled_ = 0, written_ = 0;
  unsigned waiting_ = 0;  // filled, not yet taken
  unsigned inUse_ = 0;    // slots ever filled and not yet freed
  unsigned threads_ = 1;  // making pieces: this one and the helpers still working
  unsigned helpers_ = 0;  // started
  bool stop_ = false;
  Error failure_ = Error::kNone;
  std::thread threads_started_[kMostThreads];
};

platform::IoResult WritePieces(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                               const RowBands& bands, std::size_t channels, PngFilters filters, CoreShare* cores) {
  platform::PendingFile out(outputPath);
  if (out.stream() == nullptr) return out.Publish();
  std::uint8_t head[kHeadBytes];
  PutHead(head, width, height, channels);
  if (std::fwrite(head, 1, sizeof head, out.stream()) != sizeof head) {
    out.Fail(platform::IoResult::Failed(platform::LastStreamError()));
    return out.Publish();
  }
  PieceRun* run = new (std::nothrow) PieceRun(width, height, bands, channels, filters, cores);
  if (run == nullptr) {
    out.Fail(platform::IoResult::Failed(Error::kNoMemory));
    return out.Publish();
  }
  const platform::IoResult made = run->Run(out.stream());
  delete run;
  if (!made.ok()) {
    out.Fail(made);
  } else if (std::fwrite(kEnd, 1, sizeof kEnd, out.stream()) != sizeof kEnd) {
    out.Fail(platform::IoResult::Failed(platform::LastStreamError()));
  }
  return out.Publish();
}

// --- Morton texels read a band at a time ---------------------------------

struct MortonStream {
  platform::ByteSource* source;
  std::uint64_t offset;
  std::uint32_t width, height, bandRows;
  std::uint8_t* squares;  // a band's squares, as read
  std::uint8_t* band;
};

const std::uint8_t* NextMortonStreamBand(void* context, std::uint32_t first, std::uint32_t count) {
  const auto* m = static_cast<const MortonStream*>(context);
  const std::uint32_t side = m->bandRows;  // the band's height divides the image's
  const std::uint32_t y = m->height - first - count;
  const std::uint64_t squareBytes = std::uint64_t{side} * side * 4;
  for (std::uint32_t x = 0; x < m->width; x += side) {
    const std::uint64_t start = MortonSquareStart(m->width, m->height, x, y);
    if (!m->source->Read(m->offset + start * 4, m->squares + x / side * squareBytes, squareBytes).ok()) {
      return nullptr;
    }
  }
  UnswizzleMorton(m->band, m->squares, m->width, side, 0, side);
  return m->band;
}

struct MortonMemory {
  const std::uint8_t* texels;
  std::uint8_t* band;
  std::uint32_t width, height;
  bool clear;
};

const std::uint8_t* NextMortonMemoryBand(void* context, std::uint32_t first, std::uint32_t count) {
  const auto* m = static_cast<const MortonMemory*>(context);
  if (m->clear) std::memset(m->band, 0, std::size_t{count} * m->width * 4);
  UnswizzleMorton(m->band, m->texels, m->width, m->height, first, count);
  return m->band;
}

bool SidesLibpngTakes(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= kMostSide && height <= kMostSide;
}

}  // namespace

PieceDeflater::PieceDeflater() {
  auto* stream = new (std::nothrow) z_stream;
  if (stream == nullptr) return;
  std::memset(stream, 0, sizeof *stream);
  // Raw deflate: the joined stream's header and Adler-32 are written once,
  // around all the pieces.
  if (deflateInit2(stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
    delete stream;
    return;
  }
  stream_ = stream;
}

PieceDeflater::~PieceDeflater() {
  if (stream_ == nullptr) return;
  deflateEnd(stream_);
  delete stream_;
}

std::size_t PieceDeflater::Bound(std::size_t size) {
  // zlib's bound for a whole stream, and the empty stored block a flush adds.
  return compressBound(static_cast<uLong>(size)) + 16;
}

std::size_t PieceDeflater::Deflate(const std::uint8_t* before, std::size_t beforeSize, const std::uint8_t* data,
                                   std::size_t size, bool last, std::uint8_t* out) {
  if (stream_ == nullptr || deflateReset(stream_) != Z_OK) return 0;
  if (beforeSize > 0) {
    const std::size_t primed = beforeSize < kWindow ? beforeSize : kWindow;
    if (deflateSetDictionary(stream_, before + beforeSize - primed, static_cast<uInt>(primed)) != Z_OK) return 0;
  }
  const std::size_t room = Bound(size);
  stream_->next_in = const_cast<Bytef*>(data);
  stream_->avail_in = static_cast<uInt>(size);
  stream_->next_out = out;
  stream_->avail_out = static_cast<uInt>(room);
  const int done = deflate(stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
  // A flush is complete only where room is left after it.
  const bool whole = last ? done == Z_STREAM_END : done == Z_OK && stream_->avail_in == 0 && stream_->avail_out > 0;
  return whole ? room - stream_->avail_out : 0;
}

std::uint32_t PieceAdler(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(libdeflate_adler32(1, data, size));
}

std::uint32_t JoinAdler(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize) {
  // A piece is at most a few MiB (one row of the widest image libpng takes),
  // within z_off_t even where it has 32 bits.
  return static_cast<std::uint32_t>(adler32_combine(first, second, static_cast<z_off_t>(secondSize)));
}

platform::IoResult WritePngOnCores(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                                   const RowBands& bands, PngPixels pixels, PngFilters filters, CoreShare* cores) {
  if (!SidesLibpngTakes(width, height) || bands.bandRows == 0) {
    return WritePng(outputPath, width, height, bands, pixels);
  }
  const std::size_t channels = pixels == PngPixels::kRgb ? 3 : 4;
  const std::uint64_t filtered = (std::uint64_t{width} * channels + 1) * height;
  if (filtered <= kMostWholePngBytes) return WriteWhole(outputPath, width, height, bands, channels, filters);
  return WritePieces(outputPath, width, height, bands, channels, filters, cores);
}

platform::IoResult WriteMortonPngOnCores(const std::string& outputPath, platform::ByteSource& source,
                                         std::uint64_t offset, std::uint32_t width, std::uint32_t height,
                                         CoreShare* cores) {
  if (!SidesLibpngTakes(width, height)) {
    RowBands none;
    none.bandRows = 1;
    return WritePng(outputPath, width, height, none, PngPixels::kRgba);  // refused before any band
  }
  RowBands bands;
  if (UnswizzleFillsImage(width, height)) {
    // Bands of squares of at most 64 rows, and at most 1 MiB of texels.
    const std::uint32_t shorter = width < height ? width : height;
    std::uint32_t side = shorter < 64 ? shorter : 64;
    while (side > 4 && std::uint64_t{side} * width * 4 > (1u << 20)) side /= 2;
    const std::uint64_t bandBytes = std::uint64_t{side} * width * 4;
    const platform::Buffer squares = platform::AllocateBuffer(bandBytes);
    const platform::Buffer band = platform::AllocateBuffer(bandBytes);
    if (squares == nullptr || band == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
    MortonStream context{&source, offset, width, height, side, squares.get(), band.get()};
    bands.bandRows = side;
    bands.rows = NextMortonStreamBand;
    bands.context = &context;
    return WritePngOnCores(outputPath, width, height, bands, PngPixels::kRgba, PngFilters::kAdaptive, cores);
  }
  // Other sides put a band's texels anywhere in the source: it is read whole.
  const platform::Buffer texels = platform::AllocateBuffer(std::uint64_t{width} * height * 4);
  const std::uint32_t bandRows = UnswizzleBandRows(width, height);
  const platform::Buffer band = platform::AllocateBuffer(std::uint64_t{bandRows} * width * 4);
  if (texels == nullptr || band == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
  const platform::IoResult read = source.Read(offset, texels.get(), std::uint64_t{width} * height * 4);
  if (!read.ok()) return read;
  MortonMemory context{texels.get(), band.get(), width, height, !UnswizzleFillsImage(width, height)};
  bands.bandRows = bandRows;
  bands.rows = NextMortonMemoryBand;
  bands.context = &context;
  return WritePngOnCores(outputPath, width, height, bands, PngPixels::kRgba, PngFilters::kAdaptive, cores);
}

}  // namespace quarv

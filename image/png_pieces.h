// quarv's own PNG writer. A small image is filtered and deflated whole in
// memory by libdeflate. A large one is cut into pieces of rows, each
// filtered and deflated alone by zlib, primed with the 32 KiB of filtered
// bytes before it and ended on a byte boundary with a full flush, so that
// the pieces joined in order are one zlib stream: they can be made on
// several cores at once, a bounded number in flight. The pieces are the
// image's, not the cores': the file is the same bytes however many help.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/core_share.h"
#include "image/png_writer.h"
#include "platform/input_file.h"
#include "platform/io_result.h"

struct z_stream_s;

namespace quarv {

// Which PNG filter each row gets.
enum class PngFilters : std::uint8_t {
  // libpng's adaptive choice: of None, Sub, Up, Average and Paeth, the one
  // whose bytes read as signed have the smallest sum of magnitudes (the
  // first of equals). Suits smooth texels.
  kAdaptive,
  // None: texels decoded from blocks repeat exactly, four colours to a 4 x 4
  // block, and deflate finds the repeats best unfiltered (a fifth smaller
  // than libpng's choice, in half its time).
  kNone,
};

// How many filtered bytes (a filter byte and the texels of each row) an
// image may have to be deflated whole by libdeflate; past it, in pieces.
inline constexpr std::uint64_t kMostWholePngBytes = 1u << 20;

// Writes width x height texels to outputPath as WritePng does (the rows
// from `bands`, a band of nullptr ending the write with SourceEnded(),
// nothing published), each row filtered as `filters` says. `cores` may be
// nullptr: one core. Sides libpng refuses (0, or past its
// limit of 1,000,000) are left to WritePng, which says why.
platform::IoResult WritePngOnCores(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                                   const RowBands& bands, PngPixels pixels, PngFilters filters, CoreShare* cores);

// The same for an uncompressed texture's `size` bytes at `offset` of
// `source`: width * height texels in Morton order, bottom row first, as
// WriteMortonPng takes them, filtered kAdaptive. Where both sides are powers of two the texels
// are read a band at a time (each band's squares are runs of the source),
// else whole.
platform::IoResult WriteMortonPngOnCores(const std::string& outputPath, platform::ByteSource& source,
                                         std::uint64_t offset, std::uint32_t width, std::uint32_t height,
                                         CoreShare* cores);

// One piece of a zlib stream cut into pieces: raw deflate at zlib's default
// level with the strategy libpng uses for filtered rows, one stream's state
// kept from piece to piece.
class PieceDeflater {
 public:
  PieceDeflater();
  ~PieceDeflater();
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  bool ok() const { return stream_ != nullptr; }  // false when memory was short

  // The most bytes Deflate writes for `size` bytes.
  static std::size_t Bound(std::size_t size);

  // Deflates `size` bytes of `data`, which follow the `beforeSize` bytes at
  // `before` in the stream (only the last 32 KiB of those count), ending on
  // a byte boundary, or ending the stream when `last`. Answers the bytes
  // written to `out` (room for Bound(size)), 0 when zlib failed.
  std::size_t Deflate(const std::uint8_t* before, std::size_t beforeSize, const std::uint8_t* data, std::size_t size,
                      bool last, std::uint8_t* out);

 private:
  z_stream_s* stream_ = nullptr;
};

// The two bytes that begin the joined stream (a 32 KiB window, the default
// level), and the Adler-32 of its bytes, which end it.
inline constexpr std::uint8_t kPieceStreamHeader[2] = {0x78, 0x9C};
std::uint32_t PieceAdler(const std::uint8_t* data, std::size_t size);
// The Adler-32 of two runs one after the other, from each one's and the
// second's length.
std::uint32_t JoinAdler(std::uint32_t first, std::uint32_t second, std::uint64_t secondSize);

}  // namespace quarv

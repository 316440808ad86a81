/*
 * Checks the PNG writer's piece joiner: the input after its first byte is cut into pseudo-random
 * pieces, each deflated by one PieceDeflater, the pieces appended after kPieceStreamHeader with a
 * combined Adler-32 trailer, and the whole inflated by zlib's uncompress.
 */
#include "fuzz/pieces_body.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "image/png_pieces.h"

namespace quarv::fuzz {

bool JoinPiecesAndInflate(const std::uint8_t* data, std::size_t size) {
  // An empty input has no seed byte and nothing to check.
  if (size == 0) return true;
  std::uint32_t seed = data[0] * 2654435761u + 1;
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;
  PieceDeflater deflater;
  if (!deflater.ok()) return false;
  std::vector<std::uint8_t> joined(kPieceStreamHeader, kPieceStreamHeader + sizeof kPieceStreamHeader);
  std::vector<std::uint8_t> piece;
  std::uint32_t adler = 1;
  std::size_t at = 0;
  do {
    // Lengths from a byte to past the window, as the seed walks.
    seed = seed * 1664525u + 1013904223u;
    const std::size_t kinds[4] = {1, 1 + (seed >> 8) % 64, 1 + (seed >> 8) % 5000, 30000 + (seed >> 8) % 40000};
    // The seed's top two bits pick one of the four kinds.
    std::size_t count = kinds[seed >> 30];
    if (count > length - at) count = length - at;
    const bool last = at + count == length;
    piece.resize(PieceDeflater::Bound(count));
    // The deflater gets the whole stream and the piece's offset, so it can prime with the bytes
    // before the piece.
    const std::size_t made = deflater.Deflate(stream, at, stream + at, count, last, piece.data());
    if (made == 0) return false;
    joined.insert(joined.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(made));
    const std::uint32_t own = PieceAdler(stream + at, count);
    // Later pieces fold into the running checksum by their length.
    adler = at == 0 ? own : JoinAdler(adler, own, count);
    at += count;
  } while (at < length);
  // The trailer goes most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) joined.push_back(static_cast<std::uint8_t>(adler >> shift));

  // One byte of room beyond the input, so too long an output shows as a size mismatch.
  std::vector<std::uint8_t> inflated(length + 1);
  uLongf inflatedSize = static_cast<uLongf>(inflated.size());
  if (uncompress(inflated.data(), &inflatedSize, joined.data(), static_cast<uLong>(joined.size())) != Z_OK) {
    return false;
  }
  return inflatedSize == length && std::equal(stream, stream + length, inflated.begin());
}

}  // namespace quarv::fuzz

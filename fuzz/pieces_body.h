#pragma once

#include <cstddef>
#include <cstdint>

namespace quarv::fuzz {

// The piece joiner of quarv's PNG writer: the input's first byte chooses
// where the rest is cut (pieces of a byte, of a few, of more than the
// window), each piece is deflated alone, primed with what comes before it,
// and the pieces joined with the stream's header and combined Adler-32 must
// inflate, through zlib, to the rest exactly. False when they do not.
bool JoinPiecesAndInflate(const std::uint8_t* data, std::size_t size);

}  // namespace quarv::fuzz

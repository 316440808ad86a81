#pragma once

#include <cstddef>
#include <cstdint>

namespace quarv::fuzz {

// Runs everything the export does to an asset's bytes, short of opening an
// output file: magic, scan, bounds, the DDS header or the unswizzled pixels,
// and the output naming; and what an import reads: the DDS header and PNG
// readers on the input taken as an image, the block encoder, the way back
// from stored order. Aborts on any broken promise the sanitizers would
// not see by themselves.
void ExerciseExport(const std::uint8_t* data, std::size_t size);

// The input as a row of blocks through both of the block decoder's loops,
// against the plain reference decoder (fuzz/decoder_body.cpp).
void ExerciseDecoder(const std::uint8_t* data, std::size_t size);

}  // namespace quarv::fuzz

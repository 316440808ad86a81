/*
 * libFuzzer entry point that aborts whenever the joined pieces fail to inflate back.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/pieces_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!quarv::fuzz::JoinPiecesAndInflate(data, size)) std::abort();
  return 0;
}

/*
 * libFuzzer entry point; ExerciseExport aborts on any broken check.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarv::fuzz::ExerciseExport(data, size);
  return 0;
}

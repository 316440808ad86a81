// Numbers as people read them in a report.
#pragma once

#include <cstdint>
#include <string>

namespace quarv::text {

// n with its thousands grouped by commas: 20,000.
std::string Thousands(std::uint64_t n);

}  // namespace quarv::text

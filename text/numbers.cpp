/*
 * Groups decimal digits in threes with commas, as in 1,234,567.
 */
#include "text/numbers.h"

namespace quarv::text {

std::string Thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Inserting right to left leaves the indices still to visit unshifted.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

}  // namespace quarv::text

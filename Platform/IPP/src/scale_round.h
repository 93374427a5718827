// The library's scale-factor rounding, shared by the plane and the vector arithmetic.
#pragma once
#include <algorithm>
#include <cstdint>

namespace ipp_detail {

// value / 2^scale rounded half to even (a negative scale multiplies), saturated to `limit`.
inline uint32_t ScaleRoundTo(uint32_t value, int scale, uint32_t limit) {
  if (scale <= 0) return std::min<uint64_t>(uint64_t(value) << -scale, limit);
  const uint32_t q = value >> scale, rem = value & ((1u << scale) - 1), half = 1u << (scale - 1);
  const uint32_t r = q + ((rem > half || (rem == half && (q & 1))) ? 1 : 0);
  return std::min<uint32_t>(r, limit);
}

}  // namespace ipp_detail

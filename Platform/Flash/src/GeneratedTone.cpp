#include "Flash/GeneratedTone.h"

#include <cmath>
#include <numbers>

namespace corvane::flash {

void GeneratedToneFill(int hz, int rate, int channels, int64_t first, int frames, int16_t* out) {
  // The phase is taken modulo one period in integers, so a long run keeps its precision.
  const int64_t period = rate > 0 ? rate : 1;
  for (int i = 0; i < frames; ++i) {
    const int64_t k = ((first + i) * hz) % period;
    const double value = std::round(8192.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(k) / period));
    for (int c = 0; c < channels; ++c) *out++ = static_cast<int16_t>(value);
  }
}

}  // namespace corvane::flash

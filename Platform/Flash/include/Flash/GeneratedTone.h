// The tone the simulated Flash control plays for a movie without sound when its script asks for
// one: sample k (counted from the start of the movie's sound, 0-based) of every channel is
//   round(8192 * sin(2 * pi * hz * k / rate))
// as a 16-bit integer, so that tests know every sample.
#pragma once
#include <cstdint>

namespace corvane::flash {

// Fills `frames` sample frames of `channels` interleaved samples, starting at sample `first`.
void GeneratedToneFill(int hz, int rate, int channels, int64_t first, int frames, int16_t* out);

}  // namespace corvane::flash

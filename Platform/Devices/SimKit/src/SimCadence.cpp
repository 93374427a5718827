/*
 * Derives each frame's sample count from rounded running totals, so rounding errors do not add up.
 */
#include "SimKit/SimCadence.h"

// Adding half the divisor rounds to nearest: at 30000/1001, frames 1 and 2 give 1602 and 3203, so
// the second frame carries 1601.
long long SimSamplesBefore(long long rateNum, long long rateDen, long long frame) {
  // round(frame x 48000 x den / num) in integers.
  return (frame * 48000LL * rateDen * 2 + rateNum) / (2LL * rateNum);
}

int SimSamplesForFrame(long long rateNum, long long rateDen, long long frame) {
  return static_cast<int>(SimSamplesBefore(rateNum, rateDen, frame + 1) - SimSamplesBefore(rateNum, rateDen, frame));
}

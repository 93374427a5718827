// Time and timecode helpers of the DirectShow sink: times in units of a rational, and the timecode
// as the statistics describe it.
#pragma once
#include <string>

#include "TypeLib/VxTypes.h"

namespace VxSinkHelpers {

// A time base: one unit lasts numerator / denominator seconds.
struct Rational {
  LONGLONG numerator;
  LONGLONG denominator;
};

constexpr LONGLONG kNoTime = static_cast<LONGLONG>(0x8000000000000000ull);

// The time in 100-ns units, rounded half away from zero. kNoTime stays kNoTime; a missing rational
// or one with a zero part leaves the time unchanged.
LONGLONG TimeFromRational(LONGLONG time, const Rational* rate);

// 30, 25 or 24 from the timecode's rate flags (the highest set wins), 0 without one.
int TimecodeRateFromFlags(LONG flags);

// "NULL" for no timecode, "no" for an invalid one, else the timecode, its frame count, rate,
// drop-frame mark, kind and extra counter (left out when it equals the frame count); at most 128
// characters.
std::u16string TimecodeStatText(const VX_TIMECODE* tc);

}  // namespace VxSinkHelpers

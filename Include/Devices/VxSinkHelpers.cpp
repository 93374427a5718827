#include "Devices/VxSinkHelpers.h"

#include <cmath>

#include "Base/VxText.h"
#include "Devices/VxTimecode.h"

namespace VxSinkHelpers {

LONGLONG TimeFromRational(LONGLONG time, const Rational* rate) {
  if (time == kNoTime || !rate || !rate->numerator || !rate->denominator) return time;
  // Long double keeps the 64-bit product exact enough for times of any practical length.
  const long double scaled = static_cast<long double>(time) * 10000000.0L * rate->numerator / rate->denominator;
  return static_cast<LONGLONG>(std::llroundl(scaled));
}

int TimecodeRateFromFlags(LONG flags) { return VxTimecode::RateFromFlags(flags); }

std::u16string TimecodeStatText(const VX_TIMECODE* tc) {
  if (!tc) return u"NULL";
  if (tc->eTCFlags & eVxTCF_Invalid) return u"no";
  WCHAR timecode[64];
  TimecodeToStr(tc, timecode, 64);
  const LONGLONG frames = VxTimecode::ToFrames(*tc, 0.0, -1);
  WCHAR rate[16] = u"";
  if (int r = TimecodeRateFromFlags(tc->eTCFlags)) {
    if (tc->eTCFlags & eVxTCF_Progressive_Even_Frame) r *= 2;
    swprintf(rate, 16, u"%d", r);
  }
  const LONG flags = tc->eTCFlags;
  LPCWSTR kind = (flags & eVxTCF_SrcTC)             ? u"SRC "
                 : (flags & eVxTCF_UserTC)          ? u"USER "
                 : (flags & eVxTCF_LocalTimeTC)     ? u"TIME "
                 : (flags & eVxTCF_LocalTimeSyncTC) ? u"SYNC-TIME "
                                                    : u"";
  WCHAR extra[16] = u"";
  LPCWSTR extraLabel = u"";
  if (tc->nExtraCounter != frames) {
    extraLabel = u"ExtCnt:";
    swprintf(extra, 16, u"%d", tc->nExtraCounter);
  }
  WCHAR text[129];
  swprintf(text, 129, u"%ws (%d) %ws%ws %ws%ws%ws", timecode, static_cast<int>(frames), rate,
           (flags & eVxTCF_DropFrame) ? u"DF" : u"NDF", kind, extraLabel, extra);
  return text;
}

}  // namespace VxSinkHelpers

// See CGTimecode.h.
#include "CGTimecode.h"

#include <algorithm>
#include <cmath>

#include "win/text.h"

namespace {

// Converts between timecode fields and BCD words, packed words, frame counts, 100-ns times and
// text. RateOf is the one place that turns a frame duration into a rate, and the frame and time
// conversions go through it. Times pass through a frame count in both directions, and Parse ends
// in Normalize, which itself goes through ToFrames and FromFrames. An invalid input comes out as
// the other form's invalid value.
constexpr double kUnitsPerSecond = 10000000.0;

// Digits are not checked: a units nibble of 0xA reads as 10. With shift 24 and mask 7, 0x23595924
// gives 2 * 10 + 3 = 23, and bit 31 is ignored.
INT Bcd(DWORD word, int shift, DWORD tensMask) {
  return static_cast<INT>(((word >> (shift + 4)) & tensMask) * 10 + ((word >> shift) & 0xF));
}
DWORD ToBcd(INT value) { return static_cast<DWORD>((value / 10 % 10) << 4 | (value % 10)); }

}  // namespace

// The windows tolerate a duration rounded to whole units, and exactDuration restores the fraction,
// so long counts do not drift. 333667 becomes 30 fps, 2 dropped, 333666.67; 400000 becomes plain
// 25 fps.
CgTimecode::Rate CgTimecode::RateOf(LONGLONG frameDuration) {
  if (frameDuration > 417000 && frameDuration < 417200) return {24, 0, 417083.3333333333};
  if (frameDuration > 333660 && frameDuration < 333670) return {30, 2, 333666.6666666667};
  if (frameDuration > 166830 && frameDuration < 166840) return {60, 4, 166833.33333333334};
  // A zero or negative duration counts as 25 fps.
  const double duration = frameDuration > 0 ? static_cast<double>(frameDuration) : 400000.0;
  // A duration above two seconds rounds to no frames a second; count at least one, so that no
  // conversion divides by zero.
  const LONG fps = std::max<LONG>(1, static_cast<LONG>(std::lround(kUnitsPerSecond / duration)));
  return {fps, 0, duration};
}

CgTimecode CgTimecode::FromBCD(DWORD bcd) {
  if (bcd == kNoTimecode) return Invalid();
  return {0, Bcd(bcd, 24, 0x7), Bcd(bcd, 16, 0xF), Bcd(bcd, 8, 0xF), Bcd(bcd, 0, 0xF)};
}

CgTimecode CgTimecode::FromPacked(DWORD packed) {
  if (packed == kNoTimecode) return Invalid();
  return {0, static_cast<INT>(packed >> 24 & 0x7F), static_cast<INT>(packed >> 16 & 0xFF),
          static_cast<INT>(packed >> 8 & 0xFF), static_cast<INT>(packed & 0xFF)};
}

DWORD CgTimecode::ToBCD() const {
  if (!IsValid()) return kNoTimecode;
  // The mask keeps bit 31 clear, so a valid timecode cannot come out as kNoTimecode.
  return (ToBcd(nHours) & 0x7F) << 24 | ToBcd(nMinutes) << 16 | ToBcd(nSeconds) << 8 | ToBcd(nFrames);
}

LONGLONG CgTimecode::ToFrames(LONGLONG frameDuration, bool dropFrame) const {
  if (!IsValid()) return -1;
  const Rate rate = RateOf(frameDuration);
  if (dropFrame && rate.dropped > 0) {
    const LONGLONG minutes = static_cast<LONGLONG>(nHours) * 60 + nMinutes;
    // Numbers are dropped each minute except every tenth. At 29.97, 00:01:00:02 is 1802 - 2 =
    // frame 1800, and 00:10:00:00 is 18000 - 18 = 17982.
    return rate.fps * (minutes * 60 + nSeconds) + nFrames - rate.dropped * (minutes - minutes / 10);
  }
  return (static_cast<LONGLONG>(nHours) * 3600 + nMinutes * 60 + nSeconds) * rate.fps + nFrames;
}

CgTimecode CgTimecode::FromFrames(LONGLONG count, LONGLONG frameDuration, bool dropFrame) {
  if (count < 0) return Invalid();
  const Rate rate = RateOf(frameDuration);
  const LONGLONG r = rate.fps;
  if (!dropFrame || rate.dropped == 0) {
    const LONGLONG seconds = count / r;
    return {0, static_cast<INT>(seconds / 3600), static_cast<INT>(seconds % 3600 / 60), static_cast<INT>(seconds % 60),
            static_cast<INT>(count % r)};
  }
  // Ten minutes hold nine minutes that drop their first `d` frame numbers.
  const LONGLONG d = rate.dropped;
  const LONGLONG perTen = r * 600 - 9 * d, blocks = count / perTen, rest = count % perTen, perMinute = r * 60;
  LONGLONG seconds = 0, frames = 0;
  if (rest < perMinute) {
    seconds = blocks * 600 + rest / r;
    frames = rest % r;
  } else {
    // The first minute of a block is full (1800 at 29.97), the other nine are `d` shorter (1798);
    // `q` is the position within such a short minute.
    const LONGLONG q = (rest - perMinute) % (perMinute - d);
    seconds = blocks * 600 + (rest - perMinute) / (perMinute - d) * 60 + 60;
    // A short minute's first second holds only r - d frames. At 29.97, count 1800 has q = 0 and
    // gives 00:01:00:02; count 1828 has q = 28 and gives 00:01:01:00.
    if (q < r - d) {
      frames = q + d;
    } else {
      frames = (d + q - r) % r;
      seconds += (d + q - r) / r + 1;
    }
  }
  const LONGLONG days = seconds / 86400;
  return {static_cast<INT>(days), static_cast<INT>(seconds / 3600 - days * 24), static_cast<INT>(seconds % 3600 / 60),
          static_cast<INT>(seconds % 60), static_cast<INT>(frames)};
}

LONGLONG CgTimecode::ToTime(LONGLONG frameDuration, bool dropFrame) const {
  if (!IsValid()) return -1;
  return std::llround(static_cast<double>(ToFrames(frameDuration, dropFrame)) * RateOf(frameDuration).exactDuration);
}

CgTimecode CgTimecode::FromTime(LONGLONG time, LONGLONG frameDuration, bool dropFrame) {
  if (time < 0) return Invalid();
  const double exact = RateOf(frameDuration).exactDuration;
  // The 10 units make up for ToTime's rounding: frame 2 at 29.97 is stored as 667333, which would
  // otherwise divide to 1.999999 and truncate to frame 1.
  return FromFrames(static_cast<LONGLONG>(static_cast<double>(time + 10) / exact), frameDuration, dropFrame);
}

void CgTimecode::Normalize() {
  if (!IsValid()) return;
  // No rate is known here, so frames carry only from 60 up: 70 frames become one second and 10
  // frames. Days are not counted by ToFrames and come back as 0.
  constexpr LONGLONG kSixtyFps = 166667;
  *this = FromFrames(ToFrames(kSixtyFps, false), kSixtyFps, false);
}

std::u16string CgTimecode::Format() const {
  return corvane::win::Format(u"%02d:%02d:%02d:%02d", nHours, nMinutes, nSeconds, nFrames);
}

CgTimecode CgTimecode::Parse(LPCWSTR text) {
  CgTimecode tc;
  // Null text gives the valid zero timecode, not the invalid one.
  if (!text) return tc;
  const std::u16string_view t(text);
  const bool allDigits = std::all_of(t.begin(), t.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  INT* fields[] = {&tc.nFrames, &tc.nSeconds, &tc.nMinutes, &tc.nHours};
  size_t field = 0;  // the field the next number fills
  INT number = 0, scale = 1, digits = 0;
  const auto finish = [&] {
    // Without digits no field is used up, so a doubled separator counts as one.
    if (digits == 0) return;
    if (field < std::size(fields)) *fields[field] = number;
    ++field;
    number = 0, scale = 1, digits = 0;
  };
  for (size_t i = t.size(); i-- > 0;) {
    const char16_t c = t[i];
    if (c >= u'0' && c <= u'9') {
      number += (c - u'0') * scale;
      scale *= 10;
      ++digits;
      // Plain digits split into pairs from the end: "123" is 23 frames and 1 second.
      if (allDigits && digits == 2) finish();
      continue;
    }
    const char16_t lower = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    const bool separator = c == u'.' || c == u':' || c == u';';
    const bool letter = lower == u'f' || lower == u's' || lower == u'm' || lower == u'h';
    // Other characters are skipped without ending the number, so "1 2" reads as 12.
    if (!separator && !letter) continue;
    finish();
    // Read backwards, a letter comes before its number, so it selects the field only after the
    // number to its right is stored. "1m30" gives 30 frames and 1 minute.
    if (letter) field = lower == u'f' ? 0 : lower == u's' ? 1 : lower == u'm' ? 2 : 3;
  }
  finish();
  tc.Normalize();
  return tc;
}

// The generator's own timecode: days, hours, minutes, seconds and frames, counted from frame
// counts, 100-ns times, BCD and packed words and texts. The rate comes from the frame duration
// (100 ns): 23.976, 29.97 and 59.94 are recognised, the two last with drop-frame counting. The
// core's VxTimecode (frame pairs above 45 fps) stays for its own callers; the two rules differ.
#pragma once
#include <string>

#include "windows.h"

class CgTimecode {
 public:
  // All five 0 or more: valid; all -1: the invalid timecode.
  INT nDays = 0, nHours = 0, nMinutes = 0, nSeconds = 0, nFrames = 0;

  static constexpr DWORD kNoTimecode = 0xFFFFFFFF;

  static CgTimecode Invalid() { return {-1, -1, -1, -1, -1}; }
  bool IsValid() const { return nDays >= 0 && nHours >= 0 && nMinutes >= 0 && nSeconds >= 0 && nFrames >= 0; }

  // A BCD word (hours tens in bits 28-30 ... frames units in 0-3) or a packed one (hours 24-30,
  // minutes 16-23, seconds 8-15, frames 0-7); kNoTimecode gives the invalid timecode. Days 0.
  static CgTimecode FromBCD(DWORD bcd);
  static CgTimecode FromPacked(DWORD packed);
  // kNoTimecode for an invalid timecode; days are dropped.
  DWORD ToBCD() const;

  // The frame count at the rate of `frameDuration` (days not counted); -1 when invalid.
  LONGLONG ToFrames(LONGLONG frameDuration, bool dropFrame) const;
  // The timecode of a frame count; a negative count gives the invalid timecode. Hours go past 23
  // into days only with drop-frame counting.
  static CgTimecode FromFrames(LONGLONG count, LONGLONG frameDuration, bool dropFrame);
  // The time of the timecode's frame (rounded), -1 when invalid; and the timecode of a time.
  LONGLONG ToTime(LONGLONG frameDuration, bool dropFrame) const;
  static CgTimecode FromTime(LONGLONG time, LONGLONG frameDuration, bool dropFrame);

  // Carries overflowing fields into the next larger unit (75 seconds: 00:01:15:00).
  void Normalize();
  // "%02d:%02d:%02d:%02d": hours, minutes, seconds, frames.
  std::u16string Format() const;
  // Reads "01:02:03:04", "01020304", "1h2m3s4f", "75s" and the like from the end: each number
  // fills the next field up from frames, a letter after a number names its field; normalised.
  static CgTimecode Parse(LPCWSTR text);

  // What a frame duration counts: whole frames a second, frames dropped a minute in drop-frame
  // counting, and the duration that conversions to and from time use.
  struct Rate {
    LONG fps;
    LONG dropped;
    double exactDuration;
  };
  static Rate RateOf(LONGLONG frameDuration);
};

// What the Windows Media output puts beside each video sample, and its memory guard: the timecode
// and pixel-aspect sample extensions, and the check of the process's working set against the
// growth allowed since the start, which lets every second video frame through while above it.
#pragma once
#include <array>
#include <string>

#include "TypeLib/VxTypes.h"
#include "wmsdk.h"

// The timecode extension of a frame: its own timecode in BCD (hours in the top byte) when valid,
// else hours, minutes, seconds and frames of the start time as plain numbers (frames 0 without
// a rate).
WMT_TIMECODE_EXTENSION_DATA WMTimecodeExtension(const VX_TIME& time, const VX_VID_PROPS& video);

// The pixel aspect (x, y) of a picture of display aspect X:Y, each in one byte: 1:1 for an empty
// picture; reduced by their greatest common divisor and, above 255, scaled down to fit, rounded
// half away from zero. False when the picture has no aspect (nothing is written then).
bool WMPixelAspectExtension(const VX_VID_PROPS& video, std::array<BYTE, 2>& out);

class WMMemoryGuard {
 public:
  enum class eVerdict { Ok, Drop, Pass };
  struct Reading {
    eVerdict verdict = eVerdict::Ok;
    ULONGLONG now = 0, start = 0, limit = 0;
  };
  // Takes the working set as the start.
  void Start();
  // Above start + memoryMaxMb MB (in 64 bits): Drop and Pass in turn, starting with Drop; under
  // it Ok, which ends the turn.
  Reading Check(INT memoryMaxMb);

 private:
  ULONGLONG m_start = 0;
  bool m_dropped = false;
};

// A number with its digits in groups of three ("1,234,567"), as the guard's log lines show them.
std::u16string WMDigitGroups(ULONGLONG value);

// The start timecode of the file object's IVxFile part: the timecode of the file's first frame as
// a frame count, where it came from (the file or the user), its drop-frame flag, and whether the
// out point was last set through timecodes. The timecode methods convert between seconds from the
// start of the file and timecodes against it.
#pragma once
#include <atomic>

#include "TypeLib/VxTypes.h"
#include "objbase.h"

// Where the start timecode came from.
enum eVxStartTCSource : BYTE {
  eVxSTS_None = 0,  // not known
  eVxSTS_File = 1,  // the file's own timecode
  eVxSTS_User = 2,  // given by the user
};

class VxStartTC {
 public:
  struct State {
    LONG frames = 0;
    eVxStartTCSource source = eVxSTS_None;
    bool drop = false;
  };

  // The frame rate the conversions use: `fileRate`, 25 when it is not above 0.
  static double Rate(double fileRate) { return fileRate > 0 ? fileRate : 25.0; }

  void Set(const State& state);
  State Get() const;
  // From a timecode text read at `fileRate` (drop frame as the text says); an empty or unparsable
  // text leaves no start timecode.
  void SetFromText(LPCWSTR text, double fileRate, eVxStartTCSource source);

  // Seconds from the start of the file of `tc`; `def` for no timecode or one flagged invalid.
  // Fractional rates add 3 ms, so that the frame the timecode names is not missed by rounding.
  double ToSeconds(const VX_TIMECODE* tc, double fileRate, double def) const;
  // The timecode of the frame at `seconds`, flagged with its source.
  VX_TIMECODE FromSeconds(double seconds, double fileRate) const;

  // The timecode a frame starting at `start` (100 ns from the start of the file) carries: a file
  // timecode found on a frame while none is known becomes the start timecode; otherwise a known
  // start timecode counts the frame, except that the file's own timecodes stay on their frames.
  void Stamp(VX_TIMECODE& tc, LONGLONG start, double fileRate);

  void OutFlagSet(bool byTimecode) { m_bOutByTC.store(byTimecode); }
  bool OutFlag() const { return m_bOutByTC.load(); }

 private:
  static LONG SourceFlag(eVxStartTCSource source);

  mutable SRWLOCK m_lock = SRWLOCK_INIT;
  State m_state;
  std::atomic<bool> m_bOutByTC{false};
};

// Timecode arithmetic and the timecode filler.
//
// VxTimecode converts between timecodes, frame counts, 100-ns times, texts and the local wall
// clock. Drop-frame counting applies only at 29.97 and 59.94 (a rounded rate of 30 or 60 at least
// 0.005 above the real one). Above 45 frames per second the fields count frame pairs: flag 0x100
// marks the first frame of a pair, 0x300 the second.
//
// VxTCFiller stamps or corrects the timecode of each outgoing frame after the object's "timecode."
// properties (time_sync, drop_frame, restart, offset).
#pragma once
#include <string>

#include "Base/VxAutoObj.h"
#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"

namespace VxTimecode {

constexpr LONG kPairFirst = 0x100;
constexpr LONG kPairSecond = 0x300;

VX_TIMECODE FromFrames(LONGLONG count, double rate, bool dropFrame);
VX_TIMECODE FromFramesByDuration(LONGLONG count, double duration, bool dropFrame);
// Frame count of a timecode; -1 for no timecode. drop: -1 = from the flags, 0 off, 1 on.
LONGLONG ToFrames(const VX_TIMECODE& tc, double rate, int drop = -1);
LONGLONG ToFramesByDuration(const VX_TIMECODE& tc, double duration, int drop = -1);
// 100-ns time of the timecode's frame; -1 for no timecode.
LONGLONG ToTime(const VX_TIMECODE& tc, double rate, int drop = -1);
// Timecode of the frame that holds the time (a 4 ms lead counts a time just before a frame
// boundary as the next frame); no timecode for a negative time.
VX_TIMECODE FromTime(LONGLONG time, double rate, bool dropFrame);
VX_TIMECODE FromTimeByDuration(LONGLONG time, double duration, bool dropFrame);
// Rebuilds the timecode from its own frame count (carries fields that are out of range).
void Normalize(VX_TIMECODE* tc, double rate);
// Parses "hh:mm:ss:ff", "hh:mm:ss;ff", "ff.n", "1h2m3s4f", "hhmmssff" and shorter forms from the
// right. drop: -1 = decided by the text (";" drop, ":" before the frames non-drop, else drop).
VX_TIMECODE FromString(LPCWSTR text, double rate, int drop = -1);
VX_TIMECODE FromStringByDuration(LPCWSTR text, double duration, int drop = -1);
LONGLONG TimeFromString(LPCWSTR text, double rate);
// The local wall clock as a timecode; nExtraCounter is the frame count since midnight.
VX_TIMECODE FromLocalTime(double duration, bool dropFrame);
// Rate flag bits of an integral rate (also OR-ed into *flags when given).
LONG RateFlags(int rate, bool dropFrame, LONG* flags = nullptr);
// Snaps a rounded duration to the exact one of 23.976, 29.97 and 59.94 frames per second.
void SnapDuration(double* duration);
// 30, 25 or 24 from the rate flags, 0 without one.
int RateFromFlags(LONG flags);

// The wall clock the local-time conversions read; tests put a clock of their own in its place
// (null restores the system's).
using LocalClock = void (*)(SYSTEMTIME* now);
void LocalClockSet(LocalClock clock);

}  // namespace VxTimecode

class VxTCFiller : public AutoObjBase<VxTCFiller, IUnknown> {
 public:
  // Stamps or corrects the frame's timecode; the mode (timecode.time_sync), OR-ed with 4 when an
  // offset was applied; -1 without frame or properties.
  int UpdateTC(IUnknown* frame, CoXMLNode* props);
  void Reset();

 private:
  void StampLocalClock(VX_TIMECODE& tc, double rate, double duration, CoXMLNode* props);
  void StampCount(VX_TIMECODE& tc, int mode, bool live, LONGLONG startFrame, double rate, double duration,
                  CoXMLNode* props);
  static bool OffsetApply(VX_TIMECODE& tc, double rate, CoXMLNode* props);

  LONG m_nBaseFrame = -1;
  LONG m_nNextFrame = -1;
};

// The timecode as the statistics show it: "NULL" for no timecode, "no" for an invalid one, else the
// timecode, its frame count, rate, drop-frame mark, kind and extra counter (left out when it equals
// the frame count); at most 128 characters.
std::u16string TimecodeStatText(const VX_TIMECODE* tc);

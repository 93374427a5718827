/*
 * Converts timecodes to and from frame counts, 100-ns times, texts and the wall clock, and stamps
 * outgoing frames. FromFrames and ToFrames are the core: the time, text and normalising functions
 * go through a frame count, so the drop-frame and pair rules sit mainly in these two. VxTCFiller
 * carries its count from one UpdateTC call to the next: it picks a stamping path by mode, applies
 * the offset to the stamped result and writes the frame's time back. An invalid timecode is marked
 * by the top flag bit and becomes -1 as a count.
 */
#include "Helpers/VxTimecode.h"

#include <cmath>
#include <cstdlib>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Include\\Devices\\VxTimecode";
// One second in 100-ns units, the unit of times and frame durations here; dividing it by a
// duration gives a rate, and by a rate a duration.
constexpr double kSecond = 10000000.0;
constexpr double kDefaultDuration = 333667.0;  // 30 frames per second where no rate is given
constexpr LONG kInvalid = static_cast<LONG>(0x80000000u);

// Halves away from zero.
LONGLONG RoundHalfAway(double v) { return static_cast<LONGLONG>(v < 0 ? v - 0.5 : v + 0.5); }

bool IsInvalid(const VX_TIMECODE& tc) { return (static_cast<DWORD>(tc.eTCFlags) & 0x80000000u) != 0; }

VX_TIMECODE InvalidTimecode() {
  VX_TIMECODE tc{};
  tc.eTCFlags = static_cast<eVxTimecodeFlags>(kInvalid);
  return tc;
}

// Drop-frame counting is possible only a little below 30 or 60 frames per second.
bool RateAllowsDrop(double rate) {
  // 29.97 rounds to 30 and lies 0.03 below it, so it passes; exactly 30 has no gap and counts
  // without drops.
  const LONGLONG c = RoundHalfAway(rate);
  return (c == 30 || c == 60) && static_cast<double>(c) - rate >= 0.005;
}

// Hours are not wrapped here: 90000 seconds give 25 hours, which OffsetApply relies on for its
// sums past a day.
void FieldsFromSeconds(VX_TIMECODE& tc, LONGLONG seconds) {
  tc.nHours = static_cast<LONG>(seconds / 3600);
  tc.nMinutes = static_cast<LONG>((seconds % 3600) / 60);
  tc.nSeconds = static_cast<LONG>(seconds % 60);
}

void SystemLocalClock(SYSTEMTIME* now) { GetLocalTime(now); }
VxTimecode::LocalClock g_localClock = &SystemLocalClock;

void WrapHours(VX_TIMECODE& tc) {
  if (IsInvalid(tc)) return;
  // The remainder keeps the sign of the hours, so -1 stays -1 and needs the added day to become
  // 23.
  tc.nHours %= 24;
  if (tc.nHours < 0) tc.nHours += 24;
}
}  // namespace

namespace VxTimecode {

int RateFromFlags(LONG flags) {
  if (flags & eVxTCF_Rate_30) return 30;
  if (flags & eVxTCF_Rate_25) return 25;
  if (flags & eVxTCF_Rate_24) return 24;
  return 0;
}

void LocalClockSet(LocalClock clock) { g_localClock = clock ? clock : &SystemLocalClock; }

LONG RateFlags(int rate, bool dropFrame, LONG* flags) {
  LONG result = 0;
  // A doubled rate is flagged by its half plus the pair bit: 50 becomes 25 with kPairFirst. ORing
  // that into flags that already hold kPairSecond changes nothing, because 0x300 contains 0x100.
  if (rate >= 46) {
    rate /= 2;
    result = kPairFirst;
  }
  if (rate == 24) result |= eVxTCF_Rate_24;
  if (rate == 25) result |= eVxTCF_Rate_25;
  if (rate == 30) result |= eVxTCF_Rate_30;
  if (dropFrame && rate == 30) result |= eVxTCF_DropFrame;
  if (flags) *flags |= result;
  return result;
}

void SnapDuration(double* duration) {
  if (!duration) return;
  const double d = *duration;
  // A duration rounded to 333667 is a third of a unit too long, which adds up to a whole frame
  // after about a million frames. The exact values are 1001/24000, 1001/30000 and 1001/60000 of a
  // second; other durations pass unchanged.
  if (d > 417000 && d < 417200)
    *duration = 417083.3333333333;
  else if (d > 333660 && d < 333670)
    *duration = 333666.6666666667;
  else if (d > 166830 && d < 166840)
    *duration = 166833.33333333334;
}

VX_TIMECODE FromFrames(LONGLONG n, double rate, bool dropFrame) {
  if (n < 0) return InvalidTimecode();
  VX_TIMECODE tc{};
  // Keeps the full count, taken before a doubled rate halves n below.
  tc.nExtraCounter = static_cast<LONG>(n);
  LONGLONG c = RoundHalfAway(rate);
  const bool drop = dropFrame && RateAllowsDrop(rate);
  LONG flags = 0;
  // At a doubled rate the parity picks the frame of the pair: count 101 becomes pair 50, second
  // frame.
  if (c > 45) {
    flags |= (n & 1) ? kPairSecond : kPairFirst;
    c /= 2;
    n /= 2;
  }
  RateFlags(static_cast<int>(c), drop, &flags);
  // A rate that rounds to 0 counts at 30, but RateFlags has then set no rate flag.
  const LONGLONG f = c > 0 ? c : 30;
  if (!drop) {
    FieldsFromSeconds(tc, n / f);
    tc.nFrames = static_cast<LONG>(n % f);
  } else {
    // Every minute but the tenth skips the frame numbers 0 and 1.
    const LONGLONG perTen = 600 * f - 18;
    // At 30 a ten-minute block holds 18000 - 18 = 17982 frames: one full minute of 1800 and nine
    // of 1798.
    const LONGLONG tens = n / perTen;
    const LONGLONG h = n % perTen;
    LONGLONG seconds = 0;
    LONGLONG frame = 0;
    if (h < 60 * f) {
      seconds = 600 * tens + h / f;
      frame = h % f;
    } else {
      // Past the full minute, m is the position within a 1798-frame minute. For n = 1800, m is 0
      // and the result is 00:01:00;02.
      const LONGLONG m = (h - 60 * f) % (60 * f - 2);
      seconds = 600 * tens + 60 + 60 * ((h - 60 * f) / (60 * f - 2));
      // The first second of a short minute has 28 numbers, 2 to 29. From m = 28 on, seconds are
      // full again, so m = 28 gives second 1, frame 0.
      if (m < f - 2) {
        frame = m + 2;
      } else {
        const LONGLONG o = m - f + 2;
        frame = o % f;
        seconds += o / f + 1;
      }
    }
    FieldsFromSeconds(tc, seconds);
    tc.nFrames = static_cast<LONG>(frame);
  }
  tc.eTCFlags = static_cast<eVxTimecodeFlags>(flags);
  return tc;
}

VX_TIMECODE FromFramesByDuration(LONGLONG count, double duration, bool dropFrame) {
  return FromFrames(count, duration > 0 ? kSecond / duration : 0.0, dropFrame);
}

LONGLONG ToFrames(const VX_TIMECODE& tc, double rate, int drop) {
  if (IsInvalid(tc)) return -1;
  const LONG flags = tc.eTCFlags;
  const LONGLONG r = RoundHalfAway(rate);
  // Above 45 the fields count pairs, so the base is half the rate; it is doubled back at the end.
  LONGLONG f = r > 45 ? r / 2 : r;
  bool pairs = r > 45;
  // Without a usable rate the timecode's own flags supply the base and the pairing, and 30 is the
  // last resort.
  if (f <= 0) {
    if (flags & eVxTCF_Rate) {
      pairs = (flags & kPairFirst) != 0;
      f = RateFromFlags(flags);
    }
    if (f <= 0) f = 30;
  }
  bool dropOn = false;
  // A negative drop trusts the flag; an explicit one is also checked against the rate, so asking
  // for drop at 25 has no effect.
  if (drop < 0)
    dropOn = f % 30 == 0 && (flags & eVxTCF_DropFrame);
  else
    dropOn = drop > 0 && f % 30 == 0 && (pairs || static_cast<double>(f) - rate >= 0.005);
  LONGLONG frames = tc.nFrames;
  // A frame number at or past the base cannot be a pair number, so it is read as a full-rate one:
  // 45 at 60 becomes pair 22.
  if (pairs && frames >= f) frames /= 2;
  const LONGLONG minutes = static_cast<LONGLONG>(tc.nHours) * 60 + tc.nMinutes;
  LONGLONG count = (minutes * 60 + tc.nSeconds) * f + frames;
  // Takes back two numbers for each minute except the tenth ones. 00:01:00;02 gives 1800 + 2 - 2 =
  // 1800, the inverse of FromFrames.
  if (dropOn) count += 2 * (minutes / 10 - minutes);
  // Pair flags double the count even when the given rate is not a doubled one; ToTime doubles its
  // rate on the same test, and the two must stay alike.
  if ((flags & kPairSecond) || rate > 45) {
    count *= 2;
    if ((flags & kPairSecond) == kPairSecond) count += 1;
  }
  return count;
}

LONGLONG ToFramesByDuration(const VX_TIMECODE& tc, double duration, int drop) {
  return ToFrames(tc, duration > 0 ? kSecond / duration : 0.0, drop);
}

LONGLONG ToTime(const VX_TIMECODE& tc, double rate, int drop) {
  const LONGLONG n = ToFrames(tc, rate, drop);
  if (n < 0) return -1;
  LONGLONG r = RoundHalfAway(rate);
  if (r > 45) r /= 2;
  if (r <= 0) {
    r = RateFromFlags(tc.eTCFlags);
    if (r <= 0) r = 30;
  }
  // The base must be exactly 30 here, as doubled rates were halved above.
  const bool dropOn = r == 30 && (drop > 0 || (drop < 0 && (tc.eTCFlags & eVxTCF_DropFrame)));
  if (rate > 45 || (tc.eTCFlags & kPairSecond)) r *= 2;
  // Drop-frame timecode runs at 1000/1001 of the nominal rate, so each frame lasts 1001/1000 longer.
  const double t = dropOn ? static_cast<double>(n) * kSecond * 1001.0 / (static_cast<double>(r) * 1000.0)
                          : static_cast<double>(n) * kSecond / static_cast<double>(r);
  // 00:01:00;02 is frame 1800 and gives 600600000, that is 60.06 seconds.
  return RoundHalfAway(t);
}

VX_TIMECODE FromTimeByDuration(LONGLONG time, double duration, bool dropFrame) {
  if (time < 0) return InvalidTimecode();
  double d = duration > 0 ? duration : kDefaultDuration;
  SnapDuration(&d);
  // The lead makes up for times rounded down: 333666 at 29.97 would truncate to frame 0, but with
  // 40000 added it gives frame 1.
  const auto index = static_cast<LONGLONG>((static_cast<double>(time) + 40000.0) / d);
  return FromFrames(index, kSecond / d, dropFrame);
}

VX_TIMECODE FromTime(LONGLONG time, double rate, bool dropFrame) {
  // 29.97 becomes 333667 here, which FromTimeByDuration then snaps to the exact duration.
  const double d = rate > 0 ? static_cast<double>(RoundHalfAway(kSecond / rate)) : kDefaultDuration;
  return FromTimeByDuration(time, d, dropFrame);
}

void Normalize(VX_TIMECODE* tc, double rate) {
  if (!tc || IsInvalid(*tc)) return;
  // Counting first is what carries the fields: 00:00:59:30 at 30 is 1800 frames and comes back as
  // 00:01:00:00.
  const LONGLONG n = ToFrames(*tc, rate, -1);
  LONGLONG b = RoundHalfAway(rate);
  if (b > 45) b /= 2;
  if (b <= 0) {
    b = RateFromFlags(tc->eTCFlags);
    if (b <= 0) b = 30;
  }
  const bool drop = b == 30 && (tc->eTCFlags & eVxTCF_DropFrame);
  const bool pairs = (tc->eTCFlags & kPairSecond) || rate > 45;
  // FromFrames grants drop only to a rate a little below nominal, so the factor 1.001 turns 30
  // into 29.97.
  const double fps = static_cast<double>(pairs ? 2 * b : b) / (drop ? 1.001 : 1.0);
  *tc = FromFrames(n, fps, drop);
}

namespace {
// Reads a timecode text from its last character to its first; fields fill from the right.
struct TimecodeScan {
  LONGLONG fields[4] = {};  // frames, seconds, minutes, hours
  int target = 0;
  LONGLONG value = 0;
  LONGLONG scale = 1;
  int digits = 0;
  int pairDigit = -1;  // digits after a ".": which frame of a doubled-rate pair
  int drop = -1;

  void Close(bool advance) {
    // A group without digits leaves its field at 0 but still moves on, so "1::5" is one minute and
    // five frames. A fifth group has no field and is dropped.
    if (target < 4 && digits > 0) fields[target] = value;
    if (advance && target < 4) ++target;
    value = 0;
    scale = 1;
    digits = 0;
  }

  void Run(LPCWSTR text, size_t length, bool allDigits) {
    for (size_t k = length; k-- > 0;) {
      const char16_t ch = text[k];
      if (ch >= u'0' && ch <= u'9') {
        // Digits past the ninth of a field are ignored, so that a long run cannot overflow.
        if (digits < 9) {
          // Digits arrive lowest first, hence the growing scale: "25" adds 5, then 2 * 10.
          value += (ch - u'0') * scale;
          scale *= 10;
        }
        ++digits;
        // A text of digits alone is cut into pairs from the right: "12345" is 1 minute, 23
        // seconds, 45 frames.
        if (allDigits && digits == 2) Close(true);
      } else if (ch == u':') {
        // The colon next to the frames decides for non-drop; later separators, or a choice passed
        // in by the caller, do not change it.
        if (target == 0 && drop < 0) drop = 0;
        Close(true);
      } else if (ch == u';') {
        if (drop < 0) drop = 1;
        Close(true);
      } else if (ch == u'.') {
        // The digits read so far stood after the point: in "12.1" the 1 selects the second frame
        // of pair 12.
        pairDigit = static_cast<int>(value);
        value = 0;
        scale = 1;
        digits = 0;
      } else {
        int unit = -1;
        switch (ch) {
          case u'F': case u'f': unit = 0; break;
          case u'S': case u's': unit = 1; break;
          case u'M': case u'm': unit = 2; break;
          case u'H': case u'h': unit = 3; break;
          default: break;
        }
        // Read from the right, a unit letter comes before its own digits. It therefore closes the
        // number to its right first, then names the field for the digits that follow.
        if (unit >= 0) {
          Close(false);
          target = unit;
        }
      }
    }
    Close(false);
  }
};
}  // namespace

VX_TIMECODE FromString(LPCWSTR text, double rate, int drop) {
  if (!text) return InvalidTimecode();
  size_t length = 0;
  bool allDigits = true;
  for (; text[length]; ++length)
    if (text[length] < u'0' || text[length] > u'9') allDigits = false;
  if (length == 0) allDigits = false;
  TimecodeScan scan;
  scan.drop = drop;
  scan.Run(text, length, allDigits);
  drop = scan.drop;

  VX_TIMECODE tc{};
  tc.nFrames = static_cast<LONG>(scan.fields[0]);
  tc.nSeconds = static_cast<LONG>(scan.fields[1]);
  tc.nMinutes = static_cast<LONG>(scan.fields[2]);
  tc.nHours = static_cast<LONG>(scan.fields[3]);
  LONG flags = 0;
  if (scan.pairDigit >= 0) flags |= scan.pairDigit > 0 ? kPairSecond : kPairFirst;
  // A drop still undecided (-1) counts as yes; the rate, when given, can still refuse it.
  bool dropBit = drop != 0;
  if (rate > 0) {
    dropBit = dropBit && RateAllowsDrop(rate);
    const LONGLONG c = RoundHalfAway(rate);
    // At a doubled rate a text without a point means the first frame of its pair.
    if (c > 45 && scan.pairDigit < 0) flags |= kPairFirst;
    RateFlags(static_cast<int>(c), dropBit, &flags);
    tc.eTCFlags = static_cast<eVxTimecodeFlags>(flags);
    // The trip through the count carries large fields: "75" at 25 becomes 00:00:03:00. The flags
    // must be set before it, because ToFrames reads the pair bits from them.
    tc = FromFrames(ToFrames(tc, rate, dropBit ? 1 : 0), rate, dropBit);
    flags = tc.eTCFlags;
  }
  flags = dropBit ? (flags | eVxTCF_DropFrame) : (flags & ~eVxTCF_DropFrame);
  tc.eTCFlags = static_cast<eVxTimecodeFlags>(flags);
  return tc;
}

VX_TIMECODE FromStringByDuration(LPCWSTR text, double duration, int drop) {
  return FromString(text, duration > 0 ? kSecond / duration : 0.0, drop);
}

LONGLONG TimeFromString(LPCWSTR text, double rate) { return ToTime(FromString(text, rate, -1), rate, -1); }

VX_TIMECODE FromLocalTime(double duration, bool dropFrame) {
  if (duration <= 0) duration = kDefaultDuration;
  SYSTEMTIME now{};
  g_localClock(&now);
  VX_TIMECODE tc{};
  tc.nHours = now.wHour;
  tc.nMinutes = now.wMinute;
  tc.nSeconds = now.wSecond;
  tc.nFrames = static_cast<LONG>(RoundHalfAway(now.wMilliseconds * 10000.0 / duration));
  // Counted with the drop rule where the rate allows it: 01:00:00 at 29.97 is 107892, not 108000.
  tc.nExtraCounter = static_cast<LONG>(ToFrames(tc, kSecond / duration, dropFrame ? 1 : 0));
  return tc;
}

}  // namespace VxTimecode

// ---- the filler ----

void VxTCFiller::Reset() {
  // -1 in both means no count is running, so the next stamped frame takes a new start.
  m_nBaseFrame = -1;
  m_nNextFrame = -1;
}

void VxTCFiller::StampLocalClock(VX_TIMECODE& tc, double rate, double duration, CoXMLNode* props) {
  const VX_TIMECODE local = VxTimecode::FromLocalTime(duration, true);
  const LONG clock = local.nExtraCounter;
  const bool restart = XMLParse::PropsAttrHas(props, u"timecode.restart");
  // The restart request is used up by one frame; left in place it would restart the count on each
  // call.
  if (restart) XMLParse::PropsRemove(props, u"timecode.restart");
  // The running count is kept while it is less than 4 frames from the clock, so small clock jitter
  // does not show in the timecode.
  if (!(m_nNextFrame >= 0 && std::abs(m_nNextFrame - clock) < 4 && !restart)) {
    WCHAR localText[32];
    WCHAR ownText[32];
    const VX_TIMECODE own = VxTimecode::FromFrames(m_nNextFrame, rate, true);
    VX_TRACE_AT(kSource, eVxLL_Info, "VxTCFiller::UpdateTC", u"CORRECT TIMECODE (time_sync=2) Time:%s(%d) TC:%s(%d)",
                TimecodeToStr(&local, localText), clock, TimecodeToStr(&own, ownText), m_nNextFrame);
    // Already clock-locked: never step back more than one frame.
    const bool locked = m_nBaseFrame < 0 && m_nNextFrame >= 0;
    // With 1000 due and the clock at 990, a locked count gives 999 and closes in frame by frame; a
    // clock at 1010 is taken at once.
    m_nNextFrame = locked && clock < m_nNextFrame - 1 ? m_nNextFrame - 1 : clock;
  }
  tc = VxTimecode::FromFrames(m_nNextFrame, rate, true);
  tc.eTCFlags = static_cast<eVxTimecodeFlags>(tc.eTCFlags | eVxTCF_LocalTimeSyncTC);
  m_nNextFrame += 1;
  // No base means clock-locked; it also makes StampCount start afresh if the mode changes.
  m_nBaseFrame = -1;
}

void VxTCFiller::StampCount(VX_TIMECODE& tc, int mode, bool live, LONGLONG startFrame, double rate,
                            double duration, CoXMLNode* props) {
  const bool drop = XMLParse::PropsBoolGet(props, u"timecode.drop_frame", 1) != 0;
  const bool restart = XMLParse::PropsAttrHas(props, u"timecode.restart");
  if (restart) XMLParse::PropsRemove(props, u"timecode.restart");
  if (!(m_nBaseFrame >= 0 && m_nNextFrame >= 0 && !restart)) {
    if (live || mode == 1 || mode == 2) {
      const VX_TIMECODE local = VxTimecode::FromLocalTime(duration, drop);
      const LONG clock = local.nExtraCounter;
      // Outside mode 1 the base is the distance from frame index to clock: clock 5000 at index 100
      // gives 4900, so index 101 is stamped 5001.
      m_nBaseFrame = m_nNextFrame = mode == 1 ? clock : static_cast<LONG>(clock - startFrame);
      WCHAR localText[32];
      WCHAR ownText[32];
      const VX_TIMECODE own = VxTimecode::FromFrames(m_nNextFrame, rate, drop);
      VX_TRACE_AT(kSource, eVxLL_Info, "VxTCFiller::UpdateTC",
                  u"START TIMECODE (time_sync=1) Time:%s(%d) TC:%s(%d) Frame:%d", TimecodeToStr(&local, localText),
                  clock, TimecodeToStr(&own, ownText), m_nNextFrame, static_cast<INT>(startFrame));
    } else {
      m_nBaseFrame = m_nNextFrame = 0;
    }
  }
  // One frame of jitter in the frame times is absorbed; more is a jump.
  const LONGLONG candidate = mode == 1 ? m_nNextFrame : startFrame + m_nBaseFrame;
  // With 5001 due, a candidate of 5000 or 5002 is stamped 5001, while 5010 is taken as it is. In
  // mode 1 the candidate is the due frame itself, so frame times have no effect.
  const LONGLONG stamped = std::llabs(candidate - m_nNextFrame) <= 1 ? m_nNextFrame : candidate;
  tc = VxTimecode::FromFrames(stamped, rate, drop);
  tc.eTCFlags = static_cast<eVxTimecodeFlags>(tc.eTCFlags | eVxTCF_LocalTimeTC);
  m_nNextFrame = static_cast<LONG>(stamped + 1);
}

bool VxTCFiller::OffsetApply(VX_TIMECODE& tc, double rate, CoXMLNode* props) {
  CComBSTR offset;
  XMLParse::PropsGetStr(props, u"timecode.offset", offset);
  LPCWSTR text = offset;
  if (!text || !*text || IsInvalid(tc)) return false;
  // Only an offset that begins with "+" keeps hours past a day; a "+" after the "-" is skipped.
  const bool plus = *text == u'+';
  const bool negative = *text == u'-';
  if (negative) ++text;
  if (*text == u'+') ++text;
  const bool drop = (tc.eTCFlags & eVxTCF_DropFrame) != 0;
  const int dropChoice = drop ? 1 : 0;
  const LONGLONG t = VxTimecode::ToFrames(tc, rate, dropChoice);
  LONGLONG u = VxTimecode::ToFrames(VxTimecode::FromString(text, rate, dropChoice), rate, dropChoice);
  if (negative) {
    // One day minus the offset, so that the sum stays positive.
    const LONGLONG day = VxTimecode::ToFrames(VxTimecode::FromString(u"24:00:00:00", rate, dropChoice), rate, dropChoice);
    // At 25, "-00:00:10:00" becomes 2160000 - 250. Added to frame 1000 (40 s) it gives
    // 24:00:30:00, which the wrap turns into 00:00:30:00.
    u = day - u;
  }
  tc = VxTimecode::FromFrames(t + u, rate, drop);
  if (!plus) WrapHours(tc);
  return true;
}

int VxTCFiller::UpdateTC(IUnknown* frame, CoXMLNode* props) {
  CComQIPtr<IQvFrame> qvFrame(frame);
  if (!qvFrame || !props) return -1;
  LONGLONG duration = 0;
  VX_TIME time = FrameTimeGet(frame, &duration, 25.0);
  // Frames without a duration are treated as 25 per second.
  if (duration <= 0) duration = 400000;
  const double d = static_cast<double>(duration);
  const double rate = kSecond / d;
  const LONGLONG startFrame = RoundHalfAway(static_cast<double>(time.rtStartTime) / d);
  const int mode = XMLParse::PropsIntGet(props, u"timecode.time_sync", 0);
  // Read before stamping, because tc refers to this same field and is overwritten below.
  const bool hadTimecode = !IsInvalid(time.tcFrame);
  const bool live = (time.eFFlags & eQvF_Live) != 0;

  VX_TIMECODE& tc = time.tcFrame;
  // Mode 3 and up follows the clock, 1 and 2 count from it, and 0 stamps frames that have no
  // timecode. A frame that keeps its own timecode ends the running count.
  if (mode >= 3)
    StampLocalClock(tc, rate, d, props);
  else if (mode == 1 || mode == 2 || !hadTimecode)
    StampCount(tc, mode, live, startFrame, rate, d, props);
  else
    m_nBaseFrame = m_nNextFrame = -1;
  // Wrapped before the offset, so that hours past a day from a "+" offset survive.
  WrapHours(tc);

  int result = mode;
  if (OffsetApply(tc, rate, props)) result |= 4;
  if (result >= 1 || !hadTimecode) qvFrame->QvTimeSet(&time);
  return result;
}

std::u16string TimecodeStatText(const VX_TIMECODE* tc) {
  if (!tc) return u"NULL";
  if (tc->eTCFlags & eVxTCF_Invalid) return u"no";
  WCHAR timecode[64];
  TimecodeToStr(tc, timecode, 64);
  // Rate 0 and drop -1 make the count depend on the timecode's own flags alone.
  const LONGLONG frames = VxTimecode::ToFrames(*tc, 0.0, -1);
  WCHAR rate[16] = u"";
  if (int r = VxTimecode::RateFromFlags(tc->eTCFlags)) {
    if (tc->eTCFlags & eVxTCF_Progressive_Even_Frame) r *= 2;
    swprintf(rate, 16, u"%d", r);
  }
  const LONG flags = tc->eTCFlags;
  // The first matching flag wins when several are set.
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

#include "Base/VxTimeCorrector.h"

#include <algorithm>
#include <cmath>

#include "Base/VxLog.h"

namespace {

constexpr const char* kSource = "Include\\Base\\VxHelpers";
constexpr LONGLONG kDefaultDurationMin = 10001;     // just over 1 ms
constexpr LONGLONG kDefaultDurationMax = 1499999;   // just under 150 ms
constexpr double kSixtiethOfSecond = 166666.66666666666;

// The offset is a plain difference between the input and the output line, held at the ends of 64
// bits by VxTrunc: its sums with times are taken as numbers, exact and then held to 64 bits, so
// that an input time at an end moved by the offset comes back onto the line (VxTimeAdd would keep
// it at its end).
LONGLONG Held(__int128 value) {
  return static_cast<LONGLONG>(std::clamp<__int128>(value, VX_TIME_NONE, VX_TIME_INFINITE));
}
LONGLONG Plus(LONGLONG a, LONGLONG b) { return Held(static_cast<__int128>(a) + b); }
LONGLONG Minus(LONGLONG a, LONGLONG b) { return Held(static_cast<__int128>(a) - b); }

DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// A few time texts side by side for one trace line.
struct TimeTexts {
  WCHAR text[6][32];
  LPCWSTR operator()(int i, LONGLONG t) { return RefTimeToStr(t, text[i]); }
};

}  // namespace

void VxTimeCorrector::ResetTime(LONGLONG last) {
  if (VxLogIsOpen()) {
    TimeTexts s;
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxTimeCorrector::ResetTime",
                u"VxTimeCorrector(%08X)::ResetTime( Last:%s->%s Offset:%s->NULL )\n", Address(this),
                s(0, VxRound(m_dblLast)), s(1, last), s(2, m_llOffset));
  }
  m_llOffset = VX_TIME_NONE;
  m_dblLast = m_dblLastStart = static_cast<double>(last);
}

LONGLONG VxTimeCorrector::CalcTime(const VX_VID_PROPS* props, const VX_TIME* in, LONGLONG* outEnd,
                                   LONGLONG threshold, LONG* kind) {
  double duration = 0;
  if (props) duration = std::max(FrameDurationNormalize(props->dblRate, 0), 0.0);
  if (duration <= 0 && in && m_dblLastStart != m_dblLast) {
    // The step from the last frame's start, when it looks like a frame; both on the output line.
    const LONGLONG inStart = m_llOffset == VX_TIME_NONE ? in->rtStartTime : Plus(in->rtStartTime, m_llOffset);
    const LONGLONG step = Minus(inStart, VxTrunc(m_dblLastStart));
    if (step >= kDefaultDurationMin && step <= kDefaultDurationMax) duration = static_cast<double>(step);
  }
  if (duration <= 0) duration = kSixtiethOfSecond;

  LONGLONG start = 0;
  LONGLONG end = 0;
  if (!in || (in->rtStartTime == 0 && in->rtEndTime == 0 && in->eFFlags == 0)) {
    start = VxRound(m_dblLast);
    m_dblLast += duration;
    end = VxRound(m_dblLast);
  } else {
    const LONG flags = in->eFFlags;
    const int breakBit = (flags & eQvF_Break) ? 1 : 0;
    const bool jump = !breakBit && m_llOffset != VX_TIME_NONE && threshold > 0 &&
                      std::fabs(static_cast<double>(Plus(in->rtStartTime, m_llOffset)) - m_dblLast) >
                          static_cast<double>(threshold);
    const bool logOpen = VxLogIsOpen();
    if (jump && logOpen) {
      TimeTexts s;
      VX_TRACE_AT(kSource, eVxLL_Trace, "VxTimeCorrector::CalcTime",
                  u"VxTimeCorrector(%08X)::CalcTime(In:%s..%s Break:%d Last:%s) TOO BIG DIFF - RESET [TIME]\n",
                  Address(this), s(0, in->rtStartTime), s(1, in->rtEndTime), breakBit, s(2, VxRound(m_dblLast)));
    }
    if (jump || m_llOffset == VX_TIME_NONE || breakBit || (flags & eQvF_Last)) {
      if (kind) {
        if (m_llOffset == VX_TIME_NONE)
          *kind = 1;
        else if (breakBit)
          *kind = 2;
        else if (flags & eQvF_Last)
          *kind = 3;
        else
          *kind = 4;
      }
      m_llOffset = VxTrunc(m_dblLast - static_cast<double>(in->rtStartTime));
      if (logOpen) {
        TimeTexts s;
        VX_TRACE_AT(kSource, eVxLL_Trace, "VxTimeCorrector::CalcTime",
                    u"VxTimeCorrector(%08X)::CalcTime(%ws In:%s..%s Last:%s Break:%d Offset:%s Out:%s) UPDATE "
                    u"OFFSET [TIME]\n",
                    Address(this), breakBit ? u"BREAK" : u"", s(0, in->rtStartTime), s(1, in->rtEndTime),
                    s(2, VxRound(m_dblLast)), breakBit, s(3, m_llOffset), s(4, Plus(in->rtStartTime, m_llOffset)));
      }
    } else if (logOpen) {
      TimeTexts s;
      VX_TRACE_AT(kSource, eVxLL_Trace, "VxTimeCorrector::CalcTime",
                  u"VxTimeCorrector(%08X)::CalcTime(NORMAL In:%s..%s Last:%s Break:%d Offset:%s Out:%s) [TIME]\n",
                  Address(this), s(0, in->rtStartTime), s(1, in->rtEndTime), s(2, VxRound(m_dblLast)), breakBit,
                  s(3, m_llOffset), s(4, Plus(in->rtStartTime, m_llOffset)));
    }
    start = Plus(in->rtStartTime, m_llOffset);
    // The frame's own length when it is plausible (over 0.1 ms and under 10 s).
    const __int128 length = static_cast<__int128>(in->rtEndTime) - in->rtStartTime;
    if (length > 1000 && length < 100000000)
      end = Plus(in->rtEndTime, m_llOffset);
    else
      end = Plus(start, VxRound(duration));
    m_dblLastStart = static_cast<double>(start);
    m_dblLast = static_cast<double>(end);
  }
  if (outEnd) *outEnd = end;
  return start;
}

VX_TIME* VxTimeCorrector::CalcTimeEx(VX_TIME* out, const VX_VID_PROPS* props, const VX_TIME* in, LONGLONG threshold,
                                     LONG* kind) {
  VX_ASSERT_AT(kSource, in);
  if (!out) return nullptr;
  const VX_TIME input = in ? *in : VX_TIME{};
  constexpr LONG kDupPauseBits = 0x30;
  LONG flags = input.eFFlags;
  if (m_llOffset == VX_TIME_NONE)
    flags = (flags & ~kDupPauseBits) | eQvF_Break;
  else
    flags &= ~eQvF_Break;
  LONG k = 0;
  LONGLONG end = 0;
  const LONGLONG start = CalcTime(props, in ? &input : nullptr, &end, threshold, &k);
  if ((input.eFFlags & eQvF_Pause) == eQvF_Pause) flags |= eQvF_Pause;
  if (input.eFFlags & eQvF_Last) flags |= eQvF_Last;
  if (k == 1)
    flags = (flags & ~kDupPauseBits) | eQvF_Break;
  else if (input.eFFlags & eQvF_AddedFrame)
    flags |= eQvF_AddedFrame;
  else if ((input.eFFlags & eQvF_SkippedFrame) || k == 2 || k == 4)
    flags |= eQvF_SkippedFrame;
  *out = input;
  out->rtStartTime = start;
  out->rtEndTime = end;
  out->eFFlags = static_cast<eVxFrameFlags>(flags);
  if (kind) *kind = k;
  return out;
}

// The frame-rate planner of the conversion engine: the same-rate pass-through, the engine's own time
// line (re-anchored on breaks, continued from frame to frame otherwise) and the slot planning that
// picks, repeats and merges inputs into the output grid.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Video/VxConverterImpl.h"
#include "Video/VxConverterRC.h"

namespace {

constexpr LONGLONG kNear = 10000;       // times this close count as the same
constexpr LONGLONG kShortest = 20000;   // shorter inputs get the nominal duration
constexpr LONGLONG kNoProps = 166666;   // nominal duration without input properties
constexpr INT kMaxDups = 100;
constexpr LONG kPauseBits = eQvF_Pause & ~eQvF_Break;  // 0x20

bool Has(LONG flags, LONG bits) { return (flags & bits) == bits; }

LONGLONG NominalDuration(const VX_VID_PROPS* props) {
  const LONGLONG d = props ? FrameDurationRound(props->dblRate, 0) : kNoProps;
  return d > 0 ? d : kNoProps;
}

INT FieldCount(const VX_VID_PROPS* props) {
  if (!props) return 1;
  return props->eInterlace == eVxI_Progressive || props->eInterlace == eVxI_Default ? 1 : 2;
}

bool Usable(const VX_VID_PROPS* props) {
  if (!props || props->eVideoFormat == eVxVF_Disabled) return false;
  return props->eVideoFormat > 0 || (props->nWidth && props->nHeight && props->fccType);
}

LONGLONG Middle(const VX_TIME& t) { return (t.rtEndTime - t.rtStartTime) / 2 + t.rtStartTime; }

LONGLONG Overlap(const VX_TIME& a, const VX_TIME& b) {
  return std::min(a.rtEndTime, b.rtEndTime) - std::max(a.rtStartTime, b.rtStartTime);
}

LONGLONG Distance(LONGLONG a, LONGLONG b) { return a >= b ? a - b : b - a; }

const char* Fn() { return "VxConverterRC::CalcFrame_RC_Deq"; }

}  // namespace

// ---- slots ----

void VX_FRC_FIELD::Clear() {
  nField = 0;
  dblValue = 0;
  nValue = 0;
  tIn = {};
  tOut = {};
  rtDelta = INT64_MIN;
  ancData = {};
  cpF2.Release();
  cpF1.Release();
  cpAux.Release();
  bsText.Empty();
}

void VX_FRC_FIELD::Init(INT field, const VX_TIME& in, const VX_TIME& out) {
  Clear();
  nField = field;
  tIn = in;
  tOut = out;
  if (field == eVxFrc_Field1) tIn.rtEndTime = Middle(in);
  if (field == eVxFrc_Field2) tIn.rtStartTime = Middle(in);
}

// ---- engine state ----

void VxConverterRC::Reset() {
  m_rtTimeBase = m_rtInAnchor = m_rtLastEnd = INT64_MIN;
  m_dblSpeed = 1.0;
  m_dblOutNext = 0;
  m_dblOutRate = 0;
  m_rtOffset = 0;
  m_bFromSameRate = false;
  m_bRateActive = false;
}

// What one planning step works on.
struct VxConverterRC::Plan {
  VX_TIME calc;          // the input on the engine's time line
  VX_TIME out;           // the current output slot
  VX_TIME calcOut;       // the grid slot of the input's start
  LONGLONG calcOutNext;  // the start of the grid slot of the input's end
  double duration;       // of an output frame
  INT fieldsIn, fieldsOut;
  bool merge;
};

INT VxConverterRC::CalcFrame_RC_Deq(const VX_TIME* time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                                    VX_FRC_FIELDS& fields, INT mergeMode, double speed, INT) {
  if (!VX_CONV_ASSERT(time, "_pTime")) return eRC_Skip;
  const double outRate = propsOut ? propsOut->dblRate : 0;
  // The first frame after construction or a reset names the output rate that a later change of it
  // is measured against.
  if (m_dblOutRate == 0) m_dblOutRate = outRate;
  const bool breakIn = Has(time->eFFlags, eQvF_Break) && !Has(time->eFFlags, eQvF_Last_Pause);
  if (m_dblOutRate != outRate || speed != m_dblSpeed || breakIn) {
    Reset();
    fields.clear();
    m_dblOutRate = outRate;
    m_dblSpeed = speed;
  }
  if (SameRate(*time, propsIn, propsOut, speed)) return PassThrough(*time, propsIn, propsOut, fields, speed);

  Plan plan{};
  plan.calc = EngineTime(time, propsIn, propsOut, speed);
  plan.duration = static_cast<double>(VX_TIME_SECOND) / std::fabs(outRate);
  if (m_bFromSameRate) {
    m_dblOutNext = static_cast<double>(plan.calc.rtStartTime);
    m_rtOffset = VxRound(std::fmod(static_cast<double>(plan.calc.rtStartTime), plan.duration));
  }
  const LONGLONG timeBase = m_rtTimeBase;
  for (VX_FRC_FIELD& f : fields) {
    f.tOut.rtStartTime -= timeBase;
    f.tOut.rtEndTime -= timeBase;
  }
  plan.fieldsIn = FieldCount(propsIn);
  plan.fieldsOut = FieldCount(propsOut);
  plan.merge = mergeMode >= 2 || (mergeMode == 1 && plan.fieldsIn == 1 && propsIn && std::fabs(propsIn->dblRate) > 40 &&
                                  plan.fieldsOut == 2 && (speed == 1.0 || speed == -1.0));

  const VX_TIME before = NextSlot(plan);
  const INT result = PlanSlots(plan, fields);
  if (VxLogIsOpen()) {
    WCHAR in[128], offset[40], b0[40], b1[40], n0[40], n1[40];
    const VX_TIME next = NextSlot(plan);
    VX_TRACE_AT(VxConverterImpl::kConverterSource, eVxLL_Trace, Fn(),
                u"[FRC(%.3f)] TID:%08X [RC_Deq Merge:%d] %s In:%ws (%d) Offset:%s Out:%s..%s(%d) -> (%s..%s) D:%d %ws\n",
                speed, GetCurrentThreadId(), plan.merge ? 1 : 0, result == eRC_Ok ? u"OK" : u"SKIP",
                FrameTimeToStr(time, in), plan.fieldsIn, RefTimeToStr(m_rtOffset, offset),
                RefTimeToStr(before.rtStartTime, b0), RefTimeToStr(before.rtEndTime, b1), plan.fieldsOut,
                RefTimeToStr(next.rtStartTime, n0), RefTimeToStr(next.rtEndTime, n1), static_cast<INT>(fields.size()),
                u"");
  }
  FinishSlots(fields, timeBase, plan.fieldsOut);
  m_bFromSameRate = false;
  m_bRateActive = true;
  return result;
}

// Pass-through applies when there is no usable output rate to convert to, when the input has no
// usable video properties (nothing to time by), or when input and output rates agree, the frame has
// its nominal length, the speed is normal, the input is not live and no rate conversion is under way.
bool VxConverterRC::SameRate(const VX_TIME& time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                             double speed) const {
  if (!Usable(propsOut) || propsOut->dblRate == 0 || !Usable(propsIn)) return true;
  if (m_bRateActive || std::fabs(propsIn->dblRate - propsOut->dblRate) > 0.001) return false;
  const LONGLONG length = time.rtEndTime - time.rtStartTime;
  if (Distance(length, FrameDurationRound(propsIn->dblRate, 0)) > kNear) return false;
  if (speed != 1.0 && speed != -1.0) return false;
  return (time.eFFlags & eQvF_Live) == 0;
}

INT VxConverterRC::PassThrough(const VX_TIME& time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                               VX_FRC_FIELDS& fields, double speed) {
  VX_TIME t = EngineTime(&time, propsIn, propsOut, speed);
  m_dblOutNext = static_cast<double>(t.rtEndTime);
  t.rtStartTime += m_rtTimeBase;
  t.rtEndTime += m_rtTimeBase;
  m_bFromSameRate = true;
  VX_FRC_FIELD& slot = fields.emplace_back();
  slot.Init(eVxFrc_Frame, t, t);
  slot.rtDelta = 0;
  if (VxLogIsOpen()) {
    WCHAR b0[40], b1[40];
    VX_TRACE_AT(VxConverterImpl::kConverterSource, eVxLL_Trace, Fn(),
                u"[FRC(%.3f)] TID:%08X [RC_Deq] SAME RATE In:%s..%s D:%d %ws\n", speed, GetCurrentThreadId(),
                RefTimeToStr(t.rtStartTime, b0), RefTimeToStr(t.rtEndTime, b1), static_cast<INT>(fields.size()), u"");
  }
  return eRC_Ok;
}

VX_TIME VxConverterRC::EngineTime(const VX_TIME* time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                                  double speed) {
  VX_CONV_ASSERT(time && propsIn && propsOut, "_pTimeIn && _pVidPropsIn && _pVidPropsOut");
  VX_TIME t = *time;
  const LONGLONG nominal = NominalDuration(propsIn);
  if (t.rtEndTime <= t.rtStartTime) t.rtEndTime = t.rtStartTime + nominal;
  const LONGLONG length = t.rtEndTime - t.rtStartTime;
  const double outRate = propsOut ? std::fabs(propsOut->dblRate) : 0;
  if (Has(t.eFFlags, eQvF_Break) || m_rtInAnchor == INT64_MIN || m_rtTimeBase == INT64_MIN ||
      m_rtLastEnd == INT64_MIN) {
    m_rtInAnchor = t.rtStartTime;
    // The output grid starts at the whole output frame the input starts in (1 ms of slack against
    // jitter); without an output rate there is no grid and the input's own start is kept.
    LONGLONG base = t.rtStartTime;
    if (outRate > 0) {
      const double d = static_cast<double>(VX_TIME_SECOND) / outRate;
      base = VxRound(std::trunc(static_cast<double>(base + (base < 0 ? -kNear : kNear)) / d) * d);
    }
    m_rtTimeBase = base;
    m_dblOutNext = 0;
    t.rtStartTime = 0;
    t.rtEndTime = length;
    if (!Has(t.eFFlags, eQvF_Break)) t.eFFlags = static_cast<eVxFrameFlags>((t.eFFlags & ~eQvF_Pause) | eQvF_Break);
  } else {
    t.rtStartTime = m_rtLastEnd;
    t.rtEndTime = m_rtLastEnd + length;
  }
  if (t.rtEndTime - t.rtStartTime <= kShortest) t.rtEndTime = t.rtStartTime + nominal;
  m_rtLastEnd = t.rtEndTime;
  if (speed != 0 && speed != 1) {
    const double s = std::fabs(speed);
    t.rtStartTime = VxRound(static_cast<double>(t.rtStartTime) / s);
    t.rtEndTime = VxRound(static_cast<double>(t.rtEndTime) / s);
  }
  return t;
}

// ---- slot planning ----

VX_TIME VxConverterRC::NextSlot(const Plan& plan) const {
  VX_TIME t{};
  t.rtStartTime = VxRound(m_dblOutNext);
  t.rtEndTime = VxRound(m_dblOutNext + plan.duration);
  const LONG flags = plan.calc.eFFlags;
  t.eFFlags = static_cast<eVxFrameFlags>(Has(flags, eQvF_Pause) ? flags : flags & ~eQvF_Break);
  return t;
}

VX_TIME VxConverterRC::GridSlot(const Plan& plan, LONGLONG time) const {
  const double k = std::trunc(static_cast<double>(time - m_rtOffset) / plan.duration + 0.333);
  VX_TIME t{};
  t.rtStartTime = m_rtOffset + VxRound(k * plan.duration);
  t.rtEndTime = m_rtOffset + VxRound((k + 1) * plan.duration);
  t.eFFlags = plan.calc.eFFlags;
  return t;
}

INT VxConverterRC::PlanSlots(Plan& plan, VX_FRC_FIELDS& fields) {
  const VX_TIME& calc = plan.calc;
  plan.out = NextSlot(plan);
  if (calc.rtStartTime > plan.out.rtEndTime) {
    Reset();
    return eRC_Skip;
  }
  plan.calcOut = GridSlot(plan, calc.rtStartTime);
  plan.calcOutNext = GridSlot(plan, calc.rtEndTime).rtStartTime;
  const INT wholeOrFirst = plan.fieldsIn == 2 && plan.fieldsOut == 1 ? eVxFrc_Field1 : eVxFrc_Frame;
  const INT mergeHalf = plan.fieldsIn == 2 ? eVxFrc_MergeI : eVxFrc_MergeP;

  if (Distance(plan.out.rtStartTime, plan.calcOut.rtStartTime) <= kNear - 1) {
    // The input starts the current slot.
    if (!fields.empty()) {
      VX_CONV_ASSERT(fields.size() == 1 && plan.fieldsIn == 1 && plan.fieldsOut == 2,
                     "deqFields.size() == 1 && _nFieldsIn == 1 && _nFieldsOut == 2");
      VX_TIME closing = plan.out;  // the slot of the waiting half
      closing.rtStartTime = VxRound(m_dblOutNext - plan.duration);
      closing.rtEndTime = VxRound(m_dblOutNext);
      fields.emplace_back().Init(eVxFrc_MergeP, calc, closing);
    }
    if (plan.calcOutNext - plan.out.rtEndTime > kNear) {
      AppendRepeats(plan, fields, true);
    } else {
      VX_CONV_ASSERT(plan.calcOutNext == plan.calcOut.rtStartTime, "tCalcOutNext.rtStartTime == tCalcOut.rtStartTime");
      INT field = eVxFrc_Frame;
      if (plan.fieldsOut == 1)
        VX_CONV_ASSERT(fields.empty(), "deqFields.empty()");
      else if (fields.empty() && plan.merge)
        field = mergeHalf;  // the first half of a merge
      AppendNext(plan, fields, field);
    }
  } else {
    // The input lies inside a slot begun earlier, or ahead of the grid.
    if (!fields.empty()) {
      VX_CONV_ASSERT(fields.size() == 1, "deqFields.size() == 1");
      if (fields.front().tOut.rtStartTime < calc.rtStartTime + kNear)
        fields.emplace_back().Init(mergeHalf, calc, plan.calcOut);
    }
    if (Distance(plan.calcOutNext, plan.out.rtEndTime) <= kNear)
      AppendNext(plan, fields, wholeOrFirst);
    else if (plan.calcOutNext - plan.out.rtEndTime > kNear)
      AppendRepeats(plan, fields, false);
    else if (fields.empty() && Overlap(calc, plan.out) > kNear)
      AppendNext(plan, fields, wholeOrFirst);
  }

  if (Has(calc.eFFlags, eQvF_Break) && (calc.eFFlags & (kPauseBits | 0x10)) == 0 &&
      VX_CONV_ASSERT(!fields.empty(), "deqFields.size()"))
    fields.front().tOut.eFFlags = static_cast<eVxFrameFlags>(fields.front().tOut.eFFlags | eQvF_Break);

  const VX_TIME next = NextSlot(plan);
  return !fields.empty() && calc.rtEndTime <= next.rtEndTime - kNear ? eRC_Ok : eRC_Skip;
}

// The input covers the current slot and more: one slot a grid step up to the slot of its end, at
// most 101. A progressive input repeats its whole frame (the last slot may open a merge); an
// interlaced one gives its first field to the first half of the slots and its second to the rest.
void VxConverterRC::AppendRepeats(Plan& plan, VX_FRC_FIELDS& fields, bool checkEnd) {
  LONGLONG dups = VxRound(static_cast<double>(plan.calcOutNext - plan.out.rtEndTime) / plan.duration);
  if (Has(plan.out.eFFlags, eQvF_Last) && plan.calcOutNext < plan.calc.rtEndTime) ++dups;
  VX_CONV_ASSERT(dups > 0, "nDups > 0");
  if (!VX_CONV_ASSERT(dups <= kMaxDups, "nDups <= 100")) dups = kMaxDups;
  const LONGLONG count = dups + 1;
  for (LONGLONG i = 0; i < count; ++i) {
    INT field = eVxFrc_Frame;
    if (plan.fieldsIn == 2)
      field = 2 * i < count ? eVxFrc_Field1 : eVxFrc_Field2;
    else if (i == count - 1 && plan.fieldsOut == 2 && plan.merge)
      field = eVxFrc_MergeP;
    AppendNext(plan, fields, field);
  }
  if (checkEnd)
    VX_CONV_ASSERT(Has(plan.out.eFFlags, eQvF_Last) || Distance(plan.out.rtStartTime, plan.calcOutNext) < kNear,
                   "(((&tOut)->eFFlags & eQvF_Last) == eQvF_Last) || ( ((tOut.rtStartTime - "
                   "tCalcOutNext.rtStartTime) >= 0)? (tOut.rtStartTime - tCalcOutNext.rtStartTime) : "
                   "-(tOut.rtStartTime - tCalcOutNext.rtStartTime) ) < (REFERENCE_TIME)10000L");
}

// One slot for the current output slot; the grid moves on by one output frame.
void VxConverterRC::AppendNext(Plan& plan, VX_FRC_FIELDS& fields, INT field) {
  fields.emplace_back().Init(field, plan.calc, plan.out);
  m_dblOutNext += plan.duration;
  plan.out = NextSlot(plan);
}

// Every slot gets its delta and goes back onto the output time line; for a progressive output only
// the last slot may keep the last-frame flag.
void VxConverterRC::FinishSlots(VX_FRC_FIELDS& fields, LONGLONG timeBase, INT fieldsOut) const {
  for (VX_FRC_FIELD& f : fields) {
    f.rtDelta = f.tIn.rtStartTime - f.tOut.rtStartTime;
    f.tOut.rtStartTime += timeBase;
    f.tOut.rtEndTime += timeBase;
  }
  if (fieldsOut == 1 && fields.size() >= 2)
    for (size_t i = 0; i + 1 < fields.size(); ++i)
      fields[i].tOut.eFFlags = static_cast<eVxFrameFlags>(fields[i].tOut.eFFlags & ~eQvF_Last);
}

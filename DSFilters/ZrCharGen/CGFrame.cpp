/*
 * Packs timecodes, reads a frame's time, copies named strings between frames and does arithmetic
 * on four-value rectangles. The functions keep no state; the frame helpers query the interface
 * they need from a plain IUnknown.
 */
#include "CGFrame.h"

#include <algorithm>

#include "Base/FrameLocal.h"
#include "Base/VxLog.h"
#include "atlbase.h"

namespace {
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";

DWORD Byte(INT value) { return static_cast<DWORD>(std::min(value, 255)); }
}  // namespace

DWORD CGTimecodePack(INT hours, INT minutes, INT seconds, INT frames) {
  if (hours < 0 || minutes < 0 || seconds < 0 || frames < 0) return 0xFFFFFFFFu;
  // 1:02:03 frame 4 packs to 0x01020304. The mask keeps the top bit clear, so no valid timecode
  // equals the 0xFFFFFFFF returned for negative parts.
  return (static_cast<DWORD>(hours) & 0x7F) << 24 | Byte(minutes) << 16 | Byte(seconds) << 8 | Byte(frames);
}

VX_TIME FrameTimeGet(IUnknown* frame) {
  VX_TIME time = {};
  CComQIPtr<IQvFrame> qv(frame);
  if (qv) qv->QvTimeGet(&time);
  return time;
}

HRESULT FrameStringsCopy(IUnknown* from, IUnknown* to) {
  CComQIPtr<IQvSideData> source(from), target(to);
  if (!source || !target) return E_NOINTERFACE;
  if (!Frame_IsLocalProcess(from) || !Frame_IsLocalProcess(to))
    VX_ASSERT_TEXT_AT(kSource, false, "Qv_IsLocal(_pDataFrom) && Qv_IsLocal(_pDataTo)");
  for (LONG index = 0;; ++index) {
    CComBSTR name, text;
    // The first index that fails ends the copy, so strings are read as an unbroken run from 0.
    if (FAILED(source->QvStrGetByIndex(index, &name, &text))) break;
    if (FAILED(target->QvStrSet(name, text))) break;
  }
  return S_OK;
}

bool CGRectPosDiffers(const CGRect& a, const CGRect& b) { return !(a.v[0] == b.v[0]) || !(a.v[1] == b.v[1]); }

CGRect CGRectStep(const CGRect& current, const CGRect& target, int steps) {
  CGRect step;
  // Signed change per step: 10 to 20 in 4 steps gives 2.5.
  for (int i = 0; i < 4; ++i) step.v[i] = (target.v[i] - current.v[i]) / static_cast<double>(steps);
  return step;
}

bool CGRectEqual(const CGRect& a, const CGRect& b) {
  for (int i = 0; i < 4; ++i)
    if (!(a.v[i] == b.v[i])) return false;
  return true;
}

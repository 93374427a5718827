/*
 * Does the break list's work that needs no template parameter: time and index arithmetic, log
 * text, object creation and start-time conversion. Nothing here keeps state or takes the list
 * lock, so callers guard whatever they read from the list.
 */
#include "Classes/VxBreaksImpl.h"

#include <algorithm>

#include "Base/VxDateTime.h"
#include "Base/VxText.h"

namespace VxBreaks {

LONGLONG PointFor(double time, const Range& range) {
  constexpr double second = static_cast<double>(VX_TIME_SECOND);
  const double base = time >= 0 ? range.lo : range.hi;
  // With a range of 10 to 60, a time of -5 gives 55 s, and -70 gives -10 s, which the next line
  // raises to 10 s.
  LONGLONG point = VxRound((base + time) * second);
  point = std::max(point, VxRound(range.lo * second));
  return std::min(point, VxRound(range.hi * second));
}

void RemoveRange(LONG index, LONG extra, LONG count, LONG& first, LONG& last) {
  const LONGLONG at = index < 0 ? static_cast<LONGLONG>(index) + count : index;
  // The sum is 64-bit because BreaksLoad_I passes 0x7FFFFFFF as extra to clear the list. With
  // count 5, index -2 and extra -1 give 3 and 2, swapped to 2..3.
  LONGLONG from = at, to = at + extra;
  if (extra < 0) std::swap(from, to);
  // Needs count of at least 1, since std::clamp is undefined when its upper bound is below the
  // lower.
  first = static_cast<LONG>(std::clamp<LONGLONG>(from, 0, count - 1));
  last = static_cast<LONG>(std::clamp<LONGLONG>(to, 0, count - 1));
}

DWORD Address(const void* pointer) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(pointer)); }

void FrameTimeText(const VX_TIME& time, WCHAR (&start)[64], WCHAR (&end)[64], WCHAR (&timecode)[64]) {
  RefTimeToStr(time.rtStartTime, start);
  RefTimeToStr(time.rtEndTime, end);
  TimecodeToStr(&time.tcFrame, timecode, 64);
}

bool IsLiveObject(IUnknown* inner) {
  CComPtr<IVxDevice> device;
  return inner && SUCCEEDED(inner->QueryInterface(IID_IVxDevice, reinterpret_cast<void**>(&device))) && device;
}

HRESULT ObjectCreate(REFCLSID clsid, IVxObject** out) {
  CActCtxActivator context;
  context.Activate();
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IVxObject, reinterpret_cast<void**>(out));
}

}  // namespace VxBreaks

namespace VxBreaks {

CComBSTR StartTimeText(LONGLONG startTime) {
  const VX_DATETIME time = VxDateTimeFromFileTime(startTime);
  WCHAR text[64];
  return CComBSTR(VxDateTimeToStr(&time, text));
}

LONGLONG StartTimeParse(LPCWSTR text) {
  VX_DATETIME time{};
  VxDateTime::DateTimeFromStr(&time, text);
  return SysTimeToRefTime(&time);
}

}  // namespace VxBreaks

// Timers a container offers its controls: the timer service, its timers (times in milliseconds as
// VARIANTs) and the sink a timer calls on each advise.
#pragma once
#include "com/unknown.h"
#include "objbase.h"

struct ITimer;

struct ITimerSink : IUnknown {
  STDMETHOD(OnTimer)(VARIANT vtimeAdvise) PURE;
};
CORVANE_INTERFACE_ID(ITimerSink, "3050F361-98B5-11CF-BB82-00AA00BDCE0B");

struct ITimer : IUnknown {
  STDMETHOD(Advise)
  (VARIANT vtimeMin, VARIANT vtimeMax, VARIANT vtimeInterval, DWORD dwFlags, ITimerSink* pTimerSink, DWORD* pdwCookie) PURE;
  STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
  STDMETHOD(Freeze)(BOOL fFreeze) PURE;
  STDMETHOD(GetTime)(VARIANT* pvtime) PURE;
};
CORVANE_INTERFACE_ID(ITimer, "3050F360-98B5-11CF-BB82-00AA00BDCE0B");

struct ITimerService : IUnknown {
  STDMETHOD(CreateTimer)(ITimer* pReferenceTimer, ITimer** ppNewTimer) PURE;
  STDMETHOD(GetNamedTimer)(REFGUID rguidName, ITimer** ppTimer) PURE;
  STDMETHOD(SetNamedTimerReference)(REFGUID rguidName, ITimer* pReferenceTimer) PURE;
};
CORVANE_INTERFACE_ID(ITimerService, "3050F35F-98B5-11CF-BB82-00AA00BDCE0B");

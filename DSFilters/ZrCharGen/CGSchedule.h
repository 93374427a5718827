// The records of the generator's schedule and compositions: the tasks its task thread runs, the
// timelines of timed tasks and the compositions with their pending display and exit.
#pragma once
#include <map>
#include <string_view>

#include "TypeLib/ZRCHARGENLib.h"
#include "XML/XMLProps.h"
#include "atlbase.h"

// One task for the task thread: a composition (or item) to display, take off or update. Times in
// seconds; a negative intro takes a composition off. `nShowHide` above 0 asks for a show, below 0
// for a hide, 0 leaves it to the sign of the intro (an intro of 0 updates a shown item).
struct CGTask {
  CComBSTR bsComposition;
  CComBSTR bsParam;
  CComBSTR bsLayer;
  double dblTime = 0.0;
  double dblIntro = 0.0;
  double dblShow = 0.0;
  double dblExit = 0.0;
  LONG nShowHide = 0;
  LONGLONG llExtra = 0;
};

// Tasks by their time in seconds, one per time (a task added at a time in use moves up by 100 ns).
using CGTaskMap = std::map<double, CGTask>;

// A timeline: its entries repeat every cycle while it runs.
struct CGTimeline {
  CComBSTR bsName;
  double dblCycle = 0.0;     // seconds; 0 runs once
  double dblPosition = 0.0;  // seconds into the cycle
  eCG_TimelineState eState = eCGTS_Stopped;
  bool bJustStarted = false;  // the entries before 0 run on its first frame
  CGTaskMap entries;
};

// The parameters of a composition that is not on screen.
inline constexpr LPCWSTR kCompositionOffScreen = u"__empty__";

// A composition: its stored description and its display state. The pending frames are compared
// with the generator's frame counter; -1 is none.
struct CGComposition {
  CComBSTR bsName;
  XMLNodePtr xmlItems;  // "cg-composition"
  LONGLONG llPendingExit = -1;
  LONGLONG llPendingDisplay = -1;
  double dblIntro = 0.0;  // of the pending display (negative: a pending exit)
  double dblShow = 0.0;   // of the pending display
  double dblExit = 0.0;   // the fade of an exit by its timer
  CComBSTR bsLayer;       // the layer item it is shown in
  CComBSTR bsParam{kCompositionOffScreen};  // the parameters it is shown with
  // The video output before the composition changed it.
  RECT rcSavedInput{0, 0, 0, 0};
  RECT rcSavedOutput{0, 0, 0, 0};
  LONG nSavedTopVideo = 0;
  LONG nSavedBackColor = 0;
  bool OnScreen() const { return !bsParam.m_str || std::u16string_view(bsParam.m_str) != kCompositionOffScreen; }
};

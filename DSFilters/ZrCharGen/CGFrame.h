// Helpers of the generator's frame path: the packed timecode handed to the drawing, a frame's time,
// the named strings carried over to a new output frame, and the double rectangles (left, top,
// right, bottom; or x, y, width, height) of the output rectangle and the items.
#pragma once
#include "TypeLib/Quorvel.h"

// (hours & 0x7F) << 24 | minutes << 16 | seconds << 8 | frames, each of the last three at most
// 255; 0xFFFFFFFF when any part is negative.
DWORD CGTimecodePack(INT hours, INT minutes, INT seconds, INT frames);
// The frame's time; zeros for an object that is no frame (or none).
VX_TIME FrameTimeGet(IUnknown* frame);
// Every named string of `from` set on `to` under its name; E_NOINTERFACE when either frame has no
// named strings.
HRESULT FrameStringsCopy(IUnknown* from, IUnknown* to);

struct CGRect {
  double v[4];
};
// Whether the first two values differ (a NaN counts as different).
bool CGRectPosDiffers(const CGRect& a, const CGRect& b);
// (target - current) / steps for each value.
CGRect CGRectStep(const CGRect& current, const CGRect& target, int steps);
// All four values equal (a NaN makes them unequal).
bool CGRectEqual(const CGRect& a, const CGRect& b);
inline bool CGRectNotEqual(const CGRect& a, const CGRect& b) { return !CGRectEqual(a, b); }

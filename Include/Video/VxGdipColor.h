// The system's colour value (A, B, G, R from the high byte down) as a GDI+ colour.
#pragma once
#include <gdiplus.h>

#include "windows.h"

inline Gdiplus::Color GdipColor(DWORD abgr) {
  return Gdiplus::Color(BYTE(abgr >> 24), BYTE(abgr), BYTE(abgr >> 8), BYTE(abgr >> 16));
}

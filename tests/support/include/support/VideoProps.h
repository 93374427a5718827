// The video properties of an 8-bit UYVY picture, for tests that copy pictures in and out of cards.
#pragma once
#include "TypeLib/VxTypes.h"

namespace corvane::test {

inline VX_VID_PROPS UyvyProps(eVxVideoFormat format, LONG width, LONG height, eVxInterlace interlace) {
  VX_VID_PROPS p{};
  p.eVideoFormat = format;
  p.fccType = eQvCC_UYVY;
  p.nWidth = width;
  p.nHeight = height;
  p.nRowBytes = width * 2;
  p.eInterlace = interlace;
  return p;
}

}  // namespace corvane::test

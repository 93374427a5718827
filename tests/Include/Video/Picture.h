// A picture in memory for the converter tests: a buffer with its properties and plane record.
#pragma once
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "TypeLib/VxTypes.h"

namespace corvane::test {

struct Picture {
  VX_VID_PROPS props{};
  QV_VID_PTR ptr{};
  std::vector<BYTE> buffer;

  // A progressive custom picture; the height's sign is kept (positive RGB heights are bottom-up).
  Picture(eQvCC fcc, LONG width, LONG height, eVxInterlace interlace = eVxI_Progressive, BYTE fill = 0) {
    props.eVideoFormat = eVxVF_Custom;
    props.fccType = fcc;
    props.nWidth = width;
    props.nHeight = height;
    props.nRowBytes = FourCCRowBytes(static_cast<DWORD>(fcc), width);
    props.eInterlace = interlace;
    buffer.assign(static_cast<size_t>(VidPropsBufferSize(&props)) + 64, fill);
    FramePlanesSetup(&ptr, &props, buffer.data(), false);
  }
  BYTE* Plane(int i) const { return reinterpret_cast<BYTE*>(ptr.lpVideoPlanes[i]); }
  INT Step(int i) const { return ptr.cbVideoRowBytes[i]; }
  // Byte x of memory row y of plane i.
  BYTE& At(int i, int y, int x) const { return Plane(i)[static_cast<ptrdiff_t>(y) * Step(i) + x]; }
  std::vector<BYTE> Row(int i, int y) const {
    const BYTE* r = &At(i, y, 0);
    return std::vector<BYTE>(r, r + std::abs(Step(i)));
  }
};

}  // namespace corvane::test

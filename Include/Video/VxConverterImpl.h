// Helpers shared by the converter's source files: FourCC constants as DWORDs, plane-record
// addresses and checks, and the source path of its assertion and log lines.
#pragma once
#include <ipptypes.h>

#include <cstdlib>

#include "Base/VxLog.h"
#include "TypeLib/VxTypes.h"
#include "windows.h"

namespace VxConverterImpl {

inline constexpr const char* kConverterSource = "Include\\Video\\VxConverter";

// Writes the assertion line of `text` when the condition fails and returns the condition (the
// assertion service itself answers 3, not 0, while no log is open).
inline bool ConvCheck(bool condition, int line, const char* text) {
  if (!condition) _ASSERT_IMPL::__AssertEx(false, kConverterSource, line, text);
  return condition;
}
#define VX_CONV_ASSERT(cond, text) ::VxConverterImpl::ConvCheck(static_cast<bool>(cond), __LINE__, text)
#define VX_CONV_FAIL(text) ::VxConverterImpl::ConvCheck(false, __LINE__, text)

inline constexpr DWORD Fcc(eQvCC fcc) { return static_cast<DWORD>(fcc); }
inline constexpr DWORD kI420 = Fcc(eQvCC_I420), kYV12 = Fcc(eQvCC_YV12), kNV12 = Fcc(eQvCC_NV12),
                       kI422 = Fcc(eQvCC_I422), kYV16 = Fcc(eQvCC_YV16), kY422 = Fcc(eQvCC_Y422),
                       kY444 = Fcc(eQvCC_Y444), kYUY2 = Fcc(eQvCC_YUY2), kUYVY = Fcc(eQvCC_UYVY),
                       kHDYC = Fcc(eQvCC_HDYC), kYVYU = Fcc(eQvCC_YVYU), kv210 = Fcc(eQvCC_v210),
                       kr210 = Fcc(eQvCC_r210), kRGB24 = Fcc(eQvCC_RGB24), kRGB32 = Fcc(eQvCC_RGB32),
                       kARGB32 = Fcc(eQvCC_ARGB32), kRGB8 = Fcc(eQvCC_RGB8), kRGB565 = Fcc(eQvCC_RGB565),
                       kRGB555 = Fcc(eQvCC_RGB555);

inline LPBYTE Ptr(LONGLONG address) { return reinterpret_cast<LPBYTE>(static_cast<uintptr_t>(address)); }
inline LONGLONG Addr(const void* p) { return static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(p)); }

// Plane i has an address, a width, rows and a step.
inline bool PlaneValid(const QV_VID_PTR& vp, int i) {
  return vp.lpVideoPlanes[i] && vp.szVideoPlanes[i].cx && vp.szVideoPlanes[i].cy && vp.cbVideoRowBytes[i];
}

// Planes a format uses: three for planar YUV, two for NV12, one for the others.
int PlanesOf(DWORD fcc);

// Every plane the format uses is valid and the first step equals the properties' row bytes.
bool Img_VidPtrValid(const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props);

// A side of the bottom-up class stored bottom row first (positive height and step).
bool IsRGBBottomUp(DWORD fcc, LONG height, INT step);

// Linear resize of a whole plane of 1-, 3- or 4-byte pixels (replicated border); the library's status.
IppStatus ResizePlaneLinear(const BYTE* src, INT srcStep, IppiSize srcSize, BYTE* dst, INT dstStep, IppiSize dstSize,
                            INT channels);

// Plane 0 of a bottom-up picture described from its last row with a negative step.
inline void TopRowFirst(QV_VID_PTR* vp) {
  if (vp->cbVideoRowBytes[0] > 0 && vp->szVideoPlanes[0].cy > 0) {
    vp->lpVideoPlanes[0] += static_cast<LONGLONG>(vp->szVideoPlanes[0].cy - 1) * vp->cbVideoRowBytes[0];
    vp->cbVideoRowBytes[0] = -vp->cbVideoRowBytes[0];
  }
}

}  // namespace VxConverterImpl

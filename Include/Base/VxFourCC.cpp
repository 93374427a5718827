#include "Base/VxFourCC.h"

namespace {
constexpr DWORD Code(LONG fcc) { return static_cast<DWORD>(fcc); }
}  // namespace

INT FourCCBitsPerPixel(DWORD fcc) {
  switch (fcc) {
    case Code(eQvCC_r210):
    case Code(eQvCC_ARGB32):
    case Code(eQvCC_RGB32): return 32;
    case Code(eQvCC_IYU2):
    case Code(eQvCC_Y444):
    case Code(eQvCC_RGB24): return 24;
    case Code(eQvCC_v210): return 20;
    case Code(eQvCC_NV12):
    case Code(eQvCC_I422):
    case Code(eQvCC_YV16):
    case Code(eQvCC_Y422):
    case Code(eQvCC_YUY2):
    case Code(eQvCC_UYVY):
    case Code(eQvCC_YVYU):
    case Code(eQvCC_HDYC):
    case Code(eQvCC_RGB565):
    case Code(eQvCC_RGB555): return 16;
    case Code(eQvCC_I420):
    case Code(eQvCC_YV12): return 12;
    case Code(eQvCC_YVU9): return 9;
    case Code(eQvCC_RGB8): return 8;
    default: return 0;
  }
}

INT FourCCRowPixels(DWORD fcc, INT rowBytes) {
  switch (fcc) {
    case 0: return 0;
    case Code(eQvCC_v210): return rowBytes / 128 * 48;
    case Code(eQvCC_I420):
    case Code(eQvCC_NV12):
    case Code(eQvCC_YV12):
    case Code(eQvCC_I422):
    case Code(eQvCC_Y422):
    case Code(eQvCC_Y444):
    case Code(eQvCC_YV16): return rowBytes;
    default: {
      const INT bits = FourCCBitsPerPixel(fcc);
      return bits == 0 ? rowBytes : static_cast<INT>(static_cast<LONGLONG>(rowBytes) * 8 / bits);
    }
  }
}

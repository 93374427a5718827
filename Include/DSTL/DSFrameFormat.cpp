#include "DSTL/DSFrameFormat.h"

eDXGIFrameFormat FccToDXGIFormat(DWORD fcc) {
  switch (static_cast<eQvCC>(fcc)) {
    case eQvCC_r210:
      return eDXGI_R10G10B10A2_UNORM;
    case eQvCC_v210:
      return eDXGI_Y210;
    case eQvCC_I420:
    case eQvCC_NV12:
    case eQvCC_YV12:
      return eDXGI_NV12;
    case eQvCC_I422:
    case eQvCC_YUY2:
    case eQvCC_YV16:
    case eQvCC_HDYC:
    case eQvCC_YVYU:
    case eQvCC_UYVY:
      return eDXGI_YUY2;
    case eQvCC_RGB8:
      return eDXGI_R8_UNORM;
    default:
      return eDXGI_B8G8R8A8_UNORM;
  }
}

// The Direct3D texture format that holds a picture of a pixel format on the GPU.
#pragma once
#include "TypeLib/VxTypes.h"

// DXGI format numbers used for frame textures.
enum eDXGIFrameFormat : UINT {
  eDXGI_R10G10B10A2_UNORM = 24,
  eDXGI_R8_UNORM = 61,
  eDXGI_B8G8R8A8_UNORM = 87,
  eDXGI_NV12 = 103,
  eDXGI_YUY2 = 107,
  eDXGI_Y210 = 108,
};

// r210 -> R10G10B10A2, v210 -> Y210, 4:2:0 formats -> NV12, packed and planar 4:2:2 -> YUY2,
// RGB8 -> R8; every other format -> B8G8R8A8.
eDXGIFrameFormat FccToDXGIFormat(DWORD fcc);

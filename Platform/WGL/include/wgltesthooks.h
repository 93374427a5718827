// Test hooks of the WGL library: make the next pixel-format or context creation calls fail, as a
// driver without a suitable format or out of contexts would. Only tests include this header.
#pragma once
#include "win/base.h"

enum CorvaneWglFailure : INT {
  eCorvaneWglFail_None = 0,
  eCorvaneWglFail_SetPixelFormat = 1,  // SetPixelFormat answers FALSE (ERROR_INVALID_PIXEL_FORMAT)
  eCorvaneWglFail_CreateContext = 2,   // wglCreateContext answers null (ERROR_NO_SYSTEM_RESOURCES)
};

extern "C" {
// Every call of the named kind fails until the hook is set back to eCorvaneWglFail_None.
void CorvaneTestWglFail(CorvaneWglFailure failure);
}

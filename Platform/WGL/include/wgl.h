// WGL over headless EGL: the pixel format of a DC and OpenGL rendering contexts. A context is a
// desktop-GL compatibility-profile context on the process's one EGL display, Mesa's surfaceless
// platform, made current without a surface: all drawing goes to frame buffer objects and nothing is
// presented. libCorvaneWGL.so, linked only by what draws with OpenGL.
#pragma once
#include "wingdi.h"

CORVANE_DECLARE_HANDLE(HGLRC);
using PROC = void (*)();

extern "C" {

// Format 1, the one format there is, for any descriptor that asks for OpenGL; 0 with
// ERROR_INVALID_PARAMETER for a null or wrongly sized descriptor or one without
// PFD_SUPPORT_OPENGL, ERROR_DC_NOT_FOUND for an unknown DC.
INT ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* ppfd);
// Records the format on the DC (once; another format later fails).
BOOL SetPixelFormat(HDC hdc, INT format, const PIXELFORMATDESCRIPTOR* ppfd);
INT GetPixelFormat(HDC hdc);

// A new context for a DC that has a pixel format; null (ERROR_INVALID_PIXEL_FORMAT) without one,
// or when the driver gives no context.
HGLRC wglCreateContext(HDC hdc);
// Makes the context current on the calling thread (null, null: none current). A context current
// on another thread fails (ERROR_BUSY), as on Windows.
BOOL wglMakeCurrent(HDC hdc, HGLRC hglrc);
// Deletes the context; when it is current on the calling thread it is made not current first.
BOOL wglDeleteContext(HGLRC hglrc);
HGLRC wglGetCurrentContext();
HDC wglGetCurrentDC();
// The GL entry point or WGL extension of that name ("wglSwapIntervalEXT",
// "wglGetSwapIntervalEXT"); null for an unknown name.
PROC wglGetProcAddress(LPCSTR name);

// The swap interval of the current context, stored only (nothing is presented); FALSE without a
// current context or for a negative interval.
BOOL wglSwapIntervalEXT(INT interval);
INT wglGetSwapIntervalEXT();

}  // extern "C"

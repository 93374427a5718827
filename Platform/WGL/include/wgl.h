// WGL over headless EGL: the pixel format of a DC and OpenGL rendering contexts. A context is a
// desktop-GL compatibility-profile context on the process's one EGL display, Mesa's surfaceless
// platform, made current without a surface: all drawing goes to frame buffer objects and nothing is
// presented. libCorvaneWGL.so, linked only by what draws with OpenGL.
#pragma once
#include "wingdi.h"

CORVANE_DECLARE_HANDLE(HGLRC);
using PROC = void (*)();

struct POINTFLOAT {
  FLOAT x;
  FLOAT y;
};

// The measures of one glyph of wglUseFontOutlinesA, in em units.
struct GLYPHMETRICSFLOAT {
  FLOAT gmfBlackBoxX;
  FLOAT gmfBlackBoxY;
  POINTFLOAT gmfptGlyphOrigin;  // the upper left corner of the black box from the pen position
  FLOAT gmfCellIncX;            // the pen advance
  FLOAT gmfCellIncY;
};
using LPGLYPHMETRICSFLOAT = GLYPHMETRICSFLOAT*;

#define WGL_FONT_LINES 0
#define WGL_FONT_POLYGONS 1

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

// Display lists listBase + i of the glyphs of the DC's font for the bytes first + i (code page 1252),
// in em units with the pen at the origin: the outlines flattened to within `deviation` em (0: 1/100
// em), filled by the GLU tessellator with the non-zero rule (or drawn as line loops), extruded
// `extrusion` em towards -z with side walls and normals, each list ending with its pen advance.
// Needs a current context; FALSE without a font, when the face file cannot be read or for bytes
// past 255.
BOOL wglUseFontOutlinesA(HDC hdc, DWORD first, DWORD count, DWORD listBase, FLOAT deviation, FLOAT extrusion,
                         INT format, LPGLYPHMETRICSFLOAT lpgmf);

}  // extern "C"

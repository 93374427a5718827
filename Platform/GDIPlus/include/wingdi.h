// Device contexts of GDI: GetDC and ReleaseDC of a window of the window layer or of the screen,
// and the pixel-format slot of a DC that the WGL library records its format on. Nothing is drawn:
// a DC stands for a surface that is never shown. Beside them the table of GDI objects: bitmaps
// (device-independent sections of 24 or 32 bits a pixel, plain bitmaps of 32) and fonts (matched to a face
// file by fontconfig, measured by FreeType), read by GetObjectW, selected into a DC by
// SelectObject and freed by DeleteObject.
#pragma once
#include "win/base.h"
#include "win/bitmap.h"
#include "win/message.h"

#include <string>

CORVANE_DECLARE_HANDLE(HDC);
CORVANE_DECLARE_HANDLE(HBITMAP);
CORVANE_DECLARE_HANDLE(HPALETTE);
CORVANE_DECLARE_HANDLE(HRGN);
CORVANE_DECLARE_HANDLE(HFONT);
using HGDIOBJ = void*;
using COLORREF = DWORD;  // red in bits 0-7, green 8-15, blue 16-23

#define RGB(r, g, b) (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c) & 0xFF))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xFF))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xFF))

#define LF_FACESIZE 32

#define TRANSPARENT 1
#define OPAQUE 2
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define BS_SOLID 0

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};

struct LOGFONTW {
  LONG lfHeight;  // below 0: the em in pixels; above 0: the cell (ascent + descent); 0: 12 pixels
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0
#define TMPF_FIXED_PITCH 0x01  // set for a variable pitch, as in GDI
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;  // the pixels of a section, null for a plain bitmap
};

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

#define DIB_RGB_COLORS 0u

struct PIXELFORMATDESCRIPTOR {
  WORD nSize;
  WORD nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerType;
  BYTE bReserved;
  DWORD dwLayerMask;
  DWORD dwVisibleMask;
  DWORD dwDamageMask;
};
using PPIXELFORMATDESCRIPTOR = PIXELFORMATDESCRIPTOR*;
using LPPIXELFORMATDESCRIPTOR = PIXELFORMATDESCRIPTOR*;
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

#define PFD_DOUBLEBUFFER 0x00000001u
#define PFD_STEREO 0x00000002u
#define PFD_DRAW_TO_WINDOW 0x00000004u
#define PFD_DRAW_TO_BITMAP 0x00000008u
#define PFD_SUPPORT_GDI 0x00000010u
#define PFD_SUPPORT_OPENGL 0x00000020u
#define PFD_GENERIC_FORMAT 0x00000040u
#define PFD_GENERIC_ACCELERATED 0x00001000u
#define PFD_TYPE_RGBA 0
#define PFD_TYPE_COLORINDEX 1
#define PFD_MAIN_PLANE 0

// Glyph outlines and kerning (GetGlyphOutlineW, GetKerningPairsW).
struct FIXED {
  WORD fract;
  SHORT value;
};
struct MAT2 {
  FIXED eM11, eM12, eM21, eM22;
};
struct POINTFX {
  FIXED x, y;
};
struct GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  POINT gmptGlyphOrigin;
  SHORT gmCellIncX;
  SHORT gmCellIncY;
};
struct TTPOLYGONHEADER {
  DWORD cb;  // bytes of the contour, this header included
  DWORD dwType;
  POINTFX pfxStart;
};
struct TTPOLYCURVE {
  WORD wType;
  WORD cpfx;
  POINTFX apfx[1];
};
struct KERNINGPAIR {
  WORD wFirst;
  WORD wSecond;
  int iKernAmount;
};
static_assert(sizeof(FIXED) == 4 && sizeof(MAT2) == 16 && sizeof(POINTFX) == 8);
static_assert(sizeof(GLYPHMETRICS) == 20 && sizeof(TTPOLYGONHEADER) == 16 && sizeof(TTPOLYCURVE) == 12);
static_assert(sizeof(KERNINGPAIR) == 8);

#define GGO_METRICS 0u
#define GGO_BITMAP 1u
#define GGO_NATIVE 2u
#define GGO_BEZIER 3u
#define GGO_UNHINTED 0x0100u
#define TT_POLYGON_TYPE 24u
#define TT_PRIM_LINE 1u
#define TT_PRIM_QSPLINE 2u
#define TT_PRIM_CSPLINE 3u
#define GDI_ERROR 0xFFFFFFFFu

#define PT_CLOSEFIGURE 0x01
#define PT_LINETO 0x02
#define PT_BEZIERTO 0x04
#define PT_MOVETO 0x06

#ifndef ERROR_CAN_NOT_COMPLETE
#define ERROR_CAN_NOT_COMPLETE 1003
#endif
#ifndef ERROR_DC_NOT_FOUND
#define ERROR_DC_NOT_FOUND 1425
#endif
#ifndef ERROR_INVALID_PIXEL_FORMAT
#define ERROR_INVALID_PIXEL_FORMAT 2000
#endif

extern "C" {

// The DC of a window (one per window, the same handle on every call while the window lives) or,
// for a null window, a new DC of the screen. Null with ERROR_INVALID_WINDOW_HANDLE for a window
// that does not exist.
HDC GetDC(HWND hWnd);
// 1 when the DC was released; a window's DC stays valid (with its pixel format) while the window
// lives, a screen DC is gone.
INT ReleaseDC(HWND hWnd, HDC hDC);
// The window of a DC, null for a screen DC or an unknown one.
HWND WindowFromDC(HDC hDC);

// A memory DC (the reference DC is not used); DeleteDC frees it (FALSE for an unknown DC).
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);

// Path recording on a DC: BeginPath starts an empty path, TextOutW of the DC's font adds the
// text's opaque cell (a closed rectangle from the top-left corner along the top first) and then its
// glyph outlines (unhinted, y down, the cell's top at y), EndPath ends the recording and GetPath
// hands the points and types out (PT_MOVETO, PT_LINETO, PT_BEZIERTO, PT_CLOSEFIGURE): the count,
// or with `n` 0 the count needed; -1 without a finished path or with a short buffer.
BOOL BeginPath(HDC hdc);
BOOL EndPath(HDC hdc);
BOOL TextOutW(HDC hdc, INT x, INT y, LPCWSTR lpString, INT c);
INT GetPath(HDC hdc, POINT* apt, BYTE* aj, INT cpt);

// A font of the logical description, the same objects as CreateFontW.
HFONT CreateFontIndirectW(const LOGFONTW* lplf);

// The DC's font's glyph of a character: GGO_METRICS gives its metrics (pixels at the font's
// height, through the matrix); GGO_NATIVE (with or without GGO_UNHINTED; never hinted here) writes
// its outline as TTPOLYGONHEADER contours of TT_PRIM_LINE and TT_PRIM_QSPLINE records in 16.16
// pixels, y up from the baseline, and answers the bytes written (the bytes needed without a
// buffer; 0 for an empty glyph). GDI_ERROR without a font or matrix, for a short buffer or
// another format.
DWORD GetGlyphOutlineW(HDC hdc, UINT uChar, UINT fuFormat, GLYPHMETRICS* lpgm, DWORD cjBuffer, LPVOID pvBuffer,
                       const MAT2* lpmat2);
// The kerning pairs of the DC's font's kern table among the characters from U+0020 to U+024F, in pixels at
// its height, by the first character and then the second: the number written (all of them with a
// null buffer); 0 without a font. A face's table is read once and kept.
DWORD GetKerningPairsW(HDC hdc, DWORD nPairs, KERNINGPAIR* lpKernPair);

// Not Windows API: the pixel-format slot of a DC, for the WGL library. The set call fails
// (ERROR_INVALID_PIXEL_FORMAT) when the DC already has another format, as a window's format is set
// once; an unknown DC fails with ERROR_DC_NOT_FOUND. The get call answers 0 for none.
BOOL CorvaneDcSetPixelFormat(HDC hDC, INT format, const PIXELFORMATDESCRIPTOR* descriptor);
INT CorvaneDcGetPixelFormat(HDC hDC, PIXELFORMATDESCRIPTOR* descriptor);

// A device-independent section of 24 or 32 bits a pixel (BI_RGB, or 32-bit BI_BITFIELDS with the
// masks 0xFF0000, 0xFF00, 0xFF after the header; one plane, rows of whole 4-byte words) whose
// pixels the caller reaches through `bits`; null with ERROR_INVALID_PARAMETER for any other layout.
// The DC and the file mapping are not used.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD offset);
// A plain bitmap of 32 bits a pixel, one plane, rows top first, holding `lpBits` when given (else
// zeros).
HBITMAP CreateBitmap(INT nWidth, INT nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
// A font of the logical description: the face name (UTF-16, at most 31 characters) goes to
// fontconfig with the weight and slant, its aliases standing in for GDI's font mapper; null with
// ERROR_INVALID_PARAMETER when fontconfig finds no face file.
HFONT CreateFontW(INT cHeight, INT cWidth, INT cEscapement, INT cOrientation, INT cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName);
// A solid brush of the colour (its low three bytes); nothing paints with it, GetObjectW reads it
// back as a LOGBRUSH.
HBRUSH CreateSolidBrush(COLORREF color);
// TRANSPARENT or OPAQUE (the default); the mode before, 0 for an unknown DC or another mode.
INT SetBkMode(HDC hdc, INT mode);
INT GetBkMode(HDC hdc);
// LOGPIXELSX and LOGPIXELSY: 96 for every DC; 0 for other indices.
INT GetDeviceCaps(HDC hdc, INT index);
// Writes the BITMAP of a bitmap, the LOGBRUSH of a brush or the LOGFONTW of a font (at most `c` bytes); the bytes written,
// the size with a null `pv`, 0 for an unknown handle.
INT GetObjectW(HANDLE h, INT c, LPVOID pv);
// Frees a GDI object; FALSE for an unknown handle.
BOOL DeleteObject(HGDIOBJ ho);
// Without `lpvBits`: fills the header of `lpbmi` (biSize set by the caller) with the bitmap's
// size (a positive height: rows bottom first), its bit count, BI_RGB and biSizeImage; nonzero. With
// it: copies `cLines` rows from scan line `uStartScan` as BI_RGB pixels of the bitmap's bit count,
// bottom row first for a positive biHeight and top row first for a negative one; the number of
// rows copied. 0 for an unknown bitmap (ERROR_INVALID_HANDLE) or another bit count
// (ERROR_INVALID_PARAMETER). The DC is
// not used.
INT GetDIBits(HDC hdc, HBITMAP hbm, UINT uStartScan, UINT cLines, LPVOID lpvBits, BITMAPINFO* lpbmi, UINT usage);
// Selects a bitmap or font into a DC: the object of that kind selected before (null for none), or
// null (ERROR_INVALID_HANDLE) for an unknown DC or object.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// Rectangular regions and a DC's clip region. What SelectClipRgn and GetClipBox answer: the kind
// of the region, or RGN_ERROR for an unknown DC or region.
inline constexpr INT RGN_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2;
// A region of the rectangle between the two corners (in either order); free it with DeleteObject.
HRGN CreateRectRgn(INT x1, INT y1, INT x2, INT y2);
// Clips the DC to a copy of the region; a null region removes the clip.
INT SelectClipRgn(HDC hdc, HRGN hrgn);
// The clip rectangle of the DC within its selected bitmap (the whole bitmap without a clip);
// NULLREGION with an empty rectangle when nothing is left.
INT GetClipBox(HDC hdc, LPRECT lprect);
// The metrics of the DC's font at its height, in pixels; FALSE without a font or when its face
// file cannot be read.
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* lptm);

}  // extern "C"

// Not Windows API: the pixels of a bitmap of the table (rows top first, of the bitmap's bit count,
// `stride` bytes a row), for GDI+ and its copies; null for an unknown handle.
BYTE* CorvaneBitmapBits(HBITMAP bitmap, LONG* width, LONG* height, LONG* stride);
// Not Windows API: the font selected into a DC (null for none or an unknown DC), and the face
// file and face index fontconfig matched for a font (FALSE for an unknown handle), for the WGL
// library's outlines.
HFONT CorvaneDcFont(HDC hdc);
BOOL CorvaneFontFile(HFONT font, std::string* path, INT* faceIndex, LOGFONTW* logFont);

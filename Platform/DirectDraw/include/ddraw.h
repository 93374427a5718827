// DirectDraw as the transitions use it: the DirectDraw object of the module "DDRAW.DLL"
// (DirectDrawCreate, loaded by name), its cooperative level and system-memory surfaces of 32-bit
// pixels that are locked for the CPU.
#pragma once
#include "com/guid.h"
#include "com/unknown.h"
#include "win/base.h"

// The device context of the drawing layer, declared as that layer declares it.
struct HDC__;
using HDC = HDC__*;

// Bits for DDSURFACEDESC::dwFlags: each one marks a field of the description as holding a value,
// so a reader can tell a filled field from a leftover one. A request giving caps, height and width
// carries 0x1 | 0x2 | 0x4 = 0x7.
inline constexpr DWORD DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8,
                       DDSD_PIXELFORMAT = 0x1000, DDSD_LPSURFACE = 0x800;
// Bits for DDSCAPS::dwCaps, combined by OR: a plain off-screen surface in system memory is 0x40 |
// 0x800 = 0x840.
inline constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x40, DDSCAPS_SYSTEMMEMORY = 0x800, DDSCAPS_OWNDC = 0x40000;
// Bits for DDPIXELFORMAT::dwFlags, which decide the fields that count: DDPF_RGB the bit count and
// colour masks, DDPF_ALPHAPIXELS the alpha mask, DDPF_FOURCC the code in dwFourCC.
// DDPF_ALPHAPREMULT says the colours are already multiplied by alpha: white at alpha 0x80 is then
// stored as 0x80808080, not 0x80FFFFFF.
inline constexpr DWORD DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_ALPHAPREMULT = 0x8000;
// DDLOCK_WAIT makes a lock retry while the surface is busy drawing instead of failing at once. The
// other two are promises by the caller about how it will touch the memory.
inline constexpr DWORD DDLOCK_WAIT = 0x1, DDLOCK_READONLY = 0x10, DDLOCK_WRITEONLY = 0x20;
inline constexpr DWORD DDSCL_NORMAL = 0x8;

// These three are the plain COM codes under another name, so a switch cannot list both
// DDERR_INVALIDPARAMS and E_INVALIDARG: the case values would be equal.
#define DD_OK S_OK
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
// The top bit is set, which makes this a failure for SUCCEEDED and FAILED; the low 16 bits are the
// DirectDraw code, here 0x1AE = 430.
#define DDERR_SURFACEBUSY CORVANE_HR(0x887601AE)
#define DDERR_NOTLOCKED CORVANE_HR(0x887602E6)
#define DDERR_INVALIDPIXELFORMAT CORVANE_HR(0x88760091)

struct DDSCAPS {
  DWORD dwCaps;
};
using LPDDSCAPS = DDSCAPS*;

// An inclusive range of pixel values; a key of a single colour holds the same value in both
// fields.
struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};
using LPDDCOLORKEY = DDCOLORKEY*;

struct DDPIXELFORMAT {
  // The caller stores sizeof(DDPIXELFORMAT) here, eight DWORDs = 32, before passing the structure.
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  // Each mask selects one channel's bits within a pixel. For 32-bit ARGB they are 0x00FF0000 red,
  // 0x0000FF00 green, 0x000000FF blue and 0xFF000000 alpha.
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
};
using LPDDPIXELFORMAT = DDPIXELFORMAT*;

// Travels both ways: CreateSurface reads the wanted surface from it, while Lock reports the pitch
// and address of the pixels through it.
struct DDSURFACEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  // Height comes before width, so a positional initializer has to give them in that order.
  DWORD dwHeight;
  DWORD dwWidth;
  // Step between rows with this value, not with width * 4, since rows may be padded. With a pitch
  // of 1024, pixel (3, 2) of a 32-bit surface lies at 2 * 1024 + 3 * 4 = 2060 bytes from
  // lpSurface.
  LONG lPitch;  // bytes from one row to the next
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  // Usable only between Lock and the matching Unlock. With 8-byte pointers it sits at offset 40:
  // the nine 4-byte fields before it end at 36 and four bytes of padding follow.
  LPVOID lpSurface;  // the locked memory
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
};
using LPDDSURFACEDESC = DDSURFACEDESC*;
// Pins the layout for 8-byte pointers: 36 + 4 padding + 8 pointer + 32 colour keys + 32 pixel
// format + 4 caps = 116, rounded up to 120 for alignment. With 4-byte pointers the sum is 108 and
// the build stops here.
static_assert(sizeof(DDSURFACEDESC) == 120);

// Declared without a body because the signatures below only pass pointers to them; code that needs
// their members or size requires a full definition.
struct DDBLTFX;
struct DDBLTBATCH;
struct DDOVERLAYFX;
struct DDCAPS;
struct IDirectDrawClipper;
struct IDirectDrawPalette;
// Must be declared ahead of its definition, since the enumeration callback type below already
// names it.
struct IDirectDrawSurface;
struct PALETTEENTRY;
using LPDDENUMSURFACESCALLBACK = HRESULT(STDMETHODCALLTYPE*)(IDirectDrawSurface*, DDSURFACEDESC*, LPVOID);
using LPDDENUMMODESCALLBACK = HRESULT(STDMETHODCALLTYPE*)(DDSURFACEDESC*, LPVOID);

// Every operation of a surface in slot order; the surfaces here serve a few of them and answer
// E_NOTIMPL for the rest (DirectDrawSurfaceBase below).
struct IDirectDrawSurface : IUnknown {
  // Callers reach methods by position, so inserting, removing or reordering one shifts all that
  // follow. After IUnknown's three slots this is slot 3, Lock is 25 and Unlock 32.
  STDMETHOD(AddAttachedSurface)(IDirectDrawSurface* surface) PURE;
  STDMETHOD(AddOverlayDirtyRect)(LPRECT rect) PURE;
  STDMETHOD(Blt)(LPRECT dest, IDirectDrawSurface* source, LPRECT sourceRect, DWORD flags, DDBLTFX* fx) PURE;
  STDMETHOD(BltBatch)(DDBLTBATCH* batch, DWORD count, DWORD flags) PURE;
  STDMETHOD(BltFast)(DWORD x, DWORD y, IDirectDrawSurface* source, LPRECT sourceRect, DWORD trans) PURE;
  STDMETHOD(DeleteAttachedSurface)(DWORD flags, IDirectDrawSurface* surface) PURE;
  STDMETHOD(EnumAttachedSurfaces)(LPVOID context, LPDDENUMSURFACESCALLBACK callback) PURE;
  STDMETHOD(EnumOverlayZOrders)(DWORD flags, LPVOID context, LPDDENUMSURFACESCALLBACK callback) PURE;
  STDMETHOD(Flip)(IDirectDrawSurface* target, DWORD flags) PURE;
  STDMETHOD(GetAttachedSurface)(LPDDSCAPS caps, IDirectDrawSurface** surface) PURE;
  STDMETHOD(GetBltStatus)(DWORD flags) PURE;
  STDMETHOD(GetCaps)(LPDDSCAPS caps) PURE;
  STDMETHOD(GetClipper)(IDirectDrawClipper** clipper) PURE;
  STDMETHOD(GetColorKey)(DWORD flags, LPDDCOLORKEY key) PURE;
  // A successful GetDC is paired with ReleaseDC on the same surface, which takes back the context
  // handed out here.
  STDMETHOD(GetDC)(HDC* dc) PURE;
  STDMETHOD(GetFlipStatus)(DWORD flags) PURE;
  STDMETHOD(GetOverlayPosition)(LPLONG x, LPLONG y) PURE;
  STDMETHOD(GetPalette)(IDirectDrawPalette** palette) PURE;
  STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT format) PURE;
  STDMETHOD(GetSurfaceDesc)(DDSURFACEDESC* desc) PURE;
  STDMETHOD(Initialize)(IUnknown* ddraw, DDSURFACEDESC* desc) PURE;
  STDMETHOD(IsLost)() PURE;
  // A null `rect` means the whole surface; otherwise lpSurface points at the rectangle's top-left
  // pixel. Each successful call needs its own Unlock.
  STDMETHOD(Lock)(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event) PURE;
  STDMETHOD(ReleaseDC)(HDC dc) PURE;
  STDMETHOD(Restore)() PURE;
  STDMETHOD(SetClipper)(IDirectDrawClipper* clipper) PURE;
  STDMETHOD(SetColorKey)(DWORD flags, LPDDCOLORKEY key) PURE;
  STDMETHOD(SetOverlayPosition)(LONG x, LONG y) PURE;
  STDMETHOD(SetPalette)(IDirectDrawPalette* palette) PURE;
  // Takes the lpSurface address that Lock reported, not a rectangle.
  STDMETHOD(Unlock)(LPVOID surface) PURE;
  STDMETHOD(UpdateOverlay)
  (LPRECT sourceRect, IDirectDrawSurface* dest, LPRECT destRect, DWORD flags, DDOVERLAYFX* fx) PURE;
  STDMETHOD(UpdateOverlayDisplay)(DWORD flags) PURE;
  STDMETHOD(UpdateOverlayZOrder)(DWORD flags, IDirectDrawSurface* reference) PURE;
};
CORVANE_INTERFACE_ID(IDirectDrawSurface, "6C14DB81-A733-11CE-A521-0020AF0BE560");

// A surface that serves `Lock` and `Unlock` and overrides whatever else it serves; every other
// operation answers E_NOTIMPL. A reference-counting base answers IDirectDrawSurface for it.
struct DirectDrawSurfaceBase : IDirectDrawSurface {
  using Interface = IDirectDrawSurface;
  // Lock, Unlock and IUnknown's methods get no body in this struct, so it stays abstract until a
  // derived class supplies them. The stubs write nothing to their out parameters; callers must
  // check the result before reading those.
  STDMETHOD(AddAttachedSurface)(IDirectDrawSurface*) override { return E_NOTIMPL; }
  STDMETHOD(AddOverlayDirtyRect)(LPRECT) override { return E_NOTIMPL; }
  STDMETHOD(Blt)(LPRECT, IDirectDrawSurface*, LPRECT, DWORD, DDBLTFX*) override { return E_NOTIMPL; }
  STDMETHOD(BltBatch)(DDBLTBATCH*, DWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(BltFast)(DWORD, DWORD, IDirectDrawSurface*, LPRECT, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(DeleteAttachedSurface)(DWORD, IDirectDrawSurface*) override { return E_NOTIMPL; }
  STDMETHOD(EnumAttachedSurfaces)(LPVOID, LPDDENUMSURFACESCALLBACK) override { return E_NOTIMPL; }
  STDMETHOD(EnumOverlayZOrders)(DWORD, LPVOID, LPDDENUMSURFACESCALLBACK) override { return E_NOTIMPL; }
  STDMETHOD(Flip)(IDirectDrawSurface*, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetAttachedSurface)(LPDDSCAPS, IDirectDrawSurface**) override { return E_NOTIMPL; }
  STDMETHOD(GetBltStatus)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetCaps)(LPDDSCAPS) override { return E_NOTIMPL; }
  STDMETHOD(GetClipper)(IDirectDrawClipper**) override { return E_NOTIMPL; }
  STDMETHOD(GetColorKey)(DWORD, LPDDCOLORKEY) override { return E_NOTIMPL; }
  STDMETHOD(GetDC)(HDC*) override { return E_NOTIMPL; }
  STDMETHOD(GetFlipStatus)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetOverlayPosition)(LPLONG, LPLONG) override { return E_NOTIMPL; }
  STDMETHOD(GetPalette)(IDirectDrawPalette**) override { return E_NOTIMPL; }
  STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT) override { return E_NOTIMPL; }
  STDMETHOD(GetSurfaceDesc)(DDSURFACEDESC*) override { return E_NOTIMPL; }
  STDMETHOD(Initialize)(IUnknown*, DDSURFACEDESC*) override { return E_NOTIMPL; }
  // E_NOTIMPL is a failure code, so a caller comparing with DD_OK does not see a usable surface. A
  // surface whose callers poll this has to override it.
  STDMETHOD(IsLost)() override { return E_NOTIMPL; }
  STDMETHOD(ReleaseDC)(HDC) override { return E_NOTIMPL; }
  STDMETHOD(Restore)() override { return E_NOTIMPL; }
  STDMETHOD(SetClipper)(IDirectDrawClipper*) override { return E_NOTIMPL; }
  STDMETHOD(SetColorKey)(DWORD, LPDDCOLORKEY) override { return E_NOTIMPL; }
  STDMETHOD(SetOverlayPosition)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SetPalette)(IDirectDrawPalette*) override { return E_NOTIMPL; }
  STDMETHOD(UpdateOverlay)(LPRECT, IDirectDrawSurface*, LPRECT, DWORD, DDOVERLAYFX*) override { return E_NOTIMPL; }
  STDMETHOD(UpdateOverlayDisplay)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(UpdateOverlayZOrder)(DWORD, IDirectDrawSurface*) override { return E_NOTIMPL; }
};

// DirectDraw as a container offers it to a control, in slot order: the control finds the surface
// behind a device context it was given (GetSurfaceFromDC).
struct IDirectDraw3 : IUnknown {
  // The same slot rule holds here: Compact is slot 3, after IUnknown, and GetSurfaceFromDC is slot
  // 24, the last.
  STDMETHOD(Compact)() PURE;
  STDMETHOD(CreateClipper)(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) PURE;
  STDMETHOD(CreatePalette)(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** palette, IUnknown* outer) PURE;
  STDMETHOD(CreateSurface)(DDSURFACEDESC* desc, IDirectDrawSurface** surface, IUnknown* outer) PURE;
  STDMETHOD(DuplicateSurface)(IDirectDrawSurface* source, IDirectDrawSurface** copy) PURE;
  STDMETHOD(EnumDisplayModes)(DWORD flags, DDSURFACEDESC* desc, LPVOID context, LPDDENUMMODESCALLBACK callback) PURE;
  STDMETHOD(EnumSurfaces)(DWORD flags, DDSURFACEDESC* desc, LPVOID context, LPDDENUMSURFACESCALLBACK callback) PURE;
  STDMETHOD(FlipToGDISurface)() PURE;
  STDMETHOD(GetCaps)(DDCAPS* driverCaps, DDCAPS* helCaps) PURE;
  STDMETHOD(GetDisplayMode)(DDSURFACEDESC* desc) PURE;
  STDMETHOD(GetFourCCCodes)(DWORD* count, DWORD* codes) PURE;
  STDMETHOD(GetGDISurface)(IDirectDrawSurface** surface) PURE;
  STDMETHOD(GetMonitorFrequency)(DWORD* frequency) PURE;
  STDMETHOD(GetScanLine)(DWORD* line) PURE;
  STDMETHOD(GetVerticalBlankStatus)(BOOL* inBlank) PURE;
  STDMETHOD(Initialize)(GUID* driver) PURE;
  STDMETHOD(RestoreDisplayMode)() PURE;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) PURE;
  STDMETHOD(SetDisplayMode)(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate, DWORD flags) PURE;
  STDMETHOD(WaitForVerticalBlank)(DWORD flags, HANDLE event) PURE;
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS caps, DWORD* total, DWORD* free) PURE;
  // The surface comes back through `surface` as an interface pointer, which by COM's rules the
  // caller releases when done.
  STDMETHOD(GetSurfaceFromDC)(HDC dc, IDirectDrawSurface** surface) PURE;
};
CORVANE_INTERFACE_ID(IDirectDraw3, "618F8AD4-8B7A-11D0-8FCC-00C04FD9189D");

// A DirectDraw object that serves GetSurfaceFromDC and overrides whatever else it serves; every
// other operation answers E_NOTIMPL.
struct DirectDraw3Base : IDirectDraw3 {
  using Interface = IDirectDraw3;
  // `override` ties each stub to its declaration in IDirectDraw3, so a signature changed in only
  // one place fails to compile.
  STDMETHOD(Compact)() override { return E_NOTIMPL; }
  STDMETHOD(CreateClipper)(DWORD, IDirectDrawClipper**, IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(CreatePalette)(DWORD, PALETTEENTRY*, IDirectDrawPalette**, IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(CreateSurface)(DDSURFACEDESC*, IDirectDrawSurface**, IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(DuplicateSurface)(IDirectDrawSurface*, IDirectDrawSurface**) override { return E_NOTIMPL; }
  STDMETHOD(EnumDisplayModes)(DWORD, DDSURFACEDESC*, LPVOID, LPDDENUMMODESCALLBACK) override { return E_NOTIMPL; }
  STDMETHOD(EnumSurfaces)(DWORD, DDSURFACEDESC*, LPVOID, LPDDENUMSURFACESCALLBACK) override { return E_NOTIMPL; }
  STDMETHOD(FlipToGDISurface)() override { return E_NOTIMPL; }
  STDMETHOD(GetCaps)(DDCAPS*, DDCAPS*) override { return E_NOTIMPL; }
  STDMETHOD(GetDisplayMode)(DDSURFACEDESC*) override { return E_NOTIMPL; }
  STDMETHOD(GetFourCCCodes)(DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(GetGDISurface)(IDirectDrawSurface**) override { return E_NOTIMPL; }
  STDMETHOD(GetMonitorFrequency)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(GetScanLine)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(GetVerticalBlankStatus)(BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(Initialize)(GUID*) override { return E_NOTIMPL; }
  STDMETHOD(RestoreDisplayMode)() override { return E_NOTIMPL; }
  STDMETHOD(SetCooperativeLevel)(HWND, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(SetDisplayMode)(DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(WaitForVerticalBlank)(DWORD, HANDLE) override { return E_NOTIMPL; }
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS, DWORD*, DWORD*) override { return E_NOTIMPL; }
  // Has a body here, unlike Lock and Unlock in DirectDrawSurfaceBase, so the compiler does not
  // demand an override; a class without one answers E_NOTIMPL at run time.
  STDMETHOD(GetSurfaceFromDC)(HDC, IDirectDrawSurface**) override { return E_NOTIMPL; }
};

// Not a base of IDirectDraw3, and laid out differently: CreateSurface is slot 4 here but slot 6
// there. A pointer to one must never be cast to the other; QueryInterface is the way across.
struct IDirectDraw : IUnknown {
  // DirectDraw expects the cooperative level to be set before the first CreateSurface.
  // DDSCL_NORMAL asks for ordinary windowed behaviour, without exclusive use of the display.
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) PURE;
  // System-memory surfaces of 32-bit pixels (caps, width and height are read).
  STDMETHOD(CreateSurface)(DDSURFACEDESC* desc, IDirectDrawSurface** surface, IUnknown* outer) PURE;
};
CORVANE_INTERFACE_ID(IDirectDraw, "6C14DB80-A733-11CE-A521-0020AF0BE560");

using LPDIRECTDRAWCREATE = HRESULT (*)(GUID* driver, IDirectDraw** ddraw, IUnknown* outer);

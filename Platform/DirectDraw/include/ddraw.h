// DirectDraw as the transitions use it: the DirectDraw object of the module "DDRAW.DLL"
// (DirectDrawCreate, loaded by name), its cooperative level and system-memory surfaces of 32-bit
// pixels that are locked for the CPU.
#pragma once
#include "com/guid.h"
#include "com/unknown.h"
#include "win/base.h"

inline constexpr DWORD DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8,
                       DDSD_PIXELFORMAT = 0x1000, DDSD_LPSURFACE = 0x800;
inline constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x40, DDSCAPS_SYSTEMMEMORY = 0x800;
inline constexpr DWORD DDPF_ALPHAPIXELS = 0x1, DDPF_RGB = 0x40, DDPF_ALPHAPREMULT = 0x8000;
inline constexpr DWORD DDLOCK_WAIT = 0x1, DDLOCK_READONLY = 0x10, DDLOCK_WRITEONLY = 0x20;
inline constexpr DWORD DDSCL_NORMAL = 0x8;

#define DD_OK S_OK
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_SURFACEBUSY CORVANE_HR(0x887601AE)
#define DDERR_NOTLOCKED CORVANE_HR(0x887602E6)
#define DDERR_INVALIDPIXELFORMAT CORVANE_HR(0x88760091)

struct DDSCAPS {
  DWORD dwCaps;
};

struct DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
};

struct DDSURFACEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;      // bytes from one row to the next
  LPVOID lpSurface;  // the locked memory
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
};

struct IDirectDrawSurface : IUnknown {
  // The whole surface only (rect null); the description gets the memory, its pitch and size.
  STDMETHOD(Lock)(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event) PURE;
  STDMETHOD(Unlock)(LPVOID surface) PURE;
  STDMETHOD(GetSurfaceDesc)(DDSURFACEDESC* desc) PURE;
};
CORVANE_INTERFACE_ID(IDirectDrawSurface, "6C14DB81-A733-11CE-A521-0020AF0BE560");

struct IDirectDraw : IUnknown {
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) PURE;
  // System-memory surfaces of 32-bit pixels (caps, width and height are read).
  STDMETHOD(CreateSurface)(DDSURFACEDESC* desc, IDirectDrawSurface** surface, IUnknown* outer) PURE;
};
CORVANE_INTERFACE_ID(IDirectDraw, "6C14DB80-A733-11CE-A521-0020AF0BE560");

using LPDIRECTDRAWCREATE = HRESULT (*)(GUID* driver, IDirectDraw** ddraw, IUnknown* outer);

// The DirectDraw object and its system-memory surfaces: 32-bit pixels in memory of their own,
// locked whole for the CPU, one lock at a time.
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "com/refcounted.h"
#include "ddraw.h"

namespace {

// DirectDrawCreate hands out a CDirectDraw, whose CreateSurface checks the request, builds a
// CDDSurface and gives the caller its only reference. A surface owns zeroed pixels whose address
// Lock exposes until Unlock; the mutex guards just the m_locked flag, not the pixels. Both
// creation paths null the out pointer before any later check, so a failed call leaves no stale
// pointer behind.
constexpr DWORD kMaxSide = 16384;

class CDDSurface : public CRefCounted<CDDSurface, DirectDrawSurfaceBase> {
 public:
  CDDSurface(DWORD width, DWORD height) : m_width(width), m_height(height) {}
  // Kept apart from the constructor so that running out of memory comes back as false, which
  // CreateSurface turns into DDERR_OUTOFMEMORY, instead of an exception crossing the COM boundary.
  bool Allocate() {
    try {
      m_pixels.assign(static_cast<size_t>(m_width) * m_height * 4, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  STDMETHOD(Lock)(RECT* rect, DDSURFACEDESC* desc, DWORD, HANDLE) override {
    if (!desc) return DDERR_INVALIDPARAMS;
    if (rect) {
      const bool whole = rect->left == 0 && rect->top == 0 && rect->right == static_cast<LONG>(m_width) &&
                         rect->bottom == static_cast<LONG>(m_height);
      if (!whole) return DDERR_INVALIDPARAMS;  // whole surfaces only
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // A second lock is refused at once, even from the same thread, so one surface cannot serve as
    // both input and output of a transform.
    if (m_locked) return DDERR_SURFACEBUSY;
    m_locked = true;
    // Must come before the two lines below: Describe zeroes the whole structure and would wipe the
    // pointer and flags.
    Describe(desc);
    desc->dwFlags |= DDSD_PITCH | DDSD_LPSURFACE;
    desc->lpSurface = m_pixels.data();
    return DD_OK;
  }
  STDMETHOD(Unlock)(LPVOID) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_locked) return DDERR_NOTLOCKED;
    m_locked = false;
    return DD_OK;
  }
  STDMETHOD(GetSurfaceDesc)(DDSURFACEDESC* desc) override {
    if (!desc) return DDERR_INVALIDPARAMS;
    Describe(desc);
    return DD_OK;
  }

 private:
  void Describe(DDSURFACEDESC* desc) const {
    std::memset(desc, 0, sizeof(*desc));
    desc->dwSize = sizeof(*desc);
    desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc->dwWidth = m_width;
    desc->dwHeight = m_height;
    // Rows are packed without padding: a width of 640 gives a pitch of 2560 bytes.
    desc->lPitch = static_cast<LONG>(m_width * 4);
    desc->ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY | DDSCAPS_OFFSCREENPLAIN;
    desc->ddpfPixelFormat = {sizeof(DDPIXELFORMAT), DDPF_RGB | DDPF_ALPHAPIXELS | DDPF_ALPHAPREMULT, 0, 32,
                             0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  }

  const DWORD m_width, m_height;
  std::vector<BYTE> m_pixels;
  std::mutex m_lock;
  bool m_locked = false;
};

class CDirectDraw : public CRefCounted<CDirectDraw, IDirectDraw> {
 public:
  STDMETHOD(SetCooperativeLevel)(HWND, DWORD flags) override {
    return flags == DDSCL_NORMAL ? DD_OK : DDERR_INVALIDPARAMS;  // a shared, windowed use only
  }
  STDMETHOD(CreateSurface)(DDSURFACEDESC* desc, IDirectDrawSurface** surface, IUnknown* outer) override {
    if (!surface) return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    if (!desc || outer) return DDERR_INVALIDPARAMS;
    const DWORD need = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    if ((desc->dwFlags & need) != need || !(desc->ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY)) return DDERR_INVALIDPARAMS;
    // With both sides at 16384 the pixels take 1 GiB, and the pitch of 65536 still fits a LONG.
    if (desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth > kMaxSide || desc->dwHeight > kMaxSide)
      return DDERR_INVALIDPARAMS;
    CComPtr<CDDSurface> made = CDDSurface::Make(desc->dwWidth, desc->dwHeight);
    // On failure the smart pointer frees the half-built surface.
    if (!made || !made->Allocate()) return DDERR_OUTOFMEMORY;
    *surface = made.Detach();
    return DD_OK;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DirectDrawCreate(GUID* driver, IDirectDraw** ddraw,
                                                                           IUnknown* outer) {
  if (!ddraw) return DDERR_INVALIDPARAMS;
  *ddraw = nullptr;
  if (driver || outer) return DDERR_INVALIDPARAMS;  // the default driver only
  CComPtr<CDirectDraw> made = CDirectDraw::Make();
  if (!made) return DDERR_OUTOFMEMORY;
  *ddraw = made.Detach();
  return DD_OK;
}

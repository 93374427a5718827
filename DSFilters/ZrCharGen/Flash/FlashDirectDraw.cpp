/*
 * Gives the control a 32-bit off-screen surface to draw on and copies the finished picture out as
 * a frame in the caller's pixel format. Resize must first build the bitmap and its DC; the control
 * then draws between Lock and Unlock, and CopyFrameTo converts the pixels through scratch buffers
 * that are kept from frame to frame. The object lock keeps drawing and copying apart, and a
 * changed flag set by Lock tells CopyFrameTo whether the picture is new. CDirectDraw3 owns the one
 * surface and finds it again from its DC.
 */
#include "Flash/FlashDirectDraw.h"
#include "Flash/FlashObject.h"

#include <algorithm>
#include <cstring>

#include "Base/VxBlobAlloc.h"
#include "CGPixels.h"
#include "win/memory.h"
#include "win/sysinfo.h"

namespace {

constexpr DWORD kDescriptionSize = 120;  // DDSURFACEDESC of a 64-bit process
static_assert(sizeof(DDSURFACEDESC) == kDescriptionSize);

size_t AllocationGranularity() {
  static const size_t granularity = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<size_t>(info.dwAllocationGranularity ? info.dwAllocationGranularity : 65536);
  }();
  return granularity;
}

// The 40-byte header of a top-down 32-bit section and its three colour masks.
struct SectionInfo {
  BITMAPINFOHEADER header;
  DWORD masks[3];
};

// The negative height puts the top row first in memory, which the row arithmetic in DescribeLock
// and FillRows relies on. With BI_BITFIELDS the three masks must directly follow the header.
SectionInfo TopDownSection(int width, int height) {
  const DWORD bytes = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  return SectionInfo{{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_BITFIELDS, bytes, 0, 0, 0, 0},
                     {0x00FF0000, 0x0000FF00, 0x000000FF}};
}

// A zero error code would turn into S_OK, so a failure without a code is reported as E_FAIL.
HRESULT LastErrorOrFail() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

// ---- CFlashScratch ----

bool CFlashScratch::Grow(size_t size) {
  if (size <= m_capacity) return true;
  Free();
  if (size > CVirtualAlloc::kMaxSize) return false;
  BYTE* data = nullptr;
  DWORD pages = 0;
  if (!CVirtualAlloc::Allocate(static_cast<DWORD>(size), &data, &pages)) return false;
  const size_t unit = AllocationGranularity();
  m_data = data;
  m_capacity = (size + unit - 1) / unit * unit;
  return true;
}

void CFlashScratch::Free() {
  CVirtualAlloc::Free(m_data);
  m_data = nullptr;
  m_capacity = 0;
}

// ---- CDirectDrawSurface ----

CDirectDrawSurface::~CDirectDrawSurface() { DeleteBitmap(); }

STDMETHODIMP CDirectDrawSurface::GetDC(HDC* dc) {
  if (!dc) return E_INVALIDARG;
  ObjectLock lock(this);
  *dc = m_dc;
  return S_OK;
}

// The surface lock stays held until Unlock: the control writes pixels while no frame is read.
STDMETHODIMP CDirectDrawSurface::Lock(RECT* rect, DDSURFACEDESC* desc, DWORD, HANDLE) {
  if (!desc) return E_POINTER;
  if (desc->dwSize != kDescriptionSize) return E_INVALIDARG;
  // Taken only after the argument checks, so a refused call holds nothing and must not be paired
  // with Unlock. ClearArea takes the same lock again on this thread, so the lock has to be
  // re-entrant.
  CComObjectRootEx_DD::Lock();
  ClearArea(rect);
  DescribeLock(rect, desc);
  m_changed = true;
  return S_OK;
}

STDMETHODIMP CDirectDrawSurface::Unlock(LPVOID) {
  CComObjectRootEx_DD::Unlock();
  return S_OK;
}

// A rectangle reaching outside the surface hands out the corner of its part inside, never a
// pointer outside the bitmap.
void CDirectDrawSurface::DescribeLock(const RECT* rect, DDSURFACEDESC* desc) const {
  desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_LPSURFACE;
  // Size and pitch describe the whole surface even when only a rectangle is locked; just lpSurface
  // depends on the rectangle.
  desc->dwHeight = static_cast<DWORD>(m_height);
  desc->dwWidth = static_cast<DWORD>(m_width);
  desc->lPitch = m_width * 4;
  DDPIXELFORMAT& format = desc->ddpfPixelFormat;
  format.dwSize = sizeof(DDPIXELFORMAT);
  format.dwFlags |= DDPF_RGB | DDPF_FOURCC;
  format.dwFourCC = 0;
  format.dwRGBBitCount = 32;
  format.dwRBitMask = 0x00FF0000;
  format.dwGBitMask = 0x0000FF00;
  format.dwBBitMask = 0x000000FF;
  format.dwRGBAlphaBitMask = 0;
  desc->ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY | DDSCAPS_OWNDC;
  LONG left = 0, top = 0;
  if (rect && m_width > 0 && m_height > 0) {
    left = std::clamp<LONG>(rect->left, 0, m_width - 1);
    top = std::clamp<LONG>(rect->top, 0, m_height - 1);
  }
  // On a 100 x 50 surface, left -5 and top 60 are clamped to 0 and 49, giving byte offset (100 *
  // 49 + 0) * 4 = 19600.
  desc->lpSurface = m_pixels ? m_pixels + (static_cast<size_t>(m_width) * top + left) * 4 : nullptr;
}

void CDirectDrawSurface::ClearArea(const RECT* rect) {
  ObjectLock lock(this);
  if (!m_pixels || m_width == 0 || m_height == 0) return;
  if (!rect || (rect->left == 0 && rect->top == 0 && rect->right == m_width && rect->bottom == m_height)) {
    FillRows(0, 0, m_width, m_height);
    return;
  }
  if (rect->left > rect->right || rect->top > rect->bottom) return;
  // Right and bottom are exclusive. On a 100 x 50 surface the rectangle (-10, 40, 30, 60) fills
  // columns 0 to 29 of rows 40 to 49; one wholly outside fills nothing.
  const LONG left = std::max<LONG>(rect->left, 0), top = std::max<LONG>(rect->top, 0);
  const LONG right = std::min<LONG>(rect->right, m_width), bottom = std::min<LONG>(rect->bottom, m_height);
  if (left < right && top < bottom) FillRows(left, top, right, bottom);
}

void CDirectDrawSurface::FillRows(LONG left, LONG top, LONG right, LONG bottom) {
  for (LONG y = top; y < bottom; ++y) {
    auto* row = reinterpret_cast<DWORD*>(m_pixels + static_cast<size_t>(m_width) * y * 4);
    std::fill(row + left, row + right, m_fillValue);
  }
}

void CDirectDrawSurface::SetFillValue(DWORD value) {
  ObjectLock lock(this);
  m_fillValue = value;
}

DWORD CDirectDrawSurface::GetFillValue() {
  ObjectLock lock(this);
  return m_fillValue;
}

void CDirectDrawSurface::SetKeepPremultiplied(bool keep) {
  ObjectLock lock(this);
  m_keepPremultiplied = keep;
}

// Replaces the DC as well, so one obtained earlier from GetDC is no longer valid. The new bitmap
// starts zeroed, not filled with the fill value, and counts as unchanged until the next Lock.
HRESULT CDirectDrawSurface::Resize(int width, int height) {
  ObjectLock lock(this);
  m_width = width;
  m_height = height;
  m_changed = false;
  m_scratch.Free();
  m_scratchStale = true;
  return RecreateBitmap();
}

HRESULT CDirectDrawSurface::RecreateBitmap() {
  DeleteBitmap();
  m_dc = CreateCompatibleDC(nullptr);
  if (!m_dc) return LastErrorOrFail();
  const SectionInfo info = TopDownSection(m_width, m_height);
  void* bits = nullptr;
  // Clears any older error, so that a failure here is not reported with an unrelated code.
  SetLastError(0);
  m_bitmap = CreateDIBSection(m_dc, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!m_bitmap || !bits) {
    // Read before DeleteBitmap, whose own calls could overwrite the last error.
    const HRESULT hr = LastErrorOrFail();
    DeleteBitmap();
    return hr;
  }
  m_pixels = static_cast<BYTE*>(bits);
  std::memset(m_pixels, 0, static_cast<size_t>(m_width) * m_height * 4);
  SelectObject(m_dc, m_bitmap);
  return S_OK;
}

// S_FALSE still means a filled buffer: zeroes when there is no bitmap, otherwise the same picture
// converted again. A failed conversion leaves the changed flag set, so the next successful copy
// still reports a new frame.
HRESULT CDirectDrawSurface::CopyFrameTo(BYTE* buffer, DWORD format, LONG stride) {
  if (!buffer || format == 0 || stride == 0) return E_INVALIDARG;
  ObjectLock lock(this);
  if (m_width == 0 || m_height == 0) return E_INVALIDARG;
  const LONG rowStep = stride < 0 ? -stride : stride;
  if (!m_pixels) {
    std::memset(buffer, 0, static_cast<size_t>(rowStep) * m_height);
    return S_FALSE;
  }
  // The row direction moves from the stride into the sign of the height: for 320 x 240, stride
  // 1280 gives height -240 and stride -1280 gives 240, both with a row step of 1280.
  const FlashFrameSize size{m_width, stride > 0 ? -m_height : m_height};
  if (!SizeScratch(format, size)) return E_OUTOFMEMORY;
  const BYTE* source = FrameSource();
  if (!source) return E_OUTOFMEMORY;
  const HRESULT hr = ConvertArgbFrame(source, m_width * 4, format, buffer, rowStep, size, m_scratch.Data());
  if (FAILED(hr)) return hr;
  if (!m_changed) return S_FALSE;
  m_changed = false;
  return S_OK;
}

bool CDirectDrawSurface::SizeScratch(DWORD format, FlashFrameSize size) {
  if (format == m_scratchFormat && !m_scratchStale) return true;
  m_scratchFormat = format;
  if (!m_scratch.Grow(ConversionScratchSize(format, size))) return false;
  m_scratchStale = false;
  return true;
}

const BYTE* CDirectDrawSurface::FrameSource() {
  if (m_keepPremultiplied) return m_pixels;
  const size_t pixels = static_cast<size_t>(m_width) * m_height;
  // The straight-alpha pixels go to a separate buffer because the bitmap must stay premultiplied
  // for later drawing and copies.
  if (!m_straightCopy.Grow(pixels * 4)) return nullptr;
  UnpremultiplyAlphaRow(m_straightCopy.Data(), m_pixels, pixels);
  return m_straightCopy.Data();
}

void CDirectDrawSurface::DeleteBitmap() {
  // The DC goes first, since GDI does not delete a bitmap that is still selected into one.
  if (m_dc) DeleteDC(m_dc);
  if (m_bitmap) DeleteObject(m_bitmap);
  m_dc = nullptr;
  m_bitmap = nullptr;
  m_pixels = nullptr;
}

// ---- CDirectDraw3 ----

HRESULT CDirectDraw3::FinalConstruct() {
  CComPtr<CComObject<CDirectDrawSurface>> surface;
  // A failed creation does not fail this object; GetSurfaceFromDC then answers E_FAIL.
  if (SUCCEEDED(FlashCreateObject(surface))) m_surface.Set(surface);
  return S_OK;
}

CComPtr<CComObject<CDirectDrawSurface>> CDirectDraw3::Surface() const {
  CComPtr<CComObject<CDirectDrawSurface>> surface;
  // Attach takes over the reference that Get hands out, without adding another.
  surface.Attach(m_surface.Get());
  return surface;
}

STDMETHODIMP CDirectDraw3::GetSurfaceFromDC(HDC dc, IDirectDrawSurface** surface) {
  if (!surface) return E_POINTER;
  *surface = nullptr;
  const CComPtr<CComObject<CDirectDrawSurface>> own = Surface();
  if (!own) return E_FAIL;
  HDC ownDc = nullptr;
  own->GetDC(&ownDc);
  if (dc != ownDc) return E_FAIL;
  return own->QueryInterface(IID_IDirectDrawSurface, reinterpret_cast<void**>(surface));
}

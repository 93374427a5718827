// The DirectDraw object a Flash control finds through its site, and the one drawing surface it owns:
// a 32-bit B G R A bitmap in memory with a memory device context of its own. The control draws
// premultiplied colour into the device context or into a lock of the surface; both land in the same
// pixels, which CopyFrameTo turns into the frame a Flash item reads.
#pragma once
#include "Base/VxAutoObj.h"
#include "Flash/FlashFrameConvert.h"
#include "Flash/FlashShell.h"
#include "atlcom.h"
#include "ddraw.h"
#include "wingdi.h"

// Committed read/write pages that only grow: a larger size replaces the block (its contents are not
// kept); the capacity counts in whole units of the system's allocation granularity.
class CFlashScratch {
 public:
  CFlashScratch() = default;
  CFlashScratch(const CFlashScratch&) = delete;
  CFlashScratch& operator=(const CFlashScratch&) = delete;
  ~CFlashScratch() { Free(); }

  // At least `size` bytes; false (and nothing held) when the pages are refused.
  bool Grow(size_t size);
  void Free();
  BYTE* Data() const { return m_data; }
  size_t Capacity() const { return m_capacity; }

 private:
  BYTE* m_data = nullptr;
  size_t m_capacity = 0;
};

// The surface's root: an interlocked reference count and the surface lock, a re-entrant critical
// section that the control holds from Lock to Unlock.
using CComObjectRootEx_DD = CComObjectRootEx<CComMultiThreadModel>;

class CDirectDrawSurface : public CComObjectRootEx_DD, public DirectDrawSurfaceBase {
 public:
  BEGIN_COM_MAP(CDirectDrawSurface)
  COM_INTERFACE_ENTRY(IDirectDrawSurface)
  END_COM_MAP()

  CDirectDrawSurface() = default;
  ~CDirectDrawSurface();

  // ---- IDirectDrawSurface ----
  STDMETHOD(GetDC)(HDC* dc) override;
  STDMETHOD(ReleaseDC)(HDC) override { return S_OK; }
  STDMETHOD(Lock)(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event) override;
  STDMETHOD(Unlock)(LPVOID) override;

  // ---- what the site and the frame read use ----
  // The B G R A value (a little-endian word) every locked area is cleared to.
  void SetFillValue(DWORD value);
  DWORD GetFillValue();
  // Frames are converted from the premultiplied pixels as they are, or from a straight-alpha copy.
  void SetKeepPremultiplied(bool keep);
  // A new size: the changed flag cleared, the conversion scratch freed and a new bitmap of zero
  // pixels; the HRESULT of the last error (or E_FAIL) when the bitmap cannot be made.
  HRESULT Resize(int width, int height);
  // Reads the picture into `buffer` in `format` with row step `stride` (a positive stride: RGB rows
  // bottom-up, YUV rows top-down; a negative one the other way): S_OK when something was drawn
  // since the last read, S_FALSE when not.
  HRESULT CopyFrameTo(BYTE* buffer, DWORD format, LONG stride);

 private:
  // Clears the part of `rect` (null: all) inside the surface to the fill value.
  void ClearArea(const RECT* rect);
  void FillRows(LONG left, LONG top, LONG right, LONG bottom);
  void DescribeLock(const RECT* rect, DDSURFACEDESC* desc) const;
  HRESULT RecreateBitmap();
  void DeleteBitmap();
  // Sizes the scratch for a conversion into `format`; false when it cannot be had.
  bool SizeScratch(DWORD format, FlashFrameSize size);
  // The source of a frame read: the pixels, or their straight-alpha copy; null when it cannot be made.
  const BYTE* FrameSource();

  int m_width = 0, m_height = 0;
  DWORD m_fillValue = 0;
  bool m_changed = false;
  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  BYTE* m_pixels = nullptr;
  CFlashScratch m_scratch;
  DWORD m_scratchFormat = 0;
  bool m_scratchStale = true;  // resized since the scratch was last sized
  bool m_keepPremultiplied = true;
  CFlashScratch m_straightCopy;
};

// The DirectDraw object a site hands out for IID_IDirectDraw3: it finds its surface from the
// surface's device context and answers E_NOTIMPL for everything else.
class CDirectDraw3 : public CComObjectRootEx<CComSingleThreadModel>,
                     public IDebugQueryInterface,
                     public DirectDraw3Base {
 public:
  BEGIN_COM_MAP(CDirectDraw3)
  COM_INTERFACE_ENTRY(IDebugQueryInterface)
  COM_INTERFACE_ENTRY(IDirectDraw3)
  END_COM_MAP()

  // Creates the surface; a failed creation leaves it empty and the object is made all the same.
  HRESULT FinalConstruct();

  STDMETHOD(GetSurfaceFromDC)(HDC dc, IDirectDrawSurface** surface) override;

  // The surface with a reference (null when it could not be made).
  CComPtr<CComObject<CDirectDrawSurface>> Surface() const;

 private:
  CAutoObj<CComObject<CDirectDrawSurface>> m_surface;
};

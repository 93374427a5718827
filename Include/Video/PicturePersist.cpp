/*
 * Copies a GDI bitmap into a header and a block of rows with two GetDIBits calls on the screen's
 * device context. The first has no buffer and only fills the header, from which the block is
 * sized; the second fetches the rows. The caller receives the block only when the second call
 * succeeds, otherwise it is freed here.
 */
#include "Video/PicturePersist.h"

#include <cstdint>

#include "windows.h"

namespace {

HRESULT LastError() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The screen's device context for the length of a call.
struct ScreenDC {
  HDC dc = GetDC(nullptr);
  ~ScreenDC() {
    if (dc) ReleaseDC(nullptr, dc);
  }
};

}  // namespace

HRESULT CPicturePersist::LoadFromHBITMAP(HBITMAP bitmap, BITMAPINFOHEADER* header, BYTE** pixels) {
  if (!bitmap) return E_INVALIDARG;
  if (!header && !pixels) return E_POINTER;
  if (pixels) *pixels = nullptr;
  const ScreenDC screen;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // Clears any older error, so that LastError gives E_FAIL and not a stale code when GDI sets
  // none.
  SetLastError(0);
  if (!GetDIBits(screen.dc, bitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS)) return LastError();
  BITMAPINFOHEADER& h = info.bmiHeader;
  if (h.biBitCount == 24 || h.biBitCount == 32) h.biCompression = BI_RGB;
  // BI_RGB allows a size of 0: the block then holds every row, each padded to 4 bytes.
  if (h.biSizeImage == 0 && h.biCompression == BI_RGB)
    h.biSizeImage = static_cast<DWORD>((static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4 *
                                       static_cast<uint64_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight));
  if (header) *header = h;
  if (!pixels) return S_OK;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(h.biSizeImage));
  if (!block) return E_OUTOFMEMORY;
  const UINT rows = static_cast<UINT>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  SetLastError(0);
  if (GetDIBits(screen.dc, bitmap, 0, rows, block, &info, DIB_RGB_COLORS) == 0) {
    CoTaskMemFree(block);
    return LastError();
  }
  *pixels = block;
  return S_OK;
}

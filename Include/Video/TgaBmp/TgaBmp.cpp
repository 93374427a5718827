/*
 * Turns a TGA picture into a 32-bit bitmap in task memory and writes bitmaps out as BMP files.
 * TgaBmpConv lets a local CTga read the file, allocates the pixel buffer and, if wanted, the alpha
 * plane, and hands both over only once the conversion has succeeded. TgaToBmpFile chains this with
 * SaveBmpToFile and then reuses the pixel buffer for the grey alpha picture, so the colour file
 * has to be written first. Failures travel up as HRESULTs.
 */
#include "Video/TgaBmp/TgaBmp.h"

#include <cstring>

#include "Base/VxLog.h"
#include "Video/TgaBmp/Tga.h"
#include "windows.h"

namespace {
constexpr char kSource[] = "Include\\Video\\TgaBmp\\TgaBmp";
constexpr DWORD kBmpHeaders = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);  // 54

// Rounds up to a multiple of 4: width 5 gives 8, width 8 stays 8.
DWORD AlphaStride(DWORD width) { return (width + 3) & ~3u; }

// For use after a failed call: if the last error converts to a success code, E_FAIL is returned so
// that the failure is not lost.
HRESULT LastErrorOrFail() {
  const HRESULT hr = HResultFromLastError();
  return SUCCEEDED(hr) ? E_FAIL : hr;
}

// A write that succeeds but stores fewer bytes than asked counts as a failure too. Clearing the
// last error first keeps a stale code out of the result.
HRESULT WriteAll(HANDLE file, const void* data, DWORD size) {
  DWORD written = 0;
  SetLastError(0);
  if (!WriteFile(file, data, size, &written, nullptr)) return LastErrorOrFail();
  return written == size ? S_OK : E_FAIL;
}

// CoTaskMemFree ignores null, so this also serves when only one of the buffers was allocated.
void FreeBuffers(BYTE*& bmp, BYTE*& alpha) {
  CoTaskMemFree(bmp);
  CoTaskMemFree(alpha);
  bmp = nullptr;
  alpha = nullptr;
}

// Makes every pixel grey at its alpha-plane level, alpha included.
void AlphaToGrey(const BITMAPINFOHEADER& bmi, BYTE* bmp, const BYTE* alpha) {
  const DWORD width = static_cast<DWORD>(bmi.biWidth), stride = AlphaStride(width);
  for (LONG y = 0; y < bmi.biHeight; ++y) {
    BYTE* out = bmp + size_t(y) * width * 4;
    // Alpha rows are padded and pixel rows are not: at width 5 they step by 8 and 20 bytes.
    const BYTE* a = alpha + size_t(y) * stride;
    for (DWORD x = 0; x < width; ++x) std::memset(out + x * 4, a[x], 4);
  }
}
}  // namespace

HRESULT TgaBmpConv(LPCWSTR pszFile, BITMAPINFOHEADER* pbmi, BYTE** ppBmp, BYTE** ppAlpha, bool alwaysAlpha) {
  if (!VX_CHECK_AT(kSource, pszFile != 0)) return E_INVALIDARG;
  if (!VX_CHECK_AT(kSource, pbmi != 0)) return E_INVALIDARG;
  if (!VX_CHECK_AT(kSource, ppBmp != 0)) return E_POINTER;
  // The outputs are cleared before the file is touched, so a later failure leaves them empty.
  std::memset(pbmi, 0, sizeof(*pbmi));
  *ppBmp = nullptr;
  if (ppAlpha) *ppAlpha = nullptr;

  CTga tga;
  HRESULT hr = tga.LoadFile(pszFile);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "TgaBmpConv", u"###Err### TgaBmpConv(): tga.LoadFile( '%s' )=0x%X\n", pszFile, hr);
    return hr;
  }
  // The reader caps each side, so these sizes fit in 32 bits.
  BITMAPINFOHEADER bmi{};
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = static_cast<LONG>(tga.Columns());
  // A positive height marks the bitmap as bottom-up, the row order that ConvertToBmp writes.
  bmi.biHeight = static_cast<LONG>(tga.Rows());
  bmi.biPlanes = 1;
  bmi.biBitCount = 32;
  bmi.biCompression = BI_RGB;
  // At the limit of 16384 on both sides this is 2^30 bytes.
  bmi.biSizeImage = tga.Columns() * tga.Rows() * 4;

  BYTE* bmp = static_cast<BYTE*>(CoTaskMemAlloc(bmi.biSizeImage));
  BYTE* alpha = nullptr;
  if (!bmp) return E_OUTOFMEMORY;
  if (ppAlpha && (tga.HasAlpha() || alwaysAlpha)) {
    const size_t alphaSize = size_t{AlphaStride(tga.Columns())} * tga.Rows();
    alpha = static_cast<BYTE*>(CoTaskMemAlloc(alphaSize));
    if (!alpha) {
      FreeBuffers(bmp, alpha);
      return E_OUTOFMEMORY;
    }
    std::memset(alpha, 0, alphaSize);  // padding and pixels the picture gives no alpha for
  }
  hr = tga.ConvertToBmp(bmp, alpha);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "TgaBmpConv", u"###Err### TgaBmpConv(): tga.ConvertToBmp()=0x%X\n", hr);
    FreeBuffers(bmp, alpha);
    return hr;
  }
  *pbmi = bmi;
  *ppBmp = bmp;
  // Ownership of both buffers passes to the caller here; the alpha pointer is null when no plane
  // was made.
  if (ppAlpha) *ppAlpha = alpha;
  return S_OK;
}

HRESULT SaveBmpToFile(LPCWSTR pszBmpFile, const BITMAPINFOHEADER& bmi, const BYTE* pBmp) {
  if (!VX_CHECK_AT(kSource, pszBmpFile != 0)) return E_INVALIDARG;
  if (!VX_CHECK_AT(kSource, bmi.biSizeImage > 0)) return E_INVALIDARG;
  if (!VX_CHECK_AT(kSource, pBmp != 0)) return E_INVALIDARG;
  // Keeps the file size below from wrapping around 32 bits.
  if (bmi.biSizeImage > 0xFFFFFFFFu - kBmpHeaders) return E_INVALIDARG;

  BITMAPFILEHEADER fileHeader{};
  fileHeader.bfType = 0x4D42;  // "BM"
  fileHeader.bfSize = bmi.biSizeImage + kBmpHeaders;
  fileHeader.bfOffBits = kBmpHeaders;
  BYTE headers[kBmpHeaders];
  std::memcpy(headers, &fileHeader, sizeof(fileHeader));
  std::memcpy(headers + sizeof(fileHeader), &bmi, sizeof(bmi));

  SetLastError(0);
  HANDLE file = CreateFileW(pszBmpFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastErrorOrFail();
  HRESULT hr = WriteAll(file, headers, kBmpHeaders);
  if (SUCCEEDED(hr)) hr = WriteAll(file, pBmp, bmi.biSizeImage);
  CloseHandle(file);
  return hr;
}

HRESULT TgaToBmpFile(LPCWSTR pszTgaFile, LPCWSTR pszBmpFile, LPCWSTR pszAlphaFile) {
  if (!VX_CHECK_AT(kSource, pszBmpFile != 0)) return E_INVALIDARG;
  BITMAPINFOHEADER bmi{};
  BYTE* bmp = nullptr;
  BYTE* alpha = nullptr;
  // Asking for alpha in any case guarantees a plane, which AlphaToGrey reads without a null check.
  HRESULT hr = TgaBmpConv(pszTgaFile, &bmi, &bmp, &alpha, true);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "TgaToBmpFile", u"###Err### TgaToBmpFile(): TgaBmpConv( '%s' )=0x%X\n",
                pszTgaFile, hr);
    return hr;
  }
  hr = SaveBmpToFile(pszBmpFile, bmi, bmp);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "TgaToBmpFile", u"###Err### TgaToBmpFile(): SaveBmpToFile(( '%s' )=0x%X\n",
                pszBmpFile, hr);
    FreeBuffers(bmp, alpha);
    return hr;
  }
  if (pszAlphaFile) {
    AlphaToGrey(bmi, bmp, alpha);
    hr = SaveBmpToFile(pszAlphaFile, bmi, bmp);
    if (FAILED(hr))
      VX_TRACE_AT(kSource, eVxLL_Error, "TgaToBmpFile", u"###Err### TgaToBmpFile(): SaveBmpToFile(( '%s' )=0x%X\n",
                  pszAlphaFile, hr);
  }
  // Also reached when the alpha file failed, whose error is still in hr.
  FreeBuffers(bmp, alpha);
  return hr;
}

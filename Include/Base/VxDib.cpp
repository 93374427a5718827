#include "Base/VxDib.h"

#include "TypeLib/VxTypes.h"

namespace {
constexpr DWORD Code(LONG fcc) { return static_cast<DWORD>(fcc); }

// Subtypes of FourCC layouts: {code-0000-0010-8000-00AA00389B71}.
constexpr GUID FourCCSubtype(LONG code) {
  return {Code(code), 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// The RGB subtypes: {code-524F-11CE-9F53-0020AF0BA770}.
constexpr GUID RgbSubtype(LONG code) {
  return {Code(code), 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}
constexpr GUID kArgb32Subtype = {0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};

constexpr VX_DIB_FORMAT kRows[kDibFormatRows] = {
    {FourCCSubtype(eQvCC_YUY2), 16, 2, 1, false, true},
    {FourCCSubtype(eQvCC_UYVY), 16, 2, 1, false, true},
    {FourCCSubtype(eQvCC_YV12), 12, 2, 2, true, true},
    {FourCCSubtype(eQvCC_YVYU), 16, 2, 1, false, true},
    {FourCCSubtype(eQvCC_IYU2), 24, 1, 1, false, true},
    {RgbSubtype(eQvCC_RGB32), 32, 1, 1, false, false},
    {kArgb32Subtype, 32, 1, 1, false, false},
    {RgbSubtype(eQvCC_RGB24), 24, 1, 1, false, false},
    {RgbSubtype(eQvCC_RGB565), 16, 1, 1, false, false},
    {RgbSubtype(eQvCC_RGB555), 16, 1, 1, false, false},
    {FourCCSubtype(eQvCC_HDYC), 16, 2, 1, false, true},
    {FourCCSubtype(eQvCC_r210), 32, 1, 1, false, false},
    {FourCCSubtype(eQvCC_NV12), 12, 2, 2, true, true},
};

constexpr LONGLONG kNoSize = -1;

LONGLONG RowBytes64(const VX_DIB_FORMAT& row, LONGLONG w) {
  if (row.bPlanar) return w;
  switch (row.subtype.Data1) {
    case Code(eQvCC_v210): return (w + 47) / 48 * 128;
    case Code(eQvCC_r210): return (w + 63) / 64 * 256;
    default: return (w * row.nBitCount / 8 + 3) & ~3LL;
  }
}

// The picture size in 64 bits, or kNoSize when it does not fit 32 bits: sizes come from file headers,
// and a size wrapped to 32 bits would give a buffer too short for the picture.
LONGLONG ImageSize64(const VX_DIB_FORMAT& row, LONG width, LONG height) {
  if (width < 0) return kNoSize;
  const LONGLONG w = width;
  const LONGLONG h = height < 0 ? -static_cast<LONGLONG>(height) : height;
  // Both factors are below 2^32 here, so a product above 32 bits is refused before it can wrap 64 bits.
  if (row.bPlanar && row.bYUV) {
    const LONGLONG size = w * h + (h / row.nHeightMultiple) * (w / row.nWidthMultiple) * 2;
    return size <= 0xFFFFFFFFLL ? size : kNoSize;
  }
  const LONGLONG rowBytes = RowBytes64(row, w);
  if (h != 0 && rowBytes > 0xFFFFFFFFLL / h) return kNoSize;
  return h * rowBytes;
}
}  // namespace

const VX_DIB_FORMAT* DibFormatTable() { return kRows; }

const VX_DIB_FORMAT* DibFormatFind(DWORD code) {
  for (const auto& row : kRows)
    if (row.subtype.Data1 == code) return &row;
  return nullptr;
}

DWORD DibRowBytes(const VX_DIB_FORMAT* row, LONG width) {
  if (!row || width < 0) return 0;
  const LONGLONG bytes = RowBytes64(*row, width);
  return bytes <= 0xFFFFFFFFLL ? static_cast<DWORD>(bytes) : 0;
}

DWORD DibImageSize(const VX_DIB_FORMAT* row, LONG width, LONG height) {
  if (!row) return 0;
  const LONGLONG size = ImageSize64(*row, width, height);
  return size == kNoSize ? 0 : static_cast<DWORD>(size);
}

HRESULT DibHeaderInit(DWORD code, LONG width, LONG height, BITMAPINFOHEADER* header) {
  if (!header) return E_POINTER;
  const VX_DIB_FORMAT* row = DibFormatFind(code);
  if (!row) return E_INVALIDARG;
  const LONGLONG size = ImageSize64(*row, width, height);
  if (size == kNoSize) return E_INVALIDARG;
  *header = BITMAPINFOHEADER{};
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = width;
  header->biHeight = height;
  header->biPlanes = 1;
  header->biBitCount = row->nBitCount;
  header->biCompression = row->bYUV ? code : BI_RGB;
  header->biSizeImage = static_cast<DWORD>(size);
  return S_OK;
}

HRESULT DibImageSizeGet(DWORD code, LONG width, LONG height, DWORD* size) {
  if (!size) return E_POINTER;
  *size = 0;
  const VX_DIB_FORMAT* row = DibFormatFind(code);
  if (!row) return E_INVALIDARG;
  const LONGLONG bytes = ImageSize64(*row, width, height);
  if (bytes == kNoSize) return E_INVALIDARG;
  *size = static_cast<DWORD>(bytes);
  return S_OK;
}

bool DibHeaderCheck(BITMAPINFOHEADER* header) {
  if (!header || header->biSize < 40) return false;
  DWORD code = header->biCompression;
  if (code == BI_RGB || code == BI_BITFIELDS) {
    switch (header->biBitCount) {
      case 32: code = Code(eQvCC_RGB32); break;
      case 24: code = Code(eQvCC_RGB24); break;
      case 16: code = Code(eQvCC_RGB565); break;
      default: return false;
    }
  }
  const VX_DIB_FORMAT* row = DibFormatFind(code);
  if (!row || header->biPlanes != 1 || header->biWidth == 0 || header->biHeight == 0) return false;
  // A named layout has its own depth: readers size and copy the pixels by the bit count, so a
  // count that differs from the layout's would make them read past the picture.
  if (header->biBitCount != row->nBitCount) return false;
  if (header->biClrUsed != 0 || header->biClrImportant != 0) return false;
  if (header->biWidth % row->nWidthMultiple != 0 || header->biHeight % row->nHeightMultiple != 0) return false;
  // A negative width, or a picture too large for biSizeImage, describes no buffer we could size.
  const LONGLONG size = ImageSize64(*row, header->biWidth, header->biHeight);
  if (size == kNoSize) return false;
  if (header->biSizeImage != static_cast<DWORD>(size)) header->biSizeImage = static_cast<DWORD>(size);
  return true;
}

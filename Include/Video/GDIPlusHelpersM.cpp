#include "Video/GDIPlusHelpersM.h"

#include <cstring>
#include <string>

#include "Base/VxBmpFile.h"
#include "Base/VxLog.h"
#include "Video/TgaBmp/TgaBmp.h"
#include "gdiplus.h"
#include "windows.h"

namespace {
constexpr char kSource[] = "Include\\Video\\GDIPlusHelpersM";

bool FileExists(LPCWSTR path) { return path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The text from the last "." after the last "\", "/" or ":"; empty without one.
std::u16string ExtensionOf(LPCWSTR path) {
  const std::u16string text = path;
  const size_t sep = text.find_last_of(u"\\/:");
  const size_t dot = text.find_last_of(u'.');
  if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) return std::u16string();
  return text.substr(dot);
}

bool NoCaseEqual(const std::u16string& a, const char16_t* b) {
  return corvane::win::AsciiCaseCompare(a, std::u16string_view(b)) == 0;
}

// Each colour becomes c x a / 255 with rounding, as the imaging library premultiplies.
void Premultiply(BYTE* bgra, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, bgra += 4) {
    const unsigned a = bgra[3];
    for (int k = 0; k < 3; ++k) {
      const unsigned t = bgra[k] * a + 128;
      bgra[k] = static_cast<BYTE>((t + (t >> 8)) >> 8);
    }
  }
}

HRESULT AppendBitmap(CSimpleArray<CComPtr<CImageSeqItem>>& images, const BITMAPINFOHEADER& bmi, BYTE* pixels,
                     LONGLONG duration = 0) {
  CComPtr<CImageSeqItem> item(new CImageSeqItem());  // the one reference
  const LONG height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  item->Attach(pixels, pixels ? static_cast<DWORD>(bmi.biWidth) * static_cast<DWORD>(height) * 4 : 0);
  item->m_desc.fcc = bmi.biBitCount == 24 ? eQvCC_RGB24 : eQvCC_ARGB32;
  item->m_desc.nWidth = bmi.biWidth;
  item->m_desc.nHeight = bmi.biHeight;
  item->m_desc.nLineWidth = bmi.biWidth;
  item->m_llDuration = duration;
  return images.Add(item) ? S_OK : E_OUTOFMEMORY;
}

bool LoadTga(LPCWSTR path, CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  BITMAPINFOHEADER bmi{};
  BYTE* pixels = nullptr;
  const HRESULT hr = TgaBmpConv(path, &bmi, &pixels, nullptr, false);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "GDIHelper::LoadImageSeq",
                u"WARNING !!! CCoCharGen::CCGItem::InitImage - TgaBmpConv('%ws') FAILED hr = 0x%08X\n", path, hr);
    return false;
  }
  Premultiply(pixels, static_cast<size_t>(bmi.biWidth) * static_cast<size_t>(bmi.biHeight));
  return SUCCEEDED(AppendBitmap(images, bmi, pixels));
}

bool LoadBmp(LPCWSTR path, CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  BITMAPINFOHEADER bmi{};
  void* pixels = nullptr;
  const HRESULT hr = BmpFileRead(path, &bmi, &pixels);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "GDIHelper::LoadImageSeq",
                u"WARNING CCoCharGen::CCGItem::InitImage - CPicturePersist::LoadFromFile('%ws') FAILED hr = 0x%08X\n",
                path, hr);
    return false;
  }
  // Only plain 32-bit RGB rows are taken as they are: the entry holds width x height x 4 bytes of
  // BGRA, which a header naming another layout of 32 bits (r210) does not describe.
  if (bmi.biBitCount != 32 || (bmi.biCompression != BI_RGB && bmi.biCompression != BI_BITFIELDS)) {
    CoTaskMemFree(pixels);
    return false;
  }
  return SUCCEEDED(AppendBitmap(images, bmi, static_cast<BYTE*>(pixels)));
}

HRESULT LoadThroughGdiplus(LPCWSTR path, const std::u16string& ext, CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  using namespace Gdiplus;
  std::unique_ptr<Bitmap> bitmap(Bitmap::FromFile(path));
  if (!bitmap) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "GDIHelper::LoadImageSeq",
                u"WARNING CCoCharGen::CCGItem::InitImage - Bitmap::FromFile('%ws') FAILED hr = 0x%08X\n", path,
                E_OUTOFMEMORY);
    return E_INVALIDARG;
  }
  GUID dimension{};
  const bool hasDimension = bitmap->GetFrameDimensionsCount() > 0 && bitmap->GetFrameDimensionsList(&dimension, 1) == Ok;
  const UINT frames = hasDimension ? bitmap->GetFrameCount(&dimension) : 0;
  std::vector<BYTE> delayBytes(bitmap->GetPropertyItemSize(PropertyTagFrameDelay));
  const PropertyItem* delays = nullptr;
  if (!delayBytes.empty()) {
    PropertyItem* item = reinterpret_cast<PropertyItem*>(delayBytes.data());
    if (bitmap->GetPropertyItem(PropertyTagFrameDelay, static_cast<UINT>(delayBytes.size()), item) == Ok) delays = item;
  }
  const bool argb = ext == u".png" || ext == u".tga" || ext == u".tif" || ext == u".tiff";
  for (UINT i = 0; i < (frames > 0 ? frames : 1); ++i) {
    if (hasDimension) bitmap->SelectActiveFrame(&dimension, i);
    const Rect rect{0, 0, static_cast<INT>(bitmap->GetWidth()), static_cast<INT>(bitmap->GetHeight())};
    BitmapData data{};
    const Status status = bitmap->LockBits(&rect, ImageLockModeRead, PixelFormat32bppARGB, &data);
    if (status == OutOfMemory) return E_OUTOFMEMORY;
    if (status != Ok) continue;
    VX_ASSERT_AT(kSource, data.Stride == static_cast<INT>(data.Width * 4));
    const size_t row = static_cast<size_t>(data.Width) * 4, size = row * data.Height;
    BYTE* pixels = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!pixels) {
      bitmap->UnlockBits(&data);
      return E_OUTOFMEMORY;
    }
    // Bottom row first.
    const BYTE* top = static_cast<const BYTE*>(data.Scan0);
    for (UINT y = 0; y < data.Height; ++y)
      std::memcpy(pixels + (data.Height - 1 - y) * row, top + static_cast<size_t>(y) * data.Stride, row);
    bitmap->UnlockBits(&data);
    BITMAPINFOHEADER bmi{};
    bmi.biWidth = static_cast<LONG>(data.Width);
    bmi.biHeight = static_cast<LONG>(data.Height);
    bmi.biBitCount = 32;
    const LONGLONG duration =
        delays && i < delays->length / sizeof(ULONG) ? LONGLONG{static_cast<const ULONG*>(delays->value)[i]} * 100000 : 0;
    const HRESULT hr = AppendBitmap(images, bmi, pixels, duration);
    if (FAILED(hr)) return hr;
    images[images.GetSize() - 1]->m_desc.fcc = argb ? eQvCC_ARGB32 : eQvCC_RGB32;
    break;  // only the first readable frame
  }
  return images.GetSize() > 0 ? S_OK : E_FAIL;
}
}  // namespace

static CRITICAL_SECTION& StartLock() {
  static CRITICAL_SECTION lock = [] {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    return cs;
  }();
  return lock;
}
static ULONG_PTR g_gdiplusToken = 0;

void GdiplusStartOnce() {
  EnterCriticalSection(&StartLock());
  if (!g_gdiplusToken) {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr);
  }
  LeaveCriticalSection(&StartLock());
}

namespace GDIHelper {

HRESULT LoadImageSeq(LPCWSTR path, CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  if (!FileExists(path)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  GdiplusStartOnce();
  const std::u16string ext = ExtensionOf(path);
  if (NoCaseEqual(ext, u".tga") && LoadTga(path, images)) return S_OK;
  if (NoCaseEqual(ext, u".BMP") && LoadBmp(path, images)) return S_OK;
  return LoadThroughGdiplus(path, ext, images);
}

HRESULT LoadOneImage(LPCWSTR path, CBLOBHolder<CCoTaskAlloc>& buffer, GDI_IMAGE_DESC* desc) {
  if (!FileExists(path)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  GdiplusStartOnce();
  CSimpleArray<CComPtr<CImageSeqItem>> images;
  const HRESULT hr = LoadImageSeq(path, images);
  if (FAILED(hr)) return hr;
  if (!VX_CHECK_AT(kSource, images.GetSize())) return E_FAIL;
  CImageSeqItem& first = *images[0];
  const BLOB blob = first.Detach();
  buffer.Attach(blob.pBlobData, blob.cbSize);
  if (desc) *desc = first.m_desc;
  return S_OK;
}

}  // namespace GDIHelper

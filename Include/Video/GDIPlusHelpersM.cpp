/*
 * Loads still pictures and animated sequences into entries that hold a pixel block, a format
 * description, a start time and a duration. LoadSeq tries a direct reader for TGA, BMP and bitmap
 * handles and falls back to GDI+, which also serves other formats. SeqRead carries the caller's
 * wishes down that path, chiefly whether colours stay straight or are multiplied by alpha. Pixel
 * blocks use COM task memory, since their ownership passes from reader to entry and, for a single
 * image, on to the caller's buffer. GDI+ must be started before a Bitmap is made, so the loaders
 * do that first.
 */
#include "Video/GDIPlusHelpersM.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <string>

#include "Base/VxBmpFile.h"
#include "Base/VxLog.h"
#include "Base/VxSimdRows.h"
#include "Video/PicturePersist.h"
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
  // In "C:\a.b\pic" the last dot belongs to a folder name, so the result is empty. Otherwise the
  // dot stays part of the result, as in ".tga".
  if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) return std::u16string();
  return text.substr(dot);
}

bool NoCaseEqual(const std::u16string& a, const char16_t* b) {
  return corvane::win::AsciiCaseCompare(a, std::u16string_view(b)) == 0;
}

// What a load asks for.
struct SeqRead {
  // When a handle is given it is loaded and the path is not opened. Both are borrowed: nothing
  // here deletes the handle.
  LPCWSTR path;
  HBITMAP bitmap;
  bool straightAlpha;
  bool firstOnly;
  // The still loader's description: GDI+ frames straight whatever `straightAlpha` says, RGB32
  // unless the extension is one of a format with alpha, 24-bit BMPs left to GDI+.
  bool still;
};

constexpr LONGLONG kDefaultFrameDelay = 400000;  // 40 ms, for frames without a delay

// A picture of the TGA, BMP or handle readers as one entry; the block is the entry's (or freed).
HRESULT AppendBitmap(CSimpleArray<CComPtr<CImageSeqItem>>& images, const BITMAPINFOHEADER& bmi, BYTE* pixels) {
  CComPtr<CImageSeqItem> item(new CImageSeqItem());  // the one reference
  const LONG height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  const DWORD size = pixels ? static_cast<DWORD>(bmi.biWidth) * static_cast<DWORD>(height) * (bmi.biBitCount / 8) : 0;
  VX_ASSERT_AT(kSource, !pixels || bmi.biSizeImage == 0 || bmi.biSizeImage == size);
  item->Attach(pixels, size);
  item->m_desc.fcc = bmi.biBitCount == 24 ? eQvCC_RGB24 : eQvCC_ARGB32;
  item->m_desc.nWidth = bmi.biWidth;
  // The signed height is passed on, so the row order of the reader's block stays known; only the
  // size calculation uses the plain row count.
  item->m_desc.nHeight = bmi.biHeight;
  item->m_desc.nLineWidth = bmi.biWidth;
  return images.Add(item) ? S_OK : E_OUTOFMEMORY;
}

// 24- and 32-bit rows as the readers give them; 32-bit ones straightened when asked.
bool TakeRows(const SeqRead& read, const BITMAPINFOHEADER& bmi, BYTE* pixels, bool premultiplied,
              CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  const bool rows = bmi.biCompression == BI_RGB || bmi.biCompression == BI_BITFIELDS;
  // A BMP pads its rows to a multiple of 4 bytes, while the entry's size counts width times 3 for
  // 24 bits. The two agree when the width is divisible by 4: 100 pixels take 300 bytes either way,
  // but 101 take 303 or 304. Other widths go to GDI+.
  const bool depth = bmi.biBitCount == 32 || (bmi.biBitCount == 24 && !read.still && bmi.biWidth % 4 == 0);
  if (!pixels || !rows || !depth) {
    // The block belongs to this function from the call on: a refused one is freed here, an
    // accepted one goes to the entry. Returning false sends LoadSeq on to GDI+.
    CoTaskMemFree(pixels);
    return false;
  }
  const size_t count = static_cast<size_t>(bmi.biWidth) * static_cast<size_t>(bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight);
  if (bmi.biBitCount == 32 && premultiplied && read.straightAlpha) UnpremultiplyAlphaARGB(pixels, count);
  return SUCCEEDED(AppendBitmap(images, bmi, pixels));
}

bool LoadHandle(const SeqRead& read, CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  BITMAPINFOHEADER bmi{};
  BYTE* pixels = nullptr;
  const HRESULT hr = CPicturePersist::LoadFromHBITMAP(read.bitmap, &bmi, &pixels);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "GDIHelper::LoadImageSeq",
                u"WARNING !!! CCoCharGen::CCGItem::InitImage - CPicturePersist::LoadFromHBITMAP('%ws') FAILED hr = 0x%08X\n",
                u"HANDLE", hr);
    return false;
  }
  if (bmi.biBitCount != 24 && bmi.biBitCount != 32)
    VX_TRACE_AT(kSource, eVxLL_Info, "GDIHelper::LoadImageSeq",
                u"CCoCharGen::CCGItem::InitImage - CPicturePersist::LoadFromHBITMAP('%ws') Bits:%d Size:%d\n",
                read.path ? read.path : u"HANDLE", static_cast<int>(bmi.biBitCount), static_cast<int>(bmi.biSizeImage));
  return TakeRows(read, bmi, pixels, true, images);
}

bool LoadTga(const SeqRead& read, CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  BITMAPINFOHEADER bmi{};
  BYTE* pixels = nullptr;
  const HRESULT hr = TgaBmpConv(read.path, &bmi, &pixels, nullptr, false);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "GDIHelper::LoadImageSeq",
                u"WARNING !!! CCoCharGen::CCGItem::InitImage - TgaBmpConv('%ws') FAILED hr = 0x%08X\n", read.path, hr);
    return false;
  }
  // TGA rows are treated as straight, the reverse of the BMP and handle rows that reach TakeRows,
  // so here it is the premultiplied form that needs a conversion.
  if (!read.straightAlpha && bmi.biBitCount == 32) PremultiplyAlphaARGB(pixels, bmi.biWidth * 4, bmi.biWidth, bmi.biHeight);
  return SUCCEEDED(AppendBitmap(images, bmi, pixels));
}

bool LoadBmp(const SeqRead& read, CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  BITMAPINFOHEADER bmi{};
  void* pixels = nullptr;
  const HRESULT hr = BmpFileRead(read.path, &bmi, &pixels);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "GDIHelper::LoadImageSeq",
                u"WARNING CCoCharGen::CCGItem::InitImage - CPicturePersist::LoadFromFile('%ws') FAILED hr = 0x%08X\n",
                read.path, hr);
    return false;
  }
  // Only plain RGB rows are taken as they are: the entry holds width x height pixels, which a
  // header naming another layout of 32 bits (r210) does not describe.
  return TakeRows(read, bmi, static_cast<BYTE*>(pixels), true, images);
}

// The frame delays of the picture (1/100 s each); empty without the property.
std::vector<ULONG> FrameDelays(Gdiplus::Bitmap& bitmap) {
  using namespace Gdiplus;
  // GDI+ puts the item and its data into this one buffer, and item->value points into it, so the
  // values are copied out before the buffer goes. The length counts bytes: 12 bytes are three
  // delays.
  std::vector<BYTE> bytes(bitmap.GetPropertyItemSize(PropertyTagFrameDelay));
  if (bytes.empty()) return {};
  PropertyItem* item = reinterpret_cast<PropertyItem*>(bytes.data());
  if (bitmap.GetPropertyItem(PropertyTagFrameDelay, static_cast<UINT>(bytes.size()), item) != Ok || !item->value)
    return {};
  const ULONG* values = static_cast<const ULONG*>(item->value);
  return std::vector<ULONG>(values, values + item->length / sizeof(ULONG));
}

// One locked frame's rows, bottom row first, in task memory; null when out of memory.
BYTE* CopyRowsBottomFirst(const Gdiplus::BitmapData& data) {
  const size_t row = static_cast<size_t>(data.Width) * 4;
  BYTE* pixels = static_cast<BYTE*>(CoTaskMemAlloc(row * data.Height));
  if (!pixels) return nullptr;
  const BYTE* top = static_cast<const BYTE*>(data.Scan0);
  // With three rows, row 0 lands in row 2, row 1 stays, and row 2 lands in row 0. Source rows are
  // stepped by Stride, target rows are packed.
  for (UINT y = 0; y < data.Height; ++y)
    std::memcpy(pixels + (data.Height - 1 - y) * row, top + static_cast<size_t>(y) * data.Stride, row);
  return pixels;
}

// The current frame as an entry; S_FALSE when it is skipped.
HRESULT AppendFrame(const SeqRead& read, Gdiplus::Bitmap& bitmap, bool alphaFormat, ULONG delay, LONGLONG start,
                    CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  using namespace Gdiplus;
  const Rect rect{0, 0, static_cast<INT>(bitmap.GetWidth()), static_cast<INT>(bitmap.GetHeight())};
  if (rect.Width <= 0 || rect.Height <= 0) return S_FALSE;
  BitmapData data{};
  const Status status = bitmap.LockBits(&rect, ImageLockModeRead, PixelFormat32bppARGB, &data);
  // Running out of memory ends the whole load, whereas another failure skips only this frame.
  if (status == OutOfMemory) {
    VX_ASSERT_TEXT_AT(kSource, false, "!\"LoadImageSeq::pImgTest->LockBits\"");
    return E_OUTOFMEMORY;
  }
  if (status != Ok) return S_FALSE;
  VX_ASSERT_AT(kSource, data.Stride == static_cast<INT>(data.Width * 4));
  BYTE* pixels = CopyRowsBottomFirst(data);
  // Unlocked before the allocation is checked, so the frame does not stay locked when memory runs
  // out.
  bitmap.UnlockBits(&data);
  if (!pixels) return E_OUTOFMEMORY;
  const bool straight = read.still || read.straightAlpha;
  if (!straight) PremultiplyAlphaARGB(pixels, static_cast<LONG>(data.Width) * 4, static_cast<LONG>(data.Width), static_cast<LONG>(data.Height));
  CComPtr<CImageSeqItem> item(new CImageSeqItem());  // the one reference
  item->Attach(pixels, static_cast<DWORD>(data.Width) * data.Height * 4);
  item->m_desc = GDI_IMAGE_DESC{read.still && !alphaFormat ? eQvCC_RGB32 : eQvCC_ARGB32, static_cast<LONG>(data.Width),
                                static_cast<LONG>(data.Height), static_cast<LONG>(data.Width)};
  // A sequence plays a delay under 3 hundredths ten times as long; a still picture keeps its delay.
  const ULONG hundredths = read.still || delay >= 3 ? delay : delay * 10;
  // One hundredth of a second is 100000 units of 100 ns. In a sequence a delay of 2 becomes 20 and
  // lasts 2000000 units, or 200 ms, while a delay of 3 lasts 30 ms.
  item->m_llDuration = LONGLONG{hundredths} * 100000;
  item->m_llStartTime = start;
  return images.Add(item) ? S_OK : E_OUTOFMEMORY;
}

HRESULT LoadThroughGdiplus(const SeqRead& read, const std::u16string& ext, CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  using namespace Gdiplus;
  // GDI+ can return an object even for a file it cannot read. Its width and height are then 0,
  // AppendFrame skips it, and the load ends with E_FAIL.
  std::unique_ptr<Bitmap> bitmap(read.bitmap ? Bitmap::FromHBITMAP(read.bitmap, nullptr) : Bitmap::FromFile(read.path));
  if (!bitmap) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "GDIHelper::LoadImageSeq",
                u"WARNING CCoCharGen::CCGItem::InitImage - Bitmap::FromFile('%ws') FAILED hr = 0x%08X\n",
                read.path ? read.path : u"HANDLE", E_OUTOFMEMORY);
    return E_INVALIDARG;
  }
  GUID dimension{};
  const bool hasDimension = bitmap->GetFrameDimensionsCount() > 0 && bitmap->GetFrameDimensionsList(&dimension, 1) == Ok;
  const UINT frames = hasDimension ? std::max(bitmap->GetFrameCount(&dimension), 1u) : 1;
  const std::vector<ULONG> delays = FrameDelays(*bitmap);
  // The still loader marks pictures by the exact extension of formats with alpha.
  const bool alphaFormat = ext == u".png" || ext == u".tga" || ext == u".tif" || ext == u".tiff";
  const int before = images.GetSize();
  LONGLONG start = 0;
  for (UINT i = 0; i < frames; ++i) {
    if (hasDimension) bitmap->SelectActiveFrame(&dimension, i);
    const ULONG delay = i < delays.size() ? delays[i] : 0;
    const HRESULT hr = AppendFrame(read, *bitmap, alphaFormat, delay, start, images);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) continue;
    const LONGLONG duration = images[images.GetSize() - 1]->m_llDuration;
    // A frame without a delay keeps a duration of 0 but still moves the next start on by 40 ms.
    // Delays of 2, 0 and 5 in a sequence give the starts 0, 2000000 and 2400000.
    start += duration ? duration : kDefaultFrameDelay;
    // Reached only after a frame was added, so a skipped frame does not use up the request for the
    // first one.
    if (read.firstOnly) break;
  }
  return images.GetSize() > before ? S_OK : E_FAIL;
}

HRESULT LoadSeq(const SeqRead& read, CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  // A null path counts as a missing file, which also keeps null away from the readers below when
  // there is no handle.
  if (!read.bitmap && !FileExists(read.path)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  GdiplusStartOnce();
  const std::u16string ext = read.path ? ExtensionOf(read.path) : std::u16string();
  if (read.bitmap) {
    if (LoadHandle(read, images)) return S_OK;
  } else if (NoCaseEqual(ext, u".tga")) {
    if (LoadTga(read, images)) return S_OK;
  } else if (NoCaseEqual(ext, u".BMP")) {
    if (LoadBmp(read, images)) return S_OK;
  }
  return LoadThroughGdiplus(read, ext, images);
}

}  // namespace

void PremultiplyAlphaARGB(BYTE* pixels, LONG rowBytes, LONG width, LONG height) {
  if (!pixels || width <= 0) return;
  const LONG rows = height < 0 ? -height : height;
  for (LONG y = 0; y < rows; ++y) {
    BYTE* bgra = pixels + static_cast<ptrdiff_t>(y) * rowBytes;
    for (LONG x = 0; x < width; ++x, bgra += 4) {
      const unsigned a = bgra[3];
      for (int k = 0; k < 3; ++k) {
        // Divides by 255 with rounding, using shifts only. For colour 200 and alpha 128, t is
        // 25728 and the result 100, as 200 * 128 / 255 is about 100.4; 255 with alpha 255 stays
        // 255.
        const unsigned t = bgra[k] * a + 128;
        bgra[k] = static_cast<BYTE>((t + (t >> 8)) >> 8);
      }
    }
  }
}

// Through the core's row kernel, four pixels a step.
void UnpremultiplyAlphaARGB(BYTE* bgra, size_t count) {
  if (!bgra) return;
  size_t i = 0;
  // The kernel works on four pixels, so a remainder goes through a zeroed block of that size. With
  // 6 pixels, one step handles 4, and the last 2 are copied out and back as 8 bytes; nothing
  // beyond the picture is read or written.
  for (; i + 4 <= count; i += 4) ::Unpremultiply(bgra + 4 * i, bgra + 4 * i, 4);
  if (i == count) return;
  BYTE tail[16] = {};
  std::memcpy(tail, bgra + 4 * i, 4 * (count - i));
  ::Unpremultiply(tail, tail, 4);
  std::memcpy(bgra + 4 * i, tail, 4 * (count - i));
}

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
  // A non-zero token means GDI+ is running. The lock keeps two threads from both starting it, and
  // a token still zero after a failed start lets the next call try again.
  if (!g_gdiplusToken) {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr);
  }
  LeaveCriticalSection(&StartLock());
}

namespace GDIHelper {

HRESULT LoadImageSeq(LPCWSTR path, HBITMAP bitmap, bool straightAlpha, CSimpleArray<CComPtr<CImageSeqItem>>& images,
                     bool firstOnly) {
  return LoadSeq(SeqRead{path, bitmap, straightAlpha, firstOnly, false}, images);
}

// Goes straight to GDI+ for every extension, so TGA and BMP files do not pass through the direct
// readers here.
HRESULT LoadImageFrames(LPCWSTR path, bool straightAlpha, CSimpleArray<CComPtr<CImageSeqItem>>& images,
                        bool firstOnly) {
  if (!FileExists(path)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  GdiplusStartOnce();
  return LoadThroughGdiplus(SeqRead{path, nullptr, straightAlpha, firstOnly, false}, ExtensionOf(path), images);
}

HRESULT LoadImageSeq(LPCWSTR path, CSimpleArray<CComPtr<CImageSeqItem>>& images) {
  return LoadSeq(SeqRead{path, nullptr, false, true, true}, images);
}

HRESULT LoadOneImage(LPCWSTR path, CBLOBHolder<CCoTaskAlloc>& buffer, GDI_IMAGE_DESC* desc) {
  if (!FileExists(path)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  GdiplusStartOnce();
  CSimpleArray<CComPtr<CImageSeqItem>> images;
  const HRESULT hr = LoadImageSeq(path, images);
  if (FAILED(hr)) return hr;
  if (!VX_CHECK_AT(kSource, images.GetSize())) return E_FAIL;
  CImageSeqItem& first = *images[0];
  // Detaching takes the block away from the entry, so it survives when the array is destroyed on
  // return and the buffer becomes its owner. The entry itself still lives here, which is why its
  // description can be read afterwards.
  const BLOB blob = first.Detach();
  buffer.Attach(blob.pBlobData, blob.cbSize);
  if (desc) *desc = first.m_desc;
  return S_OK;
}

}  // namespace GDIHelper

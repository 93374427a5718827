// Still pictures loaded into 32-bit pixel buffers: TGA files through the TGA conversion, 32-bit BMP
// files through the module's BMP reader, everything else (PNG, JPEG, GIF, TIFF, 24-bit BMP, and
// TGA or BMP files those readers refuse) through GDI+.
#pragma once
#include "Base/VxBlob.h"
#include "Base/VxSimpleArray.h"
#include "TypeLib/VxTypes.h"
#include "atlbase.h"
#include "wingdi.h"

// What the caller of LoadOneImage learns of the picture.
struct GDI_IMAGE_DESC {
  eQvCC fcc;
  LONG nWidth;
  LONG nHeight;  // positive: the first row in memory is the bottom row
  LONG nLineWidth;
};

// One loaded picture over task memory.
class CImageSeqItem : public CBLOBHolder<CCoTaskAlloc> {
 public:
  GDI_IMAGE_DESC m_desc{};
  LONGLONG m_llDuration = 0;  // frame delay of an animated picture, 100-ns units
  LONGLONG m_llReserved = 0;
  LONGLONG m_llStartTime = 0;  // of the frame within its picture, 100-ns units
  CComBSTR m_cbsText;
};

// Straight to premultiplied alpha in place: each colour byte of a 32-bit ARGB picture becomes
// c x a / 255 rounded (`rowBytes` bytes a row).
void PremultiplyAlphaARGB(BYTE* pixels, LONG rowBytes, LONG width, LONG height);
// Premultiplied to straight alpha in place, `count` pixels of 32-bit ARGB in a row.
void UnpremultiplyAlphaARGB(BYTE* pixels, size_t count);

// Starts GDI+ once per process (under a process-wide lock, keeping its token); later calls do
// nothing.
void GdiplusStartOnce();

namespace GDIHelper {
// Loads the first picture of the file into `buffer` (the caller's previous block is freed unless
// borrowed) and describes it. 0x80070002 for a missing file.
HRESULT LoadOneImage(LPCWSTR path, CBLOBHolder<CCoTaskAlloc>& buffer, GDI_IMAGE_DESC* desc);
// Appends the pictures of the file, or of the bitmap handle when one is given (the path then only
// names it in log lines), to `images`: every frame of an animated picture (only the first with
// `firstOnly`) with its delay and start time. Pixels are premultiplied unless `straightAlpha`.
// 0x80070002 for a missing file without a handle, E_INVALIDARG when GDI+ cannot open it, E_FAIL
// when it gave no picture.
HRESULT LoadImageSeq(LPCWSTR path, HBITMAP bitmap, bool straightAlpha, CSimpleArray<CComPtr<CImageSeqItem>>& images,
                     bool firstOnly);
// The frames of the file as GDI+ reads them: LoadImageSeq without its TGA, BMP and handle readers.
HRESULT LoadImageFrames(LPCWSTR path, bool straightAlpha, CSimpleArray<CComPtr<CImageSeqItem>>& images,
                        bool firstOnly);
// The still loader's form: the first picture; TGA pictures premultiplied, GDI+ pictures straight
// and RGB32 unless the extension is one of a format with alpha, 24-bit BMPs through GDI+.
HRESULT LoadImageSeq(LPCWSTR path, CSimpleArray<CComPtr<CImageSeqItem>>& images);
}  // namespace GDIHelper

// Still pictures loaded into 32-bit pixel buffers: TGA files through the TGA conversion, 32-bit BMP
// files through the module's BMP reader, everything else (PNG, JPEG, GIF, TIFF, 24-bit BMP, and
// TGA or BMP files those readers refuse) through GDI+.
#pragma once
#include "Base/VxBlob.h"
#include "Base/VxSimpleArray.h"
#include "TypeLib/VxTypes.h"
#include "atlbase.h"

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
  CComBSTR m_cbsText;
};

// Starts GDI+ once per process (under a process-wide lock, keeping its token); later calls do
// nothing.
void GdiplusStartOnce();

namespace GDIHelper {
// Loads the first picture of the file into `buffer` (the caller's previous block is freed unless
// borrowed) and describes it. 0x80070002 for a missing file.
HRESULT LoadOneImage(LPCWSTR path, CBLOBHolder<CCoTaskAlloc>& buffer, GDI_IMAGE_DESC* desc);
// Appends the file's picture to `images`. 0x80070002 for a missing file, E_FAIL when no reader
// could read it.
HRESULT LoadImageSeq(LPCWSTR path, CSimpleArray<CComPtr<CImageSeqItem>>& images);
}  // namespace GDIHelper

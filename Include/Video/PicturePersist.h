// Pictures from GDI bitmap handles.
#pragma once
#include "objbase.h"
#include "wingdi.h"

class CPicturePersist {
 public:
  // The bitmap's header (40 bytes; 24- and 32-bit bitmaps as BI_RGB) and its rows, bottom row
  // first, in task memory the caller frees; either out may be null, not both (E_POINTER).
  // E_INVALIDARG without a handle; a GDI failure as its system error (E_FAIL without one).
  static HRESULT LoadFromHBITMAP(HBITMAP bitmap, BITMAPINFOHEADER* header, BYTE** pixels);
};

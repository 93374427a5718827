// Reading of uncompressed BMP picture files into task memory.
#pragma once
#include "objbase.h"
#include "win/bitmap.h"

// Reads the file's BITMAPINFOHEADER (biSizeImage corrected) into `header` and its pixels into a block
// of `biSizeImage` bytes from CoTaskMemAlloc, which the caller frees with CoTaskMemFree.
// E_INVALIDARG for a null name or header, E_POINTER for a null `pixels`, E_FAIL for a file that is not
// such a picture, else the HRESULT of the system error.
HRESULT BmpFileRead(LPCWSTR fileName, BITMAPINFOHEADER* header, LPVOID* pixels);

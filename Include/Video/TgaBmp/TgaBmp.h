// TGA files as 32-bit device-independent bitmaps, and writing of bitmaps as BMP files.
#pragma once
#include "objbase.h"
#include "win/bitmap.h"

// Loads a TGA file into a 32-bit bottom-up BGRA bitmap in task memory (`*ppBmp`) and, when `ppAlpha`
// is given and the picture carries alpha bits or `alwaysAlpha` is set, an alpha plane of rows of
// (width + 3) & ~3 bytes (`*ppAlpha`). The caller frees both with CoTaskMemFree; on failure the
// outputs are null.
HRESULT TgaBmpConv(LPCWSTR pszFile, BITMAPINFOHEADER* pbmi, BYTE** ppBmp, BYTE** ppAlpha, bool alwaysAlpha);

// Writes "BM", the 14-byte file header, `bmi` and its biSizeImage pixel bytes.
HRESULT SaveBmpToFile(LPCWSTR pszBmpFile, const BITMAPINFOHEADER& bmi, const BYTE* pBmp);

// Converts a TGA file to a 32-bit BMP file and, with `pszAlphaFile`, its alpha plane to a grey BMP.
HRESULT TgaToBmpFile(LPCWSTR pszTgaFile, LPCWSTR pszBmpFile, LPCWSTR pszAlphaFile);

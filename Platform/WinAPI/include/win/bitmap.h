// Device-independent bitmap headers: the picture description of bitmap files, clipboard images and
// uncompressed video media types.
#pragma once
#include <cstddef>

#include "win/base.h"

// biCompression values of uncompressed and run-length coded bitmaps.
#define BI_RGB 0
#define BI_RLE8 1
#define BI_RLE4 2
#define BI_BITFIELDS 3

// A positive biHeight is a bottom-up picture, a negative one top-down. biCompression holds BI_* or a
// FourCC; biSizeImage may be 0 for BI_RGB pictures.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
using PBITMAPINFOHEADER = BITMAPINFOHEADER*;
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

// Start of a bitmap file ("BM" in bfType); the pixels start bfOffBits bytes into the file.
#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(offsetof(BITMAPFILEHEADER, bfOffBits) == 10);
using PBITMAPFILEHEADER = BITMAPFILEHEADER*;
using LPBITMAPFILEHEADER = BITMAPFILEHEADER*;

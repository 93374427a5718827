/*
 * Translates colour-space names to pixel-format codes and back through one table, and works out
 * how many bytes a picture occupies. Both lookups scan the table from the top and return the first
 * match. The size calculation prefers the row width to the picture width, takes the height without
 * its sign and chooses the row layout by format. It multiplies in 64 bits and narrows the result
 * only after a range check.
 */
#include "CGFormat.h"

#include <cstdlib>
#include <cwchar>

#include "Base/VxFourCC.h"

namespace {

// The first character lands in the lowest byte: 'Y','U','Y','2' gives 0x32595559. Going through
// unsigned char keeps a negative char from spreading its sign into the higher bytes.
constexpr DWORD FourCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<unsigned char>(a)) | static_cast<DWORD>(static_cast<unsigned char>(b)) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(c)) << 16 | static_cast<DWORD>(static_cast<unsigned char>(d)) << 24;
}

struct NamedFormat {
  LPCWSTR name;
  DWORD code;
};
constexpr NamedFormat kNamedFormats[] = {
    {u"ARGB32", kCGFourCC_ARGB32},        {u"RGB32", kCGFourCC_RGB32},          {u"RGB24", kCGFourCC_RGB24},
    {u"YUY2", FourCC('Y', 'U', 'Y', '2')}, {u"YVYU", FourCC('Y', 'V', 'Y', 'U')}, {u"UYVY", FourCC('U', 'Y', 'V', 'Y')},
    {u"YV12", FourCC('Y', 'V', '1', '2')}, {u"HDYC", FourCC('H', 'D', 'Y', 'C')}, {u"I420", FourCC('I', '4', '2', '0')},
    {u"r210", FourCC('r', '2', '1', '0')}, {u"YV16", FourCC('Y', 'V', '1', '6')}, {u"I422", FourCC('I', '4', '2', '2')},
};

// Formats whose size is taken over the whole picture, without rounding each row up to 4 bytes.
constexpr DWORD kPlanar[] = {FourCC('I', '4', '2', '0'), FourCC('N', 'V', '1', '2'), FourCC('Y', 'V', '1', '2'),
                             FourCC('I', '4', '2', '2'), FourCC('Y', '4', '2', '2'), FourCC('Y', '4', '4', '4'),
                             FourCC('Y', 'V', '1', '6')};

bool IsPlanar(DWORD fcc) {
  for (DWORD code : kPlanar)
    if (code == fcc) return true;
  return false;
}

// Bytes of the picture in 64 bits, so that an oversized picture is seen rather than wrapped.
unsigned long long PictureBytes(DWORD fcc, unsigned long long w, unsigned long long h) {
  // Rows come in whole blocks of 48 pixels and 128 bytes: width 1280 needs 27 blocks, 3456 bytes.
  if (fcc == FourCC('v', '2', '1', '0')) return h * ((w + 47) / 48) * 128;
  if (fcc == FourCC('r', '2', '1', '0')) return h * ((w + 63) / 64) * 256;
  const INT bpp = FourCCBitsPerPixel(fcc);
  if (bpp <= 0) return 0;
  if (IsPlanar(fcc)) return h * static_cast<unsigned long long>(bpp) * w / 8;
  // Rows of packed formats are rounded up to a multiple of 4 bytes: 5 pixels at 24 bits are 15
  // bytes, stored as 16.
  const unsigned long long row = (w * static_cast<unsigned long long>(bpp) / 8 + 3) & ~3ull;
  return row * h;
}

}  // namespace

DWORD CGFourCCFromName(LPCWSTR name) {
  if (!name) return 0;
  for (const NamedFormat& format : kNamedFormats)
    if (_wcsicmp(format.name, name) == 0) return format.code;
  return 0;
}

LPCWSTR CGFourCCName(DWORD code) {
  for (const NamedFormat& format : kNamedFormats)
    if (format.code == code) return format.name;
  return nullptr;
}

DWORD CGBufferSize(const PIC_PROPS* format) {
  if (!format) return 0;
  const long long width = format->nRowWidth ? format->nRowWidth : format->nWidth;
  // Widened before the sign is dropped, because the smallest 32-bit value has no positive
  // counterpart in 32 bits.
  const long long height = std::llabs(static_cast<long long>(format->nHeight));
  if (width <= 0) return 0;
  const unsigned long long bytes = PictureBytes(format->fccType, static_cast<unsigned long long>(width),
                                                static_cast<unsigned long long>(height));
  return bytes > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(bytes);
}

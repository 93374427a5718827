#include "Base/VxFourCC.h"

#include "win/text.h"

namespace {
constexpr DWORD Code(LONG fcc) { return static_cast<DWORD>(fcc); }

struct NamedCode {
  const char16_t* name;
  DWORD code;
};

// Names accepted by FourCCFromName.
constexpr NamedCode kNamesIn[] = {
    {u"ARGB32", Code(eQvCC_ARGB32)}, {u"RGB32", Code(eQvCC_RGB32)}, {u"RGB24", Code(eQvCC_RGB24)},
    {u"YUY2", Code(eQvCC_YUY2)},     {u"YVYU", Code(eQvCC_YVYU)},   {u"UYVY", Code(eQvCC_UYVY)},
    {u"YV12", Code(eQvCC_YV12)},     {u"HDYC", Code(eQvCC_HDYC)},   {u"I420", Code(eQvCC_I420)},
    {u"Y422", Code(eQvCC_Y422)},     {u"NV12", Code(eQvCC_NV12)},   {u"Y444", Code(eQvCC_Y444)},
    {u"v210", Code(eQvCC_v210)},     {u"r210", Code(eQvCC_r210)},   {u"MJPG", Code(eQvCC_MJPG)},
    {u"RGB8", Code(eQvCC_RGB8)},     {u"BI_RGB", 0},                {u"BI_RLE8", 1},
    {u"BI_RLE4", 2},                 {u"BI_BITFIELDS", 3},          {u"ARGB4444", 0x6E6415E6},
};

// Names written by FourCCToStr for codes that are not four letters.
constexpr NamedCode kNamesOut[] = {
    {u"BI_RGB", 0},           {u"BI_RLE8", 1},          {u"BI_RLE4", 2},         {u"BI_BITFIELDS", 3},
    {u"RGB1", 0xE436EB78},    {u"RGB4", 0xE436EB79},    {u"RGB8", 0xE436EB7A},   {u"RGB565", 0xE436EB7B},
    {u"RGB555", 0xE436EB7C},  {u"RGB24", 0xE436EB7D},   {u"RGB32", 0xE436EB7E},  {u"ARGB1555", 0x297C55AF},
    {u"ARGB4444", 0x6E6415E6}, {u"ARGB32", 0x773C9AC0},
};

void CopyText(LPWSTR text, size_t count, const char16_t* from) {
  size_t i = 0;
  for (; from[i] && i + 1 < count; ++i) text[i] = from[i];
  text[i] = 0;
}

DWORD Family(DWORD fcc) {
  if (fcc == Code(eQvCC_HDYC)) return Code(eQvCC_UYVY);
  if (fcc == Code(eQvCC_RGB32)) return Code(eQvCC_ARGB32);
  return fcc;
}
}  // namespace

INT FourCCBitsPerPixel(DWORD fcc) {
  switch (fcc) {
    case Code(eQvCC_r210):
    case Code(eQvCC_ARGB32):
    case Code(eQvCC_RGB32): return 32;
    case Code(eQvCC_IYU2):
    case Code(eQvCC_Y444):
    case Code(eQvCC_RGB24): return 24;
    case Code(eQvCC_v210): return 20;
    case Code(eQvCC_NV12):
    case Code(eQvCC_I422):
    case Code(eQvCC_YV16):
    case Code(eQvCC_Y422):
    case Code(eQvCC_YUY2):
    case Code(eQvCC_UYVY):
    case Code(eQvCC_YVYU):
    case Code(eQvCC_HDYC):
    case Code(eQvCC_RGB565):
    case Code(eQvCC_RGB555): return 16;
    case Code(eQvCC_I420):
    case Code(eQvCC_YV12): return 12;
    case Code(eQvCC_YVU9): return 9;
    case Code(eQvCC_RGB8): return 8;
    default: return 0;
  }
}

INT FourCCRowPixels(DWORD fcc, INT rowBytes) {
  switch (fcc) {
    case 0: return 0;
    case Code(eQvCC_v210): return rowBytes / 128 * 48;
    case Code(eQvCC_I420):
    case Code(eQvCC_NV12):
    case Code(eQvCC_YV12):
    case Code(eQvCC_I422):
    case Code(eQvCC_Y422):
    case Code(eQvCC_Y444):
    case Code(eQvCC_YV16): return rowBytes;
    default: {
      const INT bits = FourCCBitsPerPixel(fcc);
      return bits == 0 ? rowBytes : static_cast<INT>(static_cast<LONGLONG>(rowBytes) * 8 / bits);
    }
  }
}

bool FourCCIsKnown(DWORD fcc) {
  switch (fcc) {
    case Code(eQvCC_r210):
    case Code(eQvCC_v210):
    case Code(eQvCC_I420):
    case Code(eQvCC_NV12):
    case Code(eQvCC_YV12):
    case Code(eQvCC_I422):
    case Code(eQvCC_YUY2):
    case Code(eQvCC_YV16):
    case Code(eQvCC_HDYC):
    case Code(eQvCC_YVYU):
    case Code(eQvCC_UYVY):
    case Code(eQvCC_ARGB32):
    case Code(eQvCC_RGB8):
    case Code(eQvCC_RGB24):
    case Code(eQvCC_RGB32): return true;
    default: return false;
  }
}

bool FourCCIsKnown(const DWORD* fcc) { return fcc && FourCCIsKnown(*fcc); }

namespace {
LONGLONG RowBytes64(DWORD fcc, LONGLONG w) {
  switch (fcc) {
    case Code(eQvCC_v210): return (w + 47) / 48 * 128;
    case Code(eQvCC_I420):
    case Code(eQvCC_NV12):
    case Code(eQvCC_YV12):
    case Code(eQvCC_I422):
    case Code(eQvCC_Y422):
    case Code(eQvCC_Y444):
    case Code(eQvCC_YV16): return w;
    case Code(eQvCC_RGB8): return (w + 7) & ~7LL;
    default: return FourCCIsKnown(fcc) ? (FourCCBitsPerPixel(fcc) * w / 8 + 3) & ~3LL : 0;
  }
}
}  // namespace

// Computed in 64 bits: a width whose row would not fit an INT gives 0 (no rule) rather than a
// wrapped, too short row.
INT FourCCRowBytes(DWORD fcc, INT width) {
  const LONGLONG bytes = RowBytes64(fcc, width);
  return bytes > 0x7FFFFFFFLL || bytes < -0x7FFFFFFFLL ? 0 : static_cast<INT>(bytes);
}

bool FourCCIsPlanarYUV(DWORD fcc, bool nv12Counts) {
  switch (fcc) {
    case Code(eQvCC_I420):
    case Code(eQvCC_YV12):
    case Code(eQvCC_I422):
    case Code(eQvCC_Y422):
    case Code(eQvCC_Y444):
    case Code(eQvCC_YV16): return true;
    case Code(eQvCC_NV12): return nv12Counts;
    default: return false;
  }
}

bool FourCCIsRGB(DWORD fcc) {
  switch (fcc) {
    case Code(eQvCC_r210):
    case Code(eQvCC_ARGB32):
    case Code(eQvCC_RGB8):
    case Code(eQvCC_RGB565):
    case Code(eQvCC_RGB555):
    case Code(eQvCC_RGB24):
    case Code(eQvCC_RGB32): return true;
    default: return false;
  }
}

bool FourCCIs10Bit(DWORD fcc) { return fcc == Code(eQvCC_r210) || fcc == Code(eQvCC_v210); }

// Y444 is full 4:4:4 (24 bits per pixel, chroma planes as large as the first); Y422 has half-width
// chroma planes like I422 and YV16, so that its divisors agree with its 16 bits per pixel.
std::pair<INT, INT> FourCCPlaneDivisors(DWORD fcc, INT plane) {
  if (plane != 1 && plane != 2) return {1, 1};
  switch (fcc) {
    case Code(eQvCC_I420):
    case Code(eQvCC_YV12): return {2, 2};
    case Code(eQvCC_NV12): return plane == 1 ? std::pair<INT, INT>{1, 2} : std::pair<INT, INT>{1, 1};
    case Code(eQvCC_I422):
    case Code(eQvCC_YV16):
    case Code(eQvCC_Y422): return {2, 1};
    default: return {1, 1};
  }
}

bool FourCCSameFamily(DWORD a, DWORD b) { return Family(a) == Family(b); }
bool FourCCSameFamily2(DWORD a, DWORD b) { return FourCCSameFamily(a, b); }

DWORD FourCCFromName(LPCWSTR name) {
  if (!name) return 0;
  for (const auto& n : kNamesIn)
    if (_wcsicmp(name, n.name) == 0) return n.code;
  // The code page of this system is UTF-8: only ASCII characters are one byte each.
  DWORD code = 0;
  for (int i = 0; i < 4; ++i) {
    if (name[i] == 0 || name[i] >= 0x80) return 0;
    code |= static_cast<DWORD>(name[i]) << (8 * i);
  }
  return name[4] == 0 ? code : 0;
}

LPWSTR FourCCLetters(DWORD fcc, LPWSTR text, size_t count) {
  if (!text || count == 0) return text;
  text[0] = 0;
  if (count < 5) return text;
  for (int i = 0; i < 4; ++i) {
    const DWORD c = (fcc >> (8 * i)) & 0xFF;
    if (c < 0x20 || c > 0x7E) return text;
  }
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char16_t>((fcc >> (8 * i)) & 0xFF);
  text[4] = 0;
  return text;
}

LPWSTR FourCCToStr(DWORD fcc, LPWSTR text, size_t count) {
  if (!text || count == 0) return nullptr;
  if (FourCCLetters(fcc, text, count)[0]) return text;
  for (const auto& n : kNamesOut) {
    if (n.code == fcc) {
      CopyText(text, count, n.name);
      return text;
    }
  }
  swprintf_s(text, count, u"0x%X", fcc);
  return text;
}

LPWSTR FourCCToStr2(DWORD fcc, LPWSTR text, size_t count) { return FourCCToStr(fcc, text, count); }

/*
 * Fetches a mask picture by name and changes its brightness and contrast in place. A file on disk
 * is tried first, then the built-in shapes, whose bitmaps are linked into the module. Either way
 * the caller's holder ends up owning the pixels, with properties that describe them. The
 * adjustment walks the pixels by those properties, with rows padded to 4 bytes, so picture and
 * properties must come from the same load.
 */
#include "VxMasks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "Base/VxCustomResource.h"
#include "Base/VxFourCC.h"
#include "Base/VxModule.h"
#include "Video/GDIPlusHelpersM.h"
#include "ippi_plane.h"
#include "win/file.h"
#include "win/text.h"

// The generated bitmaps (VxMasks.s).
extern "C" const unsigned char vxmixer_mask113[], vxmixer_mask114[], vxmixer_mask115[];
extern "C" const unsigned int vxmixer_mask113_size, vxmixer_mask114_size, vxmixer_mask115_size;

namespace {

const struct {
  const char16_t* name;
  eVxMaskResource resource;
} kBuiltIn[] = {{u"circle", eVxMR_Circle}, {u"rect", eVxMR_Rect}, {u"round_rect", eVxMR_RoundRect}};

// Row bytes of the format rounded up to 4 bytes.
LONG RowBytes(const VX_VID_PROPS& props) {
  // An RGB24 row 5 pixels wide has 15 bytes and takes 16.
  const LONG bytes = props.nWidth * FourCCBitsPerPixel(static_cast<DWORD>(props.fccType)) / 8;
  return (bytes + 3) & ~3;
}

HRESULT FileLoad(LPCWSTR path, CBLOBHolder<CCoTaskAlloc>& picture, VX_VID_PROPS& props) {
  GDI_IMAGE_DESC desc{};
  CBLOBHolder<CCoTaskAlloc> loaded;
  const HRESULT hr = GDIHelper::LoadOneImage(path, loaded, &desc);
  if (FAILED(hr)) return hr;
  props = VX_VID_PROPS{};
  // The mask is read from the colour bytes: a picture's own alpha plays no part.
  props.fccType = desc.fcc == eQvCC_ARGB32 ? eQvCC_RGB32 : desc.fcc;
  props.nWidth = desc.nWidth;
  props.nHeight = desc.nHeight;
  VX_VID_PROPS rows = props;
  // nLineWidth is taken in pixels; when it is 0 the picture's own width sets the row length.
  rows.nWidth = desc.nLineWidth ? desc.nLineWidth : desc.nWidth;
  props.nRowBytes = RowBytes(rows);
  // The adjustment walks rows of the format's row bytes: the picture must hold them all.
  if (static_cast<ULONGLONG>(RowBytes(props)) * std::abs(props.nHeight) > loaded.Size()) return E_FAIL;
  // Ownership moves from the local holder to the caller's. On the failures above, the caller's
  // picture is left alone.
  const BLOB blob = loaded.Detach();
  picture.Attach(blob.pBlobData, blob.cbSize);
  return S_OK;
}

HRESULT ResourceLoad(eVxMaskResource id, CBLOBHolder<CCoTaskAlloc>& picture, VX_VID_PROPS& props) {
  // The table has to be in place before the lookup by number.
  MaskResourcesEnter();
  BITMAPINFOHEADER header{};
  LPVOID pixels = nullptr;
  const HRESULT hr = ResourceLoadCustom(ModuleHandleGet(), id, &header, &pixels);
  if (FAILED(hr)) return hr;
  picture.Attach(static_cast<BYTE*>(pixels), header.biSizeImage);
  props = VX_VID_PROPS{};
  props.fccType = header.biBitCount == 32 ? eQvCC_RGB32 : eQvCC_RGB24;
  props.nWidth = header.biWidth;
  props.nHeight = header.biHeight;  // positive: rows bottom-up
  props.nRowBytes = RowBytes(props);
  return S_OK;
}

// v + o, then (((v - 128) k + 128) >> 8) + 128, each saturated to a byte.
uint8_t Adjusted(int v, int offset, int factor) {
  // With offset 64 and factor 128, 200 saturates to 255, and (127 * 128 + 128) >> 8 is 64, which
  // gives 192.
  v = std::clamp(v + offset, 0, 255);
  return static_cast<uint8_t>(std::clamp((((v - 128) * factor + 128) >> 8) + 128, 0, 255));
}

// Fixed point with 8 fraction bits, so 1.0 is 256; the clamp keeps the cast in range.
int16_t Fixed8(double v) { return static_cast<int16_t>(std::clamp(std::round(v * 256), -32768.0, 32767.0)); }

}  // namespace

void MaskResourcesEnter() {
  static const CustomResourceBlock kTable[] = {
      {eVxMR_Circle, vxmixer_mask113, vxmixer_mask113_size},
      {eVxMR_Rect, vxmixer_mask114, vxmixer_mask114_size},
      {eVxMR_RoundRect, vxmixer_mask115, vxmixer_mask115_size},
  };
  // Entered on every use: another part of the module may have entered a table of its own meanwhile.
  CustomResourceTableSet(ModuleHandleGet(), kTable, std::size(kTable));
}

HRESULT MaskPictureLoad(LPCWSTR name, CBLOBHolder<CCoTaskAlloc>& picture, VX_VID_PROPS& props) {
  if (!name || !*name) return E_INVALIDARG;
  // An existing path wins over the names below: a file called circle in the current directory is
  // loaded instead of the shape.
  if (GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES) return FileLoad(name, picture, props);
  if (_wcsicmp(name, u"none") == 0) return S_FALSE;
  for (const auto& b : kBuiltIn)
    if (_wcsicmp(name, b.name) == 0) return ResourceLoad(b.resource, picture, props);
  return E_INVALIDARG;
}

void MaskAdjust(BYTE* picture, const VX_VID_PROPS& props, double brightness, double contrast) {
  if (!picture || props.nWidth <= 0 || props.nHeight == 0) return;
  const IppiSize size{props.nWidth, std::abs(props.nHeight)};
  const LONG step = RowBytes(props);
  const bool keepFourth = props.fccType == eQvCC_RGB32;
  std::vector<Ipp8u> fourth;
  // The table loop changes every byte of a row, so the fourth bytes are set aside here and put
  // back at the end.
  if (keepFourth) {
    fourth.resize(static_cast<size_t>(size.width) * size.height);
    ippiCopy_8u_C4C1R(picture + 3, step, fourth.data(), size.width, size);
  }
  // Brightness 1 gives offset 0 and contrast 1 gives factor 256, which change nothing; contrast 0
  // turns every table entry into 128.
  const int offset = Fixed8(brightness - 1), factor = Fixed8(std::abs(contrast));
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = Adjusted(v, offset, factor);
  // Only pixel bytes are counted, so the padding at the row ends stays untouched.
  const LONG bytes = props.nWidth * FourCCBitsPerPixel(static_cast<DWORD>(props.fccType)) / 8;
  for (int y = 0; y < size.height; ++y) {
    BYTE* row = picture + static_cast<ptrdiff_t>(y) * step;
    for (LONG x = 0; x < bytes; ++x) row[x] = table[row[x]];
  }
  if (keepFourth) ippiCopy_8u_C1C4R(fourth.data(), size.width, picture + 3, step, size);
}

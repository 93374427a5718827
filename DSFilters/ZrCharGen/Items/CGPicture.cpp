#include "CGPicture.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxPlanes.h"
#include "DSTL/Old/GDIPlusHelpers.h"
#include "com/hresults.h"
#include "Image/ImgRoutines.h"
#include "Video/GDIPlusHelpersM.h"
#include "Video/ImageConverterM.h"

namespace {

// The resize mode of a scaling quality: the modes the pixel library has pass as they are; the
// field-aware codes (10 and more, and any other) take super-sampling when shrinking, else cubic,
// since fields are resized as pictures of their own here.
INT ResizeMode(INT quality) {
  switch (quality) {
    case 1: case 2: case 4: case 5: case 6: case 7: case 8: case 16: case 32: case 33: case 34: return quality;
    default: return 34;
  }
}

}  // namespace

HRESULT PictureScale(const BYTE* from, BYTE* to, const VX_VID_PROPS& props, const RECT* source, const RECT* target,
                     INT quality, INT field) {
  const DWORD fcc = static_cast<DWORD>(props.fccType);
  const PIC_PROPS pic{fcc, props.nWidth, props.nHeight, FourCCRowPixels(fcc, props.nRowBytes)};
  const INT mode = ResizeMode(ScalingQualityResolve(quality, &props, &props, field));
  if (field < 0) return Img_Resize(from, to, &pic, &pic, source, target, mode, nullptr);
  return Img_ResizeFields(from, to, &pic, &pic, source, target, mode, nullptr, 0, field);
}

std::vector<uint8_t> PictureTopDownARGB(const BYTE* pixels, const PIC_PROPS& props, size_t stride) {
  const LONG width = props.nWidth, height = std::abs(props.nHeight);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> argb(rowBytes * height);
  const bool rgb24 = props.fccType == kCGFourCC_RGB24;
  if (!stride) stride = static_cast<size_t>(props.nRowWidth) * (rgb24 ? 3 : 4);
  for (LONG y = 0; y < height && pixels; ++y) {
    const BYTE* from = pixels + stride * (props.nHeight > 0 ? height - 1 - y : y);
    uint8_t* to = &argb[rowBytes * y];
    if (!rgb24) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    for (LONG x = 0; x < width; ++x, from += 3, to += 4) to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 0xFF;
  }
  return argb;
}

namespace {

// The encoders' MIME types by file type.
constexpr LPCWSTR kFileTypes[] = {u"image/bmp", u"image/png", u"image/gif", u"image/jpeg", u"image/tiff"};

// Sources that the conversion leaves untouched (it answers S_OK without writing): saving one would
// write an empty picture and report success.
bool ConvertsToARGB(DWORD fcc) { return fcc != 0xE436EB7A && fcc != 0xE436EB7B && fcc != 0xE436EB7C; }

}  // namespace

HRESULT PictureSaveToFile(const BYTE* pixels, const PIC_PROPS* props, LPCWSTR file, eCG_FileType type) {
  if (!pixels || !props || props->nWidth <= 0 || props->nHeight == 0) return E_UNEXPECTED;
  CLSID encoder;
  if (type < 0 || type >= static_cast<LONG>(std::size(kFileTypes)) ||
      GDIHelper::GetEncoderClsid(kFileTypes[type], &encoder) < 0)
    return CO_E_NOT_SUPPORTED;
  if (!ConvertsToARGB(props->fccType)) return CO_E_NOT_SUPPORTED;
  const LONG width = props->nWidth, height = std::abs(props->nHeight);
  std::vector<BYTE> top;
  try {
    top.resize(static_cast<size_t>(width) * height * 4);
  } catch (const std::exception&) {  // too large to allocate, or to count
    return E_OUTOFMEMORY;
  }
  // Any source into ARGB32, top row first, the caller's pixels left as they are.
  const PIC_PROPS upright{kCGFourCC_ARGB32, width, -height, width};
  if (const HRESULT hr = Img_Convert2(pixels, top.data(), props, &upright, nullptr, nullptr, true, nullptr); FAILED(hr))
    return hr;
  if (props->fccType == kCGFourCC_ARGB32) PremultiplyAlphaARGB(top.data(), width * 4, width, height);
  Gdiplus::Bitmap bitmap(width, height, width * 4, Gdiplus::PixelFormat32bppPARGB, top.data());
  return bitmap.Save(file, &encoder) == Gdiplus::Ok ? S_OK : E_FAIL;
}

#include "Flash/FlashFrameConvert.h"

#include <algorithm>
#include <cstdlib>

#include "ippcc.h"
#include "ippi_plane.h"

namespace {

// The formats the conversion knows, in the order they are looked up.
enum class eFrameFormat : DWORD {
  YUY2 = 0x32595559,
  UYVY = 0x59565955,
  YVYU = 0x55595659,
  ARGB32 = 0x773C9AC0,
  RGB32 = 0xE436EB7E,
  RGB24 = 0xE436EB7D,
  RGB565 = 0xE436EB7B,
  RGB555 = 0xE436EB7C,
  YV12 = 0x32315659,
  I420 = 0x30323449,
  Y422 = 0x32323459,
  NV12 = 0x3231564E,
};

constexpr eFrameFormat kFormats[] = {eFrameFormat::YUY2,   eFrameFormat::UYVY,   eFrameFormat::YVYU,
                                     eFrameFormat::ARGB32, eFrameFormat::RGB32,  eFrameFormat::RGB24,
                                     eFrameFormat::RGB565, eFrameFormat::RGB555, eFrameFormat::YV12,
                                     eFrameFormat::I420,   eFrameFormat::Y422,   eFrameFormat::NV12};

struct Alias {
  DWORD code;
  eFrameFormat format;
};
constexpr Alias kAliases[] = {
    {0x564E5559, eFrameFormat::YUY2},  // YUNV
    {0x56595559, eFrameFormat::YUY2},  // YUYV
    {0x564E5955, eFrameFormat::UYVY},  // UYNV
    {0x43594448, eFrameFormat::UYVY},  // HDYC
};

bool IsRgbFamily(eFrameFormat format) {
  switch (format) {
    case eFrameFormat::ARGB32:
    case eFrameFormat::RGB32:
    case eFrameFormat::RGB24:
    case eFrameFormat::RGB565:
    case eFrameFormat::RGB555: return true;
    default: return false;
  }
}

bool Even(LONG value) { return (value & 1) == 0; }

// What a layout needs beyond a known format, a row step, a width and a height.
bool LayoutFits(eFrameFormat format, LONG rowStep, FlashFrameSize size) {
  switch (format) {
    case eFrameFormat::YUY2:
    case eFrameFormat::UYVY:
    case eFrameFormat::YVYU: return Even(size.width) && rowStep % 4 == 0;
    case eFrameFormat::Y422: return Even(size.width) && Even(rowStep);
    case eFrameFormat::ARGB32:
    case eFrameFormat::RGB32:
    case eFrameFormat::RGB24: return rowStep % 4 == 0;
    case eFrameFormat::YV12:
    case eFrameFormat::I420:
    case eFrameFormat::NV12: return Even(size.width) && Even(rowStep) && Even(size.height);
    case eFrameFormat::RGB565:
    case eFrameFormat::RGB555: return Even(rowStep);
  }
  return false;
}

HRESULT Status(IppStatus status) {
  return status == ippStsNoErr ? S_OK : static_cast<HRESULT>(0x84950000u | (static_cast<DWORD>(status) & 0xFFFFu));
}

Ipp8u* At(BYTE* base, size_t offset) { return base + offset; }

// The three planes of a 4:2:0 or 4:2:2 picture, in the order Y, Cb, Cr.
struct Planes {
  Ipp8u* plane[3];
  int step[3];
};

// 4:2:0 by fields: the even source rows into the even rows of every plane and the odd rows into the
// odd rows, each field a picture of half the rows with doubled steps. The fields are converted band
// by band, both fields of a band while its rows are in the cache; `convert` converts one field band.
constexpr int kBandRows = 32;  // source rows a band, a multiple of 4

template <class Convert>
HRESULT ByFieldBands(const BYTE* source, LONG sourceStep, const Planes& to, IppiSize roi, Convert convert) {
  for (int top = 0; top < roi.height; top += kBandRows) {
    const IppiSize field{roi.width, std::min(kBandRows, roi.height - top) / 2};
    for (int f = 0; f < 2; ++f) {
      const int row = top + f;  // first source and luma row of the field's band
      Ipp8u* plane[3];
      int step[3];
      for (int i = 0; i < 3; ++i) {
        const int planeRow = i == 0 ? row : top / 2 + f;  // chroma planes have half the rows
        plane[i] = to.plane[i] ? to.plane[i] + static_cast<ptrdiff_t>(planeRow) * to.step[i] : nullptr;
        step[i] = to.step[i] * 2;
      }
      const HRESULT hr = convert(source + static_cast<ptrdiff_t>(row) * sourceStep, sourceStep * 2, plane, step, field);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT ConvertFields420(const BYTE* source, LONG sourceStep, const Planes& to, IppiSize roi) {
  return ByFieldBands(source, sourceStep, to, roi, [](const BYTE* s, int ss, Ipp8u** p, int* st, IppiSize field) {
    return Status(ippiBGRToYCbCr420_8u_AC4P3R(s, ss, p, st, field));
  });
}

// Planar 4:2:0 with the chroma planes after the luma plane, Cb first or (YV12) Cr first.
Planes Planar420(BYTE* d, int s, int h, bool crFirst) {
  Ipp8u* first = At(d, static_cast<size_t>(s) * h);
  Ipp8u* second = first + static_cast<size_t>(s / 2) * (h / 2);
  return crFirst ? Planes{{d, second, first}, {s, s / 2, s / 2}} : Planes{{d, first, second}, {s, s / 2, s / 2}};
}

// NV12 by fields: each field's luma rows and interleaved chroma rows straight into the target. The
// caller's scratch is asked for and sized as for YV12-ordered planes that are then interleaved, but
// writing the interleaved chroma at once gives the same bytes in one pass.
HRESULT ToNv12(const BYTE* source, LONG sourceStep, BYTE* d, int s, IppiSize roi, const BYTE* scratch) {
  if (!scratch) return E_INVALIDARG;
  const Planes nv12{{d, At(d, static_cast<size_t>(s) * roi.height), nullptr}, {s, s, 0}};
  return ByFieldBands(source, sourceStep, nv12, roi, [](const BYTE* p, int ps, Ipp8u** plane, int* step, IppiSize field) {
    return Status(ippiBGRToYCbCr420_8u_AC4P2R(p, ps, plane[0], step[0], plane[1], step[1], field));
  });
}

// YVYU: YUY2 into the scratch (step 2w), then each pair's Cb and Cr exchanged into the target.
HRESULT ToYvyu(const BYTE* source, LONG sourceStep, BYTE* d, int s, IppiSize roi, BYTE* scratch) {
  if (!scratch) return E_INVALIDARG;
  const int step = roi.width * 2;
  const HRESULT hr = Status(ippiBGRToYCbCr422_8u_AC4C2R(source, sourceStep, scratch, step, roi));
  if (FAILED(hr)) return hr;
  static const int kSwapChroma[4] = {0, 3, 2, 1};
  return Status(ippiSwapChannels_8u_C4R(scratch, step, d, s, IppiSize{roi.width / 2, roi.height}, kSwapChroma));
}

// RGB565: B G R into the scratch, then packed to words.
HRESULT ToRgb565(const BYTE* source, LONG sourceStep, BYTE* d, int s, IppiSize roi, BYTE* scratch) {
  if (!scratch) return E_INVALIDARG;
  const int step = static_cast<int>(RowBytes(static_cast<DWORD>(eFrameFormat::RGB24), roi.width));
  const HRESULT hr = Status(ippiCopy_8u_AC4C3R(source, sourceStep, scratch, step, roi));
  if (FAILED(hr)) return hr;
  return Status(legacy90ippiBGRToBGR565_8u16u_C3R(scratch, step, reinterpret_cast<Ipp16u*>(d), s, roi));
}

// RGB555: the top five bits of each colour, the top bit of the word 0, little-endian.
void ToRgb555(const BYTE* source, LONG sourceStep, BYTE* d, int s, IppiSize roi) {
  for (int y = 0; y < roi.height; ++y) {
    const BYTE* p = source + static_cast<ptrdiff_t>(y) * sourceStep;
    BYTE* row = d + static_cast<ptrdiff_t>(y) * s;
    for (int x = 0; x < roi.width; ++x, p += 4) {
      const unsigned word = ((p[2] & 0xF8u) << 7) | ((p[1] & 0xF8u) << 2) | (p[0] >> 3);
      row[2 * x] = static_cast<BYTE>(word);
      row[2 * x + 1] = static_cast<BYTE>(word >> 8);
    }
  }
}

HRESULT Convert(const BYTE* source, LONG sourceStep, eFrameFormat format, BYTE* d, int s, IppiSize roi,
                BYTE* scratch) {
  const int h = roi.height;
  switch (format) {
    case eFrameFormat::ARGB32:
    case eFrameFormat::RGB32: return Status(ippiCopy_8u_C4R(source, sourceStep, d, s, roi));
    case eFrameFormat::RGB24: return Status(ippiCopy_8u_AC4C3R(source, sourceStep, d, s, roi));
    case eFrameFormat::RGB565: return ToRgb565(source, sourceStep, d, s, roi, scratch);
    case eFrameFormat::RGB555: ToRgb555(source, sourceStep, d, s, roi); return S_OK;
    case eFrameFormat::YUY2: return Status(ippiBGRToYCbCr422_8u_AC4C2R(source, sourceStep, d, s, roi));
    case eFrameFormat::UYVY: return Status(ippiBGRToCbYCr422_8u_AC4C2R(source, sourceStep, d, s, roi));
    case eFrameFormat::YVYU: return ToYvyu(source, sourceStep, d, s, roi, scratch);
    case eFrameFormat::Y422: {
      Ipp8u* cb = At(d, static_cast<size_t>(s) * h);
      Ipp8u* planes[3] = {d, cb, cb + static_cast<size_t>(s / 2) * h};
      int steps[3] = {s, s / 2, s / 2};
      return Status(ippiBGRToYCbCr422_8u_AC4P3R(source, sourceStep, planes, steps, roi));
    }
    case eFrameFormat::I420: return ConvertFields420(source, sourceStep, Planar420(d, s, h, false), roi);
    case eFrameFormat::YV12: return ConvertFields420(source, sourceStep, Planar420(d, s, h, true), roi);
    case eFrameFormat::NV12: return ToNv12(source, sourceStep, d, s, roi, scratch);
  }
  return E_INVALIDARG;
}

}  // namespace

DWORD NormalizeFormat(DWORD format) {
  for (const eFrameFormat known : kFormats)
    if (static_cast<DWORD>(known) == format) return format;
  for (const Alias& alias : kAliases)
    if (alias.code == format) return static_cast<DWORD>(alias.format);
  return 0;
}

DWORD RowBytes(DWORD format, LONG width) {
  const DWORD w = static_cast<DWORD>(width);
  switch (static_cast<eFrameFormat>(NormalizeFormat(format))) {
    case eFrameFormat::YUY2:
    case eFrameFormat::UYVY:
    case eFrameFormat::YVYU:
    case eFrameFormat::RGB565:
    case eFrameFormat::RGB555: return 2 * w;
    case eFrameFormat::ARGB32:
    case eFrameFormat::RGB32: return 4 * w;
    case eFrameFormat::RGB24: return (3 * w + 3) & ~3u;
    case eFrameFormat::YV12:
    case eFrameFormat::I420:
    case eFrameFormat::Y422:
    case eFrameFormat::NV12: return w;
  }
  return 0;
}

bool IsValidFrameLayout(DWORD format, LONG rowStep, FlashFrameSize size) {
  const DWORD known = NormalizeFormat(format);
  if (known == 0 || rowStep == 0 || size.width <= 0 || size.height == 0) return false;
  if (!LayoutFits(static_cast<eFrameFormat>(known), rowStep, size)) return false;
  return rowStep >= 0 && static_cast<DWORD>(rowStep) >= RowBytes(known, size.width);
}

size_t ConversionScratchSize(DWORD format, FlashFrameSize size) {
  if (size.width <= 0 || size.height == 0) return 0;
  const size_t w = static_cast<size_t>(size.width), h = static_cast<size_t>(std::labs(size.height));
  switch (static_cast<eFrameFormat>(NormalizeFormat(format))) {
    case eFrameFormat::NV12: return h * (w + w / 2);
    case eFrameFormat::YVYU: return h * 2 * w;
    case eFrameFormat::RGB565: return h * RowBytes(static_cast<DWORD>(eFrameFormat::RGB24), size.width);
    default: return 0;
  }
}

// The surface rows run top to bottom. RGB targets are written flipped for a negative height and YUV
// targets for a positive one; flipping is reading the source from its last row upwards.
HRESULT ConvertArgbFrame(const BYTE* source, LONG sourceStep, DWORD format, BYTE* destination, LONG destinationStep,
                         FlashFrameSize size, BYTE* scratch) {
  if (!source || !destination) return E_POINTER;
  if (!IsValidFrameLayout(static_cast<DWORD>(eFrameFormat::ARGB32), sourceStep, size) ||
      !IsValidFrameLayout(format, destinationStep, size))
    return E_INVALIDARG;
  const auto known = static_cast<eFrameFormat>(NormalizeFormat(format));
  const IppiSize roi{size.width, static_cast<int>(std::labs(size.height))};
  const bool flip = IsRgbFamily(known) ? size.height < 0 : size.height > 0;
  if (flip) {
    source += static_cast<ptrdiff_t>(roi.height - 1) * sourceStep;
    sourceStep = -sourceStep;
  }
  return Convert(source, sourceStep, known, destination, destinationStep, roi, scratch);
}

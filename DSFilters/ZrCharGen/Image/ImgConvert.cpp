// Converting the common top-left area of two pictures between pixel formats, through the imaging
// library's conversions (BT.601 studio range; HDYC with BT.709).
#include <ipp.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "Base/VxBlob.h"
#include "Base/VxPlanes.h"
#include "ImgPic.h"
#include "ImgRoutines.h"

namespace {

constexpr DWORD Code(eQvCC c) { return static_cast<DWORD>(c); }

enum class Kind { P420, P422, YUY2, UYVY, YVYU, BGRA, RGB565, RGB555, BGR24, Other };

Kind KindOf(DWORD f) {
  if (f == Code(eQvCC_I420) || f == Code(eQvCC_YV12)) return Kind::P420;
  if (f == Code(eQvCC_I422) || f == Code(eQvCC_YV16)) return Kind::P422;
  if (f == Code(eQvCC_YUY2)) return Kind::YUY2;
  if (f == Code(eQvCC_UYVY) || f == Code(eQvCC_HDYC)) return Kind::UYVY;
  if (f == Code(eQvCC_YVYU)) return Kind::YVYU;
  if (f == Code(eQvCC_ARGB32) || f == Code(eQvCC_RGB32)) return Kind::BGRA;
  if (f == Code(eQvCC_RGB565)) return Kind::RGB565;
  if (f == Code(eQvCC_RGB555)) return Kind::RGB555;
  if (f == Code(eQvCC_RGB24)) return Kind::BGR24;
  return Kind::Other;
}

// The area's planes in stored order: luma (or the packed rows), then Cb and Cr whatever their
// order in memory.
struct Area {
  Ipp8u* p[3] = {};
  int step[3] = {};
};

Area AreaOf(const ImgPic& pic, LONG firstRow) {
  Area a;
  a.p[0] = pic.base + pic.offsets[0] + static_cast<ptrdiff_t>(firstRow) * pic.pitches[0];
  a.step[0] = pic.pitches[0];
  if (pic.planes == 3) {
    const bool vFirst = pic.fcc == Code(eQvCC_YV12) || pic.fcc == Code(eQvCC_YV16);
    for (int k = 1; k < 3; ++k) {
      const int plane = vFirst ? 3 - k : k;
      a.p[k] = pic.base + pic.offsets[plane], a.step[k] = pic.pitches[plane];
    }
  }
  return a;
}

// An intermediate picture owned by one step of a conversion.
class Temp {
 public:
  Ipp8u* Get(size_t bytes) { return SUCCEEDED(m_block.SizeSet(static_cast<DWORD>(bytes))) ? m_block.Data() : nullptr; }

 private:
  CBLOBHolder<CHeapAlloc> m_block;
};

// Warnings (positive statuses, such as an odd size the 4:2:0 conversions round down) are not failures.
HRESULT Status(IppStatus s) { return s >= ippStsNoErr ? S_OK : E_FAIL; }

// Y0 U Y1 V and Y0 V Y1 U into each other (in place too).
void SwapChroma(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi) {
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = src + static_cast<ptrdiff_t>(y) * srcStep;
    Ipp8u* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < 2 * roi.width; x += 4) {
      const Ipp8u c1 = s[x + 1], c3 = s[x + 3];
      d[x] = s[x], d[x + 2] = s[x + 2], d[x + 1] = c3, d[x + 3] = c1;
    }
  }
}

void AlphaOpaque(Ipp8u* dst, int step, IppiSize roi) {
  for (int y = 0; y < roi.height; ++y)
    for (int x = 0; x < roi.width; ++x) dst[static_cast<ptrdiff_t>(y) * step + 4 * x + 3] = 255;
}

// BT.709 studio-range BGR(A) to U Y V Y (HDYC) in 8.8 fixed point, chroma from each pair's sums.
void BgrToHdyc(const Ipp8u* src, int srcStep, int bpp, Ipp8u* dst, int dstStep, IppiSize roi) {
  for (int y = 0; y < roi.height; ++y) {
    const Ipp8u* s = src + static_cast<ptrdiff_t>(y) * srcStep;
    Ipp8u* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < roi.width; x += 2, s += 2 * bpp, d += 4) {
      const Ipp8u* q = s + bpp;
      auto luma = [](const Ipp8u* p) {
        return std::clamp(((16 * p[0] + 157 * p[1] + 47 * p[2] + 128) >> 8) + 16, 0, 255);
      };
      const int sb = s[0] + q[0], sg = s[1] + q[1], sr = s[2] + q[2];
      d[0] = static_cast<Ipp8u>(std::clamp(((112 * sb - 87 * sg - 26 * sr + 256) >> 9) + 128, 0, 255));
      d[1] = static_cast<Ipp8u>(luma(s));
      d[2] = static_cast<Ipp8u>(std::clamp(((112 * sr - 102 * sg - 10 * sb + 256) >> 9) + 128, 0, 255));
      d[3] = static_cast<Ipp8u>(luma(q));
    }
  }
}

// One conversion of the table: areas, region size and the format facts it needs.
struct Conv {
  Kind sk, dk;
  Area s, d;
  IppiSize roi;
  bool srcHdyc, dstHdyc, srcNoAlpha, dstARGB;
};

HRESULT CopyPlanes(const Conv& c, int planes, int bytesPerPixel, int chromaRows) {
  PlaneRowsCopy(c.s.p[0], c.s.step[0], c.d.p[0], c.d.step[0], c.roi.width * bytesPerPixel, c.roi.height);
  for (int k = 1; k < planes; ++k)
    PlaneRowsCopy(c.s.p[k], c.s.step[k], c.d.p[k], c.d.step[k], c.roi.width / 2, chromaRows);
  return S_OK;
}

// 4:2:0 to 4:2:2 planes: luma copied, each chroma row repeated.
HRESULT P420To422(const Conv& c) {
  PlaneRowsCopy(c.s.p[0], c.s.step[0], c.d.p[0], c.d.step[0], c.roi.width, c.roi.height);
  for (int k = 1; k < 3; ++k)
    for (int y = 0; y < c.roi.height; ++y)
      std::memcpy(c.d.p[k] + static_cast<ptrdiff_t>(y) * c.d.step[k],
                  c.s.p[k] + static_cast<ptrdiff_t>(y / 2) * c.s.step[k], static_cast<size_t>(c.roi.width / 2));
  return S_OK;
}

// Packed 4:2:2 rows of the region in an intermediate block: step and start.
struct Packed {
  Ipp8u* p;
  int step;
};
bool PackedTemp(Temp& t, IppiSize roi, Packed* out) {
  out->step = (2 * roi.width + 3) & ~3;
  out->p = t.Get(static_cast<size_t>(out->step) * roi.height);
  return out->p != nullptr;
}

HRESULT FromP420(const Conv& c) {
  const Ipp8u* sp[3] = {c.s.p[0], c.s.p[1], c.s.p[2]};
  int ss[3] = {c.s.step[0], c.s.step[1], c.s.step[2]};
  auto* d16 = reinterpret_cast<Ipp16u*>(c.d.p[0]);
  switch (c.dk) {
    case Kind::P420: return CopyPlanes(c, 3, 1, c.roi.height / 2);
    case Kind::P422: return P420To422(c);
    case Kind::YUY2: return Status(ippiYCbCr420ToYCbCr422_8u_P3C2R(sp, ss, c.d.p[0], c.d.step[0], c.roi));
    case Kind::UYVY: return Status(ippiYCbCr420ToCbYCr422_8u_P3C2R(sp, ss, c.d.p[0], c.d.step[0], c.roi));
    case Kind::YVYU:
      std::swap(sp[1], sp[2]), std::swap(ss[1], ss[2]);
      return Status(ippiYCbCr420ToYCbCr422_8u_P3C2R(sp, ss, c.d.p[0], c.d.step[0], c.roi));
    case Kind::BGRA: return Status(ippiYCbCr420ToBGR_8u_P3C4R(sp, ss, c.d.p[0], c.d.step[0], c.roi, 255));
    case Kind::RGB565: return Status(legacy90ippiYCbCr420ToBGR565_8u16u_P3C3R(sp, ss, d16, c.d.step[0], c.roi));
    case Kind::RGB555: return Status(legacy90ippiYCbCr420ToBGR555_8u16u_P3C3R(sp, ss, d16, c.d.step[0], c.roi));
    case Kind::BGR24: return Status(ippiYCbCr420ToBGR_8u_P3C3R(sp, ss, c.d.p[0], c.d.step[0], c.roi));
    default: return S_OK;
  }
}

HRESULT FromP422(const Conv& c) {
  const Ipp8u* sp[3] = {c.s.p[0], c.s.p[1], c.s.p[2]};
  int ss[3] = {c.s.step[0], c.s.step[1], c.s.step[2]};
  Ipp8u* dp[3] = {c.d.p[0], c.d.p[1], c.d.p[2]};
  int ds[3] = {c.d.step[0], c.d.step[1], c.d.step[2]};
  switch (c.dk) {
    case Kind::P420: return Status(ippiYCbCr422To420_8u_P3R(sp, ss, dp, ds, c.roi));
    case Kind::P422: return CopyPlanes(c, 3, 1, c.roi.height);
    case Kind::YUY2: return Status(ippiYCbCr422_8u_P3C2R(sp, ss, c.d.p[0], c.d.step[0], c.roi));
    case Kind::UYVY: return Status(ippiYCbCr422ToCbYCr422_8u_P3C2R(sp, ss, c.d.p[0], c.d.step[0], c.roi));
    case Kind::YVYU:
      std::swap(sp[1], sp[2]), std::swap(ss[1], ss[2]);
      return Status(ippiYCbCr422_8u_P3C2R(sp, ss, c.d.p[0], c.d.step[0], c.roi));
    case Kind::BGRA: return Status(ippiYCbCr422ToBGR_8u_P3C4R(sp, ss, c.d.p[0], c.d.step[0], c.roi, 255));
    case Kind::BGR24: return Status(ippiYCbCr422ToBGR_8u_P3C3R(sp, ss, c.d.p[0], c.d.step[0], c.roi));
    default: return S_OK;
  }
}

// Packed Y0 U Y1 V (YVYU with `swapped`, whose chroma planes come out exchanged).
HRESULT FromYUY2(const Conv& c, bool swapped) {
  Ipp8u* dp[3] = {c.d.p[0], c.d.p[1], c.d.p[2]};
  int ds[3] = {c.d.step[0], c.d.step[1], c.d.step[2]};
  if (swapped) std::swap(dp[1], dp[2]), std::swap(ds[1], ds[2]);
  const Ipp8u* s = c.s.p[0];
  const int step = c.s.step[0];
  auto* d16 = reinterpret_cast<Ipp16u*>(c.d.p[0]);
  switch (c.dk) {
    case Kind::P420: return Status(ippiYCbCr422ToYCbCr420_8u_C2P3R(s, step, dp, ds, c.roi));
    case Kind::P422: return Status(ippiYCbCr422_8u_C2P3R(s, step, dp, ds, c.roi));
    default: break;
  }
  if (swapped) {
    if (c.dk == Kind::YVYU) return CopyPlanes(c, 1, 2, 0);
    if (c.dk != Kind::BGRA) return c.dk == Kind::YUY2 || c.dk == Kind::UYVY || c.dk == Kind::BGR24 ? E_NOTIMPL : S_OK;
    Temp t;
    Packed yuy2;
    if (!PackedTemp(t, c.roi, &yuy2)) return E_OUTOFMEMORY;
    SwapChroma(s, step, yuy2.p, yuy2.step, c.roi);
    return Status(ippiYCbCr422ToBGR_8u_C2C4R(yuy2.p, yuy2.step, c.d.p[0], c.d.step[0], c.roi, 255));
  }
  switch (c.dk) {
    case Kind::YUY2: return CopyPlanes(c, 1, 2, 0);
    case Kind::UYVY: return Status(ippiYCbCr422ToCbYCr422_8u_C2R(s, step, c.d.p[0], c.d.step[0], c.roi));
    case Kind::YVYU: SwapChroma(s, step, c.d.p[0], c.d.step[0], c.roi); return S_OK;
    case Kind::BGRA: return Status(ippiYCbCr422ToBGR_8u_C2C4R(s, step, c.d.p[0], c.d.step[0], c.roi, 255));
    case Kind::RGB565: return Status(legacy90ippiYCbCr422ToBGR565_8u16u_C2C3R(s, step, d16, c.d.step[0], c.roi));
    case Kind::RGB555: return Status(legacy90ippiYCbCr422ToBGR555_8u16u_C2C3R(s, step, d16, c.d.step[0], c.roi));
    case Kind::BGR24: return Status(ippiYCbCr422ToBGR_8u_C2C3R(s, step, c.d.p[0], c.d.step[0], c.roi));
    default: return S_OK;
  }
}

// HDYC to BGR(A) with BT.709 studio range, in 10-bit fixed point; chroma shared by each pair.
HRESULT HdycToBgr(const Conv& c) {
  const int bpp = c.dk == Kind::BGRA ? 4 : 3;
  auto put = [](Ipp8u* d, int y, int r, int g, int b) {
    d[0] = static_cast<Ipp8u>(std::clamp((y + b + 512) >> 10, 0, 255));
    d[1] = static_cast<Ipp8u>(std::clamp((y + g + 512) >> 10, 0, 255));
    d[2] = static_cast<Ipp8u>(std::clamp((y + r + 512) >> 10, 0, 255));
  };
  for (int row = 0; row < c.roi.height; ++row) {
    const Ipp8u* s = c.s.p[0] + static_cast<ptrdiff_t>(row) * c.s.step[0];
    Ipp8u* d = c.d.p[0] + static_cast<ptrdiff_t>(row) * c.d.step[0];
    for (int x = 0; x < c.roi.width; x += 2, s += 4, d += 2 * bpp) {
      const int u = s[0] - 128, v = s[2] - 128;
      const int r = 1836 * v, g = -218 * u - 546 * v, b = 2163 * u;
      put(d, 1192 * (s[1] - 16), r, g, b);
      put(d + bpp, 1192 * (s[3] - 16), r, g, b);
      if (bpp == 4) d[3] = d[7] = 255;
    }
  }
  return S_OK;
}

HRESULT FromUYVY(const Conv& c) {
  Ipp8u* dp[3] = {c.d.p[0], c.d.p[1], c.d.p[2]};
  int ds[3] = {c.d.step[0], c.d.step[1], c.d.step[2]};
  const Ipp8u* s = c.s.p[0];
  const int step = c.s.step[0];
  switch (c.dk) {
    case Kind::P420: return Status(ippiCbYCr422ToYCbCr420_8u_C2P3R(s, step, dp, ds, c.roi));
    case Kind::P422: return Status(ippiCbYCr422ToYCbCr422_8u_C2P3R(s, step, dp, ds, c.roi));
    case Kind::YUY2: return Status(ippiCbYCr422ToYCbCr422_8u_C2R(s, step, c.d.p[0], c.d.step[0], c.roi));
    case Kind::UYVY: return CopyPlanes(c, 1, 2, 0);
    case Kind::YVYU: return E_NOTIMPL;
    case Kind::BGRA:
      if (c.srcHdyc) return HdycToBgr(c);
      return Status(ippiCbYCr422ToBGR_8u_C2C4R(s, step, c.d.p[0], c.d.step[0], c.roi, 255));
    case Kind::BGR24: {
      if (c.srcHdyc) return HdycToBgr(c);
      Temp t;
      Packed yuy2;
      if (!PackedTemp(t, c.roi, &yuy2)) return E_OUTOFMEMORY;
      const HRESULT hr = Status(ippiCbYCr422ToYCbCr422_8u_C2R(s, step, yuy2.p, yuy2.step, c.roi));
      return FAILED(hr) ? hr : Status(ippiYCbCr422ToBGR_8u_C2C3R(yuy2.p, yuy2.step, c.d.p[0], c.d.step[0], c.roi));
    }
    default: return S_OK;
  }
}

// BGRA (bpp 4) and BGR (bpp 3) sources.
HRESULT FromBgr(const Conv& c, int bpp) {
  Ipp8u* dp[3] = {c.d.p[0], c.d.p[1], c.d.p[2]};
  int ds[3] = {c.d.step[0], c.d.step[1], c.d.step[2]};
  const Ipp8u* s = c.s.p[0];
  const int step = c.s.step[0];
  const bool four = bpp == 4;
  switch (c.dk) {
    case Kind::P420:
      return Status(four ? ippiBGRToYCbCr420_8u_AC4P3R(s, step, dp, ds, c.roi)
                         : ippiBGRToYCbCr420_8u_C3P3R(s, step, dp, ds, c.roi));
    case Kind::P422:
      return Status(four ? ippiBGRToYCbCr422_8u_AC4P3R(s, step, dp, ds, c.roi)
                         : ippiBGRToYCbCr422_8u_C3P3R(s, step, dp, ds, c.roi));
    case Kind::YUY2:
      return Status(four ? ippiBGRToYCbCr422_8u_AC4C2R(s, step, c.d.p[0], c.d.step[0], c.roi)
                         : ippiBGRToYCbCr422_8u_C3C2R(s, step, c.d.p[0], c.d.step[0], c.roi));
    case Kind::UYVY: {
      if (c.dstHdyc) return BgrToHdyc(s, step, bpp, c.d.p[0], c.d.step[0], c.roi), S_OK;
      if (four) return Status(ippiBGRToCbYCr422_8u_AC4C2R(s, step, c.d.p[0], c.d.step[0], c.roi));
      Temp t;
      Packed yuy2;
      if (!PackedTemp(t, c.roi, &yuy2)) return E_OUTOFMEMORY;
      const HRESULT hr = Status(ippiBGRToYCbCr422_8u_C3C2R(s, step, yuy2.p, yuy2.step, c.roi));
      return FAILED(hr) ? hr : Status(ippiYCbCr422ToCbYCr422_8u_C2R(yuy2.p, yuy2.step, c.d.p[0], c.d.step[0], c.roi));
    }
    case Kind::YVYU: {
      if (!four) return E_NOTIMPL;
      const HRESULT hr = Status(ippiBGRToYCbCr422_8u_AC4C2R(s, step, c.d.p[0], c.d.step[0], c.roi));
      if (SUCCEEDED(hr)) SwapChroma(c.d.p[0], c.d.step[0], c.d.p[0], c.d.step[0], c.roi);
      return hr;
    }
    case Kind::BGRA:
      if (four) {
        CopyPlanes(c, 1, 4, 0);
        if (c.srcNoAlpha && c.dstARGB) AlphaOpaque(c.d.p[0], c.d.step[0], c.roi);
        return S_OK;
      }
      // A BGR picture is opaque: its pixels get alpha 255 rather than what the target held.
      {
        const HRESULT hr = Status(ippiCopy_8u_C3AC4R(s, step, c.d.p[0], c.d.step[0], c.roi));
        if (SUCCEEDED(hr)) AlphaOpaque(c.d.p[0], c.d.step[0], c.roi);
        return hr;
      }
    case Kind::BGR24:
      if (four) return Status(ippiCopy_8u_AC4C3R(s, step, c.d.p[0], c.d.step[0], c.roi));
      return CopyPlanes(c, 1, 3, 0);
    default: return S_OK;
  }
}

HRESULT Convert(const Conv& c) {
  switch (c.sk) {
    case Kind::P420: return FromP420(c);
    case Kind::P422: return FromP422(c);
    case Kind::YUY2: return FromYUY2(c, false);
    case Kind::YVYU: return FromYUY2(c, true);
    case Kind::UYVY: return FromUYVY(c);
    case Kind::BGRA: return FromBgr(c, 4);
    case Kind::BGR24: return FromBgr(c, 3);
    default: return S_OK;
  }
}

// Top and bottom of `rows` rows of `bytes` bytes change places.
void MirrorRows(Ipp8u* p, int step, int bytes, int rows) {
  ippiMirror_8u_C1IR(p, step, IppiSize{bytes, rows}, ippAxsHorizontal);
}

}  // namespace

HRESULT Img_Convert2(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps, const RECT*,
                     const RECT*, bool keepSource, BYTE* scratch) {
  ImgPic s, d;
  if (!ImgPic::From(src, srcProps, &s) || !ImgPic::From(dst, dstProps, &d)) return E_INVALIDARG;
  RECT rs, rd;
  const HRESULT hr = Img_PrepareRects(srcProps, dstProps, &rs, &rd, false, nullptr, nullptr);
  if (hr != S_OK) return hr;
  Conv c{KindOf(s.fcc),
         KindOf(d.fcc),
         {},
         {},
         IppiSize{static_cast<int>(rs.right), static_cast<int>(rs.bottom)},
         s.fcc == Code(eQvCC_HDYC),
         d.fcc == Code(eQvCC_HDYC),
         s.fcc == Code(eQvCC_RGB32),
         d.fcc == Code(eQvCC_ARGB32)};
  const LONG h = c.roi.height;
  // Bottom-up pictures are worked on from the stored row that shows the area's top.
  c.s = AreaOf(s, s.bottomUp ? s.height - h : 0);
  c.d = AreaOf(d, d.bottomUp ? d.height - h : 0);
  CBLOBHolder<CHeapAlloc> block;
  const bool flipSource = s.bottomUp && !d.bottomUp, flipTarget = d.bottomUp && !s.bottomUp;
  const int srcBytes = c.roi.width * s.BytesPerPixel();
  if (flipSource && keepSource) {
    if (!scratch) {
      const size_t widest = (static_cast<size_t>(std::max({s.rowWidth, d.rowWidth, s.width})) + 7) & ~size_t(7);
      if (FAILED(block.SizeSet(static_cast<DWORD>(std::max(s.height, d.height) * widest * 8)))) return E_OUTOFMEMORY;
      scratch = block.Data();
    }
    // The area's rows in displayed order, at the source's pitch.
    for (LONG y = 0; y < h; ++y)
      std::memcpy(scratch + static_cast<ptrdiff_t>(y) * s.pitches[0], s.Row(0, y), static_cast<size_t>(srcBytes));
    c.s.p[0] = scratch;
  } else if (flipSource) {
    // The caller's picture is turned over whole, so that it reads top row first.
    MirrorRows(s.base + s.offsets[0], s.pitches[0], s.pitches[0], static_cast<int>(s.height));
    c.s.p[0] = s.base + s.offsets[0];
  }
  const HRESULT converted = Convert(c);
  if (SUCCEEDED(converted) && flipTarget) MirrorRows(c.d.p[0], c.d.step[0], c.roi.width * d.BytesPerPixel(), h);
  return converted;
}

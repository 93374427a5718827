// An item's part of the frame pass: its frame advance, and the drawing of its premultiplied
// picture into a frame's pixels (RGB, packed 4:2:2 and planar 4:2:0 formats, by field) or into a
// frame object through its overlay.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "CGItem.h"
#include "CGPicture.h"
#include "FlashInterfaces.h"
#include "Image/ImgRoutines.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\Items\\CGItemFrame";

// A source pixel scaled by the item's opacity: premultiplied colours and alpha, 0..255.
struct Px {
  int b, g, r, a;
};

inline int Scale(int c, int k) { return (c * k + 127) / 255; }
inline Px SourcePixel(const uint8_t* p, int k) {
  if (k == 255) return {p[0], p[1], p[2], p[3]};  // the common full opacity: no scaling
  return {Scale(p[0], k), Scale(p[1], k), Scale(p[2], k), Scale(p[3], k)};
}
// Premultiplied source over the destination value.
inline uint8_t Over(int src, int dst, int a) { return static_cast<uint8_t>(std::min(255, src + (dst * (255 - a) + 127) / 255)); }

// Studio-range YUV of 8-bit RGB, coefficients x 65536.
struct YuvMatrix {
  int yr, yg, yb, ur, ug, ub, vr, vg, vb;
};
constexpr YuvMatrix kBT601{16829, 33039, 6416, -9714, -19070, 28784, 28784, -24103, -4681};
constexpr YuvMatrix kBT709{11966, 40254, 4064, -6596, -22189, 28784, 28784, -26145, -2639};

// The YUV of a premultiplied pixel, premultiplied too: the offsets scale with its alpha.
struct YuvPx {
  int y, u, v, a;
};
inline YuvPx ToYuv(const YuvMatrix& m, const Px& p) {
  return {((m.yr * p.r + m.yg * p.g + m.yb * p.b + 32768) >> 16) + (16 * p.a + 127) / 255,
          ((m.ur * p.r + m.ug * p.g + m.ub * p.b + 32768) >> 16) + (128 * p.a + 127) / 255,
          ((m.vr * p.r + m.vg * p.g + m.vb * p.b + 32768) >> 16) + (128 * p.a + 127) / 255, p.a};
}
inline YuvPx Average(const YuvPx* px, int n) {
  YuvPx sum{0, 0, 0, 0};
  for (int i = 0; i < n; ++i) sum = {sum.y + px[i].y, sum.u + px[i].u, sum.v + px[i].v, sum.a + px[i].a};
  return {(sum.y + n / 2) / n, (sum.u + n / 2) / n, (sum.v + n / 2) / n, (sum.a + n / 2) / n};
}
inline uint8_t OverClamped(int src, int dst, int a) {
  return static_cast<uint8_t>(std::clamp(src + (dst * (255 - a) + 127) / 255, 0, 255));
}

// Where the item's picture lies in the frame: the covered frame columns [x0, x1) and rows
// [y0, y1), and the picture's origin in frame pixels.
struct Placement {
  LONG x0, x1, y0, y1, px, py;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

Placement Place(LONG px, LONG py, LONG w, LONG h, LONG frameW, LONG frameH) {
  return {std::max<LONG>(0, px), std::min(frameW, px + w), std::max<LONG>(0, py), std::min(frameH, py + h), px, py};
}

// The picture rows taken by the frame rows of one field (every row for -1).
bool RowInField(LONG y, INT field) { return field < 0 || (y & 1) == field; }

struct Target {
  DWORD fcc;
  LONG width, height;  // height without sign
  bool bottomUp;       // RGB with a positive height
  BYTE* pixels;
  LONG stride;         // bytes of a row of the first plane
  BYTE* Row(LONG y) const { return pixels + static_cast<ptrdiff_t>(bottomUp ? height - 1 - y : y) * stride; }
};

// A premultiplied pixel over a straight-alpha ARGB32 one (the frames' own alpha form), straight
// again: a = sa + da (1 - sa), c = (sc + dc da (1 - sa)) / a.
// Over a transparent pixel (a fresh canvas) that is the source unpremultiplied, min(255, (c 255 +
// a / 2) / a), looked up.
struct Unpremultiplied {
  uint8_t of[256][256];  // [alpha][colour]
  Unpremultiplied() {
    for (int a = 0; a < 256; ++a)
      for (int c = 0; c < 256; ++c) of[a][c] = static_cast<uint8_t>(a ? std::min(255, (c * 255 + a / 2) / a) : 0);
  }
};
const Unpremultiplied& UnpremultipliedTable() {
  static const Unpremultiplied table;
  return table;
}

void OverStraight(const Px& p, uint8_t* d, const Unpremultiplied& straight) {
  const int da = d[3];
  if ((da == 0 && p.a > 0) || p.a == 255) {  // nothing of the old pixel stays
    const uint8_t* row = straight.of[p.a];
    d[0] = row[p.b], d[1] = row[p.g], d[2] = row[p.r];
    d[3] = static_cast<uint8_t>(p.a);
    return;
  }
  const int keep = (da * (255 - p.a) + 127) / 255, a = p.a + keep;
  if (a == 0) return;
  const int src[3] = {p.b, p.g, p.r};
  for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::min(255, ((src[c] * 255 + d[c] * keep) + a / 2) / a));
  d[3] = static_cast<uint8_t>(a);
}

void BlendRgb(const Target& t, const Placement& at, const uint8_t* pic, LONG picStride, int k, INT field, int bytes) {
  const bool straightAlpha = t.fcc == static_cast<DWORD>(eQvCC_ARGB32);
  const Unpremultiplied& straight = UnpremultipliedTable();
  for (LONG y = at.y0; y < at.y1; ++y) {
    if (!RowInField(y, field)) continue;
    const uint8_t* s = pic + static_cast<ptrdiff_t>(y - at.py) * picStride + (at.x0 - at.px) * 4;
    uint8_t* d = t.Row(y) + at.x0 * bytes;
    for (LONG x = at.x0; x < at.x1; ++x, s += 4, d += bytes) {
      const Px p = SourcePixel(s, k);
      if (p.a == 0 && (p.r | p.g | p.b) == 0) continue;
      if (straightAlpha) {
        OverStraight(p, d, straight);
        continue;
      }
      d[0] = Over(p.b, d[0], p.a);
      d[1] = Over(p.g, d[1], p.a);
      d[2] = Over(p.r, d[2], p.a);
    }
  }
}

// Packed 4:2:2 (`yFirst` for YUY2's Y U Y V, else U Y V Y) from the item's picture made into the
// frame's layout once: premultiplied bytes and the share of the old picture each keeps (255 - a;
// for chroma the pair's mean), pairs starting at even frame columns.
void PackedBuild(CCoCharGen::CCGItem::PackedPicture& cache, const uint8_t* pic, LONG picStride, LONG w, LONG h, LONG px,
                 int k, const YuvMatrix& m, bool yFirst) {
  const LONG x0 = px & ~1, pairs = (px + w - x0 + 1) / 2;
  cache.x0 = x0;
  cache.rowBytes = pairs * 4;
  cache.colour.assign(static_cast<size_t>(cache.rowBytes) * h, 0);
  cache.keep.assign(cache.colour.size(), 255);
  const int iy = yFirst ? 0 : 1, iu = yFirst ? 1 : 0, iv = yFirst ? 3 : 2;
  for (LONG y = 0; y < h; ++y) {
    const uint8_t* row = pic + static_cast<ptrdiff_t>(y) * picStride;
    uint8_t* c = cache.colour.data() + static_cast<size_t>(y) * cache.rowBytes;
    uint8_t* keep = cache.keep.data() + static_cast<size_t>(y) * cache.rowBytes;
    for (LONG j = 0; j < pairs; ++j, c += 4, keep += 4) {
      YuvPx p[2];
      for (int i = 0; i < 2; ++i) {
        const LONG sx = x0 + 2 * j + i - px;
        p[i] = sx >= 0 && sx < w ? ToYuv(m, SourcePixel(row + sx * 4, k)) : YuvPx{0, 0, 0, 0};
      }
      const YuvPx mean = Average(p, 2);
      c[iy] = uint8_t(p[0].y), c[iy + 2] = uint8_t(p[1].y), c[iu] = uint8_t(mean.u), c[iv] = uint8_t(mean.v);
      keep[iy] = uint8_t(255 - p[0].a), keep[iy + 2] = uint8_t(255 - p[1].a);
      keep[iu] = keep[iv] = uint8_t(255 - mean.a);
    }
  }
}

// d = c + d * keep / 255 for every byte of the covered rows (a loop the compiler vectorises).
void BlendPacked(const Target& t, const Placement& at, const CCoCharGen::CCGItem::PackedPicture& cache, INT field) {
  const LONG from = std::max<LONG>(0, cache.x0), to = std::min<LONG>(t.width & ~1, cache.x0 + cache.rowBytes / 2);
  if (from >= to) return;
  const size_t bytes = static_cast<size_t>(to - from) * 2;
  for (LONG y = at.y0; y < at.y1; ++y) {
    if (!RowInField(y, field)) continue;
    const size_t offset = static_cast<size_t>(y - at.py) * cache.rowBytes + static_cast<size_t>(from - cache.x0) * 2;
    const uint8_t* c = cache.colour.data() + offset;
    const uint8_t* keep = cache.keep.data() + offset;
    uint8_t* d = t.Row(y) + from * 2;
    for (size_t i = 0; i < bytes; ++i) {
      const unsigned v = unsigned(d[i]) * keep[i] + 128;
      const unsigned out = c[i] + ((v + (v >> 8)) >> 8);
      d[i] = uint8_t(out > 255 ? 255 : out);
    }
  }
}

// Planar 4:2:0 (I420: U plane first, YV12: V first). Chroma row j of an interlaced field f covers
// that field's luma rows 4n + f and 4n + 2 + f; progressive chroma row j covers rows 2j and 2j + 1.
void BlendPlanar420(const Target& t, const Placement& at, const uint8_t* pic, LONG picStride, int k, INT field,
                    const YuvMatrix& m) {
  auto source = [&](LONG x, LONG y) {
    if (x < at.x0 || x >= at.x1 || y < at.y0 || y >= at.y1) return YuvPx{0, 0, 0, 0};
    return ToYuv(m, SourcePixel(pic + static_cast<ptrdiff_t>(y - at.py) * picStride + (x - at.px) * 4, k));
  };
  for (LONG y = at.y0; y < at.y1; ++y) {
    if (!RowInField(y, field)) continue;
    uint8_t* d = t.pixels + static_cast<ptrdiff_t>(y) * t.stride;
    for (LONG x = at.x0; x < at.x1; ++x) {
      const YuvPx p = source(x, y);
      d[x] = OverClamped(p.y, d[x], p.a);
    }
  }
  const LONG cStride = t.stride / 2, cHeight = t.height / 2;
  BYTE* first = t.pixels + static_cast<ptrdiff_t>(t.stride) * t.height;
  BYTE* second = first + static_cast<ptrdiff_t>(cStride) * cHeight;
  BYTE* planeU = t.fcc == static_cast<DWORD>(eQvCC_YV12) ? second : first;
  BYTE* planeV = t.fcc == static_cast<DWORD>(eQvCC_YV12) ? first : second;
  for (LONG j = 0; j < cHeight; ++j) {
    const bool interlaced = field >= 0;
    if (interlaced && (j & 1) != field) continue;
    const LONG ya = interlaced ? 4 * (j / 2) + field : 2 * j, yb = interlaced ? ya + 2 : ya + 1;
    if (yb < at.y0 || ya >= at.y1) continue;
    for (LONG i = at.x0 / 2; i * 2 < at.x1; ++i) {
      const YuvPx px[4] = {source(2 * i, ya), source(2 * i + 1, ya), source(2 * i, yb), source(2 * i + 1, yb)};
      const YuvPx c = Average(px, 4);
      if (c.a == 0 && c.u == 0 && c.v == 0) continue;
      uint8_t* u = planeU + static_cast<ptrdiff_t>(j) * cStride + i;
      uint8_t* v = planeV + static_cast<ptrdiff_t>(j) * cStride + i;
      *u = OverClamped(c.u, *u, c.a);
      *v = OverClamped(c.v, *v, c.a);
    }
  }
}

}  // namespace

HRESULT CCoCharGen::CCGItem::NextFrame(const PIC_PROPS&, bool& transitionDone, REFERENCE_TIME time, INT field, DWORD,
                                       INT& visibilityChange) {
  transitionDone = false;
  visibilityChange = 0;
  // A timed change steps once per field of an interlaced item, once per frame of a progressive one.
  TransitionStep();
  if (field > 0) return S_OK;
  if (m_bRedraw) {
    m_bRedraw = false;
    if (const HRESULT hr = Init(false, m_pItemGroup); FAILED(hr)) return hr;
  }
  if (m_transition.state == eCS_Finished && !m_transition.ended) m_transition.state = eCS_None;
  const bool visible = m_cgProps.bShowItem != 0 && m_cgProps.dblAlpha > 0;
  if (visible != m_bVisible) {
    m_bVisible = visible;
    visibilityChange = visible ? 1 : -1;
    // A change applied at once ends with the flip of the show flag.
    if (!m_transition.running && !m_transition.ended) transitionDone = true;
  }
  if (m_transition.ended) {
    m_transition.ended = false;
    transitionDone = true;
  }
  // A shown item's picture follows the frame's time; nothing to show is no error.
  if (!visible) return S_OK;
  const HRESULT hr = SubtitleStep(time);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CCoCharGen::CCGItem::OverlayItem_Complex(const PIC_PROPS& format, BYTE* pixels, IUnknown* frame, INT field) {
  const CCGItem& drawn = Drawn();
  const PIC_PROPS& picture = drawn.m_picItem;
  if (drawn.m_pixels.empty() || picture.nWidth <= 0) return S_FALSE;
  const int k = std::clamp(CGRound(m_cgProps.dblAlpha), 0, 255);
  if (k == 0) return S_FALSE;
  const CGRect rect = AbsoluteRect();
  const LONG px = CGRound(rect.v[0]) - kBorder, py = CGRound(rect.v[1]) - kBorder;
  const LONG picH = std::abs(picture.nHeight), picStride = picture.nRowWidth * 4;
  if (!pixels) return frame ? OverlayOnFrame(frame, drawn, px, py, k, field) : E_POINTER;

  Target t{format.fccType, format.nWidth, std::abs(format.nHeight), format.nHeight > 0 && FourCCIsRGB(format.fccType),
           pixels, 0};
  t.stride = FourCCRowBytes(format.fccType, format.nRowWidth > 0 ? format.nRowWidth : format.nWidth);
  const Placement at = Place(px, py, picture.nWidth, picH, t.width, t.height);
  if (at.Empty()) return S_FALSE;
  const uint8_t* pic = drawn.m_pixels.data();
  switch (static_cast<LONG>(format.fccType)) {
    case eQvCC_ARGB32:
    case eQvCC_RGB32: BlendRgb(t, at, pic, picStride, k, field, 4); break;
    case eQvCC_RGB24: BlendRgb(t, at, pic, picStride, k, field, 3); break;
    case eQvCC_UYVY:
    case eQvCC_HDYC:
    case eQvCC_YUY2: {
      const bool bt709 = format.fccType == static_cast<DWORD>(eQvCC_HDYC);
      PackedPicture& cache = m_packed;
      if (cache.source != &drawn || cache.fcc != format.fccType || cache.k != k || cache.x0 != (px & ~1) ||
          cache.version != drawn.m_nPictureVersion || cache.colour.empty()) {
        PackedBuild(cache, pic, picStride, picture.nWidth, picH, px, k, bt709 ? kBT709 : kBT601,
                    format.fccType == static_cast<DWORD>(eQvCC_YUY2));
        cache.source = &drawn, cache.fcc = format.fccType, cache.k = k, cache.version = drawn.m_nPictureVersion;
      }
      BlendPacked(t, at, cache, field);
      break;
    }
    case eQvCC_I420:
    case eQvCC_YV12: BlendPlanar420(t, at, pic, picStride, k, field, kBT601); break;
    default: return E_NOTIMPL;
  }
  return S_OK;
}

// A frame object gets the item's picture as an overlay frame made over it.
HRESULT CCoCharGen::CCGItem::OverlayOnFrame(IUnknown* frame, const CCGItem& drawn, LONG px, LONG py, int k,
                                            INT field) {
  CComQIPtr<IQvFrame> target(frame);
  if (!target) return E_NOINTERFACE;
  CComPtr<IQvFrame> overlay;
  const PIC_PROPS& picture = drawn.m_picItem;
  if (const HRESULT hr = m_pOwner->ItemFrameFromMemory(picture, drawn.m_pixels.data(), &overlay); FAILED(hr)) return hr;
  QV_RECT rect{static_cast<double>(px), static_cast<double>(py), static_cast<double>(picture.nWidth),
               static_cast<double>(std::abs(picture.nHeight)), eQvRT_Absolute};
  LONG flags = eQvOF_NoAR;
  if (field == 0) flags |= eQvOF_FirstField;
  if (field == 1) flags |= eQvOF_SecondField;
  return target->QvOverlayRect(overlay, nullptr, &rect, static_cast<eQvOverlayFlags>(flags), k / 255.0, nullptr);
}

void CCoCharGen::CCGItem::UpdateCallback(IFlashExternal* callback) {
  CComQIPtr<IFlashProperties> flash(m_pFlash);
  if (!flash) return;
  const HRESULT hr = flash->SetExternal(callback, m_cbsItemID);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCGItem::UpdateCallback", u"CCGItem::UpdateCallback(0x%08X) Cookie:%ls hr = 0x%08X\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(callback)), m_cbsItemID.m_str ? m_cbsItemID.m_str : u"",
              static_cast<DWORD>(hr));
}

HRESULT CCoCharGen::CCGItem::FlashStartReset() {
  if (!m_pFlash) return E_UNEXPECTED;
  m_nFlashFrames[0] = m_nFlashFrames[1] = 0;
  return S_OK;
}

HRESULT PictureColorFill(BYTE* pixels, const VX_VID_PROPS& props, DWORD colour) {
  if (!pixels) return E_POINTER;
  const DWORD fcc = static_cast<DWORD>(props.fccType);
  const PIC_PROPS picture{fcc, props.nWidth, props.nHeight,
                          props.nRowBytes > 0 ? FourCCRowPixels(fcc, props.nRowBytes) : 0};
  // Only ARGB32 pictures take the colour's alpha; the others are filled opaque.
  const DWORD fill = fcc == static_cast<DWORD>(eQvCC_ARGB32) ? colour : colour | 0xFF000000u;
  const HRESULT hr = Img_FillColor(pixels, &picture, fill, nullptr, 255, -1);
  return hr == E_UNEXPECTED || hr == E_INVALIDARG ? E_NOTIMPL : hr;
}

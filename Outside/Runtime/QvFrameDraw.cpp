#include "QvFrameDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <emmintrin.h>

#include "dshow/errors.h"

namespace corvane::runtime {

namespace {

LONG Round(double v) { return static_cast<LONG>(std::floor(v + 0.5)); }

bool Clip(RECT* r, LONG width, LONG height) {
  r->left = std::max<LONG>(r->left, 0);
  r->top = std::max<LONG>(r->top, 0);
  r->right = std::min<LONG>(r->right, width);
  r->bottom = std::min<LONG>(r->bottom, height);
  return r->right > r->left && r->bottom > r->top;
}

bool LayerAlloc(QvDrawLayer* layer, RECT target, LONG width, LONG height) {
  if (!Clip(&target, width, height)) return false;
  layer->rect = target;
  layer->rgba.assign(4 * static_cast<size_t>(target.right - target.left) * (target.bottom - target.top), 0.0f);
  return true;
}

// Studio-range luma and colour differences of 0..255 RGB: the red, green and blue weights of Y, U, V.
struct YuvWeights {
  double y[3], u[3], v[3];
};
constexpr YuvWeights kBT601{{0.257, 0.504, 0.098}, {-0.148, -0.291, 0.439}, {0.439, -0.368, -0.071}};
constexpr YuvWeights kBT709{{0.183, 0.614, 0.062}, {-0.101, -0.338, 0.439}, {0.439, -0.399, -0.040}};

// Luma and colour difference of premultiplied RGB, premultiplied too (so blending stays linear).
struct Yuv {
  float y, u, v, a;
};
Yuv ToYuv(const float* p, bool bt709) {
  const YuvWeights& m = bt709 ? kBT709 : kBT601;
  const float r = p[0] * 255, g = p[1] * 255, b = p[2] * 255, a = p[3];
  const auto mix = [&](const double* w) { return float(w[0]) * r + float(w[1]) * g + float(w[2]) * b; };
  return {mix(m.y) + 16 * a, mix(m.u) + 128 * a, mix(m.v) + 128 * a, a};
}
Yuv Average(const Yuv* items, int n) {
  Yuv s{0, 0, 0, 0};
  for (int i = 0; i < n; ++i) s.y += items[i].y, s.u += items[i].u, s.v += items[i].v, s.a += items[i].a;
  return {s.y / n, s.u / n, s.v / n, s.a / n};
}
void Over(BYTE* d, float premultiplied, float alpha) {
  *d = static_cast<BYTE>(std::clamp(premultiplied + *d * (1 - alpha) + 0.5f, 0.0f, 255.0f));
}

bool RowDrawn(QvFieldRows rows, LONG y) {
  return rows == QvFieldRows::All || (y & 1) == (rows == QvFieldRows::Second ? 1 : 0);
}

BYTE* Row(const QV_VID_PTR& planes, int plane, LONG y) {
  return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[plane])) +
         static_cast<ptrdiff_t>(y) * planes.cbVideoRowBytes[plane];
}

// The premultiplied pixels of a layer.
class LayerPixels {
 public:
  explicit LayerPixels(const QvDrawLayer& layer) : m_layer(layer) {}
  const RECT& Rect() const { return m_layer.rect; }
  const float* Get(LONG x, LONG y, float*) const { return const_cast<QvDrawLayer&>(m_layer).At(x, y); }

 private:
  const QvDrawLayer& m_layer;
};

// The premultiplied pixels of a picture (32-bit ARGB, straight alpha) at its own size with its top
// left pixel at (left, top), times the opacity: the values QvLayerPicture stores for it, computed
// where they are used instead of stored.
class PicturePixels {
 public:
  PicturePixels(const BYTE* bgra, LONG stride, LONG left, LONG top, RECT inside, double opacity)
      : m_bgra(bgra), m_stride(stride), m_left(left), m_top(top), m_rect(inside), m_opacity(opacity),
        m_k(static_cast<float>(std::clamp(opacity, 0.0, 1.0))) {}
  const RECT& Rect() const { return m_rect; }
  double Opacity() const { return m_opacity; }
  // The picture's pixel at (x, y) of the frame.
  const BYTE* At(LONG x, LONG y) const {
    return m_bgra + static_cast<ptrdiff_t>(y - m_top) * m_stride + 4 * static_cast<ptrdiff_t>(x - m_left);
  }
  const float* Get(LONG x, LONG y, float* out) const {
    const BYTE* s = At(x, y);
    const float a = s[3] / 255.0f;
    out[0] = s[2] / 255.0f * a * m_k, out[1] = s[1] / 255.0f * a * m_k, out[2] = s[0] / 255.0f * a * m_k;
    out[3] = a * m_k;
    return out;
  }

 private:
  const BYTE* m_bgra;
  LONG m_stride, m_left, m_top;
  RECT m_rect;
  double m_opacity;
  float m_k;
};

// The pixel, transparent outside the rectangle.
template <class Pixels>
Yuv PixelYuv(const Pixels& pixels, LONG x, LONG y, bool bt709) {
  const RECT& r = pixels.Rect();
  if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return {0, 0, 0, 0};
  float p[4];
  return ToYuv(pixels.Get(x, y, p), bt709);
}

template <class Pixels>
void BlendRGB(const Pixels& pixels, const QV_VID_PTR& planes, int bytes, QvFieldRows rows) {
  const RECT& r = pixels.Rect();
  for (LONG y = r.top; y < r.bottom; ++y) {
    if (!RowDrawn(rows, y)) continue;
    BYTE* row = Row(planes, 0, y);
    for (LONG x = r.left; x < r.right; ++x) {
      float at[4];
      const float* p = pixels.Get(x, y, at);
      BYTE* d = row + bytes * x;
      Over(d + 0, p[2] * 255, p[3]);
      Over(d + 1, p[1] * 255, p[3]);
      Over(d + 2, p[0] * 255, p[3]);
      if (bytes == 4) Over(d + 3, p[3] * 255, p[3]);
    }
  }
}

// Packed 4:2:2: byte offsets of the two lumas and of Cb and Cr in a pixel pair.
struct PackedLayout {
  int y0, y1, u, v;
};

// The pair of columns x, x + 1 (x even) of a packed 4:2:2 row.
template <class Pixels>
void PackedPairBlend(const Pixels& pixels, BYTE* row, LONG x, LONG y, PackedLayout at, bool bt709) {
  const Yuv pair[2] = {PixelYuv(pixels, x, y, bt709), PixelYuv(pixels, x + 1, y, bt709)};
  const Yuv c = Average(pair, 2);
  BYTE* d = row + 2 * x;
  Over(d + at.y0, pair[0].y, pair[0].a);
  Over(d + at.y1, pair[1].y, pair[1].a);
  Over(d + at.u, c.u, c.a);
  Over(d + at.v, c.v, c.a);
}

template <class Pixels>
void BlendPacked(const Pixels& pixels, const QV_VID_PTR& planes, PackedLayout at, bool bt709, QvFieldRows rows) {
  const RECT& r = pixels.Rect();
  const LONG x0 = r.left & ~1L;
  for (LONG y = r.top; y < r.bottom; ++y) {
    if (!RowDrawn(rows, y)) continue;
    BYTE* row = Row(planes, 0, y);
    for (LONG x = x0; x < r.right; x += 2) PackedPairBlend(pixels, row, x, y, at, bt709);
  }
}

// The two luma rows that chroma row `cy` of a 4:2:0 picture stands for: the pair 2cy, 2cy + 1 of a
// whole picture; in one field, the field's rows 4k + f and 4k + f + 2 (chroma row 2k + f).
void ChromaSources(LONG cy, QvFieldRows rows, LONG out[2]) {
  if (rows == QvFieldRows::All) {
    out[0] = 2 * cy, out[1] = 2 * cy + 1;
    return;
  }
  out[0] = 4 * (cy / 2) + (cy & 1), out[1] = out[0] + 2;
}

// One row of a planar picture's luma plane; transparent pixels leave it as it is.
template <class Pixels>
void BlendLumaRow(const Pixels& pixels, BYTE* row, LONG y, bool bt709) {
  const RECT& r = pixels.Rect();
  for (LONG x = r.left; x < r.right; ++x) {
    float buffer[4];
    const float* rgba = pixels.Get(x, y, buffer);
    if (rgba[3] <= 0) continue;
    const Yuv p = ToYuv(rgba, bt709);
    Over(row + x, p.y, p.a);
  }
}

template <class Pixels>
void BlendPlanar420(const Pixels& pixels, const QV_VID_PTR& planes, int uPlane, int vPlane, LONG height,
                    QvFieldRows rows) {
  const RECT& r = pixels.Rect();
  for (LONG y = r.top; y < r.bottom; ++y)
    if (RowDrawn(rows, y)) BlendLumaRow(pixels, Row(planes, 0, y), y, false);
  for (LONG cy = 0; cy < (height + 1) / 2; ++cy) {
    LONG src[2];
    ChromaSources(cy, rows, src);
    if (!RowDrawn(rows, src[0])) continue;
    const auto inside = [&](LONG y) { return y >= r.top && y < r.bottom; };
    if (!inside(src[0]) && !inside(src[1])) continue;
    BYTE* u = Row(planes, uPlane, cy);
    BYTE* v = Row(planes, vPlane, cy);
    for (LONG cx = r.left / 2; cx < (r.right + 1) / 2; ++cx) {
      const Yuv quad[4] = {PixelYuv(pixels, 2 * cx, src[0], false), PixelYuv(pixels, 2 * cx + 1, src[0], false),
                           PixelYuv(pixels, 2 * cx, src[1], false), PixelYuv(pixels, 2 * cx + 1, src[1], false)};
      const Yuv c = Average(quad, 4);
      Over(u + cx, c.u, c.a);
      Over(v + cx, c.v, c.a);
    }
  }
}

// Planar 4:2:2 (I422, YV16): chroma planes of half width and full height, each chroma sample the
// mean of its pair.
template <class Pixels>
void BlendPlanar422(const Pixels& pixels, const QV_VID_PTR& planes, int uPlane, int vPlane, bool bt709,
                    QvFieldRows rows) {
  const RECT& r = pixels.Rect();
  for (LONG y = r.top; y < r.bottom; ++y) {
    if (!RowDrawn(rows, y)) continue;
    BlendLumaRow(pixels, Row(planes, 0, y), y, bt709);
    BYTE* u = Row(planes, uPlane, y);
    BYTE* v = Row(planes, vPlane, y);
    for (LONG cx = r.left / 2; cx < (r.right + 1) / 2; ++cx) {
      const Yuv pair[2] = {PixelYuv(pixels, 2 * cx, y, bt709), PixelYuv(pixels, 2 * cx + 1, y, bt709)};
      const Yuv c = Average(pair, 2);
      if (c.a <= 0) continue;
      Over(u + cx, c.u, c.a);
      Over(v + cx, c.v, c.a);
    }
  }
}

// ---- a picture at its own size, read in place ----

// Two pairs (four pixels) at a time in four float lanes: premultiplied Y, U, V over the picture,
// chroma from the mean of a pair, with the very operations of PicturePixels, ToYuv, Average and Over,
// to the same bytes.
class PackedGroup {
 public:
  PackedGroup(const YuvWeights& m, PackedLayout at, double opacity)
      : m_k(_mm_set1_ps(static_cast<float>(std::clamp(opacity, 0.0, 1.0)))), m_yFirst(at.y0 == 0),
        m_vFirst(at.v < at.u) {
    for (int c = 0; c < 3; ++c) {
      m_wy[c] = _mm_set1_ps(static_cast<float>(m.y[c]));
      m_wu[c] = _mm_set1_ps(static_cast<float>(m.u[c]));
      m_wv[c] = _mm_set1_ps(static_cast<float>(m.v[c]));
    }
  }
  void BlendExact(BYTE* d, const BYTE* s) const {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128 k255 = _mm_set1_ps(255.0f);
    const __m128 straight = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(px, 24)), k255);
    const __m128 a = _mm_mul_ps(straight, m_k);
    if (_mm_movemask_ps(_mm_cmpeq_ps(a, _mm_setzero_ps())) == 0xF) return;  // all clear: the bytes stay
    const auto premultiplied = [&](int shift) {
      return _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_div_ps(Channel(px, shift), k255), straight), m_k), k255);
    };
    const __m128 r = premultiplied(16), g = premultiplied(8), b = premultiplied(0);
    const auto mix = [&](const __m128* w, float offset) {
      const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(w[0], r), _mm_mul_ps(w[1], g)), _mm_mul_ps(w[2], b));
      return _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(offset), a));
    };
    Store(d, mix(m_wy, 16), mix(m_wu, 128), mix(m_wv, 128), a);
  }

 private:
  static __m128 Channel(__m128i px, int shift) {
    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, shift), _mm_set1_epi32(0xFF)));
  }
  // The four lumas and the two pairs' chromas over the eight bytes at `d`.
  void Store(BYTE* d, __m128 y, __m128 u, __m128 v, __m128 a) const {
    // Pair means: lanes 0 and 2 of u, v; the alpha's in lanes 0, 1 (first pair) and 2, 3.
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 us = _mm_add_ps(u, _mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128 vs = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128 uv = _mm_mul_ps(_mm_shuffle_ps(us, vs, _MM_SHUFFLE(2, 0, 2, 0)), half);  // u0 u1 v0 v1
    const __m128 chroma = _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(3, 1, 2, 0));                // u0 v0 u1 v1
    const __m128 chromaAlpha = _mm_mul_ps(_mm_add_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1))), half);
    // The eight bytes of the two pairs: the even ones and the odd ones, lumas and chromas.
    const __m128i bytes = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), _mm_setzero_si128());
    const __m128 low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(bytes, _mm_setzero_si128()));
    const __m128 high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(bytes, _mm_setzero_si128()));
    const __m128 even = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 odd = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 dc = m_yFirst ? odd : even;
    if (m_vFirst) dc = _mm_shuffle_ps(dc, dc, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i outY = Over4(y, m_yFirst ? even : odd, a);
    __m128i outC = Over4(chroma, dc, chromaAlpha);
    if (m_vFirst) outC = _mm_shuffle_epi32(outC, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i first = m_yFirst ? outY : outC, second = m_yFirst ? outC : outY;
    const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(first, second), _mm_unpackhi_epi32(first, second));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(words, words));
  }
  // clamp(premultiplied + d (1 - a) + 0.5, 0, 255), truncated.
  static __m128i Over4(__m128 premultiplied, __m128 d, __m128 a) {
    const __m128 kept = _mm_mul_ps(d, _mm_sub_ps(_mm_set1_ps(1), a));
    const __m128 sum = _mm_add_ps(_mm_add_ps(premultiplied, kept), _mm_set1_ps(0.5f));
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(255)));
  }
  __m128 m_wy[3], m_wu[3], m_wv[3];
  __m128 m_k;      // the opacity
  bool m_yFirst;  // Y U Y V (or Y V Y U), else U Y V Y
  bool m_vFirst;  // V before U
};

// The pairs of one row of a picture at its own size: groups of four inside it at once, the pairs at
// its edges one by one.
void BlendPacked(const PicturePixels& pixels, const QV_VID_PTR& planes, PackedLayout at, bool bt709,
                 QvFieldRows rows) {
  const RECT& r = pixels.Rect();
  const PackedGroup group(bt709 ? kBT709 : kBT601, at, pixels.Opacity());
  for (LONG y = r.top; y < r.bottom; ++y) {
    if (!RowDrawn(rows, y)) continue;
    BYTE* row = Row(planes, 0, y);
    LONG x = r.left & ~1L;
    if (x < r.left) PackedPairBlend(pixels, row, x, y, at, bt709), x += 2;
    for (; x + 3 < r.right; x += 4) group.BlendExact(row + 2 * x, pixels.At(x, y));
    for (; x < r.right; x += 2) PackedPairBlend(pixels, row, x, y, at, bt709);
  }
}

// The pixels blended over the picture's rows of `rows`, in its pixel format.
template <class Pixels>
HRESULT BlendPixels(const Pixels& pixels, const VX_VID_PROPS& props, const QV_VID_PTR& planes, QvFieldRows rows) {
  const DWORD fcc = static_cast<DWORD>(props.fccType);
  const LONG height = std::abs(props.nHeight);
  if (fcc == static_cast<DWORD>(eQvCC_RGB32) || fcc == static_cast<DWORD>(eQvCC_ARGB32)) BlendRGB(pixels, planes, 4, rows);
  else if (fcc == static_cast<DWORD>(eQvCC_RGB24)) BlendRGB(pixels, planes, 3, rows);
  else if (fcc == static_cast<DWORD>(eQvCC_UYVY)) BlendPacked(pixels, planes, {1, 3, 0, 2}, false, rows);
  else if (fcc == static_cast<DWORD>(eQvCC_HDYC)) BlendPacked(pixels, planes, {1, 3, 0, 2}, true, rows);
  else if (fcc == static_cast<DWORD>(eQvCC_YUY2)) BlendPacked(pixels, planes, {0, 2, 1, 3}, false, rows);
  else if (fcc == static_cast<DWORD>(eQvCC_YVYU)) BlendPacked(pixels, planes, {0, 2, 3, 1}, false, rows);
  else if (fcc == static_cast<DWORD>(eQvCC_I420)) BlendPlanar420(pixels, planes, 1, 2, height, rows);
  else if (fcc == static_cast<DWORD>(eQvCC_YV12)) BlendPlanar420(pixels, planes, 2, 1, height, rows);
  // Pictures of more than 576 rows are high definition: BT.709.
  else if (fcc == static_cast<DWORD>(eQvCC_I422)) BlendPlanar422(pixels, planes, 1, 2, height > 576, rows);
  else if (fcc == static_cast<DWORD>(eQvCC_YV16)) BlendPlanar422(pixels, planes, 2, 1, height > 576, rows);
  else return VFW_E_INVALIDSUBTYPE;
  return S_OK;
}

}  // namespace

RECT QvRectToPixels(const QV_RECT& rect, LONG width, LONG height, LONG naturalWidth, LONG naturalHeight) {
  double scaleX = 1, scaleY = 1;
  if (rect.eType == eQvRT_Relative) scaleX = width, scaleY = height;
  if (rect.eType == eQvRT_Fixed20) scaleX = scaleY = height / 20.0;
  const LONG left = Round(rect.dblX * scaleX), top = Round(rect.dblY * scaleY);
  const LONG w = rect.dblWidth > 0 ? Round(rect.dblWidth * scaleX) : naturalWidth;
  const LONG h = rect.dblHeight > 0 ? Round(rect.dblHeight * scaleY) : naturalHeight;
  return {left, top, left + w, top + h};
}

double QvPictureShape(double aspectX, double aspectY, LONG pictureWidth, LONG pictureHeight, double targetAspectX,
                      double targetAspectY, LONG targetWidth, LONG targetHeight) {
  const double aspect = aspectX > 0 && aspectY > 0 ? aspectX / aspectY
                                                   : static_cast<double>(pictureWidth) / std::max<LONG>(pictureHeight, 1);
  const double pixelAspect = targetAspectX > 0 && targetAspectY > 0 && targetWidth > 0 && targetHeight > 0
                                 ? targetAspectX / targetAspectY * targetHeight / targetWidth
                                 : 1.0;
  return aspect / pixelAspect;
}

RECT QvRectFit(RECT target, double shape) {
  const LONG tw = target.right - target.left, th = target.bottom - target.top;
  if (tw <= 0 || th <= 0 || !(shape > 0)) return target;
  LONG w = tw, h = th;
  if (tw > th * shape) w = std::max<LONG>(1, Round(th * shape));  // wider than the picture: bars left and right
  else h = std::max<LONG>(1, Round(tw / shape));                   // taller: bars above and below
  const LONG left = target.left + (tw - w) / 2, top = target.top + (th - h) / 2;
  return {left, top, left + w, top + h};
}

bool QvLayerSolid(QvDrawLayer* layer, RECT target, LONG width, LONG height, DWORD color, double opacity) {
  if (!LayerAlloc(layer, target, width, height)) return false;
  const float a = static_cast<float>(std::clamp(opacity, 0.0, 1.0) * ((color >> 24) & 0xFF) / 255.0);
  const float px[4] = {(color & 0xFF) / 255.0f * a, ((color >> 8) & 0xFF) / 255.0f * a,
                       ((color >> 16) & 0xFF) / 255.0f * a, a};
  for (size_t i = 0; i < layer->rgba.size(); i += 4) std::copy(px, px + 4, &layer->rgba[i]);
  return true;
}

bool QvLayerPicture(QvDrawLayer* layer, RECT target, LONG width, LONG height, const BYTE* bgra, LONG stride,
                    LONG pictureWidth, LONG pictureHeight, double opacity) {
  const LONG tw = target.right - target.left, th = target.bottom - target.top;
  if (tw <= 0 || th <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return false;
  if (!LayerAlloc(layer, target, width, height)) return false;
  const float k = static_cast<float>(std::clamp(opacity, 0.0, 1.0));
  for (LONG y = layer->rect.top; y < layer->rect.bottom; ++y) {
    // The picture's rows and columns that fall into this pixel (at least one).
    const LONG sy0 = (y - target.top) * pictureHeight / th;
    const LONG sy1 = std::max(sy0 + 1, (y - target.top + 1) * pictureHeight / th);
    for (LONG x = layer->rect.left; x < layer->rect.right; ++x) {
      const LONG sx0 = (x - target.left) * pictureWidth / tw;
      const LONG sx1 = std::max(sx0 + 1, (x - target.left + 1) * pictureWidth / tw);
      float sum[4] = {0, 0, 0, 0};
      for (LONG sy = sy0; sy < sy1; ++sy) {
        const BYTE* s = bgra + static_cast<ptrdiff_t>(sy) * stride + 4 * sx0;
        for (LONG sx = sx0; sx < sx1; ++sx, s += 4) {
          const float a = s[3] / 255.0f;
          sum[0] += s[2] / 255.0f * a, sum[1] += s[1] / 255.0f * a, sum[2] += s[0] / 255.0f * a, sum[3] += a;
        }
      }
      const float n = static_cast<float>((sy1 - sy0) * (sx1 - sx0));
      float* d = layer->At(x, y);
      for (int c = 0; c < 4; ++c) d[c] = sum[c] / n * k;
    }
  }
  return true;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// The premultiplied colour of the picture at (x, y) in picture pixels (pixel centres at .5),
// interpolated between the four nearest pixels; transparent outside the picture.
void SampleBilinear(const BYTE* bgra, LONG stride, LONG w, LONG h, double x, double y, float out[4]) {
  const double fx = x - 0.5, fy = y - 0.5;
  const LONG x0 = static_cast<LONG>(std::floor(fx)), y0 = static_cast<LONG>(std::floor(fy));
  const float ax = static_cast<float>(fx - x0), ay = static_cast<float>(fy - y0);
  for (int c = 0; c < 4; ++c) out[c] = 0;
  for (int j = 0; j < 2; ++j) {
    const LONG sy = std::clamp<LONG>(y0 + j, 0, h - 1);
    const float wy = j ? ay : 1 - ay;
    for (int i = 0; i < 2; ++i) {
      const LONG sx = std::clamp<LONG>(x0 + i, 0, w - 1);
      const float k = wy * (i ? ax : 1 - ax);
      const BYTE* s = bgra + static_cast<ptrdiff_t>(sy) * stride + 4 * sx;
      const float a = s[3] / 255.0f * k;
      out[0] += s[2] / 255.0f * a, out[1] += s[1] / 255.0f * a, out[2] += s[0] / 255.0f * a, out[3] += a;
    }
  }
}

// The scale at which a w x h rectangle turned by the angle still fits into w x h.
double TurnFitScale(double w, double h, double c, double s) {
  const double bw = w * c + h * s, bh = w * s + h * c;
  return std::min(bw > 0 ? w / bw : 1.0, bh > 0 ? h / bh : 1.0);
}

}  // namespace

bool QvLayerTurned(QvDrawLayer* layer, RECT target, LONG width, LONG height, const BYTE* bgra, LONG stride,
                   LONG pictureWidth, LONG pictureHeight, const QvTurn& turn, double opacity) {
  const double tw = target.right - target.left, th = target.bottom - target.top;
  if (tw <= 0 || th <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return false;
  const double radians = turn.angle * kPi / 180;
  const double cs = std::cos(radians), sn = std::sin(radians);
  const double scale = turn.scale > 1e-6 ? turn.scale : TurnFitScale(tw, th, std::fabs(cs), std::fabs(sn));
  const double cx = target.left + tw / 2 + turn.offsetX, cy = target.top + th / 2 + turn.offsetY;
  // The turned rectangle's bounding box, or the rectangle itself when it crops.
  RECT area = target;
  if (!turn.crop) {
    const double hx = scale * (tw * std::fabs(cs) + th * std::fabs(sn)) / 2;
    const double hy = scale * (tw * std::fabs(sn) + th * std::fabs(cs)) / 2;
    area = {static_cast<LONG>(std::floor(cx - hx)), static_cast<LONG>(std::floor(cy - hy)),
            static_cast<LONG>(std::ceil(cx + hx)), static_cast<LONG>(std::ceil(cy + hy))};
  }
  if (!LayerAlloc(layer, area, width, height)) return false;
  const float k = static_cast<float>(std::clamp(opacity, 0.0, 1.0));
  for (LONG y = layer->rect.top; y < layer->rect.bottom; ++y) {
    for (LONG x = layer->rect.left; x < layer->rect.right; ++x) {
      // Back from the drawn pixel to the unturned rectangle, then into the picture.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double u = (dx * cs + dy * sn) / scale + tw / 2, v = (-dx * sn + dy * cs) / scale + th / 2;
      if (u < 0 || v < 0 || u >= tw || v >= th) continue;
      float px[4];
      SampleBilinear(bgra, stride, pictureWidth, pictureHeight, u * pictureWidth / tw, v * pictureHeight / th, px);
      float* d = layer->At(x, y);
      for (int c = 0; c < 4; ++c) d[c] = px[c] * k;
    }
  }
  return true;
}

HRESULT QvLayerBlend(const QvDrawLayer& layer, const VX_VID_PROPS& props, const QV_VID_PTR& planes,
                     QvFieldRows rows) {
  if (layer.rgba.empty()) return S_FALSE;
  return BlendPixels(LayerPixels(layer), props, planes, rows);
}

HRESULT QvPictureBlendOwnSize(const VX_VID_PROPS& props, const QV_VID_PTR& planes, const BYTE* bgra, LONG stride,
                              LONG pictureWidth, LONG pictureHeight, LONG left, LONG top, double opacity,
                              QvFieldRows rows) {
  RECT inside{left, top, left + pictureWidth, top + pictureHeight};
  if (pictureWidth <= 0 || pictureHeight <= 0 || !Clip(&inside, props.nWidth, std::abs(props.nHeight))) return S_FALSE;
  return BlendPixels(PicturePixels(bgra, stride, left, top, inside, opacity), props, planes, rows);
}

}  // namespace corvane::runtime

// Fills and borders: a rectangle set to a colour, opaque or blended with a pattern row.
#include <algorithm>
#include <cstring>

#include "ImgPic.h"
#include "ImgRoutines.h"

namespace {

constexpr DWORD Code(eQvCC c) { return static_cast<DWORD>(c); }

// The bytes of one pixel (or pixel pair) of a plane, repeated along a row.
struct Pattern {
  BYTE unit[4] = {};
  INT period = 1;
};

// Pattern rows are built in pieces of this size on the stack; it is a multiple of every period.
constexpr size_t kPieceBytes = 3072;

// The patterns of the colour 0xAABBGGRR for each plane of the format; false for a format that has
// none (RGB8 unless `lowByte`, where the colour's lowest byte is the pixel).
bool PatternsOf(DWORD fcc, DWORD color, Pattern out[3], bool lowByte) {
  const BYTE r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF, a = color >> 24;
  const DWORD yuv = fcc == Code(eQvCC_HDYC) ? Img_ColorToYUV709(color) : Img_ColorToYUV(color);
  const BYTE Y = yuv & 0xFF, U = (yuv >> 8) & 0xFF, V = (yuv >> 16) & 0xFF;
  auto set = [](Pattern& p, std::initializer_list<BYTE> bytes) {
    p.period = static_cast<INT>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), p.unit);
  };
  if (Img_IsPlanar(fcc)) {
    const bool vFirst = fcc == Code(eQvCC_YV12) || fcc == Code(eQvCC_YV16);
    set(out[0], {Y}), set(out[1], {vFirst ? V : U}), set(out[2], {vFirst ? U : V});
  } else if (fcc == Code(eQvCC_YUY2)) {
    set(out[0], {Y, U, Y, V});
  } else if (fcc == Code(eQvCC_YVYU)) {
    set(out[0], {Y, V, Y, U});
  } else if (fcc == Code(eQvCC_UYVY) || fcc == Code(eQvCC_HDYC)) {
    set(out[0], {U, Y, V, Y});
  } else if (fcc == Code(eQvCC_RGB565) || fcc == Code(eQvCC_RGB555)) {
    const WORD w = fcc == Code(eQvCC_RGB565) ? (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3
                                             : (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3;
    set(out[0], {static_cast<BYTE>(w & 0xFF), static_cast<BYTE>(w >> 8)});
  } else if (fcc == Code(eQvCC_RGB24)) {
    set(out[0], {b, g, r});
  } else if (fcc == Code(eQvCC_RGB32) || fcc == Code(eQvCC_ARGB32)) {
    set(out[0], {b, g, r, a});
  } else if (fcc == Code(eQvCC_RGB8) && lowByte) {
    set(out[0], {r});
  } else {
    return false;
  }
  return true;
}

// Writes `n` bytes of the pattern over the row, opaque or blended at opacity o.
void PatternRow(BYTE* row, size_t n, const BYTE* piece, INT opacity) {
  for (size_t done = 0; done < n; done += kPieceBytes) {
    const size_t len = std::min(kPieceBytes, n - done);
    if (opacity >= 255)
      std::memcpy(row + done, piece, len);
    else
      ImgBlendRow(row + done, piece, len, 255u - opacity, static_cast<uint32_t>(opacity));
  }
}

// Fills the rectangle (prepared, in the picture's displayed coordinates) plane by plane.
void FillPic(const ImgPic& pic, const RECT& r, const Pattern patterns[3], INT opacity) {
  alignas(32) BYTE piece[kPieceBytes];
  for (INT k = 0; k < pic.planes; ++k) {
    const Pattern& p = patterns[k];
    for (size_t i = 0; i < kPieceBytes; ++i) piece[i] = p.unit[i % p.period];
    LONG x0 = r.left, n = r.right - r.left, y0 = r.top, y1 = r.bottom;
    if (pic.planes == 1) {
      x0 *= pic.BytesPerPixel(), n *= pic.BytesPerPixel();
    } else if (k > 0) {
      const LONG step = pic.ChromaRowStep();
      x0 /= 2, n /= 2, y0 /= step, y1 = (y1 + step - 1) / step;
    }
    for (LONG y = y0; y < y1; ++y) PatternRow(pic.Row(k, y) + x0, static_cast<size_t>(n), piece, opacity);
  }
}

bool RectEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

HRESULT Img_FillColor(BYTE* dst, const PIC_PROPS* props, DWORD color, const RECT* rect, INT opacity, INT field) {
  ImgPic pic;
  if (!ImgPic::From(dst, props, &pic)) return E_INVALIDARG;
  Pattern patterns[3];
  if (!PatternsOf(pic.fcc, color, patterns, false)) return E_UNEXPECTED;
  RECT s, r;
  const HRESULT hr = Img_PrepareRects(props, props, &s, &r, false, rect, rect);
  if (hr != S_OK) return hr;
  if (field == 0 || field == 1) {
    // Stored bottom-up, the displayed first field is the second stored one.
    r.top /= 2, r.bottom /= 2;
    if (RectEmpty(r)) return S_FALSE;
    pic = pic.Field(pic.bottomUp ? 1 - field : field);
  }
  FillPic(pic, r, patterns, std::clamp(opacity, 0, 255));
  return S_OK;
}

HRESULT Img_DrawBorder(BYTE* dst, const PIC_PROPS* props, DWORD color, INT thickness, const RECT* rect, INT opacity,
                       INT sides) {
  if (thickness < 1) return S_FALSE;
  ImgPic pic;
  if (!ImgPic::From(dst, props, &pic)) return E_INVALIDARG;
  Pattern patterns[3];
  if (!PatternsOf(pic.fcc, color | 0xFF000000u, patterns, true)) return E_UNEXPECTED;
  RECT s, r;
  const HRESULT hr = Img_PrepareRects(props, props, &s, &r, false, rect, rect);
  if (hr != S_OK) return hr;
  LONG t = Img_IsYUV(pic.fcc) ? (thickness + 1) & ~1 : thickness;
  t = std::min<LONG>(t, std::min(r.right - r.left, r.bottom - r.top) / 2);
  if (t < 1) return S_FALSE;
  const DWORD flags = sides == -1 ? 0xFu : static_cast<DWORD>(sides);
  opacity = std::clamp(opacity, 0, 255);
  // Rows as displayed: the top band is the top of the picture as shown, on bottom-up pictures too.
  const bool top = flags & 1, left = flags & 2, bottom = flags & 4, right = flags & 8;
  const LONG v0 = top ? r.top + t : r.top, v1 = bottom ? r.bottom - t : r.bottom;
  if (top) FillPic(pic, RECT{r.left, r.top, r.right, r.top + t}, patterns, opacity);
  if (bottom) FillPic(pic, RECT{r.left, r.bottom - t, r.right, r.bottom}, patterns, opacity);
  if (v0 < v1) {
    if (left) FillPic(pic, RECT{r.left, v0, r.left + t, v1}, patterns, opacity);
    if (right) FillPic(pic, RECT{r.right - t, v0, r.right, v1}, patterns, opacity);
  }
  return S_OK;
}

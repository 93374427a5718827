// Drawing on bitmaps through cairo. cairo works on premultiplied pixels: a bitmap's own frame is
// premultiplied in place when first drawn on and stays so (LockBits as 32bppPARGB reads it as it
// is, as 32bppARGB converts it back once); a bitmap over the caller's memory keeps straight alpha,
// so each drawing call premultiplies it into a cairo surface and writes the result back.
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "PathFlatten.h"
#include "gdiplus.h"
#include "win/utf.h"

namespace Gdiplus {

namespace detail {

// Rows of BGRA between straight alpha and premultiplied alpha.
void ConvertRows(const BYTE* src, int srcStride, BYTE* dst, int dstStride, int width, int height, bool premultiply) {
  for (int y = 0; y < height; ++y) {
    const BYTE* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    BYTE* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const unsigned a = s[3];
      for (int c = 0; c < 3; ++c)
        d[c] = premultiply ? static_cast<BYTE>((s[c] * a + 127) / 255)
                           : a ? static_cast<BYTE>(std::min(255u, (s[c] * 255 + a / 2) / a)) : 0;
      d[3] = static_cast<BYTE>(a);
    }
  }
}

void SetCairoPath(cairo_t* cr, const GraphicsPath& path) {
  cairo_new_path(cr);
  cairo_set_fill_rule(cr, path.GetFillMode() == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  const auto& pts = path.Points();
  const auto& types = path.Types();
  for (size_t i = 0; i < pts.size(); ++i) {
    const BYTE kind = types[i] & PathPointTypePathTypeMask;
    if (kind == PathPointTypeBezier && i + 2 < pts.size()) {
      cairo_curve_to(cr, pts[i].X, pts[i].Y, pts[i + 1].X, pts[i + 1].Y, pts[i + 2].X, pts[i + 2].Y);
      i += 2;
    } else if (kind == PathPointTypeStart) {
      cairo_move_to(cr, pts[i].X, pts[i].Y);
    } else {
      cairo_line_to(cr, pts[i].X, pts[i].Y);
    }
    if (types[i] & PathPointTypeCloseSubpath) cairo_close_path(cr);
  }
}

}  // namespace detail

namespace {

// The caller's straight pixels premultiplied in a cairo surface of their own; written back on
// Commit.
class Canvas {
 public:
  Canvas(BYTE* bits, INT stride, INT width, INT height)
      : m_bits(bits), m_stride(stride), m_width(width), m_height(height) {
    if (!bits || width <= 0 || height <= 0) return;
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) return;
    cairo_surface_flush(m_surface);
    detail::ConvertRows(bits, stride, cairo_image_surface_get_data(m_surface),
                        cairo_image_surface_get_stride(m_surface), width, height, true);
    cairo_surface_mark_dirty(m_surface);
    m_cr = cairo_create(m_surface);
  }
  // Over pixels that are premultiplied already: cairo draws on them directly.
  Canvas(BYTE* premultiplied, INT stride, INT width, INT height, bool)
      : m_width(width), m_height(height) {
    if (!premultiplied || width <= 0 || height <= 0) return;
    m_surface = cairo_image_surface_create_for_data(premultiplied, CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS) m_cr = cairo_create(m_surface);
  }
  ~Canvas() {
    if (m_cr) cairo_destroy(m_cr);
    if (m_surface) cairo_surface_destroy(m_surface);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* Cr() const { return m_cr && cairo_status(m_cr) == CAIRO_STATUS_SUCCESS ? m_cr : nullptr; }

  void Commit() {
    cairo_surface_flush(m_surface);
    if (m_bits)
      detail::ConvertRows(cairo_image_surface_get_data(m_surface), cairo_image_surface_get_stride(m_surface), m_bits,
                          m_stride, m_width, m_height, false);
  }

 private:
  BYTE* m_bits = nullptr;  // straight pixels to write back, null when drawn in place
  INT m_stride = 0, m_width, m_height;
  cairo_surface_t* m_surface = nullptr;
  cairo_t* m_cr = nullptr;
};

void ApplyPattern(cairo_t* cr, cairo_pattern_t* pattern) {
  cairo_set_source(cr, pattern);
  cairo_pattern_destroy(pattern);
}

}  // namespace

BYTE* Image::Bits(INT* stride) {
  if (m_frames.empty()) return nullptr;
  *stride = static_cast<INT>(m_width * 4);
  BYTE* bits = m_frames[m_active].bgra.data();
  if (m_premultiplied) {
    detail::ConvertRows(bits, *stride, bits, *stride, static_cast<int>(m_width), static_cast<int>(m_height), false);
    m_premultiplied = false;
  }
  return bits;
}

BYTE* Image::PremultipliedBits(INT* stride) {
  if (m_frames.empty()) return nullptr;
  *stride = static_cast<INT>(m_width * 4);
  BYTE* bits = m_frames[m_active].bgra.data();
  if (!m_premultiplied) {
    detail::ConvertRows(bits, *stride, bits, *stride, static_cast<int>(m_width), static_cast<int>(m_height), true);
    m_premultiplied = true;
  }
  return bits;
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  if (width <= 0 || height <= 0 || (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB) ||
      width > kMaxSide || height > kMaxSide) {
    m_status = InvalidParameter;
    return;
  }
  try {
    m_frames.resize(1);
    m_frames[0].bgra.assign(static_cast<size_t>(width) * height * 4, 0);
  } catch (const std::bad_alloc&) {
    m_frames.clear();
    m_status = OutOfMemory;
    return;
  }
  m_width = static_cast<UINT>(width);
  m_height = static_cast<UINT>(height);
  m_premultiplied = true;  // all transparent: the same bytes either way, no conversion needed
}

Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
  if (width <= 0 || height <= 0 || !scan0 || stride < width * 4 ||
      (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB)) {
    m_status = InvalidParameter;
    return;
  }
  m_width = static_cast<UINT>(width);
  m_height = static_cast<UINT>(height);
  m_scan0 = scan0;
  m_stride = stride;
  m_premultiplied = format == PixelFormat32bppPARGB;
}

Bitmap* Bitmap::FromHBITMAP(HBITMAP hbm, HPALETTE) {
  Bitmap* bitmap = new (std::nothrow) Bitmap();
  if (!bitmap) return nullptr;
  LONG width = 0, height = 0, stride = 0;
  const BYTE* bits = CorvaneBitmapBits(hbm, &width, &height, &stride);
  BITMAP info{};
  if (!bits || !GetObjectW(hbm, sizeof info, &info)) {
    bitmap->m_status = InvalidParameter;
    return bitmap;
  }
  const int bytes = info.bmBitsPixel / 8;  // 3 or 4 a pixel
  try {
    bitmap->m_frames.resize(1);
    std::vector<BYTE>& out = bitmap->m_frames[0].bgra;
    out.resize(static_cast<size_t>(width) * height * 4);
    for (LONG y = 0; y < height; ++y) {
      const BYTE* row = bits + static_cast<ptrdiff_t>(y) * stride;
      BYTE* to = out.data() + static_cast<size_t>(y) * width * 4;
      for (LONG x = 0; x < width; ++x, row += bytes, to += 4) to[0] = row[0], to[1] = row[1], to[2] = row[2], to[3] = 255;
    }
  } catch (const std::bad_alloc&) {
    bitmap->m_frames.clear();
    bitmap->m_status = OutOfMemory;
    return bitmap;
  }
  bitmap->m_width = static_cast<UINT>(width);
  bitmap->m_height = static_cast<UINT>(height);
  return bitmap;
}

Status Bitmap::GetHBITMAP(const Color& colorBackground, HBITMAP* hbmReturn) {
  if (!hbmReturn) return InvalidParameter;
  *hbmReturn = nullptr;
  INT stride = 0;
  const BYTE* bits = Bits(&stride);
  if (!bits) return WrongState;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), static_cast<LONG>(m_width), -static_cast<LONG>(m_height), 1, 32, BI_RGB,
                    0, 0, 0, 0, 0};
  void* target = nullptr;
  HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &target, nullptr, 0);
  if (!made) return OutOfMemory;
  const int back[3] = {colorBackground.GetB(), colorBackground.GetG(), colorBackground.GetR()};
  BYTE* out = static_cast<BYTE*>(target);
  for (UINT y = 0; y < m_height; ++y) {
    const BYTE* s = bits + static_cast<ptrdiff_t>(y) * stride;
    BYTE* d = out + static_cast<size_t>(y) * m_width * 4;
    for (UINT x = 0; x < m_width; ++x, s += 4, d += 4) {
      // Straight alpha over the background.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<BYTE>((s[c] * s[3] + back[c] * (255 - s[3]) + 127) / 255);
      d[3] = 255;
    }
  }
  *hbmReturn = made;
  return Ok;
}

BYTE* Bitmap::Bits(INT* stride) {
  if (m_status != Ok) return nullptr;
  if (!m_scan0) return Image::Bits(stride);
  *stride = m_stride;
  if (m_premultiplied) {  // premultiplied memory turns straight in place and stays so
    detail::ConvertRows(m_scan0, m_stride, m_scan0, m_stride, static_cast<int>(m_width), static_cast<int>(m_height),
                        false);
    m_premultiplied = false;
  }
  return m_scan0;
}

BYTE* Bitmap::PremultipliedBits(INT* stride) {
  if (m_status != Ok) return nullptr;
  if (!m_scan0) return Image::PremultipliedBits(stride);
  if (!m_premultiplied) return nullptr;
  *stride = m_stride;
  return m_scan0;
}

Graphics::Graphics(Image* image) : m_image(image) {
  INT stride = 0;
  // Pixels to draw on: the bitmap's own (premultiplied from now on) or the caller's memory.
  if (!image || image->GetLastStatus() != Ok || (!image->PremultipliedBits(&stride) && !image->Bits(&stride)))
    m_status = InvalidParameter;
}

Graphics* Graphics::FromImage(Image* image) { return new (std::nothrow) Graphics(image); }

Status Graphics::Draw(const std::function<void(cairo_t*)>& draw) {
  if (m_status != Ok) return m_status;
  INT stride = 0;
  const INT w = static_cast<INT>(m_image->GetWidth()), h = static_cast<INT>(m_image->GetHeight());
  BYTE* premultiplied = m_image->PremultipliedBits(&stride);
  std::unique_ptr<Canvas> canvas = premultiplied ? std::make_unique<Canvas>(premultiplied, stride, w, h, true)
                                                 : std::make_unique<Canvas>(m_image->Bits(&stride), stride, w, h);
  cairo_t* cr = canvas->Cr();
  if (!cr) return OutOfMemory;
  cairo_set_antialias(cr, m_smoothing == SmoothingModeNone || m_smoothing == SmoothingModeHighSpeed ||
                                  m_smoothing == SmoothingModeDefault
                              ? CAIRO_ANTIALIAS_NONE
                          : m_smoothing == SmoothingModeAntiAlias8x8 ? CAIRO_ANTIALIAS_BEST
                                                                     : CAIRO_ANTIALIAS_GOOD);
  if (m_clip.Path()) {
    detail::SetCairoPath(cr, *m_clip.Path());
    cairo_clip(cr);
  }
  draw(cr);
  canvas->Commit();
  return Ok;
}

Status Graphics::Clear(const Color& color) {
  if (m_status != Ok) return m_status;
  INT stride = 0;
  BYTE* bits = m_image->Bits(&stride);
  const ARGB v = color.GetValue();
  BYTE px[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
  for (UINT y = 0; y < m_image->GetHeight(); ++y) {
    BYTE* row = bits + static_cast<ptrdiff_t>(y) * stride;
    for (UINT x = 0; x < m_image->GetWidth(); ++x) std::memcpy(row + 4 * x, px, 4);
  }
  return Ok;
}

Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
  return FillRectangle(brush, RectF(REAL(x), REAL(y), REAL(width), REAL(height)));
}

Status Graphics::FillRectangle(const Brush* brush, const RectF& rect) {
  if (!brush || rect.Width < 0 || rect.Height < 0) return InvalidParameter;
  return Draw([&](cairo_t* cr) {
    ApplyPattern(cr, brush->Pattern());
    cairo_rectangle(cr, rect.X, rect.Y, rect.Width, rect.Height);
    cairo_fill(cr);
  });
}

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path) {
  if (!brush || !path) return InvalidParameter;
  return Draw([&](cairo_t* cr) {
    OffsetShapes(cr);
    ApplyPattern(cr, brush->Pattern());
    detail::SetCairoPath(cr, *path);
    cairo_fill(cr);
  });
}

void Graphics::OffsetShapes(cairo_t* cr) const {
  // GDI+ puts pixel centres on whole coordinates unless the offset is half a pixel; cairo puts
  // them halfway.
  if (m_pixelOffset != PixelOffsetModeHalf && m_pixelOffset != PixelOffsetModeHighQuality)
    cairo_translate(cr, 0.5, 0.5);
}

void Graphics::Stroke(cairo_t* cr, const Pen* pen, const GraphicsPath* path) const {
  ApplyPattern(cr, pen->Pattern());
  detail::SetCairoPath(cr, *path);
  double width = pen->GetWidth();
  if (pen->GetAlignment() == PenAlignmentInset) {
    // Only the inner half of a pen twice as wide: the stroke stays inside the figure.
    cairo_save(cr);
    cairo_clip_preserve(cr);
    width *= 2;
  }
  cairo_set_line_join(cr, pen->GetLineJoin() == LineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                          : pen->GetLineJoin() == LineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                                : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, pen->GetMiterLimit());
  // The pen's own transform shapes its nib: the path is already laid down in device space.
  Matrix nib;
  pen->GetTransform(&nib);
  REAL m[6];
  nib.GetElements(m);
  cairo_save(cr);
  cairo_matrix_t cm;
  cairo_matrix_init(&cm, m[0], m[1], m[2], m[3], 0, 0);
  cairo_transform(cr, &cm);
  cairo_set_line_width(cr, std::max(width, 0.0));
  cairo_stroke(cr);
  cairo_restore(cr);
  if (pen->GetAlignment() == PenAlignmentInset) cairo_restore(cr);
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path) {
  if (!pen || !path) return InvalidParameter;
  return Draw([&](cairo_t* cr) {
    OffsetShapes(cr);
    Stroke(cr, pen, path);
  });
}

Status Graphics::DrawRectangle(const Pen* pen, const RectF& rect) {
  GraphicsPath path;
  path.AddRectangle(rect);
  return DrawPath(pen, &path);
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  if (mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias8x8) return InvalidParameter;
  m_smoothing = mode;
  return Ok;
}

Status Graphics::SetPixelOffsetMode(PixelOffsetMode mode) {
  if (mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf) return InvalidParameter;
  m_pixelOffset = mode;
  return Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint hint) {
  if (hint < TextRenderingHintSystemDefault || hint > TextRenderingHintClearTypeGridFit) return InvalidParameter;
  m_textHint = hint;
  return Ok;
}

Status Graphics::SetClip(const RectF& rect) {
  m_clip = Region(rect);
  return Ok;
}

Status Graphics::SetClip(const GraphicsPath* path) {
  if (!path) return InvalidParameter;
  m_clip = Region(path);
  return Ok;
}

Status Graphics::SetClip(const Region* region) {
  if (!region) return InvalidParameter;
  m_clip = *region;
  return Ok;
}

Status Graphics::ResetClip() { return m_clip.MakeInfinite(); }

Status Graphics::GetClip(Region* region) const {
  if (!region) return InvalidParameter;
  *region = m_clip;
  return Ok;
}

}  // namespace Gdiplus

// Drawing on bitmaps through cairo (fills) and pango (text). GDI+ keeps 32-bit ARGB with straight
// alpha while cairo works premultiplied, so each drawing call premultiplies the pixels into a
// cairo surface, draws there and writes the result back with straight alpha.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "gdiplus.h"
#include "win/utf.h"

namespace Gdiplus {

namespace {

// The bitmap's pixels premultiplied in a cairo surface of their own; written back on Commit.
class Canvas {
 public:
  Canvas(BYTE* bits, INT stride, INT width, INT height)
      : m_bits(bits), m_stride(stride), m_width(width), m_height(height) {
    if (!bits || width <= 0 || height <= 0) return;
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) return;
    cairo_surface_flush(m_surface);
    Convert(bits, stride, cairo_image_surface_get_data(m_surface), cairo_image_surface_get_stride(m_surface), true);
    cairo_surface_mark_dirty(m_surface);
    m_cr = cairo_create(m_surface);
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
    Convert(cairo_image_surface_get_data(m_surface), cairo_image_surface_get_stride(m_surface), m_bits, m_stride, false);
  }

 private:
  // Rows of BGRA between straight alpha and premultiplied alpha.
  void Convert(const BYTE* src, int srcStride, BYTE* dst, int dstStride, bool premultiply) const {
    for (INT y = 0; y < m_height; ++y) {
      const BYTE* s = src + static_cast<ptrdiff_t>(y) * srcStride;
      BYTE* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
      for (INT x = 0; x < m_width; ++x, s += 4, d += 4) {
        const unsigned a = s[3];
        for (int c = 0; c < 3; ++c)
          d[c] = premultiply ? static_cast<BYTE>((s[c] * a + 127) / 255)
                             : a ? static_cast<BYTE>(std::min(255u, (s[c] * 255 + a / 2) / a)) : 0;
        d[3] = static_cast<BYTE>(a);
      }
    }
  }

  BYTE* m_bits;
  INT m_stride, m_width, m_height;
  cairo_surface_t* m_surface = nullptr;
  cairo_t* m_cr = nullptr;
};

void SourceColor(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
}

std::string TextUtf8(const WCHAR* text, INT length) {
  if (length < 0) return corvane::win::ToUtf8(text);
  return corvane::win::ToUtf8(std::u16string_view(text, static_cast<size_t>(length)));
}

// A pango layout of the text in the font, for the context given.
PangoLayout* Layout(cairo_t* cr, const WCHAR* text, INT length, const Font* font) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  if (!layout) return nullptr;
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font->Family().c_str());
  pango_font_description_set_absolute_size(desc, font->PixelSize() * PANGO_SCALE);
  pango_font_description_set_weight(desc, (font->GetStyle() & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, (font->GetStyle() & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  const std::string utf8 = TextUtf8(text, length);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  return layout;
}

}  // namespace

BYTE* Image::Bits(INT* stride) {
  if (m_frames.empty()) return nullptr;
  *stride = static_cast<INT>(m_width * 4);
  return m_frames[m_active].bgra.data();
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  if (width <= 0 || height <= 0 || format != PixelFormat32bppARGB || width > 16384 || height > 16384) {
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
}

Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
  if (width <= 0 || height <= 0 || !scan0 || stride < width * 4 || format != PixelFormat32bppARGB) {
    m_status = InvalidParameter;
    return;
  }
  m_width = static_cast<UINT>(width);
  m_height = static_cast<UINT>(height);
  m_scan0 = scan0;
  m_stride = stride;
}

Bitmap* Bitmap::FromHBITMAP(HBITMAP hbm, HPALETTE) {
  Bitmap* bitmap = new (std::nothrow) Bitmap();
  if (!bitmap) return nullptr;
  LONG width = 0, height = 0, stride = 0;
  const BYTE* bits = CorvaneBitmapBits(hbm, &width, &height, &stride);
  if (!bits) {
    bitmap->m_status = InvalidParameter;
    return bitmap;
  }
  try {
    bitmap->m_frames.resize(1);
    std::vector<BYTE>& out = bitmap->m_frames[0].bgra;
    out.resize(static_cast<size_t>(width) * height * 4);
    for (LONG y = 0; y < height; ++y) {
      const BYTE* row = bits + static_cast<ptrdiff_t>(y) * stride;
      BYTE* to = out.data() + static_cast<size_t>(y) * width * 4;
      std::memcpy(to, row, static_cast<size_t>(width) * 4);
      for (LONG x = 0; x < width; ++x) to[x * 4 + 3] = 255;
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
  return m_scan0;
}

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit)
    : m_family(familyName ? corvane::win::ToUtf8(familyName) : std::string("Sans")),
      m_size(emSize),
      m_style(style),
      m_unit(unit) {
  if (!(emSize > 0) || (unit != UnitPixel && unit != UnitPoint)) m_status = InvalidParameter;
}

FontFamily::FontFamily(const WCHAR* name) {
  const std::string wanted = name ? corvane::win::ToUtf8(name) : std::string();
  PangoFontFamily** families = nullptr;
  int count = 0;
  pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
  bool found = false;
  for (int i = 0; i < count && !found; ++i)
    found = g_ascii_strcasecmp(pango_font_family_get_name(families[i]), wanted.c_str()) == 0;
  g_free(families);
  if (wanted.empty() || !found) m_status = FontFamilyNotFound;
}

Graphics::Graphics(Image* image) : m_image(image) {
  INT stride = 0;
  if (!image || image->GetLastStatus() != Ok || !image->Bits(&stride)) m_status = InvalidParameter;
}

Graphics* Graphics::FromImage(Image* image) { return new (std::nothrow) Graphics(image); }

Status Graphics::Draw(const std::function<void(cairo_t*)>& draw) {
  if (m_status != Ok) return m_status;
  INT stride = 0;
  BYTE* bits = m_image->Bits(&stride);
  Canvas canvas(bits, stride, static_cast<INT>(m_image->GetWidth()), static_cast<INT>(m_image->GetHeight()));
  if (!canvas.Cr()) return OutOfMemory;
  draw(canvas.Cr());
  canvas.Commit();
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
    SourceColor(cr, brush->GetColor());
    cairo_rectangle(cr, rect.X, rect.Y, rect.Width, rect.Height);
    cairo_fill(cr);
  });
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const Brush* brush) {
  return DrawString(text, length, font, origin, nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat*, const Brush* brush) {
  if (!text || !font || !brush || font->GetLastStatus() != Ok) return InvalidParameter;
  Status status = Ok;
  const Status drawn = Draw([&](cairo_t* cr) {
    PangoLayout* layout = Layout(cr, text, length, font);
    if (!layout) {
      status = OutOfMemory;
      return;
    }
    SourceColor(cr, brush->GetColor());
    cairo_move_to(cr, origin.X, origin.Y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  });
  return drawn != Ok ? drawn : status;
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               RectF* box) const {
  return MeasureString(text, length, font, origin, nullptr, box);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               const StringFormat*, RectF* box) const {
  if (m_status != Ok) return m_status;
  if (!text || !font || !box || font->GetLastStatus() != Ok) return InvalidParameter;
  // Measuring needs no pixels: a one-pixel surface gives the layout its font options.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = cairo_status(cr) == CAIRO_STATUS_SUCCESS ? Layout(cr, text, length, font) : nullptr;
  Status status = OutOfMemory;
  if (layout) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    *box = RectF(origin.X, origin.Y, REAL(logical.width), REAL(logical.height));
    g_object_unref(layout);
    status = Ok;
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return status;
}

}  // namespace Gdiplus

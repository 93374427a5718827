// Text in GDI+ over pango: font families among the installed ones (their design metrics read
// from the face fontconfig matches, through FreeType), fonts and their logical description,
// string formats, and the layout of a text in a rectangle that DrawString draws, MeasureString
// measures and GraphicsPath::AddString turns into outlines.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "PathFlatten.h"
#include "TextFaces.h"
#include "gdi/Faces.h"
#include "gdiplus.h"
#include "win/utf.h"

namespace Gdiplus {

namespace {

std::string TextUtf8(const WCHAR* text, INT length) {
  if (length < 0) return corvane::win::ToUtf8(text);
  return corvane::win::ToUtf8(std::u16string_view(text, static_cast<size_t>(length)));
}

// Design metrics of a face, in font units.
struct DesignMetrics {
  int em = 0, ascent = 0, descent = 0;
  std::string family;  // the family fontconfig answered with
};

// `faceToo` false answers the family only, without opening the face.
DesignMetrics ReadDesignMetrics(const std::string& family, INT style, bool faceToo = true) {
  DesignMetrics out;
  const detail::MatchedFace matched = detail::MatchFace(family, style);
  out.family = matched.family;
  if (!faceToo || matched.file.empty()) return out;
  const gdi::FaceLease lease(matched.file, matched.index, gdi::FaceFile::kFollow);
  if (const FT_Face face = lease.Get()) {
    out.em = face->units_per_EM;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    out.ascent = os2 && os2->usWinAscent ? os2->usWinAscent : face->ascender;
    out.descent = os2 && os2->usWinDescent ? os2->usWinDescent : -face->descender;
  }
  return out;
}

// The installed family of that name (letter case ignored), or empty.
std::string InstalledFamily(const std::string& wanted) {
  if (wanted.empty()) return {};
  // The family's face is listed as its file is now: a file that was no face may be one again.
  detail::FollowFaceFile(wanted, FontStyleRegular);
  PangoFontFamily** families = nullptr;
  int count = 0;
  pango_font_map_list_families(detail::TextFontMap(), &families, &count);
  std::string found;
  for (int i = 0; i < count && found.empty(); ++i)
    if (g_ascii_strcasecmp(pango_font_family_get_name(families[i]), wanted.c_str()) == 0)
      found = pango_font_family_get_name(families[i]);
  g_free(families);
  return found;
}

// A scratch context for layouts that are not drawn: unbounded (pango leaves out glyphs that fall
// outside a surface), with the font options of a picture drawn on.
struct Scratch {
  cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t* cr = cairo_create(surface);
  Scratch() {
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_surface_get_font_options(picture, options);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_surface_destroy(picture);
  }
  ~Scratch() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

double Share(StringAlignment align) {
  return align == StringAlignmentCenter ? 0.5 : align == StringAlignmentFar ? 1.0 : 0.0;
}

}  // namespace

namespace detail {

// A text laid out for a rectangle: the pango layout and where its logical box goes.
class LaidOut {
 public:
  LaidOut(cairo_t* cr, const std::string& utf8, const std::string& family, INT style, double pixels,
          const RectF& rect, const StringFormat* format) {
    FollowFaceFile(family, style);
    TextFontMap();
    m_layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family.c_str());
    pango_font_description_set_absolute_size(desc, pixels * PANGO_SCALE);
    pango_font_description_set_weight(desc, (style & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, (style & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(m_layout, desc);
    pango_font_description_free(desc);
    if (style & (FontStyleUnderline | FontStyleStrikeout)) {
      PangoAttrList* attrs = pango_attr_list_new();
      if (style & FontStyleUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (style & FontStyleStrikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
      pango_layout_set_attributes(m_layout, attrs);
      pango_attr_list_unref(attrs);
    }
    const INT flags = format ? format->GetFormatFlags() : 0;
    StringAlignment align = format ? format->GetAlignment() : StringAlignmentNear;
    if (flags & StringFormatFlagsDirectionRightToLeft) {
      // Near and far follow the reading direction.
      align = align == StringAlignmentNear ? StringAlignmentFar
              : align == StringAlignmentFar ? StringAlignmentNear
                                            : align;
      pango_context_set_base_dir(pango_layout_get_context(m_layout), PANGO_DIRECTION_RTL);
      pango_layout_set_auto_dir(m_layout, FALSE);
      pango_layout_context_changed(m_layout);
    }
    pango_layout_set_alignment(m_layout, align == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                         : align == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT);
    const bool wrap = rect.Width > 0 && !(flags & StringFormatFlagsNoWrap);
    const StringTrimming trimming = format ? format->GetTrimming() : StringTrimmingNone;
    const bool ellipsis = trimming >= StringTrimmingEllipsisCharacter && rect.Width > 0;
    if (wrap || ellipsis) {
      pango_layout_set_width(m_layout, static_cast<int>(std::lround(rect.Width * PANGO_SCALE)));
      pango_layout_set_wrap(m_layout, PANGO_WRAP_WORD_CHAR);
    }
    if (ellipsis) {
      pango_layout_set_ellipsize(m_layout, trimming == StringTrimmingEllipsisPath ? PANGO_ELLIPSIZE_MIDDLE
                                                                                 : PANGO_ELLIPSIZE_END);
      if (wrap && rect.Height > 0) pango_layout_set_height(m_layout, static_cast<int>(rect.Height * PANGO_SCALE));
    }
    SetTabs(format);
    // A final line feed starts no line of its own in GDI+; pango would lay out an empty one.
    const size_t length = !utf8.empty() && utf8.back() == '\n' ? utf8.size() - 1 : utf8.size();
    pango_layout_set_text(m_layout, utf8.c_str(), static_cast<int>(length));
    // Trimming without an ellipsis keeps the lines that fit the rectangle's height whole.
    if (trimming != StringTrimmingNone && !ellipsis && rect.Height > 0) m_maxHeight = rect.Height;
    pango_layout_get_extents(m_layout, nullptr, &m_logical);
    FollowLaidOutFiles(m_layout);
    const double width = LogicalWidth(), height = LogicalHeight();
    // pango aligns the lines of a layout with a width in it; one without is placed as a whole.
    m_x = wrap || ellipsis ? rect.X : rect.X + (rect.Width - width) * Share(align);
    m_y = rect.Y + (rect.Height - height) * Share(format ? format->GetLineAlignment() : StringAlignmentNear);
  }
  ~LaidOut() {
    if (m_layout) g_object_unref(m_layout);
  }
  LaidOut(const LaidOut&) = delete;
  LaidOut& operator=(const LaidOut&) = delete;

  PangoLayout* Layout() const { return m_layout; }
  // Where the layout's origin goes.
  double X() const { return m_x; }
  double Y() const { return m_y; }
  int Lines() const { return VisibleLines(); }
  // The logical box of the visible lines, in the rectangle's coordinates.
  RectF Box() const {
    return RectF(REAL(m_x + m_logical.x / double(PANGO_SCALE)), REAL(m_y + m_logical.y / double(PANGO_SCALE)),
                 REAL(LogicalWidth()), REAL(LogicalHeight()));
  }
  // Runs `line` for each visible line with its baseline origin.
  void EachLine(const std::function<void(PangoLayoutLine*, double x, double y)>& line) const {
    PangoLayoutIter* iter = pango_layout_get_iter(m_layout);
    int index = 0;
    do {
      if (index++ >= VisibleLines()) break;
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      const double baseline = pango_layout_iter_get_baseline(iter) / double(PANGO_SCALE);
      line(pango_layout_iter_get_line_readonly(iter), m_x + logical.x / double(PANGO_SCALE), m_y + baseline);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
  }

 private:
  void SetTabs(const StringFormat* format) {
    if (!format || !format->GetTabStopCount()) return;
    const INT count = format->GetTabStopCount();
    std::vector<REAL> stops(static_cast<size_t>(count));
    REAL offset = 0;
    format->GetTabStops(count, &offset, stops.data());
    PangoTabArray* tabs = pango_tab_array_new(count, FALSE);
    double at = offset;
    for (INT i = 0; i < count; ++i) {
      at += stops[static_cast<size_t>(i)];
      pango_tab_array_set_tab(tabs, i, PANGO_TAB_LEFT, static_cast<int>(std::lround(at * PANGO_SCALE)));
    }
    pango_layout_set_tabs(m_layout, tabs);
    pango_tab_array_free(tabs);
  }
  int VisibleLines() const {
    const int all = pango_layout_get_line_count(m_layout);
    if (!(m_maxHeight > 0)) return all;
    int fit = 0;
    PangoLayoutIter* iter = pango_layout_get_iter(m_layout);
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      if ((logical.y + logical.height) / double(PANGO_SCALE) > m_maxHeight + 0.01) break;
      ++fit;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return std::max(fit, std::min(all, 1));
  }
  double LogicalWidth() const { return m_logical.width / double(PANGO_SCALE); }
  double LogicalHeight() const {
    const int visible = VisibleLines();
    if (visible == pango_layout_get_line_count(m_layout)) return m_logical.height / double(PANGO_SCALE);
    PangoLayoutIter* iter = pango_layout_get_iter(m_layout);
    double bottom = 0;
    for (int i = 0; i < visible; ++i) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      bottom = (logical.y + logical.height) / double(PANGO_SCALE);
      pango_layout_iter_next_line(iter);
    }
    pango_layout_iter_free(iter);
    return bottom;
  }

  PangoLayout* m_layout = nullptr;
  PangoRectangle m_logical{};
  double m_x = 0, m_y = 0;
  double m_maxHeight = 0;
};

}  // namespace detail

FontFamily::FontFamily(const WCHAR* name) {
  m_name = InstalledFamily(name ? corvane::win::ToUtf8(name) : std::string());
  if (m_name.empty()) m_status = FontFamilyNotFound;
}

const FontFamily* FontFamily::GenericSansSerif() {
  static const FontFamily sans = [] {
    FontFamily family;
    family.m_name = ReadDesignMetrics("sans-serif", FontStyleRegular, false).family;
    if (family.m_name.empty()) family.m_name = "Sans";
    family.m_status = Ok;
    return family;
  }();
  return &sans;
}

Status FontFamily::GetFamilyName(WCHAR name[32]) const {
  if (!name) return InvalidParameter;
  const std::u16string wide = corvane::win::ToUtf16(m_name);
  const size_t n = std::min<size_t>(wide.size(), 31);
  std::copy_n(wide.data(), n, name);
  name[n] = 0;
  return Ok;
}

BOOL FontFamily::IsStyleAvailable(INT style) const {
  if (m_status != Ok) return FALSE;
  return g_ascii_strcasecmp(ReadDesignMetrics(m_name, style, false).family.c_str(), m_name.c_str()) == 0;
}

UINT16 FontFamily::GetEmHeight(INT style) const {
  return m_status == Ok ? static_cast<UINT16>(ReadDesignMetrics(m_name, style).em) : 0;
}

UINT16 FontFamily::GetLineSpacing(INT style) const {
  if (m_status != Ok) return 0;
  const DesignMetrics m = ReadDesignMetrics(m_name, style);
  return static_cast<UINT16>(m.ascent + m.descent);
}

UINT16 FontFamily::GetCellAscent(INT style) const {
  return m_status == Ok ? static_cast<UINT16>(ReadDesignMetrics(m_name, style).ascent) : 0;
}

UINT16 FontFamily::GetCellDescent(INT style) const {
  return m_status == Ok ? static_cast<UINT16>(ReadDesignMetrics(m_name, style).descent) : 0;
}

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit)
    : m_family(familyName ? corvane::win::ToUtf8(familyName) : std::string("Sans")),
      m_size(emSize),
      m_style(style),
      m_unit(unit) {
  if (!(emSize > 0) || (unit != UnitPixel && unit != UnitPoint)) m_status = InvalidParameter;
}

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit)
    : m_family(family ? family->Name() : std::string()), m_size(emSize), m_style(style), m_unit(unit) {
  if (!family || family->GetLastStatus() != Ok) m_status = FontFamilyNotFound;
  else if (!(emSize > 0) || (unit != UnitPixel && unit != UnitPoint)) m_status = InvalidParameter;
}

Status Font::GetFamily(FontFamily* family) const {
  if (!family) return InvalidParameter;
  const std::u16string name = corvane::win::ToUtf16(m_family);
  *family = FontFamily(name.c_str());
  return family->GetLastStatus();
}

Status Font::GetLogFontW(const Graphics*, LOGFONTW* logFont) const {
  if (!logFont) return InvalidParameter;
  if (m_status != Ok) return m_status;
  *logFont = LOGFONTW{};
  logFont->lfHeight = -static_cast<LONG>(std::lround(PixelSize()));
  logFont->lfWeight = (m_style & FontStyleBold) ? FW_BOLD : FW_NORMAL;
  logFont->lfItalic = (m_style & FontStyleItalic) ? 1 : 0;
  logFont->lfUnderline = (m_style & FontStyleUnderline) ? 1 : 0;
  logFont->lfStrikeOut = (m_style & FontStyleStrikeout) ? 1 : 0;
  logFont->lfCharSet = DEFAULT_CHARSET;
  const std::u16string wide = corvane::win::ToUtf16(m_family);
  const size_t n = std::min<size_t>(wide.size(), LF_FACESIZE - 1);
  std::copy_n(wide.data(), n, logFont->lfFaceName);
  return Ok;
}

Status StringFormat::SetTabStops(REAL firstTabOffset, INT count, const REAL* tabStops) {
  if (count < 0 || (count && !tabStops)) return InvalidParameter;
  m_tabOffset = firstTabOffset;
  m_tabs.assign(tabStops, tabStops + count);
  return Ok;
}

Status StringFormat::GetTabStops(INT count, REAL* firstTabOffset, REAL* tabStops) const {
  if (!firstTabOffset || !tabStops || count < GetTabStopCount()) return InvalidParameter;
  *firstTabOffset = m_tabOffset;
  std::copy(m_tabs.begin(), m_tabs.end(), tabStops);
  return Ok;
}

Status GraphicsPath::AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize,
                               const PointF& origin, const StringFormat* format) {
  return AddString(text, length, family, style, emSize, RectF(origin.X, origin.Y, 0, 0), format);
}

Status GraphicsPath::AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize,
                               const RectF& layoutRect, const StringFormat* format) {
  if (!text || !family || !(emSize > 0)) return InvalidParameter;
  if (family->GetLastStatus() != Ok) return FontFamilyNotFound;
  Scratch scratch;
  if (cairo_status(scratch.cr) != CAIRO_STATUS_SUCCESS) return OutOfMemory;
  const detail::LaidOut laid(scratch.cr, TextUtf8(text, length), family->Name(), style, emSize, layoutRect, format);
  laid.EachLine([&](PangoLayoutLine* line, double x, double y) {
    cairo_move_to(scratch.cr, x, y);
    pango_cairo_layout_line_path(scratch.cr, line);
  });
  cairo_path_t* outline = cairo_copy_path(scratch.cr);
  // Figures in cairo's order; a move that nothing follows (cairo adds one after each close) is
  // dropped.
  bool pending = false;
  PointF start;
  for (int i = 0; outline->status == CAIRO_STATUS_SUCCESS && i < outline->num_data;
       i += outline->data[i].header.length) {
    const cairo_path_data_t* d = &outline->data[i];
    auto point = [&](int k) { return PointF(REAL(d[k].point.x), REAL(d[k].point.y)); };
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        pending = true;
        start = point(1);
        break;
      case CAIRO_PATH_LINE_TO:
      case CAIRO_PATH_CURVE_TO:
        if (pending) {
          StartFigure();
          LineTo(start);
          pending = false;
        }
        if (d->header.type == CAIRO_PATH_LINE_TO) LineTo(point(1));
        else BezierTo(point(1), point(2), point(3));
        break;
      case CAIRO_PATH_CLOSE_PATH:
        if (!pending) CloseFigure();
        break;
    }
  }
  cairo_path_destroy(outline);
  m_newFigure = true;
  return Ok;
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const Brush* brush) {
  return DrawString(text, length, font, origin, nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  if (!text || !font || !brush || font->GetLastStatus() != Ok) return InvalidParameter;
  return Draw([&](cairo_t* cr) {
    const detail::LaidOut laid(cr, TextUtf8(text, length), font->Family(), font->GetStyle(), font->PixelSize(),
                               RectF(origin.X, origin.Y, 0, 0), format);
    cairo_set_source(cr, brush->Pattern());
    cairo_pattern_destroy(cairo_get_source(cr));
    cairo_move_to(cr, laid.X(), laid.Y());
    pango_cairo_show_layout(cr, laid.Layout());
  });
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               RectF* box) const {
  return MeasureString(text, length, font, origin, nullptr, box);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* box) const {
  return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, box);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layoutRect,
                               const StringFormat* format, RectF* box, INT* codepointsFitted,
                               INT* linesFilled) const {
  if (m_status != Ok) return m_status;
  if (!text || !font || !box || font->GetLastStatus() != Ok) return InvalidParameter;
  Scratch scratch;
  if (cairo_status(scratch.cr) != CAIRO_STATUS_SUCCESS) return OutOfMemory;
  const std::string utf8 = TextUtf8(text, length);
  const detail::LaidOut laid(scratch.cr, utf8, font->Family(), font->GetStyle(), font->PixelSize(), layoutRect,
                             format);
  *box = laid.Box();
  if (linesFilled) *linesFilled = laid.Lines();
  if (codepointsFitted)
    *codepointsFitted = length < 0 ? static_cast<INT>(std::char_traits<char16_t>::length(text)) : length;
  return Ok;
}

}  // namespace Gdiplus

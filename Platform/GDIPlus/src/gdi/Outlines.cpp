// Glyph outlines of the GDI table's fonts through FreeType, unhinted: glyph metrics and native
// outlines (TrueType's quadratic contours as polygon records), the face's kern table (read once a
// face), and the text outlines that TextOutW records into a DC's path.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Faces.h"
#include "GdiObjects.h"
#include "wingdi.h"

namespace {

// The face of a table font held for one call, with its scale from font units to pixels.
class Face {
 public:
  explicit Face(HFONT handle) : m_font(FontOf(handle)), m_lease(m_font.file, m_font.faceIndex) {
    m_face = m_lease.Get();
    if (!m_face || !FT_IS_SCALABLE(m_face)) return;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
    const double upem = m_face->units_per_EM;
    m_ascent = os2 ? os2->usWinAscent : m_face->ascender;
    m_descent = os2 ? os2->usWinDescent : -m_face->descender;
    const LONG h = m_font.log.lfHeight;
    const double em = h < 0 ? -h : h > 0 ? h * upem / (m_ascent + m_descent) : 12.0;
    m_scale = em / upem;
    m_ok = true;
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  bool Ok() const { return m_ok; }
  FT_Face Get() const { return m_face; }
  const std::vector<gdi::KernUnits>& KernTable() { return m_lease.KernTable(); }
  double Scale() const { return m_scale; }
  double Ascent() const { return m_ascent * m_scale; }
  double Height() const { return (m_ascent + m_descent) * m_scale; }
  // Loads the character's glyph in font units; false when the face has none to load.
  bool Load(UINT ch) const {
    return FT_Load_Char(m_face, ch, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
           m_face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
  }

 private:
  // The table's font under the handle; one without a file for an unknown handle.
  static gdi::Font FontOf(HFONT handle) {
    gdi::Font font;
    gdi::FindFont(handle, &font);
    return font;
  }

  gdi::Font m_font;
  gdi::FaceLease m_lease;
  FT_Face m_face = nullptr;
  double m_ascent = 0, m_descent = 0, m_scale = 0;
  bool m_ok = false;
};

double FixedOf(const FIXED& f) { return f.value + f.fract / 65536.0; }

FIXED ToFixed(double v) {
  const long long f = std::llround(v * 65536.0);
  return FIXED{static_cast<WORD>(f & 0xFFFF), static_cast<SHORT>(f >> 16)};
}

struct Transform {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1;
  // x' = x m11 + y m21, y' = x m12 + y m22 (GDI's order of the matrix terms).
  void Apply(double x, double y, double* ox, double* oy) const {
    *ox = x * m11 + y * m21;
    *oy = x * m12 + y * m22;
  }
};

// The glyph's contours as native records, in pixels through the transform.
std::vector<BYTE> NativeOutline(const FT_Outline& outline, double scale, const Transform& t) {
  std::vector<BYTE> out;
  auto point = [&](int i) {
    double x, y;
    t.Apply(outline.points[i].x * scale, outline.points[i].y * scale, &x, &y);
    POINTFX p{ToFixed(x), ToFixed(y)};
    return p;
  };
  auto put = [&](const void* data, size_t size) {
    const BYTE* b = static_cast<const BYTE*>(data);
    out.insert(out.end(), b, b + size);
  };
  int first = 0;
  for (int c = 0; c < outline.n_contours; ++c) {
    const int last = outline.contours[c];
    const int n = last - first + 1;
    if (n < 2) {
      first = last + 1;
      continue;
    }
    auto tag = [&](int k) { return FT_CURVE_TAG(outline.tags[first + ((k % n) + n) % n]); };
    auto at = [&](int k) { return point(first + ((k % n) + n) % n); };
    // The contour starts on a point on the curve (the midpoint of two control points otherwise).
    int begin = 0;
    while (begin < n && tag(begin) != FT_CURVE_TAG_ON) ++begin;
    POINTFX start;
    if (begin < n) {
      start = at(begin);
    } else {
      const POINTFX a = at(0), b = at(1);
      start = POINTFX{ToFixed((FixedOf(a.x) + FixedOf(b.x)) / 2), ToFixed((FixedOf(a.y) + FixedOf(b.y)) / 2)};
      begin = 0;  // walk from the first control point
    }
    const size_t header = out.size();
    TTPOLYGONHEADER h{0, TT_POLYGON_TYPE, start};
    put(&h, sizeof h);
    WORD type = 0;
    std::vector<POINTFX> pending;
    auto flush = [&] {
      if (pending.empty()) return;
      const WORD count = static_cast<WORD>(pending.size());
      put(&type, sizeof type);
      put(&count, sizeof count);
      put(pending.data(), pending.size() * sizeof(POINTFX));
      pending.clear();
    };
    const bool allOff = tag(begin) != FT_CURVE_TAG_ON;
    for (int k = allOff ? 0 : 1; k <= (allOff ? n - 1 : n - 1); ++k) {
      const int i = begin + k;
      const int kind = tag(i);
      const WORD want = kind == FT_CURVE_TAG_ON ? (type == TT_PRIM_QSPLINE || type == TT_PRIM_CSPLINE ? type : TT_PRIM_LINE)
                        : kind == FT_CURVE_TAG_CUBIC ? TT_PRIM_CSPLINE
                                                     : TT_PRIM_QSPLINE;
      if (want != type) flush();
      type = want;
      pending.push_back(at(i));
      if (kind == FT_CURVE_TAG_ON && type != TT_PRIM_LINE) {
        flush();
        type = 0;
      }
    }
    // Back to the start: a curve still open ends there.
    if (type == TT_PRIM_QSPLINE || type == TT_PRIM_CSPLINE) pending.push_back(start);
    flush();
    const DWORD cb = static_cast<DWORD>(out.size() - header);
    std::memcpy(out.data() + header, &cb, sizeof cb);
    first = last + 1;
  }
  return out;
}

// GDI path points of the glyph's outline at the pen, y down from the baseline.
struct PathSink {
  std::vector<POINT>* points;
  std::vector<BYTE>* types;
  double scale, penX, baseline;
  FT_Vector last{};
  POINT At(const FT_Vector* v) const {
    return POINT{static_cast<LONG>(std::lround(penX + v->x * scale)), static_cast<LONG>(std::lround(baseline - v->y * scale))};
  }
  void Close() {
    if (!types->empty() && (types->back() & ~PT_CLOSEFIGURE) != PT_MOVETO) types->back() |= PT_CLOSEFIGURE;
  }
};

int MoveTo(const FT_Vector* to, void* user) {
  auto* s = static_cast<PathSink*>(user);
  s->Close();
  s->points->push_back(s->At(to));
  s->types->push_back(PT_MOVETO);
  s->last = *to;
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto* s = static_cast<PathSink*>(user);
  s->points->push_back(s->At(to));
  s->types->push_back(PT_LINETO);
  s->last = *to;
  return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<PathSink*>(user);
  for (const FT_Vector* v : {c1, c2, to}) {
    s->points->push_back(s->At(v));
    s->types->push_back(PT_BEZIERTO);
  }
  s->last = *to;
  return 0;
}

int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* s = static_cast<PathSink*>(user);
  const FT_Vector& p = s->last;
  // The quadratic as a cubic: controls two thirds of the way to the quadratic's control.
  const FT_Vector c1{p.x + 2 * (control->x - p.x) / 3, p.y + 2 * (control->y - p.y) / 3};
  const FT_Vector c2{to->x + 2 * (control->x - to->x) / 3, to->y + 2 * (control->y - to->y) / 3};
  return CubicTo(&c1, &c2, to, user);
}

}  // namespace

extern "C" {

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateFontW(lf->lfHeight, lf->lfWidth, lf->lfEscapement, lf->lfOrientation, lf->lfWeight, lf->lfItalic,
                     lf->lfUnderline, lf->lfStrikeOut, lf->lfCharSet, lf->lfOutPrecision, lf->lfClipPrecision,
                     lf->lfQuality, lf->lfPitchAndFamily, lf->lfFaceName);
}

DWORD GetGlyphOutlineW(HDC hdc, UINT ch, UINT format, GLYPHMETRICS* gm, DWORD size, LPVOID buffer, const MAT2* mat) {
  const UINT kind = format & ~GGO_UNHINTED;
  if (!mat || (kind != GGO_METRICS && kind != GGO_NATIVE)) return GDI_ERROR;
  const Face face(CorvaneDcFont(hdc));
  if (!face.Ok() || !face.Load(ch)) return GDI_ERROR;
  const Transform t{FixedOf(mat->eM11), FixedOf(mat->eM12), FixedOf(mat->eM21), FixedOf(mat->eM22)};
  const FT_GlyphSlot slot = face.Get()->glyph;
  const double scale = face.Scale();
  if (gm) {
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const auto& [px, py] : {std::pair{box.xMin, box.yMin}, {box.xMax, box.yMin}, {box.xMin, box.yMax}, {box.xMax, box.yMax}}) {
      double x, y;
      t.Apply(px * scale, py * scale, &x, &y);
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    const bool empty = slot->outline.n_points == 0;
    double ix, iy;
    t.Apply(slot->advance.x * scale, 0, &ix, &iy);
    *gm = GLYPHMETRICS{empty ? 1u : static_cast<UINT>(std::ceil(x1) - std::floor(x0)),
                       empty ? 1u : static_cast<UINT>(std::ceil(y1) - std::floor(y0)),
                       POINT{empty ? 0 : static_cast<LONG>(std::floor(x0)), empty ? 0 : static_cast<LONG>(std::ceil(y1))},
                       static_cast<SHORT>(std::lround(ix)), static_cast<SHORT>(std::lround(iy))};
  }
  if (kind == GGO_METRICS) return 1;
  const std::vector<BYTE> records = NativeOutline(slot->outline, scale, t);
  if (!buffer || size == 0) return static_cast<DWORD>(records.size());
  if (size < records.size()) return GDI_ERROR;
  std::memcpy(buffer, records.data(), records.size());
  return static_cast<DWORD>(records.size());
}

DWORD GetKerningPairsW(HDC hdc, DWORD nPairs, KERNINGPAIR* pairs) {
  Face face(CorvaneDcFont(hdc));
  if (!face.Ok()) return 0;
  DWORD count = 0;
  for (const gdi::KernUnits& p : face.KernTable()) {
    const int amount = static_cast<int>(std::lround(p.amount * face.Scale()));
    if (amount == 0) continue;
    if (pairs) {
      if (count >= nPairs) return count;
      pairs[count] = KERNINGPAIR{p.first, p.second, amount};
    }
    ++count;
  }
  return count;
}

BOOL TextOutW(HDC hdc, INT x, INT y, LPCWSTR text, INT length) {
  if (!text || length < 0) return FALSE;
  const Face face(CorvaneDcFont(hdc));
  if (!face.Ok()) return FALSE;
  // Nothing is drawn on these DCs: the text counts only while a path is recorded.
  if (!gdi::DcRecording(hdc)) return TRUE;
  std::vector<POINT> points;
  std::vector<BYTE> types;
  PathSink sink{&points, &types, face.Scale(), double(x), y + face.Ascent()};
  std::vector<POINT> glyphs;
  std::vector<BYTE> glyphTypes;
  sink.points = &glyphs;
  sink.types = &glyphTypes;
  const FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  for (INT i = 0; i < length; ++i) {
    if (!face.Load(text[i])) continue;
    FT_Outline_Decompose(&face.Get()->glyph->outline, &funcs, &sink);
    sink.Close();
    sink.penX += face.Get()->glyph->advance.x * face.Scale();
  }
  // The opaque cell first: the text's advance by the font's height.
  const LONG right = static_cast<LONG>(std::lround(sink.penX)), bottom = static_cast<LONG>(std::lround(y + face.Height()));
  points = {{x, y}, {right, y}, {right, bottom}, {x, bottom}};
  types = {PT_MOVETO, PT_LINETO, PT_LINETO, PT_LINETO | PT_CLOSEFIGURE};
  points.insert(points.end(), glyphs.begin(), glyphs.end());
  types.insert(types.end(), glyphTypes.begin(), glyphTypes.end());
  return gdi::DcPathAppend(hdc, points, types) ? TRUE : FALSE;
}

}  // extern "C"

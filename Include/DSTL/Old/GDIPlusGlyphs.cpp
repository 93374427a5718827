// Text outlines through GDI: a line recorded with path recording, or glyph by glyph from the
// fonts' native quadratic outlines with their kerning pairs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "DSTL/Old/GDIPlusHelpers.h"

namespace GDIHelper {

using namespace Gdiplus;

namespace {

// How much wider a GDI+ string lays out than GDI's text of the same font. Both layers here take
// their advances from the same faces, so a line recorded through GDI keeps its width.
constexpr double kGdiWidening = 1.0;

// The whole part is signed while the fraction counts upward in 65536ths, so -0.25 is held as value
// -1 and fract 49152, and -1 + 0.75 gives it back.
double FixedOf(const FIXED& f) { return f.value + f.fract / 65536.0; }

// Joins both halves into one 16.16 number before changing the sign, because the unsigned fraction
// cannot be negated alone: 0.25 (value 0, fract 16384) becomes -16384, which splits into value -1
// and fract 49152.
FIXED Negated(const FIXED& f) {
  const long v = -(static_cast<long>(f.value) * 65536 + f.fract);
  return FIXED{static_cast<WORD>(v & 0xFFFF), static_cast<SHORT>(v >> 16)};
}

// The pairs in the order of their first character, then their second.
bool PairBefore(const KERNINGPAIR& a, const KERNINGPAIR& b) {
  return a.wFirst != b.wFirst ? a.wFirst < b.wFirst : a.wSecond < b.wSecond;
}

// The screen's DC with the font selected, for one call.
class ScreenDc {
 public:
  explicit ScreenDc(HFONT font) : m_dc(GetDC(nullptr)) {
    if (m_dc && font) SelectObject(m_dc, font);
  }
  ~ScreenDc() {
    if (m_dc) ReleaseDC(nullptr, m_dc);
  }
  // A copy would release the same DC a second time.
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  HDC Get() const { return m_dc; }

 private:
  HDC m_dc;
};

}  // namespace

// Records one line at 16 units per output unit and divides the outline by 16 again, so glyphs come
// out at a sixteenth of the font's own size. The figures are added to `path`, and `rect` widens to
// hold the line.
void GdiTextToPath(HDC dc, HFONT font, const WCHAR* line, GraphicsPath* path, RectF* rect, int align, double padding) {
  if (!line || !path || !rect) return;
  // Only a DC created here is deleted at the end; the caller's DC stays the caller's.
  HDC own = dc ? nullptr : CreateCompatibleDC(nullptr);
  HDC use = dc ? dc : own;
  SelectObject(use, font);
  const INT length = static_cast<INT>(std::char_traits<char16_t>::length(line));
  BeginPath(use);
  TextOutW(use, static_cast<INT>(std::lround((rect->X + padding) * 16)), static_cast<INT>(std::lround(rect->Y * 16)),
           line, length);
  EndPath(use);
  // With a size of 0 this only asks for the point count, which is -1 on failure; the clamp below
  // turns that into empty arrays.
  const INT n = GetPath(use, nullptr, nullptr, 0);
  std::vector<POINT> points(static_cast<size_t>(std::max(n, 0)));
  std::vector<BYTE> types(points.size());
  if (n >= 4 && GetPath(use, points.data(), types.data(), n) == n) {
    // The first four points are the text's cell.
    const double lineWidth = (points[1].x - points[0].x) / 16.0 * kGdiWidening + 2 * padding;
    // The width only grows: a line narrower than the rect is placed inside it, a wider one
    // stretches the rect and gets no slack.
    rect->Width = REAL(std::max(double(rect->Width), lineWidth));
    const double slack = rect->Width - lineWidth;
    // A 60 wide line in a 100 wide rect has a slack of 40: right alignment moves it by 40, left by
    // 0, anything else by 20. Right wins when both bits are set.
    const double place = (align & eCGA_Right) ? slack : (align & eCGA_Left) ? 0 : slack / 2;
    std::vector<PointF> outline;
    std::vector<BYTE> kinds;
    for (INT i = 4; i < n; ++i) {
      outline.emplace_back(REAL(points[i].x * kGdiWidening / 16 + place), REAL(points[i].y / 16.0));
      // GDI adds the close flag to the line or curve type of a figure's last point, so it is taken
      // off before the types are compared and carried over separately.
      const BYTE t = types[i] & ~PT_CLOSEFIGURE;
      BYTE kind = t == PT_MOVETO ? PathPointTypeStart : t == PT_BEZIERTO ? PathPointTypeBezier : PathPointTypeLine;
      if (types[i] & PT_CLOSEFIGURE) kind |= PathPointTypeCloseSubpath;
      kinds.push_back(kind);
    }
    const GraphicsPath recorded(outline.data(), kinds.data(), static_cast<INT>(outline.size()), FillModeWinding);
    path->AddPath(&recorded, FALSE);
  }
  if (own) DeleteDC(own);
}

GlyphOutlineText::~GlyphOutlineText() {
  if (m_font) DeleteObject(m_font);
}

// Has to run before glyphs are measured or added, since those methods read the font and the
// kerning pairs set here. Pairs of the former font are dropped first.
void GlyphOutlineText::SetFont(const LOGFONTW& logFont) {
  m_flip = true;
  m_pairs.clear();
  if (m_font) DeleteObject(m_font);
  m_font = CreateFontIndirectW(&logFont);
  const ScreenDc dc(m_font);
  const DWORD count = GetKerningPairsW(dc.Get(), 0, nullptr);
  m_pairs.resize(count);
  // Sized again by the count actually written, so no blank pairs stay behind if the second call
  // yields fewer.
  if (count) m_pairs.resize(GetKerningPairsW(dc.Get(), count, m_pairs.data()));
  // In order for the look-up of a pair (the platform gives them so).
  if (!std::is_sorted(m_pairs.begin(), m_pairs.end(), PairBefore))
    std::sort(m_pairs.begin(), m_pairs.end(), PairBefore);
}

// The cell increment plus the kerning for the following character, or -1 when GDI has no metrics:
// an increment of 20 with a pair amount of -2 gives 18.
int GlyphOutlineText::GlyphAdvance(WCHAR ch, WCHAR next) const {
  const ScreenDc dc(m_font);
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS gm{};
  if (GetGlyphOutlineW(dc.Get(), ch, GGO_METRICS, &gm, 0, nullptr, &identity) == GDI_ERROR) return -1;
  int advance = gm.gmCellIncX + gm.gmCellIncY;
  const KERNINGPAIR key{ch, next, 0};
  const auto [first, last] = std::equal_range(m_pairs.begin(), m_pairs.end(), key, PairBefore);
  for (auto p = first; p != last; ++p) advance += p->iKernAmount;
  return advance;
}

// Appends one glyph's contours at the baseline point `origin`. Gives 0 on success, 7 when GDI
// fails and 6 for a malformed record; contours added before a malformed one stay in the path.
int GlyphOutlineText::AddGlyph(WCHAR ch, const PointF& origin, const MAT2& matrix, GraphicsPath* path) const {
  MAT2 m = matrix;
  if (m_flip) {
    // y up to y down.
    m.eM21 = Negated(m.eM21);
    m.eM22 = Negated(m.eM22);
  }
  const ScreenDc dc(m_font);
  GLYPHMETRICS gm{};
  const DWORD size = GetGlyphOutlineW(dc.Get(), ch, GGO_NATIVE | GGO_UNHINTED, &gm, 0, nullptr, &m);
  if (size == GDI_ERROR) return 7;
  // A glyph without an outline, such as a space, is a success that adds nothing.
  if (size == 0) return 0;
  std::vector<BYTE> records(size);
  if (GetGlyphOutlineW(dc.Get(), ch, GGO_NATIVE | GGO_UNHINTED, &gm, size, records.data(), &m) == GDI_ERROR) return 7;
  auto pointAt = [&](size_t at) {
    // Copied out byte by byte because the record buffer promises no alignment for the structure.
    POINTFX p;
    std::memcpy(&p, &records[at], sizeof p);
    return PointF(REAL(origin.X + FixedOf(p.x)), REAL(origin.Y + FixedOf(p.y)));
  };
  for (size_t at = 0; at + sizeof(TTPOLYGONHEADER) <= records.size();) {
    TTPOLYGONHEADER h;
    std::memcpy(&h, &records[at], sizeof h);
    // Besides keeping reads inside the buffer, the lower bound on cb makes the outer loop move
    // forward with every contour.
    if (h.dwType != TT_POLYGON_TYPE || h.cb < sizeof h || at + h.cb > records.size()) return 6;
    path->StartFigure();
    PointF last = pointAt(at + offsetof(TTPOLYGONHEADER, pfxStart));
    for (size_t r = at + sizeof h; r + 4 <= at + h.cb;) {
      WORD type, count;
      std::memcpy(&type, &records[r], 2);
      std::memcpy(&count, &records[r + 2], 2);
      const size_t first = r + 4;
      if (type == TT_PRIM_LINE) {
        for (WORD k = 0; k < count; ++k) {
          const PointF p = pointAt(first + k * sizeof(POINTFX));
          path->AddLine(last, p);
          last = p;
        }
      } else if (type == TT_PRIM_QSPLINE) {
        // Each control point B ends at the midpoint to the next, the record's last point ends it.
        for (WORD k = 0; k + 1 < count; ++k) {
          const PointF b = pointAt(first + k * sizeof(POINTFX));
          const PointF n = pointAt(first + (k + 1) * sizeof(POINTFX));
          // With three points B0, B1, E the first curve ends halfway between B0 and B1, and the
          // second takes E itself.
          const PointF e = k + 2 == count ? n : PointF((b.X + n.X) / 2, (b.Y + n.Y) / 2);
          // GDI+ draws cubic curves, so the quadratic is raised by a degree: with start 0, control
          // 3 and end 6 the two cubic controls become 2 and 4.
          path->AddBezier(last, PointF(last.X + 2 * (b.X - last.X) / 3, last.Y + 2 * (b.Y - last.Y) / 3),
                          PointF(b.X + (e.X - b.X) / 3, b.Y + (e.Y - b.Y) / 3), e);
          last = e;
        }
      }
      r = first + count * sizeof(POINTFX);
    }
    path->CloseFigure();
    at += h.cb;
  }
  return 0;
}

// Sets text from the rect's top left, breaking at line feeds and, when the rect has a width,
// before the character that would overrun it. Returns the characters consumed; the one whose glyph
// fails is not counted.
int GlyphOutlineText::AddText(GraphicsPath* path, const WCHAR* text, const RectF& rect, RectF* box) {
  if (!path || !text) return 0;
  path->SetFillMode(FillModeWinding);
  TEXTMETRICW tm{};
  {
    const ScreenDc dc(m_font);
    GetTextMetricsW(dc.Get(), &tm);
  }
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  double pen = rect.X, baseline = rect.Y + tm.tmAscent;
  RectF took(rect.X, rect.Y, 0, REAL(std::max(0.0, baseline - rect.Y + tm.tmDescent)));
  int consumed = 0;
  for (const WCHAR* c = text; *c; ++c, ++consumed) {
    const int advance = GlyphAdvance(*c, c[1]);
    // The test on `pen` keeps a glyph wider than the rect on the line it starts. At X 0 and width
    // 100, a pen at 90 with an advance of 15 wraps.
    const bool wraps = rect.Width > 0 && pen > rect.X && pen + advance > rect.X + rect.Width;
    if (*c == u'\n' || wraps) {
      pen = rect.X;
      baseline += tm.tmHeight;
      if (*c != u'\n') {
        if (AddGlyph(*c, PointF(REAL(pen), REAL(baseline)), identity, path) != 0) break;
        pen += advance;
      }
      // With ascent 12, descent 4 and height 16, the second baseline lies at 28 and the box
      // becomes 32 high.
      took.Height = REAL(baseline - rect.Y + tm.tmDescent);
    } else if (*c != u'\r') {
      if (AddGlyph(*c, PointF(REAL(pen), REAL(baseline)), identity, path) != 0) break;
      pen += advance;
      took.Width = std::max(took.Width, REAL(pen - rect.X));
    }
  }
  if (box) *box = took;
  return consumed;
}

}  // namespace GDIHelper

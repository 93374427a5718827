// wglUseFontOutlinesA over FreeType and the GLU tessellator: the glyph outlines of the DC's font in
// font units, flattened into contours, filled with the non-zero rule, optionally extruded with side
// walls, compiled into one display list per byte that ends with the pen advance.
#include "wgl.h"  // first: the platform's APIENTRY before GL's
#include "win/text.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

namespace {

using Point = std::array<GLdouble, 3>;
using Contour = std::vector<Point>;

// The character code page 1252 puts at a byte.
char32_t Cp1252(DWORD byte) {
  const char narrow = static_cast<char>(byte);
  char16_t wide = 0;
  return MultiByteToWideChar(CP_WESTERN, 0, &narrow, 1, &wide, 1) == 1 ? wide : 0;
}

// Collects the outline as contours in em units, curves cut into straight pieces.
class Flattener {
 public:
  Flattener(double scale, double deviation) : m_scale(scale), m_deviation(deviation) {}

  std::vector<Contour> Run(FT_Outline* outline) {
    FT_Outline_Funcs funcs{};
    funcs.move_to = &Flattener::MoveTo;
    funcs.line_to = &Flattener::LineTo;
    funcs.conic_to = &Flattener::ConicTo;
    funcs.cubic_to = &Flattener::CubicTo;
    FT_Outline_Decompose(outline, &funcs, this);
    Close();
    return std::move(m_contours);
  }

 private:
  Point At(const FT_Vector* v) const { return {v->x * m_scale, v->y * m_scale, 0}; }
  void Close() {
    if (m_current.size() > 1 && m_current.front() == m_current.back()) m_current.pop_back();
    if (m_current.size() >= 3) m_contours.push_back(std::move(m_current));
    m_current.clear();
  }
  // Pieces that keep a curve of `degree` within the deviation of its chords: n pieces of a Bezier
  // curve stray at most degree (degree - 1) / 8 x bend / n^2 from them, bend the largest second
  // difference of its control points.
  int Pieces(int degree, double bend) const {
    const double n = std::ceil(std::sqrt(degree * (degree - 1) / 8.0 * bend / m_deviation));
    return std::clamp(static_cast<int>(n), 1, 64);
  }
  static double SecondDifference(const Point& a, const Point& b, const Point& c) {
    return std::hypot(a[0] - 2 * b[0] + c[0], a[1] - 2 * b[1] + c[1]);
  }

  static int MoveTo(const FT_Vector* to, void* self) {
    auto* f = static_cast<Flattener*>(self);
    f->Close();
    f->m_current.push_back(f->At(to));
    return 0;
  }
  static int LineTo(const FT_Vector* to, void* self) {
    auto* f = static_cast<Flattener*>(self);
    f->m_current.push_back(f->At(to));
    return 0;
  }
  static int ConicTo(const FT_Vector* control, const FT_Vector* to, void* self) {
    auto* f = static_cast<Flattener*>(self);
    const Point p0 = f->m_current.back(), p1 = f->At(control), p2 = f->At(to);
    const int n = f->Pieces(2, SecondDifference(p0, p1, p2));
    for (int i = 1; i <= n; ++i) {
      const double t = static_cast<double>(i) / n, u = 1 - t;
      f->m_current.push_back({u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
                              u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1], 0});
    }
    return 0;
  }
  static int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* self) {
    auto* f = static_cast<Flattener*>(self);
    const Point p0 = f->m_current.back(), p1 = f->At(c1), p2 = f->At(c2), p3 = f->At(to);
    const int n = f->Pieces(3, std::max(SecondDifference(p0, p1, p2), SecondDifference(p1, p2, p3)));
    for (int i = 1; i <= n; ++i) {
      const double t = static_cast<double>(i) / n, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      f->m_current.push_back({a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0], a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1], 0});
    }
    return 0;
  }

  double m_scale;
  double m_deviation;
  Contour m_current;
  std::vector<Contour> m_contours;
};

// One tessellation of the contours at depth z, facing +z or -z.
class Filler {
 public:
  bool Fill(const std::vector<Contour>& contours, double z, bool front) {
    GLUtesselator* tess = gluNewTess();
    if (!tess) return false;
    using Callback = void (*)();
    gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<Callback>(&glBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<Callback>(&glVertex3dv));
    gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<Callback>(&glEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&Filler::Combine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(&Filler::Error));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tess, 0, 0, front ? 1 : -1);
    glNormal3d(0, 0, front ? 1 : -1);
    // The glyph contours run clockwise: the tessellator takes them reversed so the fill faces +z.
    std::deque<Point> placed;
    gluTessBeginPolygon(tess, this);
    for (const Contour& contour : contours) {
      gluTessBeginContour(tess);
      for (auto p = contour.rbegin(); p != contour.rend(); ++p) {
        placed.push_back({(*p)[0], (*p)[1], z});
        gluTessVertex(tess, placed.back().data(), placed.back().data());
      }
      gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    return !m_bError;
  }

 private:
  static void Combine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* self) {
    auto* f = static_cast<Filler*>(self);
    f->m_combined.push_back({coords[0], coords[1], coords[2]});
    *out = f->m_combined.back().data();
  }
  static void Error(GLenum, void* self) { static_cast<Filler*>(self)->m_bError = true; }

  std::deque<Point> m_combined;
  bool m_bError = false;
};

// Quads joining the front and back contours, each with the normal of its edge.
void SideWalls(const std::vector<Contour>& contours, double depth) {
  glBegin(GL_QUADS);
  for (const Contour& contour : contours)
    for (size_t i = 0; i < contour.size(); ++i) {
      const Point& p = contour[i];
      const Point& q = contour[(i + 1) % contour.size()];
      const double dx = q[0] - p[0], dy = q[1] - p[1], length = std::hypot(dx, dy);
      if (length <= 0) continue;
      glNormal3d(-dy / length, dx / length, 0);  // outwards of a clockwise contour
      glVertex3d(p[0], p[1], 0);
      glVertex3d(p[0], p[1], -depth);
      glVertex3d(q[0], q[1], -depth);
      glVertex3d(q[0], q[1], 0);
    }
  glEnd();
}

void LineLoops(const std::vector<Contour>& contours) {
  for (const Contour& contour : contours) {
    glBegin(GL_LINE_LOOP);
    for (const Point& p : contour) glVertex3dv(p.data());
    glEnd();
  }
}

// Compiles one glyph's list and fills its measures.
bool GlyphList(FT_Face face, char32_t character, GLuint list, double deviation, double extrusion, INT format,
               GLYPHMETRICSFLOAT* gmf) {
  const FT_UInt index = character ? FT_Get_Char_Index(face, character) : 0;
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return false;
  const double scale = 1.0 / face->units_per_EM;
  FT_GlyphSlot slot = face->glyph;
  const std::vector<Contour> contours =
      slot->format == FT_GLYPH_FORMAT_OUTLINE ? Flattener(scale, deviation).Run(&slot->outline) : std::vector<Contour>{};
  const double advance = slot->advance.x * scale;
  bool ok = true;
  glNewList(list, GL_COMPILE);
  if (format == WGL_FONT_LINES) {
    LineLoops(contours);
  } else if (!contours.empty()) {
    ok = Filler().Fill(contours, 0, true);
    if (ok && extrusion > 0) {
      ok = Filler().Fill(contours, -extrusion, false);
      SideWalls(contours, extrusion);
    }
  }
  glTranslated(advance, 0, 0);
  glEndList();
  if (gmf) {
    FT_BBox box{};
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Get_CBox(&slot->outline, &box);
    *gmf = GLYPHMETRICSFLOAT{static_cast<FLOAT>((box.xMax - box.xMin) * scale),
                             static_cast<FLOAT>((box.yMax - box.yMin) * scale),
                             {static_cast<FLOAT>(box.xMin * scale), static_cast<FLOAT>(box.yMax * scale)},
                             static_cast<FLOAT>(advance), 0.0f};
  }
  return ok;
}

}  // namespace

extern "C" BOOL wglUseFontOutlinesA(HDC hdc, DWORD first, DWORD count, DWORD listBase, FLOAT deviation,
                                    FLOAT extrusion, INT format, LPGLYPHMETRICSFLOAT lpgmf) {
  std::string file;
  INT faceIndex = 0;
  if (!CorvaneFontFile(CorvaneDcFont(hdc), &file, &faceIndex, nullptr) || first + count > 256 || first + count < first) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  bool ok = FT_Init_FreeType(&library) == 0 && FT_New_Face(library, file.c_str(), faceIndex, &face) == 0 &&
            FT_IS_SCALABLE(face);
  // A deviation of 0 stands for one design unit of the face.
  const double tolerance = deviation > 0 ? deviation : ok ? 1.0 / face->units_per_EM : 0;
  for (DWORD i = 0; ok && i < count; ++i)
    ok = GlyphList(face, Cp1252(first + i), listBase + i, tolerance, extrusion, format, lpgmf ? lpgmf + i : nullptr);
  if (face) FT_Done_Face(face);
  if (library) FT_Done_FreeType(library);
  if (!ok) SetLastError(ERROR_INVALID_DATA);
  return ok ? TRUE : FALSE;
}

/*
 * Draws the composer's flat and boxed shapes with fixed-function OpenGL and sets up the placement,
 * camera, colour and texture matrices around them. A shape text is matched by its prefix and
 * parsed into side bits and numbers, which choose how the outline is assembled from boxes, quarter
 * circles and arcs. Those pieces are compiled at unit size as display lists and stretched by the
 * modelview matrix, while a matching texture matrix lets one picture run across them. Placement
 * and camera calls change the current modelview matrix without saving it, so the caller has to
 * bracket them. GL_MODELVIEW is the matrix mode expected on entry and left on return.
 */
#include "OpenGL/OGLPrimitivesM.h"

#include <GL/glu.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include "Base/VxColors.h"
#include "Base/VxLog.h"

namespace {

constexpr const char* kSource = "OGLPrimitivesM.cpp";
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180;

// One position code packs the horizontal, vertical and depth anchors as separate bit fields;
// eGLP_Auto doubles as the mask of the depth field.
int Horz(int code) { return code & eGLP_HorzMask; }
int Vert(int code) { return code & eGLP_VertMask; }
int Depth(int code) { return code & eGLP_Auto; }

// A GLLists key from a printf format (narrow arguments only).
template <class... A>
std::u16string Key(const char* format, A... args) {
  char text[96];
  // Text past 95 characters is cut off, so keys must differ before that point. Each char is
  // widened on its own, which suits ASCII only.
  std::snprintf(text, sizeof text, format, args...);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Replays the list `key`, or compiles it from `draw` (executing it) and keeps it. Without a cache
// the piece is drawn directly.
template <class Draw>
void CachedList(GLLists* lists, const std::u16string& key, const Draw& draw) {
  // The key must name everything that changes the geometry `draw` emits, because a hit replays the
  // old list without calling `draw`. Size, position and colour stay out of the key: they come from
  // the matrices and the current colour at replay time.
  if (!lists) {
    draw();
    return;
  }
  if (const GLuint list = lists->Get(key.c_str())) {
    glCallList(list);
    return;
  }
  const GLuint list = glGenLists(1);
  // GL cannot nest list compilation, so `draw` must emit its vertices directly and never reach
  // CachedList again. GL_COMPILE_AND_EXECUTE also draws the piece this first time, so no
  // glCallList follows.
  glNewList(list, GL_COMPILE_AND_EXECUTE);
  draw();
  glEndList();
  lists->Set(key.c_str(), list);
}

// The box a texture spans: texture coordinate 0..1 over left..left + w and bottom..bottom + h.
struct TexSpan {
  double left, bottom, w, h;
  // Window for a piece whose texture coordinates 0..1 cover the box of centre (cx, cy), size
  // (pw, ph).
  void Piece(double cx, double cy, double pw, double ph) const {
    // With left = 0 and w = 4, a piece 2 wide centred at 3 gets offset (3 - 1) / 4 = 0.5 and scale
    // 0.5, so it shows the right half of the picture.
    SetTexWindow((cx - pw / 2 - left) / w, (cy - ph / 2 - bottom) / h, pw / w, ph / h);
  }
  // Window for a piece whose texture coordinates equal its positions, placed at (ox, oy) and
  // scaled by (sx, sy).
  void Direct(double ox, double oy, double sx, double sy) const {
    // Meant for the corner and arc lists, which emit their unit-size x and y as texture
    // coordinates. The same shift and scale that place the piece then also place its part of the
    // picture.
    SetTexWindow((ox - left) / w, (oy - bottom) / h, sx / w, sy / h);
  }
};

}  // namespace

// ---- anchors and placement ----

void AnchorPosition(GLPoint3& p, const GLPoint3& parent, int code) {
  // Turns an inward offset from the parent's anchored edge into a position relative to the
  // parent's centre, in place. With a parent 4 wide, an offset of 0.5 becomes -1.5 for left and
  // 1.5 for right; a centred axis keeps its value.
  switch (Horz(code)) {
    case eGLP_Left: p.x = p.x - parent.x / 2; break;
    case eGLP_Right: p.x = parent.x / 2 - p.x; break;
    default: break;
  }
  switch (Vert(code)) {
    case eGLP_Top: p.y = parent.y / 2 - p.y; break;
    case eGLP_Bottom: p.y = p.y - parent.y / 2; break;
    default: break;
  }
  switch (Depth(code)) {
    case eGLP_Front: p.z = p.z - parent.z / 2; break;
    case eGLP_Back: p.z = parent.z / 2 - p.z; break;
    default: break;
  }
}

void AnchorOffset(const GLPoint3& size, int code) {
  // Moves the origin from the element's anchor point to its centre, since the shapes are drawn
  // around their centre. A left-top box of 2 by 1 moves by (1, -0.5).
  float dx = 0, dy = 0, dz = 0;
  if (Horz(code) == eGLP_Left) dx = size.x / 2;
  if (Horz(code) == eGLP_Right) dx = -size.x / 2;
  if (Vert(code) == eGLP_Top) dy = -size.y / 2;
  if (Vert(code) == eGLP_Bottom) dy = size.y / 2;
  if (Depth(code) == eGLP_Front) dz = size.z / 2;
  if (Depth(code) == eGLP_Back) dz = -size.z / 2;
  if (dx != 0 || dy != 0 || dz != 0) glTranslatef(dx, dy, dz);
}

namespace {
// The offset from the point of anchor `code` to the centre of a box of `size`.
GLPoint3 ToCentre(const GLPoint3& size, int code) {
  GLPoint3 d;
  if (Horz(code) == eGLP_Left) d.x = size.x / 2;
  if (Horz(code) == eGLP_Right) d.x = -size.x / 2;
  if (Vert(code) == eGLP_Top) d.y = -size.y / 2;
  if (Vert(code) == eGLP_Bottom) d.y = size.y / 2;
  if (Depth(code) == eGLP_Front) d.z = -size.z / 2;
  if (Depth(code) == eGLP_Back) d.z = size.z / 2;
  return d;
}
}  // namespace

void AnchorConvert(GLPoint3& p, const GLPoint3& size, int from, int to) {
  if (from == to) return;
  // p plus a is the box's centre, and taking b away leads from there to the other anchor. A box 4
  // wide whose left edge is at 1 has a.x = 2 and b.x = -2, so its right edge comes out at 5. Code
  // 0 stands for the centre.
  const GLPoint3 a = ToCentre(size, from), b = ToCentre(size, to);
  p.x += a.x - b.x;
  p.y += a.y - b.y;
  p.z += a.z - b.z;
}

void RotateElement(const GLPoint3* angles) {
  VX_ASSERT_TEXT_AT(kSource, angles, "pAngle");
  if (!angles) return;
  // GL applies the last matrix call to the vertices first, so the element turns about z, then x,
  // then y. Changing the order of these calls changes the pose whenever two angles are set.
  if (angles->y != 0) glRotatef(angles->y, 0, 1, 0);
  if (angles->x != 0) glRotatef(angles->x, 1, 0, 0);
  if (angles->z != 0) glRotatef(angles->z, 0, 0, 1);
}

eGLFlow GLFlowOf(LPCWSTR pos) {
  static constexpr std::pair<const char16_t*, eGLFlow> kFlows[] = {
      {u"next-row", eGLF_Row}, {u"next-col", eGLF_Col}, {u"next-h", eGLF_H}, {u"next-v", eGLF_V}, {u"next-z", eGLF_Z}};
  // Letter case is ignored, and a null or unknown text means no flow, which leaves the element to
  // its anchor code.
  if (!pos) return eGLF_None;
  for (const auto& [name, flow] : kFlows)
    if (_wcsicmp(pos, name) == 0) return flow;
  return eGLF_None;
}

namespace {

// Step 1 of the placement: the size, with negative values keeping the base proportions.
GLPoint3 PlacedSize(GLPoint3 s, const GLPoint3& parent, const GLPoint3& base) {
  // The signs are tested after scaling, so the parent's sizes are expected to be positive.
  s = {s.x * parent.x, s.y * parent.y, s.z * parent.z};
  // The height is settled first because width and depth may derive from it. base.x acts as width
  // per unit of height: a height of 0.5 with base.x = 1.5 and a negative width gives a width of
  // 0.75. Deriving the height from the width divides by base.x, which must not be zero.
  if (s.y < 0) s.y = s.x > 0 ? s.x / base.x : base.y * parent.y;
  if (s.x < 0) s.x = s.y > 0 ? s.y * base.x : base.x * parent.y;
  if (s.z < 0) s.z = s.y > 0 ? s.y * base.z : base.z * parent.z;
  return {std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)};
}

// The flow positions: (x, y, z) become the left-top-front corner relative to the previous box.
void FlowCorner(GLPoint3& p, int flow, const GLLayoutCursor& c, const GLPoint3& parent) {
  // The cursor's min is the previous box's left-top corner and max its right-bottom one. As y
  // points up, max.y is the lower value, and a positive p.y moves down from the reference edge.
  // For next-row with max.y = 0.2 and p.y = 0.1, the new top edge is at 0.1.
  switch (flow) {
    case eGLF_Row: p = {p.x - parent.x / 2, c.max.y - p.y, p.z + c.min.z}; break;
    case eGLF_Col: p = {p.x + c.max.x, parent.y / 2 - p.y, p.z + c.min.z}; break;
    case eGLF_H: p = {p.x + c.max.x, c.min.y - p.y, p.z + c.min.z}; break;
    case eGLF_V: p = {p.x + c.min.x, c.max.y - p.y, p.z + c.min.z}; break;
    case eGLF_Z: p = {p.x + c.min.x, c.min.y - p.y, p.z + c.max.z}; break;
    default: break;
  }
}

}  // namespace

int PlaceFromValues(const GLPlaceValues& v, GLPoint3* outSize, const GLPoint3& parent, const GLPoint3& base,
                    GLLayoutCursor* cursor) {
  // Places one element: sizes it, finds its position by flow or by anchor, and multiplies the
  // result onto the current matrix. The returned code is the anchor actually used, 0 after a flow
  // placement.
  const GLPoint3 size = PlacedSize(v.size, parent, base);
  GLPoint3 p{v.position.x * parent.x, v.position.y * parent.y, v.position.z * parent.z};
  const GLPoint3 stored{v.stored.x * parent.x, v.stored.y * parent.y, v.stored.z * parent.z};
  // The distance from the drawn position to the stored one. It affects only what the cursor
  // records, so following elements flow from the stored place while this one is drawn at its own.
  const GLPoint3 drift{stored.x - p.x, stored.y - p.y, stored.z - p.z};
  int code = v.posCode;
  if (cursor && v.flow != eGLF_None) {
    FlowCorner(p, v.flow, *cursor, parent);
    // The flow corner becomes the box's centre. The code must then be 0 as well, or the half-size
    // offset below would be added a second time; flowed elements therefore turn about their
    // centre.
    AnchorConvert(p, size, kGLAnchorFrontTopLeft, 0);
    code = 0;
  } else {
    AnchorPosition(p, parent, code);
  }
  glTranslatef(p.x, p.y, p.z);
  // The rotation sits between the move to the anchor point and the move to the centre, so an
  // anchored element turns about its anchor point.
  RotateElement(&v.angles);
  AnchorOffset(size, code);
  if (cursor) {
    // The cursor is updated for every element given one, flowed or not, so a flow can follow an
    // anchored element. The box recorded is the unrotated one.
    const GLPoint3 at{p.x + drift.x, p.y + drift.y, p.z + drift.z};
    cursor->min = cursor->max = at;
    AnchorConvert(cursor->min, size, code, kGLAnchorFrontTopLeft);
    AnchorConvert(cursor->max, size, code, kGLAnchorBackBottomRight);
  }
  if (outSize) *outSize = size;
  return code;
}

void CameraApply(const GLCameraValues& c, double baseZ, double eye, double aspect) {
  // The offsets are scaled to a view 2 units high and 2 * aspect wide, so a cx of 0.5 moves the
  // centre by half the view's width.
  const double cx = 2 * aspect * c.cx, cy = 2 * c.cy, cz = -c.cz - baseZ;
  // The distance grows by the depth of the centre point. With no rotation, c.cz = 1 and baseZ = 0,
  // the centre lies at z = -1 and the eye still ends at z = c.distance.
  const double dist = c.distance + std::fabs(cz);
  const double vert = c.vert * kRad, horz = c.horz * kRad;
  const double dy = dist * std::sin(vert), e = dist * std::cos(vert);
  double dx = e * std::sin(horz), dz = e * std::cos(horz);
  if (eye != 0) {
    // With a positive parallax each eye takes half of it in degrees, and `eye` gives only the
    // side: parallax 2 with eye -1 is -1 degree. Otherwise `eye` itself is the angle in radians.
    const double angle = c.parallax > 0 ? (eye < 0 ? -1 : 1) * c.parallax / 2 * kRad : eye;
    const double k = std::tan(angle);
    // Shifts the eye along the camera's horizontal right-hand direction. The point looked at stays
    // the same, so the left and right views converge on it.
    dx += std::sin(horz + kPi / 2) * k;
    dz += std::cos(horz + kPi / 2) * k;
  }
  // Issued before gluLookAt, so the roll and zoom act on the finished view, about its middle,
  // rather than on the scene. A zoom of 0 or less is ignored.
  glRotatef(static_cast<float>(c.rotate), 0, 0, 1);
  if (c.zoom > 0) glScalef(static_cast<float>(c.zoom), static_cast<float>(c.zoom), 1);
  // The eye and the target lie on opposite sides of the centre point, so without an eye shift the
  // line of sight passes through it. The up vector's sign follows cos(vert), which turns the view
  // over once the camera passes the pole.
  gluLookAt(cx + dx, cy + dy, cz + dz, cx - std::sin(horz) * std::cos(vert) * c.focus, cy - std::sin(vert) * c.focus,
            cz - std::cos(horz) * std::cos(vert) * c.focus, 0, std::cos(vert), 0);
}

// ---- colours ----

bool SetColor(const float rgba[4], double alphaFactor, bool forceBlend) {
  // The blend state is left changed for the drawing that follows. The result is false at zero
  // alpha, telling the caller that nothing would be visible.
  const float alpha = static_cast<float>(rgba[3] * alphaFactor);
  glColor4f(rgba[0], rgba[1], rgba[2], alpha);
  if (alpha != 1.0f || forceBlend) {
    glEnable(GL_BLEND);
    SetAlphaBlend();
  } else {
    glDisable(GL_BLEND);
  }
  return alpha != 0;
}

namespace {
void ColorFloats(DWORD colour, float out[4]) {
  // The lowest byte is red and the highest alpha, so 0xFF0000FF is opaque red. An alpha byte of
  // 255 gives exactly 1.0f, which SetColor's test for opaque colours relies on.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<float>((colour >> (8 * i)) & 0xFF) / 255.0f;
}
}  // namespace

bool SetColorValue(DWORD colour, double alphaFactor, bool forceBlend) {
  float rgba[4];
  ColorFloats(colour, rgba);
  return SetColor(rgba, alphaFactor, forceBlend);
}

DWORD ColorAverage(DWORD a, DWORD b) {
  DWORD out = 0;
  for (int i = 0; i < 4; ++i) {
    // Each channel is averaged separately and rounded up, so 0 and 255 give 128 and no carry
    // reaches the next channel.
    const DWORD sum = ((a >> (8 * i)) & 0xFF) + ((b >> (8 * i)) & 0xFF);
    out |= std::min<DWORD>(255, (sum + 1) / 2) << (8 * i);
  }
  return out;
}

namespace {

// '#' separates too, so a colour inside a gradient text cannot be written with one.
constexpr char16_t kGradientSeparators[] = u"~!@#$%^&*-+=|\\/.,;`";

bool IsGradientSeparator(char16_t c) {
  for (const char16_t* s = kGradientSeparators; *s; ++s)
    if (*s == c) return true;
  return false;
}

// The four corner colours of a gradient text; empty for an empty text.
std::vector<DWORD> GradientColours(LPCWSTR text) {
  // The first separator fixes the layout and later ones only split, so in "red-blue/green" the '-'
  // decides. The text must not be null; GradientQuad checks that.
  std::vector<DWORD> colours;
  char16_t layout = 0;
  std::u16string part;
  for (const char16_t* p = text;; ++p) {
    // The terminator is handled like a separator so that the last colour is also stored, before
    // the loop ends.
    if (!*p || IsGradientSeparator(*p)) {
      colours.push_back(ColorFromName(part.c_str(), 0xFFFFFFFF));
      part.clear();
      if (!*p) break;
      if (!layout) layout = *p;
      continue;
    }
    part += *p;
  }
  while (colours.size() < 4) colours.push_back(colours[0]);
  // Missing entries were filled with the first colour, so one name gives a plain area and "a,b"
  // gives a, b, a, a. The four special layouts use only the first two colours, the others the
  // first four in corner order.
  const DWORD c0 = colours[0], c1 = colours[1], avg = ColorAverage(c0, c1);
  switch (layout) {
    case u'-': return {c0, c0, c1, c1};
    case u'/': return {c0, avg, c1, avg};
    case u'\\': return {avg, c0, avg, c1};
    case u'|': return {c1, c0, c0, c1};
    default: return {colours[0], colours[1], colours[2], colours[3]};
  }
}

}  // namespace

void GradientQuad(const GLPoint3 corners[4], LPCWSTR text) {
  if (!text || !*text || !corners) return;
  const std::vector<DWORD> colours = GradientColours(text);
  // Saves the blend state and the current colour, both of which the quad changes.
  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
  // One translucent corner is enough to need blending, because GL interpolates alpha across the
  // quad.
  const bool blend = std::any_of(colours.begin(), colours.end(), [](DWORD c) { return (c >> 24) != 0xFF; });
  if (blend) {
    glEnable(GL_BLEND);
    SetAlphaBlend();
  } else {
    glDisable(GL_BLEND);
  }
  glBegin(GL_QUADS);
  glNormal3f(0, 0, 1);
  for (int i = 0; i < 4; ++i) {
    float rgba[4];
    ColorFloats(colours[i], rgba);
    glColor4fv(rgba);
    glVertex3f(corners[i].x, corners[i].y, corners[i].z);
  }
  glEnd();
  glPopAttrib();
}

// ---- shape texts ----

int ParseShape(LPCWSTR text, int* border, int* radius, int* v, int* outside) {
  // Numbers that do not occur stay -1, which callers read as "not given"; no named side gives 0.
  // For "rrect-lt-r20-b5-o" the result is sides 3 (left 1, top 2), radius 20, border 5 and outside
  // 1.
  int b = -1, r = -1, vv = -1, o = -1, sides = 0;
  const std::u16string s = text ? text : u"";
  size_t at = s.find(u'-');
  while (at != std::u16string::npos && at < s.size()) {
    size_t i = at + 1;
    const char16_t c = i < s.size() ? static_cast<char16_t>(std::towlower(s[i])) : 0;
    const char16_t next = i + 1 < s.size() ? s[i + 1] : 0;
    // The character after the letter decides between a number and a side: "-r20" is a radius,
    // "-rt" means right and top. 'h' and 'r' both set the radius.
    const bool number = (c == u'h' || c == u'r' || c == u'v' || c == u'b') &&
                        ((next >= u'0' && next <= u'9') || next == u'.' || next == u'-');
    if (number) {
      size_t j = i + 1;
      const bool negative = s[j] == u'-';
      if (negative) ++j;
      int value = 0;
      while (j < s.size() && s[j] >= u'0' && s[j] <= u'9') value = value * 10 + (s[j++] - u'0');
      if (negative) value = -value;
      (c == u'b' ? b : c == u'v' ? vv : r) = value;
      at = s.find(u'-', j);
      continue;
    }
    const size_t end = std::min(s.find(u'-', i), s.size());
    // A group starting with i or o sets only the inside/outside choice; its remaining letters are
    // not read as sides.
    if (c == u'i' || c == u'o') {
      o = c == u'o' ? 1 : 0;
    } else {
      for (size_t k = i; k < end; ++k) {
        switch (std::towlower(s[k])) {
          case u'l': case u'0': sides |= 1; break;
          case u't': case u'1': sides |= 2; break;
          case u'r': case u'2': sides |= 4; break;
          case u'b': case u'3': sides |= 8; break;
          default: break;
        }
      }
    }
    // `end` lies beyond the '-' just handled even for an empty group as in "--", so the loop
    // advances on each pass.
    at = end;
  }
  if (border) *border = b;
  if (radius) *radius = r;
  if (v) *v = vv;
  if (outside) *outside = o;
  return sides;
}

// ---- texture windows ----

void SetTexWindow(double x, double y, double sx, double sy) {
  // Multiplies onto the current texture matrix, so windows nest: a coordinate t becomes x + sx * t
  // inside the window already set. Unless a PushTex came before, the change stays.
  glMatrixMode(GL_TEXTURE);
  glTranslated(x, y, 0);
  glScaled(sx, sy, 1);
  glMatrixMode(GL_MODELVIEW);
}

void PushTexWindow(double x, double y, double sx, double sy) {
  PushTex();
  SetTexWindow(x, y, sx, sy);
}

void PushTex() {
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
}

void PopTex() {
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

// ---- pieces ----

void QuadGrid(int columns, int rows, float normalZ) {
  // Covers the square from -1 to 1 with texture coordinates 0 to 1. More cells leave the outline
  // unchanged and only add vertices; rows of 0 or less follow the columns.
  if (columns < 2) columns = 1;
  if (rows <= 0) rows = columns;
  glBegin(GL_QUADS);
  glNormal3f(0, 0, normalZ);
  const auto vertex = [](float x, float y) {
    glTexCoord2f((1 + x) / 2, (1 + y) / 2);
    glVertex3f(x, y, 0);
  };
  for (int j = 0; j < rows; ++j) {
    const float y0 = -1 + 2.0f * j / rows, y1 = -1 + 2.0f * (j + 1) / rows;
    for (int i = 0; i < columns; ++i) {
      const float x0 = -1 + 2.0f * i / columns, x1 = -1 + 2.0f * (i + 1) / columns;
      // The vertex order is reversed for a negative normal, so each quad runs counter-clockwise
      // when seen from the side its normal points to.
      if (normalZ >= 0) {
        vertex(x0, y0);
        vertex(x1, y0);
        vertex(x1, y1);
        vertex(x0, y1);
      } else {
        vertex(x0, y0);
        vertex(x0, y1);
        vertex(x1, y1);
        vertex(x1, y0);
      }
    }
  }
  glEnd();
}

void PlaneList(GLLists* lists, float normalZ) {
  // The key keeps only the direction of normalZ, so pass 1 or -1.
  CachedList(lists, Key("plane-s%dx%d_%s", 1, 1, normalZ > 0 ? "f" : "r"), [&] { QuadGrid(1, 1, normalZ); });
}

void BoxList(GLLists* lists, bool is3D, int faces, int segments) {
  // Face bits are 1 left, 2 bottom, 4 right and 8 top, so 2 and 8 are swapped against the side
  // bits of a shape text. 0 selects all four; a value without these bits, such as 16, leaves only
  // front and back.
  if (segments < 2) segments = 1;
  if (faces == 0) faces = 15;
  const std::u16string key = Key("box-s%dx%dx%d-s%x", segments, segments, is3D ? segments : 0, is3D ? faces : 0);
  CachedList(lists, key, [&] {
    if (!is3D) {
      QuadGrid(segments, segments, 1);
      return;
    }
    // The back face, the sides the face bits select (each turned from the front about its edge),
    // the front face last.
    glPushMatrix();
    glTranslatef(0, 0, -1);
    QuadGrid(segments, segments, -1);
    glPopMatrix();
    struct Side {
      int bit;
      float tx, ty, angle, ax, ay;
    };
    static constexpr Side kSides[] = {
        {1, -1, 0, -90, 0, 1}, {2, 0, -1, 90, 1, 0}, {4, 1, 0, 90, 0, 1}, {8, 0, 1, -90, 1, 0}};
    for (const Side& side : kSides) {
      if (!(faces & side.bit)) continue;
      glPushMatrix();
      glTranslatef(side.tx, side.ty, 0);
      glRotatef(side.angle, side.ax, side.ay, 0);
      QuadGrid(segments, segments, 1);
      glPopMatrix();
    }
    glPushMatrix();
    glTranslatef(0, 0, 1);
    QuadGrid(segments, segments, 1);
    glPopMatrix();
  });
}

namespace {

// The rim of a quarter circle of radius `k` at depth z, normals pointing outward (or to the centre
// for the inner rim).
void CornerRim(double start, int segments, double k, bool inner) {
  glBegin(GL_QUAD_STRIP);
  // Emits segments + 1 pairs, as both ends of the quarter circle are needed. The inner rim swaps
  // the two depths, which turns its winding round along with its normals.
  for (int i = 0; i <= segments; ++i) {
    const double a = start + kPi / 2 * i / segments, c = std::cos(a), s = std::sin(a);
    glNormal3d(inner ? -c : c, inner ? -s : s, 0);
    glVertex3d(k * c, k * s, inner ? 1 : -1);
    glVertex3d(k * c, k * s, inner ? -1 : 1);
  }
  glEnd();
}

// The flat face of a corner at depth z: a fan (k = 1) or a ring between k and 1.
void CornerFace(double start, int segments, double k, float z, float normalZ) {
  glNormal3f(0, 0, normalZ);
  if (k >= 1) {
    glBegin(GL_TRIANGLE_FAN);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, z);
    for (int i = 0; i <= segments; ++i) {
      const double a = start + kPi / 2 * i / segments;
      // The texture coordinate is the position on the unit circle, which is what TexSpan::Direct
      // expects.
      glTexCoord2d(std::cos(a), std::sin(a));
      glVertex3d(std::cos(a), std::sin(a), z);
    }
  } else {
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i <= segments; ++i) {
      const double a = start + kPi / 2 * i / segments, c = std::cos(a), s = std::sin(a);
      glTexCoord2d(c, s);
      glVertex3d(c, s, z);
      glTexCoord2d(k * c, k * s);
      glVertex3d(k * c, k * s, z);
    }
  }
  glEnd();
}

}  // namespace

void CornerList(GLLists* lists, int quadrant, bool is3D, int innerPercent, int segments) {
  if (segments < 1) segments = 16;
  const std::u16string key = Key("corner-%d-s%d-%s-w%d", quadrant, segments, is3D ? "3D" : "2D", innerPercent);
  CachedList(lists, key, [&] {
    // innerPercent is the ring's width as a share of the radius: 25 gives an inner radius of 0.75.
    // With 0, 100 or a negative value the corner is a filled quarter.
    double k = 1 - std::abs(innerPercent) / 100.0;
    if (k <= 0 || k > 1 || innerPercent < 0) k = 1;
    // Quadrant 0 starts at 180 degrees and is the lower left; 1 is the upper left, 2 the upper
    // right and 3 the lower right, matching RoundRect's corner tables.
    const double start = (2 - quadrant) * kPi / 2;
    if (!is3D) {
      CornerFace(start, segments, k, 0, 1);
      return;
    }
    CornerFace(start, segments, k, 1, 1);
    CornerFace(start, segments, k, -1, -1);
    CornerRim(start, segments, 1, false);
    if (k < 1) CornerRim(start, segments, k, true);
  });
}

namespace {
// The point of an arc of `angle` radians over the chord (0, 0)-(0, 1), bulging towards -x, at
// step i of 16, turned for `side` (0 left, 1 top, 2 right, 3 bottom).
void ArcPoint(int side, double angle, int i, double& x, double& y) {
  // At 60 degrees r is 1 and cx 0.866, so the arc's middle lies 0.134 beyond the chord. Step 0
  // falls on (0, 0) and step 16 on (0, 1). The angle must not be 0, which SideArcList's clamp
  // ensures.
  const double r = 0.5 / std::sin(angle / 2), cx = r * std::cos(angle / 2);
  const double a = kPi + angle / 2 - angle * i / 16;
  const double px = cx + r * std::cos(a), py = 0.5 + r * std::sin(a);
  // Turned clockwise by 90 degrees per side: the bulge goes to +y, +x, -y.
  switch (side & 3) {
    case 1: x = py, y = -px; break;
    case 2: x = -px, y = -py; break;
    case 3: x = -py, y = px; break;
    default: x = px, y = py; break;
  }
}

void ArcFace(int side, double angle, float z, float normalZ) {
  glNormal3f(0, 0, normalZ);
  glBegin(GL_TRIANGLE_FAN);
  // The fan starts at the chord's first end. The area between chord and arc is convex, so it is
  // covered from there without a separate centre point.
  glTexCoord2f(0, 0);
  glVertex3f(0, 0, z);
  for (int i = 0; i <= 16; ++i) {
    double x, y;
    ArcPoint(side, angle, i, x, y);
    glTexCoord2d(x, y);
    glVertex3d(x, y, z);
  }
  glEnd();
}
}  // namespace

void SideArcList(GLLists* lists, int side, bool is3D, int angle) {
  // The clamp comes before the key, so out-of-range angles share the list of the nearest limit.
  angle = std::clamp(angle, 1, 90);
  const std::u16string key = Key("nside-%d-a%d-s%d%s", side, angle, 16, is3D ? "-3d" : "");
  CachedList(lists, key, [&] {
    const double a = angle * kRad;
    if (!is3D) {
      ArcFace(side, a, 0, 1);
      return;
    }
    ArcFace(side, a, 1, 1);
    ArcFace(side, a, -1, -1);
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i <= 16; ++i) {
      double x, y;
      ArcPoint(side, a, i, x, y);
      glNormal3d(x, y, 0);
      glVertex3d(x, y, -1);
      glVertex3d(x, y, 1);
    }
    glEnd();
  });
}

// ---- shapes ----

namespace {

// A BoxList piece of (w, h) at (cx, cy, cz), depth factor zs, with its texture window.
void BoxPiece(GLLists* lists, bool is3D, int faces, double cx, double cy, double cz, double w, double h, double zs,
              const TexSpan* span) {
  // Callers rely on this to drop pieces that shrink to nothing, such as the middle of a RoundRect
  // whose radius is half its width.
  if (w <= 0 || h <= 0) return;
  if (span) {
    PushTex();
    span->Piece(cx, cy, w, h);
  }
  glPushMatrix();
  glTranslated(cx, cy, cz);
  // The box list runs from -1 to 1, hence the half sizes.
  glScaled(w / 2, h / 2, zs);
  BoxList(lists, is3D, faces, 1);
  glPopMatrix();
  if (span) PopTex();
}

}  // namespace

void RoundRect(GLLists* lists, int sides, const GLPoint3& pos, const GLPoint3& size, double ringPercent,
               double radius, bool outside, int mode) {
  // Here the bits select corners: 1 lower left, 2 upper left, 4 upper right, 8 lower right.
  if (sides == 0) sides = 15;
  const double w = size.x, h = size.y;
  // The radius never exceeds half the shorter side, so a huge value such as hgen's 100 means "as
  // round as possible". A negative one means 0.125.
  const double r = std::min({w / 2, h / 2, radius < 0 ? 0.125 : radius});
  const bool is3D = size.z > 0.001;
  const double zs = (is3D ? size.z : 1.0) / 2;
  const double X = pos.x, Y = pos.y, Z = pos.z;
  const double o = outside ? 1 : 0, s = outside ? 1 : -1;
  const double c1 = sides & 1 ? 1 : 0, c2 = sides & 2 ? 1 : 0, c4 = sides & 4 ? 1 : 0, c8 = sides & 8 ? 1 : 0;
  const double t = ringPercent > 0 ? std::min(1.0, ringPercent / 100) : 1;
  const double T = r * t;
  const bool frame = ringPercent >= 1 && ringPercent <= 100;
  // The span includes the growth of an outside shape, so the picture covers the whole outline
  // once.
  const TexSpan span{X - w / 2 - o * r, Y - h / 2 - o * r, w + 2 * o * r, h + 2 * o * r};

  glPushAttrib(GL_POLYGON_BIT);
  glFrontFace(GL_CCW);
  glDisable(GL_CULL_FACE);
  PushTex();
  // The corners: quadrant q has bit 1 << q, its centre r inside the rectangle's corner.
  static constexpr int kCornerX[4] = {-1, -1, 1, 1}, kCornerY[4] = {-1, 1, 1, -1};
  const double inset = outside ? 0 : r;
  if (r > 0) {
    for (int q = 0; q < 4; ++q) {
      if (!(sides & (1 << q))) continue;
      const double cx = X + kCornerX[q] * (w / 2 - inset), cy = Y + kCornerY[q] * (h / 2 - inset);
      PushTex();
      span.Direct(cx, cy, r, r);
      glPushMatrix();
      glTranslated(cx, cy, Z);
      glScaled(r, r, zs);
      // `mode` is the number of steps per corner. 1 replaces the curve with a straight cut, which
      // is how the ogen and hgen shapes get their bevels.
      CornerList(lists, q, is3D, frame ? static_cast<int>(ringPercent) : 0, mode < 0 ? 16 : mode);
      glPopMatrix();
      PopTex();
    }
  }
  // The centre lines of the edge bars, placed so that a bar's outer side meets the outline.
  // Inside, with w = 2, r = 0.2 and t = 0.5, edgeX is 0.95 and the bar of width 0.1 runs from 0.9
  // to 1.
  const double edgeX = w / 2 + s * r / 2 + (1 - t) * r / 2, edgeY = h / 2 + s * r / 2 + (1 - t) * r / 2;
  // Inside, a bar gives up r at each rounded end and shifts away from it: with h = 1, r = 0.2 and
  // only the lower corner rounded, it runs from -0.3 to 0.5. Outside, it is extended by r over
  // each corner that is not rounded.
  BoxPiece(lists, is3D, 0, X - edgeX, Y + (c1 - c2) * r / 2, Z, T, h + (2 * o - c1 - c2) * r, zs, &span);
  BoxPiece(lists, is3D, 0, X + edgeX, Y + (c8 - c4) * r / 2, Z, T, h + (2 * o - c8 - c4) * r, zs, &span);
  if (frame) {
    BoxPiece(lists, is3D, 0, X + (c1 - c8) * r / 2, Y - edgeY, Z, w + (2 * o - c1 - c8) * r, T, zs, &span);
    BoxPiece(lists, is3D, 0, X + (c2 - c4) * r / 2, Y + edgeY, Z, w + (2 * o - c2 - c4) * r, T, zs, &span);
  } else {
    BoxPiece(lists, is3D, 0, X, Y, Z, outside ? w : w - 2 * r, outside ? h + 2 * r : h, zs, &span);
  }
  PopTex();
  glPopAttrib();
}

namespace {
// The height of the bulge over a side of length 1 for an arc of `degrees`.
double BulgeHeight(double degrees) {
  const double a = degrees * kRad;
  // Radius minus the centre's distance from the chord, about 0.134 at 60 degrees. TRect multiplies
  // it by the side's length.
  return 0.5 / std::sin(a / 2) * (1 - std::cos(a / 2));
}
}  // namespace

void TRect(GLLists* lists, int sides, const GLPoint3& pos, const GLPoint3& size, double angleH, double angleV) {
  // Without sides the left and right ones bulge. angleH shapes these two and angleV the top and
  // bottom; the body keeps `size` and the bulges lie outside it.
  if (sides == 0) sides = 1 | 4;
  if (angleH <= 0) angleH = 30;
  if (angleV <= 0) angleV = 20;
  const double w = size.x, h = size.y, X = pos.x, Y = pos.y;
  const bool is3D = size.z > 0.001;
  const double zs = (is3D ? size.z : 1.0) / 2;
  const double bh = BulgeHeight(std::clamp(angleH, 1.0, 90.0)) * h, bv = BulgeHeight(std::clamp(angleV, 1.0, 90.0)) * w;
  const double l = sides & 1 ? bh : 0, rr = sides & 4 ? bh : 0, tt = sides & 2 ? bv : 0, bb = sides & 8 ? bv : 0;
  const TexSpan span{X - w / 2 - l, Y - h / 2 - bb, w + l + rr, h + tt + bb};

  glPushAttrib(GL_POLYGON_BIT);
  glFrontFace(GL_CCW);
  glDisable(GL_CULL_FACE);
  PushTex();
  BoxPiece(lists, is3D, 0, X, Y, pos.z, w, h, zs, &span);
  // Each side's piece starts at the corner its chord leaves from, scaled by the side's length.
  struct Side {
    int bit, index;
    double ox, oy, length, angle;
  };
  const Side kSides[] = {{1, 0, X - w / 2, Y - h / 2, h, angleH},
                         {2, 1, X - w / 2, Y + h / 2, w, angleV},
                         {4, 2, X + w / 2, Y + h / 2, h, angleH},
                         {8, 3, X + w / 2, Y - h / 2, w, angleV}};
  for (const Side& side : kSides) {
    if (!(sides & side.bit)) continue;
    PushTex();
    span.Direct(side.ox, side.oy, side.length, side.length);
    glPushMatrix();
    glTranslated(side.ox, side.oy, pos.z);
    glScaled(side.length, side.length, zs);
    // Rounded to whole degrees because the arc lists are kept per degree.
    SideArcList(lists, side.index, is3D, static_cast<int>(std::lround(side.angle)));
    glPopMatrix();
    PopTex();
  }
  PopTex();
  glPopAttrib();
}

void BorderBox(GLLists* lists, int sides, const GLPoint3& pos, GLPoint3& size, double border, const DWORD* fillColour,
               bool outside) {
  const bool L = sides & 1, T = sides & 2, R = sides & 4, B = sides & 8;
  double b = std::max(0.0, border);
  // Two facing borders may each take at most half the size, so the interior cannot become
  // negative.
  if (L || R) b = std::min(b, L && R ? size.x / 2.0 : size.x);
  if (T || B) b = std::min(b, T && B ? size.y / 2.0 : size.y);
  b = std::min(b, size.y / 2.0);
  const double bl = L ? b : 0, br = R ? b : 0, bt = T ? b : 0, bb = B ? b : 0;
  // The outer box: grown by the borders when they lie outside.
  double w = size.x, h = size.y, cx = pos.x, cy = pos.y;
  if (outside) {
    w += bl + br;
    h += bt + bb;
    // Only bordered sides grow, so the outer box's centre shifts towards them while the interior
    // stays at `pos`.
    cx += (br - bl) / 2;
    cy += (bt - bb) / 2;
  }
  const bool is3D = size.z > 0.001;
  const double zs = size.z > 0 ? size.z / 2 : 1;
  const double iw = w - bl - br, ih = h - bt - bb;
  const double icx = cx + (bl - br) / 2, icy = cy + (bb - bt) / 2;

  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT);
  glFrontFace(GL_CW);
  glDisable(GL_CULL_FACE);
  if (b > 0.001) {
    // Left and right bars take the full height and top and bottom only the interior width, so no
    // corner is painted twice, which would show with a translucent colour.
    if (L) BoxPiece(lists, is3D, 0, cx - w / 2 + bl / 2, cy, pos.z, bl, h, zs, nullptr);
    if (R) BoxPiece(lists, is3D, 0, cx + w / 2 - br / 2, cy, pos.z, br, h, zs, nullptr);
    if (T) BoxPiece(lists, is3D, 0, icx, cy + h / 2 - bt / 2, pos.z, iw, bt, zs, nullptr);
    if (B) BoxPiece(lists, is3D, 0, icx, cy - h / 2 + bb / 2, pos.z, iw, bb, zs, nullptr);
  }
  const bool anyBorder = b > 0.001 && sides != 0;
  // A border without a fill colour leaves the middle open. With neither, the whole box is drawn in
  // the current colour.
  if (fillColour || !anyBorder) {
    if (fillColour) SetColorValue(*fillColour);
    // Side walls hidden behind a border are left out. The shape's top bit 2 maps to the box's 8
    // and its bottom bit 8 to 2.
    const int faces = 15 & ~(L && anyBorder ? 1 : 0) & ~(R && anyBorder ? 4 : 0) & ~(T && anyBorder ? 8 : 0) &
                      ~(B && anyBorder ? 2 : 0);
    // 0 would select all walls in BoxList, so 16 is passed when every side has a border.
    BoxPiece(lists, is3D, faces ? faces : 16, icx, icy, pos.z, iw, ih, zs, nullptr);
  }
  glPopAttrib();
  if (!outside) {
    // An inner border hands the remaining room back through `size` and moves the matrix to its
    // centre, so later content lands inside. A left border of 0.1 on a width of 2 leaves 1.9 and
    // moves by 0.05.
    size.x = static_cast<float>(iw);
    size.y = static_cast<float>(ih);
    if (icx != cx || icy != cy) glTranslated(icx - cx, icy - cy, 0);
  }
}

namespace {

void DrawPlane(GLLists* lists, const GLPoint3& pos, const GLPoint3& size) {
  glPushAttrib(GL_LIGHTING_BIT | GL_POLYGON_BIT);
  glFrontFace(GL_CCW);
  glDisable(GL_CULL_FACE);
  glPushMatrix();
  glTranslatef(pos.x, pos.y, pos.z);
  glScalef(size.x / 2, size.y / 2, 1);
  PlaneList(lists, 1);
  glPopMatrix();
  glPopAttrib();
}

bool Starts(LPCWSTR text, const char16_t* prefix) {
  return _wcsnicmp(text, prefix, std::char_traits<char16_t>::length(prefix)) == 0;
}

// The rounded rectangle's ring and radius from the shape's options and the border width.
void RoundRectShape(GLLists* lists, LPCWSTR shape, const GLPoint3& pos, const GLPoint3& size, double border,
                    bool solid, double radius) {
  int optBorder, optRadius, optV, optOutside;
  const int sides = ParseShape(shape, &optBorder, &optRadius, &optV, &optOutside);
  double R = optRadius;
  if (R <= 0 && border > 0) R = 10;
  double ring = optBorder;
  if (border > 0) {
    if (optBorder > 0) {
      ring = std::round(border * 100 * 100 / optBorder);
    } else {
      ring = std::max(border * 100, R);
      R = ring;
    }
  }
  // A radius argument of 0 or more overrides the text. With no radius and no border, R is -1, and
  // the resulting -0.01 selects RoundRect's default of 0.125.
  RoundRect(lists, sides, pos, size, solid ? 0 : ring, radius >= 0 ? radius : R / 100, optOutside == 1, -1);
}

}  // namespace

void DrawShape(LPCWSTR shape, GLTexArray* texture, GLLists* lists, const GLPoint3* position, GLPoint3* size,
               const DWORD* fillColour, int anchor, double border, bool solid, double radius) {
  VX_ASSERT_TEXT_AT(kSource, lists && size, "pLists && pSizeSrc");
  if (!size) return;
  if (!shape) shape = u"";
  GLPoint3 pos = position ? *position : GLPoint3{};
  // The shape routines take the centre, so the caller's anchor is resolved first.
  AnchorConvert(pos, *size, anchor, 0);
  if (texture) texture->Bind(true, 0);
  int optBorder, optRadius, optV, optOutside;
  const int sides = ParseShape(shape, &optBorder, &optRadius, &optV, &optOutside);
  if (Starts(shape, u"rrect")) {
    RoundRectShape(lists, shape, pos, *size, border, solid, radius);
  } else if (Starts(shape, u"ogen")) {
    // No radius gives 25 / 200 = 0.125, and "-r50" gives 0.25. "-r0" gives a huge value that
    // RoundRect cuts to half the shorter side.
    const double G = optRadius == 0 ? 1000000 : optRadius < 0 ? 25 : optRadius;
    RoundRect(lists, sides, pos, *size, solid ? 0 : optBorder, G / 200, optOutside == 1, 1);
  } else if (Starts(shape, u"hgen")) {
    RoundRect(lists, sides, pos, *size, solid ? 0 : optBorder, 100, false, 1);
  } else if (Starts(shape, u"trect")) {
    // A "-v" angle without any named side means the top and bottom bulge (10 = 2 + 8), as in
    // "trect-v40".
    TRect(lists, sides != 0 || optV < 0 ? sides : 10, pos, *size, optRadius, optV);
  } else if (!texture && Starts(shape, u"box")) {
    // A box border lies outside unless the text says "-i", whereas rrect and ogen stay inside
    // unless it says "-o". An inside border changes the caller's `size`.
    BorderBox(lists, sides ? sides : 15, pos, *size, border > 0 ? border : optBorder / 100.0, fillColour,
              optOutside != 0);
  } else if (!texture && size->z != 0) {
    // A plain solid box in the current colour; passing `outside` as true keeps BorderBox from
    // touching the size or the matrix.
    BorderBox(lists, 0, pos, *size, 0, nullptr, true);
  } else {
    DrawPlane(lists, pos, *size);
  }
  if (texture) texture->Bind(false, 0);
}

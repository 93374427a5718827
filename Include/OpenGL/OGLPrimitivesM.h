// The geometry of the composer's scenes: an element placed in its parent from its position, size,
// anchor and rotation (the flow positions "next-row" ... "next-z" included), the camera of a 3D
// scene, per-vertex colour gradients and the block shapes of "shape" ("box", "rrect", "ogen",
// "hgen", "trect", planes) built from display-list pieces cached by name in GLLists.
//
// Units: the default parent is 2 x 2 x 2, the -1..1 cube of the drawing projection; +y up, +z
// towards the viewer; angles in degrees. Element values are read through XMLNodeEx, so this layer
// knows nothing of the scene classes: the element functions are templated on the node class.
// Draw thread only; the caller has the matrices set up.
#pragma once
#include <GL/glew.h>

#include <cmath>

#include "OpenGL/OGLBaseM.h"
#include "OpenGL/OGLTypes.h"
#include "XML/XMLNodeEx.h"

struct GLPoint3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

// The box of the element placed last, for the flow positions: its left-top-front corner (min) and
// its right-bottom-back corner (max).
struct GLLayoutCursor {
  GLPoint3 min;
  GLPoint3 max;
};

// The anchor codes of the corners the cursor keeps.
inline constexpr int kGLAnchorFrontTopLeft = eGLP_Front | eGLP_Top | eGLP_Left;        // 21
inline constexpr int kGLAnchorBackBottomRight = eGLP_Back | eGLP_Bottom | eGLP_Right;  // 42

// A position measured from the parent's edge named by `code` made relative to the parent's centre.
void AnchorPosition(GLPoint3& position, const GLPoint3& parentSize, int code);
// Translates the current matrix so that the element's edge named by `code` lies on the origin.
void AnchorOffset(const GLPoint3& size, int code);
// The point of anchor `to` of a box whose point of anchor `from` is `position`.
void AnchorConvert(GLPoint3& position, const GLPoint3& size, int from, int to);
// Rotates about y by angles.y, then about x by angles.x, then about z by angles.z.
void RotateElement(const GLPoint3* angles);

// The values PlaceElement reads from an element.
struct GLPlaceValues {
  GLPoint3 size;      // "w", "h", "d" (base size when absent), not yet scaled
  GLPoint3 position;  // "x", "y", "z", animated
  GLPoint3 stored;    // "x", "y", "z" as stored (used with a cursor)
  GLPoint3 angles;    // x "rv", y "rh", z "r"
  int posCode = 0;    // anchor of "pos"
  int flow = 0;       // eGLFlow of "pos"
};
enum eGLFlow : int { eGLF_None = 0, eGLF_Row, eGLF_Col, eGLF_H, eGLF_V, eGLF_Z };
eGLFlow GLFlowOf(LPCWSTR pos);
// Applies the placement to the current matrix and writes the size; the anchor code used.
int PlaceFromValues(const GLPlaceValues& values, GLPoint3* outSize, const GLPoint3& parentSize,
                    const GLPoint3& baseSize, GLLayoutCursor* cursor);

// The camera attributes of a 3D scene as read at one time.
struct GLCameraValues {
  double cx = 0, cy = 0, cz = 0;
  double vert = 0, horz = 0, rotate = 0;
  double distance = 0, focus = 10, zoom = 1, parallax = 0;
};
void CameraApply(const GLCameraValues& camera, double baseZ, double eye, double aspect);

template <class TNode, class TNodePtr>
struct GLElementGeometry {
  using Values = XMLParse::XMLNodeEx<TNode, TNodePtr>;

  // Places `element` at stream time `t` (values moved by "add" at `rate` frames a second): the
  // translation, rotations and anchor offset go onto the modelview matrix, the size into
  // `outSize`. Returns the anchor code; 0 and nothing done for an empty node.
  static int PlaceElement(double t, TNode* element, GLPoint3* outSize, const GLPoint3* parentSize = nullptr,
                          const GLPoint3* baseSize = nullptr, GLLayoutCursor* cursor = nullptr, double rate = 25) {
    VX_ASSERT_TEXT_AT("OGLPrimitivesM.h", element, "_pNode");
    if (!element) return 0;
    const GLPoint3 parent = parentSize ? *parentSize : GLPoint3{2, 2, 2};
    const GLPoint3 base = baseSize ? *baseSize : GLPoint3{1, 1, 1};
    GLPlaceValues v;
    v.size = {At(element, u"w", base.x, t, 0, rate), At(element, u"h", base.y, t, 0, rate),
              At(element, u"d", base.z, t, 0, rate)};
    v.position = {At(element, u"x", 0, t, 0, rate), At(element, u"y", 0, t, 0, rate), At(element, u"z", 0, t, 0, rate)};
    if (cursor) {
      v.stored = {static_cast<float>(Values::Number(element, u"x", 0)),
                  static_cast<float>(Values::Number(element, u"y", 0)),
                  static_cast<float>(Values::Number(element, u"z", 0))};
    }
    v.angles = {At(element, u"rv", 0, t, 360, rate), At(element, u"rh", 0, t, 360, rate),
                At(element, u"r", 0, t, 360, rate)};
    CComBSTR pos;
    if (element->AttrTextGet(XMLParse::XMLName(u"pos"), pos) && pos.m_str) {
      v.posCode = GLPosFlags(pos.m_str);
      v.flow = GLFlowOf(pos.m_str);
    }
    GLPoint3 size;
    const int code = PlaceFromValues(v, &size, parent, base, cursor);
    if (outSize) *outSize = size;
    return code;
  }

  // The camera attributes with their defaults.
  static void CameraDefaults(TNode* camera) {
    if (!camera) return;
    for (LPCWSTR name : {u"cx", u"cy", u"cz", u"vert", u"horz", u"rotate", u"distance"})
      camera->AttrDoubleSet(XMLParse::XMLName(name), 0.0, true);
    camera->AttrDoubleSet(XMLParse::XMLName(u"focus_distance"), 10.0, true);
    camera->AttrDoubleSet(XMLParse::XMLName(u"zoom"), 1.0, true);
    camera->AttrDoubleSet(XMLParse::XMLName(u"parallax_angle"), 3.0, true);
  }

  // Applies the camera at stream time `t`; `eye` 0 for a plain view, negative or positive for the
  // left or right eye of a stereoscopic pair.
  static void CameraView(double t, TNode* camera, double baseZ, double eye, double aspect, double rate = 25) {
    GLCameraValues c;
    if (camera) {
      c.cx = At(camera, u"cx", 0, t, 0, rate);
      c.cy = At(camera, u"cy", 0, t, 0, rate);
      c.cz = At(camera, u"cz", 0, t, 0, rate);
      c.vert = At(camera, u"vert", 0, t, 360, rate);
      c.horz = At(camera, u"horz", 0, t, 360, rate);
      c.rotate = At(camera, u"rotate", 0, t, 360, rate);
      c.distance = At(camera, u"distance", 0, t, 0, rate);
      c.focus = At(camera, u"focus_distance", 10, t, 0, rate);
      c.zoom = At(camera, u"zoom", 1, t, 0, rate);
      c.parallax = At(camera, u"parallax_angle", 0, t, 0, rate);
    }
    CameraApply(c, baseZ, eye, aspect);
  }

 private:
  static float At(TNode* node, LPCWSTR name, double def, double t, double wrap, double rate) {
    return static_cast<float>(Values::ElementValueAt(node, name, def, t, wrap, rate));
  }
};

// ---- colours ----

// Current colour = rgba with its alpha times alphaFactor; blending on when that alpha is not 1 or
// forced. Whether the alpha is above 0.
bool SetColor(const float rgba[4], double alphaFactor = 1.0, bool forceBlend = false);
// The same for a 32-bit colour (red in the lowest byte, alpha in the highest).
bool SetColorValue(DWORD colour, double alphaFactor = 1.0, bool forceBlend = false);
// Per byte (a + b) / 2, rounded half up.
DWORD ColorAverage(DWORD a, DWORD b);
// One quad with a colour per corner from a colour text such as "red-blue" (see the source).
void GradientQuad(const GLPoint3 corners[4], LPCWSTR colours);

// ---- shapes ----

// The options of a shape text ("rrect-r20-b5-o-lr"): border ("b"), radius ("h" or "r"), second
// angle ("v") and outside (1 "o", 0 "i"), each -1 when absent; returns the side bits.
int ParseShape(LPCWSTR text, int* border, int* radius, int* v, int* outside);

// Draws the shape named by `shape` at `position` (the point of anchor `anchor` of the box, origin
// when null) of `size` in the current colour, with `texture` spanning it when given. `border` is
// the border width (0 none), `fillColour` the fill of bordered boxes (null none), `solid` leaves
// out the inner ring of rounded shapes, `radius` the corner radius (negative: from the text). A
// box's size shrinks to its content area when its borders lie inside.
void DrawShape(LPCWSTR shape, GLTexArray* texture, GLLists* lists, const GLPoint3* position, GLPoint3* size,
               const DWORD* fillColour, int anchor, double border, bool solid, double radius);

// A rectangle with round (mode -1: 16 segments) or chamfered (mode 1) corners on the corners of
// `sides` (bits 1 bottom-left, 2 top-left, 4 top-right, 8 bottom-right; 0 all); ringPercent 1..100
// draws a frame of that part of the radius.
void RoundRect(GLLists* lists, int sides, const GLPoint3& position, const GLPoint3& size, double ringPercent,
               double radius, bool outside, int mode);
// A rectangle whose sides of `sides` (1 left, 2 top, 4 right, 8 bottom; 0 left and right) bulge
// as circular segments of angleH (left, right) and angleV (top, bottom) degrees.
void TRect(GLLists* lists, int sides, const GLPoint3& position, const GLPoint3& size, double angleH, double angleV);
// Borders on `sides` (1 left, 2 top, 4 right, 8 bottom) of width `border` and the fill; outside
// grows the box by the borders, else `size` shrinks to the content and the matrix moves to it.
void BorderBox(GLLists* lists, int sides, const GLPoint3& position, GLPoint3& size, double border,
               const DWORD* fillColour, bool outside);

// ---- texture windows (on the GL_TEXTURE matrix; the modelview matrix stays current) ----
void SetTexWindow(double x, double y, double sx, double sy);
void PushTexWindow(double x, double y, double sx, double sy);
void PushTex();
void PopTex();

// ---- cached pieces ----
void QuadGrid(int columns, int rows, float normalZ);
void PlaneList(GLLists* lists, float normalZ);
void BoxList(GLLists* lists, bool is3D, int faces, int segments);
void CornerList(GLLists* lists, int quadrant, bool is3D, int innerPercent, int segments);
void SideArcList(GLLists* lists, int side, bool is3D, int angle);

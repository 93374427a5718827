// The rectangle type of the scene drawing, the reference-counted holders that a drawn element
// carries (its drawn rectangles, video properties), the position keywords of "pos" and "spos", and
// the placement of a relative rectangle in its parent and back.
#pragma once
#include <cmath>

#include "Base/VxAutoObj.h"
#include "TypeLib/VxTypes.h"
#include "win/base.h"

// Four floats left, top, right, bottom. A negative width or height marks a mirrored rectangle.
struct GLRect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;

  double Width() const { return static_cast<double>(right) - left; }
  double Height() const { return static_cast<double>(bottom) - top; }
  void SetWidth(double w) { right = static_cast<float>(left + w); }
  void SetHeight(double h) { bottom = static_cast<float>(top + h); }
  // Move one edge to `v`, keeping the size.
  void MoveLeft(double v);
  void MoveRight(double v);
  void MoveTop(double v);
  void MoveBottom(double v);
  // Swaps reversed pairs; bit 0 the horizontal swap, bit 1 the vertical one. Unnormalize swaps
  // back the pairs that the bits name.
  int Normalize();
  void Unnormalize(int bits);
  // Left and right times the parent's width, top and bottom times its height.
  void ScaleBy(const GLRect* parent);
  // Each edge rounded half away from zero; with align > 1 left and right then go down to a
  // multiple of align (toward minus infinity for negative values).
  RECT ToInt(int align) const;
  // Inside the closed rectangle, whatever its orientation.
  bool Contains(double x, double y) const;
  bool operator==(const GLRect&) const = default;
};

// Bits of the position flags: the horizontal anchor, the vertical anchor and the depth (which the
// CPU placement ignores).
enum eGLPos : int {
  eGLP_Center = 0,
  eGLP_Left = 1,
  eGLP_Right = 2,
  eGLP_Justify = 3,
  eGLP_HorzMask = 3,
  eGLP_Top = 4,
  eGLP_Bottom = 8,
  eGLP_VertMask = 12,
  eGLP_Front = 16,
  eGLP_Back = 32,
  eGLP_Auto = 48,
};
// The flags of a position keyword (case ignored); 0 (centre) for a missing or unknown text.
int GLPosFlags(const char16_t* keyword);

// Places `rel` (left = x, top = y, width = w, height = h, in parent units) in `parent` by the anchors
// of `flags`: a centred element is offset from the parent's centre (y upwards), a right or bottom
// one from the parent's right or bottom edge.
GLRect RectFromRelative(const GLRect& rel, const GLRect& parent, int flags);
// The inverse for the same flags; the zero rectangle (and an assertion line) for a parent of zero
// width or height.
GLRect RectToRelative(const GLRect& abs, const GLRect& parent, int flags);

// The drawn rectangles of an element ("dst_rect"): its own and its parent's, in output pixels.
// Made whole and never changed afterwards; the drawing replaces the holder every frame.
class GLRectAuto : public AutoObjBase<GLRectAuto, IUnknown> {
 public:
  GLRectAuto() = default;
  GLRectAuto(const GLRect& self, const GLRect& parent) : m_rcSelf(self), m_rcParent(parent) {}
  const GLRect& Self() const { return m_rcSelf; }
  const GLRect& Parent() const { return m_rcParent; }

 private:
  GLRect m_rcSelf;
  GLRect m_rcParent;
};

// One video properties record held by an element ("src_props": the source's last shown field,
// "mix_props": the output's).
class VxVidPropsAuto : public AutoObjBase<VxVidPropsAuto, IUnknown> {
 public:
  VxVidPropsAuto() = default;
  explicit VxVidPropsAuto(const VX_VID_PROPS& props) : m_props(props) {}
  VX_VID_PROPS Get() const;
  void Set(const VX_VID_PROPS& props);

 private:
  mutable SRWLOCK m_lock = SRWLOCK_INIT;
  VX_VID_PROPS m_props{};
};

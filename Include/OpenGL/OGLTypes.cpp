/*
 * Moves, mirrors, scales and rounds float rectangles, and turns position keywords into flag bits
 * that steer placement. GLPosFlags yields the flags, RectFromRelative applies them to carry a
 * rectangle from parent fractions to absolute coordinates, and RectToRelative undoes that only
 * when given the same flags and parent. The rectangle code keeps no shared state, while the video
 * properties holder guards its record with a slim reader/writer lock.
 */
#include "OpenGL/OGLTypes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Base/VxLog.h"
#include "win/text.h"

namespace {
constexpr const char* kSource = "Include\\OpenGL\\OGLTypes";

// The twelve anchor keywords; 12 to 15 hold none.
constexpr const char16_t* kAnchors[16] = {
    u"center", u"left",        u"right",        u"justify",        u"top",     u"top-left", u"top-right", u"top-justify",
    u"bottom", u"bottom-left", u"bottom-right", u"bottom-justify", nullptr,    nullptr,     nullptr,      nullptr};
// The index is the flag value without its depth bits, so the order must match kAnchors and the
// eGLPos values: "front-top-right" sits at 6 (top 4 + right 2) and gives 22 once 16 is added.
constexpr const char16_t* kFront[16] = {u"front",
                                        u"front-left",
                                        u"front-right",
                                        u"front-justify",
                                        u"front-top",
                                        u"front-top-left",
                                        u"front-top-right",
                                        u"front-top-justify",
                                        u"front-bottom",
                                        u"front-bottom-left",
                                        u"front-bottom-right",
                                        u"front-bottom-justify",
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
// Same order again with 32 added: "back-bottom" at index 8 gives 40.
constexpr const char16_t* kBack[16] = {u"back",
                                       u"back-left",
                                       u"back-right",
                                       u"back-justify",
                                       u"back-top",
                                       u"back-top-left",
                                       u"back-top-right",
                                       u"back-top-justify",
                                       u"back-bottom",
                                       u"back-bottom-left",
                                       u"back-bottom-right",
                                       u"back-bottom-justify",
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
constexpr const char16_t* kAuto = u"auto";
}  // namespace

// The width is read before either edge is written; reading it later would measure against the
// moved edge. A mirrored rectangle keeps its negative width.
void GLRect::MoveLeft(double v) {
  const double w = Width();
  left = static_cast<float>(v);
  right = static_cast<float>(v + w);
}
void GLRect::MoveRight(double v) {
  const double w = Width();
  right = static_cast<float>(v);
  left = static_cast<float>(v - w);
}
void GLRect::MoveTop(double v) {
  const double h = Height();
  top = static_cast<float>(v);
  bottom = static_cast<float>(v + h);
}
void GLRect::MoveBottom(double v) {
  const double h = Height();
  bottom = static_cast<float>(v);
  top = static_cast<float>(v - h);
}

// The returned bits must be kept if the mirroring is to be restored: left 10, right 4 becomes 4
// and 10 with bit 1 set, and Unnormalize(1) swaps them back.
int GLRect::Normalize() {
  int bits = 0;
  if (left > right) {
    std::swap(left, right);
    bits |= 1;
  }
  if (top > bottom) {
    std::swap(top, bottom);
    bits |= 2;
  }
  return bits;
}

void GLRect::Unnormalize(int bits) {
  if (bits & 1) std::swap(left, right);
  if (bits & 2) std::swap(top, bottom);
}

void GLRect::ScaleBy(const GLRect* parent) {
  VX_ASSERT_TEXT_AT(kSource, parent, "_pScale");
  if (!parent) return;
  const double w = parent->Width(), h = parent->Height();
  left = static_cast<float>(left * w);
  right = static_cast<float>(right * w);
  top = static_cast<float>(top * h);
  bottom = static_cast<float>(bottom * h);
}

RECT GLRect::ToInt(int align) const {
  RECT r{static_cast<LONG>(std::lround(left)), static_cast<LONG>(std::lround(top)),
         static_cast<LONG>(std::lround(right)), static_cast<LONG>(std::lround(bottom))};
  if (align > 1) {
    // Clearing low bits gives multiples only when align is a power of two. With align 4, an edge
    // of 7.6 rounds to 8 and stays, 7 drops to 4 and -3 drops to -4.
    const LONG mask = ~static_cast<LONG>(align - 1);
    r.left &= mask;
    r.right &= mask;
  }
  return r;
}

bool GLRect::Contains(double x, double y) const {
  return x >= std::min(left, right) && x <= std::max(left, right) && y >= std::min(top, bottom) &&
         y <= std::max(top, bottom);
}

int GLPosFlags(const char16_t* keyword) {
  if (!keyword || !*keyword) return eGLP_Center;
  for (int i = 0; i < 16; ++i) {
    for (const auto* table : {kAnchors, kFront, kBack}) {
      // The array names decay to pointers, so comparing addresses tells which table matched and
      // which depth bits to add. The null check skips the unused indexes 12 to 15.
      if (table[i] && _wcsicmp(table[i], keyword) == 0) return i + (table == kFront ? 16 : table == kBack ? 32 : 0);
    }
  }
  if (_wcsicmp(kAuto, keyword) == 0) return eGLP_Auto;
  return eGLP_Center;
}

// Works in parent-local coordinates first. In a 200 by 100 parent at the origin, x 0.1, y 0.1 and
// size 0.5 by 0.5, centred, gives 70, 15, 170, 65: left is 20 + 100 - 50 and top is 50 - 25 - 10.
GLRect RectFromRelative(const GLRect& rel, const GLRect& parent, int flags) {
  const double W = parent.Width(), H = parent.Height();
  const double x = rel.left * W, y = rel.top * H;
  GLRect r;
  r.left = static_cast<float>(x);
  r.top = static_cast<float>(y);
  r.SetWidth(rel.Width() * W);
  r.SetHeight(rel.Height() * H);
  switch (flags & eGLP_HorzMask) {
    case eGLP_Center: r.MoveLeft(x + W / 2 - r.Width() / 2); break;
    // A positive x moves inward from the right edge: 0.1 of a width of 200 puts the right edge at
    // 180. Left and justify both take the default and keep x as the left offset.
    case eGLP_Right: r.MoveRight(W - x); break;
    default: break;
  }
  switch (flags & eGLP_VertMask) {
    case eGLP_Center: r.MoveTop(H / 2 - r.Height() / 2 - y); break;
    case eGLP_Bottom: r.MoveBottom(H - y); break;
    default: break;
  }
  // The parent's origin is added last because the anchor sums above count from zero.
  r.MoveLeft(r.left + static_cast<double>(parent.left));
  r.MoveTop(r.top + static_cast<double>(parent.top));
  return r;
}

GLRect RectToRelative(const GLRect& abs, const GLRect& parent, int flags) {
  const double W = parent.Width(), H = parent.Height();
  VX_ASSERT_TEXT_AT(kSource, W != 0 && H != 0, "_pParent->Width() && _pParent->Height()");
  if (W == 0 || H == 0) return GLRect{};
  const double width = abs.Width(), height = abs.Height();
  const double left = static_cast<double>(abs.left) - parent.left, top = static_cast<double>(abs.top) - parent.top;
  double x = left, y = top;
  switch (flags & eGLP_HorzMask) {
    // Solves the placement sum for x: left 70 and width 100 in a parent 200 wide give 70 - 100 +
    // 50 = 20, stored as 0.1.
    case eGLP_Center: x = left - W / 2 + width / 2; break;
    case eGLP_Right: x = W - (left + width); break;
    default: break;
  }
  switch (flags & eGLP_VertMask) {
    case eGLP_Center: y = H / 2 - height / 2 - top; break;
    case eGLP_Bottom: y = H - (top + height); break;
    default: break;
  }
  GLRect r;
  r.left = static_cast<float>(x / W);
  r.top = static_cast<float>(y / H);
  r.SetWidth(width / W);
  r.SetHeight(height / H);
  return r;
}

// Returns a copy made under the shared lock, so readers can run together and none sees a record
// half written by Set.
VX_VID_PROPS VxVidPropsAuto::Get() const {
  AcquireSRWLockShared(&m_lock);
  const VX_VID_PROPS props = m_props;
  ReleaseSRWLockShared(&m_lock);
  return props;
}

void VxVidPropsAuto::Set(const VX_VID_PROPS& props) {
  AcquireSRWLockExclusive(&m_lock);
  m_props = props;
  ReleaseSRWLockExclusive(&m_lock);
}

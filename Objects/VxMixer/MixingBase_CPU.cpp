/*
 * Works out where a scene element lands on the output frame and which part of its source it shows.
 * FrameSet has to come first, because element values are read at the stored scene time and frame
 * rate. CalcElementRect builds a relative rectangle, fits it to the source's aspect and places it
 * by flow or by anchors, while SourceCropRect finds the matching source part. ClipRectToFrame then
 * trims both together and needs no object state.
 */
#include "MixingBase_CPU.h"

#include <cmath>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "Classes/VxSceneGeometry.h"
#include "win/text.h"

using VxScenes::CoElement;

namespace {
constexpr const char* kSource = "Objects\\VxMixer\\MixingBase_CPU";
}  // namespace

eFlowPos FlowPosOf(const char16_t* pos) {
  // A missing or unknown word gives None, which sends CalcElementRect to the anchors. Case is
  // ignored.
  if (!pos) return eFlowPos::None;
  const struct {
    const char16_t* name;
    eFlowPos flow;
  } kFlows[] = {{u"next-row", eFlowPos::NextRow},
                {u"next-col", eFlowPos::NextCol},
                {u"next-h", eFlowPos::NextH},
                {u"next-v", eFlowPos::NextV}};
  for (const auto& f : kFlows)
    if (_wcsicmp(pos, f.name) == 0) return f.flow;
  return eFlowPos::None;
}

void MixingBase_CPU::FrameSet(const VX_VID_PROPS& output, double sceneTime) {
  m_vidProps = output;
  m_dblSceneTime = sceneTime;
}

double MixingBase_CPU::Value(CoElement* element, const char16_t* name, double def, double wrap) const {
  return element->ElementValueAt(name, def, m_dblSceneTime, wrap, m_vidProps.dblRate);
}

GLRect MixingBase_CPU::ElementRelativeRect(CoElement* element) const {
  // Continuous motion wraps a position so that the element re-enters on the other side.
  const double w = Value(element, u"w", 1.0, -1), h = Value(element, u"h", 1.0, -1);
  // The size is read first because the wrap limit depends on it: width 0.5 gives -0.75, and full
  // width gives -1.
  const double x = Value(element, u"x", 0.0, -(w + 1) / 2), y = Value(element, u"y", 0.0, -(h + 1) / 2);
  GLRect rel{static_cast<float>(x), static_cast<float>(y), 0, 0};
  rel.SetWidth(w);
  rel.SetHeight(h);
  return rel;
}

void MixingBase_CPU::KeepAspect(CoElement* element, const GLRect& parent, GLRect& rel) const {
  VX_VID_PROPS source{};
  // Each early return leaves the rectangle as it was; an empty parent or invalid output properties
  // give no aspect to work with.
  if (parent.Width() == 0 || parent.Height() == 0 || !VidPropsIsValid(&m_vidProps, true)) return;
  if (!VxScenes::VidPropsObjectRead(element, VxScenes::kSourceProps, &source)) return;
  if (!element->ElementBoolGet(u"maintain_ar", false)) return;
  const double s = VxScenes::SourceShownAspect(Value(element, u"sw", 1.0), Value(element, u"sh", 1.0), source);
  const double d = VidPropsAspect(&m_vidProps);
  if (s <= 0 || d <= 0) return;
  // A given height is kept and the width follows; otherwise the width is kept. For a square source
  // (s = 1) on a 16:9 output (d = 1.78), height 1 gives width 0.56, while width 1 gives height
  // 1.78.
  if (element->ElementHasAttribute(u"h"))
    rel.SetWidth(MirrorSign(rel.Height()) * std::abs(rel.Height() * s) / d);
  else
    rel.SetHeight(MirrorSign(rel.Width()) * std::abs(rel.Width() * d / s));
}

int MixingBase_CPU::CalcElementRect(CoElement* element, const GLRect* parent, GLRect* rect, GLRect* cursor) const {
  VX_ASSERT_TEXT_AT(kSource, element && parent && rect, "_pVMDraw && _pNode && _pParentRect && _pRect");
  if (!element || !parent || !rect || element->IsText()) return 0;
  GLRect rel = ElementRelativeRect(element);
  KeepAspect(element, *parent, rel);
  CComBSTR pos;
  element->ElementStringGet(u"pos", pos);
  // Without a cursor there is nothing to flow after, so the text is read as anchors even if it is
  // a flow word.
  const eFlowPos flow = cursor ? FlowPosOf(pos.m_str) : eFlowPos::None;
  int flags = 0;
  if (flow != eFlowPos::None) {
    // Scaling gives pixels without an origin, so each case adds its own. With a parent 1000 wide,
    // x 0.1 and a cursor ending at 500, "next-col" starts at 600.
    GLRect scaled = rel;
    scaled.ScaleBy(parent);
    switch (flow) {
      // Starts a new row: below the previous element but measured from the parent's left edge,
      // where NextV keeps the previous element's left edge.
      case eFlowPos::NextRow:
        scaled.MoveTop(scaled.top + static_cast<double>(cursor->bottom));
        scaled.MoveLeft(scaled.left + static_cast<double>(parent->left));
        break;
      // Starts a new column at the parent's top, where NextH stays level with the previous
      // element's top.
      case eFlowPos::NextCol:
        scaled.MoveTop(scaled.top + static_cast<double>(parent->top));
        scaled.MoveLeft(scaled.left + static_cast<double>(cursor->right));
        break;
      case eFlowPos::NextH:
        scaled.MoveTop(scaled.top + static_cast<double>(cursor->top));
        scaled.MoveLeft(scaled.left + static_cast<double>(cursor->right));
        break;
      case eFlowPos::NextV:
      // None can't get here because of the test above; it is listed so that the switch names each
      // value.
      case eFlowPos::None:
        scaled.MoveTop(scaled.top + static_cast<double>(cursor->bottom));
        scaled.MoveLeft(scaled.left + static_cast<double>(cursor->left));
        break;
    }
    *rect = scaled;
  } else {
    flags = GLPosFlags(pos.m_str);
    *rect = RectFromRelative(rel, *parent, flags);
  }
  // Anchored elements move the cursor too, so a flowing sibling can follow one of them.
  if (cursor) *cursor = *rect;
  return flags;
}

GLRect MixingBase_CPU::SourceCropRect(CoElement* element) const {
  const double sx = Value(element, u"sx", 0.0), sy = Value(element, u"sy", 0.0);
  GLRect crop{static_cast<float>(sx), static_cast<float>(sy), 0, 0};
  crop.SetWidth(Value(element, u"sw", 1.0));
  crop.SetHeight(Value(element, u"sh", 1.0));
  CComBSTR spos;
  element->ElementStringGet(u"spos", spos);
  // With the unit square as parent, the result stays relative to the source.
  return RectFromRelative(crop, GLRect{0, 0, 1, 1}, GLPosFlags(spos.m_str));
}

void MixingBase_CPU::ClipRectToFrame(GLRect* crop, GLRect* target, const VX_VID_PROPS& output) {
  if (!crop || !target) return;
  GLRect r = *target;
  // The size is measured before any cut, so the shares below refer to the whole target.
  const double width = std::abs(r.Width()), height = std::abs(r.Height());
  // Bit 1 records swapped left and right, bit 2 swapped top and bottom.
  const int swaps = r.Normalize();
  const double W = output.nWidth, H = std::abs(static_cast<double>(output.nHeight));
  // The kept share of the target on each side: f horizontally, g vertically.
  double f0 = 0, f1 = 1, g0 = 0, g1 = 1;
  // Cuts `cut` of the size from the near (`low`) or far edge, which a swap exchanges.
  const auto keep = [](double cut, bool low, bool swapped, double& k0, double& k1) {
    // A target from -100 to 300 loses a quarter on the left: k0 becomes 0.25. If it is mirrored,
    // that edge shows the far end of the source, so k1 becomes 0.75 instead.
    if (low != swapped)
      k0 = cut;
    else
      k1 = 1 - cut;
  };
  // A target without width is left alone, since the shares divide by it; the height has the same
  // guard.
  if (width != 0) {
    if (r.left < 0) {
      keep(-r.left / width, true, swaps & 1, f0, f1);
      r.left = 0;
    }
    if (r.right > W) {
      keep((r.right - W) / width, false, swaps & 1, f0, f1);
      r.right = static_cast<float>(W);
    }
  }
  if (height != 0) {
    if (r.top < 0) {
      keep(-r.top / height, true, swaps & 2, g0, g1);
      r.top = 0;
    }
    if (r.bottom > H) {
      keep((r.bottom - H) / height, false, swaps & 2, g0, g1);
      r.bottom = static_cast<float>(H);
    }
  }
  // Restores the mirrored direction, which the later drawing still needs.
  r.Unnormalize(swaps);
  *target = r;
  // The crop's size is taken before its edges move, so both cuts use the same base: a crop 0.5
  // wide with f0 = 0.25 moves its left edge by 0.125.
  const double cropW = std::abs(crop->Width()), cropH = std::abs(crop->Height());
  crop->left = static_cast<float>(crop->left + f0 * cropW);
  crop->right = static_cast<float>(crop->right - (1 - f1) * cropW);
  crop->top = static_cast<float>(crop->top + g0 * cropH);
  crop->bottom = static_cast<float>(crop->bottom - (1 - g1) * cropH);
}

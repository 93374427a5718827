// The item's place in the frame, for the hit tests and the absolute placement of editing.
#include "CGItem.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "XML/XMLProps.h"

namespace {

// Where along an axis of `length` an anchor sits: 0 at the near side, 1 at the far side, 0.5 in the
// middle (neither side named).
double AnchorShare(LONG anchor, LONG nearBit, LONG farBit) {
  // The near side wins when both bits are set.
  if (anchor & nearBit) return 0.0;
  return (anchor & farBit) ? 1.0 : 0.5;
}

// One axis of the conversion: the area from `lo` to `hi` with its margin, the item's anchor point
// `at` (to anchored) or the anchored value (from anchored).
double AxisConvert(double value, double lo, double hi, LONG screen, LONG nearBit, LONG farBit, bool toAnchored) {
  // With eCGA_Safe 5% of the length is kept off at either side: 96 of an axis from 0 to 1920. The
  // middle case needs no margin, as equal margins leave the centre where it is.
  const double margin = (hi - lo) * ((screen & eCGA_Safe) ? 0.05 : 0.0);
  if (screen & nearBit) return toAnchored ? value - (lo + margin) : value + (lo + margin);
  // From the far side the distance counts inward, so one formula serves both directions: on an
  // axis from 0 to 1920 without margin, 1900 becomes 20 and 20 becomes 1900 again.
  if (screen & farBit) return (hi - margin) - value;
  return toAnchored ? value - (lo + hi) * 0.5 : value + (lo + hi) * 0.5;
}

// No width or no height.
bool Empty(const CGRect& r) { return !(r.v[0] < r.v[2] && r.v[1] < r.v[3]); }

// One axis of a picture kept at its size: a source shorter than the target narrows the target to
// it, a longer one is cropped to the target; the near, far or middle part by the alignment.
void AxisKeepSize(LONG& srcLo, LONG& srcHi, LONG& dstLo, LONG& dstHi, LONG align, LONG nearBit, LONG farBit) {
  const LONG sw = srcHi - srcLo, tw = dstHi - dstLo;
  // The references pick the longer range, the only one changed. A source 0 to 100 in a target 0 to
  // 300, centred, leaves the source alone and narrows the target to 100 to 200.
  LONG& lo = sw < tw ? dstLo : srcLo;
  LONG& hi = sw < tw ? dstHi : srcHi;
  const LONG keep = std::min(sw, tw), spare = std::max(sw, tw) - keep;
  if (align & nearBit) {
    hi = lo + keep;
  } else if (align & farBit) {
    lo = hi - keep;
  } else {
    // The halving drops the remainder, so an odd spare pixel falls on the far side.
    lo += spare / 2;
    hi = lo + keep;
  }
}

// One axis of the target made `length` long, placed by the alignment.
void AxisPlace(LONG& lo, LONG& hi, LONG length, LONG align, LONG nearBit, LONG farBit) {
  if (align & nearBit) {
    hi = lo + length;
  } else if (align & farBit) {
    lo = hi - length;
  } else {
    // A length above the present one moves the near side outward: 0 to 100 made 150 long becomes
    // -25 to 125.
    lo += (hi - lo - length) / 2;
    hi = lo + length;
  }
}

}  // namespace

// The unanchored point is the item's top left corner, the anchored one the distance between the
// screen anchor and the item's own anchor point. For an item 200 wide, right anchored in 0 to
// 1920, a left side at 1700 gives 1920 - (1700 + 200) = 20, and 20 leads back to 1700. An empty
// area has no sides to measure from, so the point is returned as it is.
CG_DPOINT CCoCharGen::CCGItem::AnchorConvert(const CGRect& area, bool toAnchored, CG_DPOINT point, CG_DSIZE size) const {
  if (Empty(area)) return point;
  const LONG screen = m_eScreenAnchor;
  const LONG item = m_eItemAnchor == eCGA_Auto ? screen : m_eItemAnchor;
  const double ax = AnchorShare(item, eCGA_Left, eCGA_Right) * size.cx;
  const double ay = AnchorShare(item, eCGA_Top, eCGA_Bottom) * size.cy;
  if (toAnchored)
    return {AxisConvert(point.x + ax, area.v[0], area.v[2], screen, eCGA_Left, eCGA_Right, true),
            AxisConvert(point.y + ay, area.v[1], area.v[3], screen, eCGA_Top, eCGA_Bottom, true)};
  return {AxisConvert(point.x, area.v[0], area.v[2], screen, eCGA_Left, eCGA_Right, false) - ax,
          AxisConvert(point.y, area.v[1], area.v[3], screen, eCGA_Top, eCGA_Bottom, false) - ay};
}

CG_DPOINT CCoCharGen::CCGItem::ParentsOrigin() const {
  CG_DPOINT origin{0, 0};
  // The item's own position is not part of the sum. Group positions are added as plain offsets
  // from the top left; anchors play no part here, unlike in ItemRectGet.
  for (const CCGItem* group = m_pItemGroup; group; group = group->m_pItemGroup) {
    origin.x += group->m_cgProps.ptPos.x + group->m_cgProps.rcIndent.left;
    origin.y += group->m_cgProps.ptPos.y + group->m_cgProps.rcIndent.top;
  }
  return origin;
}

CGRect CCoCharGen::CCGItem::AbsoluteRect() const {
  const CG_DPOINT origin = ParentsOrigin();
  const double left = origin.x + m_cgProps.ptPos.x, top = origin.y + m_cgProps.ptPos.y;
  return {{left, top, left + m_cgProps.szItem.cx, top + m_cgProps.szItem.cy}};
}

bool CCoCharGen::CCGItem::PointInside(const CG_DPOINT* point) const {
  if (!point) return false;
  const CGRect r = AbsoluteRect();
  // Points on the border count as inside, whereas RectIntersects needs a real overlap and rejects
  // rectangles that only touch.
  return r.v[0] <= point->x && point->x <= r.v[2] && r.v[1] <= point->y && point->y <= r.v[3];
}

bool CCoCharGen::CCGItem::RectIntersects(const CGRect* rect) const {
  if (!rect) return false;
  const CGRect r = AbsoluteRect();
  return std::max(r.v[0], rect->v[0]) < std::min(r.v[2], rect->v[2]) &&
         std::max(r.v[1], rect->v[1]) < std::min(r.v[3], rect->v[3]);
}

HRESULT CCoCharGen::CCGItem::AbsoluteRectSet(const CGRect& rect) {
  // The change is made on a copy and handed to the owner, so m_cgProps is not altered here. The
  // size goes through CGRound while the position keeps its fraction.
  CG_ITEM_PROPS_INT props = m_cgProps;
  const CG_DPOINT origin = ParentsOrigin();
  props.ptPos = {rect.v[0] - origin.x, rect.v[1] - origin.y};
  props.szItem = {static_cast<double>(CGRound(rect.v[2] - rect.v[0])), static_cast<double>(CGRound(rect.v[3] - rect.v[1]))};
  return m_pOwner->SetItemProps_Int(this, props, 0);
}

RECT CCoCharGen::CCGItem::InnerRectGet() const {
  const CG_ITEM_PROPS_INT& p = m_cgProps;
  RECT r{0, 0, CGRound(p.szItem.cx), CGRound(p.szItem.cy)};
  // An item without a size returns its own rectangle unchanged; indents that use up the whole item
  // give all zeros instead. The result is relative to the item's top left corner.
  if (r.right <= r.left || r.bottom <= r.top) return r;
  r = {r.left + CGRound(p.rcIndent.left), r.top + CGRound(p.rcIndent.top), r.right - CGRound(p.rcIndent.right),
       r.bottom - CGRound(p.rcIndent.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return RECT{0, 0, 0, 0};
  // Negative indents make the inner box larger than the item, so a Flash item's box is held
  // against the item's bounds.
  if (Kind() == eCGIT_Flash)
    r = RectClampInto(r, RECT{0, 0, CGRound(p.szItem.cx), CGRound(p.szItem.cy)});
  return r;
}

bool CCoCharGen::CCGItem::IsSizeValid(bool drawable) const {
  const CG_DSIZE& size = m_cgProps.szItem;
  // One positive side is enough here, since ContentSizeGet can work out the other. Drawing needs
  // more than one pixel both ways, outside and within the indents.
  if (!drawable) return size.cx > 0 || size.cy > 0;
  const RECT inner = InnerRectGet();
  return size.cx > 1 && size.cy > 1 && inner.right - inner.left > 1 && inner.bottom - inner.top > 1;
}

CGRect CCoCharGen::CCGItem::ItemRectGet(const CGRect& area) const {
  const CG_DSIZE size = m_cgProps.szItem;
  const CG_DPOINT topLeft = AnchorConvert(area, false, m_cgProps.ptPos, size);
  return {{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy}};
}

CGRect CCoCharGen::CCGItem::FrameArea(const PIC_PROPS& format) {
  // A picture's height may be negative, so its absolute value is taken.
  return {{0, 0, static_cast<double>(format.nWidth), static_cast<double>(std::abs(format.nHeight))}};
}

void CCoCharGen::CCGItem::ReAnchor(const CGRect& from, const CGRect& to) {
  const CG_DSIZE size = m_cgProps.szItem;
  // The inner call finds the top left corner in the old area and the outer one anchors that corner
  // in the new area, so the item stays in place while its stored position changes.
  m_cgProps.ptPos = AnchorConvert(to, true, AnchorConvert(from, false, m_cgProps.ptPos, size), size);
}

CGRect CCoCharGen::CCGItem::GroupItemsRectGet(const PIC_PROPS& format, bool includeSelf, int count) const {
  const CGRect own = FrameRectGet(format);
  // Without the group itself the union starts as a rectangle of no size, which the first real
  // member replaces.
  CGRect result = includeSelf ? own : CGRect{{own.v[0], own.v[1], own.v[0], own.v[1]}};
  const CGRect area = Empty(own) ? FrameArea(format) : own;
  int taken = 0;
  for (const CCGItem* member : Members()) {
    // A negative count takes in all members; otherwise only real ones are counted.
    if (count >= 0 && taken >= count) break;
    if (!member->IsRealItem()) continue;
    ++taken;
    const CGRect rect = member->ItemRectGet(area);
    result = Empty(result) ? rect
                           : CGRect{{std::min(result.v[0], rect.v[0]), std::min(result.v[1], rect.v[1]),
                                     std::max(result.v[2], rect.v[2]), std::max(result.v[3], rect.v[3])}};
  }
  return result;
}

bool CCoCharGen::CCGItem::IsViewArea() const {
  const LONGLONG pass = m_pOwner->PassNumber();
  // The answer is kept for one pass, to spare reading the node again. Pass 0 is never remembered,
  // so then the property is read at each call.
  if (pass != 0 && m_viewAreaPass == pass) return m_bViewArea;
  const bool viewArea = _wcsicmp(XMLParse::PropsStrGetBuf(Node(), u"group-type", u""), u"view-area") == 0;
  if (pass != 0) m_viewAreaPass = pass, m_bViewArea = viewArea;
  return viewArea;
}

CGRect CCoCharGen::CCGItem::ViewAreaGet(const PIC_PROPS& format, CGRect* clip, CGRect* area, double* alpha,
                                        bool* shown) const {
  CGRect place = FrameArea(format);
  CGRect cut = place;
  double opacity = m_cgProps.dblAlpha / 255.0;
  bool visible = m_cgProps.bShowItem != 0;
  std::vector<const CCGItem*> chain;
  for (const CCGItem* group = m_pItemGroup; group; group = group->m_pItemGroup) chain.push_back(group);
  // The chain was gathered from the inside out and is walked from the outermost group, because
  // each group is placed in the area its parent leaves.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const CCGItem* group = *it;
    visible = visible && group->m_cgProps.bShowItem;
    const CGRect rect = group->ItemRectGet(place);
    // A view area does not become the place of its members, but it still cuts, fades and hides
    // them.
    if (!group->IsViewArea()) place = rect;
    opacity *= group->m_cgProps.dblAlpha / 255.0;
    const CG_DRECT& in = group->m_cgProps.rcGroupIndent;
    const CGRect inner{{rect.v[0] + in.left, rect.v[1] + in.top, rect.v[2] - in.right, rect.v[3] - in.bottom}};
    // Where the groups do not overlap, a low side can end up beyond its high side; the result is
    // not normalised.
    cut = {{std::max(cut.v[0], inner.v[0]), std::max(cut.v[1], inner.v[1]), std::min(cut.v[2], inner.v[2]),
            std::min(cut.v[3], inner.v[3])}};
  }
  if (clip) *clip = cut;
  if (area) *area = place;
  if (alpha) *alpha = opacity;
  if (shown) *shown = visible;
  return ItemRectGet(place);
}

void CCoCharGen::CCGItem::FitRects(RECT& source, RECT& target, double sourceAspect) const {
  const double aspect = sourceAspect > 0            ? sourceAspect
                        : m_cgProps.dblPixelAR > 0 ? m_cgProps.dblPixelAR
                                                   : m_pOwner->PixelAspectGet();
  const LONG align = m_cgProps.eAlign;
  const LONG sw = source.right - source.left, sh = source.bottom - source.top;
  const LONG tw = target.right - target.left, th = target.bottom - target.top;
  // The test uses the item's full size, not the target, which may already be smaller by the
  // indents.
  const bool fitsItem = m_cgProps.szItem.cx >= sw && m_cgProps.szItem.cy >= sh;
  const eCG_Scale mode = m_cgProps.eScale;
  if (mode == eCGS_NoScale || ((mode == eCGS_ShrinkToFit || mode == eCGS_ShrinkToFitAR) && fitsItem)) {
    AxisKeepSize(source.left, source.right, target.left, target.right, align, eCGA_Left, eCGA_Right);
    AxisKeepSize(source.top, source.bottom, target.top, target.bottom, align, eCGA_Top, eCGA_Bottom);
    return;
  }
  const bool cover = mode == eCGS_CoverAR;
  // The remaining modes keep both rectangles, so the source is stretched over the whole target.
  if (!cover && mode != eCGS_FitAR && mode != eCGS_Text && mode != eCGS_ShrinkToFitAR) return;
  if (sh == 0 || m_cgProps.szItem.cy == 0) return;
  const double m = static_cast<double>(sw) / sh * aspect;
  const double targetAspect = static_cast<double>(tw) / th;
  // A 400 x 300 source at aspect 1 has m = 1.33. In a 1600 x 900 target (1.78) fitting narrows the
  // width to 1200, while covering raises the height to 1200 and runs past the target. Centred,
  // that is a left side moved by 200 or a top moved by -150.
  if (cover ? targetAspect < m : targetAspect > m) {
    AxisPlace(target.left, target.right, CGRound(th * m), align, eCGA_Left, eCGA_Right);
  } else if (m > 0) {
    AxisPlace(target.top, target.bottom, CGRound(tw / m), align, eCGA_Top, eCGA_Bottom);
  }
}

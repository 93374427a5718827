// The item's place in the frame, for the hit tests and the absolute placement of editing.
#include "CGItem.h"

CG_DPOINT CCoCharGen::CCGItem::ParentsOrigin() const {
  CG_DPOINT origin{0, 0};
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
  return r.v[0] <= point->x && point->x <= r.v[2] && r.v[1] <= point->y && point->y <= r.v[3];
}

bool CCoCharGen::CCGItem::RectIntersects(const CGRect* rect) const {
  if (!rect) return false;
  const CGRect r = AbsoluteRect();
  return std::max(r.v[0], rect->v[0]) < std::min(r.v[2], rect->v[2]) &&
         std::max(r.v[1], rect->v[1]) < std::min(r.v[3], rect->v[3]);
}

HRESULT CCoCharGen::CCGItem::AbsoluteRectSet(const CGRect& rect) {
  CG_ITEM_PROPS_INT props = m_cgProps;
  const CG_DPOINT origin = ParentsOrigin();
  props.ptPos = {rect.v[0] - origin.x, rect.v[1] - origin.y};
  props.szItem = {static_cast<double>(CGRound(rect.v[2] - rect.v[0])), static_cast<double>(CGRound(rect.v[3] - rect.v[1]))};
  return m_pOwner->SetItemProps_Int(this, props, 0);
}

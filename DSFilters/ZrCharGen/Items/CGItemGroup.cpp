// Group layouts: sizes completed from the content, lines of members side by side, blocks of
// members stacked, the re-layout of a group whose size changed, and a free group fitted around
// its members.
#include <algorithm>
#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

#include "Base/VxLog.h"
#include "CGItem.h"
#include "CGItemLayout.h"
#include "CGWords.h"
#include "XML/XMLProps.h"

namespace {

using Item = CCoCharGen::CCGItem;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";

LPCWSTR Id(const Item* item) { return item && item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u""; }

// The comparison is exact, so the type has to come in lower case, as CGLayout::TypeOf returns it.
bool IsLineType(const std::u16string& type) { return type == u"line" || type == u"text-line"; }

// The members the layouts walk: up to the last real one; one that is not real is reported and
// left out.
std::vector<Item*> LayoutMembers(const Item* group) {
  // This is a copy, so cutting it short leaves the group's own list alone.
  std::vector<Item*> members = group->Members();
  members.resize(static_cast<size_t>(group->GetRealItemsCount()));
  std::vector<Item*> real;
  for (Item* member : members) {
    const bool isReal = member->IsRealItem();  // a look into the member's properties: once
    VX_ASSERT_TEXT_AT(kSource, isReal, "pItem->IsRealItem()");
    if (isReal) real.push_back(member);
  }
  return real;
}

// The last real member other than `except`, or null.
Item* LastRealExcept(const Item* group, const Item* except) {
  // Leaving out `except` lets a member be placed after the others whether or not it is already in
  // the group's list.
  const std::vector<Item*> members = group->Members();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (*it != except && (*it)->IsRealItem()) return *it;
  return nullptr;
}

Item* FirstRealExcept(const Item* group, const Item* except) {
  for (Item* member : group->Members())
    if (member != except && member->IsRealItem()) return member;
  return nullptr;
}

// The scale factor that makes the free members fill `left`: members that wrap (`d` of the free
// `total`) grow with its square, as their width stays.
double FillFactor(double left, double total, double d) {
  // With no room or nothing free the members keep their size.
  if (left <= 0 || total <= 0) return 1.0;
  if (d <= 0) return left / total;
  // The factor s solves d * s * s + (total - d) * s = left. With left 600, total 200 and d 100 the
  // discriminant is 250000, its root 500 and s = (500 - 100) / 200 = 2; the wrapping part then
  // takes 400 and the rest 200. Callers must apply s twice to members that wrap, or the sum misses
  // `left`.
  const double discriminant = 4 * d * left + (total - d) * (total - d);
  VX_ASSERT_TEXT_AT(kSource, discriminant > 0, "d > 0");
  if (discriminant <= 0) return 1.0;
  return (std::sqrt(discriminant) - (total - d)) / (2 * d);
}

// The horizontal bits of the alignment replaced by those of `from`.
eCG_Align HorzAlignSet(eCG_Align align, eCG_Align from) {
  // When `from` names neither side both bits end up cleared, which the placement code takes as
  // centred.
  const LONG horz = eCGA_Left | eCGA_Right;
  return static_cast<eCG_Align>((align & ~horz) | (from & horz));
}

// A member's scale mode in a line or block: text scale for a text, fit otherwise, then the content
// element's "scale".
eCG_Scale MemberScale(const Item* member) {
  eCG_Scale scale = member->Kind() == eCGIT_Text ? eCGS_Text : eCGS_FitAR;
  if (LPCWSTR name = CGLayout::ContentAttr(member, u"scale")) CGScaleFromName(name, scale);
  return scale;
}

}  // namespace

// ---- shared readers of the group layouts ----

std::u16string CGLayout::TypeOf(const Item* item) {
  // A null item or one without a node gives an empty type, which matches no layout, so callers may
  // pass a missing parent group.
  if (!item || !item->Node()) return {};
  return CGLower(XMLParse::PropsStrGetBuf(item->Node(), u"group-type", u""));
}

// Null also stands for an item without a content element, so callers need a single test.
LPCWSTR CGLayout::ContentAttr(const Item* item, LPCWSTR name) {
  const XMLNodePtr content = item->ContentElement();
  return content.Peek() ? XMLParse::PropsStrGetBuf(content.Peek(), name) : nullptr;
}

double CGLayout::ContentNumber(const Item* item, LPCWSTR name, double def) {
  const XMLNodePtr content = item->ContentElement();
  return content.Peek() ? XMLParse::PropsDoubleGet(content.Peek(), name, def) : def;
}

double CGLayout::RatioGet(const Item* item) {
  LPCWSTR text = ContentAttr(item, u"ratio");
  // A result of 0 means no ratio, also for text that cannot be read or a second part of 0. "16:9"
  // gives 1.78 and a plain "1.5" gives 1.5.
  if (!text || !*text) return 0;
  const std::u16string value(text);
  const size_t colon = value.find(u':');
  double a = 0, b = 0;
  if (colon == std::u16string::npos) return CGNumberParse(text, 0, a) ? a : 0;
  if (!CGNumberParse(value.substr(0, colon).c_str(), 0, a) || !CGNumberParse(value.substr(colon + 1).c_str(), 0, b) ||
      b == 0)
    return 0;
  return a / b;
}

void CGLayout::ShowWrite(Item* item) {
  // The visibility is written back into the node, so that the description agrees with the
  // properties after a layout has shown a member.
  XMLParse::PropsStringSet(item->Node(), u"cg-props::show", item->m_cgProps.bShowItem ? u"yes" : u"no", true, false);
}

// ---- sizes ----

bool Item::HasWordBreak() const { return WordBreakGet(DescriptionChildGet(Node(), u"text").Peek()); }

// A side of 0 in `props` is free and is worked out from the other side, the ratio or the content.
// The result is returned and also stored in `props`, which some callers rely on while ignoring the
// return value; the item itself is not changed.
CG_DSIZE Item::ContentSizeGet(CG_ITEM_PROPS_INT& props) const {
  const CG_DRECT& in = props.rcIndent;
  const double w = m_szOriginal.cx, h = m_szOriginal.cy;
  const double indentX = in.left + in.right, indentY = in.top + in.bottom;
  double cx = props.szItem.cx, cy = props.szItem.cy;
  const auto done = [&](bool clamp) {
    // The clamp leaves at least 2 units inside the indents.
    if (clamp) {
      cx = std::max(cx, indentX + 2);
      cy = std::max(cy, indentY + 2);
    }
    props.szItem = {cx, cy};
    return props.szItem;
  };
  const auto group = [&]() {
    props.szItem = BlockOrLineSize(cx, cy);
    return props.szItem;
  };
  const std::u16string type = CGLayout::TypeOf(this);
  const bool groupSized = type == u"block" || IsLineType(type);
  const double ratio = CGLayout::RatioGet(this);
  if (cx > 0 && cy > 0) return done(true);
  if (cx > 0 && w >= 1 && h >= 1) {
    // The ratio holds for the area inside the indents. A width of 340 with indents of 40 across
    // and 10 down and a ratio of 1.5 gives (340 - 40) / 1.5 + 10 = 210.
    if (ratio > 0) {
      cy = (cx - indentX) / ratio + indentY;
      return done(false);
    }
    // A line or block has no proportions of its own to keep, so its members are asked for the
    // missing side.
    if (groupSized) return group();
    // Only a text wider than the given width has to wrap, and only then is the costlier measuring
    // by drawing needed.
    if (HasWordBreak() && w / cx > 1) {
      const LONG measured = TextHeightAt(CGRound(cx), props);
      cy = measured != 0 ? std::abs(measured) : (w / cx + 1) * 0.5 * cy;
    } else {
      cy = props.eScale == eCGS_NoScale ? h : (cx - indentX) / (w / h) + indentY;
    }
    return done(true);
  }
  if (cy > 0 && w >= 1 && h >= 1) {
    if (ratio > 0) {
      cx = (cy - indentY) * ratio + indentX;
      return done(false);
    }
    if (groupSized) return group();
    // e tells how many times taller than its natural height the text becomes. A text of 400 x 50
    // given a height of 100 without indents has e = 2 and gets a width of 200. Inside a ticker the
    // text is scaled by its proportions instead.
    const double e = (cy - indentY) / h;
    if (HasWordBreak() && e > 1 && !FindParentTicker()) {
      cx = w / e;  // the text wraps into a narrower column as it grows taller
      return done(true);
    }
    cx = (props.eScale == eCGS_NoScale ? w : (cy - indentY) * (w / h)) + indentX;
    return done(true);
  }
  if (h >= 1 && w >= 1) {
    // With both sides free the natural size applies, unless the node's content::width or
    // content::height replaces it.
    cx = XMLParse::PropsDoubleGet(Node(), u"content::width", w) + indentX;
    cy = XMLParse::PropsDoubleGet(Node(), u"content::height", h) + indentY;
  } else if (h >= 1 || h < 0 || w != 0) {
    // Content with only one usable side makes the item's present size replace both sides, even one
    // that was asked for. With no content at all a requested side is kept and only a zero one is
    // filled in below.
    cx = m_cgProps.szItem.cx;
    cy = m_cgProps.szItem.cy;
  } else {
    if (cx == 0) cx = m_cgProps.szItem.cx;
    if (cy == 0) cy = m_cgProps.szItem.cy;
  }
  return done(false);
}

CG_DSIZE Item::BlockOrLineSize(double width, double height) const {
  // A negative request becomes 0 and so counts as free, which the tests for 0 in the two size
  // functions depend on.
  const double a = std::max(width, 0.0), b = std::max(height, 0.0);
  return CGLayout::TypeOf(this) == u"block" ? BlockContentSizeGet(a, b) : LineContentSizeGet(a, b);
}

// A member's request in a block or line: the whole request when it wraps, else a side only when it
// is smaller than the member's natural one.
static CG_DSIZE MemberMeasure(const Item* member, double a, double b, bool heightAlways) {
  // Measuring works on a copy, so the member keeps its size. One that does not wrap is never asked
  // to grow: with a natural width of 300 a request of 200 is passed on, while 500 becomes 0 and
  // leaves the width to the content. Lines set `heightAlways`, since their members share the
  // line's height.
  CG_ITEM_PROPS_INT copy = member->m_cgProps;
  if (member->HasWordBreak()) {
    copy.szItem = {a, b};
  } else {
    const CG_DRECT& in = copy.rcIndent;
    const double naturalW = in.left + in.right + member->m_szOriginal.cx;
    const double naturalH = in.top + in.bottom + member->m_szOriginal.cy;
    copy.szItem = {a < naturalW ? a : 0, heightAlways || b < naturalH ? b : 0};
  }
  return member->ContentSizeGet(copy);
}

CG_DSIZE Item::BlockContentSizeGet(double a, double b) const {
  if (a > 0 && b > 0) return {a, b};
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  CG_DSIZE size{a, b};
  if (b == 0) {
    // With both sides free there is nothing to measure against, so the content size from the last
    // layout is used.
    if (a == 0) return {static_cast<double>(m_szOriginal.cx), static_cast<double>(m_szOriginal.cy)};
    size.cy = gi.top + gi.bottom;
  }
  if (a == 0) size.cx = 0;
  const std::vector<Item*> members = LayoutMembers(this);
  const double spacing = XMLParse::PropsDoubleGet(Node(), u"block::spacing", 0.0);
  double gap = 0;
  if (b == 0 && !members.empty()) {
    const CG_ITEM_PROPS_INT& first = members.front()->m_cgProps;
    // The spacing is a multiple of the first member's height without its group indents.
    gap = spacing * (first.szItem.cy - first.rcGroupIndent.top - first.rcGroupIndent.bottom);
  }
  for (const Item* member : members) {
    const CG_DSIZE measured = MemberMeasure(member, a, b, false);
    // The gap is added after the last member too: three members of 40 with a spacing of 0.5 come
    // to 3 * (40 + 20) = 180 besides the indents.
    if (b == 0) size.cy += measured.cy + gap;
    // The width of a block is that of its widest member.
    if (a == 0) size.cx = std::max(size.cx, gi.left + gi.right + measured.cx);
  }
  return size;
}

CG_DSIZE Item::LineContentSizeGet(double a, double b) const {
  if (a > 0 && b > 0) return {a, b};
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  const double w = m_szOriginal.cx, h = m_szOriginal.cy;
  CG_DSIZE size{a, b};
  if (b == 0) {
    if (a == 0) return {gi.left + gi.right + w, gi.top + gi.bottom + h};
    size.cy = 0;
  }
  if (a == 0) size.cx = gi.left + gi.right;
  // The gap is used only when the width is sought, and then `b` is above 0, because two free sides
  // have already returned.
  const double gap = XMLParse::PropsDoubleGet(Node(), u"line::spacing", 0.0) * (b - gi.top - gi.bottom);
  for (const Item* member : LayoutMembers(this)) {
    CG_DSIZE measured = MemberMeasure(member, a, b, true);
    if (member->HasWordBreak()) {
      // A wrapped text is reshaped toward a line: one taller than the line's content counts three
      // times its width, and if that is still narrower than the content, a third of its height.
      // With content of 600 x 50 a measured 100 x 90 becomes 300 x 30. The second test sees the
      // width already tripled.
      if (measured.cy > h) measured.cx *= 3;
      if (measured.cx < w) measured.cy /= 3;
    }
    // A line is as high as its highest member and as wide as all of them together, each followed
    // by a gap.
    if (b == 0) size.cy = std::max(size.cy, gi.top + gi.bottom + measured.cy);
    if (a == 0) size.cx += measured.cx + gap;
  }
  return size;
}

// ---- blocks ----

double Item::GroupAlignOffsetGet(eCG_Align& align, const CG_DRECT& groupIndent) {
  // `align` is changed for the caller: the vertical part always becomes the top, because the y
  // positions of block members count down from there. Right wins over left when both are set. The
  // value returned is the distance from the chosen side, or from the centre: indents of 30 left
  // and 10 right give an offset of 10.
  if (align & eCGA_Right) {
    align = eCGA_TopRight;
    return groupIndent.right;
  }
  if (align & eCGA_Left) {
    align = eCGA_TopLeft;
    return groupIndent.left;
  }
  align = eCGA_Top;
  return (groupIndent.left - groupIndent.right) * 0.5;
}

// A block member takes the content element's "align" (else the block's) as its anchors and
// horizontal alignment, and its "scale" when it has one; its x is the alignment's offset.
void Item::BlockMemberAlign(Item* member, eCG_Align align, double offset) const {
  if (LPCWSTR name = CGLayout::ContentAttr(member, u"align")) {
    eCG_Align own = align;
    if (CGAlignFromName(name, own)) {
      align = own;
      // A member with its own alignment may hang from another side, so the block's offset no
      // longer fits and is worked out again.
      offset = GroupAlignOffsetGet(align, m_cgProps.rcGroupIndent);
    }
  }
  if (LPCWSTR name = CGLayout::ContentAttr(member, u"scale")) CGScaleFromName(name, member->m_cgProps.eScale);
  // Using one value for both anchors ties like to like: a right aligned member is placed by its
  // own right edge, whatever its width.
  member->m_eScreenAnchor = member->m_eItemAnchor = align;
  member->m_cgProps.eAlign = HorzAlignSet(member->m_cgProps.eAlign, align);
  member->m_cgProps.ptPos.x = offset;
}

void Item::UpdateTextBlock(const PIC_PROPS& format, CCGItem* member, bool updateSize, INT show) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::CCGItem::UpdateTextBlock", u"CCGItem::UpdateGroupTextBlock('%ls'->'%ls')\n",
              Id(this), member ? Id(member) : u"All");
  // There are three ways in: a member is added below the others, a size update fits all members to
  // the block, and with neither all members are stacked at the sizes they have. Adding and fitting
  // exclude each other.
  VX_ASSERT_TEXT_AT(kSource, !updateSize || !member, "!_bUpdateSize || !_pItem");
  if (member && !member->IsRealItem()) return;
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  eCG_Align align = m_cgProps.eAlign;
  const double offset = GroupAlignOffsetGet(align, gi);
  const double spacing = XMLParse::PropsDoubleGet(Node(), u"block::spacing", 0.0);
  const std::vector<Item*> members = LayoutMembers(this);
  if (members.empty() && !member) return;
  if (updateSize && !member) {
    BlockSizesFit(format, members, align, offset);
    return;
  }
  // The new member is left out, so its own height does not decide the gap in front of it.
  const Item* first = FirstRealExcept(this, member);
  const double gap = first ? spacing * first->m_cgProps.szItem.cy : 0;
  const int count = static_cast<int>(Members().size()) + (member ? 1 : 0);
  // A full stacking starts without a predecessor, which puts the first member at the top indent.
  Item* previous = member ? LastRealExcept(this, member) : nullptr;
  for (Item* item : member ? std::vector<Item*>{member} : members) {
    VX_ASSERT_TEXT_AT(kSource, !item->m_bRemove, "!pItem->m_bRemove");
    CG_ITEM_PROPS_INT props = item->m_cgProps;
    props.eScale = MemberScale(item);
    if (show > 0) props.bShowItem = 1;
    // The properties go in first, because the copy still holds the old position and alignment;
    // stored later it would undo the two steps that follow. The next member also needs the final
    // height of this one.
    m_pOwner->SetItemProps_Int(item, props, 0);
    BlockMemberAlign(item, align, offset);
    item->m_cgProps.ptPos.y =
        previous ? previous->m_cgProps.ptPos.y + previous->m_cgProps.szItem.cy + gap : gi.top;
    CGLayout::ShowWrite(item);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::CCGItem::UpdateTextBlock",
                u"CCGItem::UpdateGroupTextBlock() Item:%ls PosY:%.01f Height:%.01f Group Size:%d(%d)\n", Id(item),
                item->m_cgProps.ptPos.y, item->m_cgProps.szItem.cy, count, GetRealItemsCount());
    previous = item;
  }
  // Only an added member changes the block's size; stacking all of them leaves it.
  if (!member) return;
  double widest = 0;
  for (const Item* item : members) widest = std::max(widest, item->m_cgProps.szItem.cx);
  widest = std::max(widest, member->m_cgProps.szItem.cx);
  CG_DSIZE& size = m_cgProps.szItem;
  // The block grows but never shrinks here, and m_szOriginal follows so that later measuring
  // starts from the new size.
  size.cx = std::max(size.cx, gi.left + gi.right + widest);
  size.cy = std::max(size.cy, member->m_cgProps.ptPos.y + member->m_cgProps.szItem.cy + gi.bottom);
  m_szOriginal = {CGRound(size.cx), CGRound(size.cy)};
}

// The size update of a whole block: every member measured at its content element's size, the free
// ones scaled to fill the block's height, then stacked without gaps.
void Item::BlockSizesFit(const PIC_PROPS& format, const std::vector<Item*>& members, eCG_Align align, double offset) {
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  const double availW = m_cgProps.szItem.cx - gi.left - gi.right, availH = m_cgProps.szItem.cy - gi.top - gi.bottom;
  const bool alignLines = XMLParse::PropsBoolGet(ContentElement().Peek(), u"align-lines", 0) != 0;
  double sum = 0, total = 0, d = 0;
  for (Item* item : members) {
    // An attribute that is absent counts as the whole room available, whereas one written as 0 is
    // left to the ratio or the content. A width of 400 with a height of 0 and a ratio of 2 gives a
    // height of 200.
    double t = CGLayout::ContentNumber(item, u"width", availW), o = CGLayout::ContentNumber(item, u"height", availH);
    const double u = CGLayout::RatioGet(item);
    if (o == 0 && u > 0)
      o = t / u;
    else if (t == 0)
      t = u * o;
    CG_ITEM_PROPS_INT copy = item->m_cgProps;
    // A text that wraps needs a width to be measured at; for other members 0 stands for the
    // natural width.
    copy.szItem = {t != 0 ? t : (item->HasWordBreak() ? availW : 0), o};
    item->m_cgProps.szItem = item->ContentSizeGet(copy);
    const double height = item->m_cgProps.szItem.cy;
    sum += height;
    // `total` gathers the free heights and `d` the share of those that wrap, as FillFactor expects
    // them.
    if (o == 0) {
      total += height;
      if (item->HasWordBreak()) d += height;
    }
  }
  // The fixed heights are taken off the room first. With 500 available, 200 fixed and 150 free
  // without wrapping, the factor is 300 / 150 = 2.
  const double s = FillFactor(availH - (sum - total), total, d);
  const Item* previous = nullptr;
  for (Item* item : members) {
    CCGItemLock hold(item);
    if (CGLayout::ContentNumber(item, u"height", 0) == 0) {
      // The old size is saved before the change, since the nested UpdateGroup scales its members
      // by new size over old.
      const CG_DSIZE old = item->m_cgProps.szItem;
      CG_ITEM_PROPS_INT props = item->m_cgProps;
      // A member narrower than the block asks for a free width; with "align-lines" it takes the
      // full width instead.
      props.szItem.cx = availW > old.cx && !alignLines ? 0 : availW;
      // Members that wrap are scaled twice, matching the square in FillFactor: a factor of 1.2
      // makes them 1.44 times as high.
      props.szItem.cy = old.cy * s * (item->HasWordBreak() && d != 0 ? s : 1);
      m_pOwner->SetItemProps_Int(item, props, 0);
      if (!item->Members().empty()) item->UpdateGroup(&old, format);
      item->RedrawMark();
    }
    BlockMemberAlign(item, align, offset);
    // This reads the predecessor's height after it was scaled, so sizing and placing have to go
    // member by member in order.
    item->m_cgProps.ptPos.y = previous ? previous->m_cgProps.ptPos.y + previous->m_cgProps.szItem.cy : gi.top;
    item->XMLPropsUpdate();
    previous = item;
  }
}

// ---- lines ----

// A line lies in a table unless it is a line, or in a block or a text line, whose group has no
// "table" element; a line in a table keeps its members where the cells put them.
bool Item::LineInTable() const {
  const Item* group = m_pItemGroup;
  const std::u16string groupType = CGLayout::TypeOf(group);
  // A "line" without a group is not in a table. A "text-line" is taken as in one without a search,
  // unless its group is a block or another text line.
  if (groupType == u"block" || CGLayout::TypeOf(this) == u"line" || groupType == u"text-line") {
    XMLNodePtr table;
    return group && group->Node() && group->Node()->NodeGetByPath(table, u"table", false) && table.Peek();
  }
  return true;
}

void Item::UpdateTextLine(const PIC_PROPS& format, CCGItem* member, bool updateWidth, INT show) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::CCGItem::UpdateTextLine",
              u"CCGItem::UpdateGroupLine('%ls'->'%ls', Update Width: %ls)\n", Id(this), member ? Id(member) : u"All",
              updateWidth ? u"YES" : u"NO");
  // With a member only that one is added at the end; without one the widths of the whole line are
  // fitted and the members then moved as the line is aligned.
  VX_ASSERT_TEXT_AT(kSource, !updateWidth || !member, "!_bUpdateWidth || !_pItem");
  if (member && !member->IsRealItem()) return;
  const bool inTable = LineInTable();
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  const double innerH = m_cgProps.szItem.cy - gi.top - gi.bottom;
  // The spacing is a share of the inner height: 0.25 at a height of 40 leaves 10 between members.
  const double gap = XMLParse::PropsDoubleGet(Node(), u"line::spacing", 0.0) * innerH;
  const std::vector<Item*> members = LayoutMembers(this);
  if (members.empty() && !member) return;
  if (member) {
    LineMemberAdd(member, innerH, gap, show);
    return;
  }
  LineWidthsFit(format, members, innerH, gap, inTable);
  // LineWidthsFit places members from the left, so a left aligned line is finished, and in a table
  // the cells decide.
  if (inTable || (m_cgProps.eAlign & eCGA_Left) || members.empty()) return;
  // The used width counts from where the first member starts (the left group indent).
  const CG_ITEM_PROPS_INT& last = members.back()->m_cgProps;
  const double free = m_cgProps.szItem.cx - gi.left - gi.right - (last.ptPos.x + last.szItem.cx - gi.left);
  const double shift = (m_cgProps.eAlign & eCGA_Right) ? free : free * 0.5;
  for (Item* item : members) item->m_cgProps.ptPos.x += shift;
}

// One member added after the last: the line's height, free width, its place after the last real
// member; the line grows around it.
void Item::LineMemberAdd(Item* member, double innerH, double gap, INT show) {
  VX_ASSERT_TEXT_AT(kSource, !member->m_bRemove, "!pItem->m_bRemove");
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  CG_ITEM_PROPS_INT props = member->m_cgProps;
  props.eScale = MemberScale(member);
  props.eAlign = HorzAlignSet(props.eAlign, m_cgProps.eAlign);
  // The width is free and the height fixed; the call below puts the width into `props` itself, so
  // its return value is not needed. The scale mode has to be set before, as the measuring looks at
  // it.
  props.szItem = {0, innerH};
  member->ContentSizeGet(props);  // the free width the member takes at the line's height
  if (show > 0) props.bShowItem = 1;
  const Item* last = LastRealExcept(this, member);
  // The place is worked out before the properties are stored, so size and position reach the owner
  // in one call.
  props.ptPos = {last ? last->m_cgProps.ptPos.x + last->m_cgProps.szItem.cx + gap : gi.left, gi.top};
  m_pOwner->SetItemProps_Int(member, props, 0);
  CGLayout::ShowWrite(member);
  member->RedrawMark();
  // Read after the owner has stored the properties, so the line grows by the size the member
  // really has.
  const CG_ITEM_PROPS_INT& placed = member->m_cgProps;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::CCGItem::UpdateTextLine",
              u"CCGItem::UpdateGroupLine() Item:%ls PosX:%.01f Width:%.01f Group Size:%d(%d)\n", Id(member),
              placed.ptPos.x, placed.szItem.cx, static_cast<int>(Members().size()), GetRealItemsCount());
  CG_DSIZE& size = m_cgProps.szItem;
  size.cy = std::max(size.cy, gi.top + gi.bottom + placed.szItem.cy);
  // The width is set to the end of the new member and may also shrink, while the height only
  // grows.
  size.cx = placed.ptPos.x + placed.szItem.cx + gi.right;
  m_szOriginal = {CGRound(size.cx), CGRound(size.cy)};
}

// The width update of a whole line: every member measured at its content element's width and the
// line's height, the free ones scaled to fill the inner width, then placed side by side.
void Item::LineWidthsFit(const PIC_PROPS& format, const std::vector<Item*>& members, double innerH, double gap,
                         bool inTable) {
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  const double innerW = m_cgProps.szItem.cx - gi.left - gi.right;
  // Pictures, Flash and members with a width of their own keep the width measured below; only the
  // others share the remaining room.
  const auto fixed = [](const Item* item) {
    return CGLayout::ContentNumber(item, u"width", 0) != 0 || item->Kind() == eCGIT_Image ||
           item->Kind() == eCGIT_Flash;
  };
  double sum = 0, total = 0, d = 0;
  for (Item* item : members) {
    double l = CGLayout::ContentNumber(item, u"width", innerW);
    const bool heightSet = CGLayout::ContentAttr(item, u"height") != nullptr;
    const double height = CGLayout::ContentNumber(item, u"height", innerH), ratio = CGLayout::RatioGet(item);
    // Without a ratio the product is 0 and the width stays free. A ratio of 1.5 with a "height" of
    // 80 gives 120. With a ratio but no "height" the width stays 0 here, and ContentSizeGet
    // applies the ratio at the line's height.
    if ((heightSet || ratio == 0) && l == 0) l = ratio * height;
    item->m_cgProps.eAlign = HorzAlignSet(item->m_cgProps.eAlign, m_cgProps.eAlign);
    CG_ITEM_PROPS_INT copy = item->m_cgProps;
    copy.szItem = {l, innerH};
    item->m_cgProps.szItem = item->ContentSizeGet(copy);
    const double width = item->m_cgProps.szItem.cx;
    // A gap is counted for each member, the last included, so the room shared out is smaller by
    // that one gap.
    sum += width + gap;
    if (l == 0 && item->Kind() != eCGIT_Image && item->Kind() != eCGIT_Flash) {
      total += width;
      if (item->HasWordBreak()) d += width;
    }
  }
  // The room left is the inner width less the fixed members and all gaps.
  const double s = FillFactor(innerW - (sum - total), total, d);
  const Item* previous = nullptr;
  for (Item* item : members) {
    CCGItemLock hold(item);
    if (!fixed(item)) {
      // Kept for the nested UpdateGroup, which needs the size from before the scaling to find its
      // factors.
      const CG_DSIZE old = item->m_cgProps.szItem;
      CG_ITEM_PROPS_INT props = item->m_cgProps;
      const double grown = old.cx * s * (item->HasWordBreak() && d != 0 ? s : 1);
      // Outside a table a member is not stretched beyond its measured width but takes what its
      // content needs. A member of 100 with a factor of 1.5 becomes 150 in a table and is left
      // free elsewhere; a factor below 1 narrows it in both cases.
      props.szItem = {grown > old.cx && !inTable ? 0 : grown, innerH};
      if (props.szItem.cx == 0) item->ContentSizeGet(props);  // free: the width it takes at that height
      m_pOwner->SetItemProps_Int(item, props, 0);
      if (!item->Members().empty()) item->UpdateGroup(&old, format);
    }
    item->RedrawMark();
    // Placed only after its size is final, because the next member starts at this one's right end
    // plus the gap.
    item->m_cgProps.ptPos = {previous ? previous->m_cgProps.ptPos.x + previous->m_cgProps.szItem.cx + gap : gi.left,
                             gi.top};
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::CCGItem::UpdateTextLine",
                u"CCGItem::UpdateGroupLine() Item:%ls PosX:%.01f Width:%.01f Group Size:%d(%d)\n", Id(item),
                item->m_cgProps.ptPos.x, item->m_cgProps.szItem.cx, static_cast<int>(Members().size()),
                GetRealItemsCount());
    previous = item;
  }
}

// The position a further member would take is written into `props`, and the coordinate along the
// layout's direction is returned: x for a line, y for a block. For other group types the result is
// 0 and `props` stays as it was.
double Item::NextMemberPosGet(CG_ITEM_PROPS_INT* props) const {
  VX_ASSERT_TEXT_AT(kSource, props, "_pProps");
  if (!props) return 0;
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  const std::u16string type = CGLayout::TypeOf(this);
  const Item* last = GetLastRealItem();
  if (IsLineType(type)) {
    const double innerH = m_cgProps.szItem.cy - gi.top - gi.bottom;
    // A line also dictates the height of the new member; a block leaves the size alone.
    props->szItem.cy = innerH;
    props->ptPos.y = gi.top;
    props->ptPos.x = last ? last->m_cgProps.ptPos.x + last->m_cgProps.szItem.cx +
                                XMLParse::PropsDoubleGet(Node(), u"line::spacing", 0.0) * innerH
                          : gi.left;
    return props->ptPos.x;
  }
  if (type == u"block") {
    const Item* first = FirstRealExcept(this, nullptr);
    props->ptPos.x = gi.left;
    // `first` is read only when a last member was found. Its full height sets the gap, as it does
    // in UpdateTextBlock.
    props->ptPos.y = last ? last->m_cgProps.ptPos.y + last->m_cgProps.szItem.cy +
                                XMLParse::PropsDoubleGet(Node(), u"block::spacing", 0.0) * first->m_cgProps.szItem.cy
                          : gi.top;
    return props->ptPos.y;
  }
  return 0;
}

// ---- re-layout ----

void Item::UpdateGroup(const CG_DSIZE* oldSize, const PIC_PROPS& format) {
  const CG_DSIZE size = m_cgProps.szItem;
  // A group with a side still at 0 has no room to lay members out in, so they are left as they
  // are.
  if (size.cx == 0 || size.cy == 0) return;
  const std::u16string type = CGLayout::TypeOf(this);
  // The typed layouts come before the test of `oldSize`, because they work from the present size
  // alone; only the plain scaling below needs the old one.
  if (type == u"background") return UpdateGroupBounds(format);
  if (IsLineType(type)) return UpdateTextLine(format, nullptr, true, 0);
  if (type == u"block") return UpdateTextBlock(format, nullptr, true, 0);
  if (type == u"table") return UpdateGroupTable(format, nullptr, -1);
  if (type == u"view-area" || !oldSize) return;  // a view area's members keep the coordinates around it
  // A change that vanishes in rounding does not move the members, which keeps small fractions from
  // adding up over repeated calls.
  if (CGRound(oldSize->cx) == CGRound(size.cx) && CGRound(oldSize->cy) == CGRound(size.cy)) return;
  // A side that was 0 scales nothing: its factor would be infinite.
  const double fx = oldSize->cx != 0 ? size.cx / oldSize->cx : 1.0;
  const double fy = oldSize->cy != 0 ? size.cy / oldSize->cy : 1.0;
  for (Item* member : LayoutMembers(this)) {
    CG_ITEM_PROPS_INT& p = member->m_cgProps;
    // Saved before the member is scaled, as its own members are scaled by the same step further
    // down.
    const CG_DSIZE old = p.szItem;
    p.szItem = {p.szItem.cx * fx, p.szItem.cy * fy};
    // Positions scale along with sizes: when a group goes from 400 to 600 wide, a member at 100
    // with a width of 80 moves to 150 and becomes 120 wide.
    p.ptPos = {p.ptPos.x * fx, p.ptPos.y * fy};
    VX_ASSERT_TEXT_AT(kSource, p.szItem.cx <= size.cx + 2, "m_arrGroupItems[i]->m_cgProps.szItem.cx <= m_cgProps.szItem.cx + 2");
    VX_ASSERT_TEXT_AT(kSource, p.szItem.cy <= size.cy + 2, "m_arrGroupItems[i]->m_cgProps.szItem.cy <= m_cgProps.szItem.cy + 2");
    member->RedrawMark();
    if (!member->Members().empty()) member->UpdateGroup(&old, format);
  }
}

void Item::UpdateGroupBounds(const PIC_PROPS& format) {
  const std::vector<Item*> members = LayoutMembers(this);
  // A group without members has nothing to surround, so its picture is dropped and its size stays.
  if (Members().empty()) {
    PictureTake(nullptr, 0, 0, 0);
    return;
  }
  CGRect area;
  CGRect own = ViewAreaGet(format, nullptr, &area);
  // A group that has no size yet borrows the frame's, so that its members' anchors have an area to
  // refer to.
  if (!(own.v[0] < own.v[2] && own.v[1] < own.v[3])) {
    const double width = format.nRowWidth > 0 ? format.nRowWidth : format.nWidth;
    own = {{own.v[0], own.v[1], own.v[0] + width, own.v[1] + std::abs(format.nHeight)}};
  }
  CGRect bounds{};
  bool any = false;
  for (Item* member : members) {
    const CGRect r = member->ItemRectGet(own);
    // Until the last loop ptPos holds the top left corner in frame coordinates instead of an
    // anchored position. Leaving the function between the two loops would keep the members
    // misplaced; the return below is taken only when no member was touched.
    member->m_cgProps.ptPos = {r.v[0], r.v[1]};
    bounds = any ? CGRect{{std::min(bounds.v[0], r.v[0]), std::min(bounds.v[1], r.v[1]), std::max(bounds.v[2], r.v[2]),
                           std::max(bounds.v[3], r.v[3])}}
                 : r;
    any = true;
  }
  if (!any) return;
  const CG_DRECT& gi = m_cgProps.rcGroupIndent;
  // The indents are added outside the members: bounds from 100 to 300 with indents of 10 on both
  // sides give a width of 220 starting at 90.
  const CG_DSIZE size{bounds.v[2] - bounds.v[0] + gi.left + gi.right, bounds.v[3] - bounds.v[1] + gi.top + gi.bottom};
  const CG_DPOINT topLeft{bounds.v[0] - gi.left, bounds.v[1] - gi.top};
  m_cgProps.szItem = size;
  m_szOriginal = {CGRound(size.cx), CGRound(size.cy)};
  // `area` is the place the parents leave for this group, so the group is anchored there, while
  // its members are anchored in the group's new rectangle.
  m_cgProps.ptPos = AnchorConvert(area, true, topLeft, size);
  const CGRect placed{{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy}};
  // Each member goes back to an anchored position, now relative to the fitted group, and so stays
  // where it was in the frame.
  for (Item* member : members)
    member->m_cgProps.ptPos = member->AnchorConvert(placed, true, member->m_cgProps.ptPos, member->m_cgProps.szItem);
}

CCGItemLock Item::FindParentTicker() const {
  // The search starts at the parent, so an item that is itself a ticker does not find itself. The
  // nearest ticker wins, and an empty lock means there is none.
  for (CCGItem* group = m_pItemGroup; group; group = group->m_pItemGroup)
    if (group->IsTicker()) return CCGItemLock(group);
  return CCGItemLock();
}

void Item::SetScaleDeep(eCG_Scale scale) {
  m_cgProps.eScale = scale;
  // The walk goes through the whole tree below the item, including members that the layouts leave
  // out as not real.
  for (CCGItem* member : Members()) member->SetScaleDeep(scale);
}

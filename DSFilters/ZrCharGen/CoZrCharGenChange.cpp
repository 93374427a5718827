// Timed changes of an item's base record: showing and hiding (at once, over a change time or after
// a delay) with the entry and exit effects of the item's description, the opposite item, and the
// set-up of a change that the frame pass then steps on.
#include <algorithm>
#include <vector>

#include "Base/VxLog.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenChange";

bool Has(const std::u16string& text, std::u16string_view word) { return text.find(word) != std::u16string::npos; }

std::u16string Attr(CoXMLNode* node, LPCWSTR path) {
  CComBSTR text;
  XMLParse::PropsGetStr(node, path, text);
  return text.m_str ? std::u16string(text.m_str, text.Length()) : std::u16string();
}

}  // namespace

// ---- showing and hiding ----

HRESULT CCoCharGen::ShowItem_Int(LPCWSTR id, bool show, LONG changeTime, bool force) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(id, true);
  if (!item || (show && item->m_bRemove)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (item->Shown() == show) return S_FALSE;
  CG_ITEM_PROPS_INT props = item->PropsInForce();
  props.bShowItem = show ? 1 : 0;
  return UpdateItemProps_Int(item, &props, changeTime, force);
}

HRESULT CCoCharGen::ShowItem(BSTR _bsItemID, LONG _bShow, LONG _nMsecForChange) {
  if (!_bsItemID || !*_bsItemID) return E_INVALIDARG;
  return ShowItem_Int(_bsItemID, _bShow != 0, _nMsecForChange, false);
}

// The pass carries the show out at its frame.
HRESULT CCoCharGen::ShowItemWithDelay(BSTR _bsItemID, LONG _bShow, LONG _nMsecDelay, LONG _nMsecForChange) {
  if (_nMsecDelay == 0) return ShowItem(_bsItemID, _bShow, _nMsecForChange);
  if (!_bsItemID || !*_bsItemID) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(_bsItemID, true);
  if (!item || item->m_bRemove) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (item->Shown() == (_bShow != 0)) return S_FALSE;
  const LONG frames = MsecToFrames(_nMsecForChange);
  item->m_delayedShow = {m_llFrameCounter + MsecToFrames(_nMsecDelay), _bShow ? frames : ~frames, 0, 0};
  return S_OK;
}

// ---- the change ----

// A reference that hides over a change time leaves a temporary copy fading out in its place and
// is hidden itself at once; an item on its way out that ends hidden at once goes now; any other
// change is set up, and one applied at once is written back to the description.
HRESULT CCoCharGen::UpdateItemProps_Int(CCGItem* item, const CG_ITEM_PROPS_INT* props, LONG changeTime, bool /*force*/) {
  if (!item || !props) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  if (item->Shown() && !props->bShowItem && changeTime != 0 && item->RefItem() && !item->m_bRemove &&
      ReferenceFadeOut(item, *props, changeTime))
    changeTime = 0;
  if (!props->bShowItem && changeTime == 0 && item->m_bRemove) {
    const CComBSTR id = item->m_cbsItemID;
    RemoveItem_Int(id, 0, true);
    return S_OK;
  }
  return SetItemProps_Int(item, *props, changeTime);
}

// A change of the visibility applies at once under a hidden group; a change time of 0 applies
// any change at once.
HRESULT CCoCharGen::SetItemProps_Int(CCGItem* item, const CG_ITEM_PROPS_INT& props, LONG changeTime) {
  if (!item) return E_UNEXPECTED;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  m_bModified.store(true);
  CG_ITEM_PROPS_INT target = props;
  target.eType = item->m_cgProps.eType;
  target.dblAlpha = std::clamp(target.dblAlpha, 0.0, 255.0);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::SetItemProps_Int",
              u"CCoCharGen::SetItemProps_Int('%ls', %d) Show:%ls Size: %d x %d Pos:%.01f, %.01f\n",
              item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u"", static_cast<INT>(changeTime),
              target.bShowItem ? u"TRUE" : u"FALSE", static_cast<INT>(item->Picture().nWidth),
              static_cast<INT>(item->Picture().nHeight), target.ptPos.x, target.ptPos.y);
  ReferencedFollow(item, target, changeTime);
  if (target.eInterlace != item->m_cgProps.eInterlace) item->FieldCountersRestart();
  LONG steps = MsecToFrames(changeTime);
  if (ItemInterlace(item) != eCGI_Progressive) steps *= 2;
  TableRowsEven(item, target);
  const bool wasShown = item->Shown();
  const bool showing = target.bShowItem && !wasShown, hiding = !target.bShowItem && wasShown;
  const bool groupHidden = item->m_pItemGroup && !item->m_pItemGroup->Shown();
  const std::u16string opposite = Attr(item->Node(), u"opposite-id");
  if (steps <= 0 || ((showing || hiding) && groupHidden)) {
    ChangeAtOnce(item, target, showing, hiding, opposite);
    return S_OK;
  }
  CCGItem::Transition& t = item->m_transition;
  eCG_MoveType move = item->m_cgProps.eMoveType;
  if (hiding && (MembersOneByOne(item, false, changeTime) || MembersUngroup(item, changeTime))) {
    return S_OK;  // the group hides once its members have gone
  } else if (showing) {
    const bool wasHiding = item->Hiding();
    t.state = CCGItem::eCS_Showing;
    if (target.dblAlpha == 0) target.dblAlpha = 255;
    if (item->m_bRewindPending) ItemRewindTree(item);
    // The item starts from its entry effect and moves into place, or its members come in turn; one
    // on its way out turns back from where its exit has brought it.
    CG_ITEM_PROPS_INT start = item->m_cgProps;
    start.bShowItem = 1;
    if (!item->m_cgProps.bShowItem && !t.running) start.dblAlpha = target.dblAlpha;
    const std::u16string effect = EffectOf(item, u"on-show", u"group-show");
    if (!wasHiding && !MembersOneByOne(item, true, changeTime)) move = EffectOnScreen(item, start, effect, false);
    item->m_cgProps = start;
    if (!opposite.empty()) ShowItem_Int(opposite.c_str(), false, changeTime, true);
  } else if (hiding) {
    t.state = CCGItem::eCS_Hiding;
    t.restore = target;
    target.bShowItem = 1;  // drawn until the change ends
    move = EffectOnScreen(item, target, EffectOf(item, u"on-hide", u"group-hide"), true);
    if (!opposite.empty()) ShowItem_Int(opposite.c_str(), true, changeTime, true);
  }
  item->TransitionSetup(target, steps, move);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::SetItemProps_Int",
              u"CCoCharGen::SetItemProps_Int('%ls', %d) (DONE) Show:%ls Size: %d x %d Pos:%.01f, %.01f\n",
              item->m_cbsItemID.m_str ? item->m_cbsItemID.m_str : u"", static_cast<INT>(changeTime),
              target.bShowItem ? u"TRUE" : u"FALSE", static_cast<INT>(item->Picture().nWidth),
              static_cast<INT>(item->Picture().nHeight), target.ptPos.x, target.ptPos.y);
  return S_OK;
}

void CCoCharGen::ChangeAtOnce(CCGItem* item, const CG_ITEM_PROPS_INT& target, bool showing, bool hiding,
                              const std::u16string& opposite) {
  CCGItem::Transition& t = item->m_transition;
  t.running = false;
  t.step = t.target = CG_ITEM_PROPS_INT{};
  if (showing && item->m_bRewindPending) ItemRewindTree(item);
  if (showing && !opposite.empty()) ShowItem_Int(opposite.c_str(), false, 0, true);
  if (hiding && !opposite.empty()) ShowItem_Int(opposite.c_str(), true, 0, true);
  item->m_cgProps = target;
  item->XMLPropsUpdate();
}

// The item's own effect, else that of the nearest group that gives one.
std::u16string CCoCharGen::EffectOf(const CCGItem* item, LPCWSTR own, LPCWSTR group) {
  std::u16string effect = Attr(item->Node(), own);
  for (const CCGItem* parent = item->m_pItemGroup; effect.empty() && parent; parent = parent->m_pItemGroup)
    effect = Attr(parent->Node(), group);
  return effect;
}

// The fading copy of a hiding reference; false when none could be made (the reference then
// fades itself).
bool CCoCharGen::ReferenceFadeOut(CCGItem* item, const CG_ITEM_PROPS_INT& props, LONG changeTime) {
  CCGItemLock hold(item), copy;
  if (FAILED(CloneItem_Int(std::move(hold), true, nullptr, true, true, nullptr, &copy, nullptr, -1))) return false;
  copy->m_bRemove = true;
  SetItemProps_Int(copy.Get(), props, changeTime);
  return true;
}

// The group's members that take part in its effects: neither leaving nor temporary copies.
std::vector<CCoCharGen::CCGItem*> CCoCharGen::LiveMembers(const CCGItem* group) {
  std::vector<CCGItem*> live;
  for (CCGItem* member : MembersOf(group))
    if (member->IsRealItem() && Attr(member->Node(), u"internal::org-item").empty()) live.push_back(member);
  return live;
}

// The effect "items" (as written) on a group: on a show every member is hidden at once and then
// shown in turn, the first after the change time and each next one a line delay later (the
// content's "line-delay" in seconds, else half the change time); on a hide the members leave in
// turn from the last, and the group hides over the change time once the last has gone. False
// when the effect does not apply.
bool CCoCharGen::MembersOneByOne(CCGItem* item, bool show, LONG changeTime) {
  const std::u16string effect = show ? EffectOf(item, u"on-show", u"group-show") : EffectOf(item, u"on-hide", u"group-hide");
  if (!Has(effect, u"items")) return false;
  const std::vector<CCGItem*> members = LiveMembers(item);
  if (members.empty()) return false;
  LONG lineDelay = changeTime / 2;
  const XMLNodePtr content = item->ContentElement();
  BYTE found = 0;
  const double seconds = content.Peek() ? XMLParse::PropsDoubleGet(content.Peek(), u"line-delay", 0, &found) : 0;
  if (found) lineDelay = static_cast<LONG>(CGRound(seconds * 1000.0));
  const LONG count = static_cast<LONG>(members.size());
  for (LONG k = 0; k < count; ++k) {
    CCGItem* member = show ? members[static_cast<size_t>(k)] : members[static_cast<size_t>(count - 1 - k)];
    const CComBSTR id = member->m_cbsItemID;
    if (show) {
      CG_ITEM_PROPS_INT hidden = member->PropsInForce();
      hidden.bShowItem = 0;
      SetItemProps_Int(member, hidden, 0);
      ShowItemWithDelay(id, 1, changeTime + k * lineDelay, changeTime);
    } else {
      RemoveItemWithDelay(id, k * lineDelay, changeTime);
    }
  }
  if (!show) GroupHideSchedule(item, changeTime + (count - 1) * lineDelay, changeTime, 1);
  return true;
}

// The effect "ungroup" on a hiding group: each member, from the last, leaves the group for the
// group's own group (or the frame) where it stands on screen, and leaves with its own exit effect
// half a change time after the one before; the group goes at once after the last.
bool CCoCharGen::MembersUngroup(CCGItem* item, LONG changeTime) {
  if (!Has(EffectOf(item, u"on-hide", u"group-hide"), u"ungroup")) return false;
  const std::vector<CCGItem*> members = LiveMembers(item);
  if (members.empty()) return false;
  const bool viewArea = _wcsicmp(Attr(item->Node(), u"group-type").c_str(), u"view-area") == 0;
  const LONG count = static_cast<LONG>(members.size());
  for (LONG k = 0; k < count; ++k) {
    CCGItem* member = members[static_cast<size_t>(count - 1 - k)];
    const std::u16string exit = EffectOf(member, u"on-hide", u"group-hide");
    const CGRect onScreen = member->AbsoluteRect();
    member->m_pItemGroup = item->m_pItemGroup;
    item->TickerExtentForget();
    if (item->m_pItemGroup) item->m_pItemGroup->TickerExtentForget();
    XMLParse::PropsStringSet(member->Node(), u"on-hide", exit.c_str(), true, false);
    if (item->m_pItemGroup)
      XMLParse::PropsStringSet(member->Node(), u"group-id", item->m_pItemGroup->m_cbsItemID, true, false);
    else
      XMLParse::PropsRemove(member->Node(), u"group-id");
    if (!viewArea) {
      const CG_DPOINT origin = member->ParentsOrigin();
      member->m_cgProps.ptPos = {onScreen.v[0] - origin.x, onScreen.v[1] - origin.y};
      if (member->m_transition.running) member->m_transition.target.ptPos = member->m_cgProps.ptPos;
    }
    RemoveItemWithDelay(CComBSTR(member->m_cbsItemID), k * changeTime / 2, changeTime);
  }
  GroupHideSchedule(item, changeTime + (count - 1) * changeTime / 2, 0, 0);
  return true;
}

// The group's own hide, due after `afterMs` (ms, or frames when negative) and `extraFrames`.
void CCoCharGen::GroupHideSchedule(CCGItem* item, LONG afterMs, LONG changeTime, LONG extraFrames) {
  item->m_delayedShow = {m_llFrameCounter + MsecToFrames(afterMs) + extraFrames, ~MsecToFrames(changeTime), 0, 0};
}

// The frame an item's effects and anchors refer to: its group's area, else the output.
CGRect CCoCharGen::EffectArea(const CCGItem* item) const {
  CG_DSIZE area = OutputSize();
  if (item->m_pItemGroup) area = {item->m_pItemGroup->m_cgProps.szItem.cx, item->m_pItemGroup->m_cgProps.szItem.cy};
  return {{0.0, 0.0, area.cx, area.cy}};
}

// The effect works on the place on screen; a position it moved is stored anchored again, one it
// left keeps its anchored value as it was. Returns the move type the change runs with: the record
// keeps its own, which is in force again once the change ends.
eCG_MoveType CCoCharGen::EffectOnScreen(CCGItem* item, CG_ITEM_PROPS_INT& record, const std::u16string& text,
                                        bool toHide) {
  const CGRect area = EffectArea(item);
  const CG_DSIZE size = record.szItem;
  const CG_DPOINT anchored = record.ptPos;
  const eCG_MoveType own = record.eMoveType;
  record.ptPos = item->AnchorConvert(area, false, anchored, size);
  record.eMoveType = item->m_cgProps.eMoveType;
  bool positionSet = false;
  TransitionKeywordsParse(text, item, record, toHide, &positionSet);
  record.ptPos = positionSet ? item->AnchorConvert(area, true, record.ptPos, size) : anchored;
  const eCG_MoveType move = record.eMoveType;
  record.eMoveType = own;
  return move;
}

// The first reference of an item carries a new size or indent over to the item itself, and the
// other references draw the item's picture at its new size.
void CCoCharGen::ReferencedFollow(CCGItem* item, const CG_ITEM_PROPS_INT& target, LONG changeTime) {
  CCGItem* source = item->RefItem();
  if (!source) return;
  const auto first = std::find_if(m_mapItems.begin(), m_mapItems.end(),
                                  [source](const CCGItem* other) { return other->RefItem() == source; });
  if (first == m_mapItems.end() || *first != item) return;
  const CG_ITEM_PROPS_INT& current = source->m_cgProps;
  const bool sameSize = current.szItem.cx == target.szItem.cx && current.szItem.cy == target.szItem.cy;
  const bool sameIndent = current.rcIndent.left == target.rcIndent.left && current.rcIndent.top == target.rcIndent.top &&
                          current.rcIndent.right == target.rcIndent.right &&
                          current.rcIndent.bottom == target.rcIndent.bottom;
  if (sameSize && sameIndent) return;
  CG_ITEM_PROPS_INT props = current;
  props.szItem = target.szItem;
  props.rcIndent = target.rcIndent;
  SetItemProps_Int(source, props, changeTime);
}

// A table's height is a whole number of even rows: rows up to the last live one share it.
void CCoCharGen::TableRowsEven(CCGItem* item, CG_ITEM_PROPS_INT& target) {
  XMLNodePtr table;
  if (!item->Node() || !item->Node()->NodeGetByPath(table, u"table", false) || !table.Peek()) return;
  LONG rows = 0, counted = 0;
  for (const CCGItem* member : MembersOf(item)) {
    ++counted;
    if (member->IsRealItem()) rows = counted;
  }
  if (rows == 0) return;
  target.szItem.cy = rows * 2.0 * static_cast<double>(CGRound(target.szItem.cy / rows * 0.5));
}

// The record where an entry starts or an exit ends: outside an edge, blurred, squeezed, or
// transparent (the fade of an effect that names none of these). An edge slows a show's start
// (accel-start) and a hide's end (accel-stop) unless the item moves linearly.
std::u16string CCoCharGen::TransitionKeywordsParse(const std::u16string& text, CCGItem* item,
                                                   CG_ITEM_PROPS_INT& target, bool toHide, bool* positionSet) {
  const std::u16string effect = CGLower(text);
  const CGRect frame = EffectArea(item);
  const CG_DSIZE area{frame.v[2], frame.v[3]};
  const bool left = Has(effect, u"left"), right = Has(effect, u"right");
  const bool top = Has(effect, u"top"), bottom = Has(effect, u"bottom");
  if (left) target.ptPos.x = -target.szItem.cx;
  if (right) target.ptPos.x = area.cx;
  if (top) target.ptPos.y = -target.szItem.cy;
  if (bottom) target.ptPos.y = area.cy;
  const bool blur = Has(effect, u"blur");
  if (blur) {
    const bool blurX = Has(effect, u"blur-x"), blurY = Has(effect, u"blur-y");
    target.dblEffectBlur = blurX || blurY ? 100 : 50;
    item->AutoBlurSet(blurX || !blurY, blurY || !blurX);
  }
  const bool squeezeX = Has(effect, u"squeeze-x"), squeezeY = Has(effect, u"squeeze-y");
  const bool squeeze = Has(effect, u"squeeze");
  if (squeeze) {
    if (squeezeX || !squeezeY) target.szItem.cx = 2;
    if (squeezeY || !squeezeX) target.szItem.cy = 2;
  }
  if (Has(effect, u"group")) item->m_transition.state = CCGItem::eCS_None;
  const bool edge = left || right || top || bottom;
  if (edge && target.eMoveType != eCGMT_Linear) target.eMoveType = toHide ? eCGMT_AccelStop : eCGMT_AccelStart;
  if (positionSet) *positionSet = edge;
  const size_t fade = effect.find(u"fade");
  if ((edge || blur || squeeze) && fade == std::u16string::npos) return {};
  target.bShowItem = 1;
  target.dblAlpha = 0;
  return fade == std::u16string::npos ? std::u16string() : text.substr(fade);
}

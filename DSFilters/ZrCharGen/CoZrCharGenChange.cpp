// Timed changes of an item's base record: showing and hiding (at once, over a change time or after
// a delay) with the entry and exit effects of the item's description, the opposite item, and the
// set-up of a change that the frame pass then steps on.
#include <algorithm>
#include <cwctype>

#include "Base/VxLog.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenChange";

std::u16string Lower(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out) c = static_cast<char16_t>(std::towlower(c));
  return out;
}
bool Has(const std::u16string& text, std::u16string_view word) { return text.find(word) != std::u16string::npos; }

std::u16string Attr(CoXMLNode* node, LPCWSTR path) {
  CComBSTR text;
  XMLParse::PropsGetStr(node, path, text);
  return text.m_str ? std::u16string(text.m_str, text.Length()) : std::u16string();
}

}  // namespace

// ---- showing and hiding ----

HRESULT CCoCharGen::ShowItem_Int(LPCWSTR id, bool show, LONG changeTime, bool /*force*/) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(id, true);
  if (!item || (show && item->m_bRemove)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (item->Shown() == show) return S_FALSE;
  CG_ITEM_PROPS_INT props = item->PropsInForce();
  props.bShowItem = show ? 1 : 0;
  return SetItemProps_Int(item, props, changeTime);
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
  if (target.eInterlace != item->m_cgProps.eInterlace) item->FieldCountersRestart();
  LONG steps = MsecToFrames(changeTime);
  if (ItemInterlace(item) != eCGI_Progressive) steps *= 2;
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
  if (showing) {
    t.state = CCGItem::eCS_Showing;
    if (target.dblAlpha == 0) target.dblAlpha = 255;
    if (item->m_bRewindPending) ItemRewindTree(item);
    // The item starts from its entry effect and moves into place.
    CG_ITEM_PROPS_INT start = item->m_cgProps;
    start.bShowItem = 1;
    if (!item->m_cgProps.bShowItem && !t.running) start.dblAlpha = target.dblAlpha;
    const std::u16string effect = EffectOf(item, u"on-show", u"group-show");
    if (EffectApply(item, start, effect) && move != eCGMT_Linear) move = eCGMT_AccelStop;
    item->m_cgProps = start;
    if (!opposite.empty()) ShowItem_Int(opposite.c_str(), false, changeTime, true);
  } else if (hiding) {
    t.state = CCGItem::eCS_Hiding;
    t.restore = target;
    target.bShowItem = 1;  // drawn until the change ends
    EffectApply(item, target, EffectOf(item, u"on-hide", u"group-hide"));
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

// The record where an entry starts or an exit ends: outside an edge, blurred, squeezed, or
// transparent (the fade of an effect that names none of these). True when an edge was named.
bool CCoCharGen::EffectApply(CCGItem* item, CG_ITEM_PROPS_INT& record, const std::u16string& text) {
  const std::u16string effect = Lower(text);
  CG_DSIZE area = OutputSize();
  if (item->m_pItemGroup) area = {item->m_pItemGroup->m_cgProps.szItem.cx, item->m_pItemGroup->m_cgProps.szItem.cy};
  const bool left = Has(effect, u"left"), right = Has(effect, u"right");
  const bool top = !left && !right && Has(effect, u"top"), bottom = !left && !right && Has(effect, u"bottom");
  if (left) record.ptPos.x = -record.szItem.cx;
  if (right) record.ptPos.x = area.cx;
  if (top) record.ptPos.y = -record.szItem.cy;
  if (bottom) record.ptPos.y = area.cy;
  const bool blur = Has(effect, u"blur");
  if (blur) record.dblEffectBlur = Has(effect, u"blur-x") || Has(effect, u"blur-y") ? 100 : 50;
  const bool squeezeX = Has(effect, u"squeeze-x"), squeezeY = Has(effect, u"squeeze-y");
  const bool squeeze = Has(effect, u"squeeze");
  if (squeeze) {
    if (squeezeX || !squeezeY) record.szItem.cx = 2;
    if (squeezeY || !squeezeX) record.szItem.cy = 2;
  }
  if (Has(effect, u"group")) item->m_transition.state = CCGItem::eCS_None;
  const bool edge = left || right || Has(effect, u"top") || Has(effect, u"bottom");
  if (!(edge || blur || squeeze) || Has(effect, u"fade")) {
    record.bShowItem = 1;
    record.dblAlpha = 0;
  }
  return edge;
}

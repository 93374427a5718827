// The item methods of IZrCharGen that read and set an item's state by its identifier: base
// properties, position, size, alpha and background, anchors, pause, rate, automatic blinking,
// movement, playback position and the Flash player's calls; and the output rectangle's reading.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CGPixels.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "Items/CGPicture.h"
#include "XML/XMLMarkup.h"
#include "com/hresults.h"

namespace {

// True for a null BSTR and for a zero-length one, since COM treats both as the empty string. Only
// the first character is looked at, so the length of the string does not matter.
bool Empty(BSTR text) { return !text || !*text; }

}  // namespace

// Turns an identifier into an item and hands it back through `hold`, which stays attached after
// this method's own lock has gone. `removingFound` decides whether an item already marked
// m_bRemove still counts: PauseItem and GetItemRate pass true, while SetItemAlpha and RewindItem
// pass false and get "not found" for it.
HRESULT CCoCharGen::ItemFind(BSTR id, bool removingFound, CCGItemLock& hold) {
  if (Empty(id)) return E_INVALIDARG;
  // The mutex is recursive, so the callers that already hold m_csItems can call in here without
  // blocking themselves.
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* item = FindItem(id, true);
  // An unknown identifier, an unwanted item under removal and a refused Attach all give the same
  // error. The order matters: the null test guards the read of m_bRemove, and Attach comes last so
  // that `hold` does not take an item that is then refused.
  if (!item || (!removingFound && item->m_bRemove) || !hold.Attach(item)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return S_OK;
}

LONG CCoCharGen::FramesToMsec(LONG frames) const {
  // Frame durations are in units of 100 ns, 10000 to the millisecond. At 400000 per frame, 25
  // frames give 25 * 400000 / 10000 = 1000 ms; other durations are rounded to the nearest
  // millisecond.
  return CGRound(static_cast<double>(frames) * static_cast<double>(FrameDuration()) / 10000.0);
}

CG_DSIZE CCoCharGen::OutputSize() const {
  // The sign of the height only tells the row order, so the size is taken from its magnitude.
  const LONG height = m_format.nHeight < 0 ? -m_format.nHeight : m_format.nHeight;
  // Without a usable format, relative positions and sizes still need something to be a share of,
  // so a full HD frame stands in.
  if (m_format.nWidth <= 0 || height <= 0) return {1920.0, 1080.0};
  return {static_cast<double>(m_format.nWidth), static_cast<double>(height)};
}

// Collects the direct members only, in the order of m_mapItems; callers that want the whole tree
// recurse. The result is a copy of the list, but its pointers are plain ones that hold nothing, so
// a caller keeps m_csItems locked for as long as it uses them.
std::vector<CCoCharGen::CCGItem*> CCoCharGen::MembersOf(const CCGItem* group) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  std::vector<CCGItem*> members;
  for (CCGItem* item : m_mapItems)
    if (item->m_pItemGroup == group) members.push_back(item);
  return members;
}

// Moves a member ahead of the first hidden item of the same group. With the order A, H, B, M,
// where H is hidden and all share a group, M goes from index 3 to index 1. The relative test is on
// m_pItemGroup, so items outside a group count as siblings of each other.
void CCoCharGen::MemberBeforeHidden(CCGItem* member) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  const auto at = std::find(m_mapItems.begin(), m_mapItems.end(), member);
  const auto hidden = std::find_if(m_mapItems.begin(), m_mapItems.end(), [member](const CCGItem* other) {
    // The member itself is left out, as it would otherwise match itself when it is hidden too.
    return other != member && other->m_pItemGroup == member->m_pItemGroup && !other->IsRealItem(true);
  });
  // Nothing moves when the member is not listed, no sibling is hidden, or the first hidden one
  // already stands after it. Both end() tests must pass before the subtractions below mean
  // anything.
  if (at == m_mapItems.end() || hidden == m_mapItems.end() || hidden > at) return;
  // The hidden item stands before the member: its place is the member's new one.
  ItemMove(static_cast<size_t>(at - m_mapItems.begin()), static_cast<size_t>(hidden - m_mapItems.begin()));
}

// ---- the output rectangle ----

HRESULT CCoCharGen::SetVideoOutputRect(RECT* _prcSource, RECT* _prcTarget, LONG _crBackColor, LONG _bTopmostVideo) {
  return SetVideoOutputRectWithDelay(_prcSource, _prcTarget, _crBackColor, _bTopmostVideo, 0, 0);
}

// Each out pointer may be null and is then skipped. The output state is guarded by m_csOutput, not
// by the items' mutex, and the stored rectangles are rounded to whole pixels only on the way out.
HRESULT CCoCharGen::GetVideoOutputRect(RECT* _prcSource, RECT* _prcTarget, LONG* _pcrBackColor, LONG* _pbTopmostVideo) {
  std::lock_guard<std::mutex> lock(m_csOutput);
  if (_prcSource) *_prcSource = RectRound(m_output.source);
  if (_prcTarget) *_prcTarget = RectRound(m_output.target);
  if (_pcrBackColor) *_pcrBackColor = static_cast<LONG>(BackColor());
  if (_pbTopmostVideo) *_pbTopmostVideo = m_bTopVideo ? 1 : 0;
  return S_OK;
}

// ---- base properties ----

// The description: a picture's path, else a text's text, else the graphics as XML.
HRESULT CCoCharGen::GetItemBaseProps(BSTR _bsItemID, BSTR* _pbsItemDesc, CG_ITEM_PROPS* _pProps) {
  // The lock is declared before the item's hold, here and in the methods below, so that on return
  // the hold is released first, while the mutex is still owned.
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  // The string is cleared first, so an item with no bitmap, path, text or graphics returns S_OK
  // with a null description.
  if (_pbsItemDesc) {
    *_pbsItemDesc = nullptr;
    // Detach gives the string to the caller; left in `path`, it would be freed at the end of this
    // block.
    CComBSTR path;
    XMLNodePtr child;
    // A bitmap handle wins over a path in the description. The text is 16 fixed characters and 8
    // hexadecimal digits, 25 bytes with the terminator, so the buffer of 40 is enough. Being plain
    // ASCII, it can be widened character by character.
    if (item->m_hBitmap) {
      char text[40];
      std::snprintf(text, sizeof text, "Image Handle: 0x%08X",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(item->m_hBitmap)));
      *_pbsItemDesc = SysAllocString(std::u16string(text, text + std::strlen(text)).c_str());
    } else if (XMLParse::PropsGetStr(item->Node(), u"img::path", path).Length() > 0) {
      *_pbsItemDesc = path.Detach();
    } else if (item->Node()->NodeGetByPath(child, u"text", false) && child.Peek()) {
      std::u16string text;
      XMLParse::MarkupToText(child.Peek(), text);
      *_pbsItemDesc = SysAllocString(text.c_str());
    } else if (item->Node()->NodeGetByPath(child, u"graphics", false) && child.Peek()) {
      child.Peek()->NodeSaveXML(_pbsItemDesc);
    }
  }
  // These are the stored properties, m_cgProps, whereas the setters for position, size, alpha and
  // background start from PropsInForce().
  if (_pProps) {
    *_pProps = CGPropsToPublic(item->m_cgProps);
    // Being a group is worked out from the members, not read from the stored type: one direct
    // member is enough to add the flag, and the item's own type bits stay beside it.
    if (!MembersOf(item.Get()).empty()) _pProps->eType = static_cast<eCG_ItemType>(_pProps->eType | eCGIT_Group);
  }
  return S_OK;
}

HRESULT CCoCharGen::GetItemOriginalSize(BSTR _bsItemID, SIZE* _pSize) {
  if (!_pSize) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  *_pSize = item->m_szOriginal;
  return S_OK;
}

HRESULT CCoCharGen::SetItemBaseProps(BSTR _bsItemID, CG_ITEM_PROPS* _pProps, LONG _nMsecForChange) {
  // An empty identifier is reported as "not found" here, ahead of ItemFind, which would answer
  // E_INVALIDARG.
  if (Empty(_bsItemID)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (!_pProps) return E_POINTER;
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, false, item); FAILED(hr)) return hr;
  // A position, size or indent past the bounds is refused; one the item has already is written back
  // as it is.
  const CG_ITEM_PROPS kept = CGPropsToPublic(item->PropsInForce());
  const SIZE asked = _pProps->szItem;
  const POINT at = _pProps->ptPos;
  const RECT in = _pProps->rcIndent;
  // The pair is compared as a whole. If the item already has a width past the bounds, sending the
  // same width and height back passes, but changing the height alone is refused as long as the
  // width stays out of range. Position and indent follow the same rule.
  if (!CGItemSizeAllowed(asked.cx, asked.cy) && (asked.cx != kept.szItem.cx || asked.cy != kept.szItem.cy))
    return ZR_E_OUT_OF_RANGE;
  if (!CGItemPosAllowed(at.x, at.y) && (at.x != kept.ptPos.x || at.y != kept.ptPos.y)) return ZR_E_OUT_OF_RANGE;
  if (!CGIndentAllowed(in.left, in.top, in.right, in.bottom) &&
      (in.left != kept.rcIndent.left || in.top != kept.rcIndent.top || in.right != kept.rcIndent.right ||
       in.bottom != kept.rcIndent.bottom))
    return ZR_E_OUT_OF_RANGE;
  // Set only after the checks, so a refused call does not mark the project as modified.
  m_bModified.store(true);
  const CG_ITEM_PROPS_INT props = CGPropsFromPublic(*_pProps, item->m_cgProps);
  return UpdateItemProps_Int(item.Get(), &props, _nMsecForChange, false);
}

// Relative values are shares of the output; both forms land on whole pixels. A number that is not
// finite, or a position or size past the bounds, is refused.
HRESULT CCoCharGen::ItemPointSet(BSTR id, double x, double y, bool relative, LONG changeMs, bool size) {
  // SetItemPos and SetItemSize share this body; `size` selects both the bounds to check and the
  // pair to replace.
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(id, false, item); FAILED(hr)) return hr;
  // With an output of 1920 by 1080, the shares 0.5 and 0.25 become 960 and 270. The bounds are
  // checked after this step, so they apply to pixels in both forms.
  if (relative) {
    const CG_DSIZE output = OutputSize();
    x *= output.cx;
    y *= output.cy;
  }
  // The check runs on doubles, before CGRound makes whole numbers of them, so a huge or non-finite
  // value is turned away before it is converted.
  if (size ? !CGItemSizeAllowed(std::round(x), std::round(y)) : !CGItemPosAllowed(std::round(x), std::round(y)))
    return ZR_E_OUT_OF_RANGE;
  // Starting from the properties in force keeps the other fields as they are; only the one pair is
  // replaced.
  CG_ITEM_PROPS_INT props = item->PropsInForce();
  if (size)
    props.szItem = {static_cast<double>(CGRound(x)), static_cast<double>(CGRound(y))};
  else
    props.ptPos = {static_cast<double>(CGRound(x)), static_cast<double>(CGRound(y))};
  return UpdateItemProps_Int(item.Get(), &props, changeMs, false);
}

HRESULT CCoCharGen::SetItemPos(BSTR _bsItemID, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelative, LONG _nMsecForChange) {
  return ItemPointSet(_bsItemID, _dblPosX, _dblPosY, _bRelative != 0, _nMsecForChange, false);
}

HRESULT CCoCharGen::SetItemSize(BSTR _bsItemID, DOUBLE _dblWidth, DOUBLE _dblHeight, LONG _bRelative,
                                LONG _nMsecForChange) {
  return ItemPointSet(_bsItemID, _dblWidth, _dblHeight, _bRelative != 0, _nMsecForChange, true);
}

HRESULT CCoCharGen::SetItemAlpha(BSTR _bsItemID, LONG _nNewAlpha, LONG _nMsecForChange) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, false, item); FAILED(hr)) return hr;
  // Compared in whole numbers: an alpha of 127.6 in force counts as 128, so asking for 128 changes
  // nothing and returns S_FALSE. That is a success code, which FAILED() does not catch.
  if (CGRound(item->PropsInForce().dblAlpha) == _nNewAlpha) return S_FALSE;
  CG_ITEM_PROPS_INT props = item->PropsInForce();
  props.dblAlpha = _nNewAlpha;
  return UpdateItemProps_Int(item.Get(), &props, _nMsecForChange, false);
}

HRESULT CCoCharGen::SetItemBackground(BSTR _bsItemID, LONG _nBackground, LONG _nMsecForChange) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, false, item); FAILED(hr)) return hr;
  // The colour is compared in its public form, a single number, because the internal record keeps
  // it as an array of components.
  CG_ITEM_PROPS record = CGPropsToPublic(item->PropsInForce());
  if (record.nBackColor == _nBackground) return S_FALSE;
  record.nBackColor = _nBackground;
  CG_ITEM_PROPS_INT props = item->PropsInForce();
  // The whole record is converted, but only the colour components are taken from it. The public
  // form has integer positions and sizes where the internal one has doubles, so any loss on that
  // round trip stays out of the update.
  const CG_ITEM_PROPS_INT coloured = CGPropsFromPublic(record, props);
  std::copy(std::begin(coloured.clrBack), std::end(coloured.clrBack), props.clrBack);
  return UpdateItemProps_Int(item.Get(), &props, _nMsecForChange, false);
}

HRESULT CCoCharGen::SetItemAnchorPos(BSTR _bsItemID, eCG_Align _eItemAnchor, eCG_Align _eScreenAnchor) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  // The anchors live outside m_cgProps and are set at once, with no change time and no call to
  // UpdateItemProps_Int.
  item->m_eItemAnchor = _eItemAnchor;
  item->m_eScreenAnchor = _eScreenAnchor;
  m_bModified.store(true);
  return S_OK;
}

HRESULT CCoCharGen::GetItemAnchorPos(BSTR _bsItemID, eCG_Align* _peItemAnchor, eCG_Align* _peScreenAnchor) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  if (_peItemAnchor) *_peItemAnchor = item->m_eItemAnchor;
  if (_peScreenAnchor) *_peScreenAnchor = item->m_eScreenAnchor;
  return S_OK;
}

HRESULT CCoCharGen::PauseItem(BSTR _bsItemID, LONG _bPause) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  // The stored record is changed directly, without UpdateItemProps_Int, so XMLPropsUpdate has to
  // follow the change. SetItemPlayParams does the same.
  item->m_cgProps.bPauseItem = _bPause ? 1 : 0;
  item->XMLPropsUpdate();
  m_bModified.store(true);
  return S_OK;
}

// ---- rate, play parameters, blinking and movement ----

HRESULT CCoCharGen::SetItemRate(BSTR _bsItemID, LONG _bOriginalRate, DOUBLE _dblSpeed) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  item->m_bOriginalRate = _bOriginalRate != 0;
  // A speed of zero means normal speed and is read back as 1.0. Other values, negative ones
  // included, are kept as given.
  item->m_dblSpeed = _dblSpeed == 0 ? 1.0 : _dblSpeed;
  // The counters restart even when the same rate is set again; SetItemPlayParams restarts them
  // only on a change.
  item->FieldCountersRestart();
  m_bModified.store(true);
  return S_OK;
}

HRESULT CCoCharGen::GetItemRate(BSTR _bsItemID, LONG* _pbOriginalRate, DOUBLE* _pdblSpeed) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  if (_pbOriginalRate) *_pbOriginalRate = item->m_bOriginalRate ? 1 : 0;
  if (_pdblSpeed) *_pdblSpeed = item->m_dblSpeed;
  return S_OK;
}

HRESULT CCoCharGen::SetItemPlayParams(BSTR id, eCG_Scale scale, bool originalRate, eCG_Interlace interlace) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(id, true, item); FAILED(hr)) return hr;
  item->m_cgProps.eScale = scale;
  item->m_cgProps.eInterlace = interlace;
  // The comparison must come before the assignment below, or the old and new values would always
  // be equal and the counters would never restart.
  if (item->m_bOriginalRate != originalRate) item->FieldCountersRestart();
  item->m_bOriginalRate = originalRate;
  item->XMLPropsUpdate();
  m_bModified.store(true);
  return S_OK;
}

HRESULT CCoCharGen::SetAutoBlend(BSTR _bsItemID, CG_AUTO_BLEND* _pAutoBlend) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, false, item); FAILED(hr)) return hr;
  CCGItem::AutoBlend& blend = item->m_autoBlend;
  const CG_AUTO_BLEND* a = _pAutoBlend;
  // No structure, or one with all four times at zero, resets blinking to its default state. The
  // repeat and rewind flags are dropped with it, whatever the structure holds.
  if (!a || (a->nMsecStart == 0 && a->nMsecRamp == 0 && a->nMsecOn == 0 && a->nMsecOff == 0)) {
    blend = CCGItem::AutoBlend{};
    return S_OK;
  }
  blend.bEnabled = true;
  blend.nStart = MsecToFrames(a->nMsecStart);
  blend.nRamp = MsecToFrames(a->nMsecRamp);
  blend.nOn = MsecToFrames(a->nMsecOn);
  blend.nOff = MsecToFrames(a->nMsecOff);
  blend.bRepeat = a->bRepeat != 0;
  blend.bRewind = a->bRewind != 0;
  // The counter starts below zero by the length of the delay, so that zero marks its end. With 40
  // ms frames, a start of 1000 ms is 25 frames and the counter begins at -25.
  blend.nCounter = -blend.nStart;
  return S_OK;
}

HRESULT CCoCharGen::GetAutoBlend(BSTR _bsItemID, CG_AUTO_BLEND* _pAutoBlend) {
  if (!_pAutoBlend) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, false, item); FAILED(hr)) return hr;
  // Times are stored as whole frames, so what is read back can differ from what was set: with 40
  // ms frames, 50 ms comes back as a multiple of 40.
  const CCGItem::AutoBlend& blend = item->m_autoBlend;
  *_pAutoBlend = {FramesToMsec(blend.nStart), FramesToMsec(blend.nRamp),  FramesToMsec(blend.nOn),
                  FramesToMsec(blend.nOff),   blend.bRepeat ? 1 : 0,       blend.bRewind ? 1 : 0};
  return S_OK;
}

HRESULT CCoCharGen::SetItemMovement(BSTR _bsItemID, CG_ITEM_MOVEMENT* _pMovement) {
  if (!_pMovement) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, false, item); FAILED(hr)) return hr;
  item->m_ptMovement = {_pMovement->dblXSpeed, _pMovement->dblYSpeed};
  return S_OK;
}

HRESULT CCoCharGen::GetItemMovement(BSTR _bsItemID, CG_ITEM_MOVEMENT* _pMovement) {
  if (!_pMovement) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, false, item); FAILED(hr)) return hr;
  *_pMovement = {item->m_ptMovement.x, item->m_ptMovement.y};
  return S_OK;
}

// ---- playback position ----

// The item first, then its members, depth first; a ticker looks for new content.
HRESULT CCoCharGen::RewindItem(BSTR _bsItemID) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, false, item); FAILED(hr)) return hr;
  ItemRewindTree(item.Get());
  return S_OK;
}

// Rewinds one item and then everything below it. The members come as a copied list, and the nested
// locking in MembersOf works because m_csItems is recursive.
void CCoCharGen::ItemRewindTree(CCGItem* item) {
  ItemRewind_Int(item);
  // -1 stands for no picture chosen, and GetPlayingFrame reports it as such for items that are
  // neither Flash nor media files.
  item->m_nPictureIndex = -1;
  // The rewind has just been done, so a pending request for one is dropped.
  item->m_bRewindPending = false;
  if (CCGItem::DescriptionChildGet(item->Node(), u"ticker").Peek()) item->TickerReloadOrRelayout(DrawingFormat());
  for (CCGItem* member : MembersOf(item)) ItemRewindTree(member);
}

HRESULT CCoCharGen::SetPlayingFrame(BSTR _bsItemID, LONG _nFrame) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  const LONG frame = std::max<LONG>(0, _nFrame);
  // Only the direct members follow the item, unlike in RewindItem, which goes down the whole tree.
  // Negative frames have already been raised to 0.
  std::vector<CCGItem*> targets = MembersOf(item.Get());
  targets.push_back(item.Get());
  for (CCGItem* target : targets) {
    if (target->Kind() == eCGIT_Flash) {
      // A Flash item that has no player is passed over, and the call as a whole still succeeds.
      if (const CComPtr<IFlashProperties> player = target->FlashPlayer()) player->SetCurrentFrame(frame);
    } else {
      // Picture `frame` of the sequence, none when the sequence is shorter.
      target->m_nPictureIndex = frame < static_cast<LONG>(target->m_arrImageFrames.size()) ? frame : -1;
      // Set whatever the length of the sequence: frame 12 in a sequence of 10 pictures gives index
      // -1 but a seek frame of 12, while with 20 pictures both are 12. GetPlayingFrame does not
      // read the seek frame.
      target->m_nSeekFrame = frame;
    }
    // A rewind still pending would undo the position just set.
    target->m_bRewindPending = false;
  }
  return S_OK;
}

// The answer comes from a different place for each kind: the Flash player, the media frame index
// or the picture index. The last parameter is not used and its target is left untouched.
HRESULT CCoCharGen::GetPlayingFrame(BSTR _bsItemID, LONG* _pnFrame, BSTR*) {
  if (!_pnFrame) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  switch (item->Kind()) {
    case eCGIT_Flash: {
      const CComPtr<IFlashProperties> player = item->FlashPlayer();
      if (!player) return E_NOINTERFACE;
      // Starts at 0 because it is copied out even when the player's call fails; the caller must
      // look at the result to tell the two apart.
      int frame = 0;
      const HRESULT hr = player->GetCurrentFrame(&frame);
      *_pnFrame = frame;
      return hr;
    }
    case eCGIT_MediaFile: *_pnFrame = item->m_nMediaFrameIndex; return S_OK;
    default: *_pnFrame = item->m_nPictureIndex; return S_OK;
  }
}

// ---- the Flash player ----

HRESULT CCoCharGen::FlashSetReturnValueCB(BSTR _bsReturnValue) {
  // The reply has its own mutex because FlashCallFunction keeps m_csItems locked during the
  // player's call; a reply delivered meanwhile on another thread does not have to wait for it.
  std::lock_guard<std::mutex> lock(m_csFlashReply);
  m_bsFlashReply = _bsReturnValue;
  return S_OK;
}

HRESULT CCoCharGen::FlashGetClipInfo(BSTR _bsItemID, LONG* _pnTotalFrames, DOUBLE* _pdblFrameRate) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  if (_pnTotalFrames) *_pnTotalFrames = item->m_nFlashTotalFrames;
  if (_pdblFrameRate) {
    double rate = item->m_dblFlashRate;
    // When the clip's rate is not known, the output's is given instead: a frame duration of 400000
    // makes 10000000 / 400000 = 25 frames a second. With neither known, the result is 0.
    if (rate <= 0 && m_rtFrameDuration > 0) rate = 10000000.0 / static_cast<double>(m_rtFrameDuration);
    *_pdblFrameRate = rate > 0 ? rate : 0.0;
  }
  return S_OK;
}

// Variables are kept in the description's "flash-vars", so that a reload sets them again.
HRESULT CCoCharGen::FlashSetVariable(BSTR _bsItemID, BSTR _bsName, BSTR _bsValue) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  return item->FlashVarSet(_bsName, _bsValue);
}

// A variable read from the player is listed from then on; a value stored for it stays.
HRESULT CCoCharGen::FlashGetVariable(BSTR _bsItemID, BSTR _bsName, BSTR* _pbsValue) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  const CComPtr<IFlashProperties> player = item->FlashPlayer();
  if (!player) return E_NOINTERFACE;
  const HRESULT hr = player->GetVariable(_bsName, _pbsValue);
  XMLNodePtr vars;
  // Done only after a successful read and with a name given; "flash-vars" is created if it is
  // absent. The variable then counts in FlashGetVariablesCount. The method returns the player's
  // result, whether or not the listing worked.
  if (SUCCEEDED(hr) && _bsName && item->Node()->NodeGetByPath(vars, u"flash-vars", true) && vars.Peek())
    XMLParse::PropsStringSet(vars.Peek(), _bsName, u"_INTERNAL_", true, true);
  return hr;
}

// Serves both the count and the lookup by index. It returns -1 when there is no "flash-vars" node,
// otherwise the number of its attributes, and fills `name` only for an index within that number.
// It takes no lock, so the caller must hold m_csItems.
LONG CCoCharGen::FlashVariables(CCGItem* item, LONG index, BSTR* name) {
  XMLNodePtr vars;
  LONG count = 0;
  if (!item->Node()->NodeGetByPath(vars, u"flash-vars", false) || !vars.Peek()) return -1;
  vars.Peek()->AttributesGetCount(&count);
  if (name && index >= 0 && index < count) {
    // The value is not wanted, but the call returns it along with the name; CComBSTR frees it.
    CComBSTR value;
    vars.Peek()->AttributesGetByIndex(index, name, &value);
  }
  return count;
}

HRESULT CCoCharGen::FlashGetVariablesCount(BSTR _bsItemID, LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  *_pnCount = std::max<LONG>(0, FlashVariables(item.Get(), -1, nullptr));
  // A missing node and an empty one look the same to the caller: a count of 0 and S_FALSE.
  return *_pnCount > 0 ? S_OK : S_FALSE;
}

HRESULT CCoCharGen::FlashGetVariableName(BSTR _bsItemID, LONG _nIndex, BSTR* _pbsName) {
  if (!_pbsName) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  *_pbsName = nullptr;
  const LONG count = FlashVariables(item.Get(), _nIndex, _pbsName);
  // With three variables, indexes 0 to 2 are valid. Without a node the count is -1, so no index
  // passes, and the name stays null.
  return _nIndex >= 0 && _nIndex < count ? S_OK : E_INVALIDARG;
}

HRESULT CCoCharGen::FlashCallFunction(BSTR _bsItemID, BSTR _bsRequest, BSTR* _pbsResponse) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  const CComPtr<IFlashProperties> player = item->FlashPlayer();
  // The player is called with m_csItems still locked, so other threads wait for the items until it
  // answers. An item without a player gives E_NOINTERFACE.
  return player ? player->CallFunction(_bsRequest, _pbsResponse) : E_NOINTERFACE;
}

HRESULT CCoCharGen::FlashGoToLabel(BSTR _bsItemID, BSTR _bsTarget, BSTR _bsLabel) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  const CComPtr<IFlashProperties> player = item->FlashPlayer();
  return player ? player->GotoLabel(_bsTarget, _bsLabel) : E_NOINTERFACE;
}

// A media item takes the frame as the one to seek to.
HRESULT CCoCharGen::FlashGoToFrame(BSTR _bsItemID, BSTR _bsTarget, LONG _nFrame) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  if (item->Kind() == eCGIT_MediaFile) {
    // The frame is stored as given, without the raising of negative values that SetPlayingFrame
    // does, and the target name is not used.
    item->m_nSeekFrame = _nFrame;
    return S_OK;
  }
  const CComPtr<IFlashProperties> player = item->FlashPlayer();
  return player ? player->GotoFrame(_bsTarget, _nFrame) : E_NOINTERFACE;
}

// ---- capture ----

HRESULT CCoCharGen::CaptureItemImage(BSTR _bsItemID, BSTR _bsFileName, eCG_FileType _eFileType) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, false, item); FAILED(hr)) return hr;
  // Checked after the lookup, so with both a missing item and an empty name, the missing item is
  // what gets reported.
  if (Empty(_bsFileName)) return E_INVALIDARG;
  std::vector<uint8_t> argb;
  LONG width = 0, height = 0;
  if (const HRESULT hr = CapturePicture(item.Get(), argb, width, height); FAILED(hr)) return hr;
  PIC_PROPS picture;
  picture.fccType = kCGFourCC_ARGB32;
  // Rows are packed without padding, as CapturePicture fills them, so the row width equals the
  // picture width.
  picture.nWidth = picture.nRowWidth = width;
  picture.nHeight = -height;  // top row first
  return PictureSaveToFile(argb.data(), &picture, _bsFileName, _eFileType);
}

// An item without members gives a copy of its own picture, while a group is drawn afresh with all
// that is below it. The caller must hold m_csItems, since the group's position is changed for the
// duration of the drawing.
HRESULT CCoCharGen::CapturePicture(CCGItem* item, std::vector<uint8_t>& argb, LONG& width, LONG& height) {
  if (MembersOf(item).empty()) {
    const PIC_PROPS& picture = item->Picture();
    const std::vector<uint8_t>& bytes = item->PictureBytes();
    width = picture.nWidth;
    height = picture.nHeight < 0 ? -picture.nHeight : picture.nHeight;
    if (bytes.empty() || width <= 0 || height <= 0) return E_UNEXPECTED;
    // Converting to size_t first keeps the product of width, height and 4 bytes per pixel from
    // being computed in 32-bit arithmetic in a 64-bit build.
    argb.resize(static_cast<size_t>(width) * height * 4);
    // Source rows may be wider than the picture, so the two sides advance differently: with a
    // width of 100 and a row width of 128, row 2 is read at byte 1024 and written at byte 800.
    for (LONG y = 0; y < height; ++y)
      UnpremultiplyAlphaRow(argb.data() + static_cast<size_t>(y) * width * 4,
                            bytes.data() + static_cast<size_t>(y) * picture.nRowWidth * 4, static_cast<size_t>(width));
    return S_OK;
  }
  width = static_cast<LONG>(item->m_cgProps.szItem.cx);
  height = static_cast<LONG>(item->m_cgProps.szItem.cy);
  if (width <= 0 || height <= 0) return E_UNEXPECTED;
  try {
    // The canvas starts as zeros, fully transparent, and a failed allocation becomes an error code
    // instead of an exception leaving the COM method.
    argb.assign(static_cast<size_t>(width) * height * 4, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  PIC_PROPS canvas;
  canvas.fccType = eQvCC_ARGB32;
  canvas.nWidth = width;
  canvas.nHeight = -height;  // top row first
  canvas.nRowWidth = width;
  // The group is moved to the origin while it is drawn, so that it fills the canvas from the top
  // left corner wherever it stands in the output. The whole record is put back afterwards.
  const CG_ITEM_PROPS_INT kept = item->m_cgProps;
  item->m_cgProps.ptPos = {0.0, 0.0};
  GroupDraw(item, canvas, argb.data());
  item->m_cgProps = kept;
  return S_OK;
}

// The group under its members, each member under the ones after it (each drawn through its group).
void CCoCharGen::GroupDraw(CCGItem* item, const PIC_PROPS& canvas, BYTE* pixels) {
  // All the draws share m_drawScratch, so they must run one after another; the recursion does so
  // on one thread, under the caller's lock.
  item->DrawItem(pixels, &canvas, &m_drawScratch, nullptr, -1, item->m_pItemGroup);
  for (CCGItem* member : MembersOf(item)) GroupDraw(member, canvas, pixels);
}

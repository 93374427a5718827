// An item's properties set by name through its description: attribute paths, the base record's
// "cg-props" values, elements given as XML, the text, the picture, graphics and the reference, and
// attribute lines of several; a new look on a shown item cross-fades.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Base/VxPathText.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"

namespace {

bool NameIs(LPCWSTR name, LPCWSTR expected) { return name && _wcsicmp(name, expected) == 0; }

bool Contains(LPCWSTR text, LPCWSTR part) { return text && std::u16string_view(text).find(part) != std::u16string_view::npos; }

// The pairs of an attribute line in their order, keys in lower case.
std::vector<std::pair<std::u16string, CComBSTR>> PairsParse(LPCWSTR line) {
  std::vector<std::pair<std::u16string, CComBSTR>> pairs;
  XMLNodePtr node = XMLParse::XMLNodeNew(u"pairs");
  using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
  if (!node.Peek() || !static_cast<NodeImpl*>(node.Peek())->AttributesMultipleSet(line, nullptr, false, eVxUT_Update, false))
    return pairs;
  LONG count = 0;
  node.Peek()->AttributesGetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name, value;
    if (FAILED(node.Peek()->AttributesGetByIndex(i, &name, &value)) || !name.m_str) continue;
    pairs.emplace_back(CGLower(std::u16string_view(name.m_str, name.Length())), std::move(value));
  }
  return pairs;
}


bool Empty(LPCWSTR text) { return !text || !*text; }

// A value that is a file path or a location is never read as pairs or as a line.
bool IsLocation(LPCWSTR text) { return StrIsURL(text, eStrUrl_Any); }

// The line of pairs again, each value in double quotes (single ones when it holds a double quote).
std::u16string PairsLine(const std::vector<std::pair<std::u16string, CComBSTR>>& pairs) {
  std::u16string line;
  for (const auto& [key, value] : pairs) {
    const std::u16string_view text = value.m_str ? std::u16string_view(value.m_str, value.Length()) : u"";
    const char16_t quote = text.find(u'"') == std::u16string_view::npos ? u'"' : u'\'';
    if (!line.empty()) line += u' ';
    line.append(key).append(1, u'=').append(1, quote).append(text).append(1, quote);
  }
  return line;
}

// The last segment of a path ("a::b" gives "b").
std::u16string_view LastSegment(LPCWSTR path) {
  const std::u16string_view text(path ? path : u"");
  const size_t at = text.rfind(u"::");
  return at == std::u16string_view::npos ? text : text.substr(at + 2);
}

}  // namespace

// What one call changes: the name, the value and what they were read as.
struct CCoCharGen::PropsChange {
  enum eLook : INT { eLook_None, eLook_Text, eLook_Picture, eLook_Graphics, eLook_Reference };
  LPCWSTR name = u"";
  LPCWSTR value = u"";
  eLook look = eLook_None;
  LONG changeMs = 0;
  std::u16string xml;        // the XML value (wrapped in a text element when it is a text with markup)
  bool whole = false;        // the XML value is the whole description
  std::u16string path;       // the element the value goes into
  std::vector<std::pair<std::u16string, CComBSTR>> pairs;
  bool multiple = false;     // pairs for the attributes of the named element
  bool contentChanged = false;

  static eLook LookOf(LPCWSTR name) {
    if (NameIs(name, u"ref-id")) return eLook_Reference;
    if (NameIs(name, u"text")) return eLook_Text;
    if (NameIs(name, u"img::path") || NameIs(name, u"img")) return eLook_Picture;
    if (NameIs(name, u"graphics")) return eLook_Graphics;
    return eLook_None;
  }
  // An XML value: its element's name decides the target.
  void XmlRead() {
    const std::u16string_view text(value);
    if (text.find(u'<') == std::u16string_view::npos || text.find(u'>') == std::u16string_view::npos) return;
    xml = text.front() != u'<' && text.back() != u'>' ? u"<text>" + std::u16string(text) + u"</text>"
                                                       : std::u16string(text);
    XMLNodePtr parsed = XMLParse::XMLNodeNew(u"value");
    CComBSTR element;
    if (!parsed.Peek() || FAILED(parsed.Peek()->NodeParse(CComBSTR(xml.c_str()), TRUE)) ||
        FAILED(parsed.Peek()->NodeNameGet(&element)) || element.Length() == 0) {
      xml.clear();  // not XML after all: a plain value
      return;
    }
    std::u16string elementName(element.m_str, element.Length());
    if (_wcsicmp(elementName.c_str(), u"font") == 0) elementName = u"text";
    if (_wcsicmp(elementName.c_str(), u"cg-item") == 0) {
      whole = true;
    } else if (LastSegment(name) == elementName) {
      path = name;
    } else {
      path = Empty(name) ? elementName : std::u16string(name) + u"::" + elementName;
    }
  }
  // Pairs unless the value is a text, a location or a rate; else the one pair of name and value.
  void PairsRead() {
    if (look != eLook_Text && !Empty(value) && Contains(value, u"=") && !IsLocation(value) && !Contains(value, u"rate"))
      pairs = PairsParse(value);
    multiple = !Empty(name) && !pairs.empty();
    if (pairs.empty()) pairs.emplace_back(std::u16string(name), CComBSTR(value));
    if (!Empty(name)) path = name;
  }
};

HRESULT CCoCharGen::SetItemProperties_Int(CCGItem* item, LPCWSTR name, LPCWSTR value, LPCWSTR changeType,
                                         LONG changeMs, LONG delayMs, bool group) {
  if (!item) return E_INVALIDARG;
  if (!name) name = u"";
  if (!value) value = u"";
  if (NameIs(name, u"content")) return ContentPropertySet(item, value, changeMs);
  if (!*name && Contains(value, u"=") && !IsLocation(value) && (Contains(value, u"content") || Contains(value, u"text"))) {
    HRESULT hr = S_OK;
    if (ItemTextLineApply(item, value, changeType, changeMs, delayMs, hr)) return hr;
  }
  PropsChange change;
  change.name = name;
  change.value = value;
  change.changeMs = changeMs;
  change.look = PropsChange::LookOf(name);
  const bool crossFade = (changeMs > 0 || delayMs != 0) && change.look != PropsChange::eLook_None &&
                         CrossFadeStart(item, changeMs, delayMs);
  if (group) {
    std::vector<CComBSTR> members;
    {
      std::lock_guard<std::recursive_mutex> lock(m_csItems);
      for (CCGItem* member : MembersOf(item)) members.emplace_back(member->m_cbsItemID);
    }
    for (const CComBSTR& id : members) RemoveItem_Int(id, 0, false);
  }
  if (change.look == PropsChange::eLook_Reference) ReferenceSet(item, value);
  HRESULT refused = S_OK;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    change.XmlRead();
    if (change.xml.empty()) change.PairsRead();
    item->XMLPropsUpdate();
    // A new content may be a text past the bound: the item then keeps what it had.
    const CCGItem::ContentKept kept =
        change.look != PropsChange::eLook_None || !change.xml.empty() ? item->ContentKeep() : CCGItem::ContentKept{};
    const bool create = change.look == PropsChange::eLook_Text || !change.xml.empty() || change.multiple;
    XMLNodePtr element;
    if (!change.whole && !change.path.empty()) item->Node()->NodeGetByPath(element, change.path.c_str(), create);
    CoXMLNode* target = change.whole ? item->Node() : element.Peek();
    if (target) PropsTargetChange(item, change, target);
    else PropsTopLevelChange(item, change);
    if (change.contentChanged || Contains(name, u"img::frame-"))
      if (item->ContentReloadOrRestore(kept) == ZR_E_TEXT_TOO_LARGE) refused = ZR_E_TEXT_TOO_LARGE;
    // A change of the effects takes hold on the next frame: their level is computed again.
    if (change.whole || Contains(name, u"effects")) item->EffectsRefresh(false);
    m_bItemsChanged.store(true);
  }
  // After a cross-fade the item comes back, with its new content or the one it kept.
  if (crossFade)
    ShowItemWithDelay(item->m_cbsItemID, 1, Contains(changeType, u"wait") ? changeMs + delayMs : delayMs, changeMs);
  return refused;
}

// The text comes last, so that what it is drawn with is in place first.
bool CCoCharGen::ItemTextLineApply(CCGItem* item, LPCWSTR line, LPCWSTR changeType, LONG changeMs, LONG delayMs,
                                   HRESULT& hr) {
  auto pairs = PairsParse(line);
  for (const auto& [key, value] : pairs)
    if (key == u"content") {
      hr = ContentPropertySet(item, value.m_str, changeMs);
      return true;
    }
  const auto text = std::find_if(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == u"text"; });
  if (text == pairs.end()) return false;
  const CComBSTR value = text->second;
  pairs.erase(text);
  if (!pairs.empty()) {
    const std::u16string rest = PairsLine(pairs);
    if (hr = SetItemProperties_Int(item, u"", rest.c_str(), nullptr, 0, 0, false); FAILED(hr)) return true;
  }
  hr = SetItemProperties_Int(item, u"text", value, changeType, changeMs, delayMs, false);
  return true;
}

// The value goes into an element: the whole description, the element named, or one made for it.
void CCoCharGen::PropsTargetChange(CCGItem* item, PropsChange& change, CoXMLNode* target) {
  CoXMLNode* node = item->Node();
  const bool looks = change.look == PropsChange::eLook_Text || change.look == PropsChange::eLook_Picture ||
                     change.look == PropsChange::eLook_Graphics;
  const auto dropAllBut = [&](LPCWSTR keep) {
    for (LPCWSTR other : {u"text", u"img", u"graphics"})
      if (_wcsicmp(other, keep) != 0) CCGItem::DescriptionChildRemove(node, other);
    ReferenceSet(item, nullptr);
    change.contentChanged = true;
  };
  const bool isText = _wcsicmp(target->NameRef(), u"text") == 0;
  if (!*change.value) {
    if (change.whole) {
      node->NodeRemoveAllChildren();
    } else {
      XMLNodePtr parent;
      if (target->ParentGet(parent) && parent.Peek()) parent.Peek()->ChildRemove(target);
    }
    change.contentChanged = looks || change.whole;
  } else if (!change.xml.empty()) {
    if (isText) dropAllBut(u"text");
    else if (change.whole) change.contentChanged = true;
    if (change.look == PropsChange::eLook_Graphics) dropAllBut(u"graphics");
    if (change.look == PropsChange::eLook_Picture) dropAllBut(u"img");
    // The parse takes the element's children and attributes; the element keeps its name.
    target->NodeParse(CComBSTR(change.xml.c_str()), FALSE);
    if (change.whole) XMLParse::PropsStringSet(node, u"id", item->m_cbsItemID, true, false);
  } else if (!change.multiple) {
    const CComBSTR& value = change.pairs.front().second;
    if (isText) {
      dropAllBut(u"text");
      target->NodeRemoveAllChildren();
      target->NodeValueSetStr(value);
    } else if (_wcsicmp(target->NameRef(), u"img") == 0) {
      dropAllBut(u"img");
      target->AttrStringSet(u"path", value, true);
    } else {
      target->NodeValueSetStr(value);
    }
  } else {
    for (const auto& [key, value] : change.pairs) target->AttrStringSet(key.c_str(), value, true);
    if (change.look == PropsChange::eLook_Graphics) dropAllBut(u"graphics");
  }
  item->LoadFromNode();
}

// Attribute paths of the description; "cg-props" values move the base record over the change time.
void CCoCharGen::PropsTopLevelChange(CCGItem* item, PropsChange& change) {
  CoXMLNode* node = item->Node();
  if (!*change.value) {
    XMLParse::PropsRemove(node, change.name);
    item->LoadFromNode();
    return;
  }
  XMLNodePtr scratch = XMLParse::XMLNodeNew(u"cg-item");
  bool props = false;
  for (const auto& [key, value] : change.pairs) {
    if (key == u"ref-id") {
      // A reference names the item at the end of its chain; a name of no item is kept as given.
      if (!item->RefItem()) XMLParse::PropsStringSet(node, u"ref-id", value, true, false);
      continue;
    }
    if (key.find(u"cg-props") != std::u16string::npos || _wcsicmp(key.c_str(), u"bg-color") == 0) {
      if (scratch.Peek()) props |= XMLParse::PropsStringSet(scratch.Peek(), key.c_str(), value, true, false);
      continue;
    }
    XMLParse::PropsStringSet(node, key.c_str(), value, true, false);
    if (_wcsicmp(key.c_str(), u"img::path") == 0) {
      CCGItem::DescriptionChildRemove(node, u"graphics");
      CCGItem::DescriptionChildRemove(node, u"text");
      ReferenceSet(item, nullptr);
      change.contentChanged = true;
    }
  }
  item->LoadFromNode();
  XMLNodePtr cgProps;
  if (!props || !scratch.Peek()->NodeGetByPath(cgProps, u"cg-props", false) || !cgProps.Peek()) return;
  // Base properties set by name move as those of the base record do; a position or size past the
  // bounds is left out, as the base record's setters refuse it.
  CG_ITEM_PROPS_INT record = item->m_cgProps;
  CGPropsRead(cgProps.Peek(), record);
  if (!CGItemSizeAllowed(record.szItem.cx, record.szItem.cy)) record.szItem = item->m_cgProps.szItem;
  if (!CGItemPosAllowed(record.ptPos.x, record.ptPos.y)) record.ptPos = item->m_cgProps.ptPos;
  SetItemProps_Int(item, record, change.changeMs);
}

void CCoCharGen::ReferenceSet(CCGItem* item, LPCWSTR id) {
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItem* content = Empty(id) ? nullptr : FindItem(id);
  while (content && content->RefItem()) content = content->RefItem();
  if (content == item) return;  // an item cannot show itself
  if (content && content->m_bRemove) content = nullptr;
  if (!content) {
    item->m_eType = static_cast<eCG_ItemType>(item->m_eType & ~eCGIT_Reference);
    item->ResetRefItem();
    return;
  }
  item->m_eType = static_cast<eCG_ItemType>(item->m_eType | eCGIT_Reference);
  item->m_szOriginal = content->m_szOriginal;
  item->SetRefItem(content);
  // Those that showed this item's content show the new content.
  const std::vector<CCGItem*> showing = item->ReferencedItems();
  for (CCGItem* other : showing) other->SetRefItem(content);
}

// ---- the public forms ----

HRESULT CCoCharGen::SetItemProperties(BSTR _bsItemID, BSTR _bsPropName, BSTR _bsPropValue, BSTR _bsChangeType,
                                      LONG _nMsecForChange) {
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  return SetItemProperties_Int(item.Get(), _bsPropName, _bsPropValue, _bsChangeType, _nMsecForChange, 0, false);
}

bool CCoCharGen::CrossFadeStart(CCGItem* item, LONG changeMs, LONG delayMs) {
  if (!item->Shown()) return false;
  CCGItemLock source(item), copy;
  CComBSTR copyId;
  // Without a copy the change goes ahead with no fade-out of the old look.
  if (SUCCEEDED(CloneItem_Int(std::move(source), false, &copyId, true, true, nullptr, &copy, nullptr, -1))) {
    copy.Release();
    RemoveItemWithDelay(copyId, delayMs, changeMs);
  }
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CG_ITEM_PROPS_INT hidden = item->PropsInForce();
  hidden.bShowItem = 0;
  SetItemProps_Int(item, hidden, 0);
  return true;
}

HRESULT CCoCharGen::GetItemProperties(BSTR _bsItemID, BSTR _bsPropName, BSTR* _pbsPropValue) {
  if (!_pbsPropValue) return E_POINTER;
  if (!_bsItemID || !*_bsItemID) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  if (const HRESULT hr = item->XMLPropsUpdate(); FAILED(hr)) return hr;
  CoXMLNode* node = item->Node();
  CComBSTR answer;
  if (!_bsPropName || !*_bsPropName || NameIs(_bsPropName, u"cg-full") || NameIs(_bsPropName, u"cg-short")) {
    node->NodeSave(&answer);
  } else if (XMLParse::PropsAttrHas(node, _bsPropName)) {
    XMLParse::PropsGetStr(node, _bsPropName, answer);
  } else {
    XMLNodePtr element;
    if (node->NodeGetByPath(element, _bsPropName, false) && element.Peek()) element.Peek()->NodeSave(&answer);
  }
  if (!answer.m_str || !*answer.m_str) return E_INVALIDARG;
  *_pbsPropValue = answer.Detach();
  return S_OK;
}

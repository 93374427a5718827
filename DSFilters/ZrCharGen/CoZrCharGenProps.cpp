// An item's properties set by name through its description: attribute paths, the base record's
// "cg-props" values, the text, the picture and the reference, and attribute lines of several.
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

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
    std::u16string key(name.m_str, name.Length());
    for (char16_t& c : key) c = static_cast<char16_t>(std::towlower(c));
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

}  // namespace

HRESULT CCoCharGen::SetItemProperties_Int(CCGItem* item, LPCWSTR name, LPCWSTR value, LPCWSTR changeType,
                                         LONG changeMs) {
  if (!item) return E_INVALIDARG;
  if ((!name || !*name) && Contains(value, u"=")) return ItemPairsApply(item, value, changeType, changeMs);
  if (!name || !*name) return S_OK;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  item->XMLPropsUpdate();
  CoXMLNode* node = item->Node();
  if (NameIs(name, u"text") || NameIs(name, u"img::path") || NameIs(name, u"ref-id")) {
    if (const HRESULT hr = ItemContentSet(item, name, value); FAILED(hr)) return hr;
  } else if (Contains(name, u"cg-props")) {
    // Base properties set by name move as those of the base record do.
    XMLNodePtr scratch = XMLParse::XMLNodeNew(u"cg-item");
    XMLNodePtr cgProps;
    if (!scratch.Peek() || !XMLParse::PropsStringSet(scratch.Peek(), name, value ? value : u"", true, false) ||
        !scratch.Peek()->NodeGetByPath(cgProps, u"cg-props", false) || !cgProps.Peek())
      return E_INVALIDARG;
    CG_ITEM_PROPS_INT props = item->m_cgProps;
    CGPropsRead(cgProps.Peek(), props);
    return SetItemProps_Int(item, props, changeMs);
  } else if (!value || !*value) {
    XMLParse::PropsRemove(node, name);
  } else {
    XMLParse::PropsStringSet(node, name, value, true, false);
  }
  m_bItemsChanged.store(true);
  return S_OK;
}

// The text comes last, so that what it is drawn with is in place first.
HRESULT CCoCharGen::ItemPairsApply(CCGItem* item, LPCWSTR line, LPCWSTR changeType, LONG changeMs) {
  const auto pairs = PairsParse(line);
  const CComBSTR* text = nullptr;
  for (const auto& [key, value] : pairs) {
    if (key == u"text") {
      text = &value;
      continue;
    }
    if (const HRESULT hr = SetItemProperties_Int(item, key.c_str(), value, changeType, changeMs); FAILED(hr))
      return hr;
  }
  return text ? SetItemProperties_Int(item, u"text", *text, changeType, changeMs) : S_OK;
}

// A text replaces the picture and a picture the text; the item's content is taken again.
HRESULT CCoCharGen::ItemContentSet(CCGItem* item, LPCWSTR name, LPCWSTR value) {
  CoXMLNode* node = item->Node();
  if (NameIs(name, u"ref-id")) {
    // Drawing another item's picture comes with the references; the name is kept for them.
    if (value && *value)
      XMLParse::PropsStringSet(node, u"ref-id", value, true, false);
    else
      XMLParse::PropsRemove(node, u"ref-id");
    return S_OK;
  }
  CCGItem::DescriptionChildRemove(node, u"graphics");
  if (NameIs(name, u"text")) {
    CCGItem::DescriptionChildRemove(node, u"img");
    XMLNodePtr text;
    if (!node->NodeGetByPath(text, u"text", true) || !text.Peek()) return E_OUTOFMEMORY;
    text.Peek()->NodeRemoveAllChildren();
    text.Peek()->NodeValueSetStr(value ? value : u"");
  } else {
    CCGItem::DescriptionChildRemove(node, u"text");
    if (value && *value)
      XMLParse::PropsStringSet(node, u"img::path", value, true, false);
    else
      XMLParse::PropsRemove(node, u"img::path");
  }
  return item->ContentReload();
}

// ---- the public forms ----

HRESULT CCoCharGen::SetItemProperties(BSTR _bsItemID, BSTR _bsPropName, BSTR _bsPropValue, BSTR _bsChangeType,
                                      LONG _nMsecForChange) {
  CCGItemLock item;
  if (const HRESULT hr = ItemFind(_bsItemID, true, item); FAILED(hr)) return hr;
  const bool lookChange = NameIs(_bsPropName, u"text") || NameIs(_bsPropName, u"img::path") ||
                          NameIs(_bsPropName, u"img") || NameIs(_bsPropName, u"graphics") ||
                          NameIs(_bsPropName, u"ref-id");
  const bool crossFade = lookChange && _nMsecForChange > 0 && CrossFadeStart(item.Get(), _nMsecForChange);
  const HRESULT hr = SetItemProperties_Int(item.Get(), _bsPropName, _bsPropValue, _bsChangeType, _nMsecForChange);
  if (crossFade) {
    const LONG delay = Contains(_bsChangeType, u"wait") ? _nMsecForChange : 0;
    ShowItemWithDelay(item->m_cbsItemID, 1, delay, _nMsecForChange);
  }
  return hr;
}

bool CCoCharGen::CrossFadeStart(CCGItem* item, LONG changeMs) {
  if (!item->Shown()) return false;
  CCGItemLock source(item), copy;
  CComBSTR copyId;
  if (SUCCEEDED(CloneItem_Int(std::move(source), false, &copyId, true, true, nullptr, &copy, nullptr, -1))) {
    copy.Release();
    RemoveItem(copyId, changeMs);
  }
  // Hidden at once either way, so that the new look fades in.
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

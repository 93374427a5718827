// IVxAttributes of the node template (slots 3 to 23): the attributes of one node, addressed by
// property paths ("a::b::attr"), over the typed access functions and the information scheme.
// Included by the sources that instantiate the interface templates.
#pragma once
#include <memory>
#include <string>

#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "windows.h"

namespace XMLParse {

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesGetCount(LONG* _pnCount) {
  try {
    const LONG count = Node()->AttrCount();
    if (_pnCount) *_pnCount = count;
    return count ? S_OK : S_FALSE;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesGetByIndex(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsValue) {
  try {
    TNode* node = Node();
    CComBSTR name, value;
    {
      CRWSynchroLock lock(node->AttrLock(), false);
      if (_nIndex < 0 || _nIndex >= node->AttrCount()) return kXMLHrBadIndex;
      const LPCWSTR stored = node->AttrNameGetByIndex(_nIndex, _pbsName ? std::addressof(name) : nullptr);
      if (!stored || !*stored) return kXMLHrBadIndex;
      if (_pbsValue) node->AttrGetByIndexStr(_nIndex, std::addressof(value));
    }
    if (_pbsName) *_pbsName = name.Detach();
    if (_pbsValue) *_pbsValue = value.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesRemove(BSTR _bsName) {
  try {
    return PropsRemove(Node(), _bsName) ? S_OK : kXMLHrNotFound;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesRemoveAll() {
  try {
    Node()->AttrRemove();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesStringSet(BSTR _bsName, BSTR _bsValue) {
  try {
    return PropsStringSet(Node(), _bsName, _bsValue, true, false) ? S_OK : E_INVALIDARG;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesBoolSet(BSTR _bsName, LONG _bValue) {
  try {
    const BYTE value = _bValue ? 1 : 0;
    return PropsBoolSet(Node(), _bsName, &value, true, false) ? S_OK : E_INVALIDARG;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesIntSet(BSTR _bsName, LONG _nValue) {
  try {
    const INT value = _nValue;
    return PropsIntSet(Node(), _bsName, &value, true, false) ? S_OK : E_INVALIDARG;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesDoubleSet(BSTR _bsName, DOUBLE _dblValue) {
  try {
    const double value = _dblValue;
    return PropsDoubleSet(Node(), _bsName, &value, true, false) ? S_OK : E_INVALIDARG;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesHave(BSTR _bsName, LONG* _pbHave, BSTR* _pbsValueOrDefault) {
  try {
    CComBSTR text;
    BYTE found = 0;
    PropsGetStr(Node(), _bsName, text, nullptr, &found);
    if (_pbHave) *_pbHave = found ? 1 : 0;
    if (found) {
      if (_pbsValueOrDefault) *_pbsValueOrDefault = text.Detach();
      return S_OK;
    }
    // Absent: the scheme's default, when a description of the attribute exists.
    this->AttributesInfoGet(_bsName, eVxIT_Default, _pbsValueOrDefault);
    return S_FALSE;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesStringGet(BSTR _bsName, BSTR* _pbsValue) {
  try {
    if (!_pbsValue) return E_POINTER;
    CComBSTR text;
    BYTE found = 0;
    PropsGetStr(Node(), _bsName, text, nullptr, &found);
    if (!found) return kXMLHrNotFound;
    *_pbsValue = text.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesIntGet(BSTR _bsName, LONG* _pnValue) {
  try {
    if (!_pnValue) return E_POINTER;
    BYTE found = 0;
    *_pnValue = PropsIntGet(Node(), _bsName, 0, &found);
    return found ? S_OK : kXMLHrNotFound;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesBoolGet(BSTR _bsName, LONG* _pbValue) {
  try {
    if (!_pbValue) return E_POINTER;
    BYTE found = 0;
    *_pbValue = PropsBoolGet(Node(), _bsName, 0, &found) ? 1 : 0;
    return found ? S_OK : kXMLHrNotFound;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesDoubleGet(BSTR _bsName, DOUBLE* _pdblValue) {
  try {
    if (!_pdblValue) return E_POINTER;
    BYTE found = 0;
    *_pdblValue = PropsDoubleGet(Node(), _bsName, 0.0, &found);
    return found ? S_OK : kXMLHrNotFound;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesMultipleSet(BSTR _bsAttributesList, eVxUpdateType _eUpdateType) {
  try {
    if (!_bsAttributesList) return E_INVALIDARG;
    if (!*_bsAttributesList) return S_OK;  // nothing applied, nothing cleared
    // Names are paths (nodes created on the way); bare names are skipped. S_FALSE tells that the
    // list held at least one pair.
    const bool applied = static_cast<XMLNodeImpl<TNode, TNodePtr>*>(Node())->AttributesMultipleSet(_bsAttributesList, nullptr, false, _eUpdateType, true);
    return applied ? S_FALSE : S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesSave(BSTR* _pbsAttributesList) {
  try {
    if (!_pbsAttributesList) return E_POINTER;
    return static_cast<XMLNodeImpl<TNode, TNodePtr>*>(Node())->AttributesSave(_pbsAttributesList);
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesClone(IVxAttributes** _ppClone) {
  try {
    TNodePtr clonePtr;
    const HRESULT hr = Node()->CloneAttributes(clonePtr);
    if (FAILED(hr)) return hr;
    XMLHeld<TNode> clone(clonePtr);
    clonePtr.Release();
    if (!clone) return E_OUTOFMEMORY;
    // Without an out pointer the query fails and the clone goes with its last reference.
    return static_cast<I*>(clone.get())->QueryInterface(IID_IVxAttributes, reinterpret_cast<void**>(_ppClone));
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesSet(IVxAttributes* _pSource, eVxUpdateType _eUpdateType) {
  try {
    if (!_pSource) return E_INVALIDARG;
    TNode* node = Node();
    // Copying a node onto itself changes nothing (and must not clear it first).
    if (TNode::FromUnknown(_pSource) == node) return S_OK;
    if (_eUpdateType == eVxUT_ClearDest) node->AttrRemove();
    // The source is walked through its interface, without holding any lock of this node.
    LONG count = 0;
    if (FAILED(_pSource->AttributesGetCount(&count))) count = 0;
    for (LONG i = 0; i < count; ++i) {
      CComBSTR name, value;
      if (FAILED(_pSource->AttributesGetByIndex(i, &name, &value))) continue;
      if (!name.m_str || !*name.m_str) continue;
      if (_eUpdateType == eVxUT_AddNew && PropsAttrHas(node, name.m_str)) continue;
      // Nodes on the name's path must exist already; single failures are not reported.
      PropsStringSet(node, name.m_str, value.m_str, false, false);
    }
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesInfoGetCount(LONG* _pnCount) {
  try {
    if (!_pnCount) return E_POINTER;
    INT count = 0;
    TNodePtr scheme;
    Node()->AttributesInfo(scheme, &count);
    *_pnCount = count;
    return count > 0 ? S_OK : S_FALSE;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesInfoGetByIndex(LONG _nIndex, BSTR* _pbsName) {
  try {
    if (_nIndex < 0) return E_INVALIDARG;
    if (!_pbsName) return E_POINTER;
    INT index = _nIndex;
    TNodePtr schemePtr;
    if (!Node()->AttributesInfo(schemePtr, nullptr, &index)) return kXMLHrBadIndex;
    XMLHeld<TNode> scheme(schemePtr);
    if (!scheme || scheme->ChildCountVisible() < index) return kXMLHrBadIndex;
    TNodePtr entryPtr;
    if (!scheme->ChildGetByIndex(index, entryPtr)) return kXMLHrNotFound;
    XMLHeld<TNode> entry(entryPtr);
    if (!entry) return kXMLHrNotFound;
    CComBSTR name;
    entry->NameGet(name);
    *_pbsName = name.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesInfoGet(BSTR _bsName, eVxInfoType _eType, BSTR* _pbsInfo) {
  try {
    if (!_bsName || !*_bsName || _eType < eVxIT_Help || _eType > eVxIT_Dynamic) return E_INVALIDARG;
    // Entry attributes by information type.
    static const LPCWSTR kInfoNames[] = {u"help", u"type", u"default", u"values", u"min", u"max", u"dynamic"};
    TNode* node = Node();
    TNodePtr entryPtr, holderPtr;
    if (!node->AttrInfoFind(_bsName, entryPtr, &holderPtr)) return S_FALSE;
    CComBSTR text;
    bool found = false;
    BYTE has = 0;
    XMLHeld<TNode> entry(entryPtr);
    if (_eType == eVxIT_Help) {
      entry->NodeValueGetStr(text);
      found = text.Length() > 0;
      if (!found) {
        text.Empty();
        PropsGetStr(entry.get(), u"help", text, nullptr, &has);
        found = has != 0;
      }
    } else {
      PropsGetStr(entry.get(), kInfoNames[_eType], text, nullptr, &has);
      found = has != 0;
    }
    if (_eType == eVxIT_Values && !found) {
      // The values as the entry's children; an entry without children may name another entry by
      // "select_from", whose "values" then serve (its children do not).
      TNodePtr listPtr = entryPtr;
      const INT visible = entry->ChildCountVisible();
      if (visible == 0) {
        CComBSTR selectFrom;
        BYTE hasSelect = 0;
        PropsGetStr(entry.get(), u"select_from", selectFrom, nullptr, &hasSelect);
        if (hasSelect) {
          listPtr.Release();
          XMLHeld<TNode> holder(holderPtr);
          if (holder) holder->NodeGetByPath(listPtr, selectFrom.m_str, false);
          XMLHeld<TNode> source(listPtr);
          if (source) {
            PropsGetStr(source.get(), u"values", text, nullptr, &has);
            found = has != 0;
          }
        }
      }
      if (!found && !listPtr.IsEmpty()) {
        if (PropsAttrHas(node, u"ndi_version", true) && PropsAttrHas(node, u"line-in-split", true)) {
          text.Empty();
          PropsGetStr(node, u"line-in-split", text);
          found = true;
        } else if (visible > 0) {
          XMLHeld<TNode> source(listPtr);
          std::u16string list;
          for (INT i = 0; i < visible; ++i) {
            TNodePtr childPtr;
            if (!source->ChildGetByIndex(i, childPtr)) break;
            XMLHeld<TNode> child(childPtr);
            CComBSTR childName;
            child->NameGet(childName);
            if (childName.m_str) list.append(childName.m_str, childName.Length());
            list.push_back(u'|');
          }
          text.Empty();
          text.Attach(SysAllocStringLen(list.data(), static_cast<UINT>(list.size())));
          if (!text) throw static_cast<HRESULT>(E_OUTOFMEMORY);
          found = true;
        }
      }
    }
    if (_pbsInfo) *_pbsInfo = text.Detach();
    return found ? S_OK : S_FALSE;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class TNode, class TNodePtr, class I>
HRESULT IVxAttributesImpl<TNode, TNodePtr, I>::AttributesValuesInfoGet(BSTR _bsName, BSTR _bsValue, BSTR _bsInfoType,
                                                                      BSTR* _pbsInfo) {
  try {
    if (!_bsName || !*_bsName || !_bsValue || !*_bsValue) return E_INVALIDARG;
    TNodePtr entryPtr;
    if (!Node()->AttrValueInfoFind(_bsName, _bsValue, entryPtr)) return S_FALSE;
    XMLHeld<TNode> entry(entryPtr);
    CComBSTR text;
    if (_bsInfoType && *_bsInfoType)
      PropsGetStr(entry.get(), _bsInfoType, text);
    else
      entry->NodeValueGetStr(text);
    if (!_pbsInfo) return E_POINTER;
    *_pbsInfo = text.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

}  // namespace XMLParse

// XMLNodeImpl members of the property strings: applying a property string to a node and saving a
// node to a file. Included only by the sources that instantiate XMLNodeImpl.
#pragma once
#include "XML/XMLNode.h"
#include "XML/XMLPropsString.h"

namespace XMLParse {

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::PropsSetFromString(LPCWSTR text) {
  switch (PropsStringKindGet(text)) {
    case eVxPS_Empty:
      Clear();
      return S_OK;
    case eVxPS_Value:
      NodeValueSetStr(text);
      return S_OK;
    case eVxPS_XML: {
      const HRESULT hr = ParseElement(text, nullptr, false);
      return FAILED(hr) ? hr : S_OK;
    }
    case eVxPS_Attributes:
      break;
  }
  return AttributesMultipleSet(text, nullptr, false, eVxUT_Update, true) ? S_OK : E_FAIL;
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::NodeSaveFile(LPCWSTR path, bool utf16, LPCWSTR header) {
  CComBSTR xml;
  const HRESULT hr = NodeSaveXML(&xml);
  if (FAILED(hr)) return hr;
  if (!path || !*path) return S_OK;
  return PropsFileWriteReplace(path, xml.m_str, utf16, header);
}

}  // namespace XMLParse

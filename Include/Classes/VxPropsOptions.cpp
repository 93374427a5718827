// Option lists of the property interface and the whole-tree XML text of a property node.
#include "Classes/VxPropsOptions.h"

namespace VxPropsHelper {

HRESULT SplitOptions(LPCWSTR text, CBStrArray& list) {
  if (!text || !*text) return E_INVALIDARG;
  LPCWSTR p = text;
  while (*p) {
    LPCWSTR end = p;
    while (*end && *end != u'|') ++end;
    list.AddCopy(p, static_cast<INT>(end - p), false);
    while (*end == u'|') ++end;
    p = end;
  }
  return S_OK;
}

}  // namespace VxPropsHelper

HRESULT PropsNodeXMLGet(XMLNodePtr node, BSTR* xml) {
  if (!xml) return E_POINTER;
  CoXMLNode* object = node.Get();
  if (!object) return E_INVALIDARG;
  const HRESULT hr = object->NodeSaveXML(xml);
  node.Release();
  object->Release();
  return hr;
}

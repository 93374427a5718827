// Option lists of the property interface and the whole-tree XML text of a property node.
#include "Devices/VxPropsOptions.h"

namespace VxPropsHelper {

HRESULT SplitOptions(LPCWSTR text, CBStrArray& list) {
  return SplitAt(text, list, [](WCHAR c) { return c == u'|'; }, false);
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

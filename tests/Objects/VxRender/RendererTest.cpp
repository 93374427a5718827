#include "RendererTest.h"

#include "RendererDefaults.h"
#include "XML/XMLProps.h"

namespace renderer_test {

HRESULT RendererRig::Make(const std::vector<std::pair<std::u16string, std::u16string>>& keys) {
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
  if (tree.IsEmpty()) return E_OUTOFMEMORY;
  RendererDefaultsDeclare(tree.Peek());
  XMLParse::PropsStringSet(tree, u"object.hook_quit", u"false", true, false);
  for (const auto& [key, value] : keys) XMLParse::PropsStringSet(tree, key.c_str(), value.c_str(), true, false);
  auto create = [this](CComExternal<IQvDevice>& holder, REFCLSID clsid, bool) -> HRESULT {
    tried.push_back({holder.DirectNameGet(), clsid});
    for (auto& [id, device] : devices)
      if (IsEqualGUID(id, clsid)) return holder.Attach(static_cast<IQvDevice*>(device.p));
    return REGDB_E_CLASSNOTREG;
  };
  auto direct = [this](LPCWSTR, REFCLSID, IQvDevice** out) -> HRESULT {
    if (!asio) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *out = asio;
    (*out)->AddRef();
    return S_OK;
  };
  return CCoQvRenderer::CreateForTree(tree, &renderer.p, create, direct);
}

}  // namespace renderer_test

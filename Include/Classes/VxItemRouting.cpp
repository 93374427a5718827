#include "Classes/VxItemRouting.h"

#include "Base/VxModule.h"

namespace {

// Always served by the inner object.
constexpr LPCWSTR kFixedKeys[] = {u"loop",          u"maintain_ar",     u"forward",     u"full_screen", u"preview.type",
                                  u"preview.title", u"preview.show_cc", u"active_frc", u"deinterlace"};
// Nodes of the inner object: routed for every access but a plain get, which reads the item's own.
constexpr LPCWSTR kBareNames[] = {u"device", u"object", u"file", u"cs", u"stat", u"audio"};
constexpr LPCWSTR kPrefixes[] = {u"device::", u"object::", u"file::", u"audio::", u"cs::", u"stat::"};

bool StartsWithNoCase(LPCWSTR text, LPCWSTR prefix) { return _wcsnicmp(text, prefix, lstrlenW(prefix)) == 0; }

}  // namespace

HRESULT PropsTargetQuery(IUnknown* object, bool frameLevel, CVxPropsTarget& target) {
  void* found = nullptr;
  const HRESULT hr = object->QueryInterface(frameLevel ? IID_IQvProps : IID_IVxProps, &found);
  if (FAILED(hr) || !found) return FAILED(hr) ? hr : E_NOINTERFACE;
  // IQvProps is an IVxProps with its own identifier: both are held through the IVxProps part.
  target.m_pProps.Attach(static_cast<IVxProps*>(found));
  return hr;
}

bool ItemKeyIsInner(LPCWSTR key, INT access, bool mixerItem) {
  if (!key || !*key) return false;
  for (LPCWSTR fixed : kFixedKeys)
    if (lstrcmpiW(key, fixed) == 0) return true;
  for (LPCWSTR name : kBareNames) {
    if (lstrcmpiW(key, name) != 0) continue;
    if (mixerItem && name == kBareNames[5]) break;  // a mixer item keeps "audio" itself
    if (access != eVxPA_Get) return true;
    break;  // a plain get of a bare name: the prefixes cannot match it either
  }
  for (LPCWSTR prefix : kPrefixes)
    if (StartsWithNoCase(key, prefix)) return true;
  return false;
}

bool ItemKeyRuntime(LPCWSTR key, INT access, CComBSTR& runtimeKey) {
  if (!key || !*key) return false;
  if (lstrcmpiW(key, u"runtime") == 0) {
    if (access == eVxPA_Get) return false;
    runtimeKey.Empty();
    return true;
  }
  if (!StartsWithNoCase(key, u"runtime::")) return false;
  runtimeKey = key + 9;
  return true;
}

bool ItemKeyRuntime(LPCWSTR key, INT access) {
  CComBSTR unused;
  return ItemKeyRuntime(key, access, unused);
}

HRESULT ItemPropsRedirectFrom(IUnknown* inner, IUnknown* factory, bool mixerItem, BSTR key, INT access,
                              bool frameLevel, CVxPropsTarget& target) {
  if (inner) {
    if (ItemKeyIsInner(key, access, mixerItem)) {
      CVxPropsTarget found;
      const HRESULT hr = PropsTargetQuery(inner, frameLevel, found);
      if (SUCCEEDED(hr)) {
        target = std::move(found);
        return hr;
      }
      // The inner object does not serve this interface: the runtime rules below still apply.
    } else if (target.m_pProps) {
      return S_FALSE;
    }
  } else if (target.m_pProps) {
    return S_FALSE;
  }

  CComBSTR runtimeKey;
  if (!ItemKeyRuntime(key, access, runtimeKey)) return S_FALSE;
  if ((access == eVxPA_Set || access == eVxPA_Remove) && PropsRuntimeKeyIsLocked(key)) return E_ACCESSDENIED;
  if (!factory) return S_FALSE;
  CComQIPtr<IQvProps> runtime(factory);
  if (!runtime) return S_FALSE;
  CVxPropsTarget found;
  const HRESULT hr = PropsTargetQuery(runtime, frameLevel, found);
  if (FAILED(hr)) return hr;
  if (!found.KeySet(runtimeKey.m_str)) return E_OUTOFMEMORY;
  target = std::move(found);
  return hr;
}

HRESULT ItemPropsRedirect(IUnknown* inner, bool mixerItem, BSTR key, INT access, bool frameLevel,
                          CVxPropsTarget& target) {
  // No key of the inner object is a runtime key, so the factory is needed for runtime keys only.
  IUnknown* factory = ItemKeyRuntime(key, access) ? QvFactory_Get() : nullptr;
  return ItemPropsRedirectFrom(inner, factory, mixerItem, key, access, frameLevel, target);
}

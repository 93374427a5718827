// IVxPropsHostRedirector<T>: the property template over the object's own tree, with keys that begin
// "host::current", "host::next" or "host::background" served by the object that hosts it (the
// overlay), the rest after "host::" as the host's key. T may hide:
//   HRESULT BrowserPropsGet_I(BSTR name, BSTR* value)   S_OK / S_FALSE answered, E_NOTIMPL not a browser key
//   void BrowserPropsSet_I(BSTR name)                   after the tree stored a value
#pragma once
#include <shared_mutex>

#include "Devices/VxPropsImpl.h"

// The host's property interface for a "host::" key, and the key it answers to ("current::x" for
// "host::current::x"); false for other keys or without a host.
template <class I>
bool HostPropsResolve(IUnknown* host, BSTR key, CComPtr<I>& props, CComBSTR& hostKey) {
  if (!host || !key) return false;
  static const char16_t* const kPrefixes[] = {u"host::current", u"host::next", u"host::background"};
  std::u16string_view name(key);
  for (const char16_t* prefix : kPrefixes) {
    std::u16string_view p(prefix);
    if (name.size() < p.size() || name.substr(0, p.size()) != p) continue;
    if (name.size() > p.size() && name.substr(p.size(), 2) != u"::") continue;
    if (FAILED(host->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&props.p))) || !props) return false;
    hostKey = CComBSTR(static_cast<int>(name.size() - 6), key + 6);  // after "host::"
    return true;
  }
  return false;
}

template <class T>
class IVxPropsHostRedirector : public IVxPropsImpl<T, IQvProps> {
  using Base = IVxPropsImpl<T, IQvProps>;

 public:
  IVxPropsHostRedirector() { this->m_pXMLProps = XMLParse::XMLNodeNew(u"m-props"); }

  // The hosting object (null: none); the old one is released outside the lock.
  void HostSet(IUnknown* host) {
    CComPtr<IUnknown> old;
    {
      std::unique_lock lock(m_lockHost);
      old.p = m_pHost;
      m_pHost = host;
      if (m_pHost) m_pHost->AddRef();
    }
  }
  CComPtr<IUnknown> HostGet() {
    std::shared_lock lock(m_lockHost);
    return CComPtr<IUnknown>(m_pHost);
  }
  ~IVxPropsHostRedirector() { HostSet(nullptr); }

  HRESULT HostVxPropsGet(BSTR key, CVxPropsTarget& target) { return HostTarget<IVxProps>(key, target); }
  HRESULT HostQvPropsGet(BSTR key, CVxPropsTarget& target) { return HostTarget<IQvProps>(key, target); }
  HRESULT PropsRedirectVx_I(BSTR key, INT, CVxPropsTarget& target) { return HostVxPropsGet(key, target); }
  HRESULT PropsRedirectQv_I(BSTR key, INT, CVxPropsTarget& target) { return HostQvPropsGet(key, target); }

  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override {
    if (_pbsPropValue) {
      const HRESULT hr = static_cast<T*>(this)->BrowserPropsGet_I(_bsPropName, _pbsPropValue);
      if (hr != E_NOTIMPL) return hr;
    }
    return Base::PropsGet(_bsPropName, _pbsPropValue);
  }
  STDMETHOD(PropsSet)(BSTR _bsPropName, BSTR _bsPropValue) override {
    const HRESULT hr = Base::PropsSet(_bsPropName, _bsPropValue);
    if (SUCCEEDED(hr)) static_cast<T*>(this)->BrowserPropsSet_I(_bsPropName);
    return hr;
  }

  HRESULT BrowserPropsGet_I(BSTR, BSTR*) { return E_NOTIMPL; }
  void BrowserPropsSet_I(BSTR) {}

 private:
  template <class I>
  HRESULT HostTarget(BSTR key, CVxPropsTarget& target) {
    CComPtr<I> props;
    CComBSTR hostKey;
    if (!HostPropsResolve<I>(HostGet(), key, props, hostKey)) return S_FALSE;
    target.m_pProps = static_cast<IVxProps*>(props.p);
    target.KeySet(hostKey);
    return S_OK;
  }

  std::shared_mutex m_lockHost;
  IUnknown* m_pHost = nullptr;
};

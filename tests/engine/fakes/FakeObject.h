// The base of the engine's fakes of live sources, mixers and writers: a recorder with the object
// shell, settings that read back what was set, and the shared format face. The property
// fake::state gives the state ObjectStateGet reports (a number; stopped by default), and
// fake::formats limits the video format list to its first entries.
#pragma once
#include <map>
#include <mutex>
#include <string>

#include "FakeFormat.h"
#include "FakeRecorder.h"
#include "atlbase.h"
#include "win/utf.h"

// A fake playlist item named `name` (its journal lines go under it) opened on `path`.
CComPtr<IVxItem> FakeItemMake(const std::u16string& name, const std::u16string& path);

class CFakeObject : public CFakeRecorder, public IVxObject, public IVxProps, public CFakeFormat {
 public:
  explicit CFakeObject(std::u16string_view className)
      : CFakeRecorder(className), CFakeFormat(static_cast<CFakeRecorder&>(*this)) {}

  // ---- IVxObject ----
  STDMETHOD(ObjectNameSet)(BSTR name) override {
    const HRESULT hr = Call(u"ObjectNameSet", FakeText(name));
    NameSet(FakeText(name));
    return hr;
  }
  STDMETHOD(ObjectNameGet)(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(Name().c_str());
    return S_OK;
  }
  STDMETHOD(ObjectStart)(IUnknown* source) override { return Call(u"ObjectStart", source ? u"source" : u"none"); }
  STDMETHOD(ObjectClose)() override { return Call(u"ObjectClose"); }
  STDMETHOD(ObjectStateGet)(eVxState* state) override {
    if (!state) return E_POINTER;
    const std::u16string scripted = Prop(u"fake::state");
    *state = scripted.empty() ? eVxS_Stopped : static_cast<eVxState>(std::stol(corvane::win::ToUtf8(scripted)));
    return S_OK;
  }
  STDMETHOD(ObjectCallbackSet)(IVxCallback* callback, LONGLONG user) override {
    return Call(u"ObjectCallbackSet", (callback ? u"sink," : u"none,") + corvane::win::ToUtf16(std::to_string(user)));
  }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCommandExecute)(BSTR, BSTR, IUnknown*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectFrameGet)(IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return E_NOTIMPL; }

  // ---- IVxProps ----
  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    const HRESULT hr = Call(u"PropsSet", FakeText(name) + u"," + FakeText(value));
    std::lock_guard lock(m_lock);
    m_props[FakeText(name)] = FakeText(value);
    if (FakeText(name) == u"fake::formats") VideoListLimit(std::stol(corvane::win::ToUtf8(FakeText(value))));
    return hr;
  }
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocString(Prop(FakeText(name)).c_str());
    return S_OK;
  }
  STDMETHOD(PropsGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsGetByIndex)(BSTR, LONG, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsRemove)(BSTR name) override { return Call(u"PropsRemove", FakeText(name)); }
  STDMETHOD(PropsInfoGet)(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetByIndex)(BSTR, LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionSetByIndex)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGet)(BSTR, LONG*, BSTR*, BSTR*) override { return E_NOTIMPL; }

 protected:
  std::u16string Prop(const std::u16string& key) {
    std::lock_guard lock(m_lock);
    const auto found = m_props.find(key);
    return found == m_props.end() ? std::u16string() : found->second;
  }

  std::mutex m_lock;
  std::map<std::u16string, std::u16string> m_props;
};

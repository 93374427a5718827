// The fake live source: a recording stand-in with device lists per type, the chosen device of
// each type, settings and a state. Its lists:
//   video           "<None>", "Camera 1", "Camera 2"
//   video::line-in  "SDI", "HDMI"
//   audio           "<No Audio>", "<From Video>"
//   ext_audio       "<No External Audio>", "Mic 1", "Mic 2"
// The property fake::state gives the state ObjectStateGet reports (a number; stopped by default);
// every other property reads back what was set, so a test can set the statistics it reports.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "EngineFakes.h"
#include "FakeRecorder.h"
#include "atlcom.h"
#include "win/utf.h"

namespace {

using corvane::win::ToUtf16;

const std::vector<std::u16string>& DeviceList(const std::u16string& type) {
  static const std::map<std::u16string, std::vector<std::u16string>> lists = {
      {u"video", {u"<None>", u"Camera 1", u"Camera 2"}},
      {u"video::line-in", {u"SDI", u"HDMI"}},
      {u"audio", {u"<No Audio>", u"<From Video>"}},
      {u"ext_audio", {u"<No External Audio>", u"Mic 1", u"Mic 2"}},
  };
  static const std::vector<std::u16string> none;
  const auto found = lists.find(type);
  return found == lists.end() ? none : found->second;
}

class ATL_NO_VTABLE CFakeLive : public CComObjectRootEx<CComMultiThreadModel>,
                                public CComCoClass<CFakeLive, &CLSID_EngineFakeLive>,
                                public CFakeRecorder,
                                public IVxObject,
                                public IVxProps,
                                public IVxDevice {
 public:
  CFakeLive() : CFakeRecorder(u"live") {}
  DECLARE_NOT_AGGREGATABLE(CFakeLive)
  BEGIN_COM_MAP(CFakeLive)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxDevice)
  END_COM_MAP()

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
    return Call(u"ObjectCallbackSet", (callback ? u"sink," : u"none,") + ToUtf16(std::to_string(user)));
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

  // ---- IVxDevice ----
  STDMETHOD(DeviceGetCount)(LONG, BSTR type, LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(DeviceList(FakeText(type)).size());
    return S_OK;
  }
  STDMETHOD(DeviceGetByIndex)(LONG, BSTR type, LONG index, BSTR* name, BSTR* description) override {
    const auto& list = DeviceList(FakeText(type));
    if (index < 0 || index >= static_cast<LONG>(list.size())) return E_INVALIDARG;
    if (name) *name = SysAllocString(list[static_cast<size_t>(index)].c_str());
    if (description) *description = SysAllocString(u"");
    return S_OK;
  }
  STDMETHOD(DeviceSet)(BSTR type, BSTR name, BSTR param) override {
    {
      std::lock_guard lock(m_lock);
      m_devices[FakeText(type)] = FakeText(name);
    }
    return Call(u"DeviceSet", FakeText(type) + u"," + FakeText(name) + u"," + FakeText(param));
  }
  STDMETHOD(DeviceGet)(BSTR type, BSTR* name, BSTR* param, LONG* index) override {
    std::u16string chosen;
    {
      std::lock_guard lock(m_lock);
      const auto found = m_devices.find(FakeText(type));
      if (found != m_devices.end()) chosen = found->second;
    }
    if (name) *name = SysAllocString(chosen.c_str());
    if (param) *param = SysAllocString(u"");
    if (index) *index = -1;
    return S_OK;
  }
  STDMETHOD(DeviceShowProps)(BSTR, BSTR, LONGLONG) override { return E_NOTIMPL; }

 private:
  std::u16string Prop(const std::u16string& key) {
    std::lock_guard lock(m_lock);
    const auto found = m_props.find(key);
    return found == m_props.end() ? std::u16string() : found->second;
  }

  std::mutex m_lock;
  std::map<std::u16string, std::u16string> m_props;
  std::map<std::u16string, std::u16string> m_devices;
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_EngineFakeLive, CFakeLive)

// Corvane.TestLive.x64: a recording live object for the playlist item tests (the recording preview
// object is the module Corvane.TestPreview.x64: FakePreview.cpp).
#include <string>

#include "FakeLive.h"
#include "FakeRecorder.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"
#include "com/module.h"

namespace {

class ATL_NO_VTABLE CFakeLive : public CComObjectRootEx<CComMultiThreadModel>,
                                public CComCoClass<CFakeLive, &CLSID_TestFakeLive>,
                                public IVxObject,
                                public IVxDevice,
                                public CFakeRecorder,
                                public IVxPersist {
 public:
  DECLARE_NOT_AGGREGATABLE(CFakeLive)
  BEGIN_COM_MAP(CFakeLive)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxDevice)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPersist)
  END_COM_MAP()

  // ---- IVxObject ----
  STDMETHOD(ObjectNameSet)(BSTR name) override {
    Record(u"ObjectNameSet", name);
    std::lock_guard lock(m_lock);
    m_name = Text(name);
    return S_OK;
  }
  STDMETHOD(ObjectNameGet)(BSTR* name) override {
    if (!name) return E_POINTER;
    std::lock_guard lock(m_lock);
    *name = SysAllocString(m_name.c_str());
    return S_OK;
  }
  STDMETHOD(ObjectStart)(IUnknown*) override { return Record(u"ObjectStart", nullptr); }
  STDMETHOD(ObjectClose)() override { return Record(u"ObjectClose", nullptr); }
  STDMETHOD(ObjectStateGet)(eVxState* state) override {
    if (!state) return E_POINTER;
    *state = eVxS_Running;
    return S_OK;
  }
  STDMETHOD(ObjectCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCommandExecute)(BSTR command, BSTR, IUnknown*, BSTR*) override {
    return Record(u"ObjectCommandExecute", command);
  }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectFrameGet)(IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return E_NOTIMPL; }

  // ---- IVxDevice ----
  STDMETHOD(DeviceGetCount)(LONG, BSTR, LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHOD(DeviceGetByIndex)(LONG, BSTR, LONG, BSTR*, BSTR*) override { return E_INVALIDARG; }
  STDMETHOD(DeviceSet)(BSTR type, BSTR name, BSTR) override {
    return Record(u"DeviceSet", (Text(type) + u"," + Text(name)).c_str());
  }
  STDMETHOD(DeviceGet)(BSTR, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(DeviceShowProps)(BSTR, BSTR, LONGLONG) override { return E_NOTIMPL; }

  // ---- IVxPersist: loads are recorded with their text ----
  STDMETHOD(PersistSaveToFile)(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PersistSaveToString)(BSTR, BSTR*, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PersistLoad)(BSTR, BSTR xml, BSTR) override { return Record(u"PersistLoad", xml); }

 private:
  std::u16string m_name;
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_TestFakeLive, CFakeLive)
// It also stands in for the live class that breaks and playlists create by its identifier.
OBJECT_ENTRY_AUTO(CLSID_VxLive, CFakeLive)

CORVANE_COM_MODULE_ENTRY_POINTS()

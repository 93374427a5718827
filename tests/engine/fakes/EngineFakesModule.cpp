// Corvane.EngineFakes.x64: the recording media objects, frame factory, sink and journal.
#include "EngineFakes.h"
#include "FakeRecorder.h"
#include "TypeLib/Quorvel.h"
#include "atlcom.h"
#include "com/module.h"
#include "win/utf.h"

namespace {

std::u16string Number(LONGLONG n) { return corvane::win::ToUtf16(std::to_string(n)); }

// A media object: records every call of its shell, settings and device choice.
template <class T, const CLSID* Clsid>
class ATL_NO_VTABLE CFakeMedia : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<T, Clsid>,
                                 public CFakeRecorder,
                                 public IVxObject,
                                 public IVxProps,
                                 public IVxDevice {
 public:
  explicit CFakeMedia(std::u16string_view className) : CFakeRecorder(className) {}
  DECLARE_NOT_AGGREGATABLE(T)
  BEGIN_COM_MAP(T)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxDevice)
  END_COM_MAP()

  // ---- IVxObject ----
  STDMETHOD(ObjectNameSet)(BSTR name) override {
    const HRESULT hr = Call(u"ObjectNameSet", FakeText(name));
    if (SUCCEEDED(hr)) NameSet(FakeText(name));
    return hr;
  }
  STDMETHOD(ObjectNameGet)(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(Name().c_str());
    return Call(u"ObjectNameGet");
  }
  STDMETHOD(ObjectStart)(IUnknown* source) override { return Call(u"ObjectStart", source ? u"source" : u"none"); }
  STDMETHOD(ObjectClose)() override { return Call(u"ObjectClose"); }
  STDMETHOD(ObjectStateGet)(eVxState* state) override {
    if (!state) return E_POINTER;
    *state = eVxS_Running;
    return Call(u"ObjectStateGet");
  }
  STDMETHOD(ObjectCallbackSet)(IVxCallback* callback, LONGLONG user) override {
    return Call(u"ObjectCallbackSet", (callback ? u"sink," : u"none,") + Number(user));
  }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return Call(u"ObjectCallbackSetFunc"); }
  STDMETHOD(ObjectCommandExecute)(BSTR command, BSTR param, IUnknown*, BSTR*) override {
    return Call(u"ObjectCommandExecute", FakeText(command) + u"," + FakeText(param));
  }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return Call(u"ObjectVirtualSourceCreate"); }
  STDMETHOD(ObjectFrameGet)(IVxFrame**, BSTR) override { return Call(u"ObjectFrameGet", {}, E_NOTIMPL); }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return Call(u"ObjectGetInternal", {}, E_NOTIMPL); }

  // ---- IVxProps ----
  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    return Call(u"PropsSet", FakeText(name) + u"," + FakeText(value));
  }
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocString(u"");
    return Call(u"PropsGet", FakeText(name));
  }
  STDMETHOD(PropsGetCount)(BSTR, LONG*) override { return Call(u"PropsGetCount", {}, E_NOTIMPL); }
  STDMETHOD(PropsGetByIndex)(BSTR, LONG, BSTR*, BSTR*, LONG*) override {
    return Call(u"PropsGetByIndex", {}, E_NOTIMPL);
  }
  STDMETHOD(PropsRemove)(BSTR name) override { return Call(u"PropsRemove", FakeText(name)); }
  STDMETHOD(PropsInfoGet)(BSTR, eVxInfoType, BSTR*) override { return Call(u"PropsInfoGet", {}, E_NOTIMPL); }
  STDMETHOD(PropsOptionGetCount)(BSTR, LONG*) override { return Call(u"PropsOptionGetCount", {}, E_NOTIMPL); }
  STDMETHOD(PropsOptionGetByIndex)(BSTR, LONG, BSTR*, BSTR*) override {
    return Call(u"PropsOptionGetByIndex", {}, E_NOTIMPL);
  }
  STDMETHOD(PropsOptionSetByIndex)(BSTR, LONG) override { return Call(u"PropsOptionSetByIndex", {}, E_NOTIMPL); }
  STDMETHOD(PropsOptionGet)(BSTR, LONG*, BSTR*, BSTR*) override { return Call(u"PropsOptionGet", {}, E_NOTIMPL); }

  // ---- IVxDevice ----
  STDMETHOD(DeviceGetCount)(LONG, BSTR type, LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return Call(u"DeviceGetCount", FakeText(type));
  }
  STDMETHOD(DeviceGetByIndex)(LONG, BSTR type, LONG, BSTR*, BSTR*) override {
    return Call(u"DeviceGetByIndex", FakeText(type), E_INVALIDARG);
  }
  STDMETHOD(DeviceSet)(BSTR type, BSTR name, BSTR param) override {
    return Call(u"DeviceSet", FakeText(type) + u"," + FakeText(name) + u"," + FakeText(param));
  }
  STDMETHOD(DeviceGet)(BSTR type, BSTR*, BSTR*, LONG*) override { return Call(u"DeviceGet", FakeText(type), E_NOTIMPL); }
  STDMETHOD(DeviceShowProps)(BSTR, BSTR, LONGLONG) override { return Call(u"DeviceShowProps", {}, E_NOTIMPL); }
};

class CFakeObjectA : public CFakeMedia<CFakeObjectA, &CLSID_EngineFakeObjectA> {
 public:
  CFakeObjectA() : CFakeMedia(u"fakeA") {}
};
class CFakeObjectB : public CFakeMedia<CFakeObjectB, &CLSID_EngineFakeObjectB> {
 public:
  CFakeObjectB() : CFakeMedia(u"fakeB") {}
};

// The frame factory: its settings are recorded, it makes no frames.
class ATL_NO_VTABLE CFakeFactory : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CFakeFactory, &CLSID_EngineFakeFactory>,
                                   public CFakeRecorder,
                                   public IQvFactory,
                                   public IVxProps {
 public:
  CFakeFactory() : CFakeRecorder(u"factory") {}
  DECLARE_NOT_AGGREGATABLE(CFakeFactory)
  BEGIN_COM_MAP(CFakeFactory)
  COM_INTERFACE_ENTRY(IQvFactory)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()

  // Creation is recorded too, so that a test sees how often the factory was made.
  HRESULT FinalConstruct() { return Call(u"Create"); }

  STDMETHOD(QvFrameClone)(IUnknown*, IUnknown**, eVxFrameClone, eQvCC) override { return Call(u"QvFrameClone", {}, E_NOTIMPL); }
  STDMETHOD(QvFrameCreatePlain)(LONG, IUnknown**) override { return Call(u"QvFrameCreatePlain", {}, E_NOTIMPL); }
  STDMETHOD(QvFrameCreateFromMem)(VX_AV_PROPS*, LONGLONG, LONG, LONGLONG, IUnknown**, BSTR) override {
    return Call(u"QvFrameCreateFromMem", {}, E_NOTIMPL);
  }
  STDMETHOD(QvFrameCreateFromFile)(BSTR, IUnknown**, BSTR) override { return Call(u"QvFrameCreateFromFile", {}, E_NOTIMPL); }
  STDMETHOD(QvFrameCreateFromTexture)(VX_AV_PROPS*, IUnknown*, LONG, LONGLONG, IUnknown**, BSTR) override {
    return Call(u"QvFrameCreateFromTexture", {}, E_NOTIMPL);
  }
  STDMETHOD(QvFrameCreateFromFields)(VX_AV_PROPS*, IUnknown*, IUnknown*, LONG, LONGLONG, IUnknown**, BSTR) override {
    return Call(u"QvFrameCreateFromFields", {}, E_NOTIMPL);
  }
  STDMETHOD(QvFrameMakeLocal)(IUnknown*, IUnknown**, LONG) override { return Call(u"QvFrameMakeLocal", {}, E_NOTIMPL); }
  STDMETHOD(QvFrameCreateFromMemEx)(VX_AV_PROPS*, QV_VID_PTR*, LONG, LONGLONG, IUnknown**, BSTR) override {
    return Call(u"QvFrameCreateFromMemEx", {}, E_NOTIMPL);
  }

  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    return Call(u"PropsSet", FakeText(name) + u"," + FakeText(value));
  }
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocString(u"");
    return Call(u"PropsGet", FakeText(name));
  }
  STDMETHOD(PropsGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsGetByIndex)(BSTR, LONG, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsRemove)(BSTR name) override { return Call(u"PropsRemove", FakeText(name)); }
  STDMETHOD(PropsInfoGet)(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetByIndex)(BSTR, LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionSetByIndex)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGet)(BSTR, LONG*, BSTR*, BSTR*) override { return E_NOTIMPL; }
};

// An event sink: records what it is told.
class ATL_NO_VTABLE CFakeSink : public CComObjectRootEx<CComMultiThreadModel>,
                                public CComCoClass<CFakeSink, &CLSID_EngineFakeSink>,
                                public CFakeRecorder,
                                public IVxCallback {
 public:
  CFakeSink() : CFakeRecorder(u"sink") {}
  DECLARE_NOT_AGGREGATABLE(CFakeSink)
  BEGIN_COM_MAP(CFakeSink)
  COM_INTERFACE_ENTRY(IVxCallback)
  END_COM_MAP()

  STDMETHOD(OnEvent)(LONGLONG user, BSTR name, BSTR event, BSTR param, IUnknown*) override {
    return Call(u"OnEvent", Number(user) + u"," + FakeText(name) + u"," + FakeText(event) + u"," + FakeText(param));
  }
  STDMETHOD(OnFrame)(LONGLONG user, BSTR name, IUnknown*) override {
    return Call(u"OnFrame", Number(user) + u"," + FakeText(name));
  }
};

class ATL_NO_VTABLE CFakeJournal : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CFakeJournal, &CLSID_EngineFakeJournal>,
                                   public IEngineFakeJournal {
 public:
  DECLARE_NOT_AGGREGATABLE(CFakeJournal)
  BEGIN_COM_MAP(CFakeJournal)
  COM_INTERFACE_ENTRY(IEngineFakeJournal)
  END_COM_MAP()

  STDMETHOD(JournalGet)(BSTR* lines) override {
    if (!lines) return E_POINTER;
    *lines = SysAllocString(fake_journal::Lines().c_str());
    return S_OK;
  }
  STDMETHOD(JournalReset)() override {
    fake_journal::Reset();
    return S_OK;
  }
  STDMETHOD(ScriptSet)(BSTR method, HRESULT hr, LONG delayMs) override {
    fake_journal::Script(FakeText(method), hr, delayMs);
    return S_OK;
  }
  STDMETHOD(RunningGet)(BSTR method, LONG* running) override {
    if (!running) return E_POINTER;
    *running = fake_journal::Running(FakeText(method));
    return S_OK;
  }
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_EngineFakeObjectA, CFakeObjectA)
OBJECT_ENTRY_AUTO(CLSID_EngineFakeObjectB, CFakeObjectB)
OBJECT_ENTRY_AUTO(CLSID_EngineFakeFactory, CFakeFactory)
OBJECT_ENTRY_AUTO(CLSID_EngineFakeSink, CFakeSink)
OBJECT_ENTRY_AUTO(CLSID_EngineFakeJournal, CFakeJournal)

CORVANE_COM_MODULE_ENTRY_POINTS()

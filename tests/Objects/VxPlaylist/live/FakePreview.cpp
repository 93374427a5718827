// Corvane.TestPreview.x64: the stand-in for the preview module in the playlist and mixer tests, a
// preview object that records what its owner asks of it. It exists only while the process's
// environment holds CORVANE_TEST_PREVIEW, so that every other object in the test programs has no
// preview, as without the real module. A module of its own, so that a test program can take the
// real live module in place of the recording live object and keep this preview.
#include <cstdlib>

#include "FakeRecorder.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"
#include "com/module.h"

namespace {

class ATL_NO_VTABLE CFakePreview : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CFakePreview, &CLSID_VxPreview>,
                                   public IVxObject,
                                   public IVxObject_I,
                                   public IVxReceiver_I,
                                   public IVxPreview,
                                   public CFakeRecorder {
 public:
  DECLARE_NOT_AGGREGATABLE(CFakePreview)
  BEGIN_COM_MAP(CFakePreview)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxObject_I)
  COM_INTERFACE_ENTRY(IVxReceiver_I)
  COM_INTERFACE_ENTRY(IVxPreview)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()

  HRESULT FinalConstruct() { return std::getenv("CORVANE_TEST_PREVIEW") ? S_OK : CLASS_E_CLASSNOTAVAILABLE; }

  // ---- IVxObject ----
  STDMETHOD(ObjectNameSet)(BSTR) override { return S_OK; }
  STDMETHOD(ObjectNameGet)(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(u"preview");
    return S_OK;
  }
  STDMETHOD(ObjectStart)(IUnknown* source) override { return Record(u"ObjectStart", source ? u"source" : u""); }
  STDMETHOD(ObjectClose)() override { return Record(u"ObjectClose", nullptr); }
  STDMETHOD(ObjectStateGet)(eVxState* state) override {
    if (!state) return E_POINTER;
    *state = eVxS_Stopped;
    return S_OK;
  }
  STDMETHOD(ObjectCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCommandExecute)(BSTR, BSTR, IUnknown*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectFrameGet)(IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return E_NOTIMPL; }

  // ---- IVxObject_I ----
  STDMETHOD(Init)(IUnknown* receiver) override { return Record(u"Init", receiver ? u"source" : u""); }
  STDMETHOD(Close)() override { return Record(u"Close", nullptr); }
  STDMETHOD(SetInterface)(IUnknown*, INT) override { return E_NOTIMPL; }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }

  // ---- IVxReceiver_I: pushed frames are counted ----
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override { return S_OK; }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }

  // ---- IVxPreview ----
  STDMETHOD(PreviewEnable)(BSTR, LONG audio, LONG video) override {
    const std::u16string text = std::u16string(audio ? u"1" : u"0") + u"," + (video ? u"1" : u"0");
    return Record(u"PreviewEnable", text.c_str());
  }
  STDMETHOD(PreviewWindowSet)(BSTR, LONGLONG) override { return Record(u"PreviewWindowSet", nullptr); }
  STDMETHOD(PreviewFullScreen)(BSTR, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PreviewIsFullScreen)(BSTR, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PreviewAudioVolumeSet)(BSTR, LONG, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(PreviewAudioVolumeGet)(BSTR, LONG, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(PreviewSetCursor)(BSTR, eVxCursorType) override { return E_NOTIMPL; }
  STDMETHOD(PreviewIsEnabled)(BSTR, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PreviewWindowSetVB6)(BSTR, LONG) override { return E_NOTIMPL; }

 protected:
  HRESULT OnPropsSet(const std::u16string& name, const std::u16string& value) override {
    return Record(u"PropsSet", (name + u"=" + value).c_str());
  }
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_VxPreview, CFakePreview)

CORVANE_COM_MODULE_ENTRY_POINTS()

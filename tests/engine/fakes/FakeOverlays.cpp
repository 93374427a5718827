// The fakes of the objects that draw over video or show it: the HTML overlay (its browser calls
// journalled, mouse events as "<abs>,<flags>,<x>,<y>"), the caption display (settings only) and
// the preview. The preview is running from ObjectStart and closed after ObjectClose, unless its
// setting fake::never_closes is "true"; it journals the name of the source it is started on
// ("none" for an empty one), and keeps a plug-in list.
#include <cstdio>

#include "EngineFakes.h"
#include "FakeObject.h"
#include "FakePlugins.h"
#include "TypeLib/QvOverlayHTMLLib.h"
#include "atlcom.h"

namespace {

// Whole numbers pass through double as well and read as integers up to six digits: 720 gives
// "720", but 1234567 gives "1.23457e+06". Larger values that must stay exact need another
// conversion, as in PreviewWindowSet.
std::u16string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return corvane::win::ToUtf16(text);
}

// The common head of the mouse lines. An absolute event with flags 0 at 0.25, 0.5 gives
// "1,0,0.25,0.5"; a null event gives the single word "null", so passing null shows up in the
// journal instead of crashing the fake.
std::u16string MouseLine(const QV_MOUSE_EVENT* e) {
  if (!e) return u"null";
  return Num(e->bAbsolutePos) + u"," + Num(LONG{e->eFlags}) + u"," + Num(e->dblPosX) + u"," + Num(e->dblPosY);
}

// CFakeObject supplies the settings and the recorder, but the interface map leaves out IVxObject
// and IVxFormat. A caller that queries for those is refused although the base implements them.
class ATL_NO_VTABLE CFakeBrowser : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CFakeBrowser, &CLSID_EngineFakeBrowser>,
                                   public CFakeObject,
                                   public IQvBrowser,
                                   public CFakePluginFace {
 public:
  CFakeBrowser() : CFakeObject(u"overlay"), CFakePluginFace(static_cast<CFakeRecorder&>(*this)) {}
  DECLARE_NOT_AGGREGATABLE(CFakeBrowser)
  BEGIN_COM_MAP(CFakeBrowser)
  COM_INTERFACE_ENTRY(IQvBrowser)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPlugin)
  COM_INTERFACE_ENTRY(IEngineFakeNamed)
  END_COM_MAP()

  STDMETHOD(BrowserPageLoad)(BSTR page) override { return Call(u"BrowserPageLoad", FakeText(page)); }
  STDMETHOD(BrowserHtmlDisplay)(BSTR html) override { return Call(u"BrowserHtmlDisplay", FakeText(html)); }
  STDMETHOD(BrowserCSSSet)(BSTR css) override { return Call(u"BrowserCSSSet", FakeText(css)); }
  STDMETHOD(BrowserJavascriptExecute)(BSTR script) override {
    return Call(u"BrowserJavascriptExecute", FakeText(script));
  }
  STDMETHOD(BrowserClose)() override { return Call(u"BrowserClose"); }
  STDMETHOD(BrowserCommand)(eQvBrowserCommand, BSTR) override { return E_NOTIMPL; }
  // The button, up and count values follow the event as plain numbers, so a null event with 0, 1
  // and 2 is journalled as "null,0,1,2".
  STDMETHOD(BrowserMouseClick)(QV_MOUSE_EVENT* e, eQvMouseButtons button, LONG up, LONG count) override {
    return Call(u"BrowserMouseClick", MouseLine(e) + u"," + Num(LONG{button}) + u"," + Num(up) + u"," + Num(count));
  }
  STDMETHOD(BrowserMouseMove)(QV_MOUSE_EVENT* e, LONG leave) override {
    return Call(u"BrowserMouseMove", MouseLine(e) + u"," + Num(leave));
  }
  STDMETHOD(BrowserMouseWheel)(QV_MOUSE_EVENT* e, LONG dx, LONG dy) override {
    return Call(u"BrowserMouseWheel", MouseLine(e) + u"," + Num(dx) + u"," + Num(dy));
  }
  STDMETHOD(BrowserKeyEvent)(QV_KEY_EVENT*) override { return E_NOTIMPL; }
};

// Adds no behaviour of its own: what a test sees comes from the settings of CFakeObject and from
// the plug-in face. As with the browser, the object shell and the formats are not offered through
// the interface map.
class ATL_NO_VTABLE CFakeCCDisplay : public CComObjectRootEx<CComMultiThreadModel>,
                                     public CComCoClass<CFakeCCDisplay, &CLSID_EngineFakeCCDisplay>,
                                     public CFakeObject,
                                     public IVxCCDisplay,
                                     public CFakePluginFace {
 public:
  CFakeCCDisplay() : CFakeObject(u"ccdisplay"), CFakePluginFace(static_cast<CFakeRecorder&>(*this)) {}
  DECLARE_NOT_AGGREGATABLE(CFakeCCDisplay)
  BEGIN_COM_MAP(CFakeCCDisplay)
  COM_INTERFACE_ENTRY(IVxCCDisplay)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPlugin)
  COM_INTERFACE_ENTRY(IEngineFakeNamed)
  END_COM_MAP()
};

// The state here is a member moved by start and close, so the fake::state setting that drives the
// base class has no effect on a preview.
class ATL_NO_VTABLE CFakePreview : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CFakePreview, &CLSID_EngineFakePreview>,
                                   public CFakeObject,
                                   public IVxPreview,
                                   public CFakePlugins {
 public:
  CFakePreview() : CFakeObject(u"preview"), CFakePlugins(static_cast<CFakeRecorder&>(*this)) {}
  DECLARE_NOT_AGGREGATABLE(CFakePreview)
  BEGIN_COM_MAP(CFakePreview)
  COM_INTERFACE_ENTRY(IVxPreview)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY(IVxPlugins)
  END_COM_MAP()

  // ---- IVxObject: the state and the source ----
  STDMETHOD(ObjectStart)(IUnknown* source) override {
    // Set before the call is recorded and whatever its scripted result, so a start that is made to
    // fail still leaves the state running.
    SetState(eVxS_Running);
    return Call(u"ObjectStart", SourceName(source));
  }
  STDMETHOD(ObjectClose)() override {
    // The setting is read at this moment, so it must be in place before the close, and only the
    // exact text "true" counts. Prop has released m_lock by the time SetState takes it, which
    // matters because the mutex is not recursive.
    if (Prop(u"fake::never_closes") != u"true") SetState(eVxS_Closed);
    return Call(u"ObjectClose");
  }
  // Unlike the base, this query is journalled, so a caller that polls for the closed state adds
  // one call per poll. The state is filled in even when the scripted result is a failure.
  STDMETHOD(ObjectStateGet)(eVxState* state) override {
    if (!state) return E_POINTER;
    const HRESULT hr = Call(u"ObjectStateGet");
    std::lock_guard lock(m_lock);
    *state = m_state;
    return hr;
  }

  // ---- IVxPreview ----
  STDMETHOD(PreviewEnable)(BSTR channel, LONG audio, LONG video) override {
    return Call(u"PreviewEnable", FakeText(channel) + u"," + Num(audio) + u"," + Num(video));
  }
  STDMETHOD(PreviewWindowSet)(BSTR channel, LONGLONG window) override {
    // The window handle is written with to_string, since Num would round a value of more than six
    // digits.
    return Call(u"PreviewWindowSet", FakeText(channel) + u"," + corvane::win::ToUtf16(std::to_string(window)));
  }
  STDMETHOD(PreviewFullScreen)(BSTR channel, LONG on, LONG display) override {
    return Call(u"PreviewFullScreen", FakeText(channel) + u"," + Num(on) + u"," + Num(display));
  }
  STDMETHOD(PreviewIsFullScreen)(BSTR, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PreviewAudioVolumeSet)(BSTR, LONG, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(PreviewAudioVolumeGet)(BSTR, LONG, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(PreviewSetCursor)(BSTR channel, eVxCursorType cursor) override {
    return Call(u"PreviewSetCursor", FakeText(channel) + u"," + Num(LONG{cursor}));
  }
  STDMETHOD(PreviewIsEnabled)(BSTR, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PreviewWindowSetVB6)(BSTR, LONG) override { return E_NOTIMPL; }

 private:
  // Tells three cases apart for the journal: "none" without a source, the source's own name, and
  // "object" when it offers no IVxObject or its name cannot be read.
  static std::u16string SourceName(IUnknown* source) {
    if (!source) return u"none";
    CComPtr<IVxObject> shell;
    CComBSTR name;
    // The order of the two tests matters: shell is used only after the query has succeeded. The
    // smart types release the interface and free the name on each way out.
    if (FAILED(source->QueryInterface(IID_IVxObject, reinterpret_cast<void**>(&shell))) ||
        FAILED(shell->ObjectNameGet(&name)))
      return u"object";
    return FakeText(name);
  }
  // Takes m_lock itself, so it must not be called with that lock held.
  void SetState(eVxState state) {
    std::lock_guard lock(m_lock);
    m_state = state;
  }

  // Guarded by the m_lock inherited from CFakeObject, which also guards the settings.
  eVxState m_state = eVxS_Stopped;
};

}  // namespace

// These entries let ATL create the three fakes by class id; the classes are in an unnamed
// namespace and cannot be named from other source files.
OBJECT_ENTRY_AUTO(CLSID_EngineFakeBrowser, CFakeBrowser)
OBJECT_ENTRY_AUTO(CLSID_EngineFakeCCDisplay, CFakeCCDisplay)
OBJECT_ENTRY_AUTO(CLSID_EngineFakePreview, CFakePreview)

// CCoCEFObject: one off-screen web page for the HTML overlay (and the character generator's web
// items). The first call that needs the page starts the browser manager thread, which initialises
// the browser framework, runs its loop (every browser callback runs there) and shuts it down; the
// client handler VxCefHandler does the per-page work, this object forwards to it.
#pragma once
#include <memory>
#include <shared_mutex>
#include <string>

#include "Devices/QvSourceImplAsync.h"
#include "TypeLib/QvOverlayHTMLLib.h"
#include "TypeLib/TESSALYLib.h"
#include "VxCefHandler.h"
#include "VxPropsHostRedirector.h"
#include "atlcom.h"

// What GetHandler hands the manager thread; shared with it, freed when both are done.
struct BrowserManagerStart {
  BrowserManagerStart();
  ~BrowserManagerStart();
  CComPtr<IVxProps> props;  // the object's property interface (counted: the thread may outlive a wait)
  XMLNodePtr tree;
  CComPtr<VxCefHandler> handler;
  HANDLE startEvent = nullptr;
  std::u16string startPage;
  std::u16string directory;  // the module's folder, with its trailing separator
  std::atomic<bool> abandoned{false};  // GetHandler stopped waiting: no loop is run
};

class ATL_NO_VTABLE CCoCEFObject : public IVxPropsHostRedirector<CCoCEFObject>,
                                   public IQvSourceImplAsync<CCoCEFObject, IQvSource>,
                                   public IVxCallback,
                                   public IQvBrowser,
                                   public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CCoCEFObject, &CLSID_CoCEFObject>,
                                   public IVxCefEventSink {
 public:
  static constexpr DWORD kStartWaitMs = 5000;
  static constexpr DWORD kStopWaitMs = 5000;
  static constexpr INT kFileCheckPeriod = 30;

  CCoCEFObject();

  BEGIN_COM_MAP(CCoCEFObject)
  COM_INTERFACE_ENTRY(IQvBrowser)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxCallback)
  COM_INTERFACE_ENTRY(IQvSource)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_pUnkMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- IQvBrowser ----
  STDMETHOD(BrowserPageLoad)(BSTR _bsFilenameOrUrl) override;
  STDMETHOD(BrowserHtmlDisplay)(BSTR _bsHTMLAsString) override;
  STDMETHOD(BrowserCSSSet)(BSTR _bsCSSAsString) override;
  STDMETHOD(BrowserJavascriptExecute)(BSTR _bsJScriptAsString) override;
  STDMETHOD(BrowserClose)() override;
  STDMETHOD(BrowserCommand)(eQvBrowserCommand _eCommand, BSTR _bsParams) override;
  STDMETHOD(BrowserMouseClick)(QV_MOUSE_EVENT* _pMouseProps, eQvMouseButtons _eMouseButtons, LONG _bMouseUp,
                               LONG _nClickCount) override;
  STDMETHOD(BrowserMouseMove)(QV_MOUSE_EVENT* _pMouseProps, LONG _bMouseLeave) override;
  STDMETHOD(BrowserMouseWheel)(QV_MOUSE_EVENT* _pMouseProps, LONG _nDeltaX, LONG _nDeltaY) override;
  STDMETHOD(BrowserKeyEvent)(QV_KEY_EVENT* _pKeyEvent) override;

  // ---- IVxCallback ----
  STDMETHOD(OnEvent)(LONGLONG llCallbackUserData, BSTR bsName, BSTR bsEventName, BSTR bsEventParam,
                     IUnknown* pEventObject) override;
  STDMETHOD(OnFrame)(LONGLONG llCallbackUserData, BSTR bsName, IUnknown* pMFrame) override;

  // ---- IQvSource (the rest is the template's) ----
  STDMETHOD(SourceAVPropsGet)(VX_AV_PROPS* props) override;

  // Every frame request: the template's, with the wanted output kept for the pacing, which sizes
  // and paces the page for it.
  HRESULT _SourceFrameGetEx(double time, LONG number, VX_AV_PROPS* requested, LONGLONG rtMaxWait, IQvFrame** frame,
                            BSTR hints);

  // ---- hooks of the templates ----
  HRESULT OnSourceFrameGet(double time, LONG number, LONGLONG rtMaxWait, IQvFrame** frame, BSTR hints,
                           XMLParse::CoXMLNode* hintSet);
  HRESULT ConverterMake_I(IQvConverter** out);
  XMLNodePtr StatNodeGet() { return CVxPropsCore::StatNodeGet(u"stat"); }
  HRESULT BrowserPropsGet_I(BSTR name, BSTR* value);
  void BrowserPropsSet_I(BSTR name);

  // ---- IVxCefEventSink: the handler's events go to the overlay's callback ----
  void CefEventSend(LPCWSTR name, LPCWSTR eventName, LPCWSTR param) override;

  // The manager thread's body.
  static DWORD BrowserManagerEntry(std::shared_ptr<BrowserManagerStart> start);

  // The running handler, or null (no browser is started).
  CComPtr<VxCefHandler> HandlerPeek();
  // The watched page file and its check counter (-1: none watched).
  std::u16string PageFileGet();
  INT FileCheckGet() const { return m_nFileCheck.load(); }

 private:
  CComPtr<VxCefHandler> GetHandler();
  HRESULT HandlerOrFail(CComPtr<VxCefHandler>& handler, const char* function);
  HRESULT CEFFrameGet(const VX_TIME* time, const VX_AV_PROPS* props, IQvFrame** frame, LONGLONG maxWait);
  static VX_TIME HintTime(XMLParse::CoXMLNode* hints, const VX_AV_PROPS* output);
  void PageFileCheck(const CComPtr<VxCefHandler>& handler);
  void PageFileWatch(const std::u16string& path);
  void HandlerSet(CComPtr<VxCefHandler> handler);
  HRESULT HostBrowser(CComPtr<VxCefHandler>& handler, CefRefPtr<CefBrowser>& browser, const char* function);
  CefMouseEvent MouseEvent(VxCefHandler* handler, const QV_MOUSE_EVENT& e);
  std::u16string ModuleDirectory();

  CComPtr<IUnknown> m_pUnkMarshaler;
  std::recursive_mutex m_csHandler;
  HANDLE m_hThread = nullptr;
  std::shared_mutex m_lockHandler;
  CComPtr<VxCefHandler> m_pHandler;
  std::shared_mutex m_lockCallback;
  CComPtr<IVxCallback> m_pPluginCallback;
  std::atomic<INT> m_nFileCheck{-1};
  std::mutex m_csPageFile;
  FILETIME m_ftPageFile{0, 0};
  std::u16string m_sPageFile;
  std::recursive_mutex m_csRequest;              // one frame request at a time
  const VX_AV_PROPS* m_pRequested = nullptr;  // the wanted output of the running request
};

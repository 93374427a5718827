// VxCefHandler: the client of the one off-screen browser of a browser object. It keeps its browsers,
// answers the framework's life-span, display, load, render and dialog callbacks, turns the
// object's requests (load an address, a file or HTML text, run a script, add a style sheet, send an
// event to the page) into framework calls, and holds scripts back while a page is loading.
//
// One reference count serves both owners: the browser object holds it as a component object, the
// framework through its counted base; both reach the same count.
#pragma once
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "Cef.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"
#include "com/refcounted.h"
#include "objbase.h"

// Where the handler's events go (the browser object, which hands them to the overlay).
class IVxCefEventSink {
 public:
  virtual void CefEventSend(LPCWSTR name, LPCWSTR eventName, LPCWSTR param) = 0;

 protected:
  ~IVxCefEventSink() = default;
};

// The pseudo-host "http://sync" factory. Its resources come with the frame bridge; until then
// every request is answered 404.
class VxCefSchemeHandlerFactory : public CefSchemeHandlerFactory {
 public:
  explicit VxCefSchemeHandlerFactory(IVxProps* props) : m_props(props) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override;
  void PropsRelease() { m_props.Release(); }

 private:
  CComPtr<IVxProps> m_props;
};

// How LoadContent reads its text.
enum class eCefContent : BYTE { Url = 0, LocalFile = 1, Html = 2 };

class VxCefHandler : public CRefCounted<VxCefHandler, IUnknown>,
                     public CefClient,
                     public CefDisplayHandler,
                     public CefLifeSpanHandler,
                     public CefLoadHandler,
                     public CefRenderHandler,
                     public CefRequestHandler,
                     public CefJSDialogHandler {
  using Com = CRefCounted<VxCefHandler, IUnknown>;

 public:
  VxCefHandler(XMLNodePtr props, IVxCefEventSink* sink);
  ~VxCefHandler() override;

  // The one count, whichever owner counts.
  STDMETHOD_(ULONG, AddRef)() override { return Com::AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return Com::Release(); }
  void AddRef() const override { const_cast<VxCefHandler*>(this)->Com::AddRef(); }
  bool Release() const override { return const_cast<VxCefHandler*>(this)->Com::Release() == 0; }
  bool HasOneRef() const override { return Refs() == 1; }

  // ---- CefClient ----
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  // ---- CefDisplayHandler ----
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override;

  // ---- CefLifeSpanHandler ----
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                     const CefString& target_frame_name, bool user_gesture) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // ---- CefLoadHandler ----
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_transition_type_t type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;

  // ---- CefRenderHandler ----
  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
               const void* buffer, int width, int height) override;

  // ---- CefJSDialogHandler ----
  bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url, cef_jsdialog_type_t dialog_type,
                  const CefString& message_text, const CefString& default_prompt_text,
                  CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) override;
  bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool is_reload,
                            CefRefPtr<CefJSDialogCallback> callback) override;
  void OnResetDialogState(CefRefPtr<CefBrowser> browser) override;
  void OnDialogClosed(CefRefPtr<CefBrowser> browser) override;

  // ---- the browser object's operations ----
  CefRefPtr<CefBrowser> _GetBrowser();
  CefRefPtr<CefBrowserHost> GetBrowserHost();
  std::u16string DummyPagePath();
  // The address is the dummy page (as a path or as its file address).
  bool IsDummyPageURL(const std::u16string& url);
  static bool IsLocalPath(const std::u16string& text, bool* isFolder = nullptr);
  INT ReadTransparency();
  HRESULT LoadContent(LPCWSTR text, eCefContent mode);
  HRESULT ExecJavascript(const std::u16string& script);
  HRESULT InjectScriptFile(const std::u16string& address, bool localFile);
  static std::u16string BuildCssScript(LPCWSTR sheet, eCefContent kind);
  HRESULT CallPageFunction(const std::u16string& name, const std::u16string& argument, bool pluginPrefix);
  HRESULT SendEventToJS(LPCWSTR sender, LPCWSTR eventName, LPCWSTR param, IUnknown* eventObject);
  HRESULT SendFrameToJS(LPCWSTR imageName, IUnknown* frame);
  std::u16string GetMainFrameURL();
  POINT RelativeToViewPoint(double rx, double ry);
  // A frame of the page: the paint path fills it with the frame pacing; none yet (S_FALSE).
  HRESULT GetFrame(IQvFrame** frame, const VX_AV_PROPS* props, const VX_TIME* time, LONGLONG maxWait);
  // Closes every browser on the framework's UI thread (posting itself there when called elsewhere).
  void CloseAllBrowsers();

  // Set by the browser object before the browser exists.
  void DirectorySet(const std::u16string& directory) { m_sDirectory = directory; }
  void SchemeFactorySet(CefRefPtr<VxCefSchemeHandlerFactory> factory);
  void DefaultCssSet(const std::u16string& sheet);
  void TransparencySet(INT value) { m_nTransparency.store(value); }
  INT Transparency() const { return m_nTransparency.load(); }
  XMLNodePtr PropsNode();
  // Waits until the first page of the browser has loaded (or failed); false after `ms`.
  bool WaitReady(DWORD ms);
  // The browser object leaves: no more events to it.
  void EventSinkDetach();

 private:
  void EventSend(LPCWSTR name, LPCWSTR eventName, LPCWSTR param);
  void ReadySet();
  std::u16string OnEventFunction();
  void PageFunctionsClear();
  HRESULT RunScriptLocked(const CefRefPtr<CefFrame>& frame, const std::u16string& script, const CefString& url);
  void ScriptsDrain(const CefRefPtr<CefFrame>& frame);

  std::list<CefRefPtr<CefBrowser>> m_listBrowsers;
  std::mutex m_csFrame;
  std::mutex m_csBrowsers;
  LONGLONG m_nPaintCount = 0;
  SIZE m_szView{1920, 1080};
  RECT m_rcCrop{0, 0, 0, 0};
  double m_dblZoom = 0.0;
  bool m_bResetZoom = false;
  std::mutex m_csPageFunctions;  // m_sOnFrame, m_sOnEvent
  std::u16string m_sOnFrame;
  std::u16string m_sOnEvent;
  std::u16string m_sDefaultCSS;
  std::deque<std::u16string> m_qScripts;
  std::recursive_mutex m_csScripts;  // m_qScripts, m_sLoadURL
  std::u16string m_sLoadURL;
  std::u16string m_sDirectory;
  std::shared_mutex m_lockProps;
  XMLNodePtr m_pXMLProps;
  std::atomic<INT> m_nTransparency{-1};
  std::mutex m_csSink;
  IVxCefEventSink* m_pEventSink;
  CefRefPtr<VxCefSchemeHandlerFactory> m_apSchemeFactory;
  std::mutex m_csReady;
  std::condition_variable m_cvReady;
  bool m_bReady = false;
};

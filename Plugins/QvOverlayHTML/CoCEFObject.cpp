#include "CoCEFObject.h"

#include <chrono>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "Helpers/VxTimecode.h"
#include "VxCefApp.h"
#include "XML/XMLProps.h"

namespace {

constexpr char kSource[] = "Plugins\\QvOverlayHTML\\CoCEFObject";
constexpr char16_t kRegistryKey[] = u"Software\\Corvane\\HTMLOverlay";
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);
constexpr LONGLONG kDefaultWait = 10000000;  // 1 s in 100-ns units

std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// The extension: from the last "." after the last separator.
std::u16string Extension(const std::u16string& path) {
  const size_t sep = path.find_last_of(u"\\/");
  const size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) return {};
  return path.substr(dot);
}

std::u16string BlanksEscaped(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u' ') out += u"%20";
    else out += c;
  }
  return out;
}

LONG RoundHalfAway(double v) { return static_cast<LONG>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

DWORD WINAPI ManagerThreadProc(LPVOID arg) {
  std::unique_ptr<std::shared_ptr<BrowserManagerStart>> start(static_cast<std::shared_ptr<BrowserManagerStart>*>(arg));
  return CCoCEFObject::BrowserManagerEntry(std::move(*start));
}

}  // namespace

BrowserManagerStart::BrowserManagerStart() : startEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

BrowserManagerStart::~BrowserManagerStart() {
  if (startEvent) CloseHandle(startEvent);
}

CCoCEFObject::CCoCEFObject() = default;

HRESULT CCoCEFObject::FinalConstruct() {
  if (const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_pUnkMarshaler.p); FAILED(hr))
    return hr;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCEFObject::FinalConstruct", u"(%08X)",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  VzAdivod::LoadFromRegistry(m_pXMLProps, kRegistryKey, VzAdivod::eLM_Attributes);
  return S_OK;
}

void CCoCEFObject::FinalRelease() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCEFObject::FinalRelease", u"(%08X)",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  BrowserClose();
  {
    std::unique_lock lock(m_lockCallback);
    m_pPluginCallback.Release();
  }
  HostSet(nullptr);
  m_pUnkMarshaler.Release();
}

// ---------------------------------------------------------------------------------------------
// The handler and the manager thread.
CComPtr<VxCefHandler> CCoCEFObject::HandlerPeek() {
  std::shared_lock lock(m_lockHandler);
  return m_pHandler;
}

void CCoCEFObject::HandlerSet(CComPtr<VxCefHandler> handler) {
  CComPtr<VxCefHandler> old;
  {
    std::unique_lock lock(m_lockHandler);
    old.Attach(m_pHandler.Detach());
    m_pHandler.Attach(handler.Detach());
  }
  if (old) old->EventSinkDetach();
}

std::u16string CCoCEFObject::ModuleDirectory() {
  WCHAR path[MAX_PATH] = {};
  ModulePathGet(path, MAX_PATH);
  std::u16string dir(path);
  const size_t sep = dir.find_last_of(u"\\/");
  return sep == std::u16string::npos ? std::u16string() : dir.substr(0, sep + 1);
}

CComPtr<VxCefHandler> CCoCEFObject::GetHandler() {
  std::lock_guard lock(m_csHandler);
  if (CComPtr<VxCefHandler> running = HandlerPeek()) return running;
  BrowserClose();
  CComPtr<VxCefHandler> handler = VxCefHandler::Make(m_pXMLProps, static_cast<IVxCefEventSink*>(this));
  auto start = std::make_shared<BrowserManagerStart>();
  if (!start->startEvent) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCEFObject::GetHandler", u"Failed to create handler event!");
    handler->EventSinkDetach();
    return nullptr;
  }
  QueryInterface(__uuidof(IVxProps), reinterpret_cast<void**>(&start->props.p));
  start->tree = m_pXMLProps;
  start->handler = handler;
  start->directory = ModuleDirectory();
  auto* arg = new std::shared_ptr<BrowserManagerStart>(start);
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, ManagerThreadProc, arg, 0, &threadId);
  if (!thread) {
    delete arg;
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCEFObject::GetHandler", u"Failed to create thread!");
    handler->EventSinkDetach();
    return nullptr;
  }
  if (WaitForSingleObject(start->startEvent, kStartWaitMs) != WAIT_OBJECT_0) {
    // The thread cannot be killed here: it is left to end on its own, its start record with it.
    start->abandoned.store(true);
    start->handler->EventSinkDetach();
    CloseHandle(thread);
    return nullptr;
  }
  // Until the first page is there, a load would race with it (and find no browser at first).
  handler->WaitReady(kStartWaitMs);
  m_hThread = thread;
  HandlerSet(handler);
  return handler;
}

DWORD CCoCEFObject::BrowserManagerEntry(std::shared_ptr<BrowserManagerStart> start) {
  CefEnableHighDPISupport();
  CefMainArgs args;
  const int code = CefExecuteProcess(args, nullptr, nullptr);
  if (code >= 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCEFObject::BrowserManagerEntry", u"Received unexpected exit_code = %d!", code);
    SetEvent(start->startEvent);
    return static_cast<DWORD>(code);
  }
  const XMLNodePtr& tree = start->tree;
  CefSettings settings;
  settings.no_sandbox = 1;
  settings.windowless_rendering_enabled = 1;
  if (const INT port = XMLParse::PropsIntGet(tree, u"cef.remote_debugging_port", 0); port > 0)
    settings.remote_debugging_port = port;
  CComBSTR cache, logFile;
  XMLParse::PropsGetStr(tree, u"cef.cache_path", cache);
  if (cache.m_str && *cache.m_str) settings.cache_path = CefString(cache.m_str);
  settings.browser_subprocess_path = CefString(start->directory + u"CefBoot.exe");
  XMLParse::PropsGetStr(tree, u"cef.log_file", logFile);
  settings.log_severity = LOGSEVERITY_DISABLE;
  if (logFile.m_str && *logFile.m_str) {
    settings.log_file = CefString(logFile.m_str);
    const INT severity = XMLParse::PropsIntGet(tree, u"cef.log_severity", 0);
    settings.log_severity = static_cast<cef_log_severity_t>(severity != 0 ? severity : LOGSEVERITY_DISABLE);
  }
  CefRefPtr<VxCefApp> app = new VxCefApp(tree, start->handler, start->startPage);
  start->handler->DirectorySet(start->directory);
  CefInitialize(args, settings, app.get(), nullptr);
  CefRefPtr<VxCefSchemeHandlerFactory> factory = new VxCefSchemeHandlerFactory(start->props);
  start->handler->SchemeFactorySet(factory);
  CefRegisterSchemeHandlerFactory("http", "sync", factory.get());
  SetEvent(start->startEvent);
  if (!start->abandoned.load()) CefRunMessageLoop();
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCEFObject::BrowserManagerEntry", u"MSG LOOP FINISH");
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  CefShutdown();
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCEFObject::BrowserManagerEntry", u"CefShutdown");
  start->handler->SchemeFactorySet(nullptr);
  factory->PropsRelease();
  start->handler.Release();
  start->props.Release();
  return 0;
}

STDMETHODIMP CCoCEFObject::BrowserClose() {
  std::lock_guard lock(m_csHandler);
  if (!m_hThread) {
    HandlerSet(nullptr);
    return S_FALSE;
  }
  CComPtr<VxCefHandler> handler;
  {
    std::unique_lock handlerLock(m_lockHandler);
    handler.Attach(m_pHandler.Detach());
  }
  if (handler) {
    handler->EventSinkDetach();
    if (CefRefPtr<CefBrowser> browser = handler->_GetBrowser(); browser && browser->IsLoading()) browser->StopLoad();
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCEFObject::BrowserClose", u"pHandler->CloseAllBrowsers");
    handler->CloseAllBrowsers();
    handler.Release();
  }
  if (WaitForSingleObject(m_hThread, kStopWaitMs) != WAIT_OBJECT_0)
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCEFObject::BrowserClose", u"Can't stop thread:%04X - TERMINATE",
                static_cast<unsigned>(GetThreadId(m_hThread)));  // left to end on its own
  else
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCEFObject::BrowserClose", u"Thread Stopped");
  CloseHandle(m_hThread);
  m_hThread = nullptr;
  return S_OK;
}

HRESULT CCoCEFObject::HandlerOrFail(CComPtr<VxCefHandler>& handler, const char* function) {
  handler = GetHandler();
  if (handler) return S_OK;
  VX_TRACE_AT(kSource, eVxLL_Error, function, u"Handler not available! Forgot to init CEF?");
  return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------------------------
// Pages.
void CCoCEFObject::PageFileWatch(const std::u16string& path) {
  std::lock_guard lock(m_csPageFile);
  m_sPageFile = path;
  m_ftPageFile = FILETIME{0, 0};
  m_nFileCheck.store(path.empty() ? -1 : 0);
}

std::u16string CCoCEFObject::PageFileGet() {
  std::lock_guard lock(m_csPageFile);
  return m_sPageFile;
}

STDMETHODIMP CCoCEFObject::BrowserPageLoad(BSTR _bsFilenameOrUrl) {
  if (!_bsFilenameOrUrl || !*_bsFilenameOrUrl) return E_INVALIDARG;
  const std::u16string text = BlanksEscaped(_bsFilenameOrUrl);
  CComPtr<VxCefHandler> handler;
  if (const HRESULT hr = HandlerOrFail(handler, "CCoCEFObject::BrowserPageLoad"); FAILED(hr)) return hr;
  bool folder = false;
  const bool local = VxCefHandler::IsLocalPath(text, &folder);
  const std::u16string ext = Extension(text);
  if (ext == u".css")
    return handler->ExecJavascript(
        VxCefHandler::BuildCssScript(text.c_str(), local ? eCefContent::LocalFile : eCefContent::Url));
  if (ext == u".js") return handler->InjectScriptFile(text, local);
  PageFileWatch(local && !folder ? text : std::u16string());
  handler->LoadContent(text.c_str(), local ? eCefContent::LocalFile : eCefContent::Url);
  return S_OK;
}

STDMETHODIMP CCoCEFObject::BrowserHtmlDisplay(BSTR _bsHTMLAsString) {
  CComPtr<VxCefHandler> handler;
  if (const HRESULT hr = HandlerOrFail(handler, "CCoCEFObject::BrowserHtmlDisplay"); FAILED(hr)) return hr;
  handler->LoadContent(_bsHTMLAsString, eCefContent::Html);
  PageFileWatch({});
  return S_OK;
}

STDMETHODIMP CCoCEFObject::BrowserCSSSet(BSTR _bsCSSAsString) {
  CComPtr<VxCefHandler> handler;
  if (const HRESULT hr = HandlerOrFail(handler, "CCoCEFObject::BrowserCSSSet"); FAILED(hr)) return hr;
  return handler->ExecJavascript(VxCefHandler::BuildCssScript(_bsCSSAsString, eCefContent::Html));
}

STDMETHODIMP CCoCEFObject::BrowserJavascriptExecute(BSTR _bsJScriptAsString) {
  CComPtr<VxCefHandler> handler;
  if (const HRESULT hr = HandlerOrFail(handler, "CCoCEFObject::BrowserJavascriptExecute"); FAILED(hr)) return hr;
  handler->ExecJavascript(Text(_bsJScriptAsString));
  return S_OK;
}

STDMETHODIMP CCoCEFObject::BrowserCommand(eQvBrowserCommand _eCommand, BSTR) {
  CComPtr<VxCefHandler> handler;
  if (const HRESULT hr = HandlerOrFail(handler, "CCoCEFObject::BrowserCommand"); FAILED(hr)) return hr;
  // The page's callback image goes first, whether or not there is a browser to command.
  handler->SchemeImageDrop();
  CefRefPtr<CefBrowser> browser = handler->_GetBrowser();
  if (!browser) return S_FALSE;
  switch (_eCommand) {
    case eQvBC_Reload:
      browser->Reload();
      break;
    case eQvBC_GoForward:
      if (!browser->CanGoForward()) return S_FALSE;
      browser->GoForward();
      break;
    case eQvBC_GoBack:
      if (!browser->CanGoBack()) return S_FALSE;
      browser->GoBack();
      break;
    case eQvBC_StopLoad:
      browser->StopLoad();
      break;
    default:
      break;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Input.
CefMouseEvent CCoCEFObject::MouseEvent(VxCefHandler* handler, const QV_MOUSE_EVENT& e) {
  CefMouseEvent out;
  if (e.bAbsolutePos) {
    out.x = RoundHalfAway(e.dblPosX);
    out.y = RoundHalfAway(e.dblPosY);
  } else {
    const POINT p = handler->RelativeToViewPoint(e.dblPosX, e.dblPosY);
    out.x = p.x;
    out.y = p.y;
  }
  out.modifiers = static_cast<uint32_t>(e.eFlags);
  return out;
}

HRESULT CCoCEFObject::HostBrowser(CComPtr<VxCefHandler>& handler, CefRefPtr<CefBrowser>& browser,
                                  const char* function) {
  if (const HRESULT hr = HandlerOrFail(handler, function); FAILED(hr)) return hr;
  browser = handler->_GetBrowser();
  return browser ? S_OK : S_FALSE;
}

STDMETHODIMP CCoCEFObject::BrowserMouseClick(QV_MOUSE_EVENT* _pMouseProps, eQvMouseButtons _eMouseButtons,
                                             LONG _bMouseUp, LONG _nClickCount) {
  if (!_pMouseProps) return E_INVALIDARG;
  CComPtr<VxCefHandler> handler;
  CefRefPtr<CefBrowser> browser;
  if (const HRESULT hr = HostBrowser(handler, browser, "CCoCEFObject::BrowserMouseClick"); hr != S_OK) return hr;
  cef_mouse_button_type_t button;
  switch (_eMouseButtons) {
    case eQvMB_Left: button = MBT_LEFT; break;
    case eQvMB_Right: button = MBT_RIGHT; break;
    case eQvMB_Middle: button = MBT_MIDDLE; break;
    default: return S_FALSE;  // no button: nothing is sent
  }
  browser->GetHost()->SendMouseClickEvent(MouseEvent(handler, *_pMouseProps), button, _bMouseUp != 0,
                                          static_cast<int>(_nClickCount));
  return S_OK;
}

STDMETHODIMP CCoCEFObject::BrowserMouseMove(QV_MOUSE_EVENT* _pMouseProps, LONG _bMouseLeave) {
  if (!_pMouseProps) return E_INVALIDARG;
  CComPtr<VxCefHandler> handler;
  CefRefPtr<CefBrowser> browser;
  if (const HRESULT hr = HostBrowser(handler, browser, "CCoCEFObject::BrowserMouseMove"); hr != S_OK) return hr;
  browser->GetHost()->SendMouseMoveEvent(MouseEvent(handler, *_pMouseProps), _bMouseLeave != 0);
  return S_OK;
}

STDMETHODIMP CCoCEFObject::BrowserMouseWheel(QV_MOUSE_EVENT* _pMouseProps, LONG _nDeltaX, LONG _nDeltaY) {
  if (!_pMouseProps) return E_INVALIDARG;
  CComPtr<VxCefHandler> handler;
  CefRefPtr<CefBrowser> browser;
  if (const HRESULT hr = HostBrowser(handler, browser, "CCoCEFObject::BrowserMouseWheel"); hr != S_OK) return hr;
  browser->GetHost()->SendMouseWheelEvent(MouseEvent(handler, *_pMouseProps), static_cast<int>(_nDeltaX),
                                          static_cast<int>(_nDeltaY));
  return S_OK;
}

STDMETHODIMP CCoCEFObject::BrowserKeyEvent(QV_KEY_EVENT* _pKeyEvent) {
  if (!_pKeyEvent) return E_INVALIDARG;
  CComPtr<VxCefHandler> handler;
  CefRefPtr<CefBrowser> browser;
  if (const HRESULT hr = HostBrowser(handler, browser, "CCoCEFObject::BrowserKeyEvent"); FAILED(hr)) return hr;
  if (!browser) return S_OK;
  CefKeyEvent key;
  key.type = static_cast<cef_key_event_type_t>(_pKeyEvent->eType);
  key.modifiers = static_cast<uint32_t>(_pKeyEvent->nModifiers);
  key.windows_key_code = static_cast<int>(_pKeyEvent->nWindowsKeyCode);
  key.native_key_code = static_cast<int>(_pKeyEvent->nNativeKeyCode);
  key.is_system_key = _pKeyEvent->bIsSystemKey != 0;
  key.character = static_cast<char16_t>(_pKeyEvent->nCharacter & 0xFFFF);
  key.unmodified_character = static_cast<char16_t>(_pKeyEvent->nUnmodifiedCharacter & 0xFFFF);
  key.focus_on_editable_field = _pKeyEvent->bFocusOnEditableField != 0;
  browser->GetHost()->SendKeyEvent(key);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Events.
STDMETHODIMP CCoCEFObject::OnEvent(LONGLONG, BSTR bsName, BSTR bsEventName, BSTR bsEventParam, IUnknown* pEventObject) {
  const std::u16string_view event = bsEventName ? std::u16string_view(bsEventName) : std::u16string_view();
  if (event == u"_on_host_changed_") {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCEFObject::OnEvent", u"Set Host:%08X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(pEventObject)));
    if (HostGet().p != pEventObject) HostSet(pEventObject);
    if (!pEventObject) BrowserClose();
    return S_OK;
  }
  if (event == u"_set_plugin_interface_") {
    CComQIPtr<IVxCallback> callback(pEventObject);
    std::unique_lock lock(m_lockCallback);
    if (m_pPluginCallback.p != callback.p) m_pPluginCallback.Attach(callback.Detach());
    return S_OK;
  }
  CComPtr<VxCefHandler> handler;
  if (const HRESULT hr = HandlerOrFail(handler, "CCoCEFObject::OnEvent"); FAILED(hr)) return hr;
  return handler->SendEventToJS(bsName, bsEventName, bsEventParam, pEventObject);
}

STDMETHODIMP CCoCEFObject::OnFrame(LONGLONG, BSTR bsName, IUnknown* pMFrame) {
  CComPtr<VxCefHandler> handler;
  if (const HRESULT hr = HandlerOrFail(handler, "CCoCEFObject::OnFrame"); FAILED(hr)) return hr;
  return handler->SendFrameToJS(bsName, pMFrame);
}

void CCoCEFObject::CefEventSend(LPCWSTR name, LPCWSTR eventName, LPCWSTR param) {
  CComPtr<IVxCallback> callback;
  {
    std::shared_lock lock(m_lockCallback);
    callback = m_pPluginCallback;
  }
  if (!callback) return;
  CComBSTR n(name), e(eventName), p(param);
  callback->OnEvent(0, n, e, p, static_cast<IQvBrowser*>(this));
}

// ---------------------------------------------------------------------------------------------
// Properties answered from the browser.
HRESULT CCoCEFObject::BrowserPropsGet_I(BSTR name, BSTR* value) {
  if (!name) return E_NOTIMPL;
  CComPtr<VxCefHandler> handler = HandlerPeek();
  if (!handler) return E_NOTIMPL;
  if (_wcsicmp(name, u"current_url") == 0) {
    std::u16string url = handler->GetMainFrameURL();
    if (handler->IsDummyPageURL(url)) url.clear();
    *value = SysAllocString(url.c_str());
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  if (_wcsicmp(name, u"load_progress") == 0) return S_FALSE;
  return E_NOTIMPL;
}

void CCoCEFObject::BrowserPropsSet_I(BSTR name) {
  if (!name || _wcsicmp(name, u"transparency") != 0) return;
  if (CComPtr<VxCefHandler> handler = HandlerPeek()) handler->TransparencySet(handler->ReadTransparency());
}

// ---------------------------------------------------------------------------------------------
// Frames.
STDMETHODIMP CCoCEFObject::SourceAVPropsGet(VX_AV_PROPS* props) {
  if (!props) return E_POINTER;
  props->vidProps.fccType = eQvCC_ARGB32;
  props->vidProps.nWidth = 1920;
  props->vidProps.nHeight = -1080;
  props->vidProps.dblRate = 30.0;
  props->vidProps.nRowBytes = 0;
  VidPropsRowBytesFix(&props->vidProps, false, false);
  return S_OK;
}

HRESULT CCoCEFObject::_SourceFrameGetEx(double time, LONG number, VX_AV_PROPS* requested, LONGLONG rtMaxWait,
                                        IQvFrame** frame, BSTR hints) {
  std::lock_guard lock(m_csRequest);
  const VX_AV_PROPS* outer = std::exchange(m_pRequested, requested);
  const HRESULT hr =
      IQvSourceImplAsync<CCoCEFObject, IQvSource>::_SourceFrameGetEx(time, number, requested, rtMaxWait, frame, hints);
  m_pRequested = outer;
  return hr;
}

// The time of the wanted frame from the request's hints: "tS", "tE" (100-ns units), "flags" and
// "TC" (a timecode at the output's rate, 30 without one).
VX_TIME CCoCEFObject::HintTime(XMLParse::CoXMLNode* hints, const VX_AV_PROPS* output) {
  VX_TIME time{};
  if (!hints) return time;
  CComBSTR text;
  auto number = [&](LPCWSTR key) {
    XMLParse::PropsGetStr(hints, key, text);
    return text.m_str ? static_cast<LONGLONG>(_wtoi64(text.m_str)) : 0;
  };
  time.rtStartTime = number(u"tS");
  time.rtEndTime = number(u"tE");
  time.eFFlags = static_cast<eVxFrameFlags>(XMLParse::PropsIntGet(hints, u"flags", 0));
  XMLParse::PropsGetStr(hints, u"TC", text);
  if (text.m_str && *text.m_str)
    time.tcFrame = VxTimecode::FromString(text.m_str, output && output->vidProps.dblRate > 0 ? output->vidProps.dblRate
                                                                                              : 30.0);
  return time;
}

HRESULT CCoCEFObject::OnSourceFrameGet(double, LONG, LONGLONG rtMaxWait, IQvFrame** frame, BSTR,
                                       XMLParse::CoXMLNode* hints) {
  // An output without a video size asks for no view of its own.
  const VX_AV_PROPS* output = m_pRequested && m_pRequested->vidProps.nWidth > 0 ? m_pRequested : nullptr;
  const VX_TIME time = HintTime(hints, output);
  return CEFFrameGet(&time, output, frame, rtMaxWait);
}

HRESULT CCoCEFObject::ConverterMake_I(IQvConverter** out) { return QvSourceRequest::ConverterChoose(m_pXMLProps, out); }

void CCoCEFObject::PageFileCheck(const CComPtr<VxCefHandler>& handler) {
  if (m_nFileCheck.load() < 0) return;
  if (++m_nFileCheck <= kFileCheckPeriod) return;
  const std::u16string path = PageFileGet();
  if (path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (!VX_CHECK_TEXT_AT(kSource, file != INVALID_HANDLE_VALUE, "hFile != INVALID_HANDLE_VALUE")) return;
  FILETIME written{0, 0};
  GetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  bool changed = false;
  {
    std::lock_guard lock(m_csPageFile);
    if (m_sPageFile != path) return;  // another page came meanwhile
    const bool known = m_ftPageFile.dwLowDateTime != 0 || m_ftPageFile.dwHighDateTime != 0;
    changed = known && (m_ftPageFile.dwLowDateTime != written.dwLowDateTime ||
                        m_ftPageFile.dwHighDateTime != written.dwHighDateTime);
    m_ftPageFile = written;
    m_nFileCheck.store(0);
  }
  if (changed) handler->LoadContent(path.c_str(), eCefContent::LocalFile);
}

HRESULT CCoCEFObject::CEFFrameGet(const VX_TIME* time, const VX_AV_PROPS* props, IQvFrame** frame, LONGLONG maxWait) {
  CComPtr<VxCefHandler> handler = GetHandler();
  if (!handler) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCEFObject::CEFFrameGet", u"Handler not available!");
    return E_NOINTERFACE;
  }
  PageFileCheck(handler);
  const LONGLONG limit = maxWait < 0 ? kDefaultWait : maxWait;
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<LONGLONG>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count() * 10);
  };
  for (;;) {
    CComPtr<IQvFrame> got;
    const HRESULT hr = handler->GetFrame(&got.p, props, time, limit);
    if (hr == S_OK && got) {
      *frame = got.Detach();
      return S_OK;
    }
    if (elapsed() >= limit) break;
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCEFObject::CEFFrameGet", u"pHandler->GetFrame() FAILED hr=%08X (TimeRest:%ws)",
                static_cast<unsigned>(hr), CefString(std::to_string(elapsed() / 1e7)).c_str());
    Sleep(1);
  }
  VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCEFObject::CEFFrameGet", u"pHandler->GetFrame() TIMEOUT: %ws",
              CefString(std::to_string(elapsed() / 1e7)).c_str());
  return kTimeout;
}

/*
 * Acts as the client of the off-screen browser: it keeps the browser list, starts loads, runs
 * scripts in the page and passes events between page and sink. LoadContent sets m_sLoadURL, and
 * while that is set ExecJavascript queues scripts instead of running them. When the main frame's
 * load ends or fails, ScriptsDrain runs the queue and opens the direct way again; a cancelled load
 * leaves the queue waiting. The functions registered by the shown page are set aside during a
 * load, then forgotten or restored. Separate locks guard the browsers, scripts, page functions,
 * frame state and sink.
 */
#include "VxCefHandler.h"

#include <cmath>
#include <utility>

#include "Base/VxLog.h"
#include "XML/XMLProps.h"

namespace {

constexpr char kSource[] = "Plugins\\QvOverlayHTML\\VxCefHandler";
constexpr char16_t kScrollbarsHidden[] = u"::-webkit-scrollbar { width: 0px; }";

// Every apostrophe preceded by a backslash: the text goes inside a script's '...' literal.
std::u16string ApostrophesEscaped(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'\'') out += u'\\';
    out += c;
  }
  return out;
}

std::u16string Slashed(std::u16string text) {
  for (char16_t& c : text)
    if (c == u'\\') c = u'/';
  return text;
}

// The file address of a path: "file:///" and the path with slashes; a path from the root keeps
// its one leading slash.
std::u16string FileAddress(std::u16string_view path) {
  std::u16string slashed = Slashed(std::u16string(path));
  return !slashed.empty() && slashed[0] == u'/' ? u"file://" + slashed : u"file:///" + slashed;
}

std::u16string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::u16string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    // The casts to uint8_t keep a byte above 127 from spreading its sign over v. The single byte
    // 'a' (0x61) makes v = 0x610000, whose top six-bit groups are 24 and 16: "YQ", filled up to
    // "YQ==".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += static_cast<char16_t>(kAlphabet[(v >> 18) & 63]);
    out += static_cast<char16_t>(kAlphabet[(v >> 12) & 63]);
    out += n > 1 ? static_cast<char16_t>(kAlphabet[(v >> 6) & 63]) : u'=';
    out += n > 2 ? static_cast<char16_t>(kAlphabet[v & 63]) : u'=';
  }
  return out;
}

// 2.5 gives 3 and -2.5 gives -3, so both sides of zero round alike.
LONG RoundHalfAway(double v) { return static_cast<LONG>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

VxCefHandler::VxCefHandler(XMLNodePtr props, IVxCefEventSink* sink)
    : m_pXMLProps(std::move(props)), m_pEventSink(sink) {
  // No frame is out before the first paint: that paint does not wait for a consumer.
  m_shFrameGot = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // Manual-reset events, like the one above: each stays signalled until code resets it, however
  // many waits it has let through.
  m_shFrameReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_shFieldReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_pXMLProps.IsEmpty() || !XMLParse::PropsBoolGet(m_pXMLProps, u"cef.mute_audio", 0)) AudioThreadStart();
}

VxCefHandler::~VxCefHandler() {
  // Comes before the handles are closed: m_hAudioWake is among them, and a thread still running
  // could be using it.
  AudioThreadStop();
  for (HANDLE h : {m_shFrameGot, m_shFrameReady, m_shFieldReady, m_htWait, m_htField, m_hAudioWake})
    if (h) CloseHandle(h);
}

XMLNodePtr VxCefHandler::PropsNode() {
  std::shared_lock lock(m_lockProps);
  return m_pXMLProps;
}

void VxCefHandler::SchemeFactorySet(CefRefPtr<VxCefSchemeHandlerFactory> factory) {
  std::lock_guard lock(m_csScheme);
  m_apSchemeFactory = factory;
}

// Returns a counted reference, so callers use the factory with m_csScheme already released.
CefRefPtr<VxCefSchemeHandlerFactory> VxCefHandler::SchemeFactory() {
  std::lock_guard lock(m_csScheme);
  return m_apSchemeFactory;
}

void VxCefHandler::SchemeImageDrop() {
  if (CefRefPtr<VxCefSchemeHandlerFactory> factory = SchemeFactory()) factory->ImageDrop();
}

void VxCefHandler::DefaultCssSet(const std::u16string& sheet) {
  std::lock_guard lock(m_csScripts);
  m_sDefaultCSS = sheet;
}

// The sink is a plain pointer. EventSend calls it under the same lock, so once this returns no
// event from another thread is still inside the sink; its owner has to call this before the sink
// goes.
void VxCefHandler::EventSinkDetach() {
  std::lock_guard lock(m_csSink);
  m_pEventSink = nullptr;
}

void VxCefHandler::EventSend(LPCWSTR name, LPCWSTR eventName, LPCWSTR param) {
  std::lock_guard lock(m_csSink);
  if (m_pEventSink) m_pEventSink->CefEventSend(name, eventName, param);
}

void VxCefHandler::ReadySet() {
  {
    std::lock_guard lock(m_csReady);
    m_bReady = true;
  }
  m_cvReady.notify_all();
}

// OnLoadEnd and OnLoadError both call ReadySet, so a failed first load does not use up the whole
// wait. The condition also covers a flag set before the wait begins. False means that the time ran
// out.
bool VxCefHandler::WaitReady(DWORD ms) {
  std::unique_lock lock(m_csReady);
  return m_cvReady.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_bReady; });
}

// ---------------------------------------------------------------------------------------------
// Browsers.
CefRefPtr<CefBrowser> VxCefHandler::_GetBrowser() {
  std::lock_guard lock(m_csBrowsers);
  if (m_listBrowsers.empty()) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCefHandler::_GetBrowser", u"Invalid browser index!");
    return nullptr;
  }
  return m_listBrowsers.front();
}

CefRefPtr<CefBrowserHost> VxCefHandler::GetBrowserHost() {
  CefRefPtr<CefBrowser> browser = _GetBrowser();
  VX_ASSERT_AT(kSource, browser);
  if (!browser) return nullptr;
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  VX_ASSERT_AT(kSource, host);
  return host;
}

std::u16string VxCefHandler::DummyPagePath() {
  VX_ASSERT_AT(kSource, !m_sDirectory.empty());
  // The name is joined on without a separator, so m_sDirectory has to end with one.
  return m_sDirectory + u"cef_dummy.htm";
}

bool VxCefHandler::IsDummyPageURL(const std::u16string& url) {
  if (url.empty() || m_sDirectory.empty()) return false;
  const std::u16string path = DummyPagePath();
  // The page may be known by its plain path, as VxCefApp passes it at creation, or by the file
  // address that LoadContent builds. The match is exact, letter case included.
  return url == path || url == FileAddress(path);
}

void VxCefHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  std::lock_guard lock(m_csBrowsers);
  m_listBrowsers.push_back(browser);
}

bool VxCefHandler::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& target_url,
                                 const CefString&, bool) {
  if (frame) frame->LoadURL(target_url);
  return true;  // the page stays in this browser
}

bool VxCefHandler::DoClose(CefRefPtr<CefBrowser>) { return false; }

void VxCefHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  bool last = false;
  {
    std::lock_guard lock(m_csBrowsers);
    for (auto it = m_listBrowsers.begin(); it != m_listBrowsers.end(); ++it) {
      // IsSame compares identity, since the framework may pass another wrapper object for the same
      // browser. The loop has to stop after erase, which makes the iterator invalid.
      if ((*it)->IsSame(browser)) {
        m_listBrowsers.erase(it);
        break;
      }
    }
    last = m_listBrowsers.empty();
  }
  // With the last browser gone the message loop can end; the list's lock is already released here.
  if (last) CefQuitMessageLoop();
}

void VxCefHandler::CloseAllBrowsers() {
  if (!CefCurrentlyOn(TID_UI)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::CloseAllBrowsers", u"CefPostTask()");
    // The closing is moved to the framework's UI thread. The task holds a reference, so the
    // handler lives until it has run.
    CComPtr<VxCefHandler> self(this);
    CefPostTask(TID_UI, CefCreateClosureTask([self] { self->CloseAllBrowsers(); }));
    return;
  }
  std::lock_guard lock(m_csBrowsers);
  if (m_listBrowsers.empty()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::CloseAllBrowsers", u"NO BROWSERS()");
    CefQuitMessageLoop();  // no close callback will end the loop: the manager thread would never end
    return;
  }
  for (const auto& browser : m_listBrowsers) {
    // The answer is just logged: the message loop ends through OnBeforeClose, once the last
    // browser has left the list.
    const bool closed = browser->GetHost()->TryCloseBrowser();
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::CloseAllBrowsers", u"CLOSE BROWSER - TryCloseBrowser bRes=%d",
                closed ? 1 : 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Settings read from the object's tree.
bool VxCefHandler::IsLocalPath(const std::u16string& text, bool* isFolder) {
  // A web mark at any position rules the text out before the disk is asked. *isFolder is written
  // just when the path exists.
  for (const char16_t* web : {u"http://", u"https://", u"www."})
    if (text.find(web) != std::u16string::npos) return false;
  const DWORD attributes = GetFileAttributesW(text.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (isFolder) *isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

INT VxCefHandler::ReadTransparency() {
  XMLNodePtr props = PropsNode();
  // -1 is "auto", 1 on and 0 off. Without a settings tree the page counts as transparent, whereas
  // a tree is read with 0 as the default.
  if (props.IsEmpty()) return 1;
  CComBSTR value;
  XMLParse::PropsGetStr(props, u"transparency", value);
  if (value.m_str && _wcsicmp(value.m_str, u"auto") == 0) return -1;
  return XMLParse::PropsBoolGet(props, u"transparency", 0) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Loads and scripts.
HRESULT VxCefHandler::LoadContent(LPCWSTR text, eCefContent mode) {
  CefRefPtr<CefBrowser> browser = _GetBrowser();
  if (!browser) return E_INVALIDARG;
  std::u16string url;
  {
    std::lock_guard lock(m_csScripts);
    m_qScripts.clear();  // scripts of an earlier load that never ended
    switch (mode) {
      case eCefContent::Url:
        url = Text(text);
        break;
      case eCefContent::LocalFile:
        url = FileAddress(Text(text));
        break;
      default:
        // HTML text is loaded in two steps: the dummy page, then a queued script that replaces its
        // content. Script elements set through innerHTML do not run by themselves, hence the eval
        // loop.
        url = FileAddress(DummyPagePath());
        m_qScripts.push_back(u"document.getElementsByTagName('html')[0].innerHTML = '" + ApostrophesEscaped(Text(text)) +
                             u"';var scripts = document.getElementsByTagName('script');"
                             u"for(var i=0;i<scripts.length;i++){eval(scripts[i].text);}");
        break;
    }
    url = Slashed(std::move(url));
    m_sLoadURL = url;
    // Queued after the HTML script, which replaces the head as well; a link added before it would
    // be lost.
    if (!m_sDefaultCSS.empty())
      m_qScripts.push_back(BuildCssScript(m_sDefaultCSS.c_str(),
                                          IsLocalPath(m_sDefaultCSS) ? eCefContent::LocalFile : eCefContent::Url));
  }
  LONGLONG paints = 0;
  {
    std::lock_guard lock(m_csFrame);
    // The count restarts for the new page; the old one goes to ShownPageSetAside, so that a failed
    // load can bring it back.
    paints = std::exchange(m_nPaintCount, 0);
    m_cpFieldFrame.Release();
  }
  SchemeImageDrop();
  browser->GetMainFrame()->LoadURL(CefString(url));
  ShownPageSetAside(paints);
  // OnLoadEnd resets the zoom for loads started here, not for pages that navigate by themselves.
  m_bResetZoom = true;
  return S_OK;
}

// The caller must hold m_csScripts, as ExecJavascript and ScriptsDrain do; it keeps scripts in the
// order they were sent.
HRESULT VxCefHandler::RunScriptLocked(const CefRefPtr<CefFrame>& frame, const std::u16string& script,
                                      const CefString& url) {
  frame->ExecuteJavaScript(CefString(script), url, 0);
  return S_OK;
}

HRESULT VxCefHandler::ExecJavascript(const std::u16string& script) {
  CefRefPtr<CefBrowser> browser = _GetBrowser();
  if (!browser) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCefHandler::ExecJavascript", u"Browser not available!");
    return E_UNEXPECTED;
  }
  std::lock_guard lock(m_csScripts);
  // S_OK means queued or sent, not run without error. The check and the push share the lock with
  // ScriptsDrain, so a script cannot slip into the queue just after it was emptied and stay there.
  if (!m_sLoadURL.empty()) {
    m_qScripts.push_back(script);
    return S_OK;
  }
  return RunScriptLocked(browser->GetMainFrame(), script, CefString("file:///"));
}

HRESULT VxCefHandler::InjectScriptFile(const std::u16string& address, bool localFile) {
  const std::u16string src = localFile ? FileAddress(address) : address;
  return ExecJavascript(u"var script = document.createElement('script');"
                        u"script.setAttribute('type', 'text/javascript');"
                        u"script.setAttribute('src', '" + src + u"');"
                        u"document.getElementsByTagName('head')[0].appendChild(script);");
}

std::u16string VxCefHandler::BuildCssScript(LPCWSTR sheet, eCefContent kind) {
  VX_ASSERT_TEXT_AT(kSource, sheet && sheet[0], "_lpcScript && _lpcScript[0]");
  if (!sheet || !sheet[0]) return {};
  std::u16string href;
  switch (kind) {
    case eCefContent::Url:
      href = Slashed(sheet);
      break;
    case eCefContent::LocalFile:
      href = FileAddress(sheet);
      break;
    default:
      // The sheet's text becomes UTF-8 and then base64, so its quotes and line ends cannot break
      // the script's '...' literal.
      href = u"data:text/css;charset=utf-8;base64," + Base64(CefString(sheet).ToString());
      break;
  }
  return u"var link = document.createElement('link');"
         u"link.setAttribute('rel', 'stylesheet');"
         u"link.setAttribute('type', 'text/css');"
         u"link.setAttribute('href', '" + href + u"');"
         u"document.getElementsByTagName('head')[0].appendChild(link);";
}

HRESULT VxCefHandler::CallPageFunction(const std::u16string& name, const std::u16string& argument, bool pluginPrefix) {
  return ExecJavascript((pluginPrefix ? u"cef_plugin." : u"") + name + u"('" + ApostrophesEscaped(argument) + u"');");
}

std::u16string VxCefHandler::OnEventFunction() {
  std::lock_guard lock(m_csPageFunctions);
  return m_sOnEvent;
}

// The new page registers its own functions. Until it has loaded, the shown page's functions and
// paint count are kept aside (those of the page still shown when a load follows another).
void VxCefHandler::ShownPageSetAside(LONGLONG paints) {
  std::lock_guard lock(m_csPageFunctions);
  // A second load before the first has ended keeps the first record, as the page on show is still
  // the same one. The strings are cleared below because nothing was moved in that case, and
  // because a moved-from string has no specified content.
  if (!m_shownPage.kept) m_shownPage = ShownPage{std::move(m_sOnFrame), std::move(m_sOnEvent), paints, true};
  m_sOnEvent.clear();
  m_sOnFrame.clear();
}

void VxCefHandler::ShownPageForget() {
  std::lock_guard lock(m_csPageFunctions);
  m_shownPage = ShownPage{};
}

// A load failed and the page shown stays: its functions and paint count come back, unless it has
// registered or painted since.
void VxCefHandler::ShownPageRestore() {
  ShownPage shown;
  {
    std::lock_guard lock(m_csPageFunctions);
    // The two locks are taken one after the other, not nested. With 120 paints before the load,
    // LoadContent set the count to 0 and this brings 120 back; had a paint been counted since, the
    // new count would stay.
    shown = std::exchange(m_shownPage, ShownPage{});
    if (!shown.kept) return;
    if (m_sOnFrame.empty()) m_sOnFrame = std::move(shown.onFrame);
    if (m_sOnEvent.empty()) m_sOnEvent = std::move(shown.onEvent);
  }
  std::lock_guard lock(m_csFrame);
  if (m_nPaintCount == 0) m_nPaintCount = shown.paints;
}

HRESULT VxCefHandler::SendEventToJS(LPCWSTR sender, LPCWSTR eventName, LPCWSTR param, IUnknown* eventObject) {
  const std::u16string function = OnEventFunction();
  if (function.empty()) return S_FALSE;
  CComBSTR objectName;
  if (eventObject) {
    CComQIPtr<IVxFile> file(eventObject);
    CComQIPtr<IVxObject> object(eventObject);
    if (file) file->FileNameGet(&objectName);
    else if (object) object->ObjectNameGet(&objectName);
  }
  // Without a param the object's name moves to third place: ('sender', 'event', 'name') instead of
  // ('sender', 'event', 'param', 'name'). Without an object the name is empty.
  std::u16string script = function + u"('" + Text(sender) + u"', '" + Text(eventName) + u"', '";
  if (param && *param) script += ApostrophesEscaped(param) + u"', '";
  script += Text(objectName.m_str) + u"');";
  return ExecJavascript(script);
}

HRESULT VxCefHandler::SendFrameToJS(LPCWSTR imageName, IUnknown* frame) {
  CefRefPtr<VxCefSchemeHandlerFactory> factory = SchemeFactory();
  VX_ASSERT_AT(kSource, factory);
  if (!factory) return E_UNEXPECTED;
  // The image has to be in the factory before the page asks for it. If the factory refuses, the
  // page is not asked and this frame is skipped with S_FALSE.
  if (const HRESULT hr = factory->SetImageForCB(imageName, frame); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxCefHandler::SendFrameToJS", u"m_apSchemeFactory->SetImageForCB() BUSY hr=%08X\n",
                static_cast<unsigned>(hr));
    return S_FALSE;
  }
  return ExecJavascript(RequestImageScript(imageName));
}

std::u16string VxCefHandler::RequestImageScript(LPCWSTR imageName) {
  // Backslashes are doubled before the apostrophes are escaped; the other order would double the
  // escaping backslashes too. C:\a'b becomes C:\\a\'b in the script.
  std::u16string doubled;
  for (const char16_t* p = imageName ? imageName : u""; *p; ++p) {
    if (*p == u'\\') doubled += u'\\';
    doubled += *p;
  }
  return u"cef_plugin.request_image('" + ApostrophesEscaped(doubled) + u"');";
}

std::u16string VxCefHandler::GetMainFrameURL() {
  std::lock_guard lock(m_csBrowsers);
  if (m_listBrowsers.empty()) return {};
  return m_listBrowsers.front()->GetMainFrame()->GetURL().ToU16String();
}

POINT VxCefHandler::RelativeToViewPoint(double rx, double ry) {
  std::lock_guard lock(m_csFrame);
  POINT p;
  // m_rcCrop holds margins, so right and bottom are widths taken off the far sides. A view 1920
  // wide with 100 cropped left and right maps rx = 0 to 100, 0.5 to 100 + 860 = 960 and 1 to 1820.
  p.x = m_rcCrop.left + RoundHalfAway((m_szView.cx - m_rcCrop.right - m_rcCrop.left) * rx);
  p.y = m_rcCrop.top + RoundHalfAway((m_szView.cy - m_rcCrop.bottom - m_rcCrop.top) * ry);
  return p;
}


// ---------------------------------------------------------------------------------------------
// Load callbacks.
void VxCefHandler::ScriptsDrain(const CefRefPtr<CefFrame>& frame) {
  const CefString url = frame->GetURL();
  std::lock_guard lock(m_csScripts);
  // Cleared under the lock that also covers the queue's run: a script sent meanwhile waits for the
  // lock and then runs after the queued ones.
  m_sLoadURL.clear();
  for (const auto& script : m_qScripts) RunScriptLocked(frame, script, url);
  m_qScripts.clear();
}

void VxCefHandler::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_transition_type_t) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnLoadStart", u"OnLoadStart(%ws)",
              frame ? frame->GetURL().c_str() : u"");
  if (frame && frame->IsMain()) SchemeImageDrop();
}

void VxCefHandler::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) {
  if (!frame || !frame->IsMain()) return;
  SchemeImageDrop();
  ScriptsDrain(frame);
  ShownPageForget();
  {
    std::lock_guard lock(m_csFrame);
    if (m_bResetZoom) m_dblZoom = 0.0;
    m_bResetZoom = false;
    m_szView = SIZE{0, 0};
  }
  m_nTransparency.store(ReadTransparency());
  XMLNodePtr props = PropsNode();
  // Sent straight to the frame, as the queue has been emptied by now. Without a settings tree the
  // scrollbars are hidden too.
  if (props.IsEmpty() || !XMLParse::PropsBoolGet(props, u"scrollbars.enabled", 0))
    frame->ExecuteJavaScript(CefString(BuildCssScript(kScrollbarsHidden, eCefContent::Html)), frame->GetURL(), 0);
  EventSend(u"CEF", u"on_load_end", frame->GetURL().c_str());
  // Comes last, so a thread held in WaitReady by this load goes on after the queue has been sent
  // and the event is out.
  ReadySet();
}

void VxCefHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                               const CefString& errorText, const CefString& failedUrl) {
  std::u16string text = u"Failed to load URL " + failedUrl.ToU16String() + u" with error " +
                        errorText.ToU16String() + u" (" + CefString(std::to_string(errorCode)).ToU16String() + u").";
  VX_TRACE_AT(kSource, eVxLL_Warning, "VxCefHandler::OnLoadError", u"%ws", text.c_str());
  EventSend(u"CEF", u"on_load_error", text.c_str());
  ReadySet();
  // A cancelled load gave way to another one (or was stopped). Any other failure ends the load
  // and the page shown stays, with the scripts sent meanwhile run on it: no error page goes over
  // the programme.
  if (errorCode == ERR_ABORTED || !frame || !frame->IsMain()) return;
  ScriptsDrain(frame);
  ShownPageRestore();
}

// ---------------------------------------------------------------------------------------------
// Display, dialogs, script bridge.
void VxCefHandler::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnTitleChange", u"OnTitleChange(%ws)", title.c_str());
}

bool VxCefHandler::OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t level, const CefString& message,
                                    const CefString& source, int line) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnConsoleMessage", u"CONSOLE(%d) %ws (%ws:%d)",
              static_cast<int>(level), message.c_str(), source.c_str(), line);
  return false;
}

bool VxCefHandler::OnJSDialog(CefRefPtr<CefBrowser>, const CefString& origin_url, cef_jsdialog_type_t type,
                              const CefString& message_text, const CefString&, CefRefPtr<CefJSDialogCallback> callback,
                              bool& suppress_message) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnJSDialog", u"OnJSDialog(%d) %ws: %ws", static_cast<int>(type),
              origin_url.c_str(), message_text.c_str());
  suppress_message = false;
  if (callback) callback->Continue(false, CefString());  // no one to answer: dismissed
  // True means handled: the framework shows no dialog of its own, and Continue has already let the
  // page's script go on.
  return true;
}

bool VxCefHandler::OnBeforeUnloadDialog(CefRefPtr<CefBrowser>, const CefString& message_text, bool is_reload,
                                        CefRefPtr<CefJSDialogCallback> callback) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnBeforeUnloadDialog", u"OnBeforeUnloadDialog(%d) %ws",
              is_reload ? 1 : 0, message_text.c_str());
  if (callback) callback->Continue(false, CefString());
  return true;
}

void VxCefHandler::OnResetDialogState(CefRefPtr<CefBrowser>) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnResetDialogState", u"OnResetDialogState");
}

void VxCefHandler::OnDialogClosed(CefRefPtr<CefBrowser>) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefHandler::OnDialogClosed", u"OnDialogClosed");
}

bool VxCefHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                            CefRefPtr<CefProcessMessage> message) {
  if (!message || message->GetName().ToString() != "js_interop") return false;
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  const std::string kind = args->GetSize() > 0 ? args->GetString(0).ToString() : std::string();
  if (kind == "subscribe" && args->GetSize() >= 3) {
    const std::string what = args->GetString(1).ToString();
    // A new subscription replaces the function held so far; a subscription to anything but "frame"
    // or "event" is taken as handled without effect.
    std::lock_guard lock(m_csPageFunctions);
    if (what == "frame") m_sOnFrame = args->GetString(2).ToU16String();
    else if (what == "event") m_sOnEvent = args->GetString(2).ToU16String();
    return true;
  }
  if (kind == "frame_info") {
    FrameInfoAnswer();
    return true;
  }
  if (kind == "message") {
    EventSend(u"CEF", u"page_message", args->GetString(1).c_str());
    return true;
  }
  return false;
}

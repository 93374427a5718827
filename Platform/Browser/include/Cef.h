// The windowless browser framework (libcef.so): the calls, records and client interfaces the HTML
// overlay uses. Pages render off screen on WPE WebKit; every client callback runs on the thread that
// called CefInitialize, inside CefRunMessageLoop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#define CEF_EXPORT __attribute__((visibility("default")))

// ---------------------------------------------------------------------------------------------
// Reference counting: one counted base for every object of the framework and of its clients.
class CEF_EXPORT CefBaseRefCounted {
 public:
  virtual void AddRef() const { m_refs.fetch_add(1, std::memory_order_relaxed); }
  // True when this call dropped the last reference (the object is gone).
  virtual bool Release() const {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return true;
    }
    return false;
  }
  virtual bool HasOneRef() const { return m_refs.load(std::memory_order_acquire) == 1; }

 protected:
  virtual ~CefBaseRefCounted() = default;

 private:
  mutable std::atomic<int> m_refs{0};
};

template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : m_p(p) { if (m_p) m_p->AddRef(); }
  CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.m_p) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
  CefRefPtr(CefRefPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ~CefRefPtr() { if (m_p) m_p->Release(); }
  CefRefPtr& operator=(CefRefPtr o) noexcept { std::swap(m_p, o.m_p); return *this; }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(const CefRefPtr& o) const { return m_p == o.m_p; }

 private:
  T* m_p = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Text: UTF-16 inside, as the callers' wide strings are.
class CEF_EXPORT CefString {
 public:
  CefString() = default;
  CefString(const char16_t* s) : m_s(s ? s : u"") {}
  CefString(std::u16string s) : m_s(std::move(s)) {}
  CefString(std::u16string_view s) : m_s(s) {}
  CefString(const char* utf8) { FromString(utf8 ? utf8 : ""); }
  CefString(const std::string& utf8) { FromString(utf8); }
  void FromString(const std::string& utf8);
  std::string ToString() const;
  const std::u16string& ToU16String() const { return m_s; }
  const char16_t* c_str() const { return m_s.c_str(); }
  bool empty() const { return m_s.empty(); }
  size_t length() const { return m_s.size(); }
  bool operator==(const CefString& o) const { return m_s == o.m_s; }

 private:
  std::u16string m_s;
};

// ---------------------------------------------------------------------------------------------
// Numbers and records.
enum CefThreadId { TID_UI = 0, TID_FILE_BACKGROUND = 1, TID_IO = 2 };
enum CefProcessId { PID_BROWSER = 0, PID_RENDERER = 1 };
enum cef_log_severity_t {
  LOGSEVERITY_DEFAULT = 0, LOGSEVERITY_VERBOSE = 1, LOGSEVERITY_INFO = 2, LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4, LOGSEVERITY_FATAL = 5, LOGSEVERITY_DISABLE = 99
};
enum cef_errorcode_t {
  ERR_NONE = 0, ERR_FAILED = -2, ERR_ABORTED = -3, ERR_INVALID_ARGUMENT = -4, ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7, ERR_ACCESS_DENIED = -10, ERR_CONNECTION_REFUSED = -102, ERR_NAME_NOT_RESOLVED = -105,
  ERR_INVALID_URL = -300, ERR_UNKNOWN_URL_SCHEME = -302
};
enum cef_paint_element_type_t { PET_VIEW = 0, PET_POPUP = 1 };
enum cef_mouse_button_type_t { MBT_LEFT = 0, MBT_MIDDLE = 1, MBT_RIGHT = 2 };
enum cef_key_event_type_t { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN = 1, KEYEVENT_KEYUP = 2, KEYEVENT_CHAR = 3 };
enum cef_event_flags_t {
  EVENTFLAG_NONE = 0, EVENTFLAG_CAPS_LOCK_ON = 1 << 0, EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2, EVENTFLAG_ALT_DOWN = 1 << 3, EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5, EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_COMMAND_DOWN = 1 << 7, EVENTFLAG_NUM_LOCK_ON = 1 << 8, EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10, EVENTFLAG_IS_RIGHT = 1 << 11, EVENTFLAG_ALTGR_DOWN = 1 << 12,
  EVENTFLAG_IS_REPEAT = 1 << 13
};
enum cef_jsdialog_type_t { JSDIALOGTYPE_ALERT = 0, JSDIALOGTYPE_CONFIRM = 1, JSDIALOGTYPE_PROMPT = 2 };
enum cef_transition_type_t { TT_LINK = 0, TT_EXPLICIT = 1, TT_RELOAD = 8 };
enum cef_log_severity_level_t { LOGSEVERITY_CONSOLE_LOG = 2 };

struct CefRect {
  int x = 0, y = 0, width = 0, height = 0;
  CefRect() = default;
  CefRect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
  void Set(int x_, int y_, int w, int h) { x = x_; y = y_; width = w; height = h; }
};
using RectList = std::vector<CefRect>;

struct CefMouseEvent {
  int x = 0, y = 0;
  uint32_t modifiers = 0;
};

struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;
  int windows_key_code = 0;
  int native_key_code = 0;
  int is_system_key = 0;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  int focus_on_editable_field = 0;
};

struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int c, char** v) : argc(c), argv(v) {}
  int argc = 0;
  char** argv = nullptr;
};

// Settings of the framework, given to CefInitialize.
struct CefSettings {
  int no_sandbox = 0;
  int windowless_rendering_enabled = 0;
  int remote_debugging_port = 0;      // > 0: WebKit's inspector on 127.0.0.1:port (WebKit takes it from the
                                      // first initialisation of a process only)
  CefString cache_path;               // data folder; empty: nothing is kept on disk
  CefString browser_subprocess_path;  // module loaded into every web process
  CefString log_file;                 // the framework's log; empty: none
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
};

struct CefBrowserSettings {
  int windowless_frame_rate = 30;
  int javascript = 1;   // 1 on, 2 off
  int local_storage = 1;
};

class CEF_EXPORT CefWindowInfo {
 public:
  void SetAsWindowless(void* parent) { parent_window = parent; windowless_rendering_enabled = 1; }
  CefString window_name;
  uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  void* parent_window = nullptr;
  int windowless_rendering_enabled = 0;
  // Paints come as shared keyed-mutex Direct3D 11 textures (OnAcceleratedPaint) of the adapter
  // that the switch "use-adapter-luid" ("high,low") names, else of the first adapter.
  int shared_texture_enabled = 0;
};

// ---------------------------------------------------------------------------------------------
// Values, command line, process messages.
class CEF_EXPORT CefListValue : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();
  size_t GetSize() const { return m_items.size(); }
  bool SetSize(size_t n) { m_items.resize(n); return true; }
  bool SetString(size_t i, const CefString& v) { Grow(i); m_items[i] = {v, 0, false}; return true; }
  bool SetInt(size_t i, int v) { Grow(i); m_items[i] = {CefString(), v, true}; return true; }
  CefString GetString(size_t i) const { return i < m_items.size() ? m_items[i].text : CefString(); }
  int GetInt(size_t i) const { return i < m_items.size() ? m_items[i].number : 0; }
  bool IsInt(size_t i) const { return i < m_items.size() && m_items[i].isInt; }

 private:
  struct Item { CefString text; int number = 0; bool isInt = false; };
  void Grow(size_t i) { if (i >= m_items.size()) m_items.resize(i + 1); }
  std::vector<Item> m_items;
};

class CEF_EXPORT CefProcessMessage : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);
  CefString GetName() const { return m_name; }
  CefRefPtr<CefListValue> GetArgumentList() const { return m_args; }

 private:
  CefString m_name;
  CefRefPtr<CefListValue> m_args;
};

// The command line of the browser process. Switches are kept as given, in order; a lookup ignores
// leading dashes, so "--mute-audio" and "mute-audio" name the same switch.
class CEF_EXPORT CefCommandLine : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The command line of the calling thread's initialisation; on another thread the one of the
  // initialisation made last in the process (kept after its shutdown).
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);
  bool HasSwitch(const CefString& name) const;
  CefString GetSwitchValue(const CefString& name) const;
  // Every switch in the order added: (name as given, value; empty for a switch without one).
  std::vector<std::pair<CefString, CefString>> GetSwitchList() const;

 private:
  mutable std::mutex m_lock;
  std::vector<std::pair<CefString, CefString>> m_switches;
};

// ---------------------------------------------------------------------------------------------
// Tasks.
class CEF_EXPORT CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};
// A task that runs a function object.
CEF_EXPORT CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> fn);

// ---------------------------------------------------------------------------------------------
// Browser, frame, host.
class CefBrowser;
class CefBrowserHost;
class CefClient;

class CEF_EXPORT CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual void LoadURL(const CefString& url) = 0;
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
  virtual CefString GetURL() = 0;
  virtual bool IsMain() = 0;
  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // PID_RENDERER: to the page's render side, the script of its main frame: window.cefProcess.onmessage
  // (name, [args]) receives it; the page answers with cefProcess.send(name, ...args), which reaches the
  // client's OnProcessMessageReceived. Arguments are int32 numbers or texts.
  virtual void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
};

class CEF_EXPORT CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual int GetIdentifier() = 0;
  virtual bool CanGoBack() = 0;
  virtual void GoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoForward() = 0;
  virtual bool IsLoading() = 0;
  virtual void Reload() = 0;
  virtual void StopLoad() = 0;
};

class CEF_EXPORT CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // On the UI thread only; GetViewRect of the client's render handler gives the first size.
  static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                                 const CefString& url, const CefBrowserSettings& settings,
                                                 void* extra_info, void* request_context);
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  virtual void Invalidate(cef_paint_element_type_t type) = 0;
  // Zoom level in the framework's log scale: the page is scaled by 1.2^level.
  virtual double GetZoomLevel() = 0;
  virtual void SetZoomLevel(double level) = 0;
  virtual int GetWindowlessFrameRate() = 0;
  virtual void SetWindowlessFrameRate(int frame_rate) = 0;
  // Windowless browsers have no window: the parent given at creation.
  virtual void* GetWindowHandle() = 0;
  virtual void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                                   int clickCount) = 0;
  virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
  virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
  virtual void SetFocus(bool focus) = 0;
  // Starts closing; the browser leaves through the client's OnBeforeClose. False: the close is
  // pending (it completes on the UI thread).
  virtual bool TryCloseBrowser() = 0;
  virtual void CloseBrowser(bool force_close) = 0;
};

// ---------------------------------------------------------------------------------------------
// Client interfaces: every callback runs on the UI thread (the thread of CefInitialize).
class CEF_EXPORT CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnTitleChange(CefRefPtr<CefBrowser>, const CefString&) {}
  virtual void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&) {}
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString&, const CefString&, int) {
    return false;
  }
};

class CEF_EXPORT CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  // True cancels the popup window; pages never get a second browser here (the framework opens
  // no popup windows either way).
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& /*target_url*/,
                             const CefString& /*target_frame_name*/, bool /*user_gesture*/) {
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser>) {}
  virtual bool DoClose(CefRefPtr<CefBrowser>) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser>) {}
};

class CEF_EXPORT CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool /*isLoading*/, bool /*canGoBack*/,
                                    bool /*canGoForward*/) {}
  virtual void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_transition_type_t) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*httpStatusCode*/) {}
  virtual void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t /*errorCode*/,
                           const CefString& /*errorText*/, const CefString& /*failedUrl*/) {}
};

class CEF_EXPORT CefRenderHandler : public virtual CefBaseRefCounted {
 public:
  virtual void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) = 0;
  // buffer: premultiplied BGRA, rows top-down, stride width * 4; valid during the call.
  virtual void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList& dirtyRects,
                       const void* buffer, int width, int height) = 0;
  // Windows with shared_texture_enabled: the paint as the shared handle of a B8G8R8A8 texture, rows
  // top-down, released under key 1 of its keyed mutex; valid during the call (an opening keeps it).
  virtual void OnAcceleratedPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&,
                                  void* /*shared_handle*/) {}
};

class CEF_EXPORT CefJSDialogCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(bool success, const CefString& user_input) = 0;
};

class CEF_EXPORT CefJSDialogHandler : public virtual CefBaseRefCounted {
 public:
  // True: the client answers through the callback (now or later); false: dismissed.
  virtual bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString& /*origin_url*/, cef_jsdialog_type_t,
                          const CefString& /*message_text*/, const CefString& /*default_prompt_text*/,
                          CefRefPtr<CefJSDialogCallback>, bool& /*suppress_message*/) {
    return false;
  }
  virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser>, const CefString& /*message_text*/, bool /*is_reload*/,
                                    CefRefPtr<CefJSDialogCallback>) {
    return false;
  }
  virtual void OnResetDialogState(CefRefPtr<CefBrowser>) {}
  virtual void OnDialogClosed(CefRefPtr<CefBrowser>) {}
};

class CEF_EXPORT CefRequestHandler : public virtual CefBaseRefCounted {};

class CEF_EXPORT CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // A message the page's render side sent (source PID_RENDERER); see CefFrame::SendProcessMessage.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                        CefRefPtr<CefProcessMessage>) {
    return false;
  }
};

// ---------------------------------------------------------------------------------------------
// Application.
class CEF_EXPORT CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnContextInitialized() {}
};

class CEF_EXPORT CefApp : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/, CefRefPtr<CefCommandLine>) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
};

// ---------------------------------------------------------------------------------------------
// Scheme handlers: a factory registered for a scheme and domain belongs to the initialisation of
// the registering thread and is dropped at its shutdown.
class CEF_EXPORT CefRequest : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetURL() = 0;
  virtual CefString GetMethod() = 0;
};

class CEF_EXPORT CefResponse : public virtual CefBaseRefCounted {
 public:
  virtual void SetStatus(int status) = 0;
  virtual int GetStatus() = 0;
  virtual void SetStatusText(const CefString& text) = 0;
  virtual void SetMimeType(const CefString& mime) = 0;
  virtual CefString GetMimeType() = 0;
};

class CEF_EXPORT CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

class CEF_EXPORT CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) = 0;
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                  CefString& redirectUrl) = 0;
  virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback) = 0;
  virtual void Cancel() = 0;
};

class CEF_EXPORT CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               const CefString& scheme_name, CefRefPtr<CefRequest> request) = 0;
};

// ---------------------------------------------------------------------------------------------
// Life cycle. One initialisation per thread: the calling thread becomes its UI thread; several
// threads may be initialised at once, each with its own browsers and loop, on the one WebKit
// engine thread of the process.
CEF_EXPORT int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* sandbox_info);
CEF_EXPORT bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                              void* sandbox_info);
CEF_EXPORT void CefRunMessageLoop();
CEF_EXPORT void CefDoMessageLoopWork();
CEF_EXPORT void CefQuitMessageLoop();
CEF_EXPORT void CefShutdown();
CEF_EXPORT bool CefCurrentlyOn(CefThreadId threadId);
CEF_EXPORT bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
CEF_EXPORT bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64_t delay_ms);
CEF_EXPORT bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                                CefRefPtr<CefSchemeHandlerFactory> factory);
CEF_EXPORT bool CefClearSchemeHandlerFactories();
CEF_EXPORT CefString CefURIDecode(const CefString& text, bool convert_to_utf8, int unescape_rule);
CEF_EXPORT void CefEnableHighDPISupport();

// Browsers over WebKit web views: one transparent view per browser on the engine thread, its paints
// exported as shared-memory buffers, its events handed to the client on the UI thread.
#include "CefInternal.h"

#include <wayland-server.h>
#include <wpe/fdo.h>
#include <wpe/unstable/fdo-shm.h>
#include <wpe/webkit.h>

#include <cmath>
#include <cstring>

namespace cefwpe {

namespace {

using Clock = std::chrono::steady_clock;

// Atomic because browsers are created on the UI thread of each initialisation and there may be
// several such threads. The constructor takes the value before the increment, so ids start at 1
// and don't repeat between those threads.
std::atomic<int> g_nextBrowserId{1};

// Time stamp for the input events, from the steady clock so that a change of the wall clock can't
// reorder them. The cast keeps the low 32 bits, so the value wraps to 0 after about 49.7 days; use
// it for differences, not as a date.
uint32_t NowMs() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Wraps console calls and uncaught errors of every page, so that they reach OnConsoleMessage.
const char kConsoleRelay[] =
    "(function(){var w=window.webkit,h=w&&w.messageHandlers&&w.messageHandlers.cefConsole;if(!h)return;"
    "var lv={debug:1,log:2,info:2,warn:3,error:4};"
    "Object.keys(lv).forEach(function(k){var o=console[k];console[k]=function(){"
    "try{h.postMessage([lv[k],Array.prototype.map.call(arguments,String).join(' '),location.href,0]);}"
    "catch(e){}return o.apply(console,arguments);};});"
    "window.addEventListener('error',function(e){try{h.postMessage([4,'Uncaught '+e.message,"
    "e.filename||location.href,e.lineno||0]);}catch(x){}});})();";

// An off-screen page has no viewer to give a gesture: its media play when the page asks, unless
// "autoplay-policy" is "user-gesture-required".
bool GestureRequired(const CefCommandLine& commandLine) {
  // Create uses the answer for the view's autoplay policy and ApplySettings uses it for the
  // gesture setting, so both must keep asking here to agree. A different value of the switch
  // counts as no restriction.
  return commandLine.GetSwitchValue("autoplay-policy").ToString() == "user-gesture-required";
}

}  // namespace

// One browser: engine-side WebKit objects and the state the client's threads read.
// The exportable's client data. WebKit lets go of the view (and so of the exportable) when it will,
// which may be after the browser is gone: the link then has no browser and paints are only given back.
struct ExportLink {
  // Read by OnShmBuffer and cleared by Destroy, both on the engine thread, so it needs no lock.
  class BrowserCore* core;
  // Kept here as well as in the browser, because a paint that arrives after the browser is gone
  // must still be released through it.
  wpe_view_backend_exportable_fdo* exportable;
};

// The object is shared by the UI thread, the engine thread and the callers of the client-facing
// wrappers. Calls cross over as posted functions: EngineDo towards WebKit, ToClient towards the
// client. Both hold a shared pointer, so the core outlives what is queued. What several threads
// read sits in m_state under m_lock; the WebKit pointers belong to the engine thread.
class BrowserCore : public std::enable_shared_from_this<BrowserCore> {
 public:
  BrowserCore(std::shared_ptr<Instance> inst, CefRefPtr<CefClient> client, void* parent)
      : m_inst(inst), m_client(std::move(client)), m_parent(parent), m_id(g_nextBrowserId++) {}

  // Paints go to the render handler as shared textures from now on (UI thread, before the first).
  void SharedPaintsUse(std::unique_ptr<SharedPaint> painter) { m_sharedPaint = std::move(painter); }

  // Makes a new wrapper per call, so two pointers to the same browser differ and must be compared
  // with IsSame. It uses shared_from_this, so the core must already be owned by a shared_ptr.
  CefRefPtr<CefBrowser> Browser();
  CefRefPtr<CefFrame> Frame();
  CefRefPtr<CefBrowserHost> Host();
  const CefRefPtr<CefClient>& Client() const { return m_client; }
  int Id() const { return m_id; }
  void* Parent() const { return m_parent; }

  // Engine thread.
  void Create(const CefBrowserSettings& settings, int width, int height, const std::string& url);
  void Destroy();

  // Any thread.
  void Load(const std::string& url);
  void RunScript(const std::string& code);
  void Navigate(int step);  // -1 back, +1 forward, 0 reload
  void Stop();
  void Resize();
  void SetZoomLevel(double level);
  void SetFrameRate(int rate);
  void Mouse(const CefMouseEvent& e, int button, bool up, int clicks, bool move, bool leave);
  void Wheel(const CefMouseEvent& e, int dx, int dy);
  void Key(const CefKeyEvent& e);
  void SendToPage(const CefProcessMessage& message);
  void Close();

  // The part of the browser that getters answer from without waiting for the engine thread. It can
  // lag behind WebKit until the next load or address signal refreshes it.
  struct State {
    std::string url;
    bool loading = false, canBack = false, canForward = false, closed = false;
    double zoomLevel = 0.0;
    int frameRate = 30;
  };
  // Meant for comparing identity, as BrowserForView does; the pointer is null before Create and
  // after Destroy.
  const void* View() const { return m_view; }
  // Returns a copy, so the caller can use it after the lock is gone. m_lock isn't recursive:
  // calling this, or anything that calls it such as ScheduleFrameComplete, while holding the lock
  // would deadlock.
  State Snapshot() {
    std::lock_guard lock(m_lock);
    return m_state;
  }

 private:
  // Hands a call to the client on the UI thread, while the browser is open.
  void ToClient(std::function<void(BrowserCore&)> fn);
  void EngineDo(std::function<void(BrowserCore&)> fn);
  void UpdateNavigationState();
  void ApplySettings(const CefBrowserSettings& settings);
  void Connect();
  void CloseOnUi();

  // WebKit signal handlers (engine thread).
  static void OnShmBuffer(void* data, wpe_fdo_shm_exported_buffer* buffer);
  static gboolean OnFrameDue(gpointer data);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
  static void OnTitle(GObject*, GParamSpec*, gpointer data);
  static void OnUri(GObject*, GParamSpec*, gpointer data);
  static WebKitWebView* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
  static void OnConsole(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean OnPageMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data);

  void DeliverPaint(std::vector<uint8_t> pixels, int width, int height);
  void PaintToClient(const std::vector<uint8_t>& frame, int width, int height);
  void ScheduleFrameComplete();
  void ScriptDone();

  // Weak, so that a browser wrapper the client still holds doesn't keep a shut-down initialisation
  // alive. Each use locks it and must cope with null.
  std::weak_ptr<Instance> m_inst;
  // A strong reference, and the wrappers hold the core strongly too. A client that stores its
  // browser therefore forms a cycle, which lasts until the client drops that pointer, for example
  // in OnBeforeClose.
  CefRefPtr<CefClient> m_client;
  void* m_parent;
  const int m_id;

  // Engine thread only.
  WebKitWebView* m_view = nullptr;
  wpe_view_backend_exportable_fdo* m_exportable = nullptr;
  struct ExportLink* m_link = nullptr;  // the exportable's client data; outlives the browser
  wpe_view_backend* m_backend = nullptr;
  WebKitUserContentManager* m_content = nullptr;
  // GLib source id of the pending frame timer, 0 when none is pending. The timer carries a plain
  // pointer to this object, so Destroy has to remove it.
  guint m_frameTimer = 0;
  // When the last scheduled frame was or is due; ScheduleFrameComplete measures the next one from
  // it. It starts at the clock's epoch, so the first frame isn't delayed.
  Clock::time_point m_nextFrame{};
  int m_scriptsRunning = 0;    // scripts sent to the page and not done yet
  bool m_frameHeld = false;    // the next frame waits for them
  bool m_paintHeld = false;    // the client held the last paint (it paces the page)
  bool m_loadFailed = false;

  std::mutex m_lock;  // m_state, the paint slot
  State m_state;
  // The one waiting paint, tightly packed with width * 4 bytes a row.
  std::vector<uint8_t> m_paint;
  int m_paintWidth = 0, m_paintHeight = 0;
  // True while a UI task that will pick up m_paint is on its way, so that there is at most one
  // such task however many paints arrive.
  bool m_paintQueued = false;
  // Null when the window didn't ask for shared textures or the painter wasn't ready; paints then
  // go out as CPU buffers.
  std::unique_ptr<SharedPaint> m_sharedPaint;  // UI thread
};

// ---------------------------------------------------------------------------------------------
// The client-facing objects: thin, counted views of one browser.
namespace {

class FrameImpl : public CefFrame {
 public:
  explicit FrameImpl(std::shared_ptr<BrowserCore> core) : m_core(std::move(core)) {}
  void LoadURL(const CefString& url) override { m_core->Load(url.ToString()); }
  void ExecuteJavaScript(const CefString& code, const CefString&, int) override { m_core->RunScript(code.ToString()); }
  CefString GetURL() override { return CefString(m_core->Snapshot().url); }
  bool IsMain() override { return true; }
  // The wrapper may outlive the browser. After the close its calls do no harm: EngineDo finds no
  // view and drops them.
  bool IsValid() override { return !m_core->Snapshot().closed; }
  CefRefPtr<CefBrowser> GetBrowser() override { return m_core->Browser(); }
  void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    // Messages for another target than the renderer, and null messages, are dropped here without a
    // report.
    if (target == PID_RENDERER && message) m_core->SendToPage(*message);
  }

 private:
  std::shared_ptr<BrowserCore> m_core;
};

class HostImpl : public CefBrowserHost {
 public:
  explicit HostImpl(std::shared_ptr<BrowserCore> core) : m_core(std::move(core)) {}
  CefRefPtr<CefBrowser> GetBrowser() override { return m_core->Browser(); }
  void WasResized() override { m_core->Resize(); }
  // Create marks the view visible, focused and in a window, and that state stays for the browser's
  // whole life. Hiding and focus changes therefore don't pause the page.
  void WasHidden(bool) override {}
  void Invalidate(cef_paint_element_type_t) override {}
  double GetZoomLevel() override { return m_core->Snapshot().zoomLevel; }
  void SetZoomLevel(double level) override { m_core->SetZoomLevel(level); }
  int GetWindowlessFrameRate() override { return m_core->Snapshot().frameRate; }
  void SetWindowlessFrameRate(int rate) override { m_core->SetFrameRate(rate); }
  void* GetWindowHandle() override { return m_core->Parent(); }
  void SendMouseClickEvent(const CefMouseEvent& e, cef_mouse_button_type_t type, bool up, int clicks) override {
    m_core->Mouse(e, type, up, clicks, false, false);
  }
  void SendMouseMoveEvent(const CefMouseEvent& e, bool leave) override { m_core->Mouse(e, 0, false, 0, true, leave); }
  void SendMouseWheelEvent(const CefMouseEvent& e, int dx, int dy) override { m_core->Wheel(e, dx, dy); }
  void SendKeyEvent(const CefKeyEvent& e) override { m_core->Key(e); }
  void SetFocus(bool) override {}
  bool TryCloseBrowser() override {
    m_core->Close();
    return false;
  }
  void CloseBrowser(bool) override { m_core->Close(); }

 private:
  std::shared_ptr<BrowserCore> m_core;
};

class BrowserImpl : public CefBrowser {
 public:
  explicit BrowserImpl(std::shared_ptr<BrowserCore> core) : m_core(std::move(core)) {}
  CefRefPtr<CefBrowserHost> GetHost() override { return m_core->Host(); }
  CefRefPtr<CefFrame> GetMainFrame() override { return m_core->Frame(); }
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    // The cast yields null for a null pointer and for a CefBrowser of another class, so both
    // compare as different. Equality is that of the shared core, since the wrappers themselves are
    // made anew per call.
    auto* other = dynamic_cast<BrowserImpl*>(that.get());
    return other && other->m_core == m_core;
  }
  int GetIdentifier() override { return m_core->Id(); }
  bool CanGoBack() override { return m_core->Snapshot().canBack; }
  void GoBack() override { m_core->Navigate(-1); }
  bool CanGoForward() override { return m_core->Snapshot().canForward; }
  void GoForward() override { m_core->Navigate(+1); }
  bool IsLoading() override { return m_core->Snapshot().loading; }
  void Reload() override { m_core->Navigate(0); }
  void StopLoad() override { m_core->Stop(); }

 private:
  std::shared_ptr<BrowserCore> m_core;
};

// Carries one answer from the client back to a script dialog. It owns the reference that
// OnScriptDialog took, and gives it back on the engine thread once the dialog is closed. The
// page's script waits until then, so each path has to end in an answer.
class DialogCallback : public CefJSDialogCallback {
 public:
  explicit DialogCallback(WebKitScriptDialog* dialog) : m_dialog(dialog) {}
  // Dropping the last reference without an answer counts as a refusal. This covers a client
  // without a dialog handler, one that forgets the callback, and a task that ToClient throws away
  // because the browser has closed.
  ~DialogCallback() override { Continue(false, CefString()); }
  void Continue(bool success, const CefString& input) override {
    // Taking the pointer out makes the first answer the one that counts. A second Continue, or the
    // destructor after an answer, finds null and returns, so the dialog isn't closed or released
    // twice.
    WebKitScriptDialog* dialog = std::exchange(m_dialog, nullptr);
    if (!dialog) return;
    std::string text = input.ToString();
    // The dialog is WebKit's and may be touched on the engine thread only, while the client
    // answers on its own. The lambda captures the raw dialog and a copy of the text, not this
    // object, which may be gone by then.
    EnginePost([dialog, success, text] {
      switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
          if (success) webkit_script_dialog_prompt_set_text(dialog, text.c_str());
          else webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
          break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
          webkit_script_dialog_confirm_set_confirmed(dialog, success);
          break;
        // An alert has no result to set; it just needs the close below.
        default:
          break;
      }
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
  }

 private:
  WebKitScriptDialog* m_dialog;
};

// Maps the error's domain first and its code second, because codes of different GLib domains
// overlap. A null error and whatever has no counterpart become ERR_FAILED. A cancelled load gives
// ERR_ABORTED from either the network or the I/O domain, so the client can tell a stop from a
// failure.
cef_errorcode_t ErrorCode(const GError* error) {
  if (!error) return ERR_FAILED;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED: return ERR_ABORTED;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return ERR_FILE_NOT_FOUND;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return ERR_UNKNOWN_URL_SCHEME;
      default: return ERR_FAILED;
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR)
    return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ? ERR_ABORTED : ERR_INVALID_URL;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return ERR_CONNECTION_REFUSED;
      case G_IO_ERROR_TIMED_OUT: return ERR_TIMED_OUT;
      case G_IO_ERROR_CANCELLED: return ERR_ABORTED;
      case G_IO_ERROR_NOT_FOUND: return ERR_FILE_NOT_FOUND;
      case G_IO_ERROR_PERMISSION_DENIED: return ERR_ACCESS_DENIED;
      default: return ERR_FAILED;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return ERR_NAME_NOT_RESOLVED;
  return ERR_FAILED;
}

// Caps lock, num lock, key pad, left/right and repeat flags have no counterpart here and are
// dropped. Button 2 is the right one and button 3 the middle one, in step with WpeButton; the two
// functions must change together.
uint32_t WpeModifiers(uint32_t flags) {
  uint32_t m = 0;
  if (flags & EVENTFLAG_SHIFT_DOWN) m |= wpe_input_keyboard_modifier_shift;
  if (flags & EVENTFLAG_CONTROL_DOWN) m |= wpe_input_keyboard_modifier_control;
  if (flags & EVENTFLAG_ALT_DOWN) m |= wpe_input_keyboard_modifier_alt;
  if (flags & EVENTFLAG_COMMAND_DOWN) m |= wpe_input_keyboard_modifier_meta;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON) m |= wpe_input_pointer_modifier_button1;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON) m |= wpe_input_pointer_modifier_button2;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON) m |= wpe_input_pointer_modifier_button3;
  return m;
}

// WebKit's pointer buttons: 1 left, 2 right, 3 middle.
uint32_t WpeButton(int button) {
  // MBT_MIDDLE is 1 and MBT_RIGHT is 2, so the number can't be passed through: 1 becomes 3, 2
  // stays 2, and the left button's 0 becomes 1.
  switch (button) {
    case MBT_MIDDLE: return 3;
    case MBT_RIGHT: return 2;
    default: return 1;
  }
}

// X keysym of a Windows virtual key that produces no text (0: a text key, sent with its character).
uint32_t ControlKeySym(int vk) {
  struct Entry { int vk; uint32_t sym; };
  static const Entry table[] = {
      {0x08, 0xff08}, {0x09, 0xff09}, {0x0D, 0xff0d}, {0x10, 0xffe1}, {0x11, 0xffe3}, {0x12, 0xffe9},
      {0x13, 0xff13}, {0x14, 0xffe5}, {0x1B, 0xff1b}, {0x21, 0xff55}, {0x22, 0xff56}, {0x23, 0xff57},
      {0x24, 0xff50}, {0x25, 0xff51}, {0x26, 0xff52}, {0x27, 0xff53}, {0x28, 0xff54}, {0x2D, 0xff63},
      {0x2E, 0xffff}, {0x5B, 0xffeb}, {0x5C, 0xffec}, {0x90, 0xff7f}, {0x91, 0xff14}};
  for (const auto& e : table)
    if (e.vk == vk) return e.sym;
  // The function keys are consecutive in both numberings, so an offset is enough: 0x74 is 4 above
  // 0x70 and gives 0xffbe + 4 = 0xffc2, which is F5.
  if (vk >= 0x70 && vk <= 0x87) return 0xffbe + static_cast<uint32_t>(vk - 0x70);  // F1..F24
  return 0;
}

// Process messages travel as WebKit user messages: the message's name, its arguments as an "av"
// of int32 and string values (the web-process part reads and writes the same form).
GVariant* ArgumentsVariant(const CefListValue& args) {
  // Returns a floating reference, which the caller has to sink. An item that SetSize created and
  // nobody filled isn't an integer, so it travels as an empty string; an empty list gives an empty
  // array.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
  for (size_t i = 0; i < args.GetSize(); ++i)
    g_variant_builder_add(&b, "v", args.IsInt(i) ? g_variant_new_int32(args.GetInt(i))
                                                 : g_variant_new_string(args.GetString(i).ToString().c_str()));
  return g_variant_builder_end(&b);
}

CefRefPtr<CefProcessMessage> MessageFromPage(WebKitUserMessage* message) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(webkit_user_message_get_name(message));
  GVariant* params = webkit_user_message_get_parameters(message);
  // A message without parameters, or with ones of another form, still reaches the client, with its
  // name and an empty argument list.
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("av"))) return m;
  CefRefPtr<CefListValue> args = m->GetArgumentList();
  const size_t n = g_variant_n_children(params);
  for (size_t i = 0; i < n; ++i) {
    GVariant* value = g_variant_get_child_value(params, i);
    GVariant* inner = g_variant_get_variant(value);
    // An element of another type becomes an empty text instead of being skipped, so the following
    // arguments keep their positions: (7, true, "x") arrives as 7, "", "x".
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) args->SetInt(i, g_variant_get_int32(inner));
    else if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) args->SetString(i, g_variant_get_string(inner, nullptr));
    else args->SetString(i, CefString());
    // Both getters above return new references, so each round has to release the inner value and
    // its wrapper.
    g_variant_unref(inner);
    g_variant_unref(value);
  }
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
CefRefPtr<CefBrowser> BrowserCore::Browser() { return new BrowserImpl(shared_from_this()); }
CefRefPtr<CefFrame> BrowserCore::Frame() { return new FrameImpl(shared_from_this()); }
CefRefPtr<CefBrowserHost> BrowserCore::Host() { return new HostImpl(shared_from_this()); }

void BrowserCore::ToClient(std::function<void(BrowserCore&)> fn) {
  // With the initialisation gone there is no UI thread left to call, and the function is dropped
  // along with what it captured.
  auto inst = m_inst.lock();
  if (!inst) return;
  inst->Post([self = shared_from_this(), fn = std::move(fn)] {
    // Checked when the task runs, not when it is posted: the browser may close while the task
    // waits in the queue, and the client must hear nothing after OnBeforeClose.
    if (!self->Snapshot().closed) fn(*self);
  });
}

void BrowserCore::EngineDo(std::function<void(BrowserCore&)> fn) {
  EnginePost([self = shared_from_this(), fn = std::move(fn)] {
    // m_view belongs to this thread, so the test is made here and not by the caller. It covers a
    // call before Create as well as one that was queued when Destroy ran; functions passed in may
    // rely on a view.
    if (self->m_view) fn(*self);
  });
}

void BrowserCore::ApplySettings(const CefBrowserSettings& settings) {
  auto inst = m_inst.lock();
  // Without an initialisation an empty command line stands in, so the lookups below needn't test
  // for null and give the defaults.
  CefRefPtr<CefCommandLine> cl = inst ? inst->commandLine : CefCommandLine::CreateCommandLine();
  WebKitSettings* s = webkit_web_view_get_settings(m_view);
  webkit_settings_set_enable_javascript(s, settings.javascript != 2);
  webkit_settings_set_enable_html5_local_storage(s, settings.local_storage != 2);
  webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
  // "disable-web-security" implies both file permissions; the two narrower switches grant one
  // each.
  bool openFiles = cl->HasSwitch("disable-web-security") || cl->HasSwitch("allow-access-from-files");
  bool anyOrigin = cl->HasSwitch("disable-web-security") || cl->HasSwitch("allow-universal-access-from-files");
  webkit_settings_set_allow_file_access_from_file_urls(s, openFiles);
  webkit_settings_set_allow_universal_access_from_file_urls(s, anyOrigin);
  // Setting a property the class doesn't have makes GObject print a warning, so the class is asked
  // first. Where the property is missing, the switch still has its effect on the two file settings
  // above.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(s), "disable-web-security"))
    g_object_set(s, "disable-web-security", cl->HasSwitch("disable-web-security") ? TRUE : FALSE, nullptr);
  webkit_settings_set_enable_media_stream(s, cl->HasSwitch("enable-media-stream"));
  webkit_settings_set_media_playback_requires_user_gesture(s, GestureRequired(*cl));
  webkit_settings_set_enable_webgl(s, !cl->HasSwitch("disable-gpu-compositing") && !cl->HasSwitch("disable-webgl"));
  if (inst && inst->settings.remote_debugging_port > 0) webkit_settings_set_enable_developer_extras(s, TRUE);
  webkit_web_view_set_is_muted(m_view, cl->HasSwitch("mute-audio"));
}

void BrowserCore::Connect() {
  // The signals carry a plain pointer to this object, without a reference. Destroy must disconnect
  // them before the browser can go, and it finds them by that same pointer, so a signal added here
  // on another object than m_view or m_content needs its own disconnect there.
  g_signal_connect(m_view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(m_view, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(m_view, "notify::title", G_CALLBACK(OnTitle), this);
  g_signal_connect(m_view, "notify::uri", G_CALLBACK(OnUri), this);
  g_signal_connect(m_view, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(m_view, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(m_view, "user-message-received", G_CALLBACK(OnPageMessage), this);
  g_signal_connect(m_content, "script-message-received::cefConsole", G_CALLBACK(OnConsole), this);
}

void BrowserCore::Create(const CefBrowserSettings& settings, int width, int height, const std::string& url) {
  // Only the shared-memory slot is filled, so paints arrive through OnShmBuffer as buffers the CPU
  // can read.
  static const wpe_view_backend_exportable_fdo_client exportClient = {nullptr, nullptr, &BrowserCore::OnShmBuffer,
                                                                      nullptr, nullptr};
  auto inst = m_inst.lock();
  // The exportable wants its client data at creation, before there is an exportable to put in the
  // link; the second field is therefore filled in just afterwards.
  m_link = new ExportLink{this, nullptr};
  m_exportable = wpe_view_backend_exportable_fdo_create(&exportClient, m_link, static_cast<uint32_t>(width),
                                                        static_cast<uint32_t>(height));
  m_link->exportable = m_exportable;
  m_backend = wpe_view_backend_exportable_fdo_get_view_backend(m_exportable);
  // The backend object takes over the exportable and the link: its destroy function frees both
  // when WebKit drops the backend. Nothing else may free them, which is why Destroy merely clears
  // its pointers.
  WebKitWebViewBackend* wk = webkit_web_view_backend_new(
      m_backend,
      [](gpointer p) {
        auto* link = static_cast<ExportLink*>(p);
        wpe_view_backend_exportable_fdo_destroy(link->exportable);
        delete link;
      },
      m_link);
  m_content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(m_content, "cefConsole");
  // Injected at document start so that the console is wrapped before the page's own scripts run.
  // It goes into the top frame alone, so output of inner frames isn't relayed.
  WebKitUserScript* relay = webkit_user_script_new(kConsoleRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m_content, relay);
  webkit_user_script_unref(relay);
  const bool gesture = inst && inst->commandLine && GestureRequired(*inst->commandLine);
  // Autoplay policies belong to the view's construction. Even when a gesture is required, silent
  // media may start by themselves; the setting in ApplySettings is the other half.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", gesture ? WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND : WEBKIT_AUTOPLAY_ALLOW, nullptr);
  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "backend", wk, "web-context", inst->webContext,
                                        "user-content-manager", m_content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  // Alpha 0 leaves the parts the page doesn't paint transparent in the delivered pixels, so the
  // overlay can be laid over other content.
  WebKitColor clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(m_view, &clear);
  // WebKit holds back rendering and animation of a page it takes for hidden. No window reports
  // these states here, so they are set by hand.
  wpe_view_backend_add_activity_state(m_backend, wpe_view_activity_state_visible | wpe_view_activity_state_focused |
                                                     wpe_view_activity_state_in_window);
  ApplySettings(settings);
  Connect();
  {
    // A rate of 0 or less means "not given" and becomes 30; anything else is limited to 1 to 60.
    // So -5 gives 30, and 144 gives 60.
    std::lock_guard lock(m_lock);
    m_state.frameRate = std::clamp(settings.windowless_frame_rate > 0 ? settings.windowless_frame_rate : 30, 1, 60);
  }
  // Before the first load event, so that the client knows the browser when it arrives.
  ToClient([](BrowserCore& b) {
    if (auto life = b.m_client->GetLifeSpanHandler()) life->OnAfterCreated(b.Browser());
  });
  // The state is set ahead of WebKit's first signal, so that GetURL and IsLoading answer correctly
  // at once. An empty address starts no load, and the browser waits for LoadURL.
  if (!url.empty()) {
    std::lock_guard lock(m_lock);
    m_state.loading = true;
    m_state.url = url;
  }
  if (!url.empty()) webkit_web_view_load_uri(m_view, url.c_str());
}

void BrowserCore::Destroy() {
  // Makes a second call harmless; the pointers are cleared at the end for that reason.
  if (!m_view) return;
  // The unref below need not free the view at once, so paints may still come in. With the link
  // cut, OnShmBuffer hands them back without touching this object. The link itself is left to the
  // backend's destroy function.
  if (m_link) m_link->core = nullptr;
  m_link = nullptr;
  // Before the close and the unref, since either may emit signals whose handlers would use this
  // object while it is being taken apart.
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_signal_handlers_disconnect_by_data(m_content, this);
  if (m_frameTimer) g_source_remove(m_frameTimer);
  m_frameTimer = 0;
  webkit_web_view_try_close(m_view);
  g_object_unref(m_view);
  g_object_unref(m_content);
  m_view = nullptr;
  m_content = nullptr;
  m_exportable = nullptr;
  m_backend = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Paints: copied out of the shared-memory buffer at once (the buffer goes back to WebKit), one
// waiting paint per browser (a newer one replaces it). WebKit renders its next frame once the
// client's paint callback is back, the scripts sent before have run and the frame rate allows it:
// a client that holds its paint paces the page, one picture a paint, and the picture after a
// script shows what the script did.
void BrowserCore::OnShmBuffer(void* data, wpe_fdo_shm_exported_buffer* buffer) {
  auto* link = static_cast<ExportLink*>(data);
  BrowserCore* self = link->core;
  if (!self) {
    // WebKit has a limited number of buffers and waits for their return, so even a paint nobody
    // wants has to be given back.
    wpe_view_backend_exportable_fdo_dispatch_release_shm_exported_buffer(link->exportable, buffer);
    return;
  }
  wl_shm_buffer* shm = wpe_fdo_shm_exported_buffer_get_shm_buffer(buffer);
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  if (shm) {
    // The access bracket lets libwayland survive a fault when the web process shrinks or drops the
    // shared pool during the copy. Reads of the buffer's data belong between the two calls.
    wl_shm_buffer_begin_access(shm);
    width = wl_shm_buffer_get_width(shm);
    height = wl_shm_buffer_get_height(shm);
    const int stride = wl_shm_buffer_get_stride(shm);
    const bool opaque = wl_shm_buffer_get_format(shm) == WL_SHM_FORMAT_XRGB8888;
    const auto* src = static_cast<const uint8_t*>(wl_shm_buffer_get_data(shm));
    const size_t row = static_cast<size_t>(width) * 4;
    pixels.resize(row * static_cast<size_t>(height));
    // Copied row by row because the stride may exceed width * 4; the copy has no padding, as the
    // client's OnPaint expects.
    for (int y = 0; y < height; ++y) std::memcpy(&pixels[row * y], src + static_cast<size_t>(stride) * y, row);
    // The X byte of an XRGB buffer has no defined value. The client reads it as alpha, so it is
    // set to 255 in each pixel, at offsets 3, 7, 11 and so on.
    if (opaque)
      for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    wl_shm_buffer_end_access(shm);
  }
  if (self->m_exportable) wpe_view_backend_exportable_fdo_dispatch_release_shm_exported_buffer(self->m_exportable, buffer);
  // An empty or unreadable buffer isn't shown, but the frame still has to be completed: WebKit
  // draws nothing further until it hears that the last frame is done.
  if (width > 0 && height > 0) self->DeliverPaint(std::move(pixels), width, height);
  else self->ScheduleFrameComplete();
}

// Engine thread: the next frame, once no script sent before is running. After a paint the client
// held, the client asks for the next picture at its own time: it comes at once when half a frame
// has passed since the last, so that the client's clock sets the pictures' phase rather than the
// frame rate's grid (which would lock the client's requests out of step).
void BrowserCore::ScheduleFrameComplete() {
  // Leaves without a timer while scripts run; ScriptDone comes back here when the count reaches 0.
  m_frameHeld = m_scriptsRunning > 0;
  if (m_frameHeld) return;
  const int rate = Snapshot().frameRate;
  const auto period = std::chrono::microseconds(1000000 / std::max(rate, 1));
  const auto now = Clock::now();
  const Clock::time_point last = m_nextFrame;
  // At 30 frames a second the period is 33.3 ms. With the last frame at 100 ms and now at 120 ms,
  // the next is due at 133.3 ms; if the client held its paint, 120 is past 100 + 16.7 and the
  // frame comes at once. A page that was idle for longer than a period isn't made to wait, and
  // lost frames aren't caught up.
  m_nextFrame = m_paintHeld && now >= last + period / 2 ? now : std::max(now, last + period);
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextFrame - now).count();
  // One timer at most: a new schedule replaces a pending one, so a single frame isn't reported
  // complete twice.
  if (m_frameTimer) g_source_remove(m_frameTimer);
  m_frameTimer = g_timeout_add(static_cast<guint>(wait), &BrowserCore::OnFrameDue, this);
}

gboolean BrowserCore::OnFrameDue(gpointer data) {
  auto* self = static_cast<BrowserCore*>(data);
  // Returning G_SOURCE_REMOVE ends the source, so the id must be forgotten first; removing a stale
  // id later would hit nothing or an unrelated source.
  self->m_frameTimer = 0;
  if (self->m_exportable) wpe_view_backend_exportable_fdo_dispatch_frame_complete(self->m_exportable);
  return G_SOURCE_REMOVE;
}

void BrowserCore::DeliverPaint(std::vector<uint8_t> pixels, int width, int height) {
  {
    std::lock_guard lock(m_lock);
    // Replaces a paint that wasn't picked up yet, together with its size. The task already queued
    // will find the newer one.
    m_paint = std::move(pixels);
    m_paintWidth = width;
    m_paintHeight = height;
    if (m_paintQueued) return;
    m_paintQueued = true;
  }
  ToClient([](BrowserCore& b) {
    std::vector<uint8_t> frame;
    int w, h;
    {
      std::lock_guard lock(b.m_lock);
      // The swap empties the slot in constant time, so the engine thread isn't kept waiting at the
      // lock while the client draws. The flag is cleared under the same lock; otherwise a paint
      // arriving in between would be stored with no task to fetch it.
      frame.swap(b.m_paint);
      w = b.m_paintWidth;
      h = b.m_paintHeight;
      b.m_paintQueued = false;
    }
    const int rate = b.Snapshot().frameRate;
    const auto given = Clock::now();
    if (!frame.empty()) b.PaintToClient(frame, w, h);
    // Half a frame period in microseconds: at 30 frames a second a callback that takes 16.67 ms or
    // longer counts as held. This is the same half that ScheduleFrameComplete tests.
    const bool held = Clock::now() - given >= std::chrono::microseconds(500000 / std::max(rate, 1));
    // The next frame is released from here, after the callback, and not when the paint was stored.
    // A slow client thus slows the page down instead of piling up pictures.
    b.EngineDo([held](BrowserCore& e) {
      e.m_paintHeld = held;
      e.ScheduleFrameComplete();
    });
  });
}

// A CPU buffer, or a shared texture of it when the window asked for shared textures (the buffer
// again when no texture could be made).
void BrowserCore::PaintToClient(const std::vector<uint8_t>& frame, int width, int height) {
  auto render = m_client->GetRenderHandler();
  // A client without a render handler gets no picture, but the caller still schedules the next
  // frame, so the page keeps running.
  if (!render) return;
  const RectList dirty{CefRect(0, 0, width, height)};
  if (m_sharedPaint) {
    if (void* handle = m_sharedPaint->Write(frame.data(), width, height)) {
      render->OnAcceleratedPaint(Browser(), PET_VIEW, dirty, handle);
      // Only after the callback, because the handle has to stay valid while the client opens the
      // texture.
      m_sharedPaint->Drop();
      return;
    }
  }
  render->OnPaint(Browser(), PET_VIEW, dirty, frame.data(), width, height);
}

// ---------------------------------------------------------------------------------------------
// Loads and page events.
void BrowserCore::UpdateNavigationState() {
  // Runs on the engine thread, where the view may be asked, and copies the answers for the other
  // threads. A null address keeps the previous one.
  std::lock_guard lock(m_lock);
  m_state.canBack = webkit_web_view_can_go_back(m_view);
  m_state.canForward = webkit_web_view_can_go_forward(m_view);
  m_state.loading = webkit_web_view_is_loading(m_view);
  if (const char* uri = webkit_web_view_get_uri(m_view)) m_state.url = uri;
}

void BrowserCore::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<BrowserCore*>(data);
  self->UpdateNavigationState();
  // Captured by value in the tasks below, so the client gets the state as it was at this event
  // even if the page has moved on by the time they run.
  const State st = self->Snapshot();
  if (event == WEBKIT_LOAD_STARTED) {
    self->m_loadFailed = false;
    {
      std::lock_guard lock(self->m_lock);
      self->m_state.loading = true;
    }
    self->ToClient([st](BrowserCore& b) {
      if (auto load = b.m_client->GetLoadHandler()) {
        load->OnLoadingStateChange(b.Browser(), true, st.canBack, st.canForward);
        load->OnLoadStart(b.Browser(), b.Frame(), TT_EXPLICIT);
      }
    });
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // Stays 200 when there is no response or its code is 0, as with local files, so that a client
    // testing for 200 sees such a load as good.
    int status = 200;
    if (WebKitWebResource* main = webkit_web_view_get_main_resource(view))
      if (WebKitURIResponse* r = webkit_web_resource_get_response(main))
        if (guint code = webkit_uri_response_get_status_code(r)) status = static_cast<int>(code);
    // WebKit reports a load as finished after a failure too. The flag, set by OnLoadFailed and
    // cleared at the next start, keeps OnLoadEnd from following OnLoadError, while the loading
    // state still returns to false. It is copied because it belongs to the engine thread.
    const bool failed = self->m_loadFailed;
    self->ToClient([st, status, failed](BrowserCore& b) {
      if (auto load = b.m_client->GetLoadHandler()) {
        if (!failed) load->OnLoadEnd(b.Browser(), b.Frame(), status);
        load->OnLoadingStateChange(b.Browser(), false, st.canBack, st.canForward);
      }
    });
  }
}

gboolean BrowserCore::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<BrowserCore*>(data);
  self->m_loadFailed = true;
  // The error and the address belong to WebKit and last for this signal only, so the code and the
  // texts are copied before the task is posted.
  const cef_errorcode_t code = ErrorCode(error);
  std::string text = error && error->message ? error->message : "";
  std::string url = uri ? uri : "";
  self->ToClient([code, text, url](BrowserCore& b) {
    if (auto load = b.m_client->GetLoadHandler()) load->OnLoadError(b.Browser(), b.Frame(), code, text, url);
  });
  return TRUE;  // the client shows what it wants; no WebKit error page
}

void BrowserCore::OnTitle(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<BrowserCore*>(data);
  const char* title = webkit_web_view_get_title(self->m_view);
  std::string text = title ? title : "";
  self->ToClient([text](BrowserCore& b) {
    if (auto display = b.m_client->GetDisplayHandler()) display->OnTitleChange(b.Browser(), text);
  });
}

void BrowserCore::OnUri(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<BrowserCore*>(data);
  // Refreshes the history flags as well: moves within a page change the address without a load
  // event of their own.
  self->UpdateNavigationState();
  std::string url = self->Snapshot().url;
  self->ToClient([url](BrowserCore& b) {
    if (auto display = b.m_client->GetDisplayHandler()) display->OnAddressChange(b.Browser(), b.Frame(), url);
  });
}

WebKitWebView* BrowserCore::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<BrowserCore*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  self->ToClient([url, gesture](BrowserCore& b) {
    auto life = b.m_client->GetLifeSpanHandler();
    // The warning is written when the client didn't take charge of the popup, either for lack of a
    // handler or because it answered false. On true the client has dealt with the address itself.
    if (!life || !life->OnBeforePopup(b.Browser(), b.Frame(), url, CefString(), gesture)) {
      if (auto inst = b.m_inst.lock()) inst->log.Write(LOGSEVERITY_WARNING, "popup window not opened: " + url);
    }
  });
  return nullptr;  // no second view: the client decides where the address goes
}

gboolean BrowserCore::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<BrowserCore*>(data);
  // The reference, together with returning TRUE, lets the dialog be answered after this handler is
  // back. DialogCallback takes it over and releases it.
  webkit_script_dialog_ref(dialog);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
  std::string prompt = type == WEBKIT_SCRIPT_DIALOG_PROMPT && webkit_script_dialog_prompt_get_default_text(dialog)
                           ? webkit_script_dialog_prompt_get_default_text(dialog)
                           : "";
  CefRefPtr<CefJSDialogCallback> callback = new DialogCallback(dialog);
  std::string origin = self->Snapshot().url;
  self->ToClient([=](BrowserCore& b) {
    auto handler = b.m_client->GetJSDialogHandler();
    if (!handler) return;  // the callback's release dismisses the dialog
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      handler->OnBeforeUnloadDialog(b.Browser(), message, false, callback);
      return;
    }
    bool suppress = false;
    cef_jsdialog_type_t kind = type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? JSDIALOGTYPE_CONFIRM
                               : type == WEBKIT_SCRIPT_DIALOG_PROMPT ? JSDIALOGTYPE_PROMPT
                                                                     : JSDIALOGTYPE_ALERT;
    // False and suppress both mean that nobody will ask the user, so the page gets a refusal. If
    // the client has already answered through the callback, this second answer has no effect.
    if (!handler->OnJSDialog(b.Browser(), origin, kind, message, prompt, callback, suppress) || suppress)
      callback->Continue(false, CefString());
  });
  return TRUE;
}

void BrowserCore::OnConsole(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<BrowserCore*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The channel is open to the page's own scripts, so a message that isn't an array is ignored.
  // The relay sends [level, text, source, line].
  if (!jsc_value_is_array(value)) return;
  auto at = [value](guint i) { return jsc_value_object_get_property_at_index(value, i); };
  JSCValue *level = at(0), *message = at(1), *source = at(2), *line = at(3);
  const int lv = jsc_value_to_int32(level);
  gchar* msg = jsc_value_to_string(message);
  gchar* src = jsc_value_to_string(source);
  const int ln = jsc_value_to_int32(line);
  std::string m = msg ? msg : "", s = src ? src : "";
  // The strings are copied first, then freed, as are the four element references below; the array
  // itself stays with the result.
  g_free(msg);
  g_free(src);
  for (JSCValue* v : {level, message, source, line}) g_object_unref(v);
  // The relay's levels 1 to 4 are the values of LOGSEVERITY_VERBOSE, INFO, WARNING and ERROR, so a
  // plain cast does; console.warn sends 3 and arrives as a warning.
  self->ToClient([lv, m, s, ln](BrowserCore& b) {
    if (auto display = b.m_client->GetDisplayHandler())
      display->OnConsoleMessage(b.Browser(), static_cast<cef_log_severity_t>(lv), m, s, ln);
  });
}

// A message from the page's render side goes to the client as one from the renderer.
gboolean BrowserCore::OnPageMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<BrowserCore*>(data);
  CefRefPtr<CefProcessMessage> m = MessageFromPage(message);
  self->ToClient([m](BrowserCore& b) { b.m_client->OnProcessMessageReceived(b.Browser(), b.Frame(), PID_RENDERER, m); });
  // TRUE tells WebKit that the message was handled, whatever the client returns.
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Operations from any thread.
void BrowserCore::Load(const std::string& address) {
  const std::string url = UrlFixed(address);
  {
    std::lock_guard lock(m_lock);
    // Set at once, so that IsLoading is true right after the call; the view itself starts later on
    // the engine thread.
    m_state.loading = true;
  }
  EngineDo([url](BrowserCore& b) { webkit_web_view_load_uri(b.m_view, url.c_str()); });
}

void BrowserCore::RunScript(const std::string& code) {
  EngineDo([code](BrowserCore& b) {
    // Counted before the script is handed over. With two scripts under way the count is 2, and a
    // held frame waits until both have reported back. The count has to fall for failed scripts
    // too, so the callback below ignores the result and calls ScriptDone in either case. The
    // shared pointer it gets keeps the core alive until then.
    ++b.m_scriptsRunning;
    webkit_web_view_run_javascript(
        b.m_view, code.c_str(), nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<BrowserCore>> core(static_cast<std::shared_ptr<BrowserCore>*>(data));
          GError* error = nullptr;
          if (WebKitJavascriptResult* r = webkit_web_view_run_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error))
            webkit_javascript_result_unref(r);
          if (error) g_error_free(error);
          (*core)->ScriptDone();
        },
        new std::shared_ptr<BrowserCore>(b.shared_from_this()));
  });
}

// Engine thread: a script has run; a frame held for the scripts goes on once the last is done.
void BrowserCore::ScriptDone() {
  if (m_scriptsRunning > 0) --m_scriptsRunning;
  // The callback can arrive after Destroy, hence the test of the view: a timer started then would
  // point to a browser that nobody stops it for.
  if (m_frameHeld && m_scriptsRunning == 0 && m_view) ScheduleFrameComplete();
}

void BrowserCore::Navigate(int step) {
  EngineDo([step](BrowserCore& b) {
    if (step < 0) webkit_web_view_go_back(b.m_view);
    else if (step > 0) webkit_web_view_go_forward(b.m_view);
    else webkit_web_view_reload(b.m_view);
  });
}

void BrowserCore::Stop() {
  EngineDo([](BrowserCore& b) { webkit_web_view_stop_loading(b.m_view); });
}

void BrowserCore::Resize() {
  // Two hops: the client must be asked for its size on the UI thread, and the backend told on the
  // engine thread. The size is at least 1 by 1, since a client may report an empty rectangle while
  // its window is minimised.
  ToClient([](BrowserCore& b) {
    auto render = b.m_client->GetRenderHandler();
    if (!render) return;
    CefRect rect;
    render->GetViewRect(b.Browser(), rect);
    const int w = std::max(rect.width, 1), h = std::max(rect.height, 1);
    b.EngineDo([w, h](BrowserCore& e) {
      wpe_view_backend_dispatch_set_size(e.m_backend, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    });
  });
}

void BrowserCore::SetZoomLevel(double level) {
  {
    std::lock_guard lock(m_lock);
    m_state.zoomLevel = level;
  }
  // Level 0 gives a factor of 1, level 1 gives 1.2, level 2 gives 1.44 and level -1 about 0.83.
  // The level is stored as given, so GetZoomLevel returns it without rounding.
  EngineDo([level](BrowserCore& b) { webkit_web_view_set_zoom_level(b.m_view, std::pow(1.2, level)); });
}

void BrowserCore::SetFrameRate(int rate) {
  std::lock_guard lock(m_lock);
  // No trip to the engine thread is needed: ScheduleFrameComplete reads the rate afresh for each
  // frame, so a change applies from the next one.
  m_state.frameRate = std::clamp(rate, 1, 60);
}

void BrowserCore::Mouse(const CefMouseEvent& e, int button, bool up, int clicks, bool move, bool leave) {
  EngineDo([=](BrowserCore& b) {
    wpe_input_pointer_event ev{};
    ev.time = NowMs();
    // A pointer that left is reported as a move to a point outside the view, which ends hover
    // effects on the page.
    ev.x = leave ? -1 : e.x;
    ev.y = leave ? -1 : e.y;
    ev.modifiers = WpeModifiers(e.modifiers);
    if (move) {
      ev.type = wpe_input_pointer_event_type_motion;
      wpe_view_backend_dispatch_pointer_event(b.m_backend, &ev);
      return;
    }
    ev.type = wpe_input_pointer_event_type_button;
    ev.button = WpeButton(button);
    ev.state = up ? 0 : 1;
    // WebKit counts clicks itself from press timing: a double click is two quick presses.
    for (int i = 1; i < std::max(clicks, 1) && !up; ++i) {
      // With clicks = 2 a button-down sends press, release, press; with clicks = 1 the loop
      // doesn't run. The last release comes from the client's own button-up, for which the loop is
      // skipped and one event is sent.
      wpe_view_backend_dispatch_pointer_event(b.m_backend, &ev);
      wpe_input_pointer_event release = ev;
      release.state = 0;
      wpe_view_backend_dispatch_pointer_event(b.m_backend, &release);
    }
    wpe_view_backend_dispatch_pointer_event(b.m_backend, &ev);
  });
}

void BrowserCore::Wheel(const CefMouseEvent& e, int dx, int dy) {
  EngineDo([=](BrowserCore& b) {
    wpe_input_axis_2d_event ev{};
    // The 2D bit tells the receiver that the base it is given is the start of a larger record
    // holding both axes; without it the two values wouldn't be read.
    ev.base.type = static_cast<wpe_input_axis_event_type>(wpe_input_axis_event_type_mask_2d |
                                                          wpe_input_axis_event_type_motion_smooth);
    ev.base.time = NowMs();
    ev.base.x = e.x;
    ev.base.y = e.y;
    ev.base.modifiers = WpeModifiers(e.modifiers);
    // Pixels; WebKit reads smooth axes as the framework does (negative scrolls down or right).
    ev.x_axis = static_cast<double>(dx);
    ev.y_axis = static_cast<double>(dy);
    wpe_view_backend_dispatch_axis_event(b.m_backend, &ev.base);
  });
}

// Text reaches the page through KEYEVENT_CHAR; key downs and ups carry the keys without text
// (arrows, editing and function keys) and any key with Control or Alt held.
void BrowserCore::Key(const CefKeyEvent& e) {
  EngineDo([e](BrowserCore& b) {
    wpe_input_keyboard_event ev{};
    ev.time = NowMs();
    ev.hardware_key_code = static_cast<uint32_t>(e.native_key_code);
    ev.modifiers = WpeModifiers(e.modifiers);
    if (e.type == KEYEVENT_CHAR) {
      // A character has no separate release from the client, so press and release are sent as a
      // pair here.
      ev.key_code = wpe_unicode_to_key_code(e.character);
      ev.pressed = true;
      wpe_view_backend_dispatch_keyboard_event(b.m_backend, &ev);
      ev.pressed = false;
      wpe_view_backend_dispatch_keyboard_event(b.m_backend, &ev);
      return;
    }
    uint32_t sym = ControlKeySym(e.windows_key_code);
    // A text key normally yields 0 and is left to its KEYEVENT_CHAR, otherwise the letter would be
    // typed twice. With Control held, key 0x41 without an unmodified character becomes "a", so
    // that shortcuts reach the page.
    if (!sym && (e.modifiers & (EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN)))
      sym = wpe_unicode_to_key_code(static_cast<uint32_t>(
          e.unmodified_character ? e.unmodified_character : std::tolower(e.windows_key_code)));
    if (!sym) return;
    ev.key_code = sym;
    ev.pressed = e.type != KEYEVENT_KEYUP;
    wpe_view_backend_dispatch_keyboard_event(b.m_backend, &ev);
  });
}

void BrowserCore::SendToPage(const CefProcessMessage& message) {
  const std::string name = message.GetName().ToString();
  // The new variant is floating; sinking it makes this function its owner until the task releases
  // it. Name and arguments are converted now, because the message is only borrowed for the call.
  GVariant* params = g_variant_ref_sink(ArgumentsVariant(*message.GetArgumentList()));
  // EnginePost and not EngineDo: the task must run even when the view is gone, or the variant
  // would leak.
  EnginePost([self = shared_from_this(), name, params] {
    if (self->m_view)
      webkit_web_view_send_message_to_page(self->m_view, webkit_user_message_new(name.c_str(), params), nullptr,
                                           nullptr, nullptr);
    g_variant_unref(params);
  });
}

void BrowserCore::Close() {
  // A second request finds the browser closed by the time it runs and is dropped, so OnBeforeClose
  // isn't called twice.
  ToClient([](BrowserCore& b) { b.CloseOnUi(); });
}

// UI thread: the view goes, then the client hears OnBeforeClose.
void BrowserCore::CloseOnUi() {
  // Fetched once at the start, so the same handler hears both DoClose and OnBeforeClose.
  auto life = m_client->GetLifeSpanHandler();
  if (life) life->DoClose(Browser());
  EngineCall([this] { Destroy(); });
  {
    // From here on ToClient drops what is still queued, paints and load events included, and
    // IsValid answers false.
    std::lock_guard lock(m_lock);
    m_state.closed = true;
    m_state.loading = false;
  }
  // RemoveBrowser gives up the initialisation's reference, which may be the last one apart from
  // the running task. This one keeps the object alive for the lines that follow.
  auto keep = shared_from_this();
  if (auto inst = m_inst.lock()) inst->RemoveBrowser(this);
  if (life) life->OnBeforeClose(Browser());
}

// ---------------------------------------------------------------------------------------------
void CreateWebContext(Instance& inst) {
  if (inst.settings.remote_debugging_port > 0) {
    std::string addr = "127.0.0.1:" + std::to_string(inst.settings.remote_debugging_port);
    // The variable has to be in place before WebKit starts its web context, which is why this
    // comes ahead of the rest.
    g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", addr.c_str(), TRUE);
  }
  std::string data = inst.settings.cache_path.ToString();
  // Without a folder the data live in memory and end with the context; otherwise site data and
  // cache share the one folder.
  WebKitWebsiteDataManager* manager =
      data.empty() ? webkit_website_data_manager_new_ephemeral()
                   : webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                     data.c_str(), nullptr);
  inst.webContext = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Pages stand for files an operator edits: nothing is served from memory caches.
  webkit_web_context_set_cache_model(inst.webContext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  SchemesAttach(inst);
}

CefRefPtr<CefBrowser> BrowserForView(Instance& inst, const void* view) {
  // Null is tested because a browser whose view is gone also returns null and would otherwise
  // match.
  for (auto& b : inst.Browsers())
    if (view && b->View() == view) return b->Browser();
  return nullptr;
}

void CloseBrowsersAndContext(Instance& inst) {
  for (auto& b : inst.Browsers()) {
    b->Destroy();
    inst.RemoveBrowser(b.get());
  }
  // After the browsers, since their views were made on this context. Clearing the pointer makes
  // CreateBrowserSync refuse new browsers.
  if (inst.webContext) g_object_unref(inst.webContext);
  inst.webContext = nullptr;
}

}  // namespace cefwpe

using namespace cefwpe;

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                                        const CefString& url, const CefBrowserSettings& settings,
                                                        void*, void*) {
  auto inst = CurrentInstance();
  // The instance is that of the calling thread: on a thread without CefInitialize, or after its
  // context has gone, the caller gets null.
  if (!inst || !client || !inst->webContext) return nullptr;
  auto core = std::make_shared<BrowserCore>(inst, client, windowInfo.parent_window);
  if (windowInfo.shared_texture_enabled) {
    const std::string luid = inst->commandLine ? inst->commandLine->GetSwitchValue("use-adapter-luid").ToString() : "";
    auto painter = std::make_unique<SharedPaint>(luid);
    // A painter that couldn't be set up isn't an error; the browser then delivers CPU buffers
    // through OnPaint.
    if (painter->Ready()) core->SharedPaintsUse(std::move(painter));
  }
  // The size used when the client has no render handler or leaves the rectangle alone.
  CefRect rect(0, 0, 800, 600);
  // The client gets a working wrapper before the view exists. Calls it makes on the browser from
  // inside GetViewRect find no view yet.
  if (auto render = client->GetRenderHandler()) render->GetViewRect(core->Browser(), rect);
  const int w = std::max(rect.width, 1), h = std::max(rect.height, 1);
  inst->AddBrowser(core);
  // The lambda refers to locals of this function, so it depends on EngineCall returning only after
  // it has run. OnAfterCreated is posted from within Create, ahead of the first load event.
  EngineCall([&] { core->Create(settings, w, h, UrlFixed(url.ToString())); });
  return core->Browser();
}

// Inside the framework: the WebKit engine thread, the initialisations (one per UI thread) with their
// task queues, and the browsers over WebKit web views.
#pragma once

#include "Cef.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

typedef struct _WebKitWebContext WebKitWebContext;

namespace cefwpe {

// ---- The engine thread: WebKit and its GLib main context live there for the life of the process.
bool OnEngineThread();
// Runs fn on the engine thread (at once when called there).
void EnginePost(std::function<void()> fn);
// Runs fn on the engine thread and waits for it.
void EngineCall(const std::function<void()>& fn);

// ---- The framework's log (CefSettings::log_file, log_severity).
class Log {
 public:
  void Open(const CefString& file, cef_log_severity_t severity);
  void Write(cef_log_severity_t severity, const std::string& text);

 private:
  std::mutex m_lock;
  std::string m_file;
  cef_log_severity_t m_severity = LOGSEVERITY_DISABLE;
};

class BrowserCore;

// ---- Paints as shared textures (windows with shared_texture_enabled): a Direct3D 11 device of
// the adapter named by the LUID text "high,low" (the first adapter otherwise).
class SharedPaint {
 public:
  explicit SharedPaint(const std::string& adapterLuid);
  ~SharedPaint();
  bool Ready() const;
  // Copies the BGRA picture (stride width * 4) into a new shared keyed-mutex texture released
  // under key 1 and returns its shared handle (null on failure). The texture stands until the
  // next Write or Drop; a reader's opening keeps it beyond.
  void* Write(const uint8_t* bgra, int width, int height);
  void Drop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// ---- One initialisation: its UI thread's task queue, settings, WebKit context and browsers.
class Instance {
 public:
  using Clock = std::chrono::steady_clock;

  std::thread::id uiThread;
  CefSettings settings;
  CefRefPtr<CefApp> app;
  CefRefPtr<CefCommandLine> commandLine;
  WebKitWebContext* webContext = nullptr;  // engine thread only
  Log log;

  // Queues a task for the UI loop; false once the instance is shut down.
  bool Post(CefRefPtr<CefTask> task, int64_t delayMs = 0);
  bool Post(std::function<void()> fn) { return Post(CefCreateClosureTask(std::move(fn))); }
  // Runs queued tasks until the loop is quit (wait) or the queue is empty (no wait).
  void Run(bool wait);
  void Quit();
  // Stops taking tasks and drops those queued.
  void Close();

  // Scheme handler factories of this initialisation, by (scheme, domain); dropped at shutdown.
  void SchemeSet(const std::string& scheme, const std::string& domain, CefRefPtr<CefSchemeHandlerFactory> f);
  CefRefPtr<CefSchemeHandlerFactory> SchemeFind(const std::string& scheme, const std::string& domain);
  void SchemesClear();
  // "scheme://domain/" (or "scheme://" for every domain) of each factory, in lower case.
  std::vector<std::string> SchemePrefixes();

  void AddBrowser(const std::shared_ptr<BrowserCore>& b);
  void RemoveBrowser(const BrowserCore* b);
  std::vector<std::shared_ptr<BrowserCore>> Browsers();

 private:
  bool TakeDue(CefRefPtr<CefTask>& task, bool wait);

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<CefRefPtr<CefTask>> m_tasks;
  std::multimap<Clock::time_point, CefRefPtr<CefTask>> m_delayed;
  bool m_quit = false;
  bool m_alive = true;
  std::vector<std::shared_ptr<BrowserCore>> m_browsers;
  std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> m_schemes;
};

// The calling thread's initialisation, or null.
std::shared_ptr<Instance> CurrentInstance();
// The initialisation a TID_UI task goes to: the caller's own; from another thread the running one
// initialised first.
std::shared_ptr<Instance> UiInstance();

// An address as WebKit takes it: an absolute path becomes a file address, "file:////x" "file:///x".
std::string UrlFixed(const std::string& url);

// The browser of a web view of this initialisation, or null (engine thread).
CefRefPtr<CefBrowser> BrowserForView(Instance& inst, const void* view);
// Serves the registered schemes of the initialisation to its pages (engine thread, new context).
void SchemesAttach(Instance& inst);

// The pages' sound (CefPageSound.cpp): the process's one audio receiver (engine thread, before
// the first web view), and the sound pipe of an initialisation whose switches ask for one.
void SoundReceiverRegister();
void SoundAttach(const Instance& inst, const CefCommandLine& commandLine);
void SoundDetach(const Instance& inst);

std::string ToUtf8(const std::u16string& s);
std::u16string FromUtf8(const std::string& s);

}  // namespace cefwpe

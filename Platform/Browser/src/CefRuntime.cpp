// The framework's life cycle: the WebKit engine thread, initialisations and their UI loops, tasks,
// command lines, values, texts and scheme registration.
#include "CefInternal.h"

#include <glib.h>
#include <wpe/fdo.h>
#include <wpe/unstable/fdo-shm.h>
#include <wpe/webkit.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <future>

namespace cefwpe {

// ---------------------------------------------------------------------------------------------
// Texts.
std::string ToUtf8(const std::u16string& s) {
  if (s.empty()) return {};
  glong n = 0;
  // An unpaired surrogate makes GLib return null, so the whole text becomes empty rather than
  // partly converted. `n` receives the length in bytes, without the terminator.
  gchar* out = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(s.data()), static_cast<glong>(s.size()), nullptr,
                               &n, nullptr);
  std::string r = out ? std::string(out, static_cast<size_t>(n)) : std::string();
  g_free(out);
  return r;
}

std::u16string FromUtf8(const std::string& s) {
  if (s.empty()) return {};
  glong n = 0;
  gunichar2* out = g_utf8_to_utf16(s.data(), static_cast<glong>(s.size()), nullptr, &n, nullptr);
  // Invalid UTF-8 also gives null, and so an empty text. Here `n` counts UTF-16 units, not
  // characters: one emoji counts as 2.
  std::u16string r = out ? std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<size_t>(n))
                         : std::u16string();
  g_free(out);
  return r;
}

// ---------------------------------------------------------------------------------------------
// The engine thread. WebKit binds itself to the thread and main context that first use it, and
// hangs when another takes them over: one thread runs GLib's default main context for good. It is
// never joined; its state is never destroyed, so the process may end while it waits.
namespace {

struct Engine {
  std::thread::id id;
};

Engine& TheEngine() {
  // The first caller on any thread starts the engine and blocks until it is set up; others
  // arriving meanwhile wait on the initialisation of the static.
  static Engine* engine = [] {
    auto* e = new Engine;
    std::promise<void> running;
    std::thread([e, &running] {
      e->id = std::this_thread::get_id();
      GMainContext* ctx = g_main_context_default();
      // Ownership is taken before the libraries start, so that no other thread can iterate the
      // context during the set-up.
      g_main_context_acquire(ctx);
      wpe_loader_init("libWPEBackend-fdo-1.0.so.1");
      wpe_fdo_initialize_shm();
      SoundReceiverRegister();
      GMainLoop* loop = g_main_loop_new(ctx, FALSE);
      // Nothing above this line may call TheEngine(), directly or through EnginePost: the static
      // is still being initialised by a thread that waits for this promise, and both would hang.
      // Work attached before the loop runs is not lost; it waits in the context.
      running.set_value();
      g_main_loop_run(loop);
    }).detach();
    running.get_future().wait();
    return e;
  }();
  return *engine;
}

// Returning G_SOURCE_REMOVE makes the source run once. GLib then calls DeletePosted as its destroy
// notification, which frees the closure.
gboolean RunPosted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void DeletePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool OnEngineThread() { return std::this_thread::get_id() == TheEngine().id; }

// On the engine thread the function runs at once, ahead of work already queued. From another
// thread this returns without waiting, so whatever the function captures must outlive the call.
void EnginePost(std::function<void()> fn) {
  if (OnEngineThread()) {
    fn();
    return;
  }
  GSource* src = g_idle_source_new();
  // An idle source starts at a lower priority and could be held back as long as the engine has
  // ordinary work.
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, RunPosted, new std::function<void()>(std::move(fn)), DeletePosted);
  g_source_attach(src, g_main_context_default());
  // The context took its own reference on attaching, so the source lives on until it has run.
  g_source_unref(src);
}

// Blocks until the function has run, which is why callers may capture locals by reference. The
// caller must not hold a lock that the function, or engine work queued before it, needs. On the
// engine thread it runs directly, as waiting there would stop the very loop that has to run it.
void EngineCall(const std::function<void()>& fn) {
  if (OnEngineThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  EnginePost([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

// ---------------------------------------------------------------------------------------------
// The log.
void Log::Open(const CefString& file, cef_log_severity_t severity) {
  std::lock_guard lock(m_lock);
  m_file = file.ToString();
  // Without a file name the severity asked for is ignored and logging is off. The file itself is
  // first touched by Write.
  m_severity = m_file.empty() ? LOGSEVERITY_DISABLE : severity;
}

void Log::Write(cef_log_severity_t severity, const std::string& text) {
  static const char* const names[] = {"INFO", "VERBOSE", "INFO", "WARNING", "ERROR", "FATAL"};
  std::lock_guard lock(m_lock);
  if (m_severity == LOGSEVERITY_DISABLE || m_file.empty()) return;
  // Default counts as INFO both for the threshold and for the message: with a default threshold a
  // WARNING is written and a VERBOSE message is dropped.
  cef_log_severity_t floor = m_severity == LOGSEVERITY_DEFAULT ? LOGSEVERITY_INFO : m_severity;
  cef_log_severity_t level = severity == LOGSEVERITY_DEFAULT ? LOGSEVERITY_INFO : severity;
  if (level < floor) return;
  // Opening and closing for each message gets the line out of the process's buffers before this
  // returns. A file that can't be opened loses the message silently.
  if (FILE* f = std::fopen(m_file.c_str(), "a")) {
    // Severities above the table's end are capped at index 5 and labelled FATAL.
    std::fprintf(f, "[%s] %s\n", names[std::min<int>(level, 5)], text.c_str());
    std::fclose(f);
  }
}

// ---------------------------------------------------------------------------------------------
// Initialisations and their UI loops.
namespace {

// Guards both g_instances and g_lastCommandLine.
std::mutex g_instancesLock;
std::vector<std::shared_ptr<Instance>> g_instances;  // running, in the order initialised
CefRefPtr<CefCommandLine> g_lastCommandLine;
// Set only on a thread that called CefInitialize, until its CefShutdown; null on others.
thread_local std::shared_ptr<Instance> t_instance;

}  // namespace

std::shared_ptr<Instance> CurrentInstance() { return t_instance; }

// A thread without an initialisation of its own gets the oldest one still running, so with several
// running, its tasks and quit requests go to that one.
std::shared_ptr<Instance> UiInstance() {
  if (t_instance) return t_instance;
  std::lock_guard lock(g_instancesLock);
  return g_instances.empty() ? nullptr : g_instances.front();
}

bool Instance::Post(CefRefPtr<CefTask> task, int64_t delayMs) {
  if (!task) return false;
  {
    std::lock_guard lock(m_lock);
    if (!m_alive) return false;
    if (delayMs > 0)
      m_delayed.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(task));
    else
      m_tasks.push_back(std::move(task));
  }
  // Delayed tasks wake the loop too, since the new one may be due first: a loop sleeping towards a
  // task 500 ms away must shorten its sleep when one for 100 ms arrives.
  m_wake.notify_one();
  return true;
}

// Returns false on a quit request or, without `wait`, when nothing is due. Quit is checked first,
// so tasks still queued stay there for a later Run.
bool Instance::TakeDue(CefRefPtr<CefTask>& task, bool wait) {
  std::unique_lock lock(m_lock);
  for (;;) {
    if (m_quit) return false;
    auto now = Clock::now();
    // Due tasks join the back of the queue in order of their time, behind those already waiting to
    // run.
    while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
      m_tasks.push_back(std::move(m_delayed.begin()->second));
      m_delayed.erase(m_delayed.begin());
    }
    if (!m_tasks.empty()) {
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
      return true;
    }
    if (!wait) return false;
    // Neither wait checks a condition: the loop looks at everything again after each wake-up, so a
    // spurious one does no harm.
    if (m_delayed.empty())
      m_wake.wait(lock);
    else
      m_wake.wait_until(lock, m_delayed.begin()->first);
  }
}

void Instance::Run(bool wait) {
  {
    std::lock_guard lock(m_lock);
    // A Quit made before this point is forgotten; only one made while the loop runs ends it.
    m_quit = false;
  }
  CefRefPtr<CefTask> task;
  while (TakeDue(task, wait)) {
    // Runs without m_lock, so the task may itself post tasks or quit.
    task->Execute();
    // Released before the next wait, or the last task and its captures would stay alive while the
    // loop sleeps.
    task = nullptr;
  }
}

void Instance::Quit() {
  {
    std::lock_guard lock(m_lock);
    m_quit = true;
  }
  m_wake.notify_all();
}

void Instance::Close() {
  // The dropped tasks are destroyed at the end of the method, after the lock is released: a
  // destructor that posts again would otherwise deadlock on m_lock. Such a post is refused, as
  // m_alive is already false.
  std::deque<CefRefPtr<CefTask>> dropped;
  std::multimap<Clock::time_point, CefRefPtr<CefTask>> droppedLater;
  {
    std::lock_guard lock(m_lock);
    m_alive = false;
    dropped.swap(m_tasks);
    droppedLater.swap(m_delayed);
  }
  m_wake.notify_all();
}

void Instance::AddBrowser(const std::shared_ptr<BrowserCore>& b) {
  std::lock_guard lock(m_lock);
  m_browsers.push_back(b);
}

void Instance::RemoveBrowser(const BrowserCore* b) {
  std::lock_guard lock(m_lock);
  // The pointer is only compared, and an unknown one changes nothing.
  std::erase_if(m_browsers, [b](const auto& p) { return p.get() == b; });
}

std::vector<std::shared_ptr<BrowserCore>> Instance::Browsers() {
  std::lock_guard lock(m_lock);
  // A copy, so callers can go through it without the lock, and the browsers in it stay alive even
  // if removed meanwhile.
  return m_browsers;
}

void Instance::SchemeSet(const std::string& scheme, const std::string& domain,
                         CefRefPtr<CefSchemeHandlerFactory> f) {
  std::lock_guard lock(m_lock);
  if (f)
    m_schemes[{scheme, domain}] = f;
  else
    m_schemes.erase({scheme, domain});
}

// Both parts must match exactly. A factory registered with an empty domain is not found by a
// lookup that names one.
CefRefPtr<CefSchemeHandlerFactory> Instance::SchemeFind(const std::string& scheme, const std::string& domain) {
  std::lock_guard lock(m_lock);
  auto it = m_schemes.find({scheme, domain});
  return it == m_schemes.end() ? nullptr : it->second;
}

std::vector<std::string> Instance::SchemePrefixes() {
  std::lock_guard lock(m_lock);
  std::vector<std::string> out;
  for (const auto& [key, factory] : m_schemes)
    out.push_back(key.first + "://" + (key.second.empty() ? std::string() : key.second + "/"));
  return out;
}

void Instance::SchemesClear() {
  // Declared before the lock and so destroyed after it: the factories are released with m_lock
  // free.
  std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> dropped;
  std::lock_guard lock(m_lock);
  dropped.swap(m_schemes);
}

std::string UrlFixed(const std::string& url) {
  if (!url.empty() && url[0] == '/') return "file://" + url;
  if (url.rfind("file:////", 0) == 0) return "file://" + url.substr(8);
  return url;
}

// Defined with the browsers: sets up and tears down the WebKit side of an initialisation.
void CreateWebContext(Instance& inst);
void CloseBrowsersAndContext(Instance& inst);

}  // namespace cefwpe

using namespace cefwpe;

// ---------------------------------------------------------------------------------------------
void CefString::FromString(const std::string& utf8) { m_s = FromUtf8(utf8); }
std::string CefString::ToString() const { return ToUtf8(m_s); }

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue; }

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  auto* m = new CefProcessMessage;
  m->m_name = name;
  m->m_args = CefListValue::Create();
  return m;
}

namespace {
// Drops up to two leading dashes, so "name", "-name" and "--name" are the same switch. Case still
// counts.
std::u16string SwitchKey(const CefString& name) {
  const std::u16string& s = name.ToU16String();
  size_t i = 0;
  while (i < s.size() && i < 2 && s[i] == u'-') ++i;
  return s.substr(i);
}
}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine; }

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  if (t_instance) return t_instance->commandLine;
  std::lock_guard lock(g_instancesLock);
  // The fallback is a fresh object that is not kept: switches added to it are not seen by the next
  // caller.
  return g_lastCommandLine ? g_lastCommandLine : CreateCommandLine();
}

void CefCommandLine::AppendSwitch(const CefString& name) { AppendSwitchWithValue(name, CefString()); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  std::lock_guard lock(m_lock);
  // Earlier entries of the same name stay in the list; GetSwitchValue searches from the back, so
  // the last one added wins.
  m_switches.emplace_back(name, value);
}

bool CefCommandLine::HasSwitch(const CefString& name) const {
  std::lock_guard lock(m_lock);
  auto key = SwitchKey(name);
  return std::any_of(m_switches.begin(), m_switches.end(), [&](const auto& s) { return SwitchKey(s.first) == key; });
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  std::lock_guard lock(m_lock);
  auto key = SwitchKey(name);
  for (auto it = m_switches.rbegin(); it != m_switches.rend(); ++it)
    if (SwitchKey(it->first) == key) return it->second;
  // A missing switch and one without a value both give an empty text; HasSwitch tells them apart.
  return CefString();
}

std::vector<std::pair<CefString, CefString>> CefCommandLine::GetSwitchList() const {
  std::lock_guard lock(m_lock);
  return m_switches;
}

namespace {
class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void Execute() override { m_fn(); }

 private:
  std::function<void()> m_fn;
};
}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> fn) { return new ClosureTask(std::move(fn)); }

// ---------------------------------------------------------------------------------------------
// Life cycle.
int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) {
  // WebKit starts its own web and network processes: every caller is the browser process.
  return -1;
}

bool CefInitialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
  if (t_instance) return false;  // one initialisation per thread
  auto inst = std::make_shared<Instance>();
  inst->uiThread = std::this_thread::get_id();
  inst->settings = settings;
  inst->app = application;
  inst->commandLine = CefCommandLine::CreateCommandLine();
  inst->log.Open(settings.log_file, settings.log_severity);
  // Set before the application is called, so that its callback already finds this initialisation
  // through GetGlobalCommandLine.
  t_instance = inst;
  if (application) application->OnBeforeCommandLineProcessing(CefString(), inst->commandLine);
  {
    std::lock_guard lock(g_instancesLock);
    // Other threads can find the instance only from here on, once its command line has been
    // processed.
    g_instances.push_back(inst);
    g_lastCommandLine = inst->commandLine;
  }
  // Must follow OnBeforeCommandLineProcessing, which may add the switches read here.
  SoundAttach(*inst, *inst->commandLine);
  EngineCall([&] { CreateWebContext(*inst); });
  inst->log.Write(LOGSEVERITY_INFO, "CefInitialize");
  if (application) {
    if (auto handler = application->GetBrowserProcessHandler())
      inst->Post([handler] { handler->OnContextInitialized(); });
  }
  return true;
}

void CefRunMessageLoop() {
  // The local reference keeps the instance alive even if a task calls CefShutdown from inside the
  // loop.
  if (auto inst = t_instance) inst->Run(true);
}

void CefDoMessageLoopWork() {
  if (auto inst = t_instance) inst->Run(false);
}

void CefQuitMessageLoop() {
  if (auto inst = UiInstance()) inst->Quit();
}

// Works only on the thread that initialised; elsewhere it does nothing. The browsers are closed
// while the instance still accepts tasks, and only then are the remaining ones dropped.
void CefShutdown() {
  auto inst = t_instance;
  if (!inst) return;
  EngineCall([&] { CloseBrowsersAndContext(*inst); });
  inst->Close();
  inst->SchemesClear();
  // The pipe is registered under the instance's address, so it has to go before the instance can
  // be freed.
  SoundDetach(*inst);
  inst->log.Write(LOGSEVERITY_INFO, "CefShutdown");
  {
    std::lock_guard lock(g_instancesLock);
    std::erase(g_instances, inst);
  }
  // Others may still hold the instance; clearing this lets go of the application now.
  inst->app = nullptr;
  // Comes last, so that code called during the shutdown still finds its instance. The thread may
  // initialise again afterwards.
  t_instance = nullptr;
}

bool CefCurrentlyOn(CefThreadId threadId) {
  if (threadId != TID_UI) return false;
  auto inst = t_instance;
  return inst && inst->uiThread == std::this_thread::get_id();
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) { return CefPostDelayedTask(threadId, task, 0); }

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64_t delay_ms) {
  // The UI thread is the only one offered; tasks for other thread identifiers are refused.
  if (threadId != TID_UI) return false;
  auto inst = UiInstance();
  return inst && inst->Post(std::move(task), delay_ms);
}

bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  auto inst = t_instance;
  std::string scheme = scheme_name.ToString(), domain = domain_name.ToString();
  // SchemeFind compares exactly, so lookups have to pass lower-case names as well.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  std::transform(domain.begin(), domain.end(), domain.begin(), ::tolower);
  if (!inst || scheme.empty()) return false;
  // A null factory removes the registration, and the call still returns true.
  inst->SchemeSet(scheme, domain, factory);
  return true;
}

bool CefClearSchemeHandlerFactories() {
  if (auto inst = t_instance) inst->SchemesClear();
  return true;
}

CefString CefURIDecode(const CefString& text, bool, int) {
  std::string s = text.ToString();
  gchar* out = g_uri_unescape_string(s.c_str(), nullptr);
  // A malformed escape makes GLib return null, and the text is then returned undecoded: "a%20b"
  // becomes "a b", while "a%2" stays as it is.
  CefString r(out ? std::string(out) : s);
  g_free(out);
  return r;
}

void CefEnableHighDPISupport() {}

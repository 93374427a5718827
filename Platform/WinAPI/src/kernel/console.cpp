// Console control handlers over SIGINT, SIGTERM and SIGHUP, and WH_GETMESSAGE hooks. A signal
// handler only writes the signal's number into a pipe; the layer's console thread reads it and
// calls the handlers.
#include "win/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "win/kernel.h"

namespace {

// ---- console control handlers ----

struct Console {
  std::recursive_mutex calls;  // held while handlers run; a removal waits for it
  std::mutex list;
  std::vector<PHANDLER_ROUTINE> handlers;
  std::once_flag started;
  int pipe[2] = {-1, -1};
};

Console& TheConsole() {
  static Console* console = new Console;  // lives to the end: the thread may outlast exit
  return *console;
}

DWORD EventOf(int signal) {
  switch (signal) {
    case SIGINT: return CTRL_C_EVENT;
    case SIGHUP: return CTRL_CLOSE_EVENT;
    default: return CTRL_SHUTDOWN_EVENT;
  }
}

// The handlers, the last added first, until one takes the event.
bool HandlersRun(DWORD event) {
  Console& c = TheConsole();
  std::lock_guard calls(c.calls);
  std::vector<PHANDLER_ROUTINE> handlers;
  {
    std::lock_guard lock(c.list);
    handlers.assign(c.handlers.rbegin(), c.handlers.rend());
  }
  for (PHANDLER_ROUTINE h : handlers)
    if (h(event)) return true;
  return false;
}

// Ends the process as the signal's default would, so that its parent sees the signal.
[[noreturn]] void EndBySignal(int signal) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(signal, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  kill(getpid(), signal);
  _exit(128 + signal);
}

void ConsoleThread() {
  // This thread never takes the signals itself: they reach the thread they interrupt, whose
  // handler writes to the pipe.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (;;) {
    unsigned char signal = 0;
    const ssize_t n = read(TheConsole().pipe[0], &signal, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    const bool taken = HandlersRun(EventOf(signal));
    if (signal != SIGINT || !taken) EndBySignal(signal);
  }
}

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = write(TheConsole().pipe[1], &byte, 1);
  errno = saved;
}

void ConsoleStart() {
  Console& c = TheConsole();
  if (pipe2(c.pipe, O_CLOEXEC) != 0) return;
  std::thread(ConsoleThread).detach();
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// ---- message hooks ----

struct Hook {
  HHOOK id;
  HOOKPROC proc;
  DWORD thread;
};

struct Hooks {
  std::recursive_mutex calls;  // held while hooks run; an unhook waits for it
  std::mutex list;
  std::vector<Hook> hooks;
  uintptr_t next = 1;
};

Hooks& TheHooks() {
  static Hooks* hooks = new Hooks;
  return *hooks;
}

}  // namespace

namespace corvane::win {

// Runs the calling thread's WH_GETMESSAGE hooks for a message taken from its queue.
void MessageHooksRun(MSG* message, bool removed) {
  Hooks& h = TheHooks();
  const DWORD self = GetCurrentThreadId();
  std::vector<HOOKPROC> procs;
  {
    std::lock_guard lock(h.list);
    if (h.hooks.empty()) return;
    for (auto it = h.hooks.rbegin(); it != h.hooks.rend(); ++it)
      if (it->thread == self) procs.push_back(it->proc);
  }
  if (procs.empty()) return;
  std::lock_guard calls(h.calls);
  for (HOOKPROC proc : procs)
    proc(HC_ACTION, removed ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(message));
}

}  // namespace corvane::win

extern "C" {

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Console& c = TheConsole();
  if (add) {
    std::call_once(c.started, ConsoleStart);
    std::lock_guard lock(c.list);
    c.handlers.push_back(handler);
    return TRUE;
  }
  std::lock_guard calls(c.calls);
  std::lock_guard lock(c.list);
  const auto it = std::find(c.handlers.rbegin(), c.handlers.rend(), handler);
  if (it == c.handlers.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  c.handlers.erase(std::next(it).base());
  return TRUE;
}

BOOL GenerateConsoleCtrlEvent(DWORD dwCtrlEvent, DWORD dwProcessGroupId) {
  if (dwCtrlEvent != CTRL_C_EVENT && dwCtrlEvent != CTRL_BREAK_EVENT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int signal = dwCtrlEvent == CTRL_C_EVENT ? SIGINT : SIGTERM;
  // Group 0 is the caller's own group; other groups are numbered by their first process's id.
  if (kill(-static_cast<pid_t>(dwProcessGroupId), signal) != 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

HHOOK SetWindowsHookExW(INT idHook, HOOKPROC proc, HINSTANCE, DWORD thread) {
  if (idHook != WH_GETMESSAGE || !proc || thread == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Hooks& h = TheHooks();
  std::lock_guard lock(h.list);
  const HHOOK id = reinterpret_cast<HHOOK>(h.next++);
  h.hooks.push_back({id, proc, thread});
  return id;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  Hooks& h = TheHooks();
  std::lock_guard calls(h.calls);
  std::lock_guard lock(h.list);
  const auto it = std::find_if(h.hooks.begin(), h.hooks.end(), [hook](const Hook& k) { return k.id == hook; });
  if (it == h.hooks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  h.hooks.erase(it);
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK, INT, WPARAM, LPARAM) { return 0; }

}  // extern "C"

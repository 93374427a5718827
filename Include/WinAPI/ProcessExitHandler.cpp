/*
 * Calls each live handler's callback at most once when the process is about to end, signalled by a
 * console event or by WM_QUIT being taken from the main thread's queue. Both signals lead to
 * FireAll, which works through a registry of weak references to the handlers' states. The first
 * registration installs the console handler and the hook, and the last removal takes them out.
 */
#include "WinAPI/ProcessExitHandler.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "Base/VxLog.h"
#include "win/console.h"
#include "windows.h"

namespace {

constexpr char kSource[] = "Include\\WinAPI\\ProcessExitHandler";

}  // namespace

// Shared between the handler and a running FireAll, so it can outlive the handler. The lock is
// recursive so that the callback may release its own handler on the same thread.
struct ProcessExitHandler::State {
  std::recursive_mutex lock;  // held during the call: a release from another thread waits
  ProcessExitHandler::Callback callback = nullptr;
  void* owner = nullptr;
  bool alive = true;
  bool fired = false;

  void Fire() {
    std::lock_guard guard(lock);
    if (!alive || fired) return;
    // Set before the call, so that a second signal raised inside the callback returns at once.
    fired = true;
    callback(owner);
  }
};

namespace {

// The live handlers of this module, and the console handler and main-thread hook that serve them
// (set while at least one handler lives, so that none points into an unloaded module).
struct Registry {
  std::mutex lock;
  std::vector<std::weak_ptr<ProcessExitHandler::State>> states;
  HHOOK hook = nullptr;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Strong references are collected under the registry lock and fired after it is released. A
// callback that releases its handler reaches Unregister, which takes that same non-recursive lock.
void FireAll() {
  std::vector<std::shared_ptr<ProcessExitHandler::State>> live;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.lock);
    for (const auto& weak : r.states)
      if (auto state = weak.lock()) live.push_back(std::move(state));
  }
  for (const auto& state : live) state->Fire();
}

BOOL OnConsoleEvent(DWORD event) {
  VX_TRACE_AT(kSource, eVxLL_Info, "ProcessExitHandler::OnConsoleEvent", u"Console event %u: process exit", event);
  FireAll();
  return FALSE;  // the process goes on to end
}

LRESULT OnMessage(INT code, WPARAM wParam, LPARAM lParam) {
  const MSG* message = reinterpret_cast<const MSG*>(lParam);
  // A message that is only peeked at (PM_NOREMOVE) does not count.
  if (code == HC_ACTION && message && message->message == WM_QUIT && wParam == PM_REMOVE) {
    VX_TRACE_AT(kSource, eVxLL_Info, "ProcessExitHandler::OnMessage", u"WM_QUIT on the main thread: process exit");
    FireAll();
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void Register(const std::shared_ptr<ProcessExitHandler::State>& state) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  if (r.states.empty()) {
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    // The main thread's id is the process id.
    r.hook = SetWindowsHookExW(WH_GETMESSAGE, &OnMessage, nullptr, GetCurrentProcessId());
  }
  r.states.push_back(state);
}

// Expired entries are dropped along with `state`, so they cannot keep the list from becoming
// empty.
void Unregister(const ProcessExitHandler::State* state) {
  Registry& r = TheRegistry();
  HHOOK hook = nullptr;
  bool last = false;
  {
    std::lock_guard lock(r.lock);
    r.states.erase(std::remove_if(r.states.begin(), r.states.end(),
                                  [state](const auto& weak) {
                                    auto held = weak.lock();
                                    return !held || held.get() == state;
                                  }),
                   r.states.end());
    last = r.states.empty();
    if (last) std::swap(hook, r.hook);
  }
  if (!last) return;
  SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
  if (hook) UnhookWindowsHookEx(hook);
}

}  // namespace

// The caller receives one reference. The state is registered last, so a failed allocation leaves
// nothing behind in the registry; from then on the callback may run on another thread, even before
// Create returns.
HRESULT ProcessExitHandler::Create(Callback callback, void* owner, ProcessExitHandler** out) {
  if (!out || !callback) return E_POINTER;
  auto state = std::make_shared<State>();
  state->callback = callback;
  state->owner = owner;
  *out = new (std::nothrow) ProcessExitHandler(state);
  if (!*out) return E_OUTOFMEMORY;
  (*out)->AddRef();
  Register(state);
  return S_OK;
}

ProcessExitHandler::~ProcessExitHandler() {
  {
    // Waits for a callback running on another thread. Once `alive` is false the owner is no longer
    // called, even if FireAll still holds the state.
    std::lock_guard guard(m_state->lock);
    m_state->alive = false;
  }
  Unregister(m_state.get());
}

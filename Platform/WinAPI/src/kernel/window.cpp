// A minimal window: a class with a procedure, a handle, a few fields, owned by the thread that
// created it, whose messages are dispatched on that thread. Enough for message-only windows and
// the window timers and cross-thread sends around them; nothing is ever drawn.
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/msgqueue.h"
#include "kernel/thread.h"

namespace corvane::win {

namespace {

struct WindowClass {
  ATOM atom = 0;
  HINSTANCE instance = nullptr;
  WNDPROC proc = nullptr;
  UINT style = 0;
  size_t windows = 0;
};

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<WindowClass> cls;
  std::shared_ptr<ThreadObject> thread;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  HWND parent = nullptr;
  HINSTANCE instance = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};           // in screen coordinates; there is no frame, so the client area is the same
  bool visible = false;  // nothing is ever drawn: only recorded
  bool destroying = false;
  std::u16string text;  // the window text, kept by DefWindowProcW
};

struct WindowTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::vector<std::shared_ptr<WindowClass>> classes;
  uintptr_t next = 0x10010;  // handle values count up and are never reused
};

WindowTable& Windows() {
  static WindowTable* table = new WindowTable;  // never destroyed
  return *table;
}

// One atom table for class names and registered messages, whose names match without regard to
// ASCII case.
struct AtomTable {
  std::mutex lock;
  std::unordered_map<std::u16string, ATOM> byName;
  std::unordered_map<ATOM, std::u16string> names;
  ATOM next = 0xC000;
};

AtomTable& Atoms() {
  static AtomTable* table = new AtomTable;  // never destroyed
  return *table;
}

std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return folded;
}

bool IsAtom(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

ATOM AddAtom(std::u16string_view name) {
  AtomTable& t = Atoms();
  std::lock_guard lock(t.lock);
  const std::u16string key = Fold(name);
  if (auto it = t.byName.find(key); it != t.byName.end()) return it->second;
  if (t.next == 0) return 0;  // all 16384 in use
  const ATOM atom = t.next++;
  t.byName.emplace(key, atom);
  t.names.emplace(atom, std::u16string(name));  // the spelling first registered
  return atom;
}

// The atom a class name or MAKEINTATOM stands for; 0 if none was ever registered.
ATOM AtomOf(LPCWSTR name) {
  if (!name) return 0;
  if (IsAtom(name)) return static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  AtomTable& t = Atoms();
  std::lock_guard lock(t.lock);
  auto it = t.byName.find(Fold(name));
  return it == t.byName.end() ? 0 : it->second;
}

// Under the window lock: the class for (name, instance); a class of another module's instance
// with that name when there is none of this one.
std::shared_ptr<WindowClass> FindClassLocked(ATOM atom, HINSTANCE instance) {
  std::shared_ptr<WindowClass> other;
  for (const auto& c : Windows().classes) {
    if (c->atom != atom) continue;
    if (c->instance == instance) return c;
    if (!other) other = c;
  }
  return other;
}

std::shared_ptr<Window> FindWindowLocked(HWND hwnd) {
  auto& windows = Windows().windows;
  auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> FindWindow(HWND hwnd) {
  std::lock_guard lock(Windows().lock);
  return FindWindowLocked(hwnd);
}

// CW_USEDEFAULT positions and sizes become 0: there is no desktop to place a window on.
RECT InitialRect(INT x, INT y, INT width, INT height) {
  auto given = [](INT v) { return v == CW_USEDEFAULT ? 0 : v; };
  const LONG left = given(x), top = given(y);
  return RECT{left, top, left + std::max(given(width), 0), top + std::max(given(height), 0)};
}

// Calls the window's current procedure (it may change while the window is being created).
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(Windows().lock);
    if (auto w = FindWindowLocked(hwnd)) proc = w->proc;
  }
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

void RemoveWindow(HWND hwnd) {
  std::shared_ptr<Window> removed;  // let go after the lock
  {
    std::lock_guard lock(Windows().lock);
    auto& windows = Windows().windows;
    auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == windows.end()) return;
    removed = std::move(it->second);
    windows.erase(it);
    --removed->cls->windows;
  }
  std::lock_guard lock(removed->thread->record);
  if (MessageQueue* q = removed->thread->queue.get())
    std::erase_if(q->timers, [&](const QueueTimer& t) { return t.hwnd == hwnd; });
}

ATOM RegisterClassCore(LPCWSTR name, HINSTANCE instance, WNDPROC proc, UINT style) {
  if (!name || !proc || (!IsAtom(name) && !*name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const ATOM atom = IsAtom(name) ? AtomOf(name) : AddAtom(name);
  if (!atom) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::lock_guard lock(Windows().lock);
  for (const auto& c : Windows().classes) {
    if (c->atom == atom && c->instance == instance) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto cls = std::make_shared<WindowClass>();
  cls->atom = atom;
  cls->instance = instance;
  cls->proc = proc;
  cls->style = style;
  Windows().classes.push_back(std::move(cls));
  return atom;
}

// A message to a window of another thread: delivered when that thread next retrieves or waits
// for messages; meanwhile this thread runs the messages sent to it, so two threads sending to
// each other cannot deadlock.
LRESULT SendToOtherThread(ThreadObject& self, ThreadObject& target, HWND hwnd, UINT message, WPARAM wParam,
                          LPARAM lParam) {
  SentMessage sent;
  sent.hwnd = hwnd;
  sent.message = message;
  sent.wParam = wParam;
  sent.lParam = lParam;
  sent.sender = &self;
  {
    std::lock_guard lock(target.record);
    if (!target.queue || target.finished) return 0;
    target.queue->sent.push_back(&sent);
    target.queue->changeBits |= QS_SENDMESSAGE;
    NotifyQueue(target);
  }
  std::unique_lock lock(self.record);
  while (!sent.done) {
    if (self.queue && !self.queue->sent.empty()) {
      lock.unlock();
      DeliverSentMessages(self);
      lock.lock();
      continue;
    }
    // Not a wait that TerminateThread may end: the receiver still points at `sent`.
    WaitBlock w;
    w.thread = &self;
    w.queueMask = self.queue ? QS_SENDMESSAGE : 0;
    w.inputAvailable = true;
    self.wait = &w;
    lock.unlock();
    SleepUntilEnded(self, w);
    lock.lock();
    self.wait = nullptr;
  }
  return sent.result;
}

BOOL StoreText(HWND hwnd, LPCWSTR text) {
  std::lock_guard lock(Windows().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  w->text = text ? text : u"";
  return TRUE;
}

// Copies at most capacity - 1 characters and a zero; the length of the whole text when buffer is null.
LRESULT CopyText(HWND hwnd, LPWSTR buffer, size_t capacity) {
  std::lock_guard lock(Windows().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) return 0;
  if (!buffer) return static_cast<LRESULT>(w->text.size());
  if (capacity == 0) return 0;
  const size_t n = std::min(capacity - 1, w->text.size());
  std::copy_n(w->text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<LRESULT>(n);
}

// The window that has the keyboard focus on this thread.
thread_local HWND focusWindow = nullptr;

}  // namespace

bool FindWindowTarget(HWND hwnd, WindowTarget* target) {
  std::lock_guard lock(Windows().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) return false;
  target->thread = w->thread;
  target->proc = w->proc;
  return true;
}

void DropThreadWindows(DWORD tid) {
  std::vector<std::shared_ptr<Window>> dropped;  // let go after the lock
  std::lock_guard lock(Windows().lock);
  auto& windows = Windows().windows;
  for (auto it = windows.begin(); it != windows.end();) {
    if (it->second->thread->tid == tid) {
      --it->second->cls->windows;
      dropped.push_back(std::move(it->second));
      it = windows.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace corvane::win

using namespace corvane::win;

extern "C" {

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassCore(wc->lpszClassName, wc->hInstance, wc->lpfnWndProc, wc->style);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassCore(wc->lpszClassName, wc->hInstance, wc->lpfnWndProc, wc->style);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE instance) {
  const ATOM atom = AtomOf(name);
  std::lock_guard lock(Windows().lock);
  auto cls = atom ? FindClassLocked(atom, instance) : nullptr;
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (cls->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  std::erase(Windows().classes, cls);
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, INT x, INT y, INT width,
                     INT height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  auto self = CurrentThreadShared();
  {
    std::lock_guard lock(self->record);
    EnsureQueue(*self);  // a window's thread has a queue
  }
  const ATOM atom = AtomOf(className);
  HWND hwnd;
  {
    std::lock_guard lock(Windows().lock);
    auto cls = atom ? FindClassLocked(atom, instance) : nullptr;
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    auto w = std::make_shared<Window>();
    hwnd = w->hwnd = reinterpret_cast<HWND>(Windows().next);
    Windows().next += 4;
    w->cls = cls;
    w->thread = self;
    w->proc = cls->proc;
    w->id = reinterpret_cast<LONG_PTR>(menu);
    w->parent = parent;
    w->instance = instance;
    w->style = style;
    w->exStyle = exStyle;
    w->rect = InitialRect(x, y, width, height);
    w->visible = (style & WS_VISIBLE) != 0;
    if (windowName && !IsAtom(windowName)) w->text = windowName;
    ++cls->windows;
    Windows().windows.emplace(reinterpret_cast<uintptr_t>(hwnd), std::move(w));
  }
  CREATESTRUCTW cs{};
  cs.lpCreateParams = parameter;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cy = height;
  cs.cx = width;
  cs.y = y;
  cs.x = x;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    RemoveWindow(hwnd);
    return nullptr;
  }
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  ThreadObject& self = CurrentThread();
  std::vector<HWND> children;
  {
    std::lock_guard lock(Windows().lock);
    auto w = FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->thread.get() != &self) {
      SetLastError(ERROR_ACCESS_DENIED);  // only its own thread destroys a window
      return FALSE;
    }
    if (w->destroying) return TRUE;
    w->destroying = true;
  }
  CallProc(hwnd, WM_DESTROY, 0, 0);
  {
    std::lock_guard lock(Windows().lock);
    for (const auto& [value, w] : Windows().windows)
      if (w->parent == hwnd && w->thread.get() == &self) children.push_back(w->hwnd);
  }
  for (HWND child : children) DestroyWindow(child);
  if (focusWindow == hwnd) focusWindow = nullptr;
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  RemoveWindow(hwnd);
  return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SETTEXT: return StoreText(hwnd, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT: return CopyText(hwnd, reinterpret_cast<LPWSTR>(lParam), static_cast<size_t>(wParam));
    case WM_GETTEXTLENGTH: return CopyText(hwnd, nullptr, 0);
    default: return 0;
  }
}

BOOL IsWindow(HWND hwnd) { return FindWindow(hwnd) != nullptr; }

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  auto w = FindWindow(hwnd);
  if (!w || !rect) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(Windows().lock);
  *rect = w->rect;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return FALSE;
  *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL ShowWindow(HWND hwnd, INT command) {
  auto w = FindWindow(hwnd);
  if (!w) return FALSE;
  std::lock_guard lock(Windows().lock);
  const bool was = w->visible;
  w->visible = command != SW_HIDE;
  return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto w = FindWindow(hwnd);
  if (!w) return FALSE;
  std::lock_guard lock(Windows().lock);
  return w->visible ? TRUE : FALSE;
}

HWND GetActiveWindow() { return nullptr; }  // no desktop: no window is ever active

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  auto w = FindWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (pid) *pid = static_cast<DWORD>(getpid());
  return w->thread->tid;
}

namespace {

LONG_PTR StoreWindowLong(HWND hwnd, INT index, LONG_PTR value) {
  std::lock_guard lock(Windows().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_USERDATA: previous = std::exchange(w->userData, value); break;
    case GWLP_ID: previous = std::exchange(w->id, value); break;
    case GWLP_HINSTANCE:
      previous = reinterpret_cast<LONG_PTR>(std::exchange(w->instance, reinterpret_cast<HINSTANCE>(value)));
      break;
    case GWLP_HWNDPARENT:
      previous = reinterpret_cast<LONG_PTR>(std::exchange(w->parent, reinterpret_cast<HWND>(value)));
      break;
    case GWL_STYLE: previous = std::exchange(w->style, static_cast<DWORD>(value)); break;
    case GWL_EXSTYLE: previous = std::exchange(w->exStyle, static_cast<DWORD>(value)); break;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
  return previous;
}

}  // namespace

LONG_PTR SetWindowLongPtrW(HWND hwnd, INT index, LONG_PTR value) {
  const LONG_PTR previous = StoreWindowLong(hwnd, index, value);
  if ((index == GWL_STYLE || index == GWL_EXSTYLE) && static_cast<DWORD>(previous) != static_cast<DWORD>(value)) {
    STYLESTRUCT change{static_cast<DWORD>(previous), static_cast<DWORD>(value)};
    SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
  }
  return previous;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, INT index) {
  std::lock_guard lock(Windows().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWL_STYLE: return w->style;
    case GWL_EXSTYLE: return w->exStyle;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowTarget target;
  if (!FindWindowTarget(hwnd, &target)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  ThreadObject& self = CurrentThread();
  if (target.thread.get() == &self) return target.proc ? target.proc(hwnd, message, wParam, lParam) : 0;
  return SendToOtherThread(self, *target.thread, hwnd, message, wParam, lParam);
}

LRESULT DispatchMessageW(const MSG* message) {
  if (!message) return 0;
  if (message->message == WM_TIMER && message->lParam) {
    reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, TickNow());
    return 0;
  }
  if (!message->hwnd) return 0;  // thread messages have no window to go to
  WindowTarget target;
  if (!FindWindowTarget(message->hwnd, &target) || target.thread.get() != CurrentThreadIfAny()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return target.proc ? target.proc(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  ThreadObject& self = CurrentThread();
  if (hwnd) {
    WindowTarget target;
    if (!FindWindowTarget(hwnd, &target)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (target.thread.get() != &self) {
      SetLastError(ERROR_ACCESS_DENIED);  // a window's timers belong to its own thread
      return 0;
    }
  }
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard lock(self.record);
  MessageQueue& q = EnsureQueue(self);
  const auto next = Clock::now() + std::chrono::milliseconds(elapse);
  auto existing = std::find_if(q.timers.begin(), q.timers.end(), [&](const QueueTimer& t) {
    return t.hwnd == hwnd && t.id == id;
  });
  if (!hwnd && (id == 0 || existing == q.timers.end())) {
    // A timer without a window gets an id of its own unless it replaces one.
    do {
      id = q.nextTimerId++;
    } while (std::any_of(q.timers.begin(), q.timers.end(), [&](const QueueTimer& t) { return !t.hwnd && t.id == id; }));
    existing = q.timers.end();
  }
  if (existing == q.timers.end()) existing = q.timers.insert(q.timers.end(), QueueTimer{hwnd, id, 0, nullptr, {}});
  existing->elapse = elapse;
  existing->proc = proc;
  existing->next = next;
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadObject> owner;
  if (hwnd) {
    WindowTarget target;
    if (!FindWindowTarget(hwnd, &target)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    owner = target.thread;
  } else {
    owner = CurrentThreadShared();
  }
  std::lock_guard lock(owner->record);
  if (owner->queue) {
    auto& timers = owner->queue->timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const QueueTimer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != timers.end()) {
      timers.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddAtom(name);
}

}  // extern "C"

extern "C" {

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool was;
  {
    std::lock_guard lock(Windows().lock);
    auto w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    was = (w->style & WS_DISABLED) == 0;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  if (!enable && focusWindow == hwnd) focusWindow = nullptr;
  if (was != (enable != FALSE)) SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was ? FALSE : TRUE;  // nonzero when the window was disabled before
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard lock(Windows().lock);
  auto w = FindWindowLocked(hwnd);
  return w && (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard lock(Windows().lock);
  auto w = FindWindowLocked(hwnd);
  return w ? w->parent : nullptr;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  std::vector<HWND> children;
  {
    std::lock_guard lock(Windows().lock);
    for (const auto& [value, w] : Windows().windows)
      if (w->parent == parent && !w->destroying) children.push_back(w->hwnd);
  }
  // Handles count up, so their order is the order of creation.
  std::sort(children.begin(), children.end(),
            [](HWND a, HWND b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); });
  for (HWND child : children)
    if (IsWindow(child) && !proc(child, lParam)) break;
  return TRUE;
}

INT GetClassNameW(HWND hwnd, LPWSTR buffer, INT capacity) {
  ATOM atom = 0;
  {
    std::lock_guard lock(Windows().lock);
    auto w = FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    atom = w->cls->atom;
  }
  if (!buffer || capacity <= 0) return 0;
  std::u16string name;
  {
    std::lock_guard lock(Atoms().lock);
    if (auto it = Atoms().names.find(atom); it != Atoms().names.end()) name = it->second;
  }
  const size_t n = std::min(static_cast<size_t>(capacity - 1), name.size());
  std::copy_n(name.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<INT>(n);
}

INT GetDlgCtrlID(HWND hwnd) { return static_cast<INT>(GetWindowLongPtrW(hwnd, GWLP_ID)); }

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

INT GetWindowTextW(HWND hwnd, LPWSTR buffer, INT capacity) {
  if (!buffer || capacity <= 0) return 0;
  buffer[0] = 0;
  return static_cast<INT>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(buffer)));
}

INT GetWindowTextLengthW(HWND hwnd) { return static_cast<INT>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

HWND GetFocus() { return focusWindow; }

// Moves the keyboard focus of this thread; a disabled window or one of another thread does not take it.
HWND SetFocus(HWND hwnd) {
  const HWND previous = focusWindow;
  if (hwnd) {
    WindowTarget target;
    if (!FindWindowTarget(hwnd, &target) || target.thread.get() != CurrentThreadIfAny() || !IsWindowEnabled(hwnd))
      return nullptr;
  }
  if (previous == hwnd) return previous;
  focusWindow = hwnd;
  if (previous && IsWindow(previous)) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) { return IsWindow(hwnd); }  // nothing is drawn

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

}  // extern "C"

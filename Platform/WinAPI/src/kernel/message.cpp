// Per-thread message queues: posting, peeking and getting messages, the quit request, and the
// waits on objects and the queue together.
//
// Retrieval order is Windows': messages sent from other threads are run first, then posted
// messages in order, then WM_QUIT once no posted message is left, then due timers.
#include <algorithm>

#include "kernel/msgqueue.h"
#include "kernel/thread.h"

namespace corvane::win {

void MessageHooksRun(MSG* message, bool removed);  // console.cpp

namespace {

// Set together for posted messages and for the quit request, so a mask with either bit notices
// both.
constexpr DWORD kPostBits = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;

// The window filter -1 selects messages that were posted to the thread rather than to a window.
HWND ThreadMessagesOnly() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-1)); }

bool Matches(HWND filter, UINT first, UINT last, HWND hwnd, UINT message) {
  if (filter == ThreadMessagesOnly()) {
    if (hwnd) return false;
  } else if (filter && hwnd != filter) {
    return false;
  }
  // 0 and 0 mean no range; otherwise both ends are included, so WM_TIMER to WM_TIMER lets just
  // timer messages through.
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

MSG MakeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = TickNow();
  return m;
}

// Under the thread's record lock: queues a posted message and wakes the thread if it waits for one.
bool PostLocked(ThreadObject& thread, const MSG& message) {
  // A thread gets its queue with its first message call; until then, and once it has finished,
  // posts to it are refused.
  if (!thread.queue || thread.finished) return false;
  thread.queue->posted.push_back(message);
  thread.queue->changeBits |= kPostBits;
  NotifyQueue(thread);
  return true;
}

bool PeekCore(ThreadObject& self, MSG* out, HWND filter, UINT first, UINT last, bool remove) {
  for (;;) {
    std::unique_lock lock(self.record);
    MessageQueue& q = EnsureQueue(self);
    const auto now = Clock::now();
    // Everything up to now is marked as seen under the same lock as the look itself. Whatever
    // arrives after the lock is released sets the bits again, so the sleep in GetMessageW can't
    // miss it.
    q.changeBits = 0;
    q.timersSeen = now;
    if (!q.sent.empty()) {
      // DeliverSentMessages takes this lock itself and runs window procedures, which may post or
      // peek in turn. The queue may have changed by then, so the look starts over.
      lock.unlock();
      DeliverSentMessages(self);
      continue;
    }
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      // Messages that don't match are passed over and keep their place in the queue.
      if (Matches(filter, first, last, it->hwnd, it->message)) {
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
      }
    }
    // WM_QUIT comes whatever the filter, once the posted messages are gone.
    if (q.quit) {
      *out = MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
      // A look without removal leaves the request standing, so WM_QUIT is reported again next
      // time.
      if (remove) q.quit = false;
      return true;
    }
    for (QueueTimer& t : q.timers) {
      if (t.next <= now && Matches(filter, first, last, t.hwnd, WM_TIMER)) {
        *out = MakeMessage(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
        // The next period counts from now, not from the missed due time, so late timers don't pile
        // up: a 10 ms timer due at 100 and taken at 135 is next due at 145, with one message for
        // the whole delay.
        if (remove) t.next = now + std::chrono::milliseconds(t.elapse);
        return true;
      }
    }
    return false;
  }
}

bool ValidFilter(HWND filter) { return !filter || filter == ThreadMessagesOnly() || IsWindow(filter); }

}  // namespace

// The callers here hold the thread's record lock. The reference is good until EndThreadMessaging
// takes the queue away.
MessageQueue& EnsureQueue(ThreadObject& thread) {
  if (!thread.queue) thread.queue = std::make_unique<MessageQueue>();
  return *thread.queue;
}

// With `inputAvailable`, whatever lies in the queue counts; without it, only what came since the
// last look. A message peeked at but not removed is therefore ready in the first mode and not in
// the second.
bool QueueReady(const ThreadObject& thread, DWORD mask, bool inputAvailable, Clock::time_point now) {
  const MessageQueue* q = thread.queue.get();
  if (!q) return false;
  if (inputAvailable) {
    if ((mask & kPostBits) && (!q->posted.empty() || q->quit)) return true;
    if ((mask & QS_SENDMESSAGE) && !q->sent.empty()) return true;
  } else if (q->changeBits & mask) {
    return true;
  }
  if (mask & QS_TIMER)
    for (const QueueTimer& t : q->timers)
      if (t.next <= now && (inputAvailable || t.next > q->timersSeen)) return true;
  return false;
}

void QueueSeen(ThreadObject& thread, DWORD mask, Clock::time_point now) {
  if (!thread.queue) return;
  // Only the bits asked about are cleared; the others stay new for a later wait with another mask.
  thread.queue->changeBits &= ~mask;
  if (mask & QS_TIMER) thread.queue->timersSeen = now;
}

Clock::time_point QueueNextTimer(const ThreadObject& thread, bool inputAvailable) {
  Clock::time_point next = Clock::time_point::max();
  if (const MessageQueue* q = thread.queue.get())
    for (const QueueTimer& t : q->timers)
      if (inputAvailable || t.next > q->timersSeen) next = std::min(next, t.next);
  return next;
}

void DeliverSentMessages(ThreadObject& self) {
  for (;;) {
    SentMessage* message;
    {
      std::lock_guard lock(self.record);
      if (!self.queue || self.queue->sent.empty()) return;
      message = self.queue->sent.front();
      self.queue->sent.pop_front();
      message->taken = true;
    }
    WindowTarget target;
    LRESULT result = 0;
    // If the window is gone or belongs to another thread, the procedure is skipped, but the
    // message is still completed with 0 so that its sender doesn't sleep on.
    if (FindWindowTarget(message->hwnd, &target) && target.thread.get() == &self && target.proc)
      result = target.proc(message->hwnd, message->message, message->wParam, message->lParam);
    // The sender sleeps until `done`, which its record lock guards.
    ThreadObject& sender = *message->sender;
    // This thread's own lock was released above, so the two record locks are never held together
    // here. `message` must not be touched once this lock is released, as the sender is then free
    // to go on.
    std::lock_guard lock(sender.record);
    message->result = result;
    message->done = true;
    KickThread(sender);
  }
}

void EndThreadMessaging(ThreadObject& thread) {
  DropThreadWindows(thread.tid);
  std::unique_ptr<MessageQueue> queue;  // goes after the lock
  {
    std::lock_guard lock(thread.record);
    // Moving the queue out under the lock makes PostLocked fail from here on, and leaves the sent
    // messages below to this thread alone.
    queue = std::move(thread.queue);
  }
  if (!queue) return;
  // Nothing more reaches the queue: a sender finds the thread without one.
  for (SentMessage* message : queue->sent) {
    ThreadObject& sender = *message->sender;
    std::lock_guard lock(sender.record);
    // Senders still waiting are released without their message having been run.
    message->done = true;
    KickThread(sender);
  }
}

}  // namespace corvane::win

using namespace corvane::win;

extern "C" {

BOOL PostThreadMessageW(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool self = tid == GetCurrentThreadId();
  std::shared_ptr<ThreadObject> thread = self ? CurrentThreadShared() : FindThread(tid);
  if (thread) {
    std::lock_guard lock(thread->record);
    if (self) EnsureQueue(*thread);  // posting is a message call of this thread
    if (PostLocked(*thread, MakeMessage(nullptr, message, wParam, lParam))) return TRUE;
  }
  SetLastError(ERROR_INVALID_THREAD_ID);
  return FALSE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  WindowTarget target;
  if (FindWindowTarget(hwnd, &target)) {
    std::lock_guard lock(target.thread->record);
    if (PostLocked(*target.thread, MakeMessage(hwnd, message, wParam, lParam))) return TRUE;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL PeekMessageW(LPMSG message, HWND hwnd, UINT first, UINT last, UINT flags) {
  if (!message) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ValidFilter(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const bool remove = (flags & PM_REMOVE) != 0;
  if (!PeekCore(CurrentThread(), message, hwnd, first, last, remove)) return FALSE;
  // Hooks run after PeekCore has released the record lock, and get the caller's own message, which
  // they may change.
  MessageHooksRun(message, remove);
  return TRUE;
}

BOOL GetMessageW(LPMSG message, HWND hwnd, UINT first, UINT last) {
  if (!message) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!ValidFilter(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  ThreadObject& self = CurrentThread();
  for (;;) {
    if (PeekCore(self, message, hwnd, first, last, true)) {
      MessageHooksRun(message, true);
      // Read after the hooks, so a hook that rewrites the message also decides this result. Errors
      // give -1, which a plain `while (GetMessageW(...))` loop takes for true.
      return message->message == WM_QUIT ? 0 : 1;
    }
    // Sleep until something arrives that the look above has not seen.
    WaitRequest request;
    request.milliseconds = INFINITE;
    request.queueMask = QS_ALLINPUT;
    // The wait's result isn't needed: what arrived may not pass the filter, so the loop looks
    // again. That look clears the change bits, so a message left in the queue doesn't keep waking
    // it.
    WaitFor(self, request);
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

void PostQuitMessage(INT code) {
  ThreadObject& self = CurrentThread();
  std::lock_guard lock(self.record);
  MessageQueue& q = EnsureQueue(self);
  // The quit request is a flag, not a queued message: PeekCore builds WM_QUIT from it, and a
  // second call merely replaces the code.
  q.quit = true;
  q.quitCode = code;
  q.changeBits |= kPostBits;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD mask, DWORD flags) {
  // One place of the maximum is kept for the queue itself, so at most 63 handles are accepted.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles) ||
      (flags & ~(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const bool all = (flags & MWMO_WAITALL) != 0;
  WaitObjects objects;  // outlives the wait
  if (!ResolveWaitObjects(count, handles, all, objects)) return WAIT_FAILED;
  ThreadObject& self = CurrentThread();
  {
    std::lock_guard lock(self.record);
    // Without a queue, posts to this thread would be refused and QueueReady would stay false
    // throughout the wait.
    EnsureQueue(self);
  }
  WaitRequest request;
  request.objects = objects.raw;
  request.count = count;
  request.all = all;
  request.milliseconds = ms;
  request.alertable = (flags & MWMO_ALERTABLE) != 0;
  request.queueMask = mask;
  request.inputAvailable = (flags & MWMO_INPUTAVAILABLE) != 0;
  return WaitFor(self, request);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD ms, DWORD mask) {
  return MsgWaitForMultipleObjectsEx(count, handles, ms, mask, all ? MWMO_WAITALL : 0);
}

DWORD GetQueueStatus(UINT flags) {
  ThreadObject& self = CurrentThread();
  std::lock_guard lock(self.record);
  MessageQueue& q = EnsureQueue(self);
  const auto now = Clock::now();
  // `added` is copied before QueueSeen clears the bits below.
  DWORD present = 0, added = q.changeBits;
  if (!q.posted.empty() || q.quit) present |= kPostBits;
  if (!q.sent.empty()) present |= QS_SENDMESSAGE;
  for (const QueueTimer& t : q.timers) {
    if (t.next <= now) present |= QS_TIMER;
    if (t.next <= now && t.next > q.timersSeen) added |= QS_TIMER;
  }
  QueueSeen(self, flags, now);
  // The high word tells what is in the queue, the low word what is new. With one posted message
  // and all flags, the first call gives 0x01080108 and the next 0x01080000.
  return ((present & flags) << 16) | (added & flags);
}

}  // extern "C"

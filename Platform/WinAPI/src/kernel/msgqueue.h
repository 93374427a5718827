// A thread's message queue, in place of the hidden windows' queues: posted and sent messages,
// the quit request, window and thread timers, and what arrived since the thread last looked.
#pragma once
#include <deque>
#include <memory>
#include <vector>

#include "kernel/waitable.h"
#include "win/message.h"

namespace corvane::win {

// A message sent from another thread; lives on the sender's stack until `done`.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool taken = false;  // the receiver is running it
  bool done = false;   // with `result`, under the sender's record lock
  ThreadObject* sender = nullptr;
};

struct QueueTimer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  DWORD elapse = 0;
  TIMERPROC proc = nullptr;
  Clock::time_point next{};
};

// Under the record lock of the thread it belongs to.
struct MessageQueue {
  std::deque<MSG> posted;
  std::deque<SentMessage*> sent;
  std::vector<QueueTimer> timers;
  bool quit = false;
  INT quitCode = 0;
  DWORD changeBits = 0;             // QS_* of input that arrived since the thread last looked
  Clock::time_point timersSeen{};   // timers coming due after this are new input
  UINT_PTR nextTimerId = 1;         // for timers without a window
};

// Under the thread's record lock: whether the thread's queue holds input of `mask` (inputAvailable), or input of
// `mask` that arrived since the thread last looked.
bool QueueReady(const ThreadObject& thread, DWORD mask, bool inputAvailable, Clock::time_point now);
// Under the thread's record lock: the thread has now seen the input of `mask`.
void QueueSeen(ThreadObject& thread, DWORD mask, Clock::time_point now);
// Under the thread's record lock: when a timer of the queue next comes due as such input; max() if never.
Clock::time_point QueueNextTimer(const ThreadObject& thread, bool inputAvailable);

// Under the thread's record lock: the thread's queue, made on its first message call.
MessageQueue& EnsureQueue(ThreadObject& thread);

// At the end of a thread, without any lock of the engine held: its windows go, its senders get 0.
void EndThreadMessaging(ThreadObject& thread);

// Runs the messages that other threads sent to the calling thread, without any lock of the engine held.
void DeliverSentMessages(ThreadObject& self);

// What delivering a message to a window needs: the thread that owns it and its procedure.
struct WindowTarget {
  std::shared_ptr<ThreadObject> thread;
  WNDPROC proc = nullptr;
};
bool FindWindowTarget(HWND hwnd, WindowTarget* target);
// Drops the windows of a thread that ends, without sending them anything.
void DropThreadWindows(DWORD tid);

}  // namespace corvane::win

// Threads: creation (suspended or not), their kernel objects and exit codes, termination, APCs,
// and the record every thread of the process gets on first use.
//
// POSIX cannot stop another thread safely, so TerminateThread marks the thread, signals its handle
// with the exit code at once, and the thread ends itself at its next wait or sleep of this layer;
// until then it keeps running. Its mutexes are abandoned when it really ends.
#include "kernel/thread.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kernel/msgqueue.h"
#include "kernel/objects.h"
#include "kernel/priority.h"
#include "win/errnomap.h"
#include "win/utf.h"

namespace corvane::win {

ThreadObject::ThreadObject() = default;
ThreadObject::~ThreadObject() = default;

namespace {

thread_local ThreadObject* t_self = nullptr;
// Read by every light lock that a thread takes: in the static block, so that reading it is one load.
thread_local DWORD t_tid __attribute__((tls_model("initial-exec"))) = 0;

struct Registry {
  std::mutex lock;
  std::unordered_map<DWORD, std::weak_ptr<ThreadObject>> byTid;
};
Registry& Threads() {
  static Registry* registry = new Registry;  // never destroyed, like every table of the layer
  return *registry;
}

void OnThreadExit(void* value);

// Its destructor runs after the thread's C++ thread_local destructors, for threads started by this
// layer and by anyone else alike.
pthread_key_t ThreadKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, &OnThreadExit);
    return k;
  }();
  return key;
}

// Makes `thread` the calling thread's record.
void Adopt(const std::shared_ptr<ThreadObject>& thread) {
  thread->tid = GetCurrentThreadId();
  t_self = thread.get();
  {
    std::lock_guard lock(Threads().lock);
    Threads().byTid[thread->tid] = thread;
  }
  pthread_setspecific(ThreadKey(), new std::shared_ptr<ThreadObject>(thread));
}

// The end of a thread: its windows go, its mutexes are abandoned, its handle is signalled.
void OnThreadExit(void* value) {
  std::unique_ptr<std::shared_ptr<ThreadObject>> holder(static_cast<std::shared_ptr<ThreadObject>*>(value));
  ThreadObject& self = **holder;
  EndThreadMessaging(self);
  std::vector<std::shared_ptr<MutexObject>> owned;  // let go after the locks
  std::deque<Apc> apcs;
  {
    std::lock_guard lock(self.ownedLock);
    owned.swap(self.owned);
  }
  for (auto& m : owned) AbandonMutex(*m, self);
  {
    SignalGuard guard(self);
    if (!self.finished) {
      self.exitCode = self.result;
      self.finished = true;
    }
    SignalWaiters(self);
  }
  {
    // After `finished`: no APC is queued to the thread from here on.
    std::lock_guard lock(self.record);
    apcs.swap(self.apcs);
  }
  {
    std::lock_guard lock(Threads().lock);
    auto it = Threads().byTid.find(self.tid);
    if (it != Threads().byTid.end()) {
      auto registered = it->second.lock();
      if (!registered || registered.get() == &self) Threads().byTid.erase(it);
    }
  }
  if (t_self == &self) t_self = nullptr;
}

struct StartBlock {
  std::shared_ptr<ThreadObject> thread;
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
};

void* ThreadStart(void* arg) {
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
  ThreadObject* self;
  {
    std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(arg));
    routine = start->routine;
    parameter = start->parameter;
    self = start->thread.get();
    Adopt(start->thread);
  }
  ResetInheritedPriority();  // a new thread runs at normal priority, whatever its creator's
  {
    std::unique_lock<std::mutex> lock(self->record);
    self->started = true;
    self->startCv.notify_all();
    self->startCv.wait(lock, [&] { return self->suspendCount == 0 || self->terminating.load(); });
  }
  if (self->terminating.load()) EndTerminatedThread();  // terminated before it ever ran
  self->result = routine(parameter);
  return nullptr;
}

HANDLE StartThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags, DWORD* tid) {
  if (!routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  thread->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Windows reserves 1 MB by default and grows into it; keep the larger POSIX default unless more
  // is asked for.
  size_t defaultSize = 0;
  pthread_attr_getstacksize(&attr, &defaultSize);
  if (stackSize > defaultSize) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pthread_attr_setstacksize(&attr, (stackSize + page - 1) / page * page);
  }
  auto* start = new StartBlock{thread, routine, parameter};
  pthread_t handle;
  const int rc = pthread_create(&handle, &attr, &ThreadStart, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(rc));
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> lock(thread->record);
    thread->startCv.wait(lock, [&] { return thread->started; });
  }
  if (tid) *tid = thread->tid;
  return HandleInsert(thread);
}

std::shared_ptr<ThreadObject> ThreadFromHandle(HANDLE h) {
  if (h == PseudoThreadHandle()) return CurrentThreadShared();
  auto thread = HandleGet<ThreadObject>(h);
  if (!thread) SetLastError(ERROR_INVALID_HANDLE);
  return thread;
}

bool ValidPriority(INT p) {
  return p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_TIME_CRITICAL ||
         (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST);
}

}  // namespace

ThreadObject* CurrentThreadIfAny() { return t_self; }

ThreadObject& CurrentThread() {
  if (!t_self) {
    auto thread = std::make_shared<ThreadObject>();
    Adopt(thread);
    std::lock_guard lock(thread->record);
    thread->started = true;
  }
  return *t_self;
}

std::shared_ptr<ThreadObject> CurrentThreadShared() { return CurrentThread().shared_from_this(); }

std::shared_ptr<ThreadObject> FindThread(DWORD tid) {
  std::lock_guard lock(Threads().lock);
  auto it = Threads().byTid.find(tid);
  return it == Threads().byTid.end() ? nullptr : it->second.lock();
}

size_t RunApcs(ThreadObject& self) {
  size_t ran = 0;
  for (;;) {
    std::deque<Apc> batch;
    {
      std::lock_guard lock(self.record);
      if (self.apcs.empty()) break;
      batch.swap(self.apcs);
    }
    for (const Apc& apc : batch) {
      if (apc.timerFn)
        apc.timerFn(apc.timerArg, apc.timerLow, apc.timerHigh);
      else
        apc.fn(apc.data);
      ++ran;
    }
  }
  return ran;
}

void EndTerminatedThread() { pthread_exit(nullptr); }

}  // namespace corvane::win

using namespace corvane::win;

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                    DWORD flags, LPDWORD tid) {
  return StartThread(stackSize, routine, parameter, flags, tid);
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned(__stdcall* routine)(void*), void* parameter,
                         unsigned flags, unsigned* tid) {
  DWORD id = 0;
  HANDLE h = StartThread(stackSize, routine, parameter, flags, &id);
  if (!h) {
    errno = routine ? EAGAIN : EINVAL;
    return 0;
  }
  if (tid) *tid = id;
  return reinterpret_cast<uintptr_t>(h);
}

void ExitThread(DWORD code) {
  CurrentThread().result = code;
  pthread_exit(nullptr);
}

void _endthreadex(unsigned code) { ExitThread(code); }

DWORD ResumeThread(HANDLE h) {
  auto thread = ThreadFromHandle(h);
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard lock(thread->record);
  const DWORD previous = thread->suspendCount;
  if (previous > 0 && --thread->suspendCount == 0) thread->startCv.notify_all();
  return previous;
}

DWORD SuspendThread(HANDLE h) {
  auto thread = ThreadFromHandle(h);
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard lock(thread->record);
  // Only a thread still held in its creation suspension can be held longer; a running thread
  // cannot be stopped from outside on POSIX.
  if (thread->suspendCount > 0) return thread->suspendCount++;
  SetLastError(ERROR_NOT_SUPPORTED);
  return static_cast<DWORD>(-1);
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD code) {
  auto thread = ThreadFromHandle(h);
  if (!thread) return FALSE;
  if (!code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(thread->Lock());
  *code = thread->finished ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateThread(HANDLE h, DWORD code) {
  auto thread = ThreadFromHandle(h);
  if (!thread) return FALSE;
  if (thread.get() == CurrentThreadIfAny()) ExitThread(code);
  {
    SignalGuard guard(*thread);
    if (thread->finished) return TRUE;
    thread->terminated = true;
    thread->terminating.store(true);
    thread->exitCode = code;
    thread->finished = true;
    SignalWaiters(*thread);
  }
  // A wait that the thread enters from here on sees `terminating` under this lock.
  std::lock_guard lock(thread->record);
  KickThread(*thread);
  thread->startCv.notify_all();
  return TRUE;
}

BOOL SetThreadPriority(HANDLE h, INT priority) {
  auto thread = ThreadFromHandle(h);
  if (!thread) return FALSE;
  if (priority == THREAD_MODE_BACKGROUND_BEGIN || priority == THREAD_MODE_BACKGROUND_END) return TRUE;
  if (!ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(thread->Lock());
  // Applied while the record shows the thread alive, so that its id names no other thread.
  if (!thread->finished && thread->tid) ApplyThreadPriority(static_cast<pid_t>(thread->tid), priority);
  thread->priority = priority;  // what the process may not apply stays recorded only
  return TRUE;
}

INT GetThreadPriority(HANDLE h) {
  auto thread = ThreadFromHandle(h);
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard lock(thread->Lock());
  return thread->priority;
}

HANDLE GetCurrentThread() { return PseudoThreadHandle(); }

DWORD GetCurrentThreadId() {
  if (!t_tid) t_tid = static_cast<DWORD>(syscall(SYS_gettid));
  return t_tid;
}

DWORD GetThreadId(HANDLE h) {
  auto thread = ThreadFromHandle(h);
  return thread ? thread->tid : 0;
}

HRESULT SetThreadDescription(HANDLE h, PCWSTR description) {
  if (!description) return E_INVALIDARG;
  auto thread = ThreadFromHandle(h);
  if (!thread) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  // The kernel keeps 15 bytes of a thread's name; cut at a character boundary.
  std::string name = ToUtf8(description);
  if (name.size() > 15) {
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (thread->tid == GetCurrentThreadId()) {
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    return S_OK;
  }
  std::ofstream comm("/proc/self/task/" + std::to_string(thread->tid) + "/comm");
  if (comm) comm << name;  // a thread that has ended keeps no name
  return S_OK;
}

DWORD QueueUserAPC(PAPCFUNC fn, HANDLE h, ULONG_PTR data) {
  if (!fn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto thread = ThreadFromHandle(h);
  if (!thread) return 0;
  std::lock_guard lock(thread->record);
  if (thread->finished) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  Apc apc;
  apc.fn = fn;
  apc.data = data;
  thread->apcs.push_back(apc);
  if (thread->wait && thread->wait->alertable) KickThread(*thread);
  return 1;
}

}  // extern "C"

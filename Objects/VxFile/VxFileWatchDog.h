// The watch-dog of a file object whose decoders may run in the host program: a thread that checks,
// a few times a second, whether frames still arrive, whether the object lock has been held too
// long and whether the current chain still answers. It ends a stuck host, reopens the current file
// in the opposite chain (or shows a red picture when that fails) and switches to it, and reports
// each step to the object's clients as the event "watch-dog".
//
// The watch-dog never waits for a lock that others hold: every lock is tried. It reaches the
// object only through IVxWatchDogSite, and waits through IVxWatchDogClock, so that tests run it on
// a fake object and step its cycles.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "Base/VxSynchro.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

// The life of the watch-dog thread.
enum eVxWatchDogState : LONG {
  eVxWD_None = 0,           // no thread
  eVxWD_Running = 1,
  eVxWD_StopRequested = 3,  // asked to stop; it ends within one period
  eVxWD_Ended = 4,          // ended; the next start cleans up
};

// What the watch-dog needs of the object it watches.
class IVxWatchDogSite {
 public:
  virtual ~IVxWatchDogSite() = default;

  // The object's address as its log lines print it.
  virtual DWORD WatchDogLogId() = 0;
  // A setting by its full key ("object::watch_dog.check_time"); `def` when absent.
  virtual INT WatchDogSettingInt(LPCWSTR key, INT def) = 0;
  virtual bool WatchDogSettingBool(LPCWSTR key, bool def) = 0;

  // The locks the watch-dog tries; null where the object has none (counted as free).
  virtual CRWSynchroLiteBase* WatchDogObjectLock() = 0;
  virtual CRITICAL_SECTION* WatchDogReceiveLock() = 0;    // held while a frame is received
  virtual CRITICAL_SECTION* WatchDogFrameGrabLock() = 0;  // held by a frame request
  virtual CRITICAL_SECTION* WatchDogExternLock() = 0;     // guards the chains' hosts

  // The host process of the chain of counter value `counter` (0: none), read under the extern lock.
  virtual DWORD ChainHostPid(INT counter) = 0;
  // Ends that chain's host (asked to quit, ended after `graceMs`): the id of the process ended, 0
  // when the chain had none.
  virtual DWORD DestroyExtern(INT counter, DWORD graceMs) = 0;
  // Ends the frame-grab object's host, waiting up to `waitMs`.
  virtual void FrameGrabDestroy(DWORD waitMs) = 0;

  virtual eVxState WatchDogObjectState() = 0;
  virtual INT WatchDogChainCurrent() = 0;
  virtual CComPtr<IVxObject_I> WatchDogChainGet(INT counter) = 0;
  virtual void WatchDogChainSet(INT counter, IVxObject_I* chain) = 0;
  // The current file's name.
  virtual std::u16string WatchDogFileName() = 0;
  // The current play position (seconds).
  virtual double WatchDogPosGet() = 0;
  virtual void WatchDogPosSet(double pos) = 0;

  // The object's chain rebuild and its switch to the opposite chain.
  virtual HRESULT WatchDogUpdateFile(INT counter, LPCWSTR path, bool rewind, double start, bool tryLock,
                                     LPCSTR caller, bool rebuild) = 0;
  virtual HRESULT WatchDogSwitchToNext(bool next, INT updateRequest) = 0;
  // Raises "watch-dog" with `param` to the object's clients, always queued.
  virtual void WatchDogEvent(LPCWSTR param) = 0;
};

// The waits of the watch-dog thread between its cycles.
class IVxWatchDogClock {
 public:
  virtual ~IVxWatchDogClock() = default;
  // Returns when `awake` is set or `periodMs` have passed.
  virtual void WatchDogWait(HANDLE awake, DWORD periodMs) = 0;
};

class CVxWatchDog {
 public:
  // `clock` null: the real waits.
  explicit CVxWatchDog(IVxWatchDogSite& site, IVxWatchDogClock* clock = nullptr);
  ~CVxWatchDog();  // Stop()
  CVxWatchDog(const CVxWatchDog&) = delete;
  CVxWatchDog& operator=(const CVxWatchDog&) = delete;

  // Starts the thread when "object::external_process" is set and "object::watch_dog.check_time"
  // is above 0; an ended thread is cleaned up first, a running one is woken. True when started.
  bool Start();
  // Asks a running thread to end within one period (a chain rebuild for a source without host).
  void StopRequest();
  // Asks the thread to end and waits until it has, without limit (the object's final release).
  void Stop();

  // A frame was received (the frame input, for every frame).
  void ReceiveSignal() { m_nReceived.store(1); }
  // A frame request is under way (the frame grab).
  void FrameGetSignal() { m_nFrameGet.store(1); }

  eVxWatchDogState State() const { return static_cast<eVxWatchDogState>(m_eWDState.load()); }
  // Whether the thread has ended within `timeoutMs` (true when there is none).
  bool WaitEnded(DWORD timeoutMs);

 private:
  // What one cycle leads to.
  enum class eCycle { Next, Go };

  static DWORD WINAPI ThreadEntry(LPVOID self);
  DWORD Run_WD_Thread();
  void Loop();
  // The steps of a cycle; each Next ends the cycle.
  eCycle FrameRequestCheck();
  eCycle HostCheck();
  eCycle ClosedCheck();
  eCycle FrameCheck();
  eCycle NoFrame(CComPtr<IVxFile>& chain);
  void LockedTooLong(CRWSynchroLiteBase* lock);
  void AccessCheck(IVxFile* chain);
  void Rebuild(INT counter);
  // Whether `flag` was set since the last look (it is cleared).
  static bool FlagTake(std::atomic<LONG>& flag);
  void FileOk(LPCWSTR why);
  // The stop request seen by the thread (3 to 4).
  bool StopSeen();
  void StopAsked(LPCWSTR what);
  // Under m_lockStart, or on the thread itself.
  void StopRequestHeld();
  void HandlesClose();
  bool CasState(LONG from, LONG to);

  IVxWatchDogSite& m_site;
  IVxWatchDogClock* m_pClock;
  std::mutex m_lockStart;  // serialises starts and the final stop; never taken by the thread
  HANDLE m_hWDThread = nullptr;
  std::atomic<DWORD> m_dwWDThreadId{0};
  HANDLE m_hWDThreadAwake = nullptr;
  std::atomic<LONG> m_eWDState{eVxWD_None};
  std::atomic<LONG> m_nReceived{0};
  std::atomic<LONG> m_nFrameGet{0};

  // The thread's settings, read once when it starts, and its counters (ms).
  INT m_nLockMax = 0;
  INT m_nFrameGetMax = 0;
  INT m_nPeriod = 0;
  INT m_nFrameGetTime = 0;
  INT m_nNoFrameTime = 0;
};

/*
 * Watches chains that decode in a host process and brings them back when the process hangs or
 * dies. One thread wakes every period and runs a row of checks; a frame received since the last
 * cycle clears the count of silent time, and silence leads to a closer look at the chain. A lock
 * held too long ends the host, and a chain that no longer answers is rebuilt at the current
 * position. Control passes through an atomic state that goes from none to running, stop requested,
 * ended and back to none, while m_lockStart orders starting and stopping. The site is held by
 * reference and must outlive the thread.
 */
#include "VxFileWatchDog.h"

#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "com/activation.h"

namespace {
constexpr char kSource[] = "VxFileWatchDog.cpp";
constexpr char kStart[] = "CCoVxFile::Start_WD";
constexpr char kThread[] = "CCoVxFile::Run_WD_Thread";
constexpr char kRelease[] = "CCoVxFile::FinalRelease";
constexpr DWORD kStartCleanupWaitMs = 1000;
constexpr DWORD kStopWaitMs = 1000;
constexpr DWORD kLockedGraceMs = 1000;
constexpr DWORD kFrameGrabWaitMs = 100;
constexpr double kSecondTry = 1.0;   // the second reopening starts this much later
constexpr double kPosStep = 0.1;     // every rebuild moves the position on by this much
char kWriterTag[] = "WATCH_DOG";     // the object lock's tag while the watch-dog rebuilds

// A URL: its first ":" is followed by "//".
bool IsUrl(const std::u16string& name) {
  const size_t colon = name.find(u':');
  return colon != std::u16string::npos && name.compare(colon + 1, 2, u"//") == 0;
}

// Tries a critical section: true when it was free (it is left again at once) or there is none.
bool IsFree(CRITICAL_SECTION* lock) {
  if (!lock) return true;
  if (!TryEnterCriticalSection(lock)) return false;
  LeaveCriticalSection(lock);
  return true;
}

// The same for a reader/writer lock, tried for writing.
bool IsFree(CRWSynchroLiteBase* lock) {
  if (!lock) return true;
  if (!lock->WriteLock(false)) return false;
  lock->WriteUnlock();
  return true;
}

class CRealClock : public IVxWatchDogClock {
 public:
  // Being woken and running out of time are treated alike: the loop reads the state after either.
  void WatchDogWait(HANDLE awake, DWORD periodMs) override { WaitForSingleObject(awake, periodMs); }
};
CRealClock g_realClock;
}  // namespace

// Without a clock the shared real one is used; a clock passed in is not owned and has to live as
// long as the watch-dog.
CVxWatchDog::CVxWatchDog(IVxWatchDogSite& site, IVxWatchDogClock* clock)
    : m_site(site), m_pClock(clock ? clock : &g_realClock) {}

CVxWatchDog::~CVxWatchDog() { Stop(); }

// Only the thread that finds `from` makes the change, so two callers cannot both carry out the
// same transition.
bool CVxWatchDog::CasState(LONG from, LONG to) { return m_eWDState.compare_exchange_strong(from, to); }

// Clearing the id matters as much as closing the handles: the tests for the watch-dog's own thread
// compare against it.
void CVxWatchDog::HandlesClose() {
  if (m_hWDThread) CloseHandle(m_hWDThread);
  if (m_hWDThreadAwake) CloseHandle(m_hWDThreadAwake);
  m_hWDThread = nullptr;
  m_hWDThreadAwake = nullptr;
  m_dwWDThreadId.store(0);
}

// Starts the thread when hosting is on and a check time is set. False also covers a thread that is
// already running, so it does not mean that nothing is watched.
bool CVxWatchDog::Start() {
  // The thread's own rebuild starts nothing (and must not wait for a stop that waits for it).
  if (GetCurrentThreadId() == m_dwWDThreadId.load()) return false;
  std::lock_guard guard(m_lockStart);
  // An unset check time reads as 0 here and starts nothing.
  if (!m_site.WatchDogSettingBool(u"object::external_process", false) ||
      m_site.WatchDogSettingInt(u"object::watch_dog.check_time", 0) <= 0)
    return false;
  const LONG state = m_eWDState.load();
  if (m_hWDThread && (state == eVxWD_StopRequested || state == eVxWD_Ended)) {
    // A thread that asked itself to stop sleeps out its period before it sees that: woken, it
    // ends at once, and the wait is for its end rather than for its period.
    SetEvent(m_hWDThreadAwake);
    if (WaitForSingleObject(m_hWDThread, kStartCleanupWaitMs) == WAIT_OBJECT_0) {
      // The ended thread is cleared away completely, so that the code below can start a new one.
      if (CasState(eVxWD_Ended, eVxWD_None)) HandlesClose();
    } else {
      VX_ASSERT_TEXT_AT(kSource, false, "!\"Start_WD - UNEXPECTED\"");
    }
  }
  // A thread is still there: it is only woken to make its next check now.
  if (m_hWDThread) {
    SetEvent(m_hWDThreadAwake);
    return false;
  }
  // The state is running before the thread exists, so a stop request can reach it from its first
  // moment.
  if (!CasState(eVxWD_None, eVxWD_Running)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, kStart, u"CCoVxFile(%08X)::Start_WD(%04X) WATCH_DOG Thread state changed:%04X\n",
                m_site.WatchDogLogId(), GetCurrentThreadId(), static_cast<unsigned>(m_eWDState.load()));
    return false;
  }
  // Auto-reset and signalled from the start: the first cycle runs at once, and each later wake-up
  // serves one wait.
  m_hWDThreadAwake = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  DWORD id = 0;
  // Created suspended so that its id is stored before it runs; Start, StopRequest and Stop
  // recognise their own thread by that id.
  m_hWDThread = CreateThread(nullptr, 0, &CVxWatchDog::ThreadEntry, this, CREATE_SUSPENDED, &id);
  m_dwWDThreadId.store(id);
  if (m_hWDThread) ResumeThread(m_hWDThread);
  if (!m_hWDThread) {
    HandlesClose();
    m_eWDState.store(eVxWD_None);
    return false;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, kStart, u"CCoVxFile(%08X)::Start_WD() WATCH_DOG Thread Started:%04X\n",
              m_site.WatchDogLogId(), m_dwWDThreadId.load());
  return true;
}

// Asks without waiting. On the watch-dog's own thread the lock is left out, since Stop holds it
// while it waits for that very thread.
void CVxWatchDog::StopRequest() {
  if (GetCurrentThreadId() == m_dwWDThreadId.load()) return StopRequestHeld();
  std::lock_guard guard(m_lockStart);
  StopRequestHeld();
}

void CVxWatchDog::StopRequestHeld() {
  // Only a running thread can be asked; a repeated request or one to an ended thread changes
  // nothing.
  if (CasState(eVxWD_Running, eVxWD_StopRequested) && m_hWDThreadAwake) SetEvent(m_hWDThreadAwake);
}

// Ends the thread and waits until it is gone, so nothing touches the site afterwards. Called on
// the watch-dog's own thread it returns at once, as it would wait for itself.
void CVxWatchDog::Stop() {
  if (GetCurrentThreadId() == m_dwWDThreadId.load()) return;
  std::lock_guard guard(m_lockStart);
  if (!m_hWDThread) return;
  const DWORD id = m_dwWDThreadId.load();
  VX_TRACE_AT(kSource, eVxLL_Info, kRelease, u"CCoVxFile(%08X)::FinalRelease() WATCH_DOG Thread:%04X ALIVE\n",
              m_site.WatchDogLogId(), id);
  StopRequestHeld();
  // Woken in any state: a thread that asked itself to stop would otherwise sleep out its period.
  if (m_hWDThreadAwake) SetEvent(m_hWDThreadAwake);
  if (WaitForSingleObject(m_hWDThread, kStopWaitMs) != WAIT_OBJECT_0) {
    // A thread cannot be ended from outside here without it going on to touch the object that is
    // going away: it is waited for, however long its call into the host takes.
    VX_TRACE_AT(kSource, eVxLL_Error, kRelease,
                u"###Err### CCoVxFile(%08X)::FinalRelease() WATCH_DOG Thread:%04X NOT STOPPED - WAITING\n",
                m_site.WatchDogLogId(), id);
    WaitForSingleObject(m_hWDThread, INFINITE);
  }
  VX_TRACE_AT(kSource, eVxLL_Info, kRelease, u"CCoVxFile(%08X)::FinalRelease() WATCH_DOG Thread:%04X STOPPED\n",
              m_site.WatchDogLogId(), id);
  HandlesClose();
  m_eWDState.store(eVxWD_None);
}

// Only waits; the thread has to be asked to stop beforehand. No thread counts as ended.
bool CVxWatchDog::WaitEnded(DWORD timeoutMs) {
  return !m_hWDThread || WaitForSingleObject(m_hWDThread, timeoutMs) == WAIT_OBJECT_0;
}

DWORD WINAPI CVxWatchDog::ThreadEntry(LPVOID self) { return static_cast<CVxWatchDog*>(self)->Run_WD_Thread(); }

// Takes the request while testing for it, so it answers true once per request.
bool CVxWatchDog::StopSeen() { return CasState(eVxWD_StopRequested, eVxWD_Ended); }

DWORD CVxWatchDog::Run_WD_Thread() {
  const HRESULT hrCo = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_OK_AT(kSource, hrCo);
  // The limits are read once per thread: a changed setting takes effect with the next start.
  m_nLockMax = m_site.WatchDogSettingInt(u"object::watch_dog.lock_maxtime", 10000);
  m_nFrameGetMax = m_site.WatchDogSettingInt(u"object::watch_dog.frameget_maxtime", 5000);
  m_nPeriod = m_site.WatchDogSettingInt(u"object::watch_dog.check_time", 100);
  if (!StopSeen() && m_nPeriod > 0) Loop();
  // Whatever ended the thread, the next start finds it ended.
  m_eWDState.store(eVxWD_Ended);
  // Only a successful initialisation, S_FALSE included, is balanced.
  if (SUCCEEDED(hrCo)) CoUninitialize();
  return 0;
}

void CVxWatchDog::Loop() {
  m_nFrameGetTime = 0;
  m_nNoFrameTime = 0;
  for (;;) {
    m_pClock->WatchDogWait(m_hWDThreadAwake, static_cast<DWORD>(m_nPeriod));
    if (StopSeen()) return;
    // The order counts, as the first check answering Next ends the cycle and the rest are skipped.
    // A frame request is looked at before the hosts, and the silent time grows only when every
    // check has let the cycle go on.
    if (FrameRequestCheck() == eCycle::Next || HostCheck() == eCycle::Next || ClosedCheck() == eCycle::Next ||
        FrameCheck() == eCycle::Next)
      continue;
    CComPtr<IVxFile> chain;
    if (NoFrame(chain) == eCycle::Next || !chain) continue;
    AccessCheck(chain);
  }
}

// Reads and clears in one step, so a frame arriving just afterwards sets the flag again for the
// next cycle.
bool CVxWatchDog::FlagTake(std::atomic<LONG>& flag) {
  LONG set = 1;
  return flag.compare_exchange_strong(set, 0);
}

void CVxWatchDog::FileOk(LPCWSTR why) {
  VX_TRACE_AT(kSource, eVxLL_Trace, kThread, u"CCoVxFile(%08X)::CheckFile_WD_Thread(%d) - WATCH_DOG - FILE OK (%ws)\n",
              m_site.WatchDogLogId(), m_site.WatchDogChainCurrent(), why);
}

CVxWatchDog::eCycle CVxWatchDog::FrameRequestCheck() {
  // A free lock means no frame request is under way, so its time starts over.
  if (IsFree(m_site.WatchDogFrameGrabLock())) {
    m_nFrameGetTime = 0;
    return eCycle::Go;
  }
  if (FlagTake(m_nFrameGet)) {
    FileOk(u"FrameGet Flag");
    m_nFrameGetTime = 0;
    return eCycle::Next;
  }
  // Time is counted in periods, not by a clock. With the defaults of 100 and 5000, the 50th
  // blocked cycle reaches 5000 and the 51st, at 5100, is the first to act.
  m_nFrameGetTime += m_nPeriod;
  // The time keeps growing: the holder is ended again every cycle while the lock stays taken.
  if (m_nFrameGetTime > m_nFrameGetMax) m_site.FrameGrabDestroy(kFrameGrabWaitMs);
  return eCycle::Go;
}

void CVxWatchDog::StopAsked(LPCWSTR what) {
  // On failure the exchange puts the state it met into `found`; on success `found` stays at
  // running.
  LONG found = eVxWD_Running;
  m_eWDState.compare_exchange_strong(found, eVxWD_StopRequested);
  if (found == eVxWD_None)
    VX_TRACE_AT(kSource, eVxLL_Info, kThread, u"CCoVxFile(%08X)::CheckFile_WD_Thread() - WATCH_DOG - %ws -> END THREAD\n",
                m_site.WatchDogLogId(), what);
  else
    VX_TRACE_AT(kSource, eVxLL_Info, kThread, u"CCoVxFile(%08X)::CheckFile_WD_Thread() - WATCH_DOG - %ws -> State chnaged:%d\n",
                m_site.WatchDogLogId(), what, static_cast<INT>(found));
}

CVxWatchDog::eCycle CVxWatchDog::HostCheck() {
  CRITICAL_SECTION* lock = m_site.WatchDogExternLock();
  if (lock) EnterCriticalSection(lock);
  // The current counter and the next one cover both slots, so a host that only prepares the
  // opposite chain keeps the thread going too.
  const INT counter = m_site.WatchDogChainCurrent();
  const bool hosted = m_site.ChainHostPid(counter) != 0 || m_site.ChainHostPid(counter + 1) != 0;
  if (!hosted) StopAsked(u"NO EXTERN");
  if (lock) LeaveCriticalSection(lock);
  // Nothing to watch: the thread ends at the next cycle, without acting on this one.
  return hosted ? eCycle::Go : eCycle::Next;
}

CVxWatchDog::eCycle CVxWatchDog::ClosedCheck() {
  const eVxState state = m_site.WatchDogObjectState();
  if (state != eVxS_Closed && state != eVxS_Error) return eCycle::Go;
  CRWSynchroLiteBase* lock = m_site.WatchDogObjectLock();
  // A taken lock lets the cycle go on, so that NoFrame can count how long it stays taken.
  if (lock && !lock->ReadLock(false)) return eCycle::Go;
  if (!m_site.WatchDogChainGet(0) && !m_site.WatchDogChainGet(1)) StopAsked(u"eVxS_Closed, NO FILES");
  if (lock) lock->ReadUnlock();
  m_nNoFrameTime = 0;
  return eCycle::Next;
}

CVxWatchDog::eCycle CVxWatchDog::FrameCheck() {
  // A receive lock in use means a sample is being delivered right now, which is as good as a
  // finished one.
  if (!IsFree(m_site.WatchDogReceiveLock())) {
    m_nNoFrameTime = 0;
    FileOk(u"Receive");
    return eCycle::Next;
  }
  if (FlagTake(m_nReceived)) {
    FileOk(u"Sample Flag");
    m_nNoFrameTime = 0;
    return eCycle::Next;
  }
  return eCycle::Go;
}

// Adds a period of silence and hands out the current chain for the access check. `chain` stays
// empty unless the object is above the stopped state, and the loop then ends the cycle there.
CVxWatchDog::eCycle CVxWatchDog::NoFrame(CComPtr<IVxFile>& chain) {
  m_nNoFrameTime += m_nPeriod;
  CRWSynchroLiteBase* lock = m_site.WatchDogObjectLock();
  if (lock && !lock->ReadLock(false)) {
    LockedTooLong(lock);
    return eCycle::Next;
  }
  const eVxState state = m_site.WatchDogObjectState();
  if (state > eVxS_Stopped) {
    VX_TRACE_AT(kSource, eVxLL_Warning, kThread,
                u"CCoVxFile(%08X)::CheckFile_WD_Thread(%d) - WATCH_DOG - FILE POSSIBLE NOT OK - No receive for long time (Failed:%d) State:%ws (Check file)\n",
                m_site.WatchDogLogId(), m_site.WatchDogChainCurrent(), m_nNoFrameTime, StateName(state));
    // The interface is fetched under the read lock and holds its own reference, so the chain can
    // be used after the lock is left.
    if (CComPtr<IVxObject_I> current = m_site.WatchDogChainGet(m_site.WatchDogChainCurrent()))
      current->QueryInterface(IID_IVxFile, reinterpret_cast<void**>(&chain));
  }
  if (lock) lock->ReadUnlock();
  return eCycle::Go;
}

// Ends a host when the object's lock has stayed taken beyond the lock limit plus the time an
// opening may need. With the defaults that is 10000 + 10000 = 20000 for a file and 25000 for a
// URL. A limit or wait of 0 or less turns this off.
void CVxWatchDog::LockedTooLong(CRWSynchroLiteBase* lock) {
  if (m_nLockMax <= 0 || m_nNoFrameTime < m_nLockMax) return;
  const bool url = IsUrl(m_site.WatchDogFileName());
  const INT wait = m_site.WatchDogSettingInt(url ? u"file::open_url.max_wait" : u"file::open_file.max_wait", url ? 15000 : 10000);
  if (wait <= 0 || m_nNoFrameTime < m_nLockMax + wait) return;
  const INT counter = m_site.WatchDogChainCurrent();
  VX_TRACE_AT(kSource, eVxLL_Error, kThread,
              u"###Err### CCoVxFile(%08X)::CheckFile_WD_Thread(%d) - WATCH_DOG - LOCKED TOO LONG by TID:%04X (Failed:%d, Max:%d)\n",
              m_site.WatchDogLogId(), counter, lock->LockState(), m_nNoFrameTime, m_nLockMax);
  // The opposite chain's host is ended only when the call for the current one returned 0.
  if (m_site.DestroyExtern(counter, kLockedGraceMs) == 0) m_site.DestroyExtern(counter + 1, kLockedGraceMs);
  m_site.WatchDogEvent(u"object-locked");
  // Counting starts over, so the next step of this kind comes only after another full span.
  m_nNoFrameTime = 0;
}

// Uses a cheap question as the test of life: S_OK and E_NOTIMPL are both answers from the object,
// anything else is taken as a lost host. No lock is held during the call, so a hanging host does
// not block others through it.
void CVxWatchDog::AccessCheck(IVxFile* chain) {
  double rate = 0;
  const HRESULT hr = chain->FileRateGet(&rate);
  if (hr == S_OK || hr == E_NOTIMPL) return;
  const INT counter = m_site.WatchDogChainCurrent();
  VX_TRACE_AT(kSource, eVxLL_Error, kThread, u"###Err### CCoVxFile(%08X)::CheckFile_WD_Thread(%d) - WATCH_DOG - ACCESS FAILED hr=%08X (Failed:%d)\n",
              m_site.WatchDogLogId(), counter, static_cast<unsigned>(hr), m_nNoFrameTime);
  m_site.WatchDogEvent(u"error-access");
  const INT failed = m_nNoFrameTime;
  m_nNoFrameTime = 0;

  CRWSynchroLiteBase* lock = m_site.WatchDogObjectLock();
  // Tried, not waited for: whoever holds the lock may be changing the chain already.
  if (lock && !lock->WriteLock(false, kWriterTag)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, kThread, u"CCoVxFile(%08X)::CheckFile_WD_Thread(%d) - WATCH_DOG - REBUILD SKIP (BUSY) (Failed:%d)\n",
                m_site.WatchDogLogId(), counter, failed);
    return;
  }
  // The chain may have been switched between the question and the lock, so it is read again; only
  // the very object that failed is rebuilt.
  const INT current = m_site.WatchDogChainCurrent();
  const CComPtr<IVxObject_I> slot = m_site.WatchDogChainGet(current);
  if (!slot || !slot.IsEqualObject(chain)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, kThread,
                u"CCoVxFile(%08X)::CheckFile_WD_Thread(%d) - WATCH_DOG - REBUILD SKIP (FILE CHANGED) (Failed:%d)\n",
                m_site.WatchDogLogId(), current, failed);
  } else {
    VX_TRACE_AT(kSource, eVxLL_Error, kThread, u"CCoVxFile(%08X)::CheckFile_WD_Thread(%d) - WATCH_DOG - REBUILD FILE (Failed:%d)\n",
                m_site.WatchDogLogId(), current, failed);
    Rebuild(current);
  }
  if (lock) lock->WriteUnlock();
}

// Replaces a dead chain; the caller holds the object's write lock. The replacement is built under
// the next counter, because UpdateFile_I turns down the current one while the object plays, and
// the switch at the end makes it current.
void CVxWatchDog::Rebuild(INT counter) {
  m_site.WatchDogEvent(u"update");
  // The slot lets go of the object before its host is ended, here without any waiting time.
  m_site.WatchDogChainSet(counter, nullptr);
  m_site.DestroyExtern(counter, 0);
  const double pos = m_site.WatchDogPosGet();
  HRESULT hr = m_site.WatchDogUpdateFile(counter + 1, nullptr, true, pos, false, "WATCH_DOG", false);
  // From position 12.0 the first attempt starts at 12.0 and the second at 13.0, which may get past
  // a spot that cannot be opened; the stored position becomes 12.1 either way.
  if (FAILED(hr)) hr = m_site.WatchDogUpdateFile(counter + 1, nullptr, true, pos + kSecondTry, false, "WATCH_DOG 2", false);
  m_site.WatchDogPosSet(pos + kPosStep);
  if (FAILED(hr)) {
    m_site.WatchDogEvent(u"update-failed");
    // With both attempts failed, "red" is opened in place of the file, so that the switch below
    // has a chain to go to.
    m_site.WatchDogUpdateFile(counter + 1, u"red", true, pos, false, "WATCH_DOG 2", false);
  }
  m_site.WatchDogSwitchToNext(false, m_site.WatchDogSettingBool(u"loop", false) ? 1 : 0);
}

// The mixing thread, the FIX thread and the PLUGIN thread of the mixer.
#include "VxMixerThread.h"

#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "objbase.h"

#include <iterator>

namespace {
constexpr char kSource[] = "VxMixerThread.cpp";
constexpr HRESULT kOutOfSync = static_cast<HRESULT>(0x80040203);  // VFW_E_ENUM_OUT_OF_SYNC: files were late
// A cycle that gathered no request wakes itself again at once, so this pause keeps it from
// spinning at full speed.
constexpr DWORD kNoRequestMs = 10;

// Log text only: the value is cut to 32 bits to fit "%08X", so in a 64-bit process the upper half
// of the pointer is lost.
UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// The multithreaded apartment for the life of a thread.
struct Apartment {
  Apartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~Apartment() { CoUninitialize(); }
};
}  // namespace

VxMixerThread::VxMixerThread(VxMixerCycles* owner, std::atomic<bool>* pending, const void* engine)
    : m_owner(owner), m_pending(pending), m_engine(engine), m_hOutputReady(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// The threads wait on the ready event and set it, so they have to end before its handle is closed.
VxMixerThread::~VxMixerThread() {
  Stop();
  if (m_hOutputReady) CloseHandle(m_hOutputReady);
}

// A held thread is neither started nor woken. The wake is needed after a fresh start too, because
// RunThread waits before its first cycle; on a thread that already runs it just asks for one more
// cycle.
HRESULT VxMixerThread::Start() {
  if (m_held) return S_FALSE;
  HRESULT hr = S_OK;
  if (m_mixing.ThreadState() == eVxTS_None) hr = m_mixing.StartThread(this, kMixing);
  Wake();
  return hr;
}

void VxMixerThread::Stop() {
  // Called on the mixing thread itself, the stop cannot wait for its own end. The helpers may
  // still be using the queues then, so they are left alone until a later Stop from another thread.
  if (m_mixing.StopThread(INFINITE, false) == HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK)) return;
  // The thread has ended with its helpers; what was in flight goes.
  CComCritSecLock<CComAutoCriticalSection> lock(m_fixedLock);
  m_requests.clear();
  m_deqFixedOut.clear();
  ResetEvent(m_hOutputReady);
}

// Common entry of the three threads; the index given to StartThread selects the loop. Only the
// helpers are logged here.
DWORD VxMixerThread::WorkerThread(CSimpleThreadBase<VxMixerThread>* record) {
  VxMixerThread* self = record->Owner();
  if (record->Index() == kMixing) return self->RunThread();
  const bool fix = record->Index() == kFix;
  const char* function = fix ? "VxMixerThread::StartFixedThread" : "VxMixerThread::StartPluginThread";
  const DWORD id = GetCurrentThreadId();
  VX_TRACE_AT(kSource, eVxLL_Info, function,
              fix ? u"CSimpleThread::StartThread(FIX): thread 0x%04X started" : u"CSimpleThread::StartThread(PLUGIN): thread 0x%04X started",
              static_cast<UINT>(id));
  const DWORD result = fix ? self->RunFixed() : self->RunPluginFixed();
  VX_TRACE_AT(kSource, eVxLL_Info, function,
              fix ? u"CSimpleThread::StartThread(FIX): thread 0x%04X stopped, result=0x%X"
                  : u"CSimpleThread::StartThread(PLUGIN): thread 0x%04X stopped, result=0x%X",
              static_cast<UINT>(id), static_cast<UINT>(result));
  return result;
}

void VxMixerThread::WaitWake(CSimpleThreadBase<VxMixerThread>& thread) {
  if (HANDLE wake = thread.WakeEvent()) WaitForSingleObject(wake, INFINITE);
}

// ---- the mixing thread ----

DWORD VxMixerThread::RunThread() {
  {
    Apartment apartment;
    LONGLONG counter = 0;
    bool started = false;  // the fixed pipeline has filled once
    for (;;) {
      WaitWake(m_mixing);
      // The state is read after the wait, so a thread told to stop while it slept does no further
      // cycle.
      if (!m_mixing.IsRunning()) break;
      m_owner->CyclePriorityApply();
      // The mode is asked anew for each cycle, so it can change while the thread runs. Helpers
      // started by a fixed cycle stay until this loop ends.
      const bool done = m_owner->CycleFixedMode() ? FixedCycle(started) : NormalCycle(counter);
      if (done) m_owner->CyclePriorityStore();
    }
    // The helpers are ended by the thread that started them, before it returns. Whoever waits for
    // the mixing thread in Stop can therefore rely on all three being gone. FIX goes first because
    // it feeds PLUGIN.
    m_fix.StopThread(INFINITE, false);
    m_plugin.StopThread(INFINITE, false);
  }
  return 0;
}

bool VxMixerThread::NormalCycle(LONGLONG& counter) {
  // The flag is read once, before the step, and cleared only if it was seen set and the step
  // succeeded. After a failed step the next one still gets pending as true, and an input arriving
  // during a step that began without one stays noted.
  const bool pending = m_pending->load();
  const HRESULT hr = m_owner->CycleMix(pending, counter);
  // A step that failed because files were late is repeated at once; after another failure the
  // thread sleeps unless CycleRunsOn keeps it going.
  const bool again = m_owner->CycleRunsOn() || (FAILED(hr) && hr == kOutOfSync);
  if (again)
    Wake();
  else
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::RunThread", u"Mixing thread goes to sleep");
  if (FAILED(hr)) return false;
  ++counter;
  if (pending) m_pending->store(false);
  return true;
}

// With the fixed lock held: the ready event follows the front buffer.
void VxMixerThread::ReadyUpdate_I() {
  if (!m_deqFixedOut.empty() && m_deqFixedOut.front().second == eBuffer::Ready)
    SetEvent(m_hOutputReady);
  else
    ResetEvent(m_hOutputReady);
}

CComPtr<IUnknown> VxMixerThread::FrontTake_I(bool started, bool timedOut) {
  CComPtr<IUnknown> frame;
  // Until the pipeline has filled once nothing is taken, even if the front is ready; this builds
  // up the reserve of frames. After a timeout the front leaves in whatever state it is. An entry
  // without a frame is removed as well and gives the caller nothing to send.
  if (!started || m_deqFixedOut.empty()) return frame;
  if (!timedOut)
    VX_ASSERT_TEXT_AT(kSource, m_deqFixedOut.front().second == eBuffer::Ready, "m_deqFixedOut.front().second > 0");
  frame = m_deqFixedOut.front().first;
  m_deqFixedOut.pop_front();
  ReadyUpdate_I();
  return frame;
}

// The helpers are created by the first fixed cycle that has a request; later calls only wake FIX.
// PLUGIN needs no wake here, since FixedMixOne wakes it for each buffer it queues.
void VxMixerThread::FixedThreadsStart() {
  if (m_fix.ThreadState() == eVxTS_None) m_fix.StartThread(this, kFix);
  if (m_plugin.ThreadState() == eVxTS_None) m_plugin.StartThread(this, kPlugin);
  m_fix.WakeThread();
}

bool VxMixerThread::FixedCycle(bool& started) {
  const INT max = m_owner->CycleFixedMax();
  VX_ASSERT_TEXT_AT(kSource, max > 1, "nMaxFixed > 1");
  const CComPtr<IUnknown> request = m_owner->CycleRequest();
  if (!request) {
    m_owner->CycleIdle(kNoRequestMs);
    Wake();
    return false;
  }
  {
    CComCritSecLock<CComAutoCriticalSection> lock(m_fixedLock);
    m_requests.push_back(request);
  }
  FixedThreadsStart();
  // The wait is made without the fixed lock, which the helpers need to finish a buffer and set the
  // event.
  const bool timedOut = WaitForSingleObject(m_hOutputReady, m_readyWaitMs) == WAIT_TIMEOUT;
  CComPtr<IUnknown> frame;
  INT requests = 0, buffers = 0, done = 0;
  {
    CComCritSecLock<CComAutoCriticalSection> lock(m_fixedLock);
    frame = FrontTake_I(started, timedOut);
    for (const Buffer& buffer : m_deqFixedOut) {
      if (buffer.second == eBuffer::InPlugins) break;
      ++done;
    }
    requests = static_cast<INT>(m_requests.size());
    buffers = static_cast<INT>(m_deqFixedOut.size());
    // With max 4, one request and three buffers set started. The front was already asked for
    // above, so the first frame leaves in the next cycle.
    if (requests + buffers >= max) started = true;
  }
  const INT total = requests + buffers;
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::RunThread", u"IVxMixerImpl(%08X)::RunThread(FIXED) Buffers:%d/%d(%d)/%d(Max:%d)",
              Address(m_engine), requests, buffers, done, total, max);
  if (frame) m_owner->CycleSend(frame);
  // Up to max the thread goes straight on to gather the next request. Above it, say 5 with max 4,
  // it sleeps until FixedMixOne wakes it.
  if (total <= max) Wake();
  WCHAR text[96];
  swprintf_s(text, std::size(text), u"%d/%d(%d)/%d(Max:%d)", requests, buffers, done, total, max);
  m_owner->CycleFixedStat(text);
  return true;
}

// ---- the FIX thread ----

DWORD VxMixerThread::RunFixed() {
  Apartment apartment;
  LONGLONG counter = 0;
  for (;;) {
    WaitWake(m_fix);
    if (!m_fix.IsRunning()) break;
    FixedMixOne(counter);
  }
  return 0;
}

bool VxMixerThread::FixedMixOne(LONGLONG& counter) {
  CComPtr<IUnknown> request;
  INT buffer = -1;
  {
    CComCritSecLock<CComAutoCriticalSection> lock(m_fixedLock);
    m_mixing.WakeThread();
    if (m_requests.empty()) return false;
    // The request stays queued while it is mixed, so the fill count in FixedCycle still includes
    // it; it is popped once its buffer is about to be added.
    request = m_requests.front();
    // FIX wakes itself for the next request; the pass that finds the queue empty returns and lets
    // it sleep.
    m_fix.WakeThread();
    const size_t waiting = m_deqFixedOut.size();
    // With 3 requests and 1 buffer waiting, 3 > 2 passes 1 on; with 2 requests and 1 buffer it
    // stays -1.
    if (m_requests.size() > waiting + 1) buffer = static_cast<INT>(waiting);
  }
  // Mixing runs outside the lock, so the mixing thread can queue requests and take frames
  // meanwhile. One FIX thread appending at the back keeps the output in request order.
  const CComPtr<IUnknown> frame = m_owner->CycleMixFixed(request, buffer, counter);
  ++counter;
  CComCritSecLock<CComAutoCriticalSection> lock(m_fixedLock);
  if (!m_requests.empty()) m_requests.pop_front();
  if (!m_requests.empty()) m_mixing.WakeThread();
  // A step that made no frame leaves an entry that is passed over: nothing to run the plug-ins on.
  m_deqFixedOut.emplace_back(frame, frame ? eBuffer::Mixed : eBuffer::Ready);
  ReadyUpdate_I();
  m_plugin.WakeThread();
  return true;
}

// ---- the PLUGIN thread ----

DWORD VxMixerThread::RunPluginFixed() {
  Apartment apartment;
  {
    CComCritSecLock<CComAutoCriticalSection> lock(m_fixedLock);
    ReadyUpdate_I();
  }
  for (;;) {
    WaitWake(m_plugin);
    if (!m_plugin.IsRunning()) break;
    PluginPassOne();
  }
  return 0;
}

void VxMixerThread::PluginPassOne() {
  CComPtr<IUnknown> frame;
  {
    CComCritSecLock<CComAutoCriticalSection> lock(m_fixedLock);
    if (m_deqFixedOut.empty()) return;
    for (Buffer& buffer : m_deqFixedOut) {
      if (buffer.second != eBuffer::Mixed) continue;
      // This reference keeps the frame alive if the mixing thread takes its entry while the
      // plug-ins run.
      frame = buffer.first;
      buffer.second = eBuffer::InPlugins;
      break;
    }
    if (!frame) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::RunPluginFixed",
                  u"IVxMixerImpl(%08X)::RunPluginFixed(FIXED) NO FRAMES IN (Deq:%d)", Address(m_engine),
                  static_cast<INT>(m_deqFixedOut.size()));
      return;
    }
  }
  const CComPtr<IUnknown> replaced = m_owner->CyclePlugins(frame);
  CComCritSecLock<CComAutoCriticalSection> lock(m_fixedLock);
  // The entry is looked up by its frame because its position may have moved: taking the front
  // turns index 1 into 0. If the entry itself was taken after a timeout, nothing matches and the
  // plug-ins' result is dropped.
  for (size_t i = 0; i < m_deqFixedOut.size(); ++i) {
    Buffer& buffer = m_deqFixedOut[i];
    if (buffer.first != frame) continue;
    VX_ASSERT_TEXT_AT(kSource, buffer.second == eBuffer::InPlugins, "m_deqFixedOut[i].second == -1");
    if (replaced) buffer.first = replaced;
    buffer.second = eBuffer::Ready;
    WCHAR text[512];
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::RunPluginFixed",
                u"IVxMixerImpl(%08X)::RunPluginFixed(FIXED) PLUGIN READY (%d/%d) %hs [%ws]", Address(m_engine),
                static_cast<INT>(i), static_cast<INT>(m_deqFixedOut.size()), replaced ? "CHANGE" : "SAME",
                FrameToStr(buffer.first, text));
    ReadyUpdate_I();
    // Each pass handles one buffer, so entries further back need another wake.
    if (i + 1 < m_deqFixedOut.size()) m_plugin.WakeThread();
    return;
  }
}

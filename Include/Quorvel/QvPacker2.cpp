// The packer's video queue, its input and its output thread.
#include "Quorvel/QvPacker2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Base/VxFormatText.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSynchro.h"
#include "Base/VxText.h"
#include "Quorvel/QvPackerTrace.h"
#include "Quorvel/VxAudioFill.ipp"
#include "XML/XMLProps.h"

namespace {

using QvPackerTrace::kSource;
using QvPackerTrace::Tx;
constexpr const char* kPutVideo = "QvPacker2::QvPacker_PutVideo";
constexpr const char* kFlushFrames = "QvPacker2::_FlushFrames";
constexpr const char* kRunThread = "QvPacker2::RunThread";
constexpr const char* kFillAudio = "QvPacker2::_FillAudio";
constexpr LPCWSTR kSyncPoint = u"packer.sync_point";
constexpr double kDefaultDuration = 333666.6667;

struct FrameTx {
  WCHAR b[512];
  explicit FrameTx(IUnknown* frame) { FrameToStr(frame, b); }
};

const QvPacker2TestHooks* g_pHooks = nullptr;

LONGLONG SystemTimeNow() {
  const QvPacker2TestHooks* hooks = __atomic_load_n(&g_pHooks, __ATOMIC_ACQUIRE);
  if (hooks && hooks->systemTime) return hooks->systemTime(hooks->context);
  return FileTimeNow();
}

// The output rate of a frame duration, after snapping it to a standard rate.
double RateOfDuration(double duration) {
  if (!(duration > 0)) return 0;
  return static_cast<double>(VX_TIME_SECOND) / FrameDurationNormalize(0, duration);
}
// The frame duration of an output rate, snapped; the default when the rate gives none.
double DurationOfRate(double rate) {
  const double duration = rate > 0 ? FrameDurationNormalize(rate, 0) : 0;
  return duration > 0 ? duration : kDefaultDuration;
}

bool VidPropsIsSpecified(const VX_VID_PROPS& props) {
  if (props.eVideoFormat == eVxVF_Disabled) return false;
  return props.eVideoFormat > 0 || (props.nWidth > 0 && props.nHeight != 0 && props.fccType != 0);
}

LONGLONG SideDataValueGet(IUnknown* object, LPCWSTR name) {
  LONG size = -1;
  return static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(SideDataDataGet(object, name, &size)));
}

}  // namespace

void QvPacker2TestSetHooks(const QvPacker2TestHooks* hooks) { __atomic_store_n(&g_pHooks, hooks, __ATOMIC_RELEASE); }

// ---- construction ----

QvPacker2::QvPacker2() {
  if (!InitializeCriticalSectionAndSpinCount(&m_csQueue, 0)) throw HResultFromLastError();
  m_hRoomEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_pNode.Set(XMLParse::XMLNodeNew(u"fake").Peek());
}

QvPacker2::~QvPacker2() {
  Reset();
  {
    CAutoCS lock(&m_csQueue);
    m_deqVideo.clear();
  }
  AcquireSRWLockExclusive(&m_srwLast);
  CComPtr<IQvFrame> last;
  last.Attach(m_pLastFrame.Detach());
  ReleaseSRWLockExclusive(&m_srwLast);
  last.Release();
  if (m_hRoomEvent) CloseHandle(m_hRoomEvent);
  DeleteCriticalSection(&m_csQueue);
}

HRESULT QvPacker2::Init(CoXMLNode* props, PFN_QvPackerCallback callback, void* user) {
  m_pfCallback = callback;
  m_pUser = user;
  if (props) m_pNode.Set(props);
  const XMLNodePtr node = m_pNode;
  if (!XMLParse::PropsAttrHas(node, u"packer.buffer_min", true)) {
    const double value = 10.0;
    XMLParse::PropsDoubleSet(node, u"packer.buffer_min", &value, true, false);
  }
  if (!XMLParse::PropsAttrHas(node, u"packer.buffer_max", true)) {
    const double value = 100.0;
    XMLParse::PropsDoubleSet(node, u"packer.buffer_max", &value, true, false);
  }
  const double minMs = XMLParse::PropsDoubleGet(node, u"packer.buffer_min", 0);
  const double maxMs = XMLParse::PropsDoubleGet(node, u"packer.buffer_max", 0);
  Audio_BufferSizeSet(std::max<LONGLONG>(200000, VxRound(minMs * 10000)), VxRound(maxMs * 10000) + 300000);
  return S_OK;
}

INT QvPacker2::PackerCallback(IQvFrame* frame, LONGLONG value, LPCWSTR text) {
  const PFN_QvPackerCallback pfCallback = m_pfCallback;
  if (!pfCallback) {
    VX_ASSERT_AT(kSource, pfCallback);
    return E_UNEXPECTED;
  }
  return pfCallback(m_pUser, frame, value, text);
}

// ---- state ----

LONGLONG QvPacker2::LastSlotGet() {
  CAutoCS lock(&m_csQueue);
  return m_llLastSlot;
}
INT QvPacker2::SkipInGet() {
  CAutoCS lock(&m_csQueue);
  return m_nSkipIn;
}
INT QvPacker2::DupOutGet() {
  CAutoCS lock(&m_csQueue);
  return m_nDupOut;
}
size_t QvPacker2::QueueSizeGet() {
  CAutoCS lock(&m_csQueue);
  return m_deqVideo.size();
}
LONGLONG QvPacker2::TimeBaseGet() {
  CAutoCS lock(&m_csQueue);
  return m_rtTimeBase;
}

double QvPacker2::CurrentRate() const { return RateOfDuration(m_dblFrameDuration.load()); }

LPWSTR QvPacker2::StatusText(LPWSTR buffer, size_t size) {
  CAutoCS lock(&m_csQueue);
  if (m_llLastSlot <= 0) {
    swprintf_s(buffer, size, u"--FIRST--");
  } else {
    const double slots = static_cast<double>(m_llLastSlot);
    swprintf_s(buffer, size, u"in:%d(%.3f%%)/out:%d(%.3f%%) (%I64d)", m_nSkipIn, m_nSkipIn * 100.0 / slots, m_nDupOut,
             m_nDupOut * 100.0 / slots, m_llLastSlot);
  }
  return buffer;
}

void QvPacker2::BufferLimitsGet(double duration, INT* minFrames, INT* maxFrames) {
  const XMLNodePtr node = m_pNode;
  const double minTime = XMLParse::PropsDoubleGet(node, u"packer.buffer_min", 0) * 10000.0;
  const double maxTime = XMLParse::PropsDoubleGet(node, u"packer.buffer_max", 0) * 10000.0;
  INT lo = 0, hi = 1;
  if (duration > 0) {
    lo = static_cast<INT>(std::clamp<LONGLONG>(VxRound(minTime / duration), 0, 1000000));
    hi = static_cast<INT>(std::clamp<LONGLONG>(VxRound(maxTime / duration), 0, 1000000));
  }
  hi = std::max(lo + 1, hi);
  if (minFrames) *minFrames = lo;
  if (maxFrames) *maxFrames = hi;
}

void QvPacker2::DurationSetLocked(double duration, bool clearQueue) {
  m_nSkipIn = 0;
  m_nDupOut = 0;
  m_llLastSlot = -1;
  m_dblFrameDuration.store(duration);
  if (clearQueue) {
    m_deqVideo.clear();
    SetEvent(m_hRoomEvent);
  }
  m_clock.TimeSet(0);
}

bool QvPacker2::SetVideoProps(const VX_VID_PROPS* props) {
  const double duration = props ? DurationOfRate(props->dblRate) : kDefaultDuration;
  bool changed = false;
  {
    CAutoCS lock(&m_csQueue);
    const double old = m_dblFrameDuration.load();
    if (duration != old) {
      DurationSetLocked(duration, old != 0);
      changed = true;
    }
    if (props) m_vidPropsOut = *props;
  }
  if (m_thread.ThreadState() == eVxTS_None) m_thread.StartThread(this);
  return changed;
}

void QvPacker2::SetFrameDuration(double duration, bool clearQueue) {
  CAutoCS lock(&m_csQueue);
  DurationSetLocked(duration, clearQueue);
}

// ---- input ----

HRESULT QvPacker2::QvPacker_PutVideo(IUnknown* frameIn, double dblFpsOut, LONGLONG, LONG) {
  CComPtr<IQvFrame> frame;
  if (!frameIn || FAILED(frameIn->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame))) || !frame)
    return E_POINTER;
  VX_AV_PROPS av{};
  FrameInfoGet(&av, frame);
  if (!VidPropsIsSpecified(av.vidProps)) return 0x80040248;

  const XMLNodePtr node = m_pNode;
  {
    XMLParse::XMLPropsRoot root(node);
    if (root) VxStat::StatTimedValueSet(root, u"stat::latest_video", 0);
  }
  double frameRate = 0;
  const double frameDuration = ::FrameDurationGet(frame, &frameRate, 25.0);

  // The output rate.
  const double current = CurrentRate();
  double rate = current;
  if (dblFpsOut > 0)
    rate = dblFpsOut;
  else if (dblFpsOut > -0.5 && frameRate > 10)
    rate = frameRate;
  if (!(rate > 0)) {
    VX_ASSERT_AT(kSource, dblFpsOut > 0);
    return E_INVALIDARG;
  }
  if (HasFrameDuration() && std::fabs(current - rate) >= 0.01) Reset();

  const LONGLONG arrival = m_clock.TimeGet();
  INT minFrames = 0, maxFrames = 1;
  BufferLimitsGet(frameDuration, &minFrames, &maxFrames);
  QvPackerStat::Int(node, u"stat::packer.video_min", minFrames);
  QvPackerStat::Int(node, u"stat::packer.video_max", maxFrames);
  WCHAR text[256];
  m_avgInput.OnTime();
  QvPackerStat::Text(node, u"stat::packer.video_input", m_avgInput.StatStr(text, true));
  QvPackerStat::Double(node, u"stat::packer.input_fps", m_avgInput.RateFromAverage());
  if (VxLogIsOpen()) StatNodeUpdate(m_statIn, u"stat_in", frame);

  // Room in the queue (never waits as long as SKIP-IN keeps the queue at most max frames).
  const LONGLONG limit = static_cast<LONGLONG>(
      static_cast<double>(XMLParse::PropsDoubleGet(node, u"packer.buffer_max", 0)) * 10000.0 - maxFrames * frameDuration +
      10000);
  LONGLONG waited = 0;
  const DWORD dwRes = m_clockInput.WaitUntil(1, &m_hRoomEvent, limit, &waited, INFINITE);

  CAutoCS lock(&m_csQueue);
  const double maxBuffer = XMLParse::PropsDoubleGet(node, u"packer.buffer_max", 0);
  if (static_cast<INT>(m_deqVideo.size()) >= maxFrames) {
    // SKIP-IN: the input runs ahead; drop the newest queued frames down to the minimum.
    while (static_cast<INT>(m_deqVideo.size()) > minFrames) {
      ++m_nSkipIn;
      if (VxLogIsOpen()) {
        WCHAR status[128];
        PACKER_TRACE(0, kPutVideo,
                     u"WARNING !!! QvPacker2::QvPacker_PutVideo() SKIP-IN Time:%ws(%ws) Deq:%d MaxBuffer:%.3f "
                     u"Wait:%s/%s (QLT %ws) [%ws]\n",
                     Tx(arrival).b, Tx(m_deqVideo.back().arrival).b, static_cast<INT>(m_deqVideo.size()), maxBuffer,
                     Tx(waited).b, Tx(limit).b, StatusText(status, 128), FrameTx(m_deqVideo.back().frame).b);
      }
      m_deqVideo.pop_back();
    }
    QvPackerStat::Int(node, u"stat::packer.skip_in", m_nSkipIn);
    VX_TIME time{};
    frame->QvTimeGet(&time);
    time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags | eQvF_SkippedFrame);
    frame->QvTimeSet(&time);
  } else if (VxLogIsOpen()) {
    WCHAR status[128];
    const LONGLONG diff = m_deqVideo.empty() ? 0 : arrival - m_deqVideo.back().arrival;
    PACKER_TRACE(0, kPutVideo,
                 u"QvPacker2::QvPacker_PutVideo() Time:%ws(%ws) (Diff:%s) Deq:%d MaxBuffer:%.3f Wait:%s/%s (dwRes=%d) "
                 u"(QLT %ws) [%ws]\n",
                 Tx(arrival).b, Tx(m_clock.TimeGet()).b, Tx(diff).b, static_cast<INT>(m_deqVideo.size()), maxBuffer,
                 Tx(waited).b, Tx(limit).b, static_cast<INT>(dwRes), StatusText(status, 128), FrameTx(frame).b);
  }
  QvPackerStat::Int(node, u"stat::packer.vid_frames", static_cast<INT>(m_deqVideo.size()));
  m_deqVideo.push_back({frame, arrival});

  if (static_cast<INT>(m_deqVideo.size()) > minFrames) {
    if (!VidPropsIsSpecified(m_vidPropsOut) && m_thread.ThreadState() == eVxTS_None) {
      // Output starts with this frame: its start time is the base of every output time.
      VX_AV_PROPS out{};
      frame->QvAVPropsGet(&out, nullptr);
      VX_TIME time{};
      frame->QvTimeGet(&time);
      m_rtTimeBase = time.rtStartTime;
      out.vidProps.eVideoFormat = static_cast<eVxVideoFormat>(0);
      out.vidProps.dblRate = rate;
      const double duration = DurationOfRate(rate);
      const double old = m_dblFrameDuration.load();
      if (duration != old) {
        DurationSetLocked(duration, old != 0);
        // A cleared queue must still hold the frame that starts output.
        if (m_deqVideo.empty()) m_deqVideo.push_back({frame, m_clock.TimeGet()});
      }
      m_vidPropsOut = out.vidProps;
      if (m_thread.ThreadState() == eVxTS_None) m_thread.StartThread(this);
    }
    m_thread.WakeThread();
  }
  return S_OK;
}

void QvPacker2::Reset() {
  m_thread.StopThread(INFINITE, false);
  Audio_Reset();
  std::deque<Entry> dropped;
  {
    CAutoCS lock(&m_csQueue);
    dropped.swap(m_deqVideo);
    SetEvent(m_hRoomEvent);
    m_nSkipIn = 0;
    m_nDupOut = 0;
    m_llLastSlot = -1;
    m_dblFrameDuration.store(0);
    m_vidPropsOut = VX_VID_PROPS{};
  }
  dropped.clear();  // frames are released without the queue lock
  m_statIn.Stat_Update(XMLNodePtr());
  m_statOut.Stat_Update(XMLNodePtr());
  const XMLNodePtr node = m_pNode;
  XMLParse::XMLPropsRoot root(node);
  if (root) {
    XMLNodePtr stat;
    if (static_cast<CoXMLNode*>(root)->NodeGetByPath(stat, u"stat", false)) {
      if (CoXMLNode* s = stat.Peek()) VxStat::StatRemovePrefix(s, u"packer.");
    }
  }
}

INT QvPacker2::_FlushFrames(INT keep) {
  CAutoCS lock(&m_csQueue);
  const INT size = static_cast<INT>(m_deqVideo.size());
  INT n = std::min(size - std::max(0, keep), size - 1);
  const INT nFlushAudio = n;
  VX_ASSERT_AT(kSource, (int)m_deqVideo.size() > nFlushAudio);
  if (n <= 0) return 0;
  n = Audio_FlushByFrames(n, m_dblFrameDuration.load());
  const XMLNodePtr node = m_pNode;
  for (INT i = 0; i < n && !m_deqVideo.empty(); ++i) {
    QvPackerStat::Add(node, u"stat::packer.ld_skip", 1);
    PACKER_TRACE(0, kFlushFrames, u"FLUSH (START_SYNC) (Rest:%d) Frame:%ws", n, FrameTx(m_deqVideo.front().frame).b);
    m_deqVideo.pop_front();
  }
  SetEvent(m_hRoomEvent);
  return n;
}

void QvPacker2::StatNodeUpdate(VxStat& stat, LPCWSTR nodeName, IUnknown* frame) {
  const XMLNodePtr node = m_pNode;
  XMLParse::XMLPropsRoot root(node);
  if (!root) return;
  XMLNodePtr child;
  if (static_cast<CoXMLNode*>(root)->NodeGetByPath(child, nodeName, true) && !child.IsEmpty())
    stat.Stat_OnFrame(frame, child, nullptr);
}

HRESULT QvPacker2::SlotSleep(LONGLONG duration, LONGLONG* elapsed) {
  const QvPacker2TestHooks* hooks = __atomic_load_n(&g_pHooks, __ATOMIC_ACQUIRE);
  if (hooks && hooks->sleep) return hooks->sleep(hooks->context, duration, elapsed);
  return m_clockSlot.Sleep(duration, elapsed);
}

// ---- output ----

bool QvPacker2::_FillAudio(bool first, IQvFrame* frame, bool consume) {
  if (!Audio_HasBuffer()) return false;
  VX_AUD_PROPS props{};
  const LONG n = Audio_SamplesForFrame(frame, &props);
  if (n < 0) return false;  // no usable format: the frame keeps its own audio
  if (first) {
    const LONGLONG keep = AudPropsIsSpecified(&props, true)
                              ? static_cast<LONGLONG>(n) * VX_TIME_SECOND / props.nSamplesPerSec
                              : 0;
    PACKER_TRACE(0, kFillAudio, u"RESET AUDIO: Keep %d (%s) audio", n, Tx(keep).b);
    Audio_Flush(keep);
  }
  return SUCCEEDED(Audio_Fill(10000, &props, -std::abs(n), frame, consume));
}

// What the output thread carries from slot to slot.
struct QvPackerRun {
  LONGLONG firstSlot = -1;
  LONGLONG arrival = 0;  // of the last frame taken from the queue
  LONGLONG lastSend = VX_TIME_NONE;
  LONGLONG repeats = 0;     // slots repeated since the last frame taken from the queue
  bool limitLogged = false;  // the repeat limit was logged for this stretch
};

// One output slot.
struct QvPackerSlot {
  XMLNodePtr node;
  double d = 0;        // the frame duration
  LONGLONG last = -1;  // the previous slot, -1 before the first
  LONGLONG t = 0;      // the packer clock at the wake
  double g = 0;        // t in frame durations
  LONGLONG s = 0;      // this slot
  LONGLONG syncPoint = 0;
  CComPtr<IQvFrame> current;
  bool repeated = false;   // a copy of the last frame: the queue was empty
  bool noConsume = false;  // a duplicated frame: its audio stays for the original
  size_t queued = 0;       // frames left in the queue
};

DWORD QvPacker2::RunThread() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_OK_AT(kSource, hr);
  timeBeginPeriod(1);
  SetThreadPriority(GetCurrentThread(), XMLParse::PropsIntGet(XMLNodePtr(m_pNode), u"packer.thread_priority", 0));
  QvPackerRun run;
  while (m_thread.IsRunning()) {
    const DWORD dwRet = WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
    if (!m_thread.IsRunning()) break;
    VX_ASSERT_TEXT_AT(kSource, dwRet == WAIT_OBJECT_0, "dwRet == ((((DWORD )0x00000000L) ) + 0 )");
    QvPackerSlot slot;
    if (!SlotPlan(slot)) continue;  // no duration (a reset raced the wake): nothing to pace
    SlotWait(slot);
    SlotTake(slot, run);
    if (!slot.current) SlotRepeat(slot, run);
    if (slot.current) {
      SlotStamp(slot, run);
      StatSlotFormat(slot, run);
    }
    StatSlotOut(slot, run);
    SlotDeliver(slot);
  }
  timeEndPeriod(1);
  CoUninitialize();
  return 0;
}

// The slot to fill: the one after the previous slot or the clock, whichever is later; slot 0 at
// the start of output. False without a frame duration.
bool QvPacker2::SlotPlan(QvPackerSlot& slot) {
  slot.node = m_pNode;
  {
    CAutoCS lock(&m_csQueue);
    slot.d = m_dblFrameDuration.load();
    slot.last = m_llLastSlot;
  }
  if (!(slot.d > 0)) return false;
  slot.t = m_clock.TimeGet();
  slot.g = static_cast<double>(slot.t) / slot.d;
  CComQIPtr<IQvSideData> factorySide(QvFactory_Get());
  slot.syncPoint = factorySide ? SideDataValueGet(factorySide, kSyncPoint) : 0;
  slot.s = std::max<LONGLONG>(VxTrunc(slot.g), slot.last) + 1;
  if (slot.last < 0 && slot.g < 0.5) SlotStartOutput(slot, factorySide);
  return true;
}

// Start of output: optionally onto the process-wide frame grid, then the phase.
void QvPacker2::SlotStartOutput(QvPackerSlot& slot, IQvSideData* factorySide) {
  const double d = slot.d;
  if (XMLParse::PropsBoolGet(slot.node, u"packer.sync", 0)) {
    if (slot.syncPoint <= 0) {
      slot.syncPoint = SystemTimeNow();
      if (factorySide) SideDataDataSet(factorySide, kSyncPoint, slot.syncPoint, 0);
    }
    const LONGLONG e = SystemTimeNow() - slot.syncPoint;
    const double f = static_cast<double>(e) / d;
    const double frac = f - static_cast<double>(static_cast<INT>(f));
    LONGLONG planned = 0, slept = 0;
    if (frac > 0.02) {
      const LONGLONG w = VxRound(d * (1 - frac));
      if (w > 5000) {
        planned = w;
        SlotSleep(w, &slept);
      }
    }
    PACKER_TRACE(0, kRunThread, u"[VTSYNC] Packer sync start (%ws offset %.3f frames wait:%ws/%ws )", Tx(e).b, f,
                 Tx(planned).b, Tx(slept).b);
    QvPackerStat::Double(slot.node, u"stat::packer.sync_offset", f);
  }
  const double bufferMax = XMLParse::PropsDoubleGet(slot.node, u"packer.buffer_max", 0);
  const double p = std::max(0.1, 1.0 - (bufferMax - std::floor(bufferMax)));
  m_clock.TimeSet(-VxTrunc(p * d));
  slot.s = 0;
}

// Waits for the slot; slot times come from the slot index, never from accumulated waits.
void QvPacker2::SlotWait(const QvPackerSlot& slot) {
  const LONGLONG wait = VxRound(static_cast<double>(slot.s) * slot.d) - slot.t;
  const LPCWSTR step = slot.s == slot.last + 1 ? u"NEXT" : u"BREAK";
  if (wait <= 5000) {
    PACKER_TRACE(0, kRunThread,
                 u"WARNING !!! QvPacker2::RunThread() - NO WAIT Time:%s FrameIdx:%I64d->%I64d Calc:%.3f Wait:%s %ws\n",
                 Tx(slot.t).b, slot.last, slot.s, slot.g, Tx(wait).b, step);
    return;
  }
  LONGLONG real = 0;
  SlotSleep(wait, &real);
  PACKER_TRACE(0, kRunThread,
               u"QvPacker2::RunThread() - WAIT Time:%s FrameIdx:%I64d->%I64d Calc:%.3f Wait:%s (Real:%s) %ws\n",
               Tx(slot.t).b, slot.last, slot.s, slot.g, Tx(wait).b, Tx(real).b, step);
}

// Under the queue lock: the next queued frame (after the minimum-delay flush and the one-shot
// keys), or a count of the slot that has no video.
void QvPacker2::SlotTake(QvPackerSlot& slot, QvPackerRun& run) {
  CAutoCS lock(&m_csQueue);
  if (!m_deqVideo.empty()) {
    SlotFlushForMinDelay(slot);
    // packer.sync = 2 leaves the one-shot keys (skip, dup, flush) in the node, idle.
    const bool oneShots = XMLParse::PropsIntGet(slot.node, u"packer.sync", 0) != 2;
    if (oneShots) SlotSkipOrDup(slot);
    slot.current = m_deqVideo.front().frame;
    run.arrival = m_deqVideo.front().arrival;
    m_deqVideo.pop_front();
    run.repeats = 0;
    run.limitLogged = false;
    m_thread.WakeThread();
    SetEvent(m_hRoomEvent);
    if (XMLParse::PropsBoolGet(slot.node, u"packer.dup_frames", 1)) {
      AcquireSRWLockExclusive(&m_srwLast);
      m_pLastFrame = slot.current;
      ReleaseSRWLockExclusive(&m_srwLast);
    }
    if (oneShots) SlotFlushFrames(slot);
  } else {
    AcquireSRWLockShared(&m_srwLast);
    const bool haveLast = m_pLastFrame != nullptr;
    ReleaseSRWLockShared(&m_srwLast);
    PACKER_TRACE(0, kRunThread, u"WARNING !!! QvPacker2::RunThread() - Time:%s Cur:%I64d Calc:%.3f NO VIDEO (%ws)\n",
                 Tx(m_clock.TimeGet()).b, m_llLastSlot, slot.g, haveLast ? u"DUP" : u"SKIP");
    ++m_nDupOut;
    QvPackerStat::Int(slot.node, u"stat::packer.dup_out", m_nDupOut);
  }
  if (XMLParse::PropsAttrHas(slot.node, u"packer.dup_frames.reset")) {
    AcquireSRWLockExclusive(&m_srwLast);
    const bool held = m_pLastFrame != nullptr;
    CComPtr<IQvFrame> old;
    if (held) old.Attach(m_pLastFrame.Detach());
    ReleaseSRWLockExclusive(&m_srwLast);
    if (held) XMLParse::PropsRemove(slot.node, u"packer.dup_frames.reset");
  }
  slot.queued = m_deqVideo.size();
}

// Queue lock held: while the clock is before "packer.ld_flush_till", frames above the minimum go.
void QvPacker2::SlotFlushForMinDelay(const QvPackerSlot& slot) {
  const double flushTill = XMLParse::PropsDoubleGet(slot.node, u"packer.ld_flush_till", 0);
  if (!(flushTill > 0) || m_clock.TimeGet() >= VxRound(flushTill * 10000)) return;
  INT minFrames = 0;
  BufferLimitsGet(slot.d, &minFrames, nullptr);
  if (static_cast<INT>(m_deqVideo.size()) <= minFrames) return;
  PACKER_TRACE(0, kRunThread, u"FLUSH FOR MIN-DELAY Buffer:%zd (Min:%d) frames Clock:%ws SyncMax:%.3f msec",
               m_deqVideo.size(), minFrames, Tx(m_clock.TimeGet()).b, flushTill * 1000);
  _FlushFrames(minFrames);
}

// Queue lock held: the one-shot keys "packer.sync_skip_frame" (drops the front frame with its
// audio while two are queued) and, when nothing was skipped, "packer.sync_dup_frame" (queues a copy
// of the front frame in front of it).
void QvPacker2::SlotSkipOrDup(QvPackerSlot& slot) {
  const XMLNodePtr& node = slot.node;
  if (XMLParse::PropsAttrHas(node, u"packer.sync_skip_frame")) {
    XMLParse::PropsRemove(node, u"packer.sync_skip_frame");
    if (m_deqVideo.size() >= 2) {
      if (Audio_FlushByFrames(1, slot.d) >= 1) {
        m_deqVideo.pop_front();
        QvPackerStat::Add(node, u"stat::packer.sync_skip", 1);
      }
      return;
    }
  }
  if (!XMLParse::PropsAttrHas(node, u"packer.sync_dup_frame")) return;
  XMLParse::PropsRemove(node, u"packer.sync_dup_frame");
  CComPtr<IQvFrame> clone;
  if (FAILED(m_deqVideo.front().frame->QvClone(eQvC_Reference, static_cast<eQvCC>(0), &clone)) || !clone) return;
  VX_TIME time{};
  clone->QvTimeGet(&time);
  time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags | eQvF_AddedFrame);
  clone->QvTimeSet(&time);
  const LONGLONG at = m_deqVideo.front().arrival;
  m_deqVideo.push_front({clone, at});
  QvPackerStat::Add(node, u"stat::packer.sync_dup", 1);
  slot.noConsume = true;
}

// Queue lock held: the one-shot key "packer.flush_frames" drops the queued video and audio.
void QvPacker2::SlotFlushFrames(const QvPackerSlot& slot) {
  if (!XMLParse::PropsAttrHas(slot.node, u"packer.flush_frames")) return;
  XMLParse::PropsRemove(slot.node, u"packer.flush_frames");
  QvPackerStat::Add(slot.node, u"stat::packer.flush_frames", static_cast<INT>(m_deqVideo.size()));
  m_deqVideo.clear();
  AcquireSRWLockExclusive(&m_srwAudio);
  Audio_ClearLocked();
  ReleaseSRWLockExclusive(&m_srwAudio);
}

// No queued video: a copy of the last frame, when one is held and "packer.dup_frames.max_msec"
// (0 or absent: no limit) still allows one more. Past that limit the slot sends nothing and the
// thread waits for input, so an owner whose input has gone sees its output stop.
void QvPacker2::SlotRepeat(QvPackerSlot& slot, QvPackerRun& run) {
  const double limitMs = XMLParse::PropsDoubleGet(slot.node, u"packer.dup_frames.max_msec", 0);
  if (limitMs > 0 && static_cast<double>(run.repeats + 1) * slot.d > limitMs * 10000) {
    if (!run.limitLogged)
      PACKER_TRACE(0, kRunThread, u"WARNING !!! QvPacker2::RunThread() - REPEAT LIMIT Frames:%I64d Max:%.3f msec\n",
                   run.repeats, limitMs);
    run.limitLogged = true;
    return;
  }
  AcquireSRWLockShared(&m_srwLast);
  CComPtr<IQvFrame> lastFrame = m_pLastFrame;
  ReleaseSRWLockShared(&m_srwLast);
  if (lastFrame &&
      SUCCEEDED(lastFrame->QvClone(static_cast<eVxFrameClone>(eQvC_Obj | eQvC_Data | eQvC_VideoRef), static_cast<eQvCC>(0),
                                   &slot.current)) &&
      slot.current) {
    slot.repeated = true;
    ++run.repeats;
    m_thread.WakeThread();
  }
}

// Stamps the frame with its slot's times and flags and the output format, fills its audio and
// marks it with the queue depth and the sync index.
void QvPacker2::SlotStamp(QvPackerSlot& slot, QvPackerRun& run) {
  IQvFrame* current = slot.current;
  VX_TIME time{};
  current->QvTimeGet(&time);
  LONG flags = time.eFFlags;
  flags = slot.last < 0 ? ((flags & ~0x30) | eQvF_Break) : (flags & ~eQvF_Break);
  LONGLONG base = 0;
  VX_VID_PROPS output{};
  {
    CAutoCS lock(&m_csQueue);
    base = m_rtTimeBase;
    output = m_vidPropsOut;
  }
  time.rtStartTime = VxRound(static_cast<double>(slot.s) * slot.d) + base;
  time.rtEndTime = VxRound(static_cast<double>(slot.s + 1) * slot.d) + base;
  if (slot.repeated) {
    flags |= eQvF_AddedFrame;
  } else if (slot.s != slot.last + 1) {
    flags |= eQvF_SkippedFrame;
    // The slots passed over between the previous slot and this one.
    QvPackerStat::Add64(slot.node, u"stat::packer.missed_slots", slot.s - slot.last - 1);
  }
  time.eFFlags = static_cast<eVxFrameFlags>(flags);
  current->QvTimeSet(&time);
  {
    CAutoCS lock(&m_csQueue);
    m_llLastSlot = slot.s;
  }

  VX_AV_PROPS av{};
  current->QvAVPropsGet(&av, nullptr);
  av.vidProps.dblRate = output.dblRate;
  av.vidProps.eInterlace = output.eInterlace;
  av.bLocked = 1;
  current->QvAVPropsSet(&av, nullptr);

  _FillAudio(run.firstSlot < 0, current, !slot.noConsume);
  if (run.firstSlot == -1) run.firstSlot = slot.s;

  SideDataDataSet(current, u"qvpacker.deq", static_cast<LONGLONG>(slot.queued), 0);
  if (slot.syncPoint > 0)
    SideDataDataSet(current, u"qvpacker.sync_idx",
                    VxRound(1000.0 * static_cast<double>(SystemTimeNow() - slot.syncPoint) / slot.d), 0);
}

// The output frame's formats, and the thread priority every 25 slots.
void QvPacker2::StatSlotFormat(const QvPackerSlot& slot, const QvPackerRun& run) {
  VX_AV_PROPS av{};
  slot.current->QvAVPropsGet(&av, nullptr);
  WCHAR text[256];
  QvPackerStat::Text(slot.node, u"stat::packer.video", VidPropsToStr2(&av.vidProps, text));
  QvPackerStat::Text(slot.node, u"stat::packer.audio", VxFormatText::AudPropsToStr(&av.audProps, text));
  if ((run.firstSlot % 25) == (slot.s % 25))
    QvPackerStat::Int(slot.node, u"stat::packer.thread_priority", GetThreadPriority(GetCurrentThread()));
}

// The delay and sync of a frame from the queue, the output line, the output interval and the
// output frame's statistics.
void QvPacker2::StatSlotOut(const QvPackerSlot& slot, QvPackerRun& run) {
  const XMLNodePtr& node = slot.node;
  const LONGLONG now = m_clock.TimeGet();
  if (!slot.repeated) {
    m_avgDelay.Add(static_cast<double>(now - run.arrival) / 10000.0);
    WCHAR text[256];
    QvPackerStat::Text(node, u"stat::packer.vid_delay", m_avgDelay.StatStr(text, false));
    QvPackerStat::Double(node, u"stat::packer.vid_delay_avg", m_avgDelay.Average());
    const LONGLONG start = Audio_BufferStartGet();
    if (start != VX_TIME_NONE)
      QvPackerStat::Double(node, u"stat::packer.av_sync", static_cast<double>(start - run.arrival) / 10000.0);
  }
  if (VxLogIsOpen()) {
    WCHAR status[128];
    PACKER_TRACE(0, kRunThread,
                 u"QvPacker2::RunThread() - (QLT %ws) Delay:%s Deq:%d Time:%s Cur:%I64d Calc:%.3f OUT [%ws]\n",
                 StatusText(status, 128), Tx(now - run.arrival).b, static_cast<INT>(slot.queued), Tx(now).b, slot.s, slot.g,
                 FrameTx(slot.current).b);
  }
  m_avgInterval.OnTime();
  if (run.lastSend != VX_TIME_NONE) {
    WCHAR text[256];
    QvPackerStat::Text(node, u"stat::packer.output", m_avgInterval.StatStr(text, true));
  } else {
    m_avgInterval.Reset();
  }
  run.lastSend = now;
  if (slot.current && VxLogIsOpen()) StatNodeUpdate(m_statOut, u"stat", slot.current);
}

// The owner's callback with the frame (null when there was none to give) and the slot index.
void QvPacker2::SlotDeliver(const QvPackerSlot& slot) {
  const PFN_QvPackerCallback pfCallback = m_pfCallback;
  if (!pfCallback)
    VX_ASSERT_AT(kSource, pfCallback);
  else
    pfCallback(m_pUser, slot.current, slot.s, nullptr);
}

template class VxAudioFill<QvPacker2>;
template class VxAudioFill_MultiChannel<QvPacker2>;

// The pull of one input source in sync mode, and the wait for the gets in flight.
#include "VxMixerPull.h"

#include <algorithm>
#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"

namespace {
constexpr char kSource[] = "VxMixerPull.cpp";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);  // ERROR_NOT_FOUND: the reader is gone
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);   // ERROR_TIMEOUT
constexpr LONGLONG kLongWait = 2'500'000;                        // a master's, and without a rate
constexpr LONGLONG kSeekStart = 100'000;
constexpr LONG kSeekTypes = 0x50000;  // the frame kinds a seek's first frame has
constexpr DWORD kWaitGroup = 64;

// Keeps only the low 32 bits of a pointer, which is enough to tell objects apart in a trace; the
// result can't be turned back into a pointer.
UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
LONGLONG Near(double x) { return std::llround(x); }

// Owns the buffer its LPCWSTR points into, so a temporary lasts until the end of the full
// expression it is passed in. Don't store the converted pointer.
struct TimeText {
  WCHAR text[64];
  explicit TimeText(LONGLONG t) { RefTimeToStr(t, text); }
  operator LPCWSTR() const { return text; }
};

// Gives 0 when the object is not an IQvFrame, so callers test for a rate above 0 before they
// divide by it.
double FrameRate(IUnknown* frame) {
  CComQIPtr<IQvFrame> qv(frame);
  if (!qv) return 0;
  VX_AV_PROPS props{};
  qv->QvAVPropsGet(&props, nullptr);
  return props.vidProps.dblRate;
}

// Reads the whole VX_TIME and writes it back so the time stamps survive the flag change. Bits are
// cleared before others are set, so a bit present in both masks ends up set.
void FlagsChange(IUnknown* frame, LONG set, LONG clear) {
  CComQIPtr<IQvFrame> qv(frame);
  if (!qv) return;
  VX_TIME time{};
  qv->QvTimeGet(&time);
  time.eFFlags = static_cast<eVxFrameFlags>((time.eFFlags & ~clear) | set);
  qv->QvTimeSet(&time);
}

// Comes back empty when there is no factory, the object is no IQvFrame or the clone yields
// nothing. Callers then keep the frame they already have.
CComPtr<IUnknown> Clone(IUnknown* frame, LONG type) {
  CComPtr<IUnknown> copy;
  CComQIPtr<IQvFrame> qv(frame);
  if (IQvFactory* factory = QvFactory_Get(); factory && qv)
    factory->QvFrameClone(qv, &copy, static_cast<eVxFrameClone>(type), eQvCC_Default);
  return copy;
}

// The number is stored in the side data pointer itself, not in memory it points to, so it must not
// be dereferenced; a null pointer reads as 0.
LONGLONG SideValue(IUnknown* frame, LPCWSTR name) {
  return static_cast<LONGLONG>(reinterpret_cast<intptr_t>(SideDataDataGet(frame, name)));
}
}  // namespace

// The event is manual-reset and starts signalled, so waiting on a source that has no get in flight
// returns at once.
VxPullSource::VxPullSource(IVxSource* source, std::u16string name, const void* engine)
    : m_source(source), m_name(std::move(name)), m_engine(engine), m_hDone(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

VxPullSource::~VxPullSource() {
  if (m_hDone) CloseHandle(m_hDone);
}

double VxPullSource::LastRate() const { return m_last ? FrameRate(m_last) : 0.0; }

// Picks the wait in 100 ns units, and the order of the tests matters. A master is tested first and
// keeps the long wait of 250 ms even after timeouts.
LONGLONG VxPullSource::WaitNext(double rate, bool legacyWait) const {
  const double last = LastRate();
  if (role == eRole::Master) return kLongWait;
  // After a timeout the source is only polled, so one that has stalled doesn't hold up each later
  // get for a full wait.
  if (m_timeouts > 0 || role == eRole::Dropping) return 0;
  if (legacyWait) return kLongWait;
  // A third more than one frame of the source's own rate: at 25 fps, 13,300,000 / 25 = 532,000, or
  // 53.2 ms for a 40 ms frame. Without a last frame the output rate is used with a factor of 1.5,
  // giving 60 ms at 25 fps.
  if (last > 0) return Near(1.33 * 1e7 / last);
  return rate > 0 ? static_cast<LONGLONG>(1.5e7 / rate) : kLongWait;
}

XMLNodePtr VxPullSource::StatNode(const VxPullSettings& settings) const {
  XMLNodePtr node;
  if (!settings.stats.IsEmpty()) settings.stats.Peek()->NodeGetByPath(node, m_name.c_str(), true);
  return node;
}

// The caller's wait is passed by value, so a longer second wait chosen here shows up neither in
// its traces nor in its statistics.
HRESULT VxPullSource::Take(LONGLONG wait, double rate, eFrameGetFlags flags, CComPtr<IVxFrame>& frame) {
  bool renewed = false;
  for (;;) {
    frame.Release();
    const HRESULT hr = m_source->SourceFrameGetEx(&m_reader, wait, &frame.p, flags);
    if (hr == kNotFound) {
      // A source that forgot the reader gets a new one, once: one that forgets it again ends the get.
      frame.Release();
      m_reader = 0;
      if (renewed) return hr;
      renewed = true;
      continue;
    }
    const double last = LastRate();
    // The first frame a zero-wait poll finds after timeouts is discarded and the next one is
    // waited for. The new wait is above zero at ordinary rates (532,000 at 25 fps), so this test
    // fails on the next pass and only one frame is skipped.
    if (SUCCEEDED(hr) && m_timeouts > 0 && wait == 0 && role != eRole::Dropping && last > 0) {
      WCHAR text[512];
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::FrameGet_Callback", u"SKIP First frame after timeout:%ws",
                  FrameToStr(frame, text));
      wait = Near(1.33 * 1e7 / (rate > 0 ? rate : last));
      continue;
    }
    return hr;
  }
}

// m_timeouts is a small state machine: above 0 it counts consecutive timeouts, -1 marks the first
// other result after them, and 0 is normal running. Two timeouts followed by two frames give 1, 2,
// -1, 0. WaitNext and Take read it on the following get, so this must run once per get, after
// Take.
void VxPullSource::TimeoutsCount(HRESULT hr, LONGLONG wait, IVxFrame* frame, const XMLNodePtr& stats) {
  if (hr == kTimeout || hr == E_ABORT) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::FrameGet_Callback",
                u"(From:%ws Wait:%ws) - %08X Idx:%I64d Timeout count:%d", m_name.c_str(), (LPCWSTR)TimeText(wait),
                static_cast<UINT>(hr), m_gets, m_timeouts);
    m_timeouts = m_timeouts <= 0 ? 1 : m_timeouts + 1;
    ++m_timeoutsTotal;
    if (!stats.IsEmpty()) {
      stats.Peek()->AttrIntSet(u"pull_timeouts", m_timeoutsTotal, true);
      stats.Peek()->AttrInt64Set(u"pull_timeout_last", FileTimeLocalNow(), true);
    }
    return;
  }
  // Any result other than a timeout or abort gets here, other failures included, and so ends a run
  // of timeouts.
  if (m_timeouts < 1) {
    m_timeouts = 0;
    return;
  }
  VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::FrameGet_Callback",
              u"(From:%ws Wait:%ws) - TIMEOUT RESET Idx:%I64d Timeout:%d", m_name.c_str(), (LPCWSTR)TimeText(wait), m_gets,
              m_timeouts);
  m_timeouts = -1;
  // Frames were missed during the timeouts, so the one that ends them is marked as a break in the
  // stream.
  if (frame) FlagsChange(frame, eQvF_Break, 0);
}

void VxPullSource::FrameTaken(const VxPullSettings& settings, HRESULT hr, LONGLONG wait, CComPtr<IVxFrame>& taken) {
  const XMLNodePtr stats = StatNode(settings);
  CComPtr<IUnknown> frame(taken.p);
  if (!stats.IsEmpty()) {
    // A null-terminated list of names. get_error is written by LastReused and would otherwise
    // outlast the failure it reports.
    static const LPCWSTR kGone[] = {u"get_error", u"timeout_slot", nullptr};
    stats.Peek()->AttrRemove(kGone);
    stats.Peek()->AttrInt64Set(u"pull_deq", SideValue(frame, u"_reader_deq_"), true);
    stats.Peek()->AttrDoubleSet(u"src_take_sync", static_cast<double>(SideValue(frame, u"AFPT")) / 1e4, true);
    stats.Peek()->AttrDoubleSet(u"src_take_wait", static_cast<double>(SideValue(frame, u"WAIT")) / 1e4, true);
  }
  // A frame that is not local or not on a GPU is replaced by a GPU reference; if that clone fails,
  // the original goes on unchanged.
  if (settings.gpuPipeline && !(FrameIsLocal(frame) && FrameGPUKind(frame) != 0))
    if (CComPtr<IUnknown> onGpu = Clone(frame, eQvC_Reference_ForceGPU)) frame = onGpu;
  // Must come before m_last is assigned, since an empty m_last is what identifies the source's
  // first frame.
  if (!m_last) FlagsChange(frame, eQvF_Break, 0);
  WCHAR text[512];
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::FrameGet_Callback",
              u"%ws(From:%ws) - SourceFrameGetEx(input_buffers:%d)=%08X AfterPut:%ws Wait:%ws [%ws]",
              FAILED(hr) ? u" ###Err### " : u"", m_name.c_str(), settings.inputBuffers, static_cast<UINT>(hr),
              (LPCWSTR)TimeText(SideValue(frame, u"AFPT")), (LPCWSTR)TimeText(wait), FrameToStr(frame, text));
  // m_last and frame now share one object, so the pause flag set further down reaches m_last too.
  m_last = frame;
  VX_TIME time{};
  if (CComQIPtr<IQvFrame> qv{frame}) qv->QvTimeGet(&time);
  if ((time.eFFlags & eQvF_SkippedFrame) && !stats.IsEmpty()) stats.Peek()->AttrIntSet(u"pull_dropped", ++m_dropped, true);
  // The first frame after a seek (a break of a file's frame kinds past the start) comes as a pause.
  const LONG flags = time.eFFlags;
  // Of the bits in 0x31 only the break may be set, and live or reversed frames are left out. Times
  // are in 100 ns units, so a break at 5 s (50,000,000) passes the 10 ms limit, while one at the
  // very start plays without a pause.
  if ((flags & 0x31) == eQvF_Break && (flags & kSeekTypes) && !(flags & (eQvF_Live | eVxFF_Reverse)) &&
      time.rtStartTime > kSeekStart && settings.muteSeek)
    FlagsChange(frame, eQvF_Pause, 0);
}

// Stands in for FrameTaken when a get brings no frame: the last frame is repeated as a pause.
// Before any frame has arrived m_last stays empty.
void VxPullSource::LastReused(const VxPullSettings& settings, HRESULT hr) {
  if (const XMLNodePtr stats = StatNode(settings); !stats.IsEmpty()) {
    WCHAR text[32];
    swprintf_s(text, std::size(text), u"0x%08X", static_cast<UINT>(hr));
    stats.Peek()->AttrStringSet(u"get_error", text, true);
  }
  if (m_last) {
    // Flags are changed on a new reference, so whoever still holds the earlier frame object
    // doesn't see it turn into a pause.
    if (CComPtr<IUnknown> again = Clone(m_last, eQvC_Reference)) m_last = again;
    // TimeoutsCount has already run, so m_timeouts is at least 1 for kTimeout, even on the first
    // one. A timeout therefore keeps the live flag, while any other result clears it.
    const bool repeatedTimeout = m_timeouts != 0 && hr == kTimeout;
    FlagsChange(m_last, eQvF_Pause, repeatedTimeout ? 0 : eQvF_Live);
  }
  WCHAR text[512];
  VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::FrameGet_Callback",
              u"%ws (From:%ws) - SourceFrameGetEx(input_buffers:%d)=%08X USE LAST:[%ws]", FAILED(hr) ? u"###Err### " : u"",
              m_name.c_str(), settings.inputBuffers, static_cast<UINT>(hr), FrameToStr(m_last, text));
}

// Runs one get from start to end: WaitNext picks the wait, Take fetches, TimeoutsCount updates the
// state, then FrameTaken or LastReused settles m_last. The order matters, because LastReused
// relies on the updated count.
HRESULT VxPullSource::FrameGet(const VxPullSettings& settings) {
  VX_ASSERT_TEXT_AT(kSource, m_source != nullptr, "pRequest->cpMSource");
  HRESULT hr = E_POINTER;
  if (m_source) {
    const LONGLONG wait = WaitNext(settings.output.dblRate, settings.legacyWait);
    const XMLNodePtr stats = StatNode(settings);
    if (!stats.IsEmpty()) stats.Peek()->AttrDoubleSet(u"pull_wait", wait / 1e4, true);
    ++m_gets;
    CComPtr<IVxFrame> frame;
    hr = Take(wait, settings.output.dblRate, settings.Flags(), frame);
    TimeoutsCount(hr, wait, frame, stats);
    // The frame decides, not hr: a success code without a frame also repeats the last one.
    if (frame)
      FrameTaken(settings, hr, wait, frame);
    else
      LastReused(settings, hr);
    if (!stats.IsEmpty() && m_last) {
      VX_TIME time{};
      if (CComQIPtr<IQvFrame> qv{m_last.p}) qv->QvTimeGet(&time);
      stats.Peek()->AttrStringSet(u"time", TimeText(time.rtStartTime), true);
      // Both times are in 100 ns units, so dividing the difference by 1e4 gives the delay in
      // milliseconds.
      const LONGLONG created = SideValue(m_last, kSideCreateTime);
      if (created > 0) stats.Peek()->AttrDoubleSet(u"delay", static_cast<double>(FileTimeLocalNow() - created) / 1e4, true);
    }
  }
  // Set on failure and without a source as well, since VxPullWaitAll waits without a time limit
  // and would hang on an event left unset.
  SetEvent(m_hDone);
  return hr;
}

void VxPullSource::ReaderRemove() {
  if (!m_source) return;
  CComPtr<IVxFrame> none;
  const HRESULT hr = m_source->SourceFrameGetEx(&m_reader, 0, &none.p, eFGT_Remove);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::Sync_Disconnect",
                u"cpMSource(%08X)->SourceFrameGetEx(eFGT_Remove) FAILED hr=%08X", Address(m_source.p), static_cast<UINT>(hr));
  // Cleared even when the removal failed, so a later get doesn't present the old reader again.
  m_reader = 0;
}

// Blocks until every event is set, and returns early only when a wait gives something other than
// WAIT_OBJECT_0. Handles within one group must differ, as WaitForMultipleObjects fails on
// duplicates.
DWORD VxPullWaitAll(const std::vector<HANDLE>& events, const void* engine, LPCWSTR step) {
  if (events.empty()) return WAIT_OBJECT_0;
  VzUzaro clock;
  clock.TimeFromMark(true);
  const INT count = static_cast<INT>(events.size());
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::WaitAsync", u"IVxMixerImpl(%08X)::WaitAsync(COUNT:%d Wait:%d) - BEGIN WAIT [%ws] (MMR)",
              Address(engine), count, -1, step);
  DWORD result = WAIT_OBJECT_0;
  // One call takes at most 64 handles, so 150 are waited for as 64, 64 and 22. Waiting group by
  // group equals waiting for all because manual-reset events stay set once signalled.
  for (size_t first = 0; first < events.size() && result == WAIT_OBJECT_0; first += kWaitGroup) {
    const DWORD n = static_cast<DWORD>(std::min<size_t>(kWaitGroup, events.size() - first));
    result = WaitForMultipleObjects(n, events.data() + first, TRUE, INFINITE);
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxMixerImpl::WaitAsync",
              u"IVxMixerImpl(%08X)::WaitAsync(COUNT:%d Wait:%d) - DONE WAIT [%ws] dwRes=%d (WaitAsyncPerf:%ws) (MMR)",
              Address(engine), count, -1, step, static_cast<INT>(result), (LPCWSTR)TimeText(clock.TimeFromMark(false)));
  return result;
}

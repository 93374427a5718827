/*
 * Hands the frames put into a source to all its readers, so that consumers can take them at their
 * own pace. Source_PutFrame may wait for a full synchronous reader or for a first reader, then
 * adds the frame to each reader's bounded queue; Source_FrameGetEx_I finds or makes a reader and
 * waits on its queue. Both sides share the flush and end-of-media events, which end a getter's
 * wait with an error and make puts refuse ordinary frames. The reader map's lock is taken before a
 * reader's own lock, never after it. CPullImpl is the consumer's side.
 */
#include "Devices/VxSourceImpl.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Base/VxClock.h"
#include "Base/VxFormatChecks.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "Base/VxThreads.h"
#include "DirectX/DXHelpers.h"
#include "XML/XMLProps.h"

// ---- VxReader ----

VxReader::VxReader() {
  if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) throw HResultFromLastError();
}

VxReader::~VxReader() {
  for (HANDLE& event : m_hEvents) {
    if (event) CloseHandle(event);
    event = nullptr;
  }
  m_Clock.TimerClose();
  m_deqFrames.clear();
  m_deqFrames.shrink_to_fit();
  DeleteCriticalSection(&m_cs);
}

namespace {

constexpr char kSource[] = "Include\\Devices\\VxSourceImpl";

constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kHrEndOfMedia = static_cast<HRESULT>(0x8007044C);
constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x800705B4);
constexpr HRESULT kHrEmpty = static_cast<HRESULT>(0x800710D2);
constexpr HRESULT kHrWrongState = static_cast<HRESULT>(0x80040227);

DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
DWORD Low32(LONGLONG v) { return static_cast<DWORD>(static_cast<ULONGLONG>(v)); }

// Bit 0 must be set and bits 4 and 5 clear: 0x01 is a break, 0x11 and 0x21 are not, and 0x21
// counts as a pause instead. The pull thread's (flags & ~0x30) | 1 turns any value into one that
// passes here.
bool IsBreak(LONG flags) { return (flags & 0x31) == 0x01; }
bool IsPause(LONG flags) { return (flags & 0x21) == 0x21; }
bool IsLive(LONG flags) { return (flags & eQvF_Live) != 0; }

bool Signalled(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// "12.5", "3.125", "-1.0": milliseconds with up to three decimals, at least one.
std::u16string MsText(double ms) {
  WCHAR buffer[64];
  swprintf_s(buffer, 64, u"%.3f", ms);
  std::u16string text(buffer);
  while (text.size() > 2 && text.back() == u'0' && text[text.size() - 2] != u'.') text.pop_back();
  return text;
}

void ListAppend(std::u16string& list, const std::u16string& item) {
  if (!list.empty()) list += u", ";
  list += item;
}

std::u16string IntText(LONGLONG value) {
  WCHAR buffer[32];
  swprintf_s(buffer, 32, u"%I64d", value);
  return buffer;
}

// Case-insensitive search of an ASCII keyword.
LPCWSTR FindNoCase(LPCWSTR text, LPCWSTR keyword) {
  const size_t n = std::u16string_view(keyword).size();
  for (LPCWSTR p = text; *p; ++p)
    if (_wcsnicmp(p, keyword, n) == 0) return p;
  return nullptr;
}

}  // namespace

// ---- CVxSourceReader ----

CVxSourceReader::CVxSourceReader(INT limit, bool sync) : m_nLimit(limit < 1 ? 1 : limit), m_bSync(sync) {
  // Both events are manual-reset, so they show a state of the queue and a wait does not use them
  // up. The start state is that of an empty queue: no frames, space free. The limit is at least 1,
  // since with 0 PutFrame would drop each counted frame it had just added.
  m_hEvents[0] = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // frames
  m_hEvents[1] = CreateEventW(nullptr, TRUE, TRUE, nullptr);   // space
}

// Adds the frame even to a full queue and then drops from the front; dropped reports such an
// overflow. Data-only frames do not count toward the limit.
bool CVxSourceReader::PutFrame(IUnknown* frame, bool* dropped) {
  if (dropped) *dropped = false;
  IUnknown* qpMFrame = frame;
  if (VX_ASSERT_AT(kSource, qpMFrame) != 1) return false;
  const bool counted = !FrameIsDataOnly(frame);
  CComPtr<IUnknown> oldest;  // released after the lock
  std::deque<CComPtr<IUnknown>> removed;
  INT size = 0, scan = 0;
  LONG skips = 0, drops = 0;
  bool overflow = false;
  EnterCriticalSection(&m_cs);
  m_deqFrames.emplace_back(frame);
  m_deqMeta.push_back({m_AgeClock.TimeGet(), counted});
  for (const Meta& m : m_deqMeta) scan += m.counted ? 1 : 0;
  if (scan > m_nLimit) {
    overflow = true;
    // The warning tells the queue as it overflowed: its size and counts before this drop.
    size = static_cast<INT>(m_deqFrames.size());
    skips = m_nDropsSinceTake;
    drops = m_nTotalDrops;
    ++m_nDropsSinceTake;
    ++m_nTotalDrops;
    size_t cut = 0;  // frames to remove from the front
    // The cut runs through the first counted frame and takes the data-only frames before it along.
    // With limit 2 and the queue D A B, where D is data-only, putting C counts 3, so D and A go
    // and B C stay.
    for (size_t i = 0; i < m_deqMeta.size(); ++i) {
      if (m_deqMeta[i].counted) {
        cut = i + 1;
        break;
      }
    }
    if (cut > 0) oldest = m_deqFrames.front();
    for (size_t i = 0; i < cut; ++i) {
      removed.push_back(m_deqFrames.front());
      m_deqFrames.pop_front();
      if (m_deqMeta.front().counted) --scan;
      m_deqMeta.pop_front();
    }
  }
  if (!overflow) {
    skips = m_nDropsSinceTake;
    drops = m_nTotalDrops;
    size = static_cast<INT>(m_deqFrames.size());
  }
  if (m_hEvents[0]) SetEvent(m_hEvents[0]);
  if (scan >= m_nLimit && m_hEvents[1]) ResetEvent(m_hEvents[1]);
  LeaveCriticalSection(&m_cs);

  if (VxLogIsOpen()) {
    WCHAR put[512];
    FrameToStr(frame, put);
    if (overflow) {
      WCHAR old[512];
      FrameToStr(oldest, old);
      VX_TRACE_AT(kSource, eVxLL_Warning, "VxReader::PutFrame",
                  u"(%08X:%04X) Size:%d/%d Failed:%d/%d [DEQ_REMOVE: %ws] [PUT: %ws]", Low32(this),
                  GetCurrentThreadId() & 0xFFFF, size, m_nLimit, skips, drops, old, put);
    } else {
      VX_TRACE_AT(kSource, eVxLL_Trace, "VxReader::PutFrame", u"(%08X:%04X) Size:%d/%d Failed:%d/%d [PUT: %ws]",
                  Low32(this), GetCurrentThreadId() & 0xFFFF, size, m_nLimit, skips, drops, put);
    }
  }
  if (dropped) *dropped = overflow;
  return true;
}

// The type picks what is taken and what stays. With A B C queued, 1 takes A and leaves B C; 0
// hands out A and removes nothing; a negative type takes C and discards A and B; 2 or more takes A
// and discards B and C. An empty queue gives false.
bool CVxSourceReader::TakeFrame(IUnknown** frame, INT type, bool clone) {
  IUnknown** _ppFrame = frame;
  if (VX_ASSERT_AT(kSource, _ppFrame) != 1) return false;
  CComPtr<IUnknown> taken;
  std::deque<CComPtr<IUnknown>> rest;  // released after the lock
  bool forceBreak = false;
  EnterCriticalSection(&m_cs);
  if (m_deqFrames.empty()) {
    LeaveCriticalSection(&m_cs);
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxReader::TakeFrame", u"(%08X:%04X) DEQ IS EMPTY", Low32(this),
                GetCurrentThreadId() & 0xFFFF);
    return false;
  }
  // Frames dropped since the last take leave a gap before this one, so it is to carry a break.
  // Clearing the count also lets Source_PutFrame wait for this reader again after it had reached
  // the cycle limit.
  if (m_nDropsSinceTake != 0) {
    m_nDropsSinceTake = 0;
    forceBreak = true;
  }
  const size_t queued = m_deqFrames.size();
  if (type < 0) {
    taken = m_deqFrames.back();
    if (queued > 1) forceBreak = true;
    rest.swap(m_deqFrames);
    m_deqMeta.clear();
  } else {
    taken = m_deqFrames.front();
    if (type == 1) {
      m_deqFrames.pop_front();
      m_deqMeta.pop_front();
    } else if (type >= 2) {
      rest.swap(m_deqFrames);
      m_deqMeta.clear();
      // Here the gap lies behind the frame taken, so the count makes the next take carry the break
      // instead of this one.
      if (queued > 1) ++m_nDropsSinceTake;
    }
  }
  if (m_deqFrames.empty() && m_hEvents[0]) ResetEvent(m_hEvents[0]);
  if (m_hEvents[1]) SetEvent(m_hEvents[1]);
  const INT size = static_cast<INT>(m_deqFrames.size());
  const LONG skips = m_nDropsSinceTake, drops = m_nTotalDrops;
  LeaveCriticalSection(&m_cs);

  HRESULT hr = E_FAIL;
  CComPtr<IUnknown> out;
  if (clone) {
    IQvFactory* factory = QvFactory_Get();
    hr = factory ? factory->QvFrameClone(taken, &out, eQvC_Reference, eQvCC_Default) : E_UNEXPECTED;
  } else {
    CComPtr<IQvFrame> qv;
    hr = taken->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&qv));
    out = qv;
  }
  VX_ASSERT_AT(kSource, SUCCEEDED(hr));
  if (!out) out = taken;
  // The break mark goes on clones only: a frame handed out as itself is shared with the other
  // readers and receivers, whose copy must stay unmarked.
  if (forceBreak && clone && out != taken) Frame_FlagsAdd(out, eQvF_Break | eQvF_SkippedFrame);
  if (VxLogIsOpen()) {
    WCHAR desc[512];
    FrameToStr(out, desc);
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxReader::TakeFrame",
                u"(%08X:%04X) FRAME GET Type:%d Deq:%d/%d Failed:%d/%d %ws=%08X %ws [OUT:%ws]", Low32(this),
                GetCurrentThreadId() & 0xFFFF, type, size, m_nLimit, skips, drops, clone ? u"Clone" : u"QI", hr,
                forceBreak ? u"FORCE_BREAK" : u"", desc);
  }
  *frame = out.Detach();
  return true;
}

INT CVxSourceReader::QueueScan() {
  EnterCriticalSection(&m_cs);
  INT n = 0;
  for (const Meta& m : m_deqMeta) n += m.counted ? 1 : 0;
  LeaveCriticalSection(&m_cs);
  return n;
}

INT CVxSourceReader::QueueSize() {
  EnterCriticalSection(&m_cs);
  const INT n = static_cast<INT>(m_deqFrames.size());
  LeaveCriticalSection(&m_cs);
  return n;
}

// Minus 1 stands for an empty queue, which the pull.delay statistic then shows as -1.0. Clock
// units are 100 ns: a frame put 125000 units ago gives 12.5 ms.
double CVxSourceReader::OldestAgeMs() {
  EnterCriticalSection(&m_cs);
  const bool empty = m_deqMeta.empty();
  const LONGLONG put = empty ? 0 : m_deqMeta.front().put;
  LeaveCriticalSection(&m_cs);
  if (empty) return -1.0;
  return static_cast<double>(m_AgeClock.TimeGet() - put) / 10000.0;
}

bool CVxSourceReader::IsFull() { return QueueSize() >= m_nLimit; }

LONG CVxSourceReader::DropsSinceTake() {
  EnterCriticalSection(&m_cs);
  const LONG n = m_nDropsSinceTake;
  LeaveCriticalSection(&m_cs);
  return n;
}

LONG CVxSourceReader::TotalDrops() {
  EnterCriticalSection(&m_cs);
  const LONG n = m_nTotalDrops;
  LeaveCriticalSection(&m_cs);
  return n;
}

// ---- CVxSourceCore ----

CVxSourceCore::CVxSourceCore() {
  InitializeCriticalSection(&m_csStat);
  m_hHasReaders = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hFlush = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hEOS = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CVxSourceCore::~CVxSourceCore() {
  Source_CloseAll();
  m_LastFrame.Release();
  for (HANDLE* event : {&m_hEOS, &m_hFlush, &m_hHasReaders}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
  DeleteCriticalSection(&m_csStat);
}

// The caller must hold m_lockReaders, shared or exclusive. The returned pointer holds a reference,
// so the reader stays usable after the lock is left, even when it is removed from the map
// meanwhile.
CVxSourceCore::CReaderPtr CVxSourceCore::Find(LONGLONG id) {
  auto it = m_mapReaders.find(id);
  return it == m_mapReaders.end() ? CReaderPtr() : it->second;
}

size_t CVxSourceCore::ReaderCount() {
  AcquireSRWLockShared(&m_lockReaders);
  const size_t n = m_mapReaders.size();
  ReleaseSRWLockShared(&m_lockReaders);
  return n;
}

std::vector<LONGLONG> CVxSourceCore::ReaderIds() {
  std::vector<LONGLONG> ids;
  AcquireSRWLockShared(&m_lockReaders);
  for (const auto& entry : m_mapReaders) ids.push_back(entry.first);
  ReleaseSRWLockShared(&m_lockReaders);
  return ids;
}

CVxSourceCore::CReaderPtr CVxSourceCore::ReaderGet(LONGLONG readerId) {
  AcquireSRWLockShared(&m_lockReaders);
  CReaderPtr reader = Find(readerId);
  ReleaseSRWLockShared(&m_lockReaders);
  return reader;
}

LONGLONG CVxSourceCore::DefaultReaderGet() {
  AcquireSRWLockShared(&m_lockReaders);
  const LONGLONG id = m_llDefault;
  ReleaseSRWLockShared(&m_lockReaders);
  return id;
}

// Enters a new reader in the map, with its id in readerId or, when that is null, as the default
// reader. The queue length is buffers if at least 1, else 1 for a synchronous reader, else the
// output.buffers setting with 4 as fallback.
HRESULT CVxSourceCore::ReaderCreate(LONGLONG* readerId, LONG flags, INT buffers, CReaderPtr& reader) {
  INT limit = buffers;
  if (limit < 1) {
    if (flags & eFGT_Sync) {
      limit = 1;
    } else {
      XMLNodePtr settings = SourceHostSettings();
      limit = PropsIntGet(settings, u"output.buffers", 4);
    }
  }
  CReaderPtr created(new CVxSourceReader(limit, (flags & eFGT_Sync) != 0));
  AcquireSRWLockExclusive(&m_lockReaders);
  // Callers of the default reader that raced here share the one that came first.
  if (!readerId && m_llDefault != 0) {
    CReaderPtr existing = Find(m_llDefault);
    if (!existing.IsEmpty()) {
      ReleaseSRWLockExclusive(&m_lockReaders);
      reader = existing;
      return S_OK;
    }
  }
  // The object's address is the starting point for the id. 0 is skipped because it stands for no
  // reader, and a taken id moves on by one: 0x5000 in use gives 0x5001.
  CVxSourceReader* raw = created.Peek();
  LONGLONG id = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(raw));
  while (id == 0 || m_mapReaders.count(id)) ++id;
  m_mapReaders[id] = created;
  const size_t total = m_mapReaders.size();
  if (readerId)
    *readerId = id;
  else
    m_llDefault = id;
  // Wakes a put that waits for its first reader. Clearing the flush lets the new reader wait for
  // frames instead of aborting at once, for example after Source_CloseAll, which leaves the flush
  // set.
  if (m_hHasReaders) SetEvent(m_hHasReaders);
  if (m_hFlush) ResetEvent(m_hFlush);
  ReleaseSRWLockExclusive(&m_lockReaders);
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxSourceImpl::Source_FrameGetEx_I", u"Add New Reader:%I64X Total:%zd Flags:%04X",
              id, total, static_cast<DWORD>(flags) & 0xFFFF);
  reader = created;
  return S_OK;
}

// Takes one frame for a reader, making the reader when the id is 0; a null readerId means the
// shared default reader. Without frame the call ends once the reader exists, which is how
// SourceInit_ uses it. The error tells the cause: E_ABORT for a flush or an emptied queue,
// kHrEndOfMedia, kHrTimeout, or kHrNotFound for an unknown id.
HRESULT CVxSourceCore::Source_FrameGetEx_I(LONGLONG* readerId, IUnknown** frame, LONGLONG maxWait, LONG flags,
                                           INT buffers) {
  if (frame) *frame = nullptr;
  if (flags == eFGT_Remove) return Source_ReaderRemove_(readerId ? *readerId : 0);

  CReaderPtr reader;
  AcquireSRWLockShared(&m_lockReaders);
  const LONGLONG id = readerId ? *readerId : m_llDefault;
  if (id != 0) reader = Find(id);
  ReleaseSRWLockShared(&m_lockReaders);
  if (reader.IsEmpty()) {
    // An unknown id is not replaced silently: the pull thread's Fetch answers this error by
    // setting its id to 0, and its next get makes a new reader.
    if (id != 0 && readerId) return kHrNotFound;
    if (id != 0) {  // a stale default reader
      AcquireSRWLockExclusive(&m_lockReaders);
      if (m_llDefault == id) m_llDefault = 0;
      ReleaseSRWLockExclusive(&m_lockReaders);
    }
    const HRESULT hr = ReaderCreate(readerId, flags, buffers, reader);
    if (FAILED(hr)) return hr;
  }
  if (!frame) return S_OK;
  if (const HRESULT hr = SourceHostFrameGet(); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxSourceImpl::Source_FrameGetEx_I",
                u"(%08X,%04X) ReaderID:%08X SKIPPED - Source_OnFrameGet() FAILED hr=%08X", Low32(this),
                GetCurrentThreadId() & 0xFFFF, Low32(id ? id : DefaultReaderGet()), hr);
    return hr;
  }

  CVxSourceReader* r = reader.Peek();
  r->m_nTakerPriority.store(GetThreadPriority(GetCurrentThread()));
  // The order fixes how the wait result is read below: position 0 is a frame, 1 the flush, 2 the
  // end of media.
  const HANDLE handles[3] = {r->FramesEvent(), m_hFlush, m_hEOS};
  LONGLONG remaining = maxWait;
  LONGLONG waited = 0;
  CComPtr<IUnknown> taken;
  for (;;) {
    LONGLONG elapsed = 0;
    DWORD res;
    // A positive maxWait is spent over all passes of the loop, 0 only polls, and a negative one
    // sets no limit. For 1000000 units the last argument comes to 100 * 2 + 1000 = 1200.
    if (maxWait > 0)
      res = r->m_WaitTimer.WaitUntil(3, handles, remaining > 0 ? remaining : 0, &elapsed,
                                     static_cast<DWORD>((remaining / 10000) * 2 + 1000));
    else if (maxWait == 0)
      res = r->m_WaitTimer.WaitUntil(3, handles, 0, &elapsed);
    else
      res = r->m_WaitTimer.WaitUntil(3, handles, -1, &elapsed, 1000);
    if (elapsed > 0) waited += elapsed;
    if (res != WAIT_OBJECT_0) {
      const HRESULT hr = res == WAIT_OBJECT_0 + 1 ? E_ABORT : res == WAIT_OBJECT_0 + 2 ? kHrEndOfMedia : kHrTimeout;
      if (taken) break;  // a data-only frame waited past: it is delivered after all
      WCHAR wait[64];
      RefTimeToStr(maxWait, wait);
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxSourceImpl::Source_FrameGetEx_I",
                  u"(%08X,%04X) ReaderID:%08X (%s) - dwRes=%d TIMEOUT/EOS/ABORT", Low32(this),
                  GetCurrentThreadId() & 0xFFFF, Low32(id ? id : DefaultReaderGet()), wait, static_cast<INT>(res));
      return hr;
    }
    if (maxWait > 0) remaining -= elapsed;
    // A data-only frame kept from the pass before gives way to the next frame, so at most one is
    // held, and the newest of them is delivered if the wait ends.
    taken.Release();
    // Fails on an empty queue, for instance when Source_ReaderRemove_ has set the frames event
    // only to wake this getter, hence the abort.
    if (!r->TakeFrame(&taken, (flags & eFGT_FlushBuffers) ? -1 : 1, true)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "IVxSourceImpl::Source_FrameGetEx_I",
                  u"pReader->TakeFrame FAILED (DEVICE CLOSE ?)");
      return E_ABORT;
    }
    // Without the events flag a data-only frame does not end the get: the loop goes on for a
    // counted frame while time is left. With maxWait 0 none is left, so the data-only frame goes
    // out at once.
    if ((flags & eFGT_GetEvents) || !FrameIsDataOnly(taken)) break;
    if (maxWait >= 0 && remaining <= 0) break;  // no time left: the data-only frame goes out
  }
  // The first value is the time since the last put began its delivery, because Source_PutFrame
  // sets m_PutClock to 0 there; the second is the waiting time summed over all passes.
  SideDataDataSet(taken, u"AFPT", m_PutClock.TimeGet(), 0);
  SideDataDataSet(taken, u"WAIT", waited, 0);
  SideDataDataSet(taken, u"_reader_deq_", r->QueueSize(), 0);
  *frame = taken.Detach();
  return S_OK;
}

// Reads through the default reader. A failed get, a timeout included, comes back as S_FALSE with
// no frame, so callers must look at the pointer and not only at SUCCEEDED. Bits 8 to 15 of the
// flags carry the queue length for a new reader: 0x0300 asks for 3, 0 for the default.
HRESULT CVxSourceCore::SourceFrameGet_(LONGLONG maxWait, IVxFrame** frame, LONG flags) {
  if (frame) *frame = nullptr;
  CComPtr<IUnknown> taken;
  const HRESULT hr = Source_FrameGetEx_I(nullptr, frame ? &taken : nullptr, maxWait, flags, (flags >> 8) & 0xFF);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "IVxSourceImpl::SourceFrameGet",
                u"###Err### IVxSourceImpl.SourceFrameGet() FAILED hr=0x%08X\n", hr);
    return S_FALSE;
  }
  if (frame && taken) return taken->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(frame));
  return hr;
}

HRESULT CVxSourceCore::SourceFrameGetEx_(LONGLONG* readerId, LONGLONG maxWait, IVxFrame** frame, LONG flags) {
  if (frame) *frame = nullptr;
  CComPtr<IUnknown> taken;
  const HRESULT hr = Source_FrameGetEx_I(readerId, frame ? &taken : nullptr, maxWait, flags, (flags >> 8) & 0xFF);
  if (FAILED(hr)) return hr;
  if (frame && taken) return taken->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(frame));
  return hr;
}

// Gets a reader without asking for a frame: an id of 0 makes one and receives its id, a known id
// is kept. The last frame is dropped, so Source_LastAVPropsGet_ has no format to tell until a
// counted frame is put.
HRESULT CVxSourceCore::SourceInit_(LONGLONG* readerId) {
  LONGLONG* _plCookie = readerId;
  if (VX_ASSERT_AT(kSource, _plCookie) != 1) return E_POINTER;
  const HRESULT hr = SourceFrameGetEx_(readerId, 0, nullptr, 0);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxSourceImpl::SourceInit",
                u"WARNING !!! IVxSourceImpl(%08X,%04X)::SourceInit() - SourceFrameGetEx() FAILED hr=%08X\n",
                Low32(this), GetCurrentThreadId() & 0xFFFF, hr);
  AcquireSRWLockExclusive(&m_lockReaders);
  auto Iter = m_mapReaders.find(*readerId);
  if (VX_ASSERT_AT(kSource, Iter != m_mapReaders.end()) == 1) Iter->second.Peek()->m_bInitialised = true;
  ReleaseSRWLockExclusive(&m_lockReaders);
  m_LastFrame.Release();
  return SourceHostInit();
}

// An id of 0 stands for the default reader. Both events are set so that a getter and a putter
// waiting on this reader wake up; each holds its own reference, so the reader outlives its removal
// as long as they need it.
HRESULT CVxSourceCore::Source_ReaderRemove_(LONGLONG readerId) {
  CReaderPtr removed;
  AcquireSRWLockExclusive(&m_lockReaders);
  const LONGLONG id = readerId ? readerId : m_llDefault;
  auto it = id ? m_mapReaders.find(id) : m_mapReaders.end();
  if (it == m_mapReaders.end()) {
    ReleaseSRWLockExclusive(&m_lockReaders);
    return kHrNotFound;
  }
  removed = it->second;
  CVxSourceReader* r = removed.Peek();
  if (r->SpaceEvent()) SetEvent(r->SpaceEvent());
  if (r->FramesEvent()) SetEvent(r->FramesEvent());
  m_mapReaders.erase(it);
  if (m_mapReaders.empty() && m_hHasReaders) ResetEvent(m_hHasReaders);
  if (id == m_llDefault || readerId == 0) m_llDefault = 0;
  const bool last = m_mapReaders.empty();
  ReleaseSRWLockExclusive(&m_lockReaders);
  return SourceHostClose(last);  // the reader goes with `removed`, outside the lock
}

// remove_reader counts only as the whole command; the other keywords are found anywhere in the
// text and can be combined. Without a usable buffers value -1 remains, for which ReaderCreate
// picks the length.
void CVxSourceCore::CommandParse(LPCWSTR command, LONG* flags, INT* buffers) {
  *flags = 0;
  *buffers = -1;
  if (!command || !*command) return;
  if (_wcsicmp(command, u"remove_reader") == 0) {
    *flags = eFGT_Remove;
    return;
  }
  if (FindNoCase(command, u"flush_reader")) *flags |= eFGT_FlushBuffers;
  if (FindNoCase(command, u"sync_reader")) *flags |= eFGT_Sync;
  if (FindNoCase(command, u"get_events")) *flags |= eFGT_GetEvents;
  // Tries each occurrence until one is followed by = and a digit. From buffers = '8' the spaces
  // and the quote are skipped and wcstol stops at the closing quote, giving 8; in buffers,
  // buffers=6 the first has no = and the second gives 6.
  for (LPCWSTR p = FindNoCase(command, u"buffers"); p; p = FindNoCase(p + 1, u"buffers")) {
    LPCWSTR q = p + 7;
    while (*q == u' ' || *q == u'\t') ++q;
    if (*q != u'=') continue;
    ++q;
    while (*q == u' ' || *q == u'\t') ++q;
    if (*q == u'\'' || *q == u'"') ++q;
    if (*q < u'0' || *q > u'9') continue;
    *buffers = static_cast<INT>(wcstol(q, nullptr, 10));
    return;
  }
}

HRESULT CVxSourceCore::Source_FrameCommand_(LONGLONG* readerId, IUnknown** frame, LONGLONG maxWait, BSTR command) {
  LONG flags = 0;
  INT buffers = -1;
  CommandParse(command, &flags, &buffers);
  return Source_FrameGetEx_I(readerId, frame, maxWait, flags, buffers);
}

HRESULT CVxSourceCore::Source_LastAVPropsGet_(VX_AV_PROPS* props) {
  if (!props) return E_POINTER;
  CComPtr<IQvFrame> last;
  // Assigning to p adds no reference, yet the CComPtr releases one at the end, so Get has to hand
  // over a reference of its own.
  last.p = m_LastFrame.Get();
  if (!last) return kHrEmpty;
  LONG extra = 0;
  return last->QvAVPropsGet(props, &extra);
}

// Empties the queues but keeps the readers. A flush that was set is cleared afterwards, while the
// end-of-media state is left as it is and goes on refusing frames without a break mark.
HRESULT CVxSourceCore::Source_FlushAll_() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxSourceImpl::Source_FlushAll", u"IVxSourceImpl(%08X,%04X)::Source_FlushAll()\n",
              Low32(this), GetCurrentThreadId() & 0xFFFF);
  std::vector<CComPtr<IUnknown>> dropped;  // released after the lock
  AcquireSRWLockExclusive(&m_lockReaders);
  const bool flushed = Signalled(m_hFlush);
  for (auto& entry : m_mapReaders) {
    CVxSourceReader* r = entry.second.Peek();
    if (r->QueueSize() == 0) continue;
    CComPtr<IUnknown> frame;
    if (r->TakeFrame(&frame, -2, false)) dropped.push_back(frame);
  }
  if (flushed) ResetEvent(m_hFlush);
  ReleaseSRWLockExclusive(&m_lockReaders);
  return S_OK;
}

// Sets the flush state and leaves the queues alone. Until a break frame, a new reader or
// Source_FlushAll_ clears it, Source_PutFrame refuses frames without a break mark.
HRESULT CVxSourceCore::Source_Flush() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxSourceImpl::Source_Flush",
              u"IVxSourceImpl(%08X,%04X)::Source_Flush(ResetEOS:%d) Set FLUSH, Reset EOS\n", Low32(this),
              GetCurrentThreadId() & 0xFFFF, 1);
  if (m_hFlush) SetEvent(m_hFlush);
  if (m_hEOS) ResetEvent(m_hEOS);
  m_LastFrame.Release();
  return S_OK;
}

HRESULT CVxSourceCore::Source_EOS() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxSourceImpl::Source_EOS", u"IVxSourceImpl(%08X,%04X)::Source_Flush() Set EOS\n",
              Low32(this), GetCurrentThreadId() & 0xFFFF);
  if (m_hEOS) SetEvent(m_hEOS);
  return S_OK;
}

void CVxSourceCore::Source_CloseAll() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxSourceImpl::Source_CloseAll", u"IVxSourceImpl(%08X,%04X)::Source_CloseAll()\n",
              Low32(this), GetCurrentThreadId() & 0xFFFF);
  std::map<LONGLONG, CReaderPtr> readers;  // released after the lock
  AcquireSRWLockExclusive(&m_lockReaders);
  if (m_hFlush) SetEvent(m_hFlush);
  readers.swap(m_mapReaders);
  m_llDefault = 0;
  // Getters and a putter blocked on a reader wake up; the flush state sends them away.
  for (auto& entry : readers) {
    CVxSourceReader* r = entry.second.Peek();
    if (r->SpaceEvent()) SetEvent(r->SpaceEvent());
    if (r->FramesEvent()) SetEvent(r->FramesEvent());
  }
  if (m_hHasReaders) ResetEvent(m_hHasReaders);
  ReleaseSRWLockExclusive(&m_lockReaders);
}

// Reading, adding and writing back form one step under m_csStat; otherwise two threads could both
// read 7 and both store 8.
void CVxSourceCore::StatAdd(XMLNodePtr& root, LPCWSTR key, INT delta) {
  EnterCriticalSection(&m_csStat);
  const INT value = PropsIntGet(root, key, 0) + delta;
  PropsIntSet(root, key, &value, true, false);
  LeaveCriticalSection(&m_csStat);
}

// The count goes up before the flush is set. A break frame that passed the first refusal check may
// still clear that flush, but its second check then sees the count, restores the flush and refuses
// the frame.
void CVxSourceCore::Source_BeginShut() {
  m_nShut.fetch_add(1);
  Source_Flush();
}

// Must pair with one Source_BeginShut: overlapping closes add up, and break frames pass again only
// after the last has ended. The flush state itself is not cleared here.
void CVxSourceCore::Source_EndShut() { m_nShut.fetch_sub(1); }

bool CVxSourceCore::ShutRefused(XMLNodePtr& root, DWORD tid, LPCWSTR timeText) {
  if (m_nShut.load() <= 0) return false;
  VX_TRACE_AT(kSource, eVxLL_Warning, "IVxSourceImpl::Source_PutFrame",
              u"WARNING !!! IVxSourceImpl(%08X,%04X)::Source_PutFrame() %ws CLOSING -> frame SKIPPED\n", Low32(this),
              tid, timeText);
  StatAdd(root, u"stat::pull.skipped_flush_eos", 1);
  return true;
}

// Refuses the frame in a flush, end-of-media or closing state, waits if a reader calls for it,
// then delivers. A wait that times out does not refuse the frame; a queue still full drops its
// oldest instead. S_FALSE means no reader was there. A null frame queues nothing but still clears
// the last frame and refreshes the statistics.
HRESULT CVxSourceCore::Source_PutFrame(IQvFrame* frame, INT putWaitDefault) {
  XMLNodePtr root = SourceHostSettings();
  VX_TIME time{};
  if (frame && FAILED(frame->QvTimeGet(&time))) time = VX_TIME{};
  const LONG flags = frame ? static_cast<LONG>(time.eFFlags) : 0;
  WCHAR timeText[256] = u"";
  if (frame && VxLogIsOpen()) FrameTimeToStr(&time, timeText, 256);
  const DWORD tid = GetCurrentThreadId() & 0xFFFF;

  if (frame) {
    if (IsBreak(flags)) {
      if (ShutRefused(root, tid, timeText)) return kHrWrongState;
      VX_TRACE_AT(kSource, eVxLL_Trace, "IVxSourceImpl::Source_PutFrame",
                  u"IVxSourceImpl(%08X,%04X)::Source_PutFrame() %ws Reset FLUSH, EOS\n", Low32(this), tid, timeText);
      StatAdd(root, u"stat::pull.breaks_in", 1);
      if (m_hFlush) ResetEvent(m_hFlush);
      if (m_hEOS) ResetEvent(m_hEOS);
      // A close that began meanwhile has its flush back: this put waits for no reader.
      if (ShutRefused(root, tid, timeText)) {
        if (m_hFlush) SetEvent(m_hFlush);
        return kHrWrongState;
      }
    } else if (Signalled(m_hFlush) || Signalled(m_hEOS)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxSourceImpl::Source_PutFrame",
                  u"WARNING !!! IVxSourceImpl(%08X,%04X)::Source_PutFrame() %ws FLUSH/EOS state -> frame SKIPPED\n",
                  Low32(this), tid, timeText);
      StatAdd(root, u"stat::pull.skipped_flush_eos", 1);
      return kHrWrongState;
    }
  }

  const INT putWait = PropsIntGet(root, u"pull_mode.put_wait", putWaitDefault);
  const bool live = IsLive(flags);
  bool waiting = false;
  INT cycles = 0;
  // A live frame waits only with a put_wait of 2 or more; for other frames a positive cycle count
  // or put_wait is enough.
  if (!(live && putWait <= 1)) {
    cycles = PropsIntGet(root, u"pull_mode.cycles_before_disconnect", 15);
    waiting = cycles > 0 || putWait > 0;
  }

  bool syncReadersSet = false;  // the statistic was written by a wait
  bool firstReaderWaited = false;
  if (waiting) {
    CReaderPtr full;
    LONGLONG fullId = 0;
    AcquireSRWLockShared(&m_lockReaders);
    for (auto& entry : m_mapReaders) {
      CVxSourceReader* r = entry.second.Peek();
      // Only a synchronous reader holds up the put, the first one found in id order. After 15
      // drops (the default) without a take it is passed over, so a stalled consumer does not slow
      // the source forever; its next take sets the count to 0. A pause frame waits whatever the
      // count.
      if (r->IsFull() && r->m_bSync && (r->DropsSinceTake() < cycles || IsPause(flags))) {
        full = entry.second;
        fullId = entry.first;
        break;
      }
    }
    const bool firstDue = m_mapReaders.empty() && putWait > 0 && !live;
    ReleaseSRWLockShared(&m_lockReaders);

    if (!full.IsEmpty()) {
      CVxSourceReader* r = full.Peek();
      VX_TRACE_AT(kSource, eVxLL_Trace, "IVxSourceImpl::Source_PutFrame",
                  u"IVxSourceImpl(%08X,%04X)::Source_PutFrame(%08X) %ws WAIT PREV (Failed:%d/%d Max Cycles:%d) - "
                  u"FILE/Live WAIT(%d)\n",
                  Low32(this), tid, Low32(fullId), timeText, r->DropsSinceTake(), r->TotalDrops(), cycles, putWait);
      // Two thirds of the frame's duration: 400000 units (40 ms) give 266667. A positive put_wait
      // adds pull_mode.wait_till_get in ms, by default 200 * 10000, which makes 2266667.
      LONGLONG timeout = std::llround(static_cast<double>(time.rtEndTime - time.rtStartTime) * 2.0 / 3.0);
      if (putWait > 0) timeout += static_cast<LONGLONG>(PropsIntGet(root, u"pull_mode.wait_till_get", 200)) * 10000;
      // The flush can end the wait only if put_wait is not positive or the timeout is at least 1
      // s; otherwise the space event or the timeout ends it.
      const bool withFlush = putWait <= 0 || timeout >= 10000000;
      HANDLE handles[2];
      DWORD count = 0;
      if (withFlush) handles[count++] = m_hFlush;
      handles[count++] = r->SpaceEvent();
      LONGLONG spent = 0;
      const DWORD res = m_PaceTimer.WaitUntil(count, handles, timeout > 0 ? timeout : 0, &spent,
                                              static_cast<DWORD>((timeout / 10000) * 2 + 1000));
      // The result as the positions flush event (when waited on), timer, space event.
      INT result;
      if (res == WAIT_TIMEOUT)
        result = WAIT_TIMEOUT;
      else if (res == WAIT_FAILED)
        result = -1;
      else if (withFlush)
        result = res == WAIT_OBJECT_0 ? 0 : 2;
      else
        result = 1;
      if (VxLogIsOpen()) {
        WCHAR spentText[64], timeoutText[64];
        RefTimeToStr(spent, spentText);
        RefTimeToStr(timeout, timeoutText);
        VX_TRACE_AT(kSource, eVxLL_Trace, "IVxSourceImpl::Source_PutFrame",
                    u"IVxSourceImpl(%08X,%04X)::Source_PutFrame() %ws WAIT PREV - FILE WAIT:%s/%s (dwRes:%d)\n",
                    Low32(this), tid, timeText, spentText, timeoutText, result);
      }
      const INT one = 1;
      PropsIntSet(root, u"stat::pull.sync_readers", &one, true, false);
      syncReadersSet = true;
      const bool tookFrame = res != WAIT_TIMEOUT && res != WAIT_FAILED && res == WAIT_OBJECT_0 + count - 1;
      if (res == WAIT_TIMEOUT)
        StatAdd(root, u"stat::pull.sync_timeout", 1);
      else if (!tookFrame)  // ended by the flush or a failed wait
        StatAdd(root, u"stat::pull.sync_failed", 1);
    } else if (firstDue && !(putWait & 4)) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "IVxSourceImpl::Source_PutFrame",
                  u"IVxSourceImpl(%08X,%04X)::Source_PutFrame() %ws NO READERS - WAIT START\n", Low32(this), tid,
                  timeText);
      // No time limit here: the put stays until a reader is made or a flush or the end of media
      // ends the wait, and then goes on to delivery in each case. The value 4 within put_wait
      // switches this off: 1 waits, 5 does not.
      const HANDLE handles[3] = {m_hEOS, m_hFlush, m_hHasReaders};
      LONGLONG spent = 0;
      const DWORD res = m_PaceTimer.WaitUntil(3, handles, -1, &spent, INFINITE);
      if (VxLogIsOpen()) {
        WCHAR spentText[64];
        RefTimeToStr(spent, spentText);
        VX_TRACE_AT(kSource, eVxLL_Trace, "IVxSourceImpl::Source_PutFrame",
                    u"IVxSourceImpl(%08X,%04X)::Source_PutFrame() %ws NO READERS - WAIT DONE:%s (dwRes:%d)\n",
                    Low32(this), tid, timeText, spentText, static_cast<INT>(res));
      }
      firstReaderWaited = true;
    }
  }
  // The statistic is 1 after a wait for a full reader and 0 without a wait; a wait for the first
  // reader leaves the old value.
  if (!syncReadersSet && !firstReaderWaited) {
    const INT zero = 0;
    PropsIntSet(root, u"stat::pull.sync_readers", &zero, true, false);
  }

  // Delivery: no reader comes or goes meanwhile.
  std::u16string buffersList, delayList, droppedList;
  INT takers = THREAD_PRIORITY_IDLE;
  AcquireSRWLockExclusive(&m_lockReaders);
  m_PutClock.TimeSet(0);
  for (auto& entry : m_mapReaders) {
    CReaderPtr reader = entry.second;
    CVxSourceReader* r = reader.Peek();
    takers = std::max(takers, r->m_nTakerPriority.load());
    bool dropped = false;
    if (frame) r->PutFrame(frame, &dropped);
    ListAppend(droppedList, IntText(r->TotalDrops()));
    ListAppend(buffersList, IntText(r->QueueSize()));
    ListAppend(delayList, MsText(r->OldestAgeMs()));
    if (dropped) StatAdd(root, u"stat::pull.frames_dropped", 1);
  }
  // A data-only frame leaves m_LastFrame alone, so the format told by Source_LastAVPropsGet_ stays
  // that of the last counted frame.
  const INT readers = static_cast<INT>(m_mapReaders.size());
  if (!frame)
    m_LastFrame.Release();
  else if (!FrameIsDataOnly(frame))
    m_LastFrame.Set(frame);
  PropsIntSet(root, u"stat::pull.readers", &readers, true, false);
  // One entry per reader in the order of their ids, the same in all three texts: two readers may
  // give buffers 2, 0 and delay 80.0, -1.0. Without readers the keys are removed so that no old
  // values remain.
  if (readers > 0) {
    PropsStringSet(root, u"stat::pull.buffers", buffersList.c_str(), true, false);
    PropsStringSet(root, u"stat::pull.delay", delayList.c_str(), true, false);
    PropsStringSet(root, u"stat::pull.dropped", droppedList.c_str(), true, false);
  } else {
    PropsRemove(root, u"stat::pull.buffers");
    PropsRemove(root, u"stat::pull.delay");
    PropsRemove(root, u"stat::pull.dropped");
  }
  ReleaseSRWLockExclusive(&m_lockReaders);
  VxThreads::PriorityFollow(takers);
  return readers > 0 ? S_OK : S_FALSE;
}

// ---- CPullImpl ----

CComBSTR CPullImpl::CommandText(LONG flags) {
  if (flags == eFGT_Remove) return CComBSTR(u"remove_reader");
  std::u16string text;
  // CommandParse searches for substrings, so flush_readerget_events still sets both flags without
  // a space between them. remove_reader stands alone because it is matched as a whole.
  if (flags & eFGT_Sync) text += u"sync_reader ";
  if (flags & eFGT_FlushBuffers) text += u"flush_reader";
  if (flags & eFGT_GetEvents) text += u"get_events";
  return CComBSTR(text.c_str());
}

// Tries IVxSource first, then IQvSource_I with the flags as command text, then IQvSource, which
// takes neither a reader id nor flags, so *readerId stays as it was.
HRESULT CPullImpl::ReaderCommand(IUnknown* source, LONGLONG* readerId, IVxFrame** frame, LONGLONG maxWait, LONG flags) {
  if (!source) return E_POINTER;
  if (frame) *frame = nullptr;
  CComPtr<IUnknown> got;
  HRESULT hr = E_UNEXPECTED;
  if (CComQIPtr<IVxSource> vx(source); vx) {
    CComPtr<IVxFrame> vxFrame;
    hr = vx->SourceFrameGetEx(readerId, maxWait, frame ? &vxFrame : nullptr, static_cast<eFrameGetFlags>(flags));
    got = vxFrame;
  } else if (CComQIPtr<IQvSource_I> qvi(source); qvi) {
    CComBSTR command = CommandText(flags);
    hr = qvi->Source_FrameCommand(readerId, frame ? &got : nullptr, maxWait, command);
  } else if (CComQIPtr<IQvSource> qv(source); qv) {
    CComPtr<IQvFrame> qvFrame;
    hr = qv->SourceFrameGet(maxWait, frame ? &qvFrame : nullptr, nullptr);
    got = qvFrame;
  } else {
    return E_UNEXPECTED;
  }
  if (flags == eFGT_Remove) return SUCCEEDED(hr) ? S_OK : hr;
  // Success without a frame is returned as it is, so callers must test the pointer. If
  // FrameMakeLocal fails, *frame stays null.
  if (FAILED(hr) || !frame || !got) return hr;
  CComPtr<IQvFrame> local;
  const HRESULT hrLocal = DXHelpers::FrameMakeLocal(got, &local);
  if (FAILED(hrLocal)) return hrLocal;
  return local->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(frame));
}

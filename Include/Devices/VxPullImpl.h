// The pull side of a receiving object: VxPullImpl::CPullImpl<T> owns a worker thread that asks a
// source (IVxSource) for one frame after the other under a reader of its own and hands each to its
// owner. The reader is made when the pull starts, on the caller's thread: every frame the source
// sends from then on reaches it, however late the thread first runs. A source that fails is dropped
// and looked up again by its object name every 30th cycle; its end of media ends the owner's stream
// and marks the next frame as a break. While no frame comes, an owner that configured a "no video"
// picture (a bitmap among the module's CUSTOM resources) gets that picture instead, in the source's
// format when it is known, one per frame time of the thread's clock.
//
// T provides:
//   HRESULT OnReceiveAV(BSTR channel, IVxFrame_I* frame)  one pulled frame; 0x8007044C stops
//                                                          pulling until the next Pull_Start
//   HRESULT PackerEOS()                                     the source's end of media
//   bool PullDropIsBreak_I()                                "drop_is_break" (default true)
//   HRESULT PullSourceFind_I(LPCWSTR name, IUnknown** source)  the source found again by name
//
// (The frame-reading helper of a consumer is the global CPullImpl of Devices/VxSourceImpl.h; this
// template shares its name and lives in its own namespace.)
#pragma once
#include "Base/VxAverage.h"
#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "Base/VxText.h"
#include "Base/VxThreads.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "com/marshal.h"

class VxConverterRC2;

namespace VxPullImpl {

inline constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x800705B4);
inline constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070490);
inline constexpr HRESULT kHrEndOfMedia = static_cast<HRESULT>(0x8007044C);
inline constexpr HRESULT kHrWrongThread = static_cast<HRESULT>(0x8001010E);
inline constexpr LONGLONG kMaxWait = 1000000;  // 0.1 s
inline constexpr int kFindEvery = 30;          // cycles without a source between lookups

// The part of the pull that does not depend on the owner.
class CPullCore {
 public:
  CPullCore();
  virtual ~CPullCore();
  CPullCore(const CPullCore&) = delete;
  CPullCore& operator=(const CPullCore&) = delete;

  // The state a cycle starts from, taken under the pull lock.
  struct Cycle {
    CComPtr<IVxSource> source;
    CComBSTR reader;
    CComBSTR name;
    LONGLONG readerId = 0;  // the reader Pull_Start made at the source (0: none)
  };

  CComBSTR ReaderNameGet();
  CComBSTR SourceNameGet();
  bool HasSource();
  // The CUSTOM resource of this module that holds the "no video" picture (0: none, the default);
  // the picture is made from it when it is first needed.
  void NoVideoPictureSet(WORD resourceId);

 protected:
  // What one pull thread keeps between its cycles.
  struct ThreadState {
    ThreadState();
    ~ThreadState();
    LONGLONG readerId = 0;
    LONGLONG taken = 0;  // the reader of Pull_Start that the thread took over last
    int cycles = 0;
    bool breakPending = true;
    CComPtr<IVxSource> last;  // the source the reader belongs to
    VxConverterRC2* converter = nullptr;  // fits the picture to the source's format
    VzUzaroTimer clock;                   // the pictures' times and the waits between them
    LONGLONG pictureDue = VX_TIME_NONE;   // when the next picture is due
    LONGLONG pictureDuration = 0;
  };

  // "PullThread", and " - " with the source name when there is one, as the calling thread's name.
  static void ThreadNameSet(BSTR name);
  // The next "no video" picture for `source` (may be null), stamped with its due time on the
  // thread's clock; null when no picture is configured or it cannot be made.
  CComPtr<IVxFrame> NoVideoFrameNext(IVxSource* source, ThreadState& state);
  // After a picture was delivered: waits on the thread's clock until the next one is due.
  static void NoVideoWait(ThreadState& state);
  // A reader of its own at `source`, made on the calling thread; 0 when the source makes none there
  // (the thread's first get makes it then).
  static LONGLONG ReaderMake(IUnknown* source);
  // The thread takes over the reader that Pull_Start made for the cycle's source and ends the one
  // it held before; a source without one (found again by name) gets its reader from its first get.
  static void ReaderTake(const Cycle& c, ThreadState& state);
  // Ends the thread's reader at its source.
  static void ReaderEnd(ThreadState& state);
  // Stores the source, its reader and the names and marshals the source for the pull thread; the
  // reader stored before is ended at its source.
  void SourceSet(IUnknown* source, BSTR name, LONGLONG readerId);
  // Releases the source and its marshalled data (the names stay).
  void SourceClear();
  Cycle CycleGet();
  void SourceHold(IVxSource* source);
  // The source again from its marshalled data, for this thread.
  void SourceFromStream();
  void StreamRelease();  // under the pull lock

  CRITICAL_SECTION m_csPull;
  CComPtr<IVxSource> m_pSource;
  LONGLONG m_llReader = 0;  // the reader made for m_pSource by Pull_Start
  CComBSTR m_bsReader;
  CComBSTR m_bsName;
  CComPtr<IStream> m_pStream;
  WORD m_nNoVideoId = 0;
  CComPtr<IVxFrame> m_cpFrameNoVideoOrg;  // the picture as loaded

 private:
  HRESULT NoVideoLoad();  // under the pull lock
};

template <class T>
class CPullImpl : public CPullCore, public CSimpleThreadBase<CPullImpl<T>> {
  using Thread = CSimpleThreadBase<CPullImpl<T>>;

 public:
  CPullImpl() = default;
  ~CPullImpl() override { Pull_Stop(); }

  // The owner whose handlers the thread calls; set before the first Pull_Start (the owner is
  // complete by then, which it is not while its bases are built).
  void OwnerSet(T* owner) { m_pOwner = owner; }

  // Pulls from `source` (null: Pull_Stop) with `name` as reader name (empty: the source's object
  // name, `objectName`); a running thread switches to the new source.
  void Pull_Start(IUnknown* source, BSTR name, BSTR objectName) {
    if (!source) {
      Pull_Stop();
      return;
    }
    VX_TRACE_AT("Include\\Devices\\VxPullImpl", 0, "CPullImpl::Pull_Start", u"CPullImpl(0x%08X)::Pull_Start(%ws)\n",
                DWORD(reinterpret_cast<uintptr_t>(this)), name ? name : u"");
    if (!m_pOwner) return;
    SourceSet(source, name && *name ? name : objectName, ReaderMake(source));
    {
      CAutoCS lock(&m_csPull);
      m_bsName = objectName;
    }
    if (Thread::ThreadState() != eVxTS_Running) Thread::StartThread(this);
    Thread::WakeThread();
  }
  void Pull_Stop() {
    VX_TRACE_AT("Include\\Devices\\VxPullImpl", 0, "CPullImpl::Pull_Stop", u"CPullImpl(0x%08X)::Pull_Stop()\n",
                DWORD(reinterpret_cast<uintptr_t>(this)));
    if (Thread::StopThread(INFINITE, true) == HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK)) return;
    SourceClear();
  }
  bool IsPulling() { return Thread::ThreadState() == eVxTS_Running; }

  DWORD RunThread();

 private:
  void Reconnect(Cycle& c, ThreadState& state);
  bool Fetch(const Cycle& c, ThreadState& state, CComPtr<IVxFrame>& frame);
  void Deliver(const Cycle& c, ThreadState& state, IVxFrame* frame);

  T* m_pOwner = nullptr;
};

template <class T>
DWORD CPullImpl<T>::RunThread() {
  constexpr const char* kSource = "Include\\Devices\\VxPullImpl";
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_TEXT_AT(kSource, hrCom == S_OK, "hr == S_OK");
  ThreadNameSet(SourceNameGet());
  ThreadState state;
  while (Thread::IsRunning()) {
    const DWORD wait = WaitForSingleObject(Thread::WakeEvent(), INFINITE);
    if (!Thread::IsRunning()) break;
    VX_ASSERT_TEXT_AT(kSource, wait == WAIT_OBJECT_0, "dwWait == WAIT_OBJECT_0");
    Cycle c = CycleGet();
    if (!c.source) Reconnect(c, state);
    ReaderTake(c, state);
    CComPtr<IVxFrame> frame;
    if (c.source && !Fetch(c, state, frame)) continue;  // the result's own next step is taken
    if (frame) {
      state.pictureDue = VX_TIME_NONE;
      Deliver(c, state, frame);
      continue;
    }
    // No frame this cycle.
    if (m_pOwner->PullDropIsBreak_I()) state.breakPending = true;
    if (CComPtr<IVxFrame> picture = NoVideoFrameNext(c.source, state)) {
      Deliver(c, state, picture);
      NoVideoWait(state);
    } else {
      Sleep(10);
      Thread::WakeThread();
    }
  }
  {
    CAutoCS lock(&m_csPull);
    ReaderTake(CycleGet(), state);  // made by a start whose cycle never ran
    ReaderEnd(state);
  }
  if (SUCCEEDED(hrCom)) CoUninitialize();
  return 0;
}

// Every 30th cycle without a source, the source is looked up again by its name.
template <class T>
void CPullImpl<T>::Reconnect(Cycle& c, ThreadState& state) {
  if (++state.cycles % kFindEvery != 0) return;
  CComPtr<IUnknown> found;
  if (FAILED(m_pOwner->PullSourceFind_I(c.name, &found)) || !found) return;
  CComQIPtr<IVxSource> source(found);
  if (!source) return;
  SourceHold(source);
  c.readerId = 0;
  VX_TRACE_AT("Include\\Devices\\VxPullImpl", 2, "CPullImpl::RunThread", u"Source(%ws) RECONNECTED", c.name.m_str);
  c.source = source;
}

// One get from the source. False when the result's own step (the table of results) ends the cycle;
// true with `frame` set, or with no frame for the no-frame step.
template <class T>
bool CPullImpl<T>::Fetch(const Cycle& c, ThreadState& state, CComPtr<IVxFrame>& frame) {
  constexpr const char* kSource = "Include\\Devices\\VxPullImpl";
  const HRESULT hr = c.source->SourceFrameGetEx(&state.readerId, kMaxWait, &frame, eFGT_Normal);
  auto logged = [&](const char16_t* what) {
    VX_TRACE_AT(kSource, 0, "CPullImpl::RunThread", u"cpSource->SourceFrameGetEx(%ws, %I64d) - %ws", c.name.m_str,
                state.readerId, what);
  };
  if (SUCCEEDED(hr)) {
    if (frame && state.breakPending) {
      VX_TIME t{};
      frame->FrameTimeGet(&t);
      t.eFFlags = static_cast<eVxFrameFlags>((t.eFFlags & ~0x30) | 1);
      frame->FrameTimeSet(&t);
      state.breakPending = false;
    }
    return true;
  }
  frame.Release();
  switch (hr) {
    case kHrTimeout:
      logged(u"ERROR_TIMEOUT");
      Thread::WakeThread();
      return false;
    case E_ABORT:
      logged(u"E_ABORT");
      Thread::WakeThread();
      Sleep(10);
      return false;
    case kHrNotFound:
      logged(u"ERROR_NOT_FOUND");
      state.readerId = 0;
      Thread::WakeThread();
      return false;
    case kHrEndOfMedia:
      logged(u"ERROR_END_OF_MEDIA");
      m_pOwner->PackerEOS();
      Thread::WakeThread();
      Sleep(10);
      state.breakPending = true;
      return false;
    case kHrWrongThread:
      logged(u"RPC_E_WRONG_THREAD");
      SourceFromStream();
      return true;
    default:
      VX_TRACE_AT(kSource, 0, "CPullImpl::RunThread", u"cpSource->SourceFrameGetEx(%ws, %I64d)=%08X", c.name.m_str,
                  state.readerId, hr);
      SourceHold(nullptr);  // looked up again by name
      state.last.Release();
      return true;
  }
}

// Hands a frame to the owner; the next cycle follows at once unless the owner answered 0x8007044C.
template <class T>
void CPullImpl<T>::Deliver(const Cycle& c, ThreadState& state, IVxFrame* frame) {
  constexpr const char* kSource = "Include\\Devices\\VxPullImpl";
  CComQIPtr<IVxFrame_I> internal(frame);
  VX_ASSERT_TEXT_AT(kSource, internal, "pFrame_I");
  WCHAR desc[512] = u"";
  if (VxLogIsOpen()) FrameDescToStr(frame, desc);
  VX_TRACE_AT(kSource, 0, "CPullImpl::RunThread", u"CPullImpl(%08X)::RunThread() Cookie:%d OnReceiveAV(%ws) \n",
              DWORD(reinterpret_cast<uintptr_t>(this)), INT(state.readerId), desc);
  const HRESULT got = internal ? m_pOwner->OnReceiveAV(c.reader, internal) : E_NOINTERFACE;
  if (FAILED(got))
    VX_TRACE_AT(kSource, 4, "CPullImpl::RunThread", u"###Err### CPullImpl(%08X)::RunThread() OnReceiveAV() FAILED hr=0x%08X \n",
                DWORD(reinterpret_cast<uintptr_t>(this)), got);
  if (got != kHrEndOfMedia) Thread::WakeThread();
}

}  // namespace VxPullImpl

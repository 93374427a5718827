// The pull side of a receiving object: VxPullImpl::CPullImpl<T> owns a worker thread that asks a
// source (IVxSource) for one frame after the other under a reader of its own and hands each to its
// owner. A source that fails is dropped and looked up again by its object name every 30th cycle;
// its end of media ends the owner's stream and marks the next frame as a break.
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
#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "Base/VxText.h"
#include "Base/VxThreads.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "com/marshal.h"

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
  };

  CComBSTR ReaderNameGet();
  CComBSTR SourceNameGet();
  bool HasSource();

 protected:
  // Stores the source and the names and marshals the source for the pull thread.
  void SourceSet(IUnknown* source, BSTR name);
  // Releases the source and its marshalled data (the names stay).
  void SourceClear();
  Cycle CycleGet();
  void SourceHold(IVxSource* source);
  // The source again from its marshalled data, for this thread.
  void SourceFromStream();
  void StreamRelease();  // under the pull lock

  CRITICAL_SECTION m_csPull;
  CComPtr<IVxSource> m_pSource;
  CComBSTR m_bsReader;
  CComBSTR m_bsName;
  CComPtr<IStream> m_pStream;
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
    SourceSet(source, name && *name ? name : objectName);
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
  T* m_pOwner = nullptr;
};

template <class T>
DWORD CPullImpl<T>::RunThread() {
  constexpr const char* kSource = "Include\\Devices\\VxPullImpl";
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_OK_AT(kSource, hrCom);
  LONGLONG readerId = 0;
  int cycles = 0;
  bool breakPending = true;
  CComPtr<IVxSource> last;  // the source the reader belongs to
  while (Thread::IsRunning()) {
    WaitForSingleObject(Thread::WakeEvent(), INFINITE);
    if (!Thread::IsRunning()) break;
    Cycle c = CycleGet();
    if (!c.source && ++cycles % kFindEvery == 0) {
      CComPtr<IUnknown> found;
      if (SUCCEEDED(m_pOwner->PullSourceFind_I(c.name, &found)) && found) {
        CComQIPtr<IVxSource> source(found);
        if (source) {
          SourceHold(source);
          readerId = 0;
          VX_TRACE_AT(kSource, 2, "CPullImpl::RunThread", u"Source(%ws) RECONNECTED", c.name.m_str);
          c.source = source;
        }
      }
    }
    if (c.source && c.source.p != last.p) readerId = 0, last = c.source;
    CComPtr<IVxFrame> frame;
    if (c.source) {
      const HRESULT hr = c.source->SourceFrameGetEx(&readerId, kMaxWait, &frame, eFGT_Normal);
      if (SUCCEEDED(hr) && frame) {
        if (breakPending) {
          VX_TIME t{};
          frame->FrameTimeGet(&t);
          t.eFFlags = static_cast<eVxFrameFlags>((t.eFFlags & ~0x30) | 1);
          frame->FrameTimeSet(&t);
          breakPending = false;
        }
        CComQIPtr<IVxFrame_I> internal(frame);
        VX_ASSERT_TEXT_AT(kSource, internal, "pFrame_I");
        WCHAR desc[512] = u"";
        if (VxLogIsOpen()) FrameDescToStr(frame, desc);
        VX_TRACE_AT(kSource, 0, "CPullImpl::RunThread", u"CPullImpl(%08X)::RunThread() Cookie:%d OnReceiveAV(%ws) \n",
                    DWORD(reinterpret_cast<uintptr_t>(this)), INT(readerId), desc);
        const HRESULT got = internal ? m_pOwner->OnReceiveAV(c.reader, internal) : E_NOINTERFACE;
        if (FAILED(got))
          VX_TRACE_AT(kSource, 4, "CPullImpl::RunThread", u"###Err### CPullImpl(%08X)::RunThread() OnReceiveAV() FAILED hr=0x%08X \n",
                      DWORD(reinterpret_cast<uintptr_t>(this)), got);
        if (got != kHrEndOfMedia) Thread::WakeThread();
        continue;
      }
      if (hr == kHrTimeout) {
        Thread::WakeThread();
        continue;
      }
      if (hr == E_ABORT) {
        Thread::WakeThread();
        Sleep(10);
        continue;
      }
      if (hr == kHrNotFound) {
        readerId = 0;
        Thread::WakeThread();
        continue;
      }
      if (hr == kHrEndOfMedia) {
        VX_TRACE_AT(kSource, 0, "CPullImpl::RunThread", u"cpSource->SourceFrameGetEx(%ws, %I64d) - ERROR_END_OF_MEDIA",
                    c.name.m_str, readerId);
        m_pOwner->PackerEOS();
        Thread::WakeThread();
        Sleep(10);
        breakPending = true;
        continue;
      }
      if (hr == kHrWrongThread) {
        SourceFromStream();
      } else if (FAILED(hr)) {
        VX_TRACE_AT(kSource, 0, "CPullImpl::RunThread", u"cpSource->SourceFrameGetEx(%ws, %I64d)=%08X", c.name.m_str,
                    readerId, hr);
        SourceHold(nullptr);  // looked up again by name
        last.Release();
      }
    }
    // No frame this cycle.
    if (m_pOwner->PullDropIsBreak_I()) breakPending = true;
    Sleep(10);
    Thread::WakeThread();
  }
  if (last && readerId > 0) last->SourceFrameGetEx(&readerId, -1, nullptr, eFGT_Remove);
  if (SUCCEEDED(hrCom)) CoUninitialize();
  return 0;
}

}  // namespace VxPullImpl

#include "VxComposerStream.h"

#include <cmath>

#include "Base/VxLog.h"
#include "TypeLib/Quorvel.h"

namespace {
constexpr char kSource[] = "VxComposerStream.cpp";
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);  // VFW_E_NOT_RUNNING
using Lock = CComCritSecLock<CComAutoCriticalSection>;

UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
}  // namespace

VxComposerStream::VxComposerStream()
    : m_shRun(CreateEventW(nullptr, TRUE, TRUE, nullptr)), m_shFlush(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!m_shRun || !m_shFlush) throw static_cast<HRESULT>(E_OUTOFMEMORY);
}

VxComposerStream::~VxComposerStream() {
  CloseHandle(m_shRun);
  CloseHandle(m_shFlush);
}

bool VxComposerStream::Paused() const { return !IsSet(m_shRun); }

void VxComposerStream::Stream_Flush(bool flush) {
  VX_TRACE_AT(kSource, eVxLL_Info, "VxComposerStream::Stream_Flush", u"VxComposerStream(%08X)::Stream_Flush(%d)",
              Address(this), flush ? 1 : 0);
  Lock lock(m_csState);
  m_bEOS = true;
  if (flush) {
    SetEvent(m_shFlush);
  } else {
    ResetEvent(m_shFlush);
  }
}

void VxComposerStream::Stream_EOS() {
  VX_TRACE_AT(kSource, eVxLL_Info, "VxComposerStream::Stream_EOS", u"VxComposerStream(%08X)::Stream_EOS()",
              Address(this));
  Lock lock(m_csState);
  m_bEOS = true;
  // A frame waiting at the gate of a paused stream goes on to meet the end.
  if (Paused()) {
    SetEvent(m_shRun);
    ResetEvent(m_shRun);
  }
}

void VxComposerStream::Stream_PlayPause(double seconds) {
  VX_TRACE_AT(kSource, eVxLL_Info, "VxComposerStream::Stream_PlayPause",
              u"VxComposerStream(%08X)::Stream_PlayPause(%.3f)", Address(this), seconds);
  Lock lock(m_csState);
  if (seconds < 0) {
    SetEvent(m_shRun);
    m_rtPause = 0;
    return;
  }
  // Paused again: one waiting frame passes, as a pause at a new position shows its frame.
  if (Paused()) SetEvent(m_shRun);
  ResetEvent(m_shRun);
  m_rtPause = std::llround(seconds * 1e7);
}

void VxComposerStream::Stream_Stop() {
  VX_TRACE_AT(kSource, eVxLL_Info, "VxComposerStream::Stream_Stop", u"VxComposerStream(%08X)::Stream_Stop()",
              Address(this));
  Lock lock(m_csState);
  m_bStarted = false;
  m_bEOS = true;
  SetEvent(m_shFlush);
}

void VxComposerStream::Stream_Start() {
  VX_TRACE_AT(kSource, eVxLL_Info, "VxComposerStream::Stream_Start", u"VxComposerStream(%08X)::Stream_Start()",
              Address(this));
  Lock lock(m_csState);
  ResetEvent(m_shFlush);
  m_bStarted = true;
}

void VxComposerStream::StateGet(eVxState* state, double* seconds) const {
  Lock lock(m_csState);
  const bool paused = Paused();
  if (state) *state = !m_bStarted ? eVxS_Stopped : paused ? eVxS_Paused : eVxS_Running;
  if (seconds) *seconds = m_bStarted && paused ? static_cast<double>(m_rtPause) / 1e7 : 0;
}

bool VxComposerStream::IsEndOfStream() const {
  Lock lock(m_csState);
  return m_bEOS;
}

bool VxComposerStream::PauseGate(eVxFrameFlags flags) {
  bool eos = false;
  {
    Lock lock(m_csState);
    eos = m_bEOS;
  }
  if ((flags & eQvF_Break) || eos) return true;
  HANDLE handles[2] = {m_shFlush, m_shRun};
  const DWORD got = WaitForMultipleObjects(2, handles, FALSE, (flags & eQvF_Live) ? 0 : INFINITE);
  if (got == WAIT_TIMEOUT) {
    Lock lock(m_csState);
    m_bSetBreak = true;
    return false;
  }
  return got != WAIT_OBJECT_0;
}

HRESULT VxComposerStream::Mix_PutMedia(LPCWSTR name, IUnknown* frame) {
  if (VX_ASSERT_TEXT_AT(kSource, frame, "_pFrame") != 1) return E_POINTER;
  CComQIPtr<IQvFrame> f(frame);
  if (!f) return E_NOINTERFACE;
  VX_TIME time{};
  f->QvTimeGet(&time);
  const eVxFrameFlags flags = static_cast<eVxFrameFlags>(time.eFFlags);
  {
    Lock lock(m_csState);
    if (!m_bStarted) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "VxComposerStream::PutMedia",
                  u"VxComposerStream(%08X)::PutMedia(%ws) NOT RUNNING !!! - EOS STATE Flags:%04X (EOS:%d) SET BREAK:%d",
                  Address(this), name ? name : u"", static_cast<UINT>(flags), m_bEOS ? 1 : 0, m_bSetBreak ? 1 : 0);
      return kNotRunning;
    }
  }
  if (!PauseGate(flags)) return S_FALSE;
  {
    CComPtr<IUnknown> kept(frame);
    AcquireSRWLockExclusive(&m_lockLast);
    m_cpFrameLast.Attach(kept.Detach());
    ReleaseSRWLockExclusive(&m_lockLast);
  }
  Lock put(m_csPut);
  Lock state(m_csState);
  if (m_bEOS && !(flags & eQvF_Break)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxComposerStream::PutMedia",
                u"VxComposerStream(%08X)::PutMedia(%ws) SKIP - EOS STATE Flags:%04X (EOS:%d) SET BREAK:%d", Address(this),
                name ? name : u"", static_cast<UINT>(flags), 1, m_bSetBreak ? 1 : 0);
    return S_FALSE;
  }
  if (flags & eQvF_Break) {
    VX_TRACE_AT(kSource, eVxLL_Info, "VxComposerStream::PutMedia",
                u"VxComposerStream(%08X)::PutMedia(%ws) BREAK Flags:%04X (EOS:%d) SET BREAK:%d", Address(this),
                name ? name : u"", static_cast<UINT>(flags), m_bEOS ? 1 : 0, m_bSetBreak ? 1 : 0);
    m_bEOS = false;
  }
  return S_OK;
}

CComPtr<IUnknown> VxComposerStream::FrameLast() {
  AcquireSRWLockShared(&m_lockLast);
  CComPtr<IUnknown> frame(m_cpFrameLast);
  ReleaseSRWLockShared(&m_lockLast);
  return frame;
}

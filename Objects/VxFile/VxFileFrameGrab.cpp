#include "VxFileFrameGrab.h"

#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "TypeLib/Internal.h"

namespace {
constexpr char kSource[] = "Objects\\VxFile\\VxFileFrameGrab";

// The close of a decoding object: its object close when it is a media object, else its inner close.
HRESULT CloseMedia(IUnknown* object) {
  if (CComQIPtr<IVxObject> media{object}) return media->ObjectClose();
  if (CComQIPtr<IVxObject_I> inner{object}) return inner->Close();
  return E_NOINTERFACE;
}
}  // namespace

VxFrameGrab::VxFrameGrab() : m_pause([](DWORD ms) { Sleep(ms); }) {
  if (!InitializeCriticalSectionAndSpinCount(&m_lock, 0)) throw VxThreads::LastErrorHr();
}

VxFrameGrab::~VxFrameGrab() {
  m_thread.StopThread(INFINITE, false);
  m_holder.Destroy(5000);
  DeleteCriticalSection(&m_lock);
}

void VxFrameGrab::Close(LPCWSTR text, DWORD waitMs) {
  CAutoCS lock(&m_lock);
  CloseHeld(text, waitMs);
}

void VxFrameGrab::CloseHeld(LPCWSTR text, DWORD waitMs) {
  if (m_holder.IsEmpty()) return;
  CloseObject(text);
  m_holder.Destroy(waitMs);
}

void VxFrameGrab::CloseObject(LPCWSTR text) {
  if (m_holder.IsEmpty()) return;
  const CComPtr<IVxFile> object = m_holder.ObjectGet();
  const HRESULT hr = CloseMedia(object);
  VX_TRACE_AT(kSource, eVxLL_Info, "VxFrameGrab::Close", u"VxFrameGrab(%08X)::Close(%ws) Object:%08X hr=%08X\n",
              static_cast<UINT>(reinterpret_cast<uintptr_t>(this)), text ? text : u"",
              static_cast<UINT>(reinterpret_cast<uintptr_t>(object.p)), static_cast<UINT>(hr));
}

void VxFrameGrab::Touch() {
  m_bUsed = true;
  if (m_nIdle < kIdleSteps) m_nIdle += kIdleSteps;
  if (m_thread.ThreadState() != eVxTS_Running) m_thread.StartThread(this);
  m_thread.WakeThread();
}

LONG VxFrameGrab::IdleCount() {
  CAutoCS lock(&m_lock);
  return m_nIdle;
}

bool VxFrameGrab::Used() {
  CAutoCS lock(&m_lock);
  return m_bUsed;
}

void VxFrameGrab::PauseSet(Pause pause) {
  CAutoCS lock(&m_lock);
  m_pause = pause ? std::move(pause) : Pause([](DWORD ms) { Sleep(ms); });
}

bool VxFrameGrab::IdleStep() {
  CAutoCS lock(&m_lock);
  if (m_holder.IsHeld() && m_nIdle <= 0)
    CloseHeld(u"FileFrameGet", 5000);
  else
    --m_nIdle;
  return m_nIdle >= 0;
}

DWORD VxFrameGrab::RunThread() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  while (m_thread.IsRunning()) {
    WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
    if (!m_thread.IsRunning()) break;
    if (IdleStep()) SetEvent(m_thread.WakeEvent());
    Pause pause;
    {
      CAutoCS lock(&m_lock);
      pause = m_pause;
    }
    pause(kIdleStepMs);
  }
  CoUninitialize();
  return 0;
}

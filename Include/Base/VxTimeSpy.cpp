#include "Base/VxTimeSpy.h"

VxTimeSpy::VxTimeSpy() = default;

VxTimeSpy::~VxTimeSpy() {
  Stop();
  StopThread(INFINITE, false);
}

HRESULT VxTimeSpy::Start(Callback callback, void* user, LONGLONG threshold, INT periodMs) {
  HRESULT hr = StopThread(INFINITE, false);
  if (FAILED(hr)) return hr;
  m_pUser = user;
  m_pfnCallback = callback;
  m_llThreshold = threshold;
  m_nPeriodMs = periodMs;
  // The clock is set here, not on the thread: a change of the clock between this call and the
  // thread's first moment is one the caller has to hear of.
  m_clock.TimeSet(LocalNow());
  hr = StartThread(this);
  if (SUCCEEDED(hr)) WakeThread();  // the first check runs at once
  return hr;
}

HRESULT VxTimeSpy::Stop() {
  // Refused on the spy's own thread (from its callback) without asking the thread to end: it
  // cannot wait for itself, and its owner's later stop still finds it running.
  if (ThreadId() != 0 && GetCurrentThreadId() == ThreadId()) return HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK);
  const HRESULT hr = StopThread(INFINITE, false);
  m_pfnCallback = nullptr;
  m_pUser = nullptr;
  m_llThreshold = 0;
  m_nPeriodMs = 0;
  return hr;
}

void VxTimeSpy::LocalTimeSourceSet(LocalTimeSource source, void* context) {
  m_pLocalTimeContext = context;
  m_pfnLocalTime = source;
}

DWORD VxTimeSpy::RunThread() {
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  while (IsRunning()) {
    WaitForSingleObject(WakeEvent(), INFINITE);
    if (!IsRunning()) break;
    const LONGLONG local = LocalNow();
    const LONGLONG clockTime = m_clock.TimeGet();
    // Re-based on the reading just compared, before the callback: a jump that happens while the
    // callback runs is then seen in the next cycle instead of being absorbed by a second reading.
    m_clock.TimeSet(local);
    const LONGLONG difference = local - clockTime;
    if (m_llThreshold > 0 && (difference > m_llThreshold || -difference > m_llThreshold) && m_pfnCallback)
      m_pfnCallback(m_pUser, clockTime, local, m_llThreshold);
    // The period, cut short by a stop (which sets the wake event and clears the running flag).
    WaitForSingleObject(WakeEvent(), static_cast<DWORD>(m_nPeriodMs > 1 ? m_nPeriodMs : 1));
    WakeThread();  // the next cycle, while a thread is still recorded
  }
  if (SUCCEEDED(hrCom)) CoUninitialize();
  return 0;
}

#include "Flash/FlashTimer.h"

#include "Flash/FlashObject.h"
#include "Flash/FlashRefClock.h"

namespace {
constexpr LONGLONG kUnitsPerMs = 10'000;
constexpr LONGLONG kNever = 0x7FFFFFFFFFFFFFFF;
}  // namespace

// ---- COleTimer ----

void COleTimer::FinalRelease() {
  m_listener.Release();
  CancelAdvise();
  m_sink.Release();
  m_clock.Release();
}

STDMETHODIMP COleTimer::Advise(VARIANT vtimeMin, VARIANT vtimeMax, VARIANT vtimeInterval, DWORD, ITimerSink* sink,
                               DWORD* cookie) {
  if (!sink || !cookie) return E_INVALIDARG;
  if (m_sink) return E_FAIL;
  m_sink = sink;
  // The 32-bit value of each, whatever the variant's type says.
  m_start = static_cast<DWORD>(vtimeMin.lVal);
  m_end = static_cast<DWORD>(vtimeMax.lVal);
  m_interval = static_cast<DWORD>(vtimeInterval.lVal);
  StartAdvise();
  *cookie = 1;
  return S_OK;
}

STDMETHODIMP COleTimer::Unadvise(DWORD cookie) {
  if (cookie != 1) return S_FALSE;
  CancelAdvise();
  m_sink.Release();
  return S_OK;
}

STDMETHODIMP COleTimer::GetTime(VARIANT* time) {
  if (!time) return E_INVALIDARG;
  time->vt = VT_UI4;
  time->ulVal = ElapsedMs();
  return S_OK;
}

void COleTimer::AttachClock(IReferenceClock* clock, HANDLE semaphore) {
  CancelAdvise();
  m_clock.Release();
  if (clock) {
    m_clock = clock;
  } else if (semaphore) {
    CComPtr<CComObject<CRefClock>> own;
    if (SUCCEEDED(FlashCreateObject(own))) own->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&m_clock));
  }
  m_semaphore = semaphore;
  if (m_sink && m_enabled && m_clock) StartAdvise();
}

void COleTimer::SetEnabled(bool enabled) {
  if (enabled == m_enabled) return;
  m_enabled = enabled;
  if (m_sink && !m_advised) {
    StartAdvise();
    Tick();
  }
}

void COleTimer::StartAdvise() {
  if (!m_enabled || !m_clock) return;
  REFERENCE_TIME now = 0;
  m_clock->GetTime(&now);
  const LONGLONG start = m_start * kUnitsPerMs;
  const LONGLONG first = now + m_interval * kUnitsPerMs + (m_elapsed < start ? start - m_elapsed : 0);
  const LONGLONG period = m_interval ? m_interval * kUnitsPerMs : kNever;
  m_clock->AdvisePeriodic(first, period, reinterpret_cast<HSEMAPHORE>(m_semaphore), &m_cookie);
  m_advised = true;
}

void COleTimer::Tick() {
  if (!m_sink) return;
  if (m_listener) m_listener->SetTime(ElapsedMs());
  VARIANT now;
  VariantInit(&now);
  now.vt = VT_UI4;
  now.ulVal = ElapsedMs();
  // The sink may unadvise from inside its tick: hold it for the call.
  CComPtr<ITimerSink> sink = m_sink;
  sink->OnTimer(now);
  m_elapsed += m_interval ? m_interval * kUnitsPerMs : 10 * kUnitsPerMs;
}

void COleTimer::StopIfDone() {
  if (!m_sink) return;
  if (m_interval == 0 || (m_end != 0 && m_end < ElapsedMs())) {
    CancelAdvise();
    m_sink.Release();
  }
}

void COleTimer::SetListener(IFlashAudioPut* listener) {
  if (listener == m_listener) return;
  m_listener = listener;
}

void COleTimer::CancelAdvise() {
  if (m_advised && m_clock) m_clock->Unadvise(m_cookie);
  m_advised = false;
  m_cookie = 0;
}

// ---- CTimerService ----

STDMETHODIMP CTimerService::CreateTimer(ITimer* referenceTimer, ITimer** timer) {
  if (referenceTimer) return E_NOTIMPL;
  if (!timer) return E_POINTER;
  *timer = nullptr;
  // Made and used on the control's thread only; the lock of the pointer serves its release.
  if (m_timer.IsEmpty()) {
    CComPtr<CComObject<COleTimer>> made;
    if (SUCCEEDED(FlashCreateObject(made))) m_timer.Set(made);
  }
  CComPtr<CComObject<COleTimer>> shared = Timer();
  if (!shared) return E_NOINTERFACE;
  return shared->QueryInterface(IID_ITimer, reinterpret_cast<void**>(timer));
}

CComPtr<CComObject<COleTimer>> CTimerService::Timer() const {
  CComPtr<CComObject<COleTimer>> timer;
  timer.Attach(m_timer.Get());
  return timer;
}

// The renderer base: cueing while paused, waiting for sample times on the clock while running,
// and the end of the stream reported to the graph once running.
#include "dshow/baseclasses.h"
#include "windows.h"

namespace corvane::dshow {

CBaseRenderer::CBaseRenderer(const CLSID& clsid, std::u16string pinName)
    : CBaseFilter(clsid), m_pin(this, std::move(pinName)) {
  m_adviseEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_abortEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CBaseRenderer::~CBaseRenderer() {
  CloseHandle(m_adviseEvent);
  CloseHandle(m_abortEvent);
}

CBasePin* CBaseRenderer::PinAt(int index) { return index == 0 ? &m_pin : nullptr; }

STDMETHODIMP CBaseRenderer::GetState(DWORD timeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  std::unique_lock lock(m_waitLock);
  *state = m_state;
  if (m_state != State_Paused || !m_pin.IsConnected()) return S_OK;
  const auto cued = [this] { return m_cued || m_state != State_Paused; };
  if (!m_wake.wait_for(lock, std::chrono::milliseconds(timeout), cued)) return VFW_S_STATE_INTERMEDIATE;
  *state = m_state;
  return S_OK;
}

HRESULT CBaseRenderer::OnActive() {
  std::lock_guard lock(m_waitLock);
  m_cued = false;
  m_stopping = false;
  m_completeSent = false;
  m_eosPending = false;
  ResetEvent(m_abortEvent);
  return S_OK;
}

HRESULT CBaseRenderer::OnPaused() {
  SetEvent(m_abortEvent);  // a sample waiting for its time becomes the cued one
  WakeWaiters();
  return S_OK;
}

HRESULT CBaseRenderer::OnRun(REFERENCE_TIME) {
  ResetEvent(m_abortEvent);
  WakeWaiters();
  SendCompleteIfDue();
  return S_OK;
}

// The filter's state becomes Stopped only after this hook: a Render woken here that still read
// Paused would wait again for a change that has already come, so it reads the stop from here.
HRESULT CBaseRenderer::OnInactive() {
  {
    std::lock_guard lock(m_waitLock);
    m_stopping = true;
  }
  SetEvent(m_abortEvent);
  m_wake.notify_all();
  return S_OK;
}

void CBaseRenderer::WakeWaiters() {
  { std::lock_guard lock(m_waitLock); }
  m_wake.notify_all();
}

// Waits until the sample's start on the clock; S_FALSE when the wait was ended by a state change.
HRESULT CBaseRenderer::WaitForRenderTime(REFERENCE_TIME start) {
  IReferenceClock* clock = m_clock;
  if (!clock) return S_OK;  // no clock: render at once
  DWORD_PTR cookie = 0;
  if (FAILED(clock->AdviseTime(m_tStart, start, reinterpret_cast<HEVENT>(m_adviseEvent), &cookie))) return S_OK;
  const HANDLE handles[2] = {m_adviseEvent, m_abortEvent};
  const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  clock->Unadvise(cookie);
  return which == WAIT_OBJECT_0 ? S_OK : S_FALSE;
}

HRESULT CBaseRenderer::Render(IMediaSample* sample) {
  for (;;) {
    {
      std::unique_lock lock(m_waitLock);
      if (m_state == State_Paused) {
        m_cued = true;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return m_state != State_Paused || m_pin.IsFlushing() || m_stopping; });
      }
      if (m_pin.IsFlushing()) return S_FALSE;
      if (m_state == State_Stopped || m_stopping) return VFW_E_WRONG_STATE;
    }
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    const HRESULT waited = timed ? WaitForRenderTime(start) : S_OK;
    if (waited == S_OK) {
      std::lock_guard lock(m_waitLock);
      if (m_pin.IsFlushing()) return S_FALSE;
      if (m_state == State_Running) break;
    }
  }
  return DoRenderSample(sample);
}

void CBaseRenderer::EndOfStreamReached() {
  {
    std::lock_guard lock(m_waitLock);
    m_cued = true;
    m_eosPending = true;
  }
  m_wake.notify_all();
  OnEndOfStreamReceived();
  SendCompleteIfDue();
}

void CBaseRenderer::SendCompleteIfDue() {
  {
    std::lock_guard lock(m_waitLock);
    if (!m_eosPending || m_completeSent || m_state != State_Running) return;
    m_completeSent = true;
  }
  NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

STDMETHODIMP CBaseRenderer::CRendererInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  m_r->OnNewSegment(tStart, tStop, dRate);
  return S_OK;
}

HRESULT CBaseRenderer::CRendererInputPin::OnEndOfStream() {
  m_r->EndOfStreamReached();
  return S_OK;
}

HRESULT CBaseRenderer::CRendererInputPin::OnBeginFlush() {
  SetEvent(m_r->m_abortEvent);
  m_r->WakeWaiters();
  return S_OK;
}

HRESULT CBaseRenderer::CRendererInputPin::OnEndFlush() {
  {
    std::lock_guard lock(m_r->m_waitLock);
    m_r->m_eosPending = false;
    m_r->m_completeSent = false;
    if (m_r->m_state == State_Paused) m_r->m_cued = false;  // a new sample cues the new position
  }
  if (m_r->m_state == State_Running) ResetEvent(m_r->m_abortEvent);
  m_r->OnFlush();
  return S_OK;
}

}  // namespace corvane::dshow

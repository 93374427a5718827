// The shared part of every filter: states, clock, graph membership and pin lookup.
#include "dshow/baseclasses.h"
#include <algorithm>

namespace corvane::dshow {

// Interface map hook that offers IAMFilterMiscFlags only when the filter reports nonzero flags. pv
// must be the address of the CBaseFilter part itself, as a cast from void* adjusts nothing.
HRESULT WINAPI CBaseFilter::MiscFlagsEntry(void* pv, REFIID, void** ppv, DWORD_PTR) {
  auto* self = static_cast<CBaseFilter*>(pv);
  if (self->MiscFlags() == 0) return E_NOINTERFACE;
  *ppv = static_cast<IAMFilterMiscFlags*>(self);
  self->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = m_clsid;
  return S_OK;
}

// A failing pin does not end the shutdown: the remaining pins and OnInactive still run, the state
// becomes stopped, and the first error is returned.
STDMETHODIMP CBaseFilter::Stop() {
  std::lock_guard lock(m_lock);
  if (m_state == State_Stopped) return S_OK;
  HRESULT result = S_OK;
  for (int i = 0; i < PinCount(); ++i)
    if (CBasePin* pin = PinAt(i); pin && pin->IsConnected()) {
      const HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  const HRESULT hr = OnInactive();
  if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  m_state = State_Stopped;
  return result;
}

STDMETHODIMP CBaseFilter::Pause() {
  std::lock_guard lock(m_lock);
  // Pins are activated only when coming from stopped; pausing a running filter goes straight to
  // OnPaused.
  if (m_state == State_Stopped) {
    for (int i = 0; i < PinCount(); ++i)
      if (CBasePin* pin = PinAt(i); pin && pin->IsConnected())
        if (HRESULT hr = pin->Active(); FAILED(hr)) return hr;
    m_state = State_Paused;
    if (HRESULT hr = OnActive(); FAILED(hr)) return hr;
  }
  m_state = State_Paused;
  return OnPaused();
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  std::lock_guard lock(m_lock);
  // Pause takes m_lock again while this method holds it, so the lock must be recursive.
  if (m_state == State_Stopped)
    if (HRESULT hr = Pause(); FAILED(hr)) return hr;
  // Set before OnRun so that StreamTime already counts from the new start inside it.
  m_tStart = tStart;
  m_state = State_Running;
  return OnRun(tStart);
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_state;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  std::lock_guard lock(m_lock);
  m_clock = pClock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  std::lock_guard lock(m_lock);
  *pClock = m_clock;
  // The caller receives its own reference, or null when no clock is set.
  if (*pClock) (*pClock)->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  std::vector<IPin*> pins;
  {
    std::lock_guard lock(m_lock);
    for (int i = 0; i < PinCount(); ++i)
      if (CBasePin* pin = PinAt(i)) pins.push_back(pin);
  }
  // The lock covers only the gathering of the pins and is released before the enumerator is made.
  return CreatePinEnum(pins, ppEnum);
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!Id || !ppPin) return E_POINTER;
  *ppPin = nullptr;
  std::lock_guard lock(m_lock);
  for (int i = 0; i < PinCount(); ++i)
    if (CBasePin* pin = PinAt(i); pin && pin->Name() == Id) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard lock(m_lock);
  // Leaves room for the terminator; a longer name is cut without an error.
  const size_t n = std::min<size_t>(m_name.size(), MAX_FILTER_NAME - 1);
  std::copy_n(m_name.data(), n, pInfo->achName);
  pInfo->achName[n] = 0;
  pInfo->pGraph = m_graph;
  // The caller must release pGraph.
  if (m_graph) m_graph->AddRef();
  return S_OK;
}

// A null pGraph means the filter is leaving: graph and sink are cleared, and NotifyEvent then
// returns E_NOTIMPL.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  std::lock_guard lock(m_lock);
  m_graph = pGraph;
  m_name = pName ? pName : u"";
  m_sink = nullptr;
  if (pGraph) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
      m_sink = sink;
      sink->Release();  // the graph outlives its membership
    }
  }
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* pTime) {
  if (!pTime) return E_POINTER;
  if (!m_clock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  if (HRESULT hr = m_clock->GetTime(&now); FAILED(hr)) return hr;
  *pTime = now - m_tStart;
  return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
  IMediaEventSink* sink = m_sink;
  if (!sink) return E_NOTIMPL;
  return sink->Notify(code, p1, p2);
}

}  // namespace corvane::dshow

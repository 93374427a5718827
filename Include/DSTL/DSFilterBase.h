// The DirectShow filter base of the core: CBaseFilter<T> (the filter's state record) and
// IBaseFilterImpl<T> (IBaseFilter with IMediaFilter and IPersist), plus IAMFilterMiscFlagsWrapper.
// They keep the graph, the clock, the name and the run state, and hand every state change and the
// joining of a graph to the filter class itself.
//
// T derives from both templates and gives:
//   CRITICAL_SECTION* FilterCS()                              the filter's lock
//   HRESULT Filter_ChangeState(LONG state, REFERENCE_TIME t)  stop (0), pause (1), run (2); called
//                                                             under the lock; stores its outcome
//                                                             with SetState
//   HRESULT Filter_Activate(bool activate)                    joining (true) or leaving a graph
//   static const CLSID& GetObjectCLSID()                      its class identifier
//   the pin set that CPinAccessor<T> reads (DSEnum.h), and its IUnknown.
#pragma once
#include "Base/VxSynchro.h"
#include "DSTL/DSEnum.h"
#include "dshow.h"

namespace VxDSFilter {
// Copies at most MAX_FILTER_NAME - 1 characters of the name and ends it.
void NameCopy(WCHAR* target, LPCWSTR name);
// The filter's pin whose id equals `id` exactly: S_OK with the pin, VFW_E_NOT_FOUND and null
// when no pin has it, or the failure of the enumeration.
HRESULT FindPin(IBaseFilter* filter, LPCWSTR id, IPin** pin);
}  // namespace VxDSFilter

template <class T>
class CBaseFilter {
 public:
  CBaseFilter() { m_wszName[0] = 0; }
  ~CBaseFilter() {
    if (m_pClock) m_pClock->Release();
  }
  CBaseFilter(const CBaseFilter&) = delete;
  CBaseFilter& operator=(const CBaseFilter&) = delete;

  // Stores the new state: 0 and 1 alone, 2 with the start time; any other value changes nothing.
  HRESULT SetState(LONG state, REFERENCE_TIME start) {
    if (state == State_Running) m_tStart = start;
    if (state == State_Stopped || state == State_Paused || state == State_Running)
      __atomic_store_n(&m_State, state, __ATOMIC_RELEASE);
    return S_OK;
  }
  LONG StateGet() const { return __atomic_load_n(&m_State, __ATOMIC_ACQUIRE); }

  WCHAR m_wszName[MAX_FILTER_NAME];     // given when the filter joined a graph, else empty
  IFilterGraph* m_pGraph = nullptr;     // no reference: the graph owns the filter
  IMediaEventSink* m_pEventSink = nullptr;  // the graph's, no reference
  IReferenceClock* m_pClock = nullptr;  // one reference
  LONG m_State = State_Stopped;         // written under the lock, read by GetState without it
  REFERENCE_TIME m_tStart = 0;          // the stream time passed to the last Run
  bool m_bFilterFlag = true;            // for the filter class's own use
};

template <class T>
class ATL_NO_VTABLE IBaseFilterImpl : public IBaseFilter {
 public:
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    if (!pClassID) return E_INVALIDARG;
    *pClassID = T::GetObjectCLSID();
    return S_OK;
  }

  // From running, passes through paused first.
  STDMETHOD(Stop)() override {
    if (LockedState() == State_Running) {
      const HRESULT hr = this->Pause();
      if (FAILED(hr)) return hr;
    }
    CAutoCS lock(Self()->FilterCS());
    return Self()->Filter_ChangeState(State_Stopped, 0);
  }
  STDMETHOD(Pause)() override {
    CAutoCS lock(Self()->FilterCS());
    return Self()->Filter_ChangeState(State_Paused, 0);
  }
  // From stopped, passes through paused first.
  STDMETHOD(Run)(REFERENCE_TIME tStart) override {
    if (LockedState() == State_Stopped) {
      const HRESULT hr = this->Pause();
      if (FAILED(hr)) return hr;
    }
    CAutoCS lock(Self()->FilterCS());
    return Self()->Filter_ChangeState(State_Running, tStart);
  }
  // The state as it stands; never an intermediate-state code.
  STDMETHOD(GetState)(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE* State) override {
    if (!State) return E_POINTER;
    *State = static_cast<FILTER_STATE>(Self()->StateGet());
    return S_OK;
  }

  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) override {
    IReferenceClock* old = nullptr;
    {
      CAutoCS lock(Self()->FilterCS());
      if (pClock != Self()->m_pClock) {
        if (pClock) pClock->AddRef();
        old = Self()->m_pClock;
        Self()->m_pClock = pClock;
      }
    }
    if (old) old->Release();  // outside the lock
    return S_OK;
  }
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) override {
    CAutoCS lock(Self()->FilterCS());
    if (!pClock) return E_POINTER;
    *pClock = Self()->m_pClock;
    if (*pClock) (*pClock)->AddRef();
    return S_OK;
  }

  STDMETHOD(EnumPins)(IEnumPins** ppEnum) override {
    CAutoCS lock(Self()->FilterCS());
    if (!ppEnum) return E_POINTER;
    return CComDSEnum<CPinAccessor<T>, IEnumPins>::Create(Self(), 0, ppEnum);
  }
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) override { return VxDSFilter::FindPin(this, Id, ppPin); }

  // The name and the graph (with a new reference, null outside a graph).
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) override {
    if (!pInfo) return E_INVALIDARG;
    CAutoCS lock(Self()->FilterCS());
    VxDSFilter::NameCopy(pInfo->achName, Self()->m_wszName);
    pInfo->pGraph = Self()->m_pGraph;
    if (pInfo->pGraph) pInfo->pGraph->AddRef();
    return S_OK;
  }

  // Joins (graph given) or leaves (null) a graph; E_FAIL for a second graph. The result is the
  // filter's activation; a failed join leaves the filter outside any graph.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) override {
    T* self = Self();
    CAutoCS lock(self->FilterCS());
    if (self->m_pGraph && pGraph) return E_FAIL;
    LeaveGraph();
    if (pGraph) {
      self->m_pGraph = pGraph;
      IMediaEventSink* sink = nullptr;
      if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
        self->m_pEventSink = sink;  // kept without a reference: the graph outlives its filters
        sink->Release();
      }
      if (pName) VxDSFilter::NameCopy(self->m_wszName, pName);
    }
    const HRESULT hr = self->Filter_Activate(pGraph != nullptr);
    if (pGraph && FAILED(hr)) LeaveGraph();
    return hr;
  }
  STDMETHOD(QueryVendorInfo)(LPWSTR* /*pVendorInfo*/) override { return E_NOTIMPL; }

 private:
  T* Self() { return static_cast<T*>(this); }
  LONG LockedState() {
    CAutoCS lock(Self()->FilterCS());
    return Self()->StateGet();
  }
  void LeaveGraph() {
    Self()->m_pGraph = nullptr;
    Self()->m_pEventSink = nullptr;
    Self()->m_wszName[0] = 0;
  }
};

// IAMFilterMiscFlags with fixed flags (AM_FILTER_MISC_FLAGS_IS_RENDERER: the graph treats the
// filter as a renderer and waits for its end of stream).
template <ULONG Flags>
class ATL_NO_VTABLE IAMFilterMiscFlagsWrapper : public IAMFilterMiscFlags {
 public:
  STDMETHOD_(ULONG, GetMiscFlags)() override { return Flags; }
};

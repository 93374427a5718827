// The filter graph manager: filters and their names, direct and intelligent connection, rendering
// of pins and files, state changes downstream first, the clock and stream time, the event queue
// with its handle, and seeking forwarded to the renderers.
#include <algorithm>
#include <deque>
#include <set>

#include "dshow/baseclasses.h"
#include "dshow/filterregistry.h"
#include "dshow/graph.h"
#include "win/utf.h"
#include "windows.h"

namespace corvane::dshow {
namespace {

constexpr int kMaxConnectDepth = 5;
constexpr REFERENCE_TIME kRunDelay = 100000;  // 10 ms for the filters to start before time zero

bool EndsWithNoCase(std::u16string_view text, std::u16string_view tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char16_t a = text[text.size() - tail.size() + i], b = tail[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (a != b) return false;
  }
  return true;
}

std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION wanted, bool freeOnly) {
  std::vector<CComPtr<IPin>> out;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return out;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    CComPtr<IPin> peer;
    const bool fits = SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted &&
                      (!freeOnly || FAILED(pin->ConnectedTo(&peer)));
    if (fits) out.emplace_back(pin);
    pin->Release();
  }
  return out;
}

std::vector<CMediaType> TypesOf(IPin* pin) {
  std::vector<CMediaType> out;
  CComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return out;
  AM_MEDIA_TYPE* mt = nullptr;
  while (types->Next(1, &mt, nullptr) == S_OK) {
    out.emplace_back(*mt);
    DeleteMediaType(mt);
  }
  return out;
}

CComPtr<IBaseFilter> FilterOfPin(IPin* pin) {
  PIN_INFO info{};
  CComPtr<IBaseFilter> filter;
  if (SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter) filter.Attach(info.pFilter);
  return filter;
}

bool IsRenderer(IBaseFilter* filter) {
  CComQIPtr<IAMFilterMiscFlags> flags(filter);
  return flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER);
}

class CFilterGraph : public IGraphBuilder,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaEventSink,
                     public IMediaSeeking,
                     public IMediaFilter,
                     public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CFilterGraph)
  COM_INTERFACE_ENTRY(IGraphBuilder)
  COM_INTERFACE_ENTRY(IFilterGraph)
  COM_INTERFACE_ENTRY(IMediaControl)
  COM_INTERFACE_ENTRY2(IDispatch, IMediaControl)
  COM_INTERFACE_ENTRY(IMediaEventEx)
  COM_INTERFACE_ENTRY(IMediaEvent)
  COM_INTERFACE_ENTRY(IMediaEventSink)
  COM_INTERFACE_ENTRY(IMediaSeeking)
  COM_INTERFACE_ENTRY(IMediaFilter)
  COM_INTERFACE_ENTRY(IPersist)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return m_event ? S_OK : E_OUTOFMEMORY;
  }
  void FinalRelease() {
    Stop();
    while (!m_filters.empty()) RemoveFilter(m_filters.back().filter);
    CloseHandle(m_event);
  }

  // ---- IFilterGraph ----
  STDMETHOD(AddFilter)(IBaseFilter* filter, LPCWSTR name) override {
    if (!filter) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    if (Find(filter)) return VFW_E_DUPLICATE_NAME;
    std::u16string unique = name ? name : u"";
    if (unique.empty()) unique = u"Filter";
    HRESULT result = S_OK;
    if (FindByName(unique)) {
      result = VFW_S_DUPLICATE_NAME;
      for (int n = 1;; ++n) {
        char16_t suffix[8];
        const std::string digits = std::to_string(n + 10000).substr(1);
        std::copy(digits.begin(), digits.end(), suffix);
        const std::u16string candidate = unique + u" " + std::u16string(suffix, digits.size());
        if (!FindByName(candidate)) {
          unique = candidate;
          break;
        }
      }
    }
    if (unique.size() >= MAX_FILTER_NAME) unique.resize(MAX_FILTER_NAME - 1);
    if (HRESULT hr = filter->JoinFilterGraph(this, unique.c_str()); FAILED(hr)) return hr;
    m_filters.push_back({CComPtr<IBaseFilter>(filter), unique});
    if (m_clock) filter->SetSyncSource(m_clock);
    return result;
  }

  STDMETHOD(RemoveFilter)(IBaseFilter* filter) override {
    if (!filter) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter == filter; });
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    CComPtr<IBaseFilter> keep = filter;
    if (m_state != State_Stopped) filter->Stop();
    for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
      for (auto& pin : PinsOf(filter, dir, false)) DisconnectBoth(pin);
    m_filters.erase(it);
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    return S_OK;
  }

  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) override {
    std::lock_guard lock(m_graphLock);
    std::vector<IBaseFilter*> list;
    for (auto& e : m_filters) list.push_back(e.filter);
    return CreateFilterEnum(list, ppEnum);
  }

  STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter** ppFilter) override {
    if (!name || !ppFilter) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    *ppFilter = FindByName(name);
    if (!*ppFilter) return VFW_E_NOT_FOUND;
    (*ppFilter)->AddRef();
    return S_OK;
  }

  STDMETHOD(ConnectDirect)(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) override {
    if (!out || !in) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!InGraph(out) || !InGraph(in)) return VFW_E_NOT_IN_GRAPH;
    PIN_DIRECTION dOut, dIn;
    if (FAILED(out->QueryDirection(&dOut)) || FAILED(in->QueryDirection(&dIn)) || dOut != PINDIR_OUTPUT ||
        dIn != PINDIR_INPUT)
      return VFW_E_INVALID_DIRECTION;
    if (FilterOfPin(out) == FilterOfPin(in)) return VFW_E_CIRCULAR_GRAPH;
    return out->Connect(in, pmt);
  }

  STDMETHOD(Reconnect)(IPin* pin) override {
    if (!pin) return E_POINTER;
    CComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(&peer))) return VFW_E_NOT_CONNECTED;
    CMediaType mt;
    pin->ConnectionMediaType(&mt);
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    IPin* out = dir == PINDIR_OUTPUT ? pin : peer.p;
    IPin* in = dir == PINDIR_OUTPUT ? peer.p : pin;
    out->Disconnect();
    in->Disconnect();
    return ConnectDirect(out, in, &mt);
  }

  STDMETHOD(Disconnect)(IPin* pin) override {
    if (!pin) return E_POINTER;
    return pin->Disconnect();
  }

  STDMETHOD(SetDefaultSyncSource)() override {
    CComPtr<IReferenceClock> clock;
    {
      std::lock_guard lock(m_graphLock);
      for (auto& f : DownstreamFirst())
        if (SUCCEEDED(f->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock)))) break;
    }
    if (!clock)
      if (HRESULT hr = CreateSystemClock(&clock); FAILED(hr)) return hr;
    return SetSyncSource(clock);
  }

  // ---- IGraphBuilder ----
  STDMETHOD(Connect)(IPin* out, IPin* in) override {
    if (!out || !in) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    return ConnectVia(out, in, 0);
  }

  STDMETHOD(Render)(IPin* out) override {
    if (!out) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    PIN_DIRECTION dir;
    if (FAILED(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    CComPtr<IPin> peer;
    if (SUCCEEDED(out->ConnectedTo(&peer))) return VFW_E_ALREADY_CONNECTED;
    return RenderPin(out, 0);
  }

  STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR) override {
    if (!file) return E_POINTER;
    // Saved graphs (structured storage) are not read on this platform.
    if (EndsWithNoCase(file, u".grf")) return VFW_E_INVALID_FILE_FORMAT;
    CComPtr<IBaseFilter> source;
    if (HRESULT hr = AddSourceFilter(file, file, &source); FAILED(hr)) return hr;
    std::lock_guard lock(m_graphLock);
    const HRESULT hr = RenderOutputs(source, 0);
    if (FAILED(hr)) RemoveFilter(source);
    return hr;
  }

  STDMETHOD(AddSourceFilter)(LPCWSTR file, LPCWSTR name, IBaseFilter** ppFilter) override {
    if (!file || !ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    CComPtr<IBaseFilter> source;
    HRESULT hr = CoCreateInstance(SourceClassFor(file), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&source));
    if (FAILED(hr)) return hr;
    CComQIPtr<IFileSourceFilter> load(source);
    if (!load) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    if (hr = AddFilter(source, name ? name : file); FAILED(hr)) return hr;
    if (hr = load->Load(file, nullptr); FAILED(hr)) {
      RemoveFilter(source);
      return hr;
    }
    *ppFilter = source.Detach();
    return S_OK;
  }

  STDMETHOD(SetLogFile)(DWORD_PTR) override { return S_OK; }
  STDMETHOD(Abort)() override {
    m_abort = true;
    return S_OK;
  }
  STDMETHOD(ShouldOperationContinue)() override { return m_abort ? S_FALSE : S_OK; }

  // ---- IDispatch (the automation interfaces are not described by a type library here) ----
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override {
    if (pctinfo) *pctinfo = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IMediaControl / IMediaFilter ----
  STDMETHOD(Run)() override { return Run(0); }

  STDMETHOD(Run)(REFERENCE_TIME tStart) override {
    std::lock_guard lock(m_graphLock);
    if (m_state == State_Running) return S_OK;
    if (m_state == State_Stopped)
      if (HRESULT hr = Pause(); FAILED(hr)) return hr;
    if (!m_clock && !m_noClock)
      if (HRESULT hr = SetDefaultSyncSource(); FAILED(hr)) return hr;
    REFERENCE_TIME now = 0;
    if (m_clock) m_clock->GetTime(&now);
    m_tStart = tStart ? tStart : (m_clock ? now + kRunDelay - m_pausedStreamTime : 0);
    for (auto& f : DownstreamFirst())
      if (HRESULT hr = f->Run(m_tStart); FAILED(hr)) return hr;
    m_state = State_Running;
    return S_OK;
  }

  STDMETHOD(Pause)() override {
    std::lock_guard lock(m_graphLock);
    if (m_state == State_Paused) return S_OK;
    if (m_state == State_Stopped) ResetCompletion();
    if (m_state == State_Running && m_clock) {
      REFERENCE_TIME now = 0;
      m_clock->GetTime(&now);
      m_pausedStreamTime = std::max<REFERENCE_TIME>(0, now - m_tStart);
    }
    for (auto& f : DownstreamFirst())
      if (HRESULT hr = f->Pause(); FAILED(hr)) return hr;
    m_state = State_Paused;
    return S_FALSE == PollState(0) ? S_FALSE : S_OK;
  }

  STDMETHOD(Stop)() override {
    std::lock_guard lock(m_graphLock);
    if (m_state == State_Stopped) return S_OK;
    HRESULT result = S_OK;
    for (auto& f : DownstreamFirst())
      if (HRESULT hr = f->Stop(); FAILED(hr) && SUCCEEDED(result)) result = hr;
    m_state = State_Stopped;
    m_pausedStreamTime = 0;
    return result;
  }

  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) override {
    FILTER_STATE state;
    const HRESULT hr = GetState(static_cast<DWORD>(msTimeout), &state);
    if (pfs) *pfs = state;
    return pfs ? hr : E_POINTER;
  }

  STDMETHOD(GetState)(DWORD timeout, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    std::vector<CComPtr<IBaseFilter>> filters;
    {
      std::lock_guard lock(m_graphLock);
      *state = m_state;
      filters = DownstreamFirst();
    }
    const DWORD begin = GetTickCount();
    HRESULT result = S_OK;
    for (auto& f : filters) {
      const DWORD spent = GetTickCount() - begin;
      const DWORD left = timeout == INFINITE ? INFINITE : (spent < timeout ? timeout - spent : 0);
      FILTER_STATE fs;
      const HRESULT hr = f->GetState(left, &fs);
      if (FAILED(hr)) return hr;
      if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
      else if (hr == VFW_S_CANT_CUE && result == S_OK) result = hr;
    }
    return result;
  }

  STDMETHOD(RenderFile)(BSTR file) override { return RenderFile(file, nullptr); }
  STDMETHOD(AddSourceFilter)(BSTR, IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_FilterCollection)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_RegFilterCollection)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(StopWhenReady)() override {
    if (HRESULT hr = Pause(); FAILED(hr)) return hr;
    FILTER_STATE state;
    GetState(static_cast<DWORD>(INFINITE), &state);
    return Stop();
  }

  STDMETHOD(SetSyncSource)(IReferenceClock* clock) override {
    std::lock_guard lock(m_graphLock);
    m_clock = clock;
    m_noClock = clock == nullptr;
    for (auto& e : m_filters) e.filter->SetSyncSource(clock);
    return S_OK;
  }
  STDMETHOD(GetSyncSource)(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    *clock = m_clock;
    if (*clock) (*clock)->AddRef();
    return S_OK;
  }
  STDMETHOD(GetClassID)(CLSID* id) override {
    if (!id) return E_POINTER;
    *id = CLSID_FilterGraph;
    return S_OK;
  }

  // ---- IMediaEvent(Ex) ----
  STDMETHOD(GetEventHandle)(OAEVENT* h) override {
    if (!h) return E_POINTER;
    *h = reinterpret_cast<OAEVENT>(m_event);
    return S_OK;
  }
  STDMETHOD(GetEvent)(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG msTimeout) override {
    if (!code || !p1 || !p2) return E_POINTER;
    const DWORD begin = GetTickCount();
    for (;;) {
      {
        std::lock_guard lock(m_eventLock);
        if (!m_events.empty()) {
          const Event e = m_events.front();
          m_events.pop_front();
          if (m_events.empty()) ResetEvent(m_event);
          *code = e.code;
          *p1 = e.p1;
          *p2 = e.p2;
          return S_OK;
        }
      }
      const DWORD spent = GetTickCount() - begin;
      if (msTimeout >= 0 && spent >= static_cast<DWORD>(msTimeout)) break;
      const DWORD left = msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout) - spent;
      if (WaitForSingleObject(m_event, left) != WAIT_OBJECT_0) break;
    }
    *code = 0;
    *p1 = *p2 = 0;
    return E_ABORT;
  }
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* evCode) override {
    if (!evCode) return E_POINTER;
    *evCode = 0;
    const DWORD begin = GetTickCount();
    for (;;) {
      const DWORD spent = GetTickCount() - begin;
      LONG left = msTimeout < 0 ? -1 : (spent < static_cast<DWORD>(msTimeout) ? msTimeout - static_cast<LONG>(spent) : 0);
      LONG code;
      LONG_PTR p1, p2;
      if (GetEvent(&code, &p1, &p2, left) != S_OK) return E_ABORT;
      if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
        *evCode = code;
        return S_OK;
      }
    }
  }
  STDMETHOD(CancelDefaultHandling)(LONG code) override {
    if (code != EC_COMPLETE) return E_INVALIDARG;
    m_defaultComplete = false;
    return S_OK;
  }
  STDMETHOD(RestoreDefaultHandling)(LONG code) override {
    if (code != EC_COMPLETE) return E_INVALIDARG;
    m_defaultComplete = true;
    return S_OK;
  }
  STDMETHOD(FreeEventParams)(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  STDMETHOD(SetNotifyWindow)(OAHWND, LONG, LONG_PTR) override { return S_OK; }
  STDMETHOD(SetNotifyFlags)(LONG flags) override {
    if (flags & ~1) return E_INVALIDARG;
    std::lock_guard lock(m_eventLock);
    m_noNotify = flags & 1;
    if (m_noNotify) {
      m_events.clear();
      ResetEvent(m_event);
    }
    return S_OK;
  }
  STDMETHOD(GetNotifyFlags)(LONG* flags) override {
    if (!flags) return E_POINTER;
    *flags = m_noNotify ? 1 : 0;
    return S_OK;
  }

  // ---- IMediaEventSink ----
  STDMETHOD(Notify)(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    std::lock_guard lock(m_eventLock);
    if (code == EC_COMPLETE && m_defaultComplete) {
      // One completion for the graph, when every renderer has ended its stream.
      m_completed.insert(p2);
      if (m_completed.size() < m_rendererCount || m_completeQueued) return S_OK;
      m_completeQueued = true;
      p1 = S_OK;
      p2 = 0;
    }
    if (m_noNotify) return S_OK;
    m_events.push_back({code, p1, p2});
    SetEvent(m_event);
    return S_OK;
  }

  // ---- IMediaSeeking: forwarded to every renderer that seeks ----
  STDMETHOD(GetCapabilities)(DWORD* caps) override { return First([&](IMediaSeeking* s) { return s->GetCapabilities(caps); }); }
  STDMETHOD(CheckCapabilities)(DWORD* caps) override { return First([&](IMediaSeeking* s) { return s->CheckCapabilities(caps); }); }
  STDMETHOD(IsFormatSupported)(const GUID* f) override { return MediaTimeFormat::IsSupported(f); }
  STDMETHOD(QueryPreferredFormat)(GUID* f) override { return MediaTimeFormat::Get(f); }
  STDMETHOD(GetTimeFormat)(GUID* f) override { return MediaTimeFormat::Get(f); }
  STDMETHOD(IsUsingTimeFormat)(const GUID* f) override { return MediaTimeFormat::IsSupported(f); }
  STDMETHOD(SetTimeFormat)(const GUID* f) override { return MediaTimeFormat::Set(f); }
  STDMETHOD(GetDuration)(LONGLONG* d) override {
    if (!d) return E_POINTER;
    *d = 0;
    HRESULT result = E_NOTIMPL;
    for (auto& s : Seekers()) {
      LONGLONG one = 0;
      if (SUCCEEDED(s->GetDuration(&one))) {
        *d = std::max(*d, one);
        result = S_OK;
      }
    }
    return result;
  }
  STDMETHOD(GetStopPosition)(LONGLONG* p) override { return First([&](IMediaSeeking* s) { return s->GetStopPosition(p); }); }
  STDMETHOD(GetCurrentPosition)(LONGLONG* p) override {
    if (!p) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    REFERENCE_TIME stream = m_pausedStreamTime;
    if (m_state == State_Running && m_clock) {
      REFERENCE_TIME now = 0;
      m_clock->GetTime(&now);
      stream = std::max<REFERENCE_TIME>(0, now - m_tStart);
    }
    *p = m_seekBase + static_cast<LONGLONG>(stream * m_rate);
    return S_OK;
  }
  STDMETHOD(ConvertTimeFormat)(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) override {
    if (!target) return E_POINTER;
    const bool ok = (!tf || IsEqualGUID(*tf, TIME_FORMAT_MEDIA_TIME)) && (!sf || IsEqualGUID(*sf, TIME_FORMAT_MEDIA_TIME));
    if (!ok) return E_INVALIDARG;
    *target = source;
    return S_OK;
  }
  STDMETHOD(SetPositions)(LONGLONG* current, DWORD cflags, LONGLONG* stop, DWORD sflags) override {
    std::lock_guard lock(m_graphLock);
    const auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;
    const FILTER_STATE was = m_state;
    if (was == State_Running) Pause();
    HRESULT result = S_OK;
    for (auto& s : seekers) {
      LONGLONG c = current ? *current : 0, t = stop ? *stop : 0;
      const HRESULT hr = s->SetPositions(current ? &c : nullptr, cflags, stop ? &t : nullptr, sflags);
      if (FAILED(hr)) result = hr;
    }
    if ((cflags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning && current) {
      m_seekBase = *current;
      m_pausedStreamTime = 0;
      ResetCompletion();
    }
    if (was == State_Running) Run(0);
    return result;
  }
  STDMETHOD(GetPositions)(LONGLONG* current, LONGLONG* stop) override {
    if (current) GetCurrentPosition(current);
    if (stop) GetStopPosition(stop);
    return S_OK;
  }
  STDMETHOD(GetAvailable)(LONGLONG* e, LONGLONG* l) override { return First([&](IMediaSeeking* s) { return s->GetAvailable(e, l); }); }
  STDMETHOD(SetRate)(double rate) override {
    if (rate <= 0) return E_INVALIDARG;
    HRESULT result = E_NOTIMPL;
    for (auto& s : Seekers()) result = s->SetRate(rate);
    if (SUCCEEDED(result)) m_rate = rate;
    return result;
  }
  STDMETHOD(GetRate)(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = m_rate;
    return S_OK;
  }
  STDMETHOD(GetPreroll)(LONGLONG* p) override {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
  }

 private:
  struct Entry {
    CComPtr<IBaseFilter> filter;
    std::u16string name;
  };
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
  };

  IBaseFilter* Find(IBaseFilter* f) {
    for (auto& e : m_filters)
      if (e.filter == f) return e.filter;
    return nullptr;
  }
  IBaseFilter* FindByName(const std::u16string& name) {
    for (auto& e : m_filters)
      if (e.name == name) return e.filter;
    return nullptr;
  }
  bool InGraph(IPin* pin) {
    CComPtr<IBaseFilter> f = FilterOfPin(pin);
    return f && Find(f);
  }

  // Filters ordered so that each comes before the filters upstream of it.
  std::vector<CComPtr<IBaseFilter>> DownstreamFirst() {
    std::vector<CComPtr<IBaseFilter>> order, left;
    for (auto& e : m_filters) left.push_back(e.filter);
    while (!left.empty()) {
      bool progressed = false;
      for (size_t i = 0; i < left.size(); ++i) {
        bool ready = true;
        for (auto& out : PinsOf(left[i], PINDIR_OUTPUT, false)) {
          CComPtr<IPin> peer;
          if (FAILED(out->ConnectedTo(&peer))) continue;
          CComPtr<IBaseFilter> down = FilterOfPin(peer);
          if (std::any_of(left.begin(), left.end(), [&](auto& l) { return l == down; })) ready = false;
        }
        if (ready) {
          order.push_back(left[i]);
          left.erase(left.begin() + static_cast<long>(i));
          progressed = true;
          break;
        }
      }
      if (!progressed) {  // a cycle: keep the rest in their order
        for (auto& l : left) order.push_back(l);
        break;
      }
    }
    return order;
  }

  std::vector<CComPtr<IMediaSeeking>> Seekers() {
    std::lock_guard lock(m_graphLock);
    std::vector<CComPtr<IMediaSeeking>> out;
    for (auto& e : m_filters) {
      if (!IsRenderer(e.filter)) continue;
      CComQIPtr<IMediaSeeking> s(e.filter);
      if (s) out.push_back(s);
    }
    return out;
  }
  template <class F>
  HRESULT First(F call) {
    for (auto& s : Seekers())
      if (HRESULT hr = call(s); SUCCEEDED(hr)) return hr;
    return E_NOTIMPL;
  }

  void ResetCompletion() {
    std::lock_guard lock(m_eventLock);
    m_rendererCount = 0;
    for (auto& e : m_filters)
      if (IsRenderer(e.filter)) ++m_rendererCount;
    m_completed.clear();
    m_completeQueued = false;
  }

  HRESULT PollState(DWORD timeout) {
    FILTER_STATE s;
    return GetState(timeout, &s) == VFW_S_STATE_INTERMEDIATE ? S_FALSE : S_OK;
  }

  static void DisconnectBoth(IPin* pin) {
    CComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(&peer))) peer->Disconnect();
    pin->Disconnect();
  }

  // Windows Media files go to the ASF reader (this layer's splitter under that id), the rest to
  // the file splitter.
  static CLSID SourceClassFor(const std::u16string& file) {
    for (const char16_t* ext : {u".asf", u".wmv", u".wma"})
      if (EndsWithNoCase(file, ext)) return CLSID_WMAsfReader;
    return CLSID_CorvaneFileSplitter;
  }

  // Creates a registered filter and adds it under its friendly name.
  HRESULT AddRegistered(const RegisteredFilter& reg, IBaseFilter** out) {
    CComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(reg.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) return hr;
    if (hr = AddFilter(filter, reg.friendlyName.c_str()); FAILED(hr)) return hr;
    *out = filter.Detach();
    return S_OK;
  }

  // Connects `out` to the first free input of `filter` that takes it, directly.
  HRESULT ConnectToFilter(IPin* out, IBaseFilter* filter, CComPtr<IPin>* used) {
    for (auto& in : PinsOf(filter, PINDIR_INPUT, true))
      if (SUCCEEDED(ConnectDirect(out, in, nullptr))) {
        if (used) *used = in;
        return S_OK;
      }
    return VFW_E_CANNOT_CONNECT;
  }

  // Registered filters for the types an output pin offers, highest merit first, each once.
  std::vector<RegisteredFilter> CandidatesFor(IPin* out) {
    std::vector<RegisteredFilter> list;
    std::set<std::u16string> seen;
    for (const CMediaType& mt : TypesOf(out))
      for (RegisteredFilter& reg : FiltersAccepting(mt.majortype, mt.subtype)) {
        char16_t text[40];
        StringFromGUID2(reg.clsid, text, 40);
        if (seen.insert(text).second) list.push_back(std::move(reg));
      }
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.merit > b.merit; });
    return list;
  }

  HRESULT ConnectVia(IPin* out, IPin* in, int depth) {
    if (SUCCEEDED(ConnectDirect(out, in, nullptr))) return S_OK;
    if (depth >= kMaxConnectDepth) return VFW_E_CANNOT_CONNECT;
    CComPtr<IBaseFilter> target = FilterOfPin(in);
    CLSID targetClass{};
    if (CComQIPtr<IPersist> p(target); p) p->GetClassID(&targetClass);
    for (const RegisteredFilter& reg : CandidatesFor(out)) {
      if (IsEqualCLSID(reg.clsid, targetClass)) continue;
      CComPtr<IBaseFilter> middle;
      if (FAILED(AddRegistered(reg, &middle))) continue;
      if (SUCCEEDED(ConnectToFilter(out, middle, nullptr)))
        for (auto& next : PinsOf(middle, PINDIR_OUTPUT, true))
          if (SUCCEEDED(ConnectVia(next, in, depth + 1))) return S_OK;
      RemoveFilter(middle);
    }
    return VFW_E_CANNOT_CONNECT;
  }

  // Renders every free output of a filter: S_OK when all were rendered, VFW_S_PARTIAL_RENDER when
  // some, the failure of the first when none (a filter without outputs is complete).
  HRESULT RenderOutputs(IBaseFilter* filter, int depth) {
    const auto outs = PinsOf(filter, PINDIR_OUTPUT, true);
    if (outs.empty()) return S_OK;
    int rendered = 0;
    HRESULT firstFailure = S_OK;
    for (auto& out : outs) {
      const HRESULT hr = RenderPin(out, depth);
      if (SUCCEEDED(hr))
        ++rendered;
      else if (firstFailure == S_OK)
        firstFailure = hr;
    }
    if (rendered == 0) return firstFailure == VFW_E_CANNOT_CONNECT ? VFW_E_CANNOT_RENDER : firstFailure;
    return rendered == static_cast<int>(outs.size()) ? S_OK : VFW_S_PARTIAL_RENDER;
  }

  HRESULT RenderPin(IPin* out, int depth) {
    if (depth >= kMaxConnectDepth) return VFW_E_CANNOT_RENDER;
    CComPtr<IBaseFilter> own = FilterOfPin(out);
    // Filters already in the graph with a free input come first.
    for (auto& e : std::vector<Entry>(m_filters)) {
      if (e.filter == own) continue;
      if (FAILED(ConnectToFilter(out, e.filter, nullptr))) continue;
      if (SUCCEEDED(RenderOutputs(e.filter, depth + 1))) return S_OK;
      DisconnectBoth(out);
    }
    for (const RegisteredFilter& reg : CandidatesFor(out)) {
      CComPtr<IBaseFilter> next;
      if (FAILED(AddRegistered(reg, &next))) continue;
      if (SUCCEEDED(ConnectToFilter(out, next, nullptr))) {
        const auto before = Snapshot();
        if (SUCCEEDED(RenderOutputs(next, depth + 1))) return S_OK;
        RemoveAddedSince(before);
      }
      RemoveFilter(next);
    }
    return VFW_E_CANNOT_RENDER;
  }

  std::vector<IBaseFilter*> Snapshot() {
    std::vector<IBaseFilter*> list;
    for (auto& e : m_filters) list.push_back(e.filter);
    return list;
  }
  void RemoveAddedSince(const std::vector<IBaseFilter*>& before) {
    for (auto& e : std::vector<Entry>(m_filters))
      if (std::find(before.begin(), before.end(), e.filter.p) == before.end()) RemoveFilter(e.filter);
  }

  std::recursive_mutex m_graphLock;
  std::vector<Entry> m_filters;
  FILTER_STATE m_state = State_Stopped;
  CComPtr<IReferenceClock> m_clock;
  bool m_noClock = false;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_pausedStreamTime = 0;
  LONGLONG m_seekBase = 0;
  double m_rate = 1.0;
  bool m_abort = false;

  std::mutex m_eventLock;
  HANDLE m_event = nullptr;
  std::deque<Event> m_events;
  bool m_defaultComplete = true;
  bool m_noNotify = false;
  size_t m_rendererCount = 0;
  std::set<LONG_PTR> m_completed;
  bool m_completeQueued = false;
};

// The graph manager under its two class ids. Both run filters on the callers' threads and the
// filters' own streaming threads; the graph has no window or worker thread of its own here.
class CFilterGraphClass : public CFilterGraph, public CComCoClass<CFilterGraphClass, &CLSID_FilterGraph> {
 public:
  DECLARE_NOT_AGGREGATABLE(CFilterGraphClass)
};
class CFilterGraphNoThreadClass : public CFilterGraph,
                                  public CComCoClass<CFilterGraphNoThreadClass, &CLSID_FilterGraphNoThread> {
 public:
  DECLARE_NOT_AGGREGATABLE(CFilterGraphNoThreadClass)
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_FilterGraph, CFilterGraphClass)
OBJECT_ENTRY_AUTO(CLSID_FilterGraphNoThread, CFilterGraphNoThreadClass)

HRESULT RegisterGraphInRot(IUnknown* graph, DWORD* cookie) {
  if (!graph || !cookie) return E_POINTER;
  *cookie = 0;
  CComPtr<IRunningObjectTable> rot;
  if (HRESULT hr = GetRunningObjectTable(0, &rot); FAILED(hr)) return hr;
  char name[64];
  snprintf(name, sizeof(name), "FilterGraph %08x pid %08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(graph)),
           static_cast<unsigned>(GetCurrentProcessId()));
  CComPtr<IMoniker> moniker;
  if (HRESULT hr = CreateItemMoniker(u"!", corvane::win::ToUtf16(name).c_str(), &moniker); FAILED(hr)) return hr;
  return rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph, moniker, cookie);
}

HRESULT RevokeGraphFromRot(DWORD cookie) {
  CComPtr<IRunningObjectTable> rot;
  if (HRESULT hr = GetRunningObjectTable(0, &rot); FAILED(hr)) return hr;
  return rot->Revoke(cookie);
}

}  // namespace corvane::dshow

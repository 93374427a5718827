// The filter, pin, renderer and seeking machinery that every filter of this layer (and the tests'
// own filters) is built on: states, connection with media-type negotiation, allocator choice,
// delivery, flush, new segment and end of stream.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "atlcom.h"
#include "dshow/errors.h"
#include "dshow/filters.h"
#include "dshow/uuids.h"

namespace corvane::dshow {

// An AM_MEDIA_TYPE that owns its format block.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  CMediaType(const AM_MEDIA_TYPE& mt);  // NOLINT: copies like the record
  CMediaType(const CMediaType& mt);
  CMediaType& operator=(const AM_MEDIA_TYPE& mt);
  CMediaType& operator=(const CMediaType& mt);
  ~CMediaType();

  void Clear();
  bool IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }
  // A format block of `size` zeroed bytes; null when it cannot be made.
  BYTE* AllocFormat(ULONG size);
  // True when the partial type (null GUIDs match anything) fits this one.
  bool MatchesPartial(const AM_MEDIA_TYPE* partial) const;
  bool operator==(const AM_MEDIA_TYPE& other) const;
};

// The record copied into task memory for an enumerator.
AM_MEDIA_TYPE* NewTaskMediaType(const AM_MEDIA_TYPE& mt);

// Media type enumerator over a snapshot of types.
HRESULT CreateMediaTypeEnum(std::vector<CMediaType> types, IEnumMediaTypes** ppEnum);
// Pin and filter enumerators over a snapshot (each item holds a reference).
HRESULT CreatePinEnum(const std::vector<IPin*>& pins, IEnumPins** ppEnum);
HRESULT CreateFilterEnum(const std::vector<IBaseFilter*>& filters, IEnumFilters** ppEnum);
// The standard memory allocator (also reachable as CLSID_MemoryAllocator).
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
// The system reference clock.
HRESULT CreateSystemClock(IReferenceClock** ppClock);

class CBasePin;

// The shared part of a filter: state, clock, graph membership and the pins it names.
class CBaseFilter : public IBaseFilter, public IAMFilterMiscFlags, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CBaseFilter)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY(IMediaFilter)
  COM_INTERFACE_ENTRY(IPersist)
  COM_INTERFACE_ENTRY_FUNC(IID_IAMFilterMiscFlags, 0, &CBaseFilter::MiscFlagsEntry)
  END_COM_MAP()

  explicit CBaseFilter(const CLSID& clsid) : m_clsid(clsid) {}
  virtual ~CBaseFilter() = default;

  // IPersist
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  // IMediaFilter
  STDMETHOD(Stop)() override;
  STDMETHOD(Pause)() override;
  STDMETHOD(Run)(REFERENCE_TIME tStart) override;
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) override;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) override;
  // IBaseFilter
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) override;
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) override;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) override;
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) override;
  // IAMFilterMiscFlags: answered only by filters whose MiscFlags() is not 0.
  STDMETHOD_(ULONG, GetMiscFlags)() override { return MiscFlags(); }

  // The pins, in the filter's order.
  virtual int PinCount() = 0;
  virtual CBasePin* PinAt(int index) = 0;

  FILTER_STATE State() const { return m_state; }
  REFERENCE_TIME StartTime() const { return m_tStart; }
  // Stream time now: clock time minus the run start; E_FAIL without a clock or when not running.
  HRESULT StreamTime(REFERENCE_TIME* pTime);
  IReferenceClock* Clock() const { return m_clock; }
  IFilterGraph* Graph() const { return m_graph; }
  // Hands an event to the graph's event sink; E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2);
  std::recursive_mutex& FilterLock() { return m_lock; }

 protected:
  virtual ULONG MiscFlags() { return 0; }
  // Hooks around the state changes, under the filter lock (pins are already (in)active).
  virtual HRESULT OnActive() { return S_OK; }
  virtual HRESULT OnInactive() { return S_OK; }
  virtual HRESULT OnRun(REFERENCE_TIME) { return S_OK; }
  virtual HRESULT OnPaused() { return S_OK; }

  std::recursive_mutex m_lock;
  std::atomic<FILTER_STATE> m_state{State_Stopped};
  REFERENCE_TIME m_tStart = 0;
  CComPtr<IReferenceClock> m_clock;
  IFilterGraph* m_graph = nullptr;  // not counted: the graph holds the filter
  IMediaEventSink* m_sink = nullptr;  // not counted, same reason
  std::u16string m_name;
  CLSID m_clsid;

 private:
  static HRESULT WINAPI MiscFlagsEntry(void* pv, REFIID riid, void** ppv, DWORD_PTR);
};

// A pin: connection, negotiation and the stream calls. Its references count on its filter.
class CBasePin : public IPin {
 public:
  CBasePin(CBaseFilter* filter, std::u16string name, PIN_DIRECTION dir)
      : m_filter(filter), m_pinName(std::move(name)), m_dir(dir) {}
  virtual ~CBasePin() = default;
  CBasePin(const CBasePin&) = delete;
  CBasePin& operator=(const CBasePin&) = delete;

  // IUnknown: counted on the filter.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  // IPin
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(Disconnect)() override;
  STDMETHOD(ConnectedTo)(IPin** pPin) override;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) override;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) override;
  STDMETHOD(QueryId)(LPWSTR* Id) override;
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) override;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) override;
  STDMETHOD(EndOfStream)() override { return E_UNEXPECTED; }
  STDMETHOD(BeginFlush)() override { return E_UNEXPECTED; }
  STDMETHOD(EndFlush)() override { return E_UNEXPECTED; }
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // The types this pin accepts (S_OK) and the ones it proposes, in order (S_FALSE past the end).
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetMediaType(int index, CMediaType* pmt);
  // Called when the pin's filter leaves or enters the stopped state.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }

  bool IsConnected() const { return m_connected != nullptr; }
  IPin* ConnectedPin() const { return m_connected; }
  const CMediaType& MediaType() const { return m_mt; }
  const std::u16string& Name() const { return m_pinName; }
  PIN_DIRECTION Direction() const { return m_dir; }
  CBaseFilter* Filter() const { return m_filter; }
  REFERENCE_TIME SegmentStart() const { return m_segStart; }
  double SegmentRate() const { return m_segRate; }

 protected:
  // Interfaces the pin answers beyond IUnknown and IPin.
  virtual void* FindInterface(REFIID riid);
  // After a type was agreed with the peer: allocator choice and the like; a failure undoes it.
  virtual HRESULT CompleteConnect(IPin* pReceivePin) { return S_OK; }
  virtual void BreakConnect() {}
  HRESULT AttemptConnection(IPin* pReceivePin, const AM_MEDIA_TYPE& mt);
  HRESULT TryTypesOf(IPin* pReceivePin, IPin* pTypeSource, const AM_MEDIA_TYPE* partial);
  bool FilterStopped() const { return m_filter->State() == State_Stopped; }

  CBaseFilter* m_filter;
  std::u16string m_pinName;
  PIN_DIRECTION m_dir;
  CComPtr<IPin> m_connected;
  CMediaType m_mt;
  REFERENCE_TIME m_segStart = 0;
  REFERENCE_TIME m_segStop = 0x7FFFFFFFFFFFFFFFLL;
  double m_segRate = 1.0;
};

// An output pin that delivers samples through its peer's IMemInputPin and an agreed allocator.
class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(CBaseFilter* filter, std::u16string name) : CBasePin(filter, std::move(name), PINDIR_OUTPUT) {}

  // The buffer count and size this pin needs for the agreed type.
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) = 0;
  HRESULT Active() override;
  HRESULT Inactive() override;

  HRESULT GetDeliveryBuffer(IMediaSample** ppSample, DWORD flags = 0);
  HRESULT Deliver(IMediaSample* pSample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  IMemAllocator* Allocator() const { return m_allocator; }

 protected:
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  void BreakConnect() override;
  HRESULT DecideAllocator(IMemInputPin* pInput);

  CComPtr<IMemInputPin> m_input;
  CComPtr<IMemAllocator> m_allocator;
};

// An input pin that receives samples; flush and end-of-stream state are kept here.
class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(CBaseFilter* filter, std::u16string name) : CBasePin(filter, std::move(name), PINDIR_INPUT) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return CBasePin::AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return CBasePin::Release(); }
  // IPin stream calls
  STDMETHOD(EndOfStream)() override;
  STDMETHOD(BeginFlush)() override;
  STDMETHOD(EndFlush)() override;
  // IMemInputPin
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) override;
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) override { return E_NOTIMPL; }
  STDMETHOD(Receive)(IMediaSample* pSample) override;
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  STDMETHOD(ReceiveCanBlock)() override { return S_OK; }

  HRESULT Inactive() override;
  bool IsFlushing() const { return m_flushing; }
  bool AtEndOfStream() const { return m_eos; }

 protected:
  void* FindInterface(REFIID riid) override;
  void BreakConnect() override;
  // The checks every sample passes: S_FALSE while flushing, errors in the wrong state.
  HRESULT CheckStreaming();
  // The work of a sample that passed the checks.
  virtual HRESULT OnReceive(IMediaSample* pSample) = 0;
  virtual HRESULT OnEndOfStream() { return S_OK; }
  virtual HRESULT OnBeginFlush() { return S_OK; }
  virtual HRESULT OnEndFlush() { return S_OK; }

  CComPtr<IMemAllocator> m_allocator;
  std::atomic<bool> m_flushing{false};
  std::atomic<bool> m_eos{false};
};

// IMediaSeeking answered by asking the filter upstream of a given input pin.
class CSeekingPassThru : public IMediaSeeking {
 public:
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) override;
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) override;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) override;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) override;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) override;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) override;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) override;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) override;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) override;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) override;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) override;
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHOD(SetRate)(double dRate) override;
  STDMETHOD(GetRate)(double* pdRate) override;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) override;

 protected:
  virtual ~CSeekingPassThru() = default;
  // The input pin whose peer is asked.
  virtual CBasePin* SeekingInput() = 0;

 private:
  HRESULT Upstream(IMediaSeeking** pp);
};

// A filter with one input pin that renders what it receives: cues on the first sample while
// paused, waits for each sample's start time on the clock while running, and reports the end of
// its stream with EC_COMPLETE once it is running.
class CBaseRenderer : public CBaseFilter, public CSeekingPassThru {
 public:
  BEGIN_COM_MAP(CBaseRenderer)
  COM_INTERFACE_ENTRY(IMediaSeeking)
  COM_INTERFACE_ENTRY_CHAIN(CBaseFilter)
  END_COM_MAP()

  CBaseRenderer(const CLSID& clsid, std::u16string pinName);
  ~CBaseRenderer() override;

  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  int PinCount() override { return 1; }
  CBasePin* PinAt(int index) override;

  // What a renderer accepts, and the work of one sample when its time has come.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT DoRenderSample(IMediaSample* pSample) = 0;
  // Told about a new segment, a flush and the end of the stream (after the stream calls).
  virtual void OnNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {}
  virtual void OnFlush() {}
  virtual void OnEndOfStreamReceived() {}
  virtual HRESULT OnConnected(const AM_MEDIA_TYPE&) { return S_OK; }
  const CMediaType& ConnectedType() { return m_pin.MediaType(); }

 protected:
  ULONG MiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  HRESULT OnActive() override;
  HRESULT OnInactive() override;
  HRESULT OnRun(REFERENCE_TIME tStart) override;
  HRESULT OnPaused() override;
  CBasePin* SeekingInput() override { return &m_pin; }

 private:
  class CRendererInputPin;
  friend class CRendererInputPin;
  HRESULT Render(IMediaSample* pSample);
  HRESULT WaitForRenderTime(REFERENCE_TIME start);
  void EndOfStreamReached();
  void SendCompleteIfDue();
  void WakeWaiters();

  class CRendererInputPin : public CBaseInputPin {
   public:
    CRendererInputPin(CBaseRenderer* r, std::u16string name) : CBaseInputPin(r, std::move(name)), m_r(r) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override { return m_r->CheckMediaType(pmt); }
    STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

   protected:
    HRESULT OnReceive(IMediaSample* pSample) override { return m_r->Render(pSample); }
    HRESULT OnEndOfStream() override;
    HRESULT OnBeginFlush() override;
    HRESULT OnEndFlush() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override { return m_r->OnConnected(m_mt); }

   private:
    CBaseRenderer* m_r;
  };

  CRendererInputPin m_pin;
  std::mutex m_waitLock;
  std::condition_variable m_wake;
  bool m_cued = false;       // a sample (or the end) arrived since the last pause or flush
  bool m_stopping = false;   // a stop is under way (the filter's state changes after its hook)
  bool m_completeSent = false;
  bool m_eosPending = false;
  HANDLE m_adviseEvent = nullptr;  // signalled by the clock at a sample's time
  HANDLE m_abortEvent = nullptr;   // signalled to end a wait (stop, pause, flush)
};

// A filter class created by its class id: one filter implementation may serve several ids.
template <class Filter, const CLSID* clsid>
class CFilterClass : public Filter, public CComCoClass<CFilterClass<Filter, clsid>, clsid> {
 public:
  DECLARE_NOT_AGGREGATABLE(CFilterClass)
  CFilterClass() : Filter(*clsid) {}
};

// Seeking in this layer counts in media time (100 ns units) only: the time-format calls of every
// IMediaSeeking here answer alike.
struct MediaTimeFormat {
  static HRESULT IsSupported(const GUID* f) {
    if (!f) return E_POINTER;
    return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
  }
  static HRESULT Get(GUID* f) {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  static HRESULT Set(const GUID* f) {
    if (!f) return E_POINTER;
    return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
  }
};

}  // namespace corvane::dshow

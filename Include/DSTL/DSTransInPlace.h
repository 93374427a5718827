// The in-place transform shape of the core's DirectShow bases: CTransInPlaceFilter<T, In, Out> owns
// an input pin In and an output pin Out (CComObject classes deriving from CTransInPlaceInputPin<T>
// and CTransInPlaceOutputPin<T>), hands them to the pin enumerator of IBaseFilterImpl<T>, and passes
// every sample the input receives to the filter, which works on it and delivers it downstream.
//
// T derives from CBaseFilter<T>, IBaseFilterImpl<T> and this template, and gives besides the hooks
// of IBaseFilterImpl<T>:
//   bool CheckVideoType(INT dir, const AM_MEDIA_TYPE* type)   whether a pin (0 in, 1 out) takes it
//   HRESULT Filter_CompleteConnect(INT dir)                   a pin has been connected
//   void Filter_BreakConnect(INT dir)                         a pin is being disconnected
//   HRESULT Filter_ConnectDone()                              the output has its allocator
//   HRESULT Filter_SendSample(IMediaSample* sample)           the work on one received sample
//   HRESULT InputAllocatorGet(IMemAllocator** allocator)      the input's IMemInputPin calls
//   HRESULT InputAllocatorNotify(IMemAllocator* allocator, BOOL readOnly)   (the pin keeps it on success)
//   HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
// Every pin call that changes a connection runs under the filter's lock.
#pragma once
#include <atomic>
#include <mutex>
#include <vector>

#include "DSTL/DSAllocator.h"
#include "DSTL/DSFilterBase.h"
#include "DSTL/DSMediaTypeEx.h"
#include "atlcom.h"
#include "dshow.h"
#include "dshow/baseclasses.h"

namespace VxDSTrans {
// Fills a pin record: the name, the direction and the filter (with a reference).
HRESULT PinInfoFill(PIN_INFO* info, IBaseFilter* filter, LPCWSTR name, PIN_DIRECTION dir);
// An enumerator over one media type (none for an invalid one).
HRESULT TypeEnumCreate(const AM_MEDIA_TYPE* type, IEnumMediaTypes** out);
// Sets the requirements on the allocator and commits nothing; VFW_E_SIZENOTSET when the actual
// properties are not acceptable.
HRESULT AllocatorPropsApply(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& wanted);
// Whether actual properties meet the wanted ones in every field, with an alignment of a power of 2.
bool PropsAcceptable(const ALLOCATOR_PROPERTIES& actual, const ALLOCATOR_PROPERTIES& wanted);
// The larger of each field; then a count or size below 1 and an alignment of 0 become 1.
ALLOCATOR_PROPERTIES PropsRaise(const ALLOCATOR_PROPERTIES& a, const ALLOCATOR_PROPERTIES& b);
// The properties of a sample that a copy carries over: the flags say which values are held.
enum eSampleProp : WORD {
  eSP_Start = 0x1, eSP_Stop = 0x2, eSP_MediaTimes = 0x4, eSP_SyncPoint = 0x10, eSP_Preroll = 0x20,
  eSP_Discontinuity = 0x40, eSP_TypeFlags = 0x80, eSP_MediaType = 0x100, eSP_Buffer = 0x1000,
  eSP_DataLength = 0x2000, eSP_StreamId = 0x8000
};
// Everything but the buffer and its data length.
constexpr WORD kSamplePropsNoData = 0xCFFF;
// Copies the masked properties of one sample onto another; the first error, else the reading's
// result when it is not S_OK, else the writing's.
HRESULT SamplePropsCopy(IMediaSample* from, IMediaSample* to, WORD mask);
// The bitmap header of a video format block, or null.
const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE* type);
}  // namespace VxDSTrans

// What both pins keep: the filter, the name, the peer and the connection type.
template <class T>
class CTransInPlacePinBase : public IPin {
 public:
  void FilterSet(T* filter) { m_pFilter = filter; }
  T* Filter() const { return m_pFilter; }
  bool IsConnected() const { return m_pConnected != nullptr; }
  IPin* ConnectedPin() const { return m_pConnected; }
  const CMediaTypeEx& Type() const { return m_mt; }
  LPCWSTR Name() const { return m_wszName; }

  STDMETHOD(ConnectedTo)(IPin** pPin) override {
    if (!pPin) return E_POINTER;
    CAutoCS lock(m_pFilter->FilterCS());
    *pPin = m_pConnected;
    if (!*pPin) return VFW_E_NOT_CONNECTED;
    (*pPin)->AddRef();
    return S_OK;
  }
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    CAutoCS lock(m_pFilter->FilterCS());
    if (!m_pConnected) {
      MediaTypeInitFresh(pmt);
      return VFW_E_NOT_CONNECTED;
    }
    return MediaTypeInitFrom(pmt, &m_mt);
  }
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) override {
    return VxDSTrans::PinInfoFill(pInfo, static_cast<IBaseFilter*>(m_pFilter), m_wszName, m_eDir);
  }
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) override {
    if (!pPinDir) return E_POINTER;
    *pPinDir = m_eDir;
    return S_OK;
  }
  STDMETHOD(QueryId)(LPWSTR* Id) override {
    if (!Id) return E_POINTER;
    const size_t bytes = (std::char_traits<WCHAR>::length(m_wszName) + 1) * sizeof(WCHAR);
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*Id) return E_OUTOFMEMORY;
    memcpy(*Id, m_wszName, bytes);
    return S_OK;
  }
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    return m_pFilter->CheckVideoType(m_eDir == PINDIR_INPUT ? 0 : 1, pmt) ? S_OK : S_FALSE;
  }
  STDMETHOD(QueryInternalConnections)(IPin**, ULONG*) override { return E_NOTIMPL; }

  // An interface of the pin across the filter (downstream of the output for the input pin,
  // upstream of the input for the output pin); E_NOTIMPL while that side is unconnected.
  template <class I>
  HRESULT AcrossQuery(I** out) {
    *out = nullptr;
    IPin* across = nullptr;
    {
      CAutoCS lock(m_pFilter->FilterCS());
      across = m_eDir == PINDIR_INPUT ? m_pFilter->OutputPin()->ConnectedPin() : m_pFilter->InputPin()->ConnectedPin();
      if (across) across->AddRef();
    }
    if (!across) return E_NOTIMPL;
    HRESULT hr = across->QueryInterface(__uuidof(I), reinterpret_cast<void**>(out));
    if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
    across->Release();
    return hr;
  }
  // A COM map entry answering I only while the pin across the filter answers it.
  template <class Pin, class I>
  static HRESULT WINAPI AcrossEntry(void* pv, REFIID, void** ppv, DWORD_PTR) {
    Pin* pin = static_cast<Pin*>(pv);
    CComPtr<I> across;
    if (FAILED(pin->AcrossQuery(&across))) return E_NOINTERFACE;
    I* self = static_cast<I*>(pin);
    self->AddRef();
    *ppv = self;
    return S_OK;
  }

 protected:
  CTransInPlacePinBase(LPCWSTR name, PIN_DIRECTION dir) : m_eDir(dir) { VxDSFilter::NameCopy(m_wszName, name); }
  // Whether the other side of a connection is a pin of the opposite direction.
  bool IsOppositeDirection(IPin* peer) const {
    PIN_DIRECTION dir = m_eDir;
    return SUCCEEDED(peer->QueryDirection(&dir)) && dir != m_eDir;
  }
  ~CTransInPlacePinBase() { PeerDrop(); }
  void PeerSet(IPin* peer) {
    if (peer) peer->AddRef();
    PeerDrop();
    m_pConnected = peer;
  }
  void PeerDrop() {
    if (m_pConnected) m_pConnected->Release();
    m_pConnected = nullptr;
  }

  T* m_pFilter = nullptr;  // not counted: the filter owns its pins
  IPin* m_pConnected = nullptr;  // one reference
  CMediaTypeEx m_mt;
  PIN_DIRECTION m_eDir;
  WCHAR m_wszName[MAX_FILTER_NAME] = {};
};

template <class T>
class ATL_NO_VTABLE CTransInPlaceOutputPin;

// Calls a method of the pin across the filter with the same arguments; E_NOTIMPL without one.
#define VX_TRANS_ACROSS(I, call)                                 \
  {                                                              \
    CComPtr<I> across;                                           \
    if (FAILED(this->AcrossQuery(&across))) return E_NOTIMPL;    \
    return across->call;                                         \
  }

// The input pin: takes connections, receives samples, passes the stream calls on downstream.
template <class T>
class ATL_NO_VTABLE CTransInPlaceInputPin : public CComObjectRootEx<CComMultiThreadModel>,
                                            public CTransInPlacePinBase<T>,
                                            public IQualityControl,
                                            public IMemInputPin,
                                            public IKsPropertySet {
  using Base = CTransInPlacePinBase<T>;

 public:
  BEGIN_COM_MAP(CTransInPlaceInputPin)
  COM_INTERFACE_ENTRY(IPin)
  COM_INTERFACE_ENTRY(IQualityControl)
  COM_INTERFACE_ENTRY(IMemInputPin)
  COM_INTERFACE_ENTRY_FUNC(IID_IKsPropertySet, 0, (&Base::template AcrossEntry<CTransInPlaceInputPin, IKsPropertySet>))
  END_COM_MAP()

  explicit CTransInPlaceInputPin(LPCWSTR name) : Base(name, PINDIR_INPUT) {
    MediaTypeInit(&m_preferred, MEDIATYPE_Video, GUID_NULL);
  }
  ~CTransInPlaceInputPin() { MediaTypeClear(&m_preferred); }

  // Sets (or, for null, clears) the connection type.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) {
    const CDSMediaType none;
    return this->m_mt.Set(type ? type : &none);
  }

  STDMETHOD(Connect)(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  // While the filter runs only the connected peer may come again, with a new type.
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override {
    if (!pConnector || !pmt) return E_POINTER;
    T* filter = this->m_pFilter;
    CAutoCS lock(filter->FilterCS());
    if (!this->IsOppositeDirection(pConnector)) return VFW_E_INVALID_DIRECTION;
    const bool again = this->m_pConnected != nullptr;
    if (filter->StateGet() != State_Stopped) {
      if (!again) return VFW_E_NOT_CONNECTED;
      if (!CComPtr<IPin>(this->m_pConnected).IsEqualObject(pConnector)) return E_FAIL;
    } else if (again) {
      return VFW_E_ALREADY_CONNECTED;
    }
    if (!filter->CheckVideoType(0, pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    const CDSMediaType previous(&this->m_mt);
    if (const HRESULT hr = SetMediaType(pmt); FAILED(hr)) {
      SetMediaType(&previous);
      return hr;
    }
    if (!again) this->PeerSet(pConnector);
    const HRESULT hr = filter->Filter_CompleteConnect(0);
    if (FAILED(hr)) {
      if (!again) this->PeerDrop();
      SetMediaType(again ? &previous : nullptr);
    }
    return hr;
  }
  STDMETHOD(Disconnect)() override {
    T* filter = this->m_pFilter;
    CAutoCS lock(filter->FilterCS());
    if (!this->m_pConnected) return S_FALSE;
    if (filter->StateGet() != State_Stopped) return VFW_E_NOT_STOPPED;
    filter->Filter_BreakConnect(0);
    if (m_pAllocator) m_pAllocator->Decommit();
    AllocatorSet(nullptr, FALSE);
    this->PeerDrop();
    m_bFlushing = false;
    SegmentReset();
    return S_OK;
  }
  // The connection type while connected, else the video type of any subtype.
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) override {
    CAutoCS lock(this->m_pFilter->FilterCS());
    return VxDSTrans::TypeEnumCreate(this->m_pConnected ? &this->m_mt : &m_preferred, ppEnum);
  }
  STDMETHOD(EndOfStream)() override {
    if (m_bFlushing) return E_UNEXPECTED;
    return Downstream([](IPin* out) { return out->EndOfStream(); });
  }
  STDMETHOD(BeginFlush)() override {
    m_bFlushing = true;
    return Downstream([](IPin* out) { return out->BeginFlush(); });
  }
  STDMETHOD(EndFlush)() override {
    const HRESULT hr = Downstream([](IPin* out) { return out->EndFlush(); });
    m_bFlushing = false;
    SegmentReset();
    return hr;
  }
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    {
      CAutoCS lock(this->m_pFilter->FilterCS());
      m_rtStart = tStart;
      m_rtStop = tStop;
      m_dblRate = dRate;
    }
    return this->m_pFilter->OnNewSegment(tStart, tStop, dRate);
  }

  // IQualityControl: the sink is kept without a reference.
  STDMETHOD(Notify)(IBaseFilter*, Quality) override { return E_NOTIMPL; }
  STDMETHOD(SetSink)(IQualityControl* piqc) override {
    m_pQualitySink = piqc;
    return S_OK;
  }

  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) override {
    if (!ppAllocator) return E_POINTER;
    CAutoCS lock(this->m_pFilter->FilterCS());
    return this->m_pFilter->InputAllocatorGet(ppAllocator);
  }
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) override {
    if (!pAllocator) return E_POINTER;
    CAutoCS lock(this->m_pFilter->FilterCS());
    const HRESULT hr = this->m_pFilter->InputAllocatorNotify(pAllocator, bReadOnly);
    if (SUCCEEDED(hr)) AllocatorSet(pAllocator, bReadOnly);
    return hr;
  }
  // The downstream pin's requirements.
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) override {
    CComPtr<IPin> down;
    {
      CAutoCS lock(this->m_pFilter->FilterCS());
      down = this->m_pFilter->OutputPin()->ConnectedPin();
    }
    if (!down) return E_NOTIMPL;
    CComPtr<IMemInputPin> input;
    if (const HRESULT hr = down->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)); FAILED(hr))
      return hr;
    return input ? input->GetAllocatorRequirements(pProps) : E_NOINTERFACE;
  }
  // The state is checked under the pin's lock; the sample is worked on under the receive lock, so
  // that samples are taken one at a time.
  STDMETHOD(Receive)(IMediaSample* pSample) override {
    if (!pSample) return E_POINTER;
    if (const HRESULT hr = ReceiveCheck(pSample); hr != S_OK) return hr;
    std::lock_guard<std::mutex> receive(m_csReceive);
    return this->m_pFilter->Filter_SendSample(pSample);
  }
  // Receive for each sample until one does not give S_OK; the count includes that one unless it
  // failed, when it is 0.
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    *nSamplesProcessed = 0;
    if (nSamples < 1) return E_INVALIDARG;
    HRESULT hr = S_OK;
    LONG passed = 0;
    while (passed < nSamples && hr == S_OK) hr = Receive(pSamples[passed++]);
    *nSamplesProcessed = FAILED(hr) ? 0 : passed;
    return hr;
  }
  STDMETHOD(ReceiveCanBlock)() override { return S_OK; }

  // IKsPropertySet, answered while the downstream pin has it: its calls.
  STDMETHOD(Set)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
                 DWORD cbPropData) override
      VX_TRANS_ACROSS(IKsPropertySet, Set(guidPropSet, dwPropID, pInstanceData, cbInstanceData, pPropData, cbPropData))
  STDMETHOD(Get)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
                 DWORD cbPropData, DWORD* pcbReturned) override
      VX_TRANS_ACROSS(IKsPropertySet, Get(guidPropSet, dwPropID, pInstanceData, cbInstanceData, pPropData, cbPropData,
                                          pcbReturned))
  STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override
      VX_TRANS_ACROSS(IKsPropertySet, QuerySupported(guidPropSet, dwPropID, pTypeSupport))

  // Keeps the allocator upstream notified, with its read-only flag; a different one held before
  // is decommitted first.
  HRESULT AllocatorSet(IMemAllocator* allocator, BOOL readOnly) {
    if (allocator) allocator->AddRef();
    if (m_pAllocator && m_pAllocator != allocator) m_pAllocator->Decommit();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly;
    return S_OK;
  }
  IMemAllocator* Allocator() const { return m_pAllocator; }
  bool IsReadOnly() const { return m_bReadOnly != FALSE; }
  bool IsFlushing() const { return m_bFlushing; }
  REFERENCE_TIME SegmentStart() const { return m_rtStart; }
  double SegmentRate() const { return m_dblRate; }
  IQualityControl* QualitySink() const { return m_pQualitySink; }
  // Leaving the graph: no quality sink, not flushing, the segment reset.
  void Detach() {
    m_pQualitySink = nullptr;
    m_bFlushing = false;
    SegmentReset();
  }

  void FinalRelease() { AllocatorSet(nullptr, FALSE); }

 private:
  // The checks before a sample is worked on, and the new format a sample brings.
  HRESULT ReceiveCheck(IMediaSample* sample) {
    this->Lock();
    HRESULT hr = S_OK;
    if (!this->m_pConnected) hr = VFW_E_NOT_CONNECTED;
    else if (m_bFlushing) hr = S_FALSE;
    else if (this->m_pFilter->StateGet() == State_Stopped) hr = VFW_E_WRONG_STATE;
    AM_MEDIA_TYPE* type = nullptr;
    if (hr == S_OK && sample->GetMediaType(&type) == S_OK && type) {
      hr = this->m_pFilter->CheckVideoType(0, type) ? SetMediaType(type) : VFW_E_INVALIDMEDIATYPE;
      MediaTypeFree(type);
    }
    this->Unlock();
    return hr;
  }
  // A stream call passed to the downstream pin; VFW_E_NOT_CONNECTED without one.
  template <class Call>
  HRESULT Downstream(Call call) {
    CComPtr<IPin> out;
    {
      CAutoCS lock(this->m_pFilter->FilterCS());
      out = this->m_pFilter->OutputPin()->ConnectedPin();
    }
    return out ? call(out.p) : VFW_E_NOT_CONNECTED;
  }
  void SegmentReset() {
    m_rtStart = 0;
    m_rtStop = 0;
    m_dblRate = 1.0;
  }

  AM_MEDIA_TYPE m_preferred{};
  IMemAllocator* m_pAllocator = nullptr;  // one reference
  BOOL m_bReadOnly = FALSE;
  IQualityControl* m_pQualitySink = nullptr;  // not counted
  std::atomic<bool> m_bFlushing{false};
  REFERENCE_TIME m_rtStart = 0, m_rtStop = 0;
  double m_dblRate = 1.0;
  std::mutex m_csReceive;
};

// How the output pin came by its allocator.
enum class eTransAllocator { None = 0, PassThrough = 1, Own = 2, Downstream = 3 };

// The output pin: connects to a downstream input, agrees on an allocator and delivers.
template <class T>
class ATL_NO_VTABLE CTransInPlaceOutputPin : public CComObjectRootEx<CComMultiThreadModel>,
                                             public CTransInPlacePinBase<T>,
                                             public IQualityControl,
                                             public IMediaSeeking {
  using Base = CTransInPlacePinBase<T>;

 public:
  BEGIN_COM_MAP(CTransInPlaceOutputPin)
  COM_INTERFACE_ENTRY(IPin)
  COM_INTERFACE_ENTRY(IQualityControl)
  COM_INTERFACE_ENTRY_FUNC(IID_IMediaSeeking, 0, (&Base::template AcrossEntry<CTransInPlaceOutputPin, IMediaSeeking>))
  END_COM_MAP()

  explicit CTransInPlaceOutputPin(LPCWSTR name) : Base(name, PINDIR_OUTPUT) {}

  // The allocator agreement with the downstream input pin; the ordinary one by default.
  virtual HRESULT AllocatorAgree(IMemInputPin* input) { return AllocatorAgreeBase(input); }
  // The allocator's buffer needs of the pin: two frames of the connection type (its sample size,
  // or the larger picture size of its format block: a fresh type's sample size is 1).
  ALLOCATOR_PROPERTIES OwnNeeds() const {
    ALLOCATOR_PROPERTIES props{2, static_cast<LONG>(this->m_mt.lSampleSize), 1, 0};
    if (const BITMAPINFOHEADER* header = VxDSTrans::BitmapHeader(&this->m_mt))
      props.cbBuffer = std::max(props.cbBuffer, static_cast<LONG>(header->biSizeImage));
    return props;
  }
  // The downstream pin's requirements (zero when it states none) merged with the pin's own.
  ALLOCATOR_PROPERTIES Requirements(IMemInputPin* input) const {
    ALLOCATOR_PROPERTIES wanted{};
    if (FAILED(input->GetAllocatorRequirements(&wanted))) wanted = {};
    return VxDSTrans::PropsRaise(wanted, OwnNeeds());
  }
  // Offers an allocator downstream: a writable one is given the requirements first.
  HRESULT AllocatorOffer(IMemInputPin* input, IMemAllocator* allocator, BOOL readOnly,
                         const ALLOCATOR_PROPERTIES& wanted) {
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    if (!readOnly)
      if (const HRESULT hr = VxDSTrans::AllocatorPropsApply(allocator, wanted); FAILED(hr)) return hr;
    return input->NotifyAllocator(allocator, readOnly);
  }
  // The downstream pin's allocator (a new reference), or null.
  static IMemAllocator* DownstreamAllocator(IMemInputPin* input) {
    IMemAllocator* allocator = nullptr;
    if (FAILED(input->GetAllocator(&allocator))) return nullptr;
    return allocator;
  }
  // The downstream pin's allocator first, then an own one (`ownFirst`: the other way round); the
  // first that takes the requirements and that the downstream pin accepts is kept.
  HRESULT AllocatorAgreeBase(IMemInputPin* input, bool ownFirst = false) {
    if (!input) return E_POINTER;
    const ALLOCATOR_PROPERTIES wanted = Requirements(input);
    HRESULT hr = VFW_E_NO_ALLOCATOR;
    for (const bool own : {ownFirst, !ownFirst}) {
      CComPtr<IMemAllocator> allocator;
      if (own) hr = CMemoryAllocatorT::Create(&allocator);
      else allocator.Attach(DownstreamAllocator(input));
      if (!allocator) continue;
      if (SUCCEEDED(hr = AllocatorOffer(input, allocator, FALSE, wanted)))
        return AllocatorKeep(allocator, own ? eTransAllocator::Own : eTransAllocator::Downstream);
    }
    return FAILED(hr) ? hr : VFW_E_NO_ALLOCATOR;
  }
  // A new frame size on the kept allocator: decommitted, given the downstream pin's requirements
  // again, committed and handed to the downstream pin.
  HRESULT AllocatorRenew() {
    if (!m_pAllocator || !m_pInput) return VFW_E_NO_ALLOCATOR;
    m_pAllocator->Decommit();
    HRESULT hr = VxDSTrans::AllocatorPropsApply(m_pAllocator, Requirements(m_pInput));
    if (SUCCEEDED(hr)) hr = m_pAllocator->Commit();
    if (SUCCEEDED(hr)) hr = m_pInput->NotifyAllocator(m_pAllocator, FALSE);
    return hr;
  }
  // Records the allocator (a reference of its own), how it was agreed, and its actual properties.
  HRESULT AllocatorKeep(IMemAllocator* allocator, eTransAllocator kind) {
    if (allocator) allocator->AddRef();
    if (m_pAllocator && m_pAllocator != allocator) m_pAllocator->Decommit();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
    m_eKind = allocator ? kind : eTransAllocator::None;
    m_props = {};
    if (allocator) allocator->GetProperties(&m_props);
    m_bCommitted = false;
    return S_OK;
  }

  // Tries the given type, or with a partial one the peer's types, the pin's own and the upstream
  // pin's; then agrees on the allocator.
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override {
    if (!pReceivePin) return E_POINTER;
    T* filter = this->m_pFilter;
    CAutoCS lock(filter->FilterCS());
    if (this->m_pConnected) return VFW_E_ALREADY_CONNECTED;
    if (!this->IsOppositeDirection(pReceivePin)) return VFW_E_INVALID_DIRECTION;
    if (filter->StateGet() != State_Stopped) return VFW_E_NOT_STOPPED;
    HRESULT hr = pmt && GuidIsSet(pmt->majortype) ? TypeTry(pReceivePin, pmt) : TypeSearch(pReceivePin);
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_NO_ACCEPTABLE_TYPES;
    if (FAILED(hr = AllocatorStep())) return hr;
    return filter->Filter_ConnectDone();
  }
  STDMETHOD(ReceiveConnection)(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(Disconnect)() override {
    T* filter = this->m_pFilter;
    CAutoCS lock(filter->FilterCS());
    if (!this->m_pConnected) return S_FALSE;
    if (filter->StateGet() != State_Stopped) return VFW_E_NOT_STOPPED;
    filter->Filter_BreakConnect(1);
    DisconnectSteps();
    return S_OK;
  }
  // The upstream pin's types when the input is connected, else the pin's own.
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    CComPtr<IPin> up;
    {
      CAutoCS lock(this->m_pFilter->FilterCS());
      up = this->m_pFilter->InputPin()->ConnectedPin();
    }
    if (up) return up->EnumMediaTypes(ppEnum);
    CAutoCS lock(this->m_pFilter->FilterCS());
    return VxDSTrans::TypeEnumCreate(&this->m_mt, ppEnum);
  }
  STDMETHOD(EndOfStream)() override { return E_NOTIMPL; }
  STDMETHOD(BeginFlush)() override { return E_NOTIMPL; }
  STDMETHOD(EndFlush)() override { return E_NOTIMPL; }
  STDMETHOD(NewSegment)(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

  // IQualityControl: messages go upstream, to the input pin's sink or else the upstream pin.
  STDMETHOD(SetSink)(IQualityControl*) override { return E_NOTIMPL; }
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) override {
    CComPtr<IPin> up;
    IQualityControl* sink = nullptr;
    {
      CAutoCS lock(this->m_pFilter->FilterCS());
      up = this->m_pFilter->InputPin()->ConnectedPin();
      sink = this->m_pFilter->InputPin()->QualitySink();
    }
    if (!up) return VFW_E_NOT_CONNECTED;
    if (sink) return sink->Notify(pSelf, q);
    CComPtr<IQualityControl> control;
    if (const HRESULT hr = up->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control)); FAILED(hr))
      return hr;
    return control ? control->Notify(pSelf, q) : E_NOINTERFACE;
  }

  // IMediaSeeking, answered while the upstream pin has it: its calls.
  STDMETHOD(GetCapabilities)(DWORD* p) override VX_TRANS_ACROSS(IMediaSeeking, GetCapabilities(p))
  STDMETHOD(CheckCapabilities)(DWORD* p) override VX_TRANS_ACROSS(IMediaSeeking, CheckCapabilities(p))
  STDMETHOD(IsFormatSupported)(const GUID* p) override VX_TRANS_ACROSS(IMediaSeeking, IsFormatSupported(p))
  STDMETHOD(QueryPreferredFormat)(GUID* p) override VX_TRANS_ACROSS(IMediaSeeking, QueryPreferredFormat(p))
  STDMETHOD(GetTimeFormat)(GUID* p) override VX_TRANS_ACROSS(IMediaSeeking, GetTimeFormat(p))
  STDMETHOD(IsUsingTimeFormat)(const GUID* p) override VX_TRANS_ACROSS(IMediaSeeking, IsUsingTimeFormat(p))
  STDMETHOD(SetTimeFormat)(const GUID* p) override VX_TRANS_ACROSS(IMediaSeeking, SetTimeFormat(p))
  STDMETHOD(GetDuration)(LONGLONG* p) override VX_TRANS_ACROSS(IMediaSeeking, GetDuration(p))
  STDMETHOD(GetStopPosition)(LONGLONG* p) override VX_TRANS_ACROSS(IMediaSeeking, GetStopPosition(p))
  STDMETHOD(GetCurrentPosition)(LONGLONG* p) override VX_TRANS_ACROSS(IMediaSeeking, GetCurrentPosition(p))
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) override
      VX_TRANS_ACROSS(IMediaSeeking, ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat))
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override
      VX_TRANS_ACROSS(IMediaSeeking, SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags))
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) override
      VX_TRANS_ACROSS(IMediaSeeking, GetPositions(pCurrent, pStop))
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) override
      VX_TRANS_ACROSS(IMediaSeeking, GetAvailable(pEarliest, pLatest))
  STDMETHOD(SetRate)(double dRate) override VX_TRANS_ACROSS(IMediaSeeking, SetRate(dRate))
  STDMETHOD(GetRate)(double* pdRate) override VX_TRANS_ACROSS(IMediaSeeking, GetRate(pdRate))
  STDMETHOD(GetPreroll)(LONGLONG* p) override VX_TRANS_ACROSS(IMediaSeeking, GetPreroll(p))

  // Sets the type used from now on (the input's after a format change).
  HRESULT TypeSet(const AM_MEDIA_TYPE* type) { return this->m_mt.Set(type); }
  // Connects the downstream pin again with the type and agrees on the allocator anew. When that
  // fails the previous connection comes back: its type, and its allocator handed down again.
  HRESULT Reconnect(const AM_MEDIA_TYPE* type) {
    if (!this->m_pConnected) return VFW_E_NOT_CONNECTED;
    CComPtr<IPin> peer(this->m_pConnected);
    const CDSMediaType previous(&this->m_mt);
    CComPtr<IMemAllocator> allocator(m_pAllocator);
    const eTransAllocator kind = m_eKind;
    peer->Disconnect();
    Drop();
    HRESULT hr = TypeTry(peer, type);
    if (hr == S_OK) hr = AllocatorStep();
    else if (SUCCEEDED(hr)) hr = VFW_E_TYPE_NOT_ACCEPTED;
    if (FAILED(hr)) Restore(peer, previous, allocator, kind);
    return hr;
  }
  // Commits or decommits the recorded allocator.
  HRESULT Commit(bool on) {
    if (!this->m_pConnected) return VFW_E_NOT_CONNECTED;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    if (m_bCommitted == on) return S_OK;
    HRESULT hr = on ? m_pAllocator->Commit() : m_pAllocator->Decommit();
    if (on && SUCCEEDED(hr)) m_pAllocator->GetProperties(&m_props);
    if (hr == S_OK) m_bCommitted = on;
    return hr == S_OK || FAILED(hr) ? hr : E_FAIL;
  }
  // The downstream IMemInputPin is read under the receive lock.
  HRESULT Deliver(IMediaSample* sample) {
    CComPtr<IMemInputPin> input;
    {
      std::lock_guard<std::mutex> receive(m_csReceive);
      input = m_pInput;
    }
    return input ? input->Receive(sample) : VFW_E_NOT_SAMPLE_CONNECTION;
  }
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!this->m_pConnected) return VFW_E_NOT_CONNECTED;
    return this->m_pConnected->NewSegment(start, stop, rate);
  }
  IMemInputPin* DownstreamInput() const { return m_pInput; }
  IMemAllocator* Allocator() const { return m_pAllocator; }
  eTransAllocator AllocatorKind() const { return m_eKind; }
  const ALLOCATOR_PROPERTIES& AllocatorProps() const { return m_props; }
  bool IsOwnAllocator() const { return m_eKind == eTransAllocator::Own; }

  void FinalRelease() { Drop(); }

 private:
  // The three sources of a partial type: the peer's types, the pin's own list, the upstream pin's.
  // The last source's failure is the result: its enumerator's error as it came, E_FAIL when the
  // upstream pin gave its enumerator and none of its types connected.
  HRESULT TypeSearch(IPin* receiver) {
    HRESULT hr = E_FAIL;
    for (int source = 0; source < 3; ++source) {
      CComPtr<IEnumMediaTypes> types;
      hr = TypeSource(source, receiver, &types);
      if (SUCCEEDED(hr)) hr = types ? TypeEach(receiver, types) : VFW_E_NO_ACCEPTABLE_TYPES;
      if (hr == S_OK) return S_OK;
    }
    return SUCCEEDED(hr) ? E_FAIL : hr;
  }
  HRESULT TypeSource(int source, IPin* receiver, IEnumMediaTypes** types) {
    if (source == 0) return receiver->EnumMediaTypes(types);
    if (source == 1) return EnumMediaTypes(types);
    IPin* up = this->m_pFilter->InputPin()->ConnectedPin();
    if (!up) return E_FAIL;
    const HRESULT hr = up->EnumMediaTypes(types);
    return FAILED(hr) ? hr : (*types ? hr : E_FAIL);
  }
  // The types of one enumerator in turn until one connects (S_OK); the failures on the way are
  // dropped. S_FALSE when none connected, an error of the enumerator's Reset or Next as it came.
  HRESULT TypeEach(IPin* receiver, IEnumMediaTypes* types) {
    HRESULT hr = types->Reset();
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE* type = nullptr;
    ULONG got = 0;
    while ((hr = types->Next(1, &type, &got)) == S_OK && got == 1 && type) {
      const HRESULT tried = TypeTry(receiver, type);
      MediaTypeFree(type);
      if (tried == S_OK) return S_OK;
    }
    return FAILED(hr) ? hr : S_FALSE;
  }
  // One type offered downstream and the filter's completion; on failure the previous type again.
  HRESULT TypeTry(IPin* receiver, const AM_MEDIA_TYPE* type) {
    T* filter = this->m_pFilter;
    if (!filter->CheckVideoType(1, type) || !GuidIsSet(type->majortype)) return VFW_E_TYPE_NOT_ACCEPTED;
    const CDSMediaType previous(&this->m_mt);
    HRESULT hr = this->m_mt.Set(type);
    if (SUCCEEDED(hr)) {
      this->PeerSet(receiver);
      hr = receiver->ReceiveConnection(this, type);
      if (hr == S_OK && FAILED(hr = filter->Filter_CompleteConnect(1))) receiver->Disconnect();
    }
    if (hr == S_OK) return S_OK;
    this->PeerDrop();
    this->m_mt.Set(&previous);
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The downstream IMemInputPin and the allocator agreement; a failure undoes the connection.
  HRESULT AllocatorStep() {
    IMemInputPin* input = nullptr;
    HRESULT hr = this->m_pConnected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (SUCCEEDED(hr) && !input) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
      m_pInput = input;
      hr = AllocatorAgree(input);
    }
    if (SUCCEEDED(hr)) return hr;
    this->m_pFilter->Filter_BreakConnect(1);
    DisconnectSteps();
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The connection as it was before a failed reconnection.
  void Restore(IPin* receiver, const AM_MEDIA_TYPE& type, IMemAllocator* allocator, eTransAllocator kind) {
    if (FAILED(receiver->ReceiveConnection(this, &type))) return;
    this->PeerSet(receiver);
    IMemInputPin* input = nullptr;
    HRESULT hr = this->m_mt.Set(&type);
    if (SUCCEEDED(hr)) hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    m_pInput = input;
    if (SUCCEEDED(hr) && allocator) hr = input->NotifyAllocator(allocator, FALSE);
    if (SUCCEEDED(hr) && allocator) AllocatorKeep(allocator, kind);
    if (SUCCEEDED(hr)) return;
    receiver->Disconnect();
    Drop();
  }
  // The allocator and the downstream IMemInputPin go under the receive lock; then the peer is
  // told to disconnect.
  void DisconnectSteps() {
    CComPtr<IPin> peer(this->m_pConnected);
    Drop();
    if (peer) peer->Disconnect();
  }
  void Drop() {
    {
      std::lock_guard<std::mutex> receive(m_csReceive);
      if (m_pInput) m_pInput->Release();
      m_pInput = nullptr;
      AllocatorKeep(nullptr, eTransAllocator::None);
    }
    this->PeerDrop();
  }

  IMemInputPin* m_pInput = nullptr;       // one reference
  IMemAllocator* m_pAllocator = nullptr;  // one reference
  eTransAllocator m_eKind = eTransAllocator::None;
  ALLOCATOR_PROPERTIES m_props{};
  bool m_bCommitted = false;
  std::mutex m_csReceive;
};

// The filter side: owns the two pins and lists them for the pin enumerator.
template <class T, class In, class Out>
class CTransInPlaceFilter {
 public:
  CTransInPlaceFilter() = default;
  CTransInPlaceFilter(const CTransInPlaceFilter&) = delete;
  CTransInPlaceFilter& operator=(const CTransInPlaceFilter&) = delete;
  ~CTransInPlaceFilter() { PinsDestroy(); }

  // Makes the pins; called from the filter's FinalConstruct.
  HRESULT PinsCreate(T* filter) {
    HRESULT hr = CComObject<In>::CreateInstance(&m_pIn);
    if (SUCCEEDED(hr)) {
      m_pIn->AddRef();
      m_pIn->FilterSet(filter);
      hr = CComObject<Out>::CreateInstance(&m_pOut);
    }
    if (SUCCEEDED(hr)) {
      m_pOut->AddRef();
      m_pOut->FilterSet(filter);
    }
    return hr;
  }
  void PinsDestroy() {
    if (m_pOut) m_pOut->Release();
    if (m_pIn) m_pIn->Release();
    m_pOut = nullptr;
    m_pIn = nullptr;
  }

  In* InputPin() const { return m_pIn; }
  Out* OutputPin() const { return m_pOut; }

  // The pin set CPinAccessor<T> reads: the input first, then the output.
  struct PinSlot {
    IUnknown* pin;
    // With a reference for the enumerator, which releases it.
    IUnknown* Get() const {
      if (pin) pin->AddRef();
      return pin;
    }
  };
  PinSlot PinFirst() const { return {m_pIn ? m_pIn->GetUnknown() : nullptr}; }
  PinSlot PinFurther(INT) const { return {m_pOut ? m_pOut->GetUnknown() : nullptr}; }
  INT PinFurtherCount() const { return 1; }

 private:
  CComObject<In>* m_pIn = nullptr;    // one reference each
  CComObject<Out>* m_pOut = nullptr;
};

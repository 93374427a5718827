// The in-place transform shape of the core's DirectShow bases: CTransInPlaceFilter<T, In, Out> owns
// an input pin In and an output pin Out (CComObject classes deriving from CTransInPlaceInputPin<T>
// and CTransInPlaceOutputPin<T>), hands them to the pin enumerator of IBaseFilterImpl<T>, and passes
// every sample the input receives to the filter, which works on it and delivers it downstream.
//
// T derives from CBaseFilter<T>, IBaseFilterImpl<T> and this template, and gives besides the hooks
// of IBaseFilterImpl<T>:
//   bool CheckVideoType(INT dir, const AM_MEDIA_TYPE* type)   whether a pin (0 in, 1 out) takes it
//   HRESULT Filter_CompleteConnect(INT dir)                   a pin has been connected
//   HRESULT Filter_SendSample(IMediaSample* sample)           the work on one received sample
//   HRESULT InputAllocatorGet(IMemAllocator** allocator)      the input's IMemInputPin calls
//   HRESULT InputAllocatorNotify(IMemAllocator* allocator, BOOL readOnly)
//   HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
// Every pin call that changes a connection runs under the filter's lock.
#pragma once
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
// properties fall short of the request.
HRESULT AllocatorPropsApply(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& wanted);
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

 protected:
  CTransInPlacePinBase(LPCWSTR name, PIN_DIRECTION dir) : m_eDir(dir) { VxDSFilter::NameCopy(m_wszName, name); }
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

// The input pin: takes connections, receives samples, passes the stream calls on downstream.
template <class T>
class ATL_NO_VTABLE CTransInPlaceInputPin : public CComObjectRootEx<CComMultiThreadModel>,
                                            public CTransInPlacePinBase<T>,
                                            public IMemInputPin {
  using Base = CTransInPlacePinBase<T>;

 public:
  BEGIN_COM_MAP(CTransInPlaceInputPin)
  COM_INTERFACE_ENTRY(IPin)
  COM_INTERFACE_ENTRY(IMemInputPin)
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

  STDMETHOD(Connect)(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  // Accepted also while the filter runs (the upstream filter changes its format).
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override {
    if (!pConnector || !pmt) return E_POINTER;
    T* filter = this->m_pFilter;
    CAutoCS lock(filter->FilterCS());
    if (this->m_pConnected && this->m_pConnected != pConnector) return VFW_E_ALREADY_CONNECTED;
    PIN_DIRECTION dir = PINDIR_INPUT;
    if (FAILED(pConnector->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (!filter->CheckVideoType(0, pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    // The same peer again: the upstream filter changes its format on the connection it keeps.
    const bool again = this->m_pConnected != nullptr;
    const CDSMediaType previous(&this->m_mt);
    if (const HRESULT hr = SetMediaType(pmt); FAILED(hr)) return hr;
    this->PeerSet(pConnector);
    const HRESULT hr = filter->Filter_CompleteConnect(0);
    if (FAILED(hr) && again) {
      SetMediaType(&previous);
    } else if (FAILED(hr)) {
      this->PeerDrop();
      SetMediaType(nullptr);
    }
    return hr;
  }
  STDMETHOD(Disconnect)() override {
    CAutoCS lock(this->m_pFilter->FilterCS());
    if (!this->m_pConnected) return S_FALSE;
    this->PeerDrop();
    SetMediaType(nullptr);
    MediaTypeClear(&m_preferred);
    MediaTypeInit(&m_preferred, MEDIATYPE_Video, GUID_NULL);
    AllocatorSet(nullptr, FALSE);
    return S_OK;
  }
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) override {
    CAutoCS lock(this->m_pFilter->FilterCS());
    return VxDSTrans::TypeEnumCreate(&m_preferred, ppEnum);
  }
  STDMETHOD(EndOfStream)() override {
    if (m_bFlushing) return S_FALSE;
    IPin* out = OutputPeer();
    const HRESULT hr = out ? out->EndOfStream() : S_OK;
    if (out) out->Release();
    return hr;
  }
  STDMETHOD(BeginFlush)() override {
    m_bFlushing = true;
    IPin* out = OutputPeer();
    const HRESULT hr = out ? out->BeginFlush() : S_OK;
    if (out) out->Release();
    return hr;
  }
  STDMETHOD(EndFlush)() override {
    IPin* out = OutputPeer();
    const HRESULT hr = out ? out->EndFlush() : S_OK;
    if (out) out->Release();
    m_bFlushing = false;
    return hr;
  }
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    m_rtStart = tStart;
    m_rtStop = tStop;
    m_dblRate = dRate;
    return this->m_pFilter->OnNewSegment(tStart, tStop, dRate);
  }

  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) override {
    if (!ppAllocator) return E_POINTER;
    CAutoCS lock(this->m_pFilter->FilterCS());
    return this->m_pFilter->InputAllocatorGet(ppAllocator);
  }
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) override {
    if (!pAllocator) return E_POINTER;
    CAutoCS lock(this->m_pFilter->FilterCS());
    return this->m_pFilter->InputAllocatorNotify(pAllocator, bReadOnly);
  }
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHOD(Receive)(IMediaSample* pSample) override {
    if (!pSample) return E_POINTER;
    if (!this->m_pConnected) return VFW_E_NOT_CONNECTED;
    if (m_bFlushing) return S_FALSE;
    if (this->m_pFilter->StateGet() == State_Stopped) return VFW_E_WRONG_STATE;
    AM_MEDIA_TYPE* type = nullptr;
    if (pSample->GetMediaType(&type) == S_OK && type) {
      HRESULT hr = this->m_pFilter->CheckVideoType(0, type) ? SetMediaType(type) : VFW_E_INVALIDMEDIATYPE;
      MediaTypeFree(type);
      if (FAILED(hr)) return hr;
    }
    return this->m_pFilter->Filter_SendSample(pSample);
  }
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    while (*nSamplesProcessed < nSamples && (hr = Receive(pSamples[*nSamplesProcessed])) == S_OK) ++*nSamplesProcessed;
    return hr;
  }
  STDMETHOD(ReceiveCanBlock)() override { return S_OK; }

  // The transform base's allocator choice: the downstream pin's when the output is connected and
  // hands one out, else an own one.
  HRESULT BaseAllocatorGet(IMemAllocator** allocator) {
    *allocator = nullptr;
    if (m_pAllocator) {
      *allocator = m_pAllocator;
      m_pAllocator->AddRef();
      return S_OK;
    }
    if (IMemInputPin* down = this->m_pFilter->OutputPin()->DownstreamInput())
      if (SUCCEEDED(down->GetAllocator(allocator)) && *allocator) return S_OK;
    return CMemoryAllocatorT::Create(allocator);
  }
  // The transform base's acceptance of an allocator: kept with its read-only flag.
  HRESULT AllocatorSet(IMemAllocator* allocator, BOOL readOnly) {
    if (allocator) allocator->AddRef();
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

  void FinalRelease() { AllocatorSet(nullptr, FALSE); }

 private:
  // The downstream pin of the output (a new reference), or null.
  IPin* OutputPeer() {
    CAutoCS lock(this->m_pFilter->FilterCS());
    IPin* peer = this->m_pFilter->OutputPin()->ConnectedPin();
    if (peer) peer->AddRef();
    return peer;
  }

  AM_MEDIA_TYPE m_preferred{};
  IMemAllocator* m_pAllocator = nullptr;  // one reference
  BOOL m_bReadOnly = FALSE;
  std::atomic<bool> m_bFlushing{false};
  REFERENCE_TIME m_rtStart = 0, m_rtStop = 0;
  double m_dblRate = 1.0;
};

// The output pin: connects to a downstream input with the input's type, agrees on an allocator
// and delivers.
template <class T>
class ATL_NO_VTABLE CTransInPlaceOutputPin : public CComObjectRootEx<CComMultiThreadModel>,
                                             public CTransInPlacePinBase<T> {
  using Base = CTransInPlacePinBase<T>;

 public:
  BEGIN_COM_MAP(CTransInPlaceOutputPin)
  COM_INTERFACE_ENTRY(IPin)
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
    if (props.cbBuffer <= 0) props.cbBuffer = 1;
    return props;
  }
  // The downstream pin's requirements (zero when it states none), each raised to the pin's own.
  ALLOCATOR_PROPERTIES Requirements(IMemInputPin* input) const {
    ALLOCATOR_PROPERTIES wanted{};
    if (FAILED(input->GetAllocatorRequirements(&wanted))) wanted = {};
    const ALLOCATOR_PROPERTIES own = OwnNeeds();
    wanted.cBuffers = std::max(wanted.cBuffers, own.cBuffers);
    wanted.cbBuffer = std::max(wanted.cbBuffer, own.cbBuffer);
    wanted.cbAlign = std::max(wanted.cbAlign, own.cbAlign);
    wanted.cbPrefix = std::max(wanted.cbPrefix, own.cbPrefix);
    return wanted;
  }
  // The downstream pin's allocator first, then an own one (`ownFirst`: the other way round); the
  // first that takes the requirements and that the downstream pin accepts is kept.
  HRESULT AllocatorAgreeBase(IMemInputPin* input, bool ownFirst = false) {
    if (!input) return E_POINTER;
    const ALLOCATOR_PROPERTIES wanted = Requirements(input);
    HRESULT hr = VFW_E_NO_ALLOCATOR;
    for (const bool own : {ownFirst, !ownFirst}) {
      IMemAllocator* allocator = nullptr;
      hr = own ? CMemoryAllocatorT::Create(&allocator) : input->GetAllocator(&allocator);
      if (SUCCEEDED(hr) && !allocator) hr = VFW_E_NO_ALLOCATOR;
      if (SUCCEEDED(hr)) hr = VxDSTrans::AllocatorPropsApply(allocator, wanted);
      if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
      if (SUCCEEDED(hr)) return AllocatorKeep(allocator, own);
      if (allocator) allocator->Release();
    }
    return hr;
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
  // Keeps the allocator (taking over the caller's reference) and whether it is the pin's own.
  HRESULT AllocatorKeep(IMemAllocator* allocator, bool own) {
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bOwnAllocator = own;
    return S_OK;
  }

  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override {
    if (!pReceivePin) return E_POINTER;
    T* filter = this->m_pFilter;
    CAutoCS lock(filter->FilterCS());
    if (this->m_pConnected) return VFW_E_ALREADY_CONNECTED;
    if (filter->StateGet() != State_Stopped) return VFW_E_NOT_STOPPED;
    auto* in = filter->InputPin();
    if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
    // In place: the output carries the input's type.
    const AM_MEDIA_TYPE* type = &in->Type();
    if (pmt && !PartialMatch(*type, *pmt)) return VFW_E_NO_ACCEPTABLE_TYPES;
    return Attempt(pReceivePin, type);
  }
  STDMETHOD(ReceiveConnection)(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHOD(Disconnect)() override {
    CAutoCS lock(this->m_pFilter->FilterCS());
    if (!this->m_pConnected) return S_FALSE;
    Drop();
    return S_OK;
  }
  // The upstream pin's types when the input is connected, else the pin's own.
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    IPin* up = nullptr;
    {
      CAutoCS lock(this->m_pFilter->FilterCS());
      up = this->m_pFilter->InputPin()->ConnectedPin();
      if (up) up->AddRef();
    }
    if (up) {
      const HRESULT hr = up->EnumMediaTypes(ppEnum);
      up->Release();
      return hr;
    }
    return VxDSTrans::TypeEnumCreate(&this->m_mt, ppEnum);
  }
  STDMETHOD(EndOfStream)() override { return E_UNEXPECTED; }
  STDMETHOD(BeginFlush)() override { return E_UNEXPECTED; }
  STDMETHOD(EndFlush)() override { return E_UNEXPECTED; }
  STDMETHOD(NewSegment)(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // Sets the type used from now on (the input's after a format change).
  HRESULT TypeSet(const AM_MEDIA_TYPE* type) { return this->m_mt.Set(type); }
  // Connects the downstream pin again with the type and agrees on the allocator anew. When that
  // fails the previous connection comes back: its type, and its allocator handed down again.
  HRESULT Reconnect(const AM_MEDIA_TYPE* type) {
    if (!this->m_pConnected) return VFW_E_NOT_CONNECTED;
    CComPtr<IPin> peer(this->m_pConnected);
    const CDSMediaType previous(&this->m_mt);
    CComPtr<IMemAllocator> allocator(m_pAllocator);
    const bool own = m_bOwnAllocator;
    peer->Disconnect();
    Drop();
    const HRESULT hr = Attempt(peer, type);
    if (FAILED(hr)) Restore(peer, previous, allocator, own);
    return hr;
  }
  HRESULT Commit(bool on) {
    if (!m_pAllocator) return S_OK;
    return on ? m_pAllocator->Commit() : m_pAllocator->Decommit();
  }
  HRESULT Deliver(IMediaSample* sample) {
    if (!m_pInput) return VFW_E_NOT_CONNECTED;
    return m_pInput->Receive(sample);
  }
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!this->m_pConnected) return VFW_E_NOT_CONNECTED;
    return this->m_pConnected->NewSegment(start, stop, rate);
  }
  IMemInputPin* DownstreamInput() const { return m_pInput; }
  IMemAllocator* Allocator() const { return m_pAllocator; }
  bool IsOwnAllocator() const { return m_bOwnAllocator; }

  void FinalRelease() { Drop(); }

 private:
  static bool PartialMatch(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& partial) {
    return (!GuidIsSet(partial.majortype) || GuidEqual(partial.majortype, type.majortype)) &&
           (!GuidIsSet(partial.subtype) || GuidEqual(partial.subtype, type.subtype));
  }
  // One type offered downstream, then the allocator and the filter's completion.
  HRESULT Attempt(IPin* receiver, const AM_MEDIA_TYPE* type) {
    if (!this->m_pFilter->CheckVideoType(1, type)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (HRESULT hr = receiver->ReceiveConnection(this, type); FAILED(hr)) return hr;
    this->PeerSet(receiver);
    HRESULT hr = this->m_mt.Set(type);
    IMemInputPin* input = nullptr;
    if (SUCCEEDED(hr)) hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    m_pInput = input;
    if (SUCCEEDED(hr)) hr = AllocatorAgree(input);
    if (SUCCEEDED(hr)) hr = this->m_pFilter->Filter_CompleteConnect(1);
    if (FAILED(hr)) {
      receiver->Disconnect();
      Drop();
    }
    return hr;
  }
  // The connection as it was before a failed reconnection.
  void Restore(IPin* receiver, const AM_MEDIA_TYPE& type, IMemAllocator* allocator, bool own) {
    if (FAILED(receiver->ReceiveConnection(this, &type))) return;
    this->PeerSet(receiver);
    IMemInputPin* input = nullptr;
    HRESULT hr = this->m_mt.Set(&type);
    if (SUCCEEDED(hr)) hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    m_pInput = input;
    if (SUCCEEDED(hr) && allocator) hr = input->NotifyAllocator(allocator, FALSE);
    if (SUCCEEDED(hr) && allocator) {
      allocator->AddRef();
      AllocatorKeep(allocator, own);
    }
    if (SUCCEEDED(hr)) return;
    receiver->Disconnect();
    Drop();
  }
  void Drop() {
    if (m_pInput) m_pInput->Release();
    m_pInput = nullptr;
    AllocatorKeep(nullptr, false);
    this->PeerDrop();
  }

  IMemInputPin* m_pInput = nullptr;       // one reference
  IMemAllocator* m_pAllocator = nullptr;  // one reference
  bool m_bOwnAllocator = false;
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

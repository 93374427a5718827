/*
 * Lets an upstream filter connect to the sink, settle buffers with it and push samples into it.
 * The connection, media type, allocator, segment and flush flag are guarded by m_csPin, while
 * m_csReceive lets one sample at a time through. A connection goes through ReceiveConnection and
 * then NotifyAllocator; after that Receive checks state and type and hands the sample to
 * Filter_SendSample. Type acceptance, flushing and end of stream are passed to the filter with the
 * pin's id. NewSegment leaves a mark for SegmentTake, which tells its caller that a new segment
 * has begun.
 */
#include "CoVxSinkIn.h"

#include <algorithm>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "CoVxSink.h"
#include "DSTL/DSAllocator.h"
#include "DSTL/DSEnum.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Objects\\VxTransportDS\\CoVxSinkIn";

// COM gives one object a single IUnknown, while its other interface pointers may differ, so
// identity is decided on IUnknown. Two nulls count as the same, one null does not.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  CComPtr<IUnknown> ia, ib;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib));
  return ia == ib;
}

// Sample frames of `ms` milliseconds at `rate`, rounded up: ms x 10^4 x rate / 10^7 without overflow.
LONGLONG SamplesOfMs(LONGLONG ms, LONGLONG rate) { return (ms * rate + 999) / 1000; }
}  // namespace

CCoVxSinkIn::CCoVxSinkIn() {
  InitializeCriticalSection(&m_csPin);
  InitializeCriticalSection(&m_csReceive);
}

CCoVxSinkIn::~CCoVxSinkIn() {
  DeleteCriticalSection(&m_csReceive);
  DeleteCriticalSection(&m_csPin);
}

HRESULT CCoVxSinkIn::FinalConstruct() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSinkIn::FinalConstruct", u"CCoVxSinkIn::FinalConstruct\n");
  m_hFlush = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return m_hFlush ? S_OK : E_OUTOFMEMORY;
}

// Does for a pin let go while connected what Disconnect would have done, without telling the
// filter, and frees the quality sink and the event. The members are tested because FinalConstruct
// may have failed.
void CCoVxSinkIn::FinalRelease() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSinkIn::FinalRelease", u"CCoVxSinkIn::FinalRelease\n");
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pConnected) m_pConnected->Release();
  m_pConnected = nullptr;
  if (m_pQualitySink) m_pQualitySink->Release();
  m_pQualitySink = nullptr;
  if (m_hFlush) CloseHandle(m_hFlush);
  m_hFlush = nullptr;
}

HRESULT CCoVxSinkIn::CreatePin(CComObject<CCoVxSinkIn>** out, INT id, LPCWSTR name) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CCoVxSinkIn>* pin = nullptr;
  const HRESULT hr = CComObject<CCoVxSinkIn>::CreateInstance(&pin);
  if (FAILED(hr)) return hr;
  // CreateInstance leaves the count at zero; this reference is the one the caller receives and
  // must release.
  pin->AddRef();
  pin->m_nId = id;
  if (name && name[0])
    wcsncpy_s(pin->m_wszName, 128, name, 127);
  else
    swprintf_s(pin->m_wszName, 128, pin->m_eDir == PINDIR_INPUT ? u"In %u" : u"Out %u", static_cast<UINT>(id));
  *out = pin;
  return S_OK;
}

void CCoVxSinkIn::FilterSet(CCoVxSink* filter) {
  CAutoCS lock(&m_csPin);
  m_pFilter = filter;
}

bool CCoVxSinkIn::IsConnected() {
  CAutoCS lock(&m_csPin);
  return m_pConnected != nullptr;
}

bool CCoVxSinkIn::IsFlushing() {
  CAutoCS lock(&m_csPin);
  return m_bFlushing;
}

// The reference returned keeps the upstream pin alive after the lock is gone, even if Disconnect
// runs meanwhile.
CComPtr<IPin> CCoVxSinkIn::ConnectedPin() {
  CAutoCS lock(&m_csPin);
  return CComPtr<IPin>(m_pConnected);
}

void CCoVxSinkIn::SegmentReset() {
  CAutoCS lock(&m_csPin);
  m_rtSegStart = m_rtSegStop = 0;
  m_dblSegRate = 1.0;
}

// Reading clears the mark, so one NewSegment is reported once; the segment start stays and is
// given again on later calls.
CCoVxSinkIn::eSegmentMark CCoVxSinkIn::SegmentTake(REFERENCE_TIME* start) {
  CAutoCS lock(&m_csPin);
  const eSegmentMark mark = m_eMark;
  m_eMark = eSM_None;
  if (start) *start = m_rtSegStart;
  return mark;
}

void CCoVxSinkIn::SegmentMarkSet(eSegmentMark mark) {
  CAutoCS lock(&m_csPin);
  m_eMark = mark;
}

// ---- IPin ----

HRESULT CCoVxSinkIn::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_NOTIMPL; }

HRESULT CCoVxSinkIn::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  PIN_DIRECTION dir = PINDIR_INPUT;
  if (FAILED(pConnector->QueryDirection(&dir)) || dir == m_eDir) return VFW_E_INVALID_DIRECTION;
  CCoVxSink* filter = nullptr;
  {
    CAutoCS lock(&m_csPin);
    filter = m_pFilter;
    if (!filter || filter->StateNow() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (m_pConnected) return VFW_E_ALREADY_CONNECTED;
  }
  // The filter is asked with the pin lock released, so another connection can slip in; that is why
  // m_pConnected is tested again below.
  if (!filter->Filter_QueryAcceptMT(m_nId, pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
  {
    CAutoCS lock(&m_csPin);
    if (m_pConnected) return VFW_E_ALREADY_CONNECTED;
    CDSMediaType previous(&m_mt);
    if (const HRESULT hr = m_mt.Set(pmt); FAILED(hr)) {
      m_mt.Set(&previous);
      return hr;
    }
    m_pConnected = pConnector;
    m_pConnected->AddRef();
    AudioKeyUpdate();
  }
  return filter->OnPinConnected(m_nId);
}

HRESULT CCoVxSinkIn::Disconnect() {
  CCoVxSink* filter = nullptr;
  {
    CAutoCS lock(&m_csPin);
    if (!m_pConnected) return S_FALSE;
    filter = m_pFilter;
    if (filter && filter->StateNow() != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  if (filter) filter->OnPinDisconnected(m_nId);  // this pin still counts as connected there
  CAutoCS lock(&m_csPin);
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  m_props = ALLOCATOR_PROPERTIES{};
  if (m_pConnected) m_pConnected->Release();
  m_pConnected = nullptr;
  m_bFlushing = false;
  m_rtSegStart = m_rtSegStop = 0;
  m_dblSegRate = 1.0;
  m_mt.Set(nullptr);
  AudioKeyUpdate();
  return S_OK;
}

// Builds one number from sample rate and bit depth: 48000 Hz and 16 bits give 48000 x 65536 + 16 +
// 1 = 3145728017. The added 1 keeps a connected pin apart from 0, the value of an unconnected one.
// It must run after a change of m_mt or m_pConnected, under the pin lock, or the key no longer
// matches the type.
void CCoVxSinkIn::AudioKeyUpdate() {
  const WAVEFORMATEX& wfx = m_mt.WaveFormat();
  m_llAudioKey = m_pConnected ? ((static_cast<ULONGLONG>(wfx.nSamplesPerSec) << 16) | wfx.wBitsPerSample) + 1 : 0;
}

HRESULT CCoVxSinkIn::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  CAutoCS lock(&m_csPin);
  *pPin = m_pConnected;
  if (!m_pConnected) return VFW_E_NOT_CONNECTED;
  m_pConnected->AddRef();
  return S_OK;
}

HRESULT CCoVxSinkIn::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoCS lock(&m_csPin);
  if (!m_pConnected) {
    MediaTypeInitFresh(pmt);
    return VFW_E_NOT_CONNECTED;
  }
  return MediaTypeCopy(pmt, &m_mt);
}

HRESULT CCoVxSinkIn::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CAutoCS lock(&m_csPin);
  pInfo->pFilter = m_pFilter ? static_cast<IBaseFilter*>(m_pFilter) : nullptr;
  if (pInfo->pFilter) pInfo->pFilter->AddRef();
  pInfo->dir = m_eDir;
  wcsncpy_s(pInfo->achName, MAX_PIN_NAME, m_wszName, MAX_PIN_NAME - 1);
  return S_OK;
}

HRESULT CCoVxSinkIn::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_eDir;
  return S_OK;
}

HRESULT CCoVxSinkIn::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  const size_t bytes = (wcslen(m_wszName) + 1) * sizeof(WCHAR);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*Id) return E_OUTOFMEMORY;
  memcpy(*Id, m_wszName, bytes);
  return S_OK;
}

HRESULT CCoVxSinkIn::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CCoVxSink* filter = nullptr;
  {
    CAutoCS lock(&m_csPin);
    filter = m_pFilter;
  }
  return filter && filter->Filter_QueryAcceptMT(m_nId, pmt) ? S_OK : S_FALSE;
}

HRESULT CCoVxSinkIn::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  return CComDSEnum<CMediaTypesAccessor<CCoVxSinkIn>, IEnumMediaTypes>::Create(this, 0, ppEnum);
}

HRESULT CCoVxSinkIn::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT CCoVxSinkIn::EndOfStream() {
  CCoVxSink* filter = nullptr;
  {
    CAutoCS lock(&m_csPin);
    if (m_bFlushing) return E_UNEXPECTED;
    filter = m_pFilter;
  }
  return filter ? filter->Filter_EndOfStream(m_nId) : S_OK;
}

// The flag is set before the filter is told, so Receive already refuses new samples with S_FALSE.
// Receive delivers without holding m_csPin, so this call can enter while a sample is held.
HRESULT CCoVxSinkIn::BeginFlush() {
  CAutoCS lock(&m_csPin);
  m_bFlushing = true;
  if (m_pFilter) m_pFilter->Filter_BeginFlush(m_nId);
  return S_OK;
}

HRESULT CCoVxSinkIn::EndFlush() {
  CAutoCS lock(&m_csPin);
  // The filter finishes its part while the pin still counts as flushing; then samples are let in
  // again, with the segment back at 0 and rate 1.
  if (m_pFilter) m_pFilter->Filter_EndFlush(m_nId);
  m_bFlushing = false;
  m_rtSegStart = m_rtSegStop = 0;
  m_dblSegRate = 1.0;
  return S_OK;
}

HRESULT CCoVxSinkIn::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CAutoCS lock(&m_csPin);
  if (VxLogIsOpen()) {
    WCHAR start[64], stop[64];
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSinkIn::NewSegment", u"%s IPinImpl::NewSegment( tS=%s, tE=%s, rate=%g )\n",
                m_pFilter ? m_pFilter->LogPrefix() : u"", RefTimeToStr(tStart, start), RefTimeToStr(tStop, stop), dRate);
  }
  m_rtSegStart = tStart;
  m_rtSegStop = tStop;
  m_dblSegRate = dRate;
  m_eMark = eSM_NewSegment;
  return S_OK;
}

// ---- IMemInputPin ----

HRESULT CCoVxSinkIn::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  CAutoCS lock(&m_csPin);
  if (m_pAllocator) {
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
  }
  return CMemoryAllocatorT::Create(ppAllocator);  // returned, not kept
}

HRESULT CCoVxSinkIn::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  LPCWSTR prefix = m_pFilter ? m_pFilter->LogPrefix() : u"";
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSinkIn::NotifyAllocator", u"%s: IMemInputPinImpl::NotifyAllocator( 0x%X%s)\n",
              prefix, static_cast<UINT>(reinterpret_cast<uintptr_t>(pAllocator)), bReadOnly ? u", READ ONLY " : u" ");
  if (!pAllocator) return E_POINTER;
  CAutoCS lock(&m_csPin);
  // A repeated notice of the same allocator neither decommits it nor adds a reference; a different
  // one first has the old decommitted and released.
  if (!SameObject(m_pAllocator, pAllocator)) {
    if (m_pAllocator) {
      m_pAllocator->Decommit();
      m_pAllocator->Release();
    }
    m_pAllocator = nullptr;
    m_props = ALLOCATOR_PROPERTIES{};
  }
  if (!m_pAllocator) {
    m_pAllocator = pAllocator;
    m_pAllocator->AddRef();
  }
  m_bReadOnly = bReadOnly;
  if (const HRESULT hr = m_pAllocator->GetProperties(&m_props); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxSinkIn::NotifyAllocator",
                u"WARNING. %s: IMemInputPinImpl::NotifyAllocator(): m_spAllocIn->GetProperties()=0x%X\n", prefix,
                static_cast<UINT>(hr));
  } else {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSinkIn::NotifyAllocator",
                u"%s: IMemInputPinImpl::NotifyAllocator(): props = { %i, %i, %i, %i }\n", prefix, m_props.cBuffers,
                m_props.cbBuffer, m_props.cbAlign, m_props.cbPrefix);
  }
  return AllocatorAgree();
}

// Settles buffer size and count. Types other than wave audio get their present figures confirmed;
// audio is cut to audio.max-duration, or to 20 ms when that is unset and the source cannot seek in
// media time. At 48000 Hz with 4-byte blocks, 20 ms is 960 samples or 3840 bytes, so one buffer of
// 48000 bytes becomes a request for 32 of 3840.
HRESULT CCoVxSinkIn::AllocatorAgree() {
  if (!IsEqualGUID(m_mt.formattype, FORMAT_WaveFormatEx)) return AllocatorPropsApply(m_props);
  const WAVEFORMATEX& wfx = m_mt.WaveFormat();
  LONGLONG ms = 0;
  if (m_pFilter) {
    const INT value = PropsIntGet(m_pFilter->Props(), u"audio.max-duration", 0);  // "auto" reads as 0
    ms = value > 0 ? value : 0;
  }
  if (ms == 0) {
    CComQIPtr<IMediaSeeking> seeking(m_pConnected);
    if (!seeking || seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME) != S_OK) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSinkIn::NotifyAllocator", u"Live Source Detected (no IMediaSeeking interface)");
      ms = 20;
    }
  }
  if (ms <= 0 || wfx.nSamplesPerSec == 0) return S_OK;
  const LONGLONG bytes = SamplesOfMs(ms, wfx.nSamplesPerSec) * wfx.nBlockAlign;
  if (bytes == 0 || bytes > 0x7FFFFFFF) return S_OK;
  const LONG wanted = static_cast<LONG>(bytes);
  // Buffers are changed when they exceed both the wanted size and 10240 bytes, or number fewer
  // than four; eight buffers of 8192 bytes stay as they are.
  if (!((m_props.cbBuffer > wanted && m_props.cbBuffer > 10240) || m_props.cBuffers < 4)) return S_OK;
  ALLOCATOR_PROPERTIES props = m_props;
  // A size already set is not raised: with 3840 wanted, two buffers of 2000 bytes keep that size
  // and grow in number alone. A size of 0 takes the wanted one.
  props.cbBuffer = std::min(wanted, m_props.cbBuffer > 0 ? m_props.cbBuffer : wanted);
  props.cBuffers = std::max<LONG>(m_props.cBuffers, ms <= 50 ? 32 : 8);
  return AllocatorPropsApply(props);
}

HRESULT CCoVxSinkIn::AllocatorPropsApply(const ALLOCATOR_PROPERTIES& wanted) {
  ALLOCATOR_PROPERTIES request = wanted, actual{};
  const HRESULT hr = m_pAllocator->SetProperties(&request, &actual);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxSinkIn::NotifyAllocator",
                u"###Err### %s: IMemInputPinImpl::NotifyAllocator() - m_spAllocIn->SetProperties() FAILED hr = 0x%08X\n",
                m_pFilter ? m_pFilter->LogPrefix() : u"", static_cast<UINT>(hr));
    return hr;
  }
  // The allocator may grant other figures than asked for, so the granted ones are kept.
  m_props = actual;
  return S_OK;
}

HRESULT CCoVxSinkIn::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CCoVxSinkIn::CheckSampleType(IMediaSample* sample) {
  AM_MEDIA_TYPE* offered = nullptr;
  HRESULT hr = sample->GetMediaType(&offered);
  // S_FALSE means the sample brings no new type; Receive tests for failure only, so the sample
  // passes and the current type stays.
  if (hr != S_OK) return hr;
  if (!offered) return E_FAIL;
  if (!m_pFilter || !m_pFilter->Filter_QueryAcceptMT(m_nId, offered)) {
    hr = VFW_E_INVALIDMEDIATYPE;
  } else if ((offered->cbFormat != 0) != (offered->pbFormat != nullptr)) {
    hr = E_UNEXPECTED;
  } else {
    hr = m_mt.Set(offered);
    AudioKeyUpdate();
  }
  // GetMediaType handed over an allocated type, so it is freed here whether it was taken or
  // refused.
  DeleteMediaType(offered);
  return hr;
}

HRESULT CCoVxSinkIn::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  CComPtr<IMediaSample> held(pSample);
  CCoVxSink* filter = nullptr;
  {
    CAutoCS lock(&m_csPin);
    if (!m_pConnected) return VFW_E_NOT_CONNECTED;
    if (m_bFlushing) return S_FALSE;
    filter = m_pFilter;
    if (!filter || filter->StateNow() == State_Stopped) return VFW_E_WRONG_STATE;
    if (const HRESULT hr = CheckSampleType(pSample); FAILED(hr)) return hr;
  }
  // m_csPin is free again here, since a delivery may be held for long during a pause and
  // BeginFlush needs that lock. m_csReceive lets one sample of this pin through at a time.
  CAutoCS receive(&m_csReceive);
  return filter->Filter_SendSample(m_nId, pSample);
}

HRESULT CCoVxSinkIn::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (!pSamples) return E_POINTER;
  if (nSamples < 1) return E_INVALIDARG;
  HRESULT hr = S_OK;
  LONG done = 0;
  while (done < nSamples) {
    hr = Receive(pSamples[done]);
    ++done;
    // An answer other than S_OK ends the loop, S_FALSE during a flush included, so the samples
    // after it are not offered.
    if (hr != S_OK) break;
  }
  if (nSamplesProcessed) *nSamplesProcessed = done;
  return hr;
}

// Tells upstream that Receive may block, as a delivery can while the sink is paused.
HRESULT CCoVxSinkIn::ReceiveCanBlock() { return S_OK; }

// ---- IQualityControl ----

HRESULT CCoVxSinkIn::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT CCoVxSinkIn::SetSink(IQualityControl* piqc) {
  CAutoCS lock(&m_csPin);
  // The new sink gains its reference before the old one loses its own, so setting the same sink
  // again cannot destroy it.
  if (piqc) piqc->AddRef();
  if (m_pQualitySink) m_pQualitySink->Release();
  m_pQualitySink = piqc;
  return S_OK;
}

// Pins: connection with media-type negotiation, allocator choice, delivery and the stream calls.
#include <algorithm>

#include "dshow/baseclasses.h"

namespace corvane::dshow {

// ---- CBasePin ----

STDMETHODIMP CBasePin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // IUnknown and IPin get the same IPin pointer, so identity comparisons between two IUnknown
  // results hold. Other interfaces go through the FindInterface hook.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin))
    *ppv = static_cast<IPin*>(this);
  else
    *ppv = FindInterface(riid);
  if (!*ppv) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}
// The pin keeps no count of its own: a reference on the pin is a reference on its filter, so a
// caller holding only a pin keeps the whole filter alive.
STDMETHODIMP_(ULONG) CBasePin::AddRef() { return m_filter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::Release() { return m_filter->Release(); }

// Overrides return a pointer already cast to the requested interface and leave AddRef to
// QueryInterface. Null means the interface is not supported.
void* CBasePin::FindInterface(REFIID) { return nullptr; }

// The default offers no types: S_FALSE at index 0 ends the loop in EnumMediaTypes at once and
// gives an empty enumeration.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return S_FALSE; }

// Makes one attempt with one type: this pin records peer and type, the peer accepts in
// ReceiveConnection, then CompleteConnect settles this side's part. A failure at either step
// leaves this pin unconnected, so the caller can go on with the next type.
HRESULT CBasePin::AttemptConnection(IPin* receive, const AM_MEDIA_TYPE& mt) {
  if (CheckMediaType(&mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // Peer and type are stored before the peer is called, so that code run during the handshake
  // already finds them on this pin.
  m_connected = receive;
  m_mt = mt;
  HRESULT hr = receive->ReceiveConnection(this, &mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receive);
    if (SUCCEEDED(hr)) return S_OK;
    // The peer has already recorded the connection, so it must be told to drop it. The result is
    // not stored, which keeps the original failure in hr for the return below.
    receive->Disconnect();
    BreakConnect();
  }
  m_connected.Release();
  m_mt.Clear();
  return FAILED(hr) ? hr : E_FAIL;
}

// Tries the types that `source` proposes, in order, that fit the partial type.
HRESULT CBasePin::TryTypesOf(IPin* receive, IPin* source, const AM_MEDIA_TYPE* partial) {
  CComPtr<IEnumMediaTypes> types;
  if (FAILED(source->EnumMediaTypes(&types)) || !types) return VFW_E_NO_ACCEPTABLE_TYPES;
  AM_MEDIA_TYPE* mt = nullptr;
  while (types->Next(1, &mt, nullptr) == S_OK) {
    // The candidate takes its own copy, so the enumerator's record can be freed at once, whatever
    // the outcome of the attempt.
    const CMediaType candidate(*mt);
    DeleteMediaType(mt);
    if (!candidate.MatchesPartial(partial)) continue;
    if (SUCCEEDED(AttemptConnection(receive, candidate))) return S_OK;
  }
  // The error codes of the single attempts are dropped. An empty list, a list with no match and a
  // list refused throughout all end in this code.
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

// Runs on the output pin only. A fully specified type gets exactly one attempt; otherwise the
// receiver's types are tried first and this pin's own second, both filtered by the partial type.
STDMETHODIMP CBasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* pmt) {
  if (!receive) return E_POINTER;
  // The lock stays held while the peer is called, and a peer of this class takes its own filter's
  // lock in ReceiveConnection. The order is therefore output filter first, input filter second.
  std::lock_guard lock(m_filter->FilterLock());
  if (m_dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (m_connected) return VFW_E_ALREADY_CONNECTED;
  if (!FilterStopped()) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION peerDir;
  if (FAILED(receive->QueryDirection(&peerDir)) || peerDir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  // A null GUID counts as a wildcard. A type with a major type but a null subtype is partial and
  // leads to enumeration, as does a null pmt.
  const bool complete = pmt && !IsEqualGUID(pmt->majortype, GUID_NULL) && !IsEqualGUID(pmt->subtype, GUID_NULL) &&
                        !IsEqualGUID(pmt->formattype, GUID_NULL);
  if (complete) return AttemptConnection(receive, *pmt);
  if (SUCCEEDED(TryTypesOf(receive, receive, pmt))) return S_OK;
  if (SUCCEEDED(TryTypesOf(receive, this, pmt))) return S_OK;
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

// The passive half of AttemptConnection, called by the connecting pin. It checks state, direction
// and type again for this side and undoes its own record if CompleteConnect fails.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
  if (!connector || !pmt) return E_POINTER;
  std::lock_guard lock(m_filter->FilterLock());
  if (m_connected) return VFW_E_ALREADY_CONNECTED;
  if (!FilterStopped()) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION peerDir;
  if (FAILED(connector->QueryDirection(&peerDir)) || peerDir == m_dir) return VFW_E_INVALID_DIRECTION;
  // Only S_OK accepts: S_FALSE from CheckMediaType is a success code, yet it refuses the type
  // here.
  if (CheckMediaType(pmt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  m_connected = connector;
  m_mt = *pmt;
  if (HRESULT hr = CompleteConnect(connector); FAILED(hr)) {
    BreakConnect();
    m_connected.Release();
    m_mt.Clear();
    return hr;
  }
  return S_OK;
}

// Clears this side only; the peer keeps its record until its own Disconnect is called. An
// unconnected pin answers S_FALSE, which is not an error.
STDMETHODIMP CBasePin::Disconnect() {
  std::lock_guard lock(m_filter->FilterLock());
  if (!FilterStopped()) return VFW_E_NOT_STOPPED;
  if (!m_connected) return S_FALSE;
  // The hook runs before the peer and the type are cleared, so an override can still use both.
  BreakConnect();
  m_connected.Release();
  m_mt.Clear();
  return S_OK;
}

// The caller receives a reference of its own and must release it. Without a peer the output is set
// to null before the error is returned.
STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  std::lock_guard lock(m_filter->FilterLock());
  *pPin = m_connected;
  if (!*pPin) return VFW_E_NOT_CONNECTED;
  (*pPin)->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  std::lock_guard lock(m_filter->FilterLock());
  if (!m_connected) {
    *pmt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  // The copy has its own format block, which the caller must free.
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_filter;
  // The caller of QueryPinInfo must release pFilter, or the filter stays alive.
  m_filter->AddRef();
  pInfo->dir = m_dir;
  // One place is kept for the terminator, so a longer name is cut to MAX_PIN_NAME - 1 characters.
  // QueryId returns the name uncut.
  const size_t n = std::min<size_t>(m_pinName.size(), MAX_PIN_NAME - 1);
  std::copy_n(m_pinName.data(), n, pInfo->achName);
  pInfo->achName[n] = 0;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  // Sized in bytes with the terminator: a name of 3 characters takes (3 + 1) * 2 = 8 bytes. The
  // caller frees the block with CoTaskMemFree.
  const size_t bytes = (m_pinName.size() + 1) * sizeof(char16_t);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*Id) return E_OUTOFMEMORY;
  std::copy_n(m_pinName.c_str(), m_pinName.size() + 1, *Id);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  return CheckMediaType(pmt) == S_OK ? S_OK : S_FALSE;
}

// Collects the types from index 0 upward until GetMediaType returns something other than S_OK. An
// override must therefore end its list at some index, or this loop does not stop.
STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  std::vector<CMediaType> types;
  for (int i = 0;; ++i) {
    CMediaType mt;
    if (GetMediaType(i, &mt) != S_OK) break;
    types.push_back(mt);
  }
  return CreateMediaTypeEnum(std::move(types), ppEnum);
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Only records the segment on this pin. Passing it downstream is the work of DeliverNewSegment.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_segStart = tStart;
  m_segStop = tStop;
  m_segRate = dRate;
  return S_OK;
}

// ---- CBaseOutputPin ----

HRESULT CBaseOutputPin::CompleteConnect(IPin* receive) {
  // Samples travel through IMemInputPin, so a peer without it cannot be used. m_input is set only
  // once an allocator is agreed; on failure the caller runs BreakConnect.
  CComPtr<IMemInputPin> input;
  if (FAILED(receive->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) return VFW_E_NO_TRANSPORT;
  if (HRESULT hr = DecideAllocator(input); FAILED(hr)) return hr;
  m_input = input;
  return S_OK;
}

void CBaseOutputPin::BreakConnect() {
  // Decommit comes before the release because others may still hold the allocator, and it makes a
  // GetBuffer call blocked on it return.
  if (m_allocator) m_allocator->Decommit();
  m_allocator.Release();
  m_input.Release();
}

// Prefers the allocator of the input pin and falls back to a new one if that is missing, cannot be
// sized or is refused. m_allocator is set only after NotifyAllocator has succeeded, so both pins
// hold the same one.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* input) {
  ALLOCATOR_PROPERTIES props{};
  // The result is ignored: props starts zeroed, so an input pin without requirements simply leaves
  // zeros, and the next line turns alignment 0 into 1.
  input->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0) props.cbAlign = 1;
  CComPtr<IMemAllocator> alloc;
  if (SUCCEEDED(input->GetAllocator(&alloc)) && alloc) {
    if (SUCCEEDED(DecideBufferSize(alloc, &props)) && SUCCEEDED(input->NotifyAllocator(alloc, FALSE))) {
      m_allocator = alloc;
      return S_OK;
    }
  }
  // The pointer must be empty before its address is passed on, or the reference from the first
  // attempt would be overwritten and lost.
  alloc.Release();
  if (HRESULT hr = CreateMemoryAllocator(&alloc); FAILED(hr)) return hr;
  if (HRESULT hr = DecideBufferSize(alloc, &props); FAILED(hr)) return hr;
  if (HRESULT hr = input->NotifyAllocator(alloc, FALSE); FAILED(hr)) return hr;
  m_allocator = alloc;
  return S_OK;
}

// Buffers can be had only between Active and Inactive. An unconnected pin has no allocator: Active
// then reports an error, while Inactive succeeds.
HRESULT CBaseOutputPin::Active() { return m_allocator ? m_allocator->Commit() : VFW_E_NO_ALLOCATOR; }
HRESULT CBaseOutputPin::Inactive() { return m_allocator ? m_allocator->Decommit() : S_OK; }

// May block until a buffer comes free, unless the flags ask it not to wait.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** pp, DWORD flags) {
  if (!m_allocator) return VFW_E_NO_ALLOCATOR;
  return m_allocator->GetBuffer(pp, nullptr, nullptr, flags);
}
// Samples go through m_input, while end of stream, flushes and segments go through m_connected,
// the IPin side of the same peer.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_input) return VFW_E_NOT_CONNECTED;
  return m_input->Receive(sample);
}
HRESULT CBaseOutputPin::DeliverEndOfStream() { return m_connected ? m_connected->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverBeginFlush() { return m_connected ? m_connected->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverEndFlush() { return m_connected ? m_connected->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // Recorded here first, so this pin knows the segment even when no peer is connected.
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_connected ? m_connected->NewSegment(tStart, tStop, dRate) : VFW_E_NOT_CONNECTED;
}

// ---- CBaseInputPin ----

void* CBaseInputPin::FindInterface(REFIID riid) {
  // The cast matters because the result passes through void*: IMemInputPin and IPin are separate
  // bases, and the caller needs the address of the requested one.
  if (IsEqualIID(riid, IID_IMemInputPin)) return static_cast<IMemInputPin*>(this);
  return CBasePin::FindInterface(riid);
}

// Drops the reference without a decommit, which the output pin does in its own BreakConnect.
void CBaseInputPin::BreakConnect() { m_allocator.Release(); }

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** pp) {
  if (!pp) return E_POINTER;
  std::lock_guard lock(m_filter->FilterLock());
  // Created on first request and then kept, so repeated calls return the same allocator until
  // NotifyAllocator or BreakConnect changes it.
  if (!m_allocator)
    if (HRESULT hr = CreateMemoryAllocator(&m_allocator); FAILED(hr)) return hr;
  *pp = m_allocator;
  (*pp)->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL) {
  if (!pAllocator) return E_POINTER;
  std::lock_guard lock(m_filter->FilterLock());
  // The output pin has the last word: its choice replaces an allocator handed out earlier by
  // GetAllocator.
  m_allocator = pAllocator;
  return S_OK;
}

// The order decides the answer: during a flush the result is S_FALSE even if the filter is stopped
// or the stream has ended. Since S_FALSE is a success code, callers must compare with S_OK.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!m_connected) return VFW_E_NOT_CONNECTED;
  if (m_flushing) return S_FALSE;
  if (FilterStopped()) return VFW_E_WRONG_STATE;
  if (m_eos) return VFW_E_SAMPLE_REJECTED_EOS;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  if (HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  return OnReceive(pSample);
}

// Stops at the first sample that does not return S_OK and passes that code on. If the third of
// five is refused, done is 2.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG n, LONG* done) {
  if (!pSamples || !done) return E_POINTER;
  *done = 0;
  HRESULT hr = S_OK;
  while (*done < n && (hr = Receive(pSamples[*done])) == S_OK) ++*done;
  return hr;
}

STDMETHODIMP CBaseInputPin::EndOfStream() {
  if (m_flushing) return S_FALSE;
  if (FilterStopped()) return VFW_E_WRONG_STATE;
  // From here on Receive refuses samples, until EndFlush or Inactive clears the flag.
  m_eos = true;
  return OnEndOfStream();
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  // Set before the hook, so that a streaming thread the hook wakes finds the flush already under
  // way.
  m_flushing = true;
  return OnBeginFlush();
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  // The reverse order of BeginFlush: the hook resets the derived class while Receive still turns
  // samples away, and only then are the flags cleared.
  const HRESULT hr = OnEndFlush();
  m_eos = false;
  m_flushing = false;
  return hr;
}

// Clears both flags so that an ended or half-flushed stream does not block samples after the next
// start.
HRESULT CBaseInputPin::Inactive() {
  m_eos = false;
  m_flushing = false;
  return S_OK;
}

// ---- CSeekingPassThru ----

HRESULT CSeekingPassThru::Upstream(IMediaSeeking** pp) {
  CBasePin* pin = SeekingInput();
  IPin* peer = pin ? pin->ConnectedPin() : nullptr;
  if (!peer) return VFW_E_NOT_CONNECTED;
  // Any failure of the peer becomes E_NOTIMPL. On success the reference belongs to the caller.
  return SUCCEEDED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(pp))) ? S_OK : E_NOTIMPL;
}

// Expands to a whole function body: it declares up, returns early if there is no upstream seeking,
// and otherwise returns the upstream result. The smart pointer releases the interface after the
// call.
#define CORVANE_SEEK_FORWARD(call)                                  \
  CComPtr<IMediaSeeking> up;                                        \
  if (HRESULT hr = Upstream(&up); FAILED(hr)) return hr;           \
  return up->call

// These methods pass arguments and results through unchanged and keep no seeking state here, so
// positions, rate and time format are those of the upstream filter.
STDMETHODIMP CSeekingPassThru::GetCapabilities(DWORD* p) { CORVANE_SEEK_FORWARD(GetCapabilities(p)); }
STDMETHODIMP CSeekingPassThru::CheckCapabilities(DWORD* p) { CORVANE_SEEK_FORWARD(CheckCapabilities(p)); }
STDMETHODIMP CSeekingPassThru::IsFormatSupported(const GUID* p) { CORVANE_SEEK_FORWARD(IsFormatSupported(p)); }
STDMETHODIMP CSeekingPassThru::QueryPreferredFormat(GUID* p) { CORVANE_SEEK_FORWARD(QueryPreferredFormat(p)); }
STDMETHODIMP CSeekingPassThru::GetTimeFormat(GUID* p) { CORVANE_SEEK_FORWARD(GetTimeFormat(p)); }
STDMETHODIMP CSeekingPassThru::IsUsingTimeFormat(const GUID* p) { CORVANE_SEEK_FORWARD(IsUsingTimeFormat(p)); }
STDMETHODIMP CSeekingPassThru::SetTimeFormat(const GUID* p) { CORVANE_SEEK_FORWARD(SetTimeFormat(p)); }
STDMETHODIMP CSeekingPassThru::GetDuration(LONGLONG* p) { CORVANE_SEEK_FORWARD(GetDuration(p)); }
STDMETHODIMP CSeekingPassThru::GetStopPosition(LONGLONG* p) { CORVANE_SEEK_FORWARD(GetStopPosition(p)); }
STDMETHODIMP CSeekingPassThru::GetCurrentPosition(LONGLONG* p) { CORVANE_SEEK_FORWARD(GetCurrentPosition(p)); }
STDMETHODIMP CSeekingPassThru::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
  CORVANE_SEEK_FORWARD(ConvertTimeFormat(t, tf, s, sf));
}
STDMETHODIMP CSeekingPassThru::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) {
  CORVANE_SEEK_FORWARD(SetPositions(c, cf, s, sf));
}
STDMETHODIMP CSeekingPassThru::GetPositions(LONGLONG* c, LONGLONG* s) { CORVANE_SEEK_FORWARD(GetPositions(c, s)); }
STDMETHODIMP CSeekingPassThru::GetAvailable(LONGLONG* e, LONGLONG* l) { CORVANE_SEEK_FORWARD(GetAvailable(e, l)); }
STDMETHODIMP CSeekingPassThru::SetRate(double r) { CORVANE_SEEK_FORWARD(SetRate(r)); }
STDMETHODIMP CSeekingPassThru::GetRate(double* r) { CORVANE_SEEK_FORWARD(GetRate(r)); }
STDMETHODIMP CSeekingPassThru::GetPreroll(LONGLONG* p) { CORVANE_SEEK_FORWARD(GetPreroll(p)); }

#undef CORVANE_SEEK_FORWARD

}  // namespace corvane::dshow

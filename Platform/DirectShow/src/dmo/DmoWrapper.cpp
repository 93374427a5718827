// The DMO wrapper filter: puts a one-in, one-out media object into a graph. Samples go through
// ProcessInput, and ProcessOutput is asked for buffers until it has no more.
#include "com/refcounted.h"
#include "dshow/baseclasses.h"
#include "dshow/dmo.h"

namespace corvane::dshow {
namespace {

// A media sample seen as a DMO buffer, for the length of one call (it lives on the stack).
class CSampleBuffer final : public CRefCounted<CSampleBuffer, IMediaBuffer> {
 public:
  explicit CSampleBuffer(IMediaSample* sample) : m_sample(sample) {}
  ~CSampleBuffer() override = default;
  // Writes through to the sample, which is how Drain learns whether the object produced data.
  STDMETHOD(SetLength)(DWORD length) override { return m_sample->SetActualDataLength(static_cast<LONG>(length)); }
  STDMETHOD(GetMaxLength)(DWORD* max) override {
    if (!max) return E_POINTER;
    *max = static_cast<DWORD>(m_sample->GetSize());
    return S_OK;
  }
  STDMETHOD(GetBufferAndLength)(BYTE** data, DWORD* length) override {
    if (data) m_sample->GetPointer(data);
    if (length) *length = static_cast<DWORD>(m_sample->GetActualDataLength());
    return S_OK;
  }

 private:
  // Left empty because the object is a local of Drain or Process, and deleting it would free stack
  // memory. A media object must therefore not keep the buffer after the call.
  void FinalRelease() override {}
  CComPtr<IMediaSample> m_sample;
};

class CDmoWrapper;

class CDmoInputPin : public CBaseInputPin {
 public:
  CDmoInputPin(CBaseFilter* filter, CDmoWrapper* owner) : CBaseInputPin(filter, u"in0"), m_owner(owner) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 protected:
  HRESULT CompleteConnect(IPin*) override;
  void BreakConnect() override;
  HRESULT OnReceive(IMediaSample* sample) override;
  HRESULT OnEndOfStream() override;
  HRESULT OnBeginFlush() override;
  HRESULT OnEndFlush() override;

 private:
  // Not reference-counted: the wrapper contains the pin as a member and so outlives it.
  CDmoWrapper* m_owner;
};

class CDmoOutputPin : public CBaseOutputPin, public CSeekingPassThru {
 public:
  CDmoOutputPin(CBaseFilter* filter, CDmoWrapper* owner) : CBaseOutputPin(filter, u"out0"), m_owner(owner) {}
  // IUnknown is inherited through both the pin and the seeking base. Forwarding all three methods
  // to CBasePin gives the object one identity and one reference count.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return CBasePin::AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return CBasePin::Release(); }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
  HRESULT GetMediaType(int index, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override;

 protected:
  HRESULT CompleteConnect(IPin* pin) override;
  void* FindInterface(REFIID riid) override {
    // The seeking interface comes from the second base, which the pin's own lookup does not cover.
    if (IsEqualIID(riid, IID_IMediaSeeking)) return static_cast<IMediaSeeking*>(this);
    return CBaseOutputPin::FindInterface(riid);
  }
  CBasePin* SeekingInput() override;

 private:
  CDmoWrapper* m_owner;
};

class CDmoWrapper : public CBaseFilter,
                    public IDMOWrapperFilter,
                    public CComCoClass<CDmoWrapper, &CLSID_DMOWrapperFilter> {
 public:
  DECLARE_NOT_AGGREGATABLE(CDmoWrapper)
  BEGIN_COM_MAP(CDmoWrapper)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY(IDMOWrapperFilter)
  COM_INTERFACE_ENTRY_CHAIN(CBaseFilter)
  END_COM_MAP()

  CDmoWrapper() : CBaseFilter(CLSID_DMOWrapperFilter), m_input(this, this), m_output(this, this) {}

  STDMETHOD(Init)(REFCLSID clsidDMO, REFCLSID) override {
    std::lock_guard lock(m_lock);
    // The object can be chosen once. It is stored only after the stream check, so a failed Init
    // leaves the filter empty and may be repeated.
    if (m_dmo) return E_UNEXPECTED;
    CComPtr<IMediaObject> dmo;
    if (HRESULT hr = CoCreateInstance(clsidDMO, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                                      reinterpret_cast<void**>(&dmo));
        FAILED(hr))
      return hr;
    DWORD ins = 0, outs = 0;
    if (FAILED(dmo->GetStreamCount(&ins, &outs)) || ins != 1 || outs != 1) return E_NOTIMPL;
    m_dmo = dmo;
    return S_OK;
  }

  // No pins exist until Init succeeds. The pin methods rely on this and use Dmo() without a null
  // check.
  int PinCount() override { return m_dmo ? 2 : 0; }
  CBasePin* PinAt(int i) override {
    if (!m_dmo) return nullptr;
    return i == 0 ? static_cast<CBasePin*>(&m_input) : i == 1 ? static_cast<CBasePin*>(&m_output) : nullptr;
  }

  IMediaObject* Dmo() { return m_dmo; }
  CDmoInputPin& Input() { return m_input; }
  CDmoOutputPin& Output() { return m_output; }
  std::mutex& StreamLock() { return m_streamLock; }

  // Delivers what the object has ready.
  HRESULT Drain() {
    // Callers must hold the stream lock. A buffer has to be fetched before it is known whether
    // there is output; the one left over at the end goes back unused when its CComPtr is
    // destroyed.
    for (;;) {
      CComPtr<IMediaSample> sample;
      if (HRESULT hr = m_output.GetDeliveryBuffer(&sample); FAILED(hr)) return hr;
      // A reused sample can still carry its former length. Zeroing it makes a length above 0 after
      // ProcessOutput mean that data was written.
      sample->SetActualDataLength(0);
      CSampleBuffer buffer(sample);
      DMO_OUTPUT_DATA_BUFFER out{&buffer, 0, 0, 0};
      DWORD status = 0;
      const HRESULT hr = m_dmo->ProcessOutput(0, 1, &out, &status);
      // S_FALSE means that the object has nothing more, which is a normal end and becomes S_OK.
      if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
      if (sample->GetActualDataLength() > 0) {
        if (out.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIME) {
          REFERENCE_TIME start = out.rtTimestamp, stop = out.rtTimestamp + out.rtTimelength;
          // A start of 1000000 with a length of 464399 gives a stop of 1464399. Without a valid
          // length, the stop is left open by passing null.
          sample->SetTime(&start, (out.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH) ? &stop : nullptr);
        }
        sample->SetSyncPoint((out.dwStatus & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT) != 0);
        // Marks just the first sample delivered after a start or flush.
        sample->SetDiscontinuity(m_discontinuity);
        m_discontinuity = false;
        if (HRESULT d = m_output.Deliver(sample); FAILED(d)) return d;
      }
      if (!(out.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) return S_OK;
    }
  }

  HRESULT Process(IMediaSample* sample) {
    std::lock_guard lock(m_streamLock);
    CSampleBuffer buffer(sample);
    REFERENCE_TIME start = 0, stop = 0;
    // GetTime has three outcomes: S_OK for start and stop, another success code for a start alone,
    // and failure for no time. The two flag tests below therefore use SUCCEEDED and S_OK
    // respectively.
    const HRESULT timed = sample->GetTime(&start, &stop);
    DWORD flags = sample->IsSyncPoint() == S_OK ? DMO_INPUT_DATA_BUFFERF_SYNCPOINT : 0;
    if (SUCCEEDED(timed)) flags |= DMO_INPUT_DATA_BUFFERF_TIME;
    if (timed == S_OK) flags |= DMO_INPUT_DATA_BUFFERF_TIMELENGTH;
    HRESULT hr = m_dmo->ProcessInput(0, &buffer, flags, start, stop - start);
    // The object is still holding output. Emptying it makes room, and the same packet is then
    // offered once more.
    if (hr == DMO_E_NOTACCEPTING) {
      if (HRESULT d = Drain(); FAILED(d)) return d;
      hr = m_dmo->ProcessInput(0, &buffer, flags, start, stop - start);
    }
    if (FAILED(hr)) return S_OK;  // a packet the object refuses: go on with the next
    return Drain();
  }

  // Starts as true for the first sample. Read and changed under the stream lock.
  bool m_discontinuity = true;

 protected:
  HRESULT OnInactive() override {
    // Waits for a running Process to finish before the object is flushed. The null test covers a
    // filter that was never initialised.
    std::lock_guard lock(m_streamLock);
    if (m_dmo) m_dmo->Flush();
    m_discontinuity = true;
    return S_OK;
  }

 private:
  CComPtr<IMediaObject> m_dmo;
  CDmoInputPin m_input;
  CDmoOutputPin m_output;
  std::mutex m_streamLock;
};

HRESULT CDmoInputPin::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
  // The test flag leaves the object's current type alone; any refusal becomes S_FALSE.
  return SUCCEEDED(m_owner->Dmo()->SetInputType(0, pmt, DMO_SET_TYPEF_TEST_ONLY)) ? S_OK : S_FALSE;
}
// Here the type is really set, and an error from the object is returned to the connection attempt.
HRESULT CDmoInputPin::CompleteConnect(IPin*) { return m_owner->Dmo()->SetInputType(0, &m_mt, 0); }
void CDmoInputPin::BreakConnect() {
  CBaseInputPin::BreakConnect();
  m_owner->Dmo()->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR);
}
HRESULT CDmoInputPin::OnReceive(IMediaSample* sample) { return m_owner->Process(sample); }
HRESULT CDmoInputPin::OnEndOfStream() {
  {
    std::lock_guard lock(m_owner->StreamLock());
    // Order matters: the object is told that input has ended, its remaining output is delivered,
    // and only then does the end of stream go downstream. Otherwise the last frames would arrive
    // after it or not at all.
    m_owner->Dmo()->Discontinuity(0);
    m_owner->Drain();
  }
  return m_owner->Output().DeliverEndOfStream();
}
// Takes no stream lock, because a streaming thread may be blocked downstream while holding it.
// Passing the flush on is what frees that thread.
HRESULT CDmoInputPin::OnBeginFlush() { return m_owner->Output().DeliverBeginFlush(); }
HRESULT CDmoInputPin::OnEndFlush() {
  {
    std::lock_guard lock(m_owner->StreamLock());
    // The object is emptied before the flush ends downstream, so no frame from before the flush
    // can follow it.
    m_owner->Dmo()->Flush();
    m_owner->m_discontinuity = true;
  }
  return m_owner->Output().DeliverEndFlush();
}
STDMETHODIMP CDmoInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_owner->Output().DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CDmoOutputPin::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
  // The object derives its output types from its input type, so the input side has to be connected
  // first.
  if (!m_owner->Input().IsConnected()) return VFW_E_NOT_CONNECTED;
  return SUCCEEDED(m_owner->Dmo()->SetOutputType(0, pmt, DMO_SET_TYPEF_TEST_ONLY)) ? S_OK : S_FALSE;
}
HRESULT CDmoOutputPin::GetMediaType(int index, CMediaType* mt) {
  // A negative index is stopped here, since the cast would turn -1 into 4294967295.
  if (!m_owner->Input().IsConnected() || index < 0) return S_FALSE;
  return m_owner->Dmo()->GetOutputType(0, static_cast<DWORD>(index), mt) == S_OK ? S_OK : S_FALSE;
}
HRESULT CDmoOutputPin::CompleteConnect(IPin* pin) {
  // Must come before the base class step: DecideBufferSize asks for the output size, and the
  // decoder DMOs answer DMO_E_TYPE_NOT_SET until the type is known.
  if (HRESULT hr = m_owner->Dmo()->SetOutputType(0, &m_mt, 0); FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pin);
}
HRESULT CDmoOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) {
  DWORD size = 0, align = 1;
  if (HRESULT hr = m_owner->Dmo()->GetOutputSizeInfo(0, &size, &align); FAILED(hr)) return hr;
  // Requests are raised, never lowered: 2 buffers of 100000 bytes with an object needing 115200
  // become 4 of 115200.
  req->cBuffers = std::max<LONG>(req->cBuffers, 4);
  req->cbBuffer = std::max<LONG>(req->cbBuffer, static_cast<LONG>(size));
  ALLOCATOR_PROPERTIES actual{};
  if (HRESULT hr = alloc->SetProperties(req, &actual); FAILED(hr)) return hr;
  // An allocator may grant less than it was asked for, so the actual size decides.
  return actual.cbBuffer >= static_cast<LONG>(size) ? S_OK : E_FAIL;
}
CBasePin* CDmoOutputPin::SeekingInput() { return &m_owner->Input(); }

}  // namespace
}  // namespace corvane::dshow

OBJECT_ENTRY_AUTO(CLSID_DMOWrapperFilter, corvane::dshow::CDmoWrapper)

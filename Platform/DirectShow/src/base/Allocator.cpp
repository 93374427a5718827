// The standard memory allocator and its pooled media samples: one aligned block per commit,
// GetBuffer blocks while every buffer is out, a decommit completes when the last sample is back.
#include <cstdlib>
#include <cstring>

#include "dshow/baseclasses.h"

namespace corvane::dshow {
namespace {

// Pools samples over one memory block and lends them out by reference count. GetBuffer takes a
// sample from the free list and gives it its first reference; the sample's last Release returns it
// through ReleaseBuffer, which also drops the allocator reference taken for the loan. Samples need
// this declaration because they hold a pointer to their allocator, and their Release is defined
// only after the full class.
class CMemAllocator;

// A pooled sample: its last Release hands it back to the allocator instead of deleting it.
class CMediaSample final : public IMediaSample2 {
 public:
  CMediaSample(CMemAllocator* owner, BYTE* buffer, LONG size) : m_owner(owner), m_buffer(buffer), m_size(size) {}
  ~CMediaSample() { DeleteMediaType(m_type); }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) || IsEqualIID(riid, IID_IMediaSample2)) {
      *ppv = static_cast<IMediaSample2*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override;

  STDMETHOD(GetPointer)(BYTE** pp) override {
    if (!pp) return E_POINTER;
    *pp = m_buffer;
    return m_buffer ? S_OK : E_FAIL;
  }
  STDMETHOD_(LONG, GetSize)() override { return m_size; }
  STDMETHOD(GetTime)(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!start || !stop) return E_INVALIDARG;
    // Times left over from earlier use stay in m_start and m_stop, so the flags alone decide
    // whether they count.
    if (!(m_flags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_start;
    if (m_flags & AM_SAMPLE_STOPVALID) {
      *stop = m_stop;
      return S_OK;
    }
    *stop = m_start + 1;
    // A success code, so FAILED does not catch it; the stop written here is just a placeholder one
    // unit after the start.
    return VFW_S_NO_STOP_TIME;
  }
  STDMETHOD(SetTime)(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!start) {
      m_flags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
      return S_OK;
    }
    // Equal times pass, so a sample of zero length is allowed. The check comes before any write,
    // and a rejected call changes nothing.
    if (stop && *stop < *start) return E_INVALIDARG;
    m_start = *start;
    m_flags |= AM_SAMPLE_TIMEVALID;
    if (stop) {
      m_stop = *stop;
      m_flags |= AM_SAMPLE_STOPVALID;
    } else {
      m_flags &= ~AM_SAMPLE_STOPVALID;
    }
    return S_OK;
  }
  STDMETHOD(IsSyncPoint)() override { return Flag(AM_SAMPLE_SPLICEPOINT); }
  STDMETHOD(SetSyncPoint)(BOOL on) override { return SetFlag(AM_SAMPLE_SPLICEPOINT, on); }
  STDMETHOD(IsPreroll)() override { return Flag(AM_SAMPLE_PREROLL); }
  STDMETHOD(SetPreroll)(BOOL on) override { return SetFlag(AM_SAMPLE_PREROLL, on); }
  STDMETHOD_(LONG, GetActualDataLength)() override { return m_actual; }
  STDMETHOD(SetActualDataLength)(LONG length) override {
    if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
  }
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!m_type) return S_FALSE;
    *pp = CreateMediaType(m_type);
    // The caller owns this copy, format block included, and frees it with DeleteMediaType.
    return *pp ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pmt) override {
    // Without this test the record would be freed below and then read as the source of its own
    // copy.
    if (pmt && pmt == m_type) return S_OK;  // the record handed out by GetProperties
    DeleteMediaType(m_type);
    m_type = nullptr;
    m_flags &= ~AM_SAMPLE_TYPECHANGED;
    if (!pmt) return S_OK;
    m_type = CreateMediaType(pmt);
    // The old type is already gone here, so a failed copy leaves the sample with no type and the
    // change flag clear.
    if (!m_type) return E_OUTOFMEMORY;
    m_flags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
  }
  STDMETHOD(IsDiscontinuity)() override { return Flag(AM_SAMPLE_DATADISCONTINUITY); }
  STDMETHOD(SetDiscontinuity)(BOOL on) override { return SetFlag(AM_SAMPLE_DATADISCONTINUITY, on); }
  STDMETHOD(GetMediaTime)(LONGLONG* start, LONGLONG* stop) override {
    if (!start || !stop) return E_INVALIDARG;
    if (!m_mediaTimeValid) {
      *start = *stop = 0;
      return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *start = m_mediaStart;
    *stop = m_mediaStop;
    return S_OK;
  }
  STDMETHOD(SetMediaTime)(LONGLONG* start, LONGLONG* stop) override {
    if (!start) {
      m_mediaTimeValid = false;
      return S_OK;
    }
    // Unlike SetTime, a start without a stop is refused.
    if (!stop || *stop < *start) return E_INVALIDARG;
    m_mediaStart = *start;
    m_mediaStop = *stop;
    m_mediaTimeValid = true;
    return S_OK;
  }
  STDMETHOD(GetProperties)(DWORD cb, BYTE* p) override {
    if (cb == 0) return S_OK;
    if (!p) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props{};
    props.cbData = sizeof(props);
    props.dwTypeSpecificFlags = m_typeFlags;
    props.dwSampleFlags = m_flags;
    props.lActual = m_actual;
    props.tStart = m_start;
    props.tStop = m_stop;
    props.dwStreamId = m_streamId;
    // Lends the sample's own record, not a copy: the caller must not free it, and it lasts only
    // until the type is next replaced or reset.
    props.pMediaType = m_type;
    props.pbBuffer = m_buffer;
    props.cbBuffer = m_size;
    // A short buffer gets just the leading cb bytes, while cbData still reports the full size.
    std::memcpy(p, &props, cb < sizeof(props) ? cb : sizeof(props));
    return S_OK;
  }
  STDMETHOD(SetProperties)(DWORD cb, const BYTE* p) override {
    if (cb < 8) return S_OK;
    if (!p) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props{};
    std::memcpy(&props, p, cb < sizeof(props) ? cb : sizeof(props));
    if (props.cbData > sizeof(props)) return E_INVALIDARG;
    // Fields count only as far as both the caller's buffer and its cbData extend. With 24 for
    // both, the length and tStart are taken, but tStop, which ends at byte 32, keeps its old
    // value.
    const DWORD reach = props.cbData < cb ? props.cbData : cb;
    // The buffer cannot be swapped: null or the sample's present pointer is accepted, any other is
    // an error.
    if (reach >= offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) + sizeof(BYTE*) && props.pbBuffer &&
        props.pbBuffer != m_buffer)
      return E_INVALIDARG;
    if (reach >= offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof(void*)) {
      if (HRESULT hr = SetMediaType(props.pMediaType); FAILED(hr)) return hr;
    }
    m_typeFlags = props.dwTypeSpecificFlags;
    // The type-changed bit belongs to SetMediaType, so the caller's value for it is masked out and
    // the current one kept.
    m_flags = (props.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | (m_flags & AM_SAMPLE_TYPECHANGED);
    // Each test uses the offset of the following field, which is reached only when the field
    // before it is complete.
    if (reach >= offsetof(AM_SAMPLE2_PROPERTIES, tStart)) {
      if (props.lActual < 0 || props.lActual > m_size) return E_INVALIDARG;
      m_actual = props.lActual;
    }
    if (reach >= offsetof(AM_SAMPLE2_PROPERTIES, tStop)) m_start = props.tStart;
    if (reach >= offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId)) m_stop = props.tStop;
    if (reach >= offsetof(AM_SAMPLE2_PROPERTIES, pMediaType)) m_streamId = props.dwStreamId;
    return S_OK;
  }

  // Back to the state of a fresh buffer when handed out.
  void Reset() {
    m_flags = 0;
    m_typeFlags = 0;
    m_actual = 0;
    m_streamId = 0;
    m_mediaTimeValid = false;
    // Frees a type left by the last user and clears its change flag.
    SetMediaType(nullptr);
  }

 private:
  // Both answers are success codes, so callers must compare with S_OK.
  HRESULT Flag(DWORD bit) const { return (m_flags & bit) ? S_OK : S_FALSE; }
  HRESULT SetFlag(DWORD bit, BOOL on) {
    m_flags = on ? (m_flags | bit) : (m_flags & ~bit);
    return S_OK;
  }

  // Holds no reference: the allocator owns its samples, and a counted pointer here would keep both
  // alive forever. GetBuffer takes a reference for the time a sample is out.
  CMemAllocator* m_owner;
  // Points into the allocator's block, past the prefix; the sample never frees it.
  BYTE* m_buffer;
  LONG m_size;
  // Zero means the sample is in the pool.
  std::atomic<ULONG> m_refs{0};
  DWORD m_flags = 0;
  DWORD m_typeFlags = 0;
  LONG m_actual = 0;
  REFERENCE_TIME m_start = 0, m_stop = 0;
  LONGLONG m_mediaStart = 0, m_mediaStop = 0;
  bool m_mediaTimeValid = false;
  DWORD m_streamId = 0;
  AM_MEDIA_TYPE* m_type = nullptr;
};

class CMemAllocator : public IMemAllocatorCallbackTemp,
                      public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CMemAllocator, &CLSID_MemoryAllocator> {
 public:
  DECLARE_NOT_AGGREGATABLE(CMemAllocator)
  BEGIN_COM_MAP(CMemAllocator)
  COM_INTERFACE_ENTRY(IMemAllocatorCallbackTemp)
  COM_INTERFACE_ENTRY(IMemAllocator)
  END_COM_MAP()

  ~CMemAllocator() { FreeBuffers(); }

  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) override {
    if (!req || !actual) return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (m_committed) return VFW_E_ALREADY_COMMITTED;
    // Samples still exist after a decommit that waits for buffers, and the properties must keep
    // matching them because Commit may reuse that pool.
    if (!m_samples.empty()) return VFW_E_BUFFERS_OUTSTANDING;
    if (req->cBuffers <= 0 || req->cbBuffer <= 0) return VFW_E_SIZENOTSET;
    LONG align = req->cbAlign <= 0 ? 1 : req->cbAlign;
    // A power of two shares no bits with the number below it: 16 & 15 is 0, but 12 & 11 is 8 and
    // is refused.
    if (align & (align - 1)) return VFW_E_BADALIGN;
    m_props = *req;
    m_props.cbAlign = align;
    const LONG whole = req->cbBuffer + req->cbPrefix;
    // Rounds prefix and buffer together up to the alignment, then takes the prefix off again. For
    // 1000 bytes, prefix 4 and alignment 16, 1004 becomes 1008 and cbBuffer 1004.
    m_props.cbBuffer = (whole + align - 1) / align * align - req->cbPrefix;
    m_propsSet = true;
    *actual = m_props;
    return S_OK;
  }
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* props) override {
    if (!props) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *props = m_props;
    return S_OK;
  }
  STDMETHOD(Commit)() override {
    std::lock_guard lock(m_mutex);
    if (!m_propsSet) return VFW_E_SIZENOTSET;
    if (m_committed) return S_OK;
    // Cancels a decommit still waiting for samples; the existing pool goes back into service
    // instead of being freed by the last return.
    m_decommitPending = false;
    if (m_samples.empty() && !Allocate()) return E_OUTOFMEMORY;
    m_committed = true;
    return S_OK;
  }
  STDMETHOD(Decommit)() override {
    std::unique_lock lock(m_mutex);
    if (!m_committed) return S_OK;
    m_committed = false;
    if (m_free.size() == m_samples.size())
      FreeBuffers();
    else
      m_decommitPending = true;
    // Wakes every thread blocked in GetBuffer, which then finds the allocator decommitted and
    // returns an error.
    m_available.notify_all();
    return S_OK;
  }
  STDMETHOD(GetBuffer)(IMediaSample** pp, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    std::unique_lock lock(m_mutex);
    // The state is tested again after each wake, since another thread may have taken the buffer or
    // a decommit may have come in between.
    for (;;) {
      if (!m_committed) return VFW_E_NOT_COMMITTED;
      if (!m_free.empty()) break;
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_available.wait(lock);
    }
    CMediaSample* s = m_free.back();
    m_free.pop_back();
    s->Reset();
    s->AddRef();
    AddRef();  // the sample keeps its allocator alive while it is out
    *pp = s;
    return S_OK;
  }
  STDMETHOD(ReleaseBuffer)(IMediaSample* sample) override {
    if (!sample) return E_POINTER;
    CComPtr<IMemAllocatorNotifyCallbackTemp> notify;
    {
      std::lock_guard lock(m_mutex);
      m_free.push_back(static_cast<CMediaSample*>(sample));
      // May delete the very sample being returned, so it must not be touched after this.
      if (m_decommitPending && m_free.size() == m_samples.size()) FreeBuffers();
      m_available.notify_one();
      notify = m_notify;
    }
    // Called outside the lock through a counted copy, so the callback can call back into the
    // allocator and survives a concurrent SetNotify.
    if (notify) notify->NotifyRelease();
    // Balances the AddRef in GetBuffer and may destroy the allocator, so it comes last, after the
    // lock is gone.
    Release();
    return S_OK;
  }
  STDMETHOD(SetNotify)(IMemAllocatorNotifyCallbackTemp* notify) override {
    std::lock_guard lock(m_mutex);
    m_notify = notify;
    return S_OK;
  }
  STDMETHOD(GetFreeCount)(LONG* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *count = static_cast<LONG>(m_free.size());
    return S_OK;
  }

 private:
  bool Allocate() {
    const size_t align = m_props.cbAlign < 16 ? 16 : static_cast<size_t>(m_props.cbAlign);
    // Each slot is a multiple of the alignment, which keeps every slot start aligned and gives
    // aligned_alloc a valid size. The aligned address is that of the prefix; the sample's pointer
    // lies cbPrefix bytes later.
    const size_t step = (static_cast<size_t>(m_props.cbBuffer + m_props.cbPrefix) + align - 1) / align * align;
    m_block = static_cast<BYTE*>(std::aligned_alloc(align, step * m_props.cBuffers));
    if (!m_block) return false;
    for (LONG i = 0; i < m_props.cBuffers; ++i) {
      auto* s = new (std::nothrow) CMediaSample(this, m_block + i * step + m_props.cbPrefix, m_props.cbBuffer);
      if (!s) {
        // Also clears up the samples already made and the block.
        FreeBuffers();
        return false;
      }
      m_samples.push_back(s);
      m_free.push_back(s);
    }
    return true;
  }
  // Callers make sure no sample is out: its user would be left with a deleted object and freed
  // memory.
  void FreeBuffers() {
    for (CMediaSample* s : m_samples) delete s;
    m_samples.clear();
    m_free.clear();
    std::free(m_block);
    m_block = nullptr;
    m_decommitPending = false;
  }

  std::mutex m_mutex;
  std::condition_variable m_available;
  ALLOCATOR_PROPERTIES m_props{0, 0, 1, 0};
  bool m_propsSet = false;
  bool m_committed = false;
  bool m_decommitPending = false;
  BYTE* m_block = nullptr;
  std::vector<CMediaSample*> m_samples;
  // The subset of m_samples not on loan; equal sizes mean every buffer is back.
  std::vector<CMediaSample*> m_free;
  CComPtr<IMemAllocatorNotifyCallbackTemp> m_notify;
};

ULONG CMediaSample::Release() {
  const ULONG left = --m_refs;
  // The count is kept in a local because this call can delete the sample.
  if (left == 0) m_owner->ReleaseBuffer(this);
  return left;
}

}  // namespace

HRESULT CreateMemoryAllocator(IMemAllocator** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  CComObject<CMemAllocator>* a = nullptr;
  if (HRESULT hr = CComObject<CMemAllocator>::CreateInstance(&a); FAILED(hr)) return hr;
  // CreateInstance returns an object with no references; the one added here belongs to the caller.
  return a->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(pp));
}

}  // namespace corvane::dshow

OBJECT_ENTRY_AUTO(CLSID_MemoryAllocator, corvane::dshow::CMemAllocator)

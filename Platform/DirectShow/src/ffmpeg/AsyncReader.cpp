// The asynchronous file reader: a source whose one output pin offers the file as a byte stream
// (MEDIATYPE_Stream) through IAsyncReader. Requests are served at once on the caller's thread.
#include <cstdio>
#include <deque>

#include "dshow/baseclasses.h"
#include "win/utf.h"

namespace corvane::dshow {
namespace {

// Exposes an opened file as random-access bytes that a downstream pin pulls for itself. Load opens
// the file and records its size, and only then does the filter show its pin. Each read on the pin
// goes through ReadAt to the filter's Read, which shares one FILE among all callers under a lock.
// Synchronous reads return their result directly. Request does its read before it returns and
// queues the finished sample, which WaitForNext hands out later in the same order. BeginFlush
// wakes the waiters and makes new requests fail until EndFlush.
class CAsyncReaderFilter;

class CAsyncOutputPin : public CBasePin, public IAsyncReader {
 public:
  CAsyncOutputPin(CAsyncReaderFilter* owner);
  // IPin and IAsyncReader each bring their own IUnknown, so these three overrides send calls
  // through either interface to CBasePin and its single reference count.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return CBasePin::AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return CBasePin::Release(); }

  // Only the major type is compared, so a peer may connect with whatever stream subtype it likes.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int index, CMediaType* mt) override;

  // IAsyncReader
  STDMETHOD(RequestAllocator)(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override {
    if (!props || !actual) return E_POINTER;
    // A null preferred allocator is allowed and leads to a new memory allocator. Detach later
    // passes the held reference to the caller, who must release it.
    CComPtr<IMemAllocator> alloc = preferred;
    if (!alloc)
      if (HRESULT hr = CreateMemoryAllocator(&alloc); FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES got{};
    if (HRESULT hr = alloc->SetProperties(props, &got); FAILED(hr)) return hr;
    *actual = alloc.Detach();
    return S_OK;
  }
  // Sample times carry byte positions multiplied by 10,000,000, as IAsyncReader defines them. A
  // start of 5,120,000,000 and a stop of 10,240,000,000 therefore ask for bytes 512 up to 1024,
  // with the stop excluded.
  STDMETHOD(Request)(IMediaSample* sample, DWORD_PTR user) override {
    if (!sample) return E_POINTER;
    if (m_flushing) return VFW_E_WRONG_STATE;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
    const LONGLONG pos = start / 10000000, end = stop / 10000000;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG got = ReadAt(pos, static_cast<LONG>(end - pos), data);
    // A failed read is still queued, as a sample of length 0, so the outcome reaches the caller
    // through WaitForNext and not through this return value.
    sample->SetActualDataLength(got < 0 ? 0 : got);
    // The lock is taken only after the read, so slow file access does not block WaitForNext or the
    // flush calls.
    std::lock_guard lock(m_mutex);
    // The queue keeps its own reference, because the caller may release the sample as soon as
    // Request returns.
    sample->AddRef();
    m_done.push_back({sample, user});
    m_ready.notify_one();
    return S_OK;
  }
  STDMETHOD(WaitForNext)(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override {
    if (!sample || !user) return E_POINTER;
    *sample = nullptr;
    std::unique_lock lock(m_mutex);
    // The predicate is checked before sleeping and after each wake-up, so a sample queued before
    // the call is returned at once and a spurious wake-up does not end the wait.
    if (!m_ready.wait_for(lock, std::chrono::milliseconds(timeout), [&] { return !m_done.empty() || m_flushing; }))
      return VFW_E_TIMEOUT;
    // An empty queue at this point means a flush ended the wait. Samples already queued are still
    // handed out during a flush, one per call, before this error appears.
    if (m_done.empty()) return VFW_E_WRONG_STATE;
    *sample = m_done.front().first;
    *user = m_done.front().second;
    // The queue's reference goes to the caller with the sample, so there is no Release here.
    m_done.pop_front();
    return S_OK;
  }
  STDMETHOD(SyncReadAligned)(IMediaSample* sample) override {
    if (!sample) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONGLONG pos = start / 10000000;
    const LONG want = static_cast<LONG>(stop / 10000000 - pos);
    const LONG got = ReadAt(pos, want, data);
    if (got < 0) return E_FAIL;
    sample->SetActualDataLength(got);
    // A read cut short by the end of the file succeeds with S_FALSE, and the sample's actual
    // length tells how much is valid.
    return got == want ? S_OK : S_FALSE;
  }
  // Takes plain byte positions, not scaled times. In a file of 1000 bytes, reading 200 bytes at
  // 900 fills 100 and returns S_FALSE.
  STDMETHOD(SyncRead)(LONGLONG pos, LONG length, BYTE* buffer) override {
    if (!buffer) return E_POINTER;
    const LONG got = ReadAt(pos, length, buffer);
    if (got < 0) return E_FAIL;
    return got == length ? S_OK : S_FALSE;
  }
  STDMETHOD(Length)(LONGLONG* total, LONGLONG* available) override;
  STDMETHOD(BeginFlush)() override {
    std::lock_guard lock(m_mutex);
    m_flushing = true;
    // All waiters must wake, since each has to see the flush and give up.
    m_ready.notify_all();
    return S_OK;
  }
  STDMETHOD(EndFlush)() override {
    std::lock_guard lock(m_mutex);
    m_flushing = false;
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID riid) override {
    // The cast matters: the IAsyncReader base lies at another address within the object than
    // CBasePin, so a bare this would give the wrong vtable.
    if (IsEqualIID(riid, IID_IAsyncReader)) return static_cast<IAsyncReader*>(this);
    return nullptr;
  }
  HRESULT CompleteConnect(IPin*) override;

 private:
  LONG ReadAt(LONGLONG pos, LONG length, BYTE* buffer);

  // Not counted: the pin is a member of this filter and cannot outlive it.
  CAsyncReaderFilter* m_reader;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  // Finished requests, oldest first, each with the caller's token and one reference on the sample.
  // Guarded by m_mutex.
  std::deque<std::pair<IMediaSample*, DWORD_PTR>> m_done;
  bool m_flushing = false;
};

class CAsyncReaderFilter : public CBaseFilter,
                           public IFileSourceFilter,
                           public CComCoClass<CAsyncReaderFilter, &CLSID_AsyncReader> {
 public:
  DECLARE_NOT_AGGREGATABLE(CAsyncReaderFilter)
  BEGIN_COM_MAP(CAsyncReaderFilter)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY(IFileSourceFilter)
  COM_INTERFACE_ENTRY_CHAIN(CBaseFilter)
  END_COM_MAP()

  CAsyncReaderFilter() : CBaseFilter(CLSID_AsyncReader), m_pin(this) {}
  void FinalRelease() {
    if (m_file) std::fclose(m_file);
  }

  // The pin exists for the graph only once a file is open, so Read is reached with a valid m_file.
  int PinCount() override { return m_file ? 1 : 0; }
  CBasePin* PinAt(int index) override { return index == 0 && m_file ? &m_pin : nullptr; }

  STDMETHOD(Load)(LPCOLESTR name, const AM_MEDIA_TYPE* mt) override {
    if (!name) return E_POINTER;
    std::lock_guard lock(m_lock);
    // A filter instance takes one file for its lifetime; a second Load is refused and the first
    // file stays open.
    if (m_file) return E_UNEXPECTED;
    FILE* f = std::fopen(corvane::win::ToUtf8(name).c_str(), "rb");
    if (!f) return errno == EACCES ? E_ACCESSDENIED : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    fseeko(f, 0, SEEK_END);
    // The size is measured once here, and Length keeps reporting this value.
    m_size = ftello(f);
    m_file = f;
    m_name = name;
    if (mt) m_type = *mt;
    return S_OK;
  }
  // The name is returned in CoTaskMemAlloc memory, including its terminator, and the caller frees
  // it. Before a successful Load the call fails with a null name.
  STDMETHOD(GetCurFile)(LPOLESTR* name, AM_MEDIA_TYPE* mt) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (!m_file) return E_FAIL;
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(char16_t)));
    if (!*name) return E_OUTOFMEMORY;
    std::copy_n(m_name.c_str(), m_name.size() + 1, *name);
    if (mt) CopyMediaType(mt, &m_type);
    return S_OK;
  }

  LONG Read(LONGLONG pos, LONG length, BYTE* buffer) {
    // Seek and read must form one step, because the FILE has a single position. Without the lock,
    // two threads could each read from the other's offset.
    std::lock_guard lock(m_readLock);
    if (pos < 0 || length < 0) return -1;
    if (fseeko(m_file, static_cast<off_t>(pos), SEEK_SET) != 0) return -1;
    // Returns the bytes read, which is fewer than asked near the end and 0 past it; -1 is kept for
    // bad arguments and failed seeks.
    return static_cast<LONG>(std::fread(buffer, 1, static_cast<size_t>(length), m_file));
  }
  LONGLONG Size() const { return m_size; }
  const CMediaType& Type() const { return m_type; }

 private:
  CAsyncOutputPin m_pin;
  FILE* m_file = nullptr;
  LONGLONG m_size = 0;
  std::u16string m_name;
  CMediaType m_type;
  std::mutex m_readLock;
};

CAsyncOutputPin::CAsyncOutputPin(CAsyncReaderFilter* owner) : CBasePin(owner, u"Output", PINDIR_OUTPUT), m_reader(owner) {}

HRESULT CAsyncOutputPin::GetMediaType(int index, CMediaType* mt) {
  if (index != 0) return S_FALSE;
  // A type given to Load takes precedence; otherwise the pin offers a stream of unspecified
  // subtype and leaves the downstream filter to recognise the content.
  if (m_reader->Type().IsValid()) {
    *mt = m_reader->Type();
  } else {
    mt->majortype = MEDIATYPE_Stream;
    mt->subtype = GUID_NULL;
  }
  return S_OK;
}

// The downstream pin pulls: it needs no IMemInputPin here.
HRESULT CAsyncOutputPin::CompleteConnect(IPin*) { return S_OK; }

// Defined down here because the filter class is still incomplete where the pin is declared.
LONG CAsyncOutputPin::ReadAt(LONGLONG pos, LONG length, BYTE* buffer) { return m_reader->Read(pos, length, buffer); }

STDMETHODIMP CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available) {
  // Both values are equal since a local file is available in full from the start.
  if (!total || !available) return E_POINTER;
  *total = *available = m_reader->Size();
  return S_OK;
}

}  // namespace
}  // namespace corvane::dshow

OBJECT_ENTRY_AUTO(CLSID_AsyncReader, corvane::dshow::CAsyncReaderFilter)

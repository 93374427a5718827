#include "Flash/FlashStream.h"

#include <cstdlib>
#include <cstring>

#include "Flash/FlashObject.h"

namespace {

constexpr uint64_t kLimit = 0x100000000ull;  // positions and sizes stay below 2^32

// The common checks of ReadAt, WriteAt and CopyTo; S_OK to go on.
HRESULT RangeCheck(const void* buffer, DWORD offset, DWORD count, DWORD* done) {
  if (!buffer) return STG_E_INVALIDPOINTER;
  if (!done) return E_POINTER;
  *done = 0;
  if (static_cast<uint64_t>(offset) + count >= kLimit) return E_UNEXPECTED;
  return S_OK;
}

}  // namespace

// ---- CStreamOnAlloc ----

CStreamOnAlloc::~CStreamOnAlloc() { std::free(m_pData); }

STDMETHODIMP CStreamOnAlloc::GetBuffer(FLASH_STREAM_BUFFER* buffer) {
  if (!buffer) return E_POINTER;
  std::lock_guard lock(m_lock);
  buffer->cbSize = m_cbSize;
  buffer->pData = m_pData;
  return S_OK;
}

HRESULT CStreamOnAlloc::Resize(DWORD size) {
  if (size == m_cbSize) return S_OK;
  if (size == 0) {
    std::free(m_pData);
    m_pData = nullptr;
    m_cbSize = 0;
    return S_OK;
  }
  BYTE* grown = static_cast<BYTE*>(std::realloc(m_pData, size));
  if (!grown) return STG_E_MEDIUMFULL;
  m_pData = grown;
  m_cbSize = size;
  return S_OK;
}

STDMETHODIMP CStreamOnAlloc::SetSize(DWORD size) {
  std::lock_guard lock(m_lock);
  return Resize(size);
}

STDMETHODIMP CStreamOnAlloc::ReadAt(void* dst, DWORD offset, DWORD count, DWORD* read) {
  if (const HRESULT hr = RangeCheck(dst, offset, count, read); hr != S_OK) return hr;
  if (count == 0) return S_OK;
  std::lock_guard lock(m_lock);
  if (!m_pData || offset >= m_cbSize) return S_FALSE;
  const DWORD n = std::min(count, m_cbSize - offset);
  std::memcpy(dst, m_pData + offset, n);
  *read = n;
  return n < count ? S_FALSE : S_OK;
}

STDMETHODIMP CStreamOnAlloc::WriteAt(const void* src, DWORD offset, DWORD count, DWORD* written) {
  if (const HRESULT hr = RangeCheck(src, offset, count, written); hr != S_OK) return hr;
  if (count == 0) return S_OK;
  std::lock_guard lock(m_lock);
  if (offset + count > m_cbSize)
    if (const HRESULT hr = Resize(offset + count); FAILED(hr)) return hr;
  std::memcpy(m_pData + offset, src, count);
  *written = count;
  return S_OK;
}

STDMETHODIMP CStreamOnAlloc::CopyTo(IStream* dst, DWORD offset, DWORD count, DWORD* copied) {
  if (const HRESULT hr = RangeCheck(dst, offset, count, copied); hr != S_OK) return hr;
  if (count == 0) return S_OK;
  std::lock_guard lock(m_lock);
  if (!m_pData || offset >= m_cbSize) return S_FALSE;
  ULONG done = 0;
  const HRESULT hr = dst->Write(m_pData + offset, std::min(count, m_cbSize - offset), &done);
  *copied = done;
  return hr;
}

// ---- CStreamObject ----

HRESULT CStreamObject::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CStreamObject::FinalRelease() {
  m_marshaler.Release();
  m_pAllocator.Release();
}

void CStreamObject::Attach(CStreamAllocator* allocator, DWORD position) {
  ObjectLock lock(this);
  m_pAllocator = allocator;
  m_dwPosition = position;
}

STDMETHODIMP CStreamObject::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv) return STG_E_INVALIDPOINTER;
  if (cb == 0) return S_OK;
  ObjectLock lock(this);
  if (!m_pAllocator) return S_FALSE;
  DWORD read = 0;
  const HRESULT hr = m_pAllocator->ReadAt(pv, m_dwPosition, cb, &read);
  if (FAILED(hr)) return hr;
  m_dwPosition += read;
  if (pcbRead) *pcbRead = read;
  return read < cb ? S_FALSE : S_OK;
}

STDMETHODIMP CStreamObject::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv) return STG_E_INVALIDPOINTER;
  if (cb == 0) return S_OK;
  ObjectLock lock(this);
  if (!m_pAllocator) return E_UNEXPECTED;
  DWORD written = 0;
  const HRESULT hr = m_pAllocator->WriteAt(pv, m_dwPosition, cb, &written);
  m_dwPosition += written;
  if (pcbWritten) *pcbWritten = written;
  return hr;
}

STDMETHODIMP CStreamObject::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
  ObjectLock lock(this);
  int64_t base = 0;
  if (origin == STREAM_SEEK_CUR) base = m_dwPosition;
  if (origin == STREAM_SEEK_END && m_pAllocator) {
    FLASH_STREAM_BUFFER buffer{};
    m_pAllocator->GetBuffer(&buffer);
    base = buffer.cbSize;
  }
  const int64_t target = base + move.QuadPart;
  if (target < 0) return STG_E_INVALIDFUNCTION;
  if (static_cast<uint64_t>(target) >= kLimit) return E_UNEXPECTED;
  m_dwPosition = static_cast<DWORD>(target);
  if (newPosition) newPosition->QuadPart = m_dwPosition;
  return S_OK;
}

STDMETHODIMP CStreamObject::SetSize(ULARGE_INTEGER size) {
  if (size.QuadPart > 0xFFFFFFFFull) return STG_E_INVALIDFUNCTION;
  ObjectLock lock(this);
  if (!m_pAllocator) return E_UNEXPECTED;
  return m_pAllocator->SetSize(static_cast<DWORD>(size.QuadPart));
}

STDMETHODIMP CStreamObject::CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) {
  if (!dst) return STG_E_INVALIDPOINTER;
  if (pcbRead) pcbRead->QuadPart = 0;
  if (pcbWritten) pcbWritten->QuadPart = 0;
  if (cb.QuadPart == 0) return S_OK;
  ObjectLock lock(this);
  if (m_dwPosition + cb.QuadPart >= kLimit) return E_UNEXPECTED;
  if (!m_pAllocator) return S_FALSE;
  DWORD copied = 0;
  const HRESULT hr = m_pAllocator->CopyTo(dst, m_dwPosition, static_cast<DWORD>(cb.QuadPart), &copied);
  if (FAILED(hr)) return hr;
  m_dwPosition += copied;
  if (pcbRead) pcbRead->QuadPart = copied;
  if (pcbWritten) pcbWritten->QuadPart = copied;
  return copied < cb.QuadPart ? S_FALSE : hr;
}

STDMETHODIMP CStreamObject::Stat(STATSTG* statstg, DWORD flag) {
  if (!statstg) return STG_E_INVALIDPOINTER;
  if (flag > STATFLAG_NONAME) return STG_E_INVALIDFLAG;
  *statstg = STATSTG{};
  statstg->type = STGTY_LOCKBYTES;
  FLASH_STREAM_BUFFER buffer{};
  if (const HRESULT hr = GetBuffer(&buffer); FAILED(hr)) return hr;
  statstg->cbSize.QuadPart = buffer.cbSize;
  return S_OK;
}

STDMETHODIMP CStreamObject::Clone(IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  ObjectLock lock(this);
  if (!m_pAllocator) return E_INVALIDARG;
  return StreamCreateOn(m_pAllocator, m_dwPosition, stream);
}

STDMETHODIMP CStreamObject::GetBuffer(FLASH_STREAM_BUFFER* buffer) {
  if (!buffer) return E_POINTER;
  ObjectLock lock(this);
  if (!m_pAllocator) {
    *buffer = FLASH_STREAM_BUFFER{};
    return S_OK;
  }
  return m_pAllocator->GetBuffer(buffer);
}

// ---- creation ----

CComPtr<CStreamAllocator> StreamAllocatorCreate() {
  CComPtr<CStreamOnAlloc> block = CStreamOnAlloc::Make();
  return CComPtr<CStreamAllocator>(block.p);
}

HRESULT StreamCreateOn(CStreamAllocator* allocator, DWORD position, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (!allocator) return E_INVALIDARG;
  CComPtr<CComObject<CStreamObject>> object;
  if (const HRESULT hr = FlashCreateObject(object); FAILED(hr)) return hr;
  object->Attach(allocator, position);
  return object->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
}

HRESULT StreamCreate(IStream** stream) {
  const CComPtr<CStreamAllocator> block = StreamAllocatorCreate();
  return StreamCreateOn(block, 0, stream);
}

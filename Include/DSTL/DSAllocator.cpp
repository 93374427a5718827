#include "DSTL/DSAllocator.h"

#include <algorithm>

#include "Base/VxSynchro.h"
#include "win/kernel.h"
#include "win/memory.h"
#include "win/sysinfo.h"

// ---- CComSampleObject ----

CComSampleObject::CComSampleObject(CMemoryAllocatorT* allocator, BYTE* buffer, LONG size)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(size), m_cbActual(size) {
  m_pAllocator->AddRef();
}

CComSampleObject::~CComSampleObject() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

HRESULT CComSampleObject::CreateInstance(CMemoryAllocatorT* allocator, BYTE* buffer, LONG size, IMediaSample** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!allocator || !buffer || size <= 0) return E_INVALIDARG;
  auto* sample = new (std::nothrow) CComSampleObject(allocator, buffer, size);
  if (!sample) return E_OUTOFMEMORY;
  *out = sample;
  return S_OK;
}

void CComSampleObject::Reuse(BYTE* buffer, LONG size) {
  m_pBuffer = buffer;
  m_cbBuffer = m_cbActual = size;
  m_bTimeValid = m_bStopValid = m_bMediaTimeValid = false;
  m_bSyncPoint = m_bPreroll = m_bDiscontinuity = false;
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  AddRef();
  m_pAllocator->AddRef();
}

void CComSampleObject::FinalRelease() {
  CMemoryAllocatorT* allocator = m_pAllocator;
  if (!m_bPooled) {  // a sample over a buffer of its creator's
    delete this;
    allocator->Release();
    return;
  }
  allocator->SampleReturn(this);
  allocator->Release();  // may destroy the allocator and with it this object: nothing follows
}

HRESULT CComSampleObject::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

HRESULT CComSampleObject::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!m_bTimeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_tStart;
  if (!m_bStopValid) {
    *pTimeEnd = m_tStart + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_tEnd;
  return S_OK;
}

HRESULT CComSampleObject::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  m_bTimeValid = pTimeStart != nullptr;
  m_bStopValid = pTimeStart && pTimeEnd;
  if (pTimeStart) m_tStart = *pTimeStart;
  if (pTimeEnd) m_tEnd = *pTimeEnd;
  return S_OK;
}

HRESULT CComSampleObject::SetSyncPoint(BOOL bIsSyncPoint) {
  m_bSyncPoint = bIsSyncPoint != FALSE;
  return S_OK;
}

HRESULT CComSampleObject::SetPreroll(BOOL bIsPreroll) {
  m_bPreroll = bIsPreroll != FALSE;
  return S_OK;
}

HRESULT CComSampleObject::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_cbActual = length;
  return S_OK;
}

HRESULT CComSampleObject::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!m_pMediaType) return S_FALSE;
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CComSampleObject::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  AM_MEDIA_TYPE* copy = nullptr;
  if (pMediaType && !(copy = CreateMediaType(pMediaType))) return E_OUTOFMEMORY;
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
  m_pMediaType = copy;
  return S_OK;
}

HRESULT CComSampleObject::SetDiscontinuity(BOOL bDiscontinuity) {
  m_bDiscontinuity = bDiscontinuity != FALSE;
  return S_OK;
}

HRESULT CComSampleObject::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_llMediaStart;
  *pTimeEnd = m_llMediaEnd;
  return S_OK;
}

HRESULT CComSampleObject::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  m_bMediaTimeValid = pTimeStart && pTimeEnd;
  if (m_bMediaTimeValid) {
    m_llMediaStart = *pTimeStart;
    m_llMediaEnd = *pTimeEnd;
  }
  return S_OK;
}

// ---- CMemoryAllocatorT ----

CMemoryAllocatorT::CMemoryAllocatorT() {
  InitializeCriticalSection(&m_cs);
  m_hSem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
}

CMemoryAllocatorT::~CMemoryAllocatorT() {
  BuffersFree();
  for (CComSampleObject* sample : m_pool) delete sample;
  if (m_pNextType) DeleteMediaType(m_pNextType);
  if (m_pNotify) m_pNotify->Release();
  if (m_hSem) CloseHandle(m_hSem);
  DeleteCriticalSection(&m_cs);
}

HRESULT CMemoryAllocatorT::CreateInstance(CMemoryAllocatorT** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CMemoryAllocatorT;
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMemoryAllocatorT::Create(IMemAllocator** out) {
  if (!out) return E_POINTER;
  CMemoryAllocatorT* allocator = nullptr;
  const HRESULT hr = CreateInstance(&allocator);
  *out = allocator;
  return hr;
}

HRESULT CMemoryAllocatorT::QueryMore(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMemAllocator)) return Answer(static_cast<IMemAllocator*>(this), ppv);
  return E_NOINTERFACE;
}

HRESULT CMemoryAllocatorT::PropertiesFixup(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  if (props->cbAlign < 0) return VFW_E_BADALIGN;
  if (props->cbAlign & (props->cbAlign - 1)) {
    LONGLONG align = 1;
    while (align < props->cbAlign) align <<= 1;
    if (align > 0x40000000) return VFW_E_BADALIGN;
    props->cbAlign = static_cast<LONG>(align);
  }
  if (props->cBuffers <= 0 || props->cbBuffer <= 0) return VFW_E_SIZENOTSET;
  if (props->cbAlign == 0) props->cbAlign = 1;
  const LONGLONG rest = (static_cast<LONGLONG>(props->cbPrefix) + props->cbBuffer) % props->cbAlign;
  if (rest) {
    const LONGLONG grown = static_cast<LONGLONG>(props->cbBuffer) + props->cbAlign - rest;
    if (grown > 0x7FFFFFFF) return VFW_E_SIZENOTSET;
    props->cbBuffer = static_cast<LONG>(grown);
  }
  return S_OK;
}

HRESULT CMemoryAllocatorT::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  CAutoCS lock(&m_cs);
  if (m_state == eCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_free.size() != m_buffers.size()) return VFW_E_BUFFERS_OUTSTANDING;
  if (pRequest->cbPrefix < 0) return E_INVALIDARG;
  ALLOCATOR_PROPERTIES props = *pRequest;
  if (const HRESULT hr = PropertiesFixup(&props); FAILED(hr)) return hr;
  m_props = props;
  *pActual = props;
  return S_OK;
}

HRESULT CMemoryAllocatorT::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  CAutoCS lock(&m_cs);
  *pProps = m_props;
  return S_OK;
}

HRESULT CMemoryAllocatorT::Commit() {
  CAutoCS lock(&m_cs);
  if (m_state == eCommitted) return S_OK;
  if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  const LONG before = m_state;
  m_state = eCommitted;
  if (before == eDecommitting) return S_OK;  // the buffers still out come back to a committed allocator
  const HRESULT hr = BuffersAlloc();
  if (FAILED(hr)) m_state = eDecommitted;
  return hr;
}

HRESULT CMemoryAllocatorT::Decommit() {
  CAutoCS lock(&m_cs);
  if (m_state != eCommitted) return S_OK;
  if (m_free.size() == m_buffers.size()) {
    BuffersFree();
    m_state = eDecommitted;
  } else {
    m_state = eDecommitting;  // freed when the last buffer comes back
  }
  WaitersWake();
  return S_OK;
}

HRESULT CMemoryAllocatorT::BuffersAlloc() {
  if (m_state != eCommitted) return E_ABORT;
  BuffersFree();
  const LONG align = std::max<LONG>(std::max<LONG>(m_props.cbAlign, 1), 16);
  const SIZE_T bytes = static_cast<SIZE_T>(m_props.cbBuffer) + m_props.cbPrefix;
  const SIZE_T stride = (bytes + align - 1) / align * align;
  SIZE_T total = bytes + (static_cast<SIZE_T>(m_props.cBuffers) - 1) * stride;
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  if (info.dwAllocationGranularity < static_cast<DWORD>(align)) total += align - info.dwAllocationGranularity;
  m_pBlock = static_cast<BYTE*>(VirtualAlloc(nullptr, total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (!m_pBlock) return E_OUTOFMEMORY;
  const auto start = reinterpret_cast<uintptr_t>(m_pBlock);
  BYTE* first = reinterpret_cast<BYTE*>((start + align - 1) / align * align) + m_props.cbPrefix;
  m_buffers.reserve(static_cast<size_t>(m_props.cBuffers));
  for (LONG i = 0; i < m_props.cBuffers; ++i) m_buffers.push_back(first + static_cast<SIZE_T>(i) * stride);
  // The free stack hands out buffer 0 first.
  m_free.assign(m_buffers.rbegin(), m_buffers.rend());
  m_pool.reserve(static_cast<size_t>(m_props.cBuffers));
  return S_OK;
}

void CMemoryAllocatorT::BuffersFree() {
  if (m_pBlock) VirtualFree(m_pBlock, 0, MEM_RELEASE);
  m_pBlock = nullptr;
  m_buffers.clear();
  m_free.clear();
}

HRESULT CMemoryAllocatorT::BufferHandOut(IMediaSample** out) {
  if (m_free.empty()) return S_FALSE;
  BYTE* buffer = m_free.back();
  m_free.pop_back();
  CComSampleObject* sample = nullptr;
  if (!m_pool.empty()) {
    sample = m_pool.back();
    m_pool.pop_back();
    sample->Reuse(buffer, m_props.cbBuffer);
  } else {
    sample = new (std::nothrow) CComSampleObject(this, buffer, m_props.cbBuffer);
    if (!sample) {
      m_free.push_back(buffer);
      return E_OUTOFMEMORY;
    }
    sample->m_bPooled = true;
  }
  if (m_pNextType) {
    sample->SetMediaType(m_pNextType);
    DeleteMediaType(m_pNextType);
    m_pNextType = nullptr;
  }
  *out = sample;
  return S_OK;
}

void CMemoryAllocatorT::WaitersWake() {
  if (m_nWaiters > 0) ReleaseSemaphore(m_hSem, m_nWaiters, nullptr);
  m_nWaiters = 0;
}

HRESULT CMemoryAllocatorT::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                     DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  for (;;) {
    EnterCriticalSection(&m_cs);
    if (m_state != eCommitted) {
      LeaveCriticalSection(&m_cs);
      return VFW_E_NOT_COMMITTED;
    }
    const HRESULT hr = BufferHandOut(ppBuffer);
    if (hr != S_FALSE) {
      LeaveCriticalSection(&m_cs);
      if (SUCCEEDED(hr)) (*ppBuffer)->SetTime(pStartTime, pEndTime);
      return hr;
    }
    if (dwFlags & AM_GBF_NOWAIT) {
      LeaveCriticalSection(&m_cs);
      return VFW_E_TIMEOUT;
    }
    ++m_nWaiters;
    LeaveCriticalSection(&m_cs);
    WaitForSingleObject(m_hSem, INFINITE);
  }
}

void CMemoryAllocatorT::SampleReturn(CComSampleObject* sample) {
  IMemAllocatorNotifyCallbackTemp* notify = nullptr;
  {
    CAutoCS lock(&m_cs);
    m_pool.push_back(sample);
    if (m_pBlock) m_free.push_back(sample->m_pBuffer);
    if (m_state == eDecommitting && m_free.size() == m_buffers.size()) {
      BuffersFree();
      m_state = eDecommitted;
    }
    WaitersWake();
    notify = m_pNotify;
    if (notify) notify->AddRef();
  }
  if (notify) {
    notify->NotifyRelease();
    notify->Release();
  }
}

HRESULT CMemoryAllocatorT::ReleaseBuffer(IMediaSample* pBuffer) {
  // Samples return themselves when their last reference goes; a sample is never given back twice.
  return pBuffer ? E_INVALIDARG : E_POINTER;
}

HRESULT CMemoryAllocatorT::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) {
  CAutoCS lock(&m_cs);
  if (pNotify) pNotify->AddRef();
  if (m_pNotify) m_pNotify->Release();
  m_pNotify = pNotify;
  return S_OK;
}

HRESULT CMemoryAllocatorT::GetFreeCount(LONG* plBuffersFree) {
  if (!plBuffersFree) return E_POINTER;
  CAutoCS lock(&m_cs);
  *plBuffersFree = static_cast<LONG>(m_free.size());
  return S_OK;
}

HRESULT CMemoryAllocatorT::MediaTypeNextSet(const AM_MEDIA_TYPE* type) {
  CAutoCS lock(&m_cs);
  AM_MEDIA_TYPE* copy = nullptr;
  if (type && !(copy = CreateMediaType(type))) return E_OUTOFMEMORY;
  if (m_pNextType) DeleteMediaType(m_pNextType);
  m_pNextType = copy;
  return S_OK;
}

BYTE* CMemoryAllocatorT::BufferAt(LONG i) const {
  return i >= 0 && static_cast<size_t>(i) < m_buffers.size() ? m_buffers[static_cast<size_t>(i)] : nullptr;
}

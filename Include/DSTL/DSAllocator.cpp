#include "DSTL/DSAllocator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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
  m_dwFlags = m_dwTypeSpecificFlags = 0;
  m_dwStreamId = AM_STREAM_MEDIA;
  m_tStart = m_tEnd = m_llMediaStart = m_llMediaEnd = 0;
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  AddRef();
  m_pAllocator->AddRef();
}

HRESULT CComSampleObject::QueryMore(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMediaSample)) return Answer(static_cast<IMediaSample*>(this), ppv);
  return E_NOINTERFACE;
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
  return m_pBuffer ? S_OK : E_FAIL;
}

HRESULT CComSampleObject::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_INVALIDARG;
  if (!(m_dwFlags & eSF_StartValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_tStart;
  if (!(m_dwFlags & eSF_StopValid)) {
    *pTimeEnd = m_tStart + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_tEnd;
  return S_OK;
}

HRESULT CComSampleObject::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~(eSF_StartValid | eSF_StopValid);
    return S_OK;
  }
  if (pTimeEnd && *pTimeEnd < *pTimeStart) return E_INVALIDARG;
  m_tStart = *pTimeStart;
  m_dwFlags |= eSF_StartValid;
  FlagSet(eSF_StopValid, pTimeEnd != nullptr);
  if (pTimeEnd) m_tEnd = *pTimeEnd;
  return S_OK;
}

HRESULT CComSampleObject::SetSyncPoint(BOOL bIsSyncPoint) {
  FlagSet(eSF_SyncPoint, bIsSyncPoint);
  return S_OK;
}

HRESULT CComSampleObject::SetPreroll(BOOL bIsPreroll) {
  FlagSet(eSF_Preroll, bIsPreroll);
  return S_OK;
}

HRESULT CComSampleObject::SetDiscontinuity(BOOL bDiscontinuity) {
  FlagSet(eSF_Discontinuity, bDiscontinuity);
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

HRESULT CComSampleObject::TypeAttach(const AM_MEDIA_TYPE* type) {
  AM_MEDIA_TYPE* copy = nullptr;
  if (type && !(copy = CreateMediaType(type))) return E_OUTOFMEMORY;
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
  m_pMediaType = copy;
  FlagSet(eSF_TypeChanged, copy != nullptr);
  return S_OK;
}

HRESULT CComSampleObject::SetMediaType(AM_MEDIA_TYPE* pMediaType) { return TypeAttach(pMediaType); }

HRESULT CComSampleObject::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_INVALIDARG;
  if (!(m_dwFlags & eSF_MediaTimeValid)) {
    *pTimeStart = *pTimeEnd = 0;
    return VFW_E_MEDIA_TIME_NOT_SET;
  }
  *pTimeStart = m_llMediaStart;
  *pTimeEnd = m_llMediaEnd;
  return S_OK;
}

HRESULT CComSampleObject::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) {
    m_dwFlags &= ~eSF_MediaTimeValid;
    return S_OK;
  }
  if (*pTimeEnd < *pTimeStart) return E_INVALIDARG;
  m_llMediaStart = *pTimeStart;
  m_llMediaEnd = *pTimeEnd;
  m_dwFlags |= eSF_MediaTimeValid;
  return S_OK;
}

HRESULT CComSampleObject::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  if (!pbProperties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES record{};
  const DWORD size = std::min<DWORD>(cbProperties, sizeof(record));
  record.cbData = size;
  record.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  record.dwSampleFlags = m_dwFlags & ~eSF_MediaTimeValid;
  record.lActual = m_cbActual;
  record.tStart = m_tStart;
  record.tStop = m_tEnd;
  record.dwStreamId = m_dwStreamId;
  record.pMediaType = (m_dwFlags & eSF_TypeChanged) ? m_pMediaType : nullptr;
  record.pbBuffer = m_pBuffer;
  record.cbBuffer = m_cbBuffer;
  memcpy(pbProperties, &record, size);
  return S_OK;
}

HRESULT CComSampleObject::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  if (cbProperties <= 7) return S_OK;
  if (!pbProperties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES record{};
  memcpy(&record, pbProperties, std::min<DWORD>(cbProperties, sizeof(record)));
  const DWORD reach = std::min(record.cbData, cbProperties);  // what the record itself covers
  if (reach > sizeof(record)) return E_INVALIDARG;
  auto covers = [reach](size_t offset, size_t bytes) { return reach >= offset + bytes; };
  const DWORD flags = covers(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), 4) ? record.dwSampleFlags : m_dwFlags;
  if (flags & ~0x1DFu) return E_INVALIDARG;
  if (reach < 32 && (flags & eSF_StartValid) && !(m_dwFlags & eSF_StopValid)) return E_INVALIDARG;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), sizeof(BYTE*)) && record.pbBuffer &&
      record.pbBuffer != m_pBuffer)
    return E_INVALIDARG;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), 4) && record.cbBuffer &&
      (record.cbBuffer != m_cbBuffer || record.cbBuffer < record.lActual))
    return E_INVALIDARG;
  const LONG actual = covers(offsetof(AM_SAMPLE2_PROPERTIES, lActual), 4) ? record.lActual : m_cbActual;
  if (actual < 0 || actual > m_cbBuffer) return E_INVALIDARG;
  DWORD kept = flags;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), sizeof(AM_MEDIA_TYPE*))) {
    if (const HRESULT hr = TypeAttach(record.pMediaType); FAILED(hr)) return hr;
    kept = (flags & ~eSF_TypeChanged) | (m_dwFlags & eSF_TypeChanged);
  } else if ((flags & eSF_TypeChanged) && !m_pMediaType) {
    kept &= ~eSF_TypeChanged;  // a type-changed flag without a type to carry
  }
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), 4)) m_dwTypeSpecificFlags = record.dwTypeSpecificFlags;
  m_dwFlags = (kept & ~eSF_MediaTimeValid) | (m_dwFlags & eSF_MediaTimeValid);
  m_cbActual = actual;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStart), 8)) m_tStart = record.tStart;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStop), 8)) m_tEnd = record.tStop;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), 4)) m_dwStreamId = record.dwStreamId;
  return S_OK;
}

// ---- CMemoryAllocatorT ----

CMemoryAllocatorT::CMemoryAllocatorT() {
  InitializeCriticalSection(&m_cs);
  m_hSem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  if (!m_hSem) m_state = eS_Uninitialised;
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

LONG CMemoryAllocatorT::StateGet() {
  CAutoCS lock(&m_cs);
  return m_state;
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
  HRESULT refused = S_OK;
  switch (m_state) {
    case eS_Uninitialised: refused = E_ABORT; break;
    case eS_AllFree:
    case eS_BuffersOut:
    case eS_Exhausted: refused = VFW_E_ALREADY_COMMITTED; break;
    case eS_Decommitting: refused = VFW_E_BUFFERS_OUTSTANDING; break;
    default: break;
  }
  if (FAILED(refused)) {
    *pActual = ALLOCATOR_PROPERTIES{};
    return refused;
  }
  if (pRequest->cbPrefix < 0) return E_INVALIDARG;
  ALLOCATOR_PROPERTIES props = *pRequest;
  if (const HRESULT hr = PropertiesFixup(&props); FAILED(hr)) return hr;
  m_props = props;
  *pActual = props;
  m_state = eS_PropsSet;
  return S_OK;
}

HRESULT CMemoryAllocatorT::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  CAutoCS lock(&m_cs);
  if (m_state == eS_Uninitialised) return E_ABORT;
  if (m_state == eS_Created) return VFW_E_BUFFER_NOTSET;
  *pProps = m_props;
  return S_OK;
}

HRESULT CMemoryAllocatorT::Commit() {
  CAutoCS lock(&m_cs);
  switch (m_state) {
    case eS_Uninitialised: return E_ABORT;
    case eS_Created: return E_FAIL;
    case eS_PropsSet: {
      const HRESULT hr = BuffersAlloc();
      if (FAILED(hr)) return hr;
      AddRef();  // dropped when the decommit completes
      m_state = eS_AllFree;
      return S_OK;
    }
    case eS_Decommitting:  // the buffers still out come back to a committed allocator
      m_state = m_free.empty() ? eS_Exhausted : eS_BuffersOut;
      return S_OK;
    default: return S_OK;
  }
}

HRESULT CMemoryAllocatorT::Decommit() {
  bool drop = false;
  {
    CAutoCS lock(&m_cs);
    if (m_state == eS_Uninitialised) return E_ABORT;
    if (m_state == eS_Created) return E_FAIL;
    if (m_state == eS_AllFree || m_state == eS_BuffersOut || m_state == eS_Exhausted) m_state = eS_Decommitting;
    drop = DecommitComplete();
    WaitersWake();  // they find the allocator decommitting and fail
  }
  if (drop) Release();
  return S_OK;
}

bool CMemoryAllocatorT::DecommitComplete() {
  if (m_state != eS_Decommitting || !AllFree()) return false;
  BuffersFree();
  m_state = eS_PropsSet;
  return true;
}

HRESULT CMemoryAllocatorT::BuffersAlloc() {
  if (m_state != eS_PropsSet) return E_ABORT;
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
    sample->TypeAttach(m_pNextType);
    DeleteMediaType(m_pNextType);
    m_pNextType = nullptr;
  }
  *out = sample;
  m_state = eS_BuffersOut;
  return S_OK;
}

// What GetBuffer and GetFreeCount answer in a state that serves no buffers; S_OK when committed.
HRESULT CMemoryAllocatorT::ServeRefusal() const {
  switch (m_state) {
    case eS_Uninitialised: return E_ABORT;
    case eS_Created: return VFW_E_BUFFER_NOTSET;
    case eS_PropsSet:
    case eS_Decommitting: return VFW_E_NOT_COMMITTED;
    default: return S_OK;
  }
}

void CMemoryAllocatorT::WaitersWake() {
  if (m_nWaiters > 0) ReleaseSemaphore(m_hSem, m_nWaiters, nullptr);
  m_nWaiters = 0;
}

// The times are not used: a sample comes out with its flags and times cleared.
HRESULT CMemoryAllocatorT::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                     REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  for (;;) {
    EnterCriticalSection(&m_cs);
    if (const HRESULT refused = ServeRefusal(); FAILED(refused)) {
      LeaveCriticalSection(&m_cs);
      return refused;
    }
    const HRESULT hr = BufferHandOut(ppBuffer);
    if (hr != S_FALSE) {
      LeaveCriticalSection(&m_cs);
      return hr;
    }
    if (m_state == eS_AllFree) {  // committed without a single buffer
      LeaveCriticalSection(&m_cs);
      return E_FAIL;
    }
    m_state = eS_Exhausted;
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
  {
    CAutoCS lock(&m_cs);
    if (m_pBlock) m_free.push_back(sample->m_pBuffer);
    m_pool.push_back(sample);
    WaitersWake();
  }
  ReleaseBuffer(sample);
}

HRESULT CMemoryAllocatorT::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  IMemAllocatorNotifyCallbackTemp* notify = nullptr;
  bool drop = false;
  {
    CAutoCS lock(&m_cs);
    switch (m_state) {
      case eS_AllFree: return S_OK;
      case eS_BuffersOut:
      case eS_Exhausted: m_state = AllFree() ? eS_AllFree : eS_BuffersOut; break;
      case eS_Decommitting: drop = DecommitComplete(); break;
      default: return E_ABORT;
    }
    notify = m_pNotify;
    if (notify) notify->AddRef();
  }
  if (notify) {
    notify->NotifyRelease();
    notify->Release();
  }
  if (drop) Release();  // a returning sample still holds the allocator past this
  return S_OK;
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
  if (const HRESULT refused = ServeRefusal(); FAILED(refused)) return refused;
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

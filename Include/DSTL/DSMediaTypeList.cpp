/*
 * Collects media type records in one growing array and fills it from a pin's enumerator. Records
 * move between owners as plain bytes, so each move must be followed by giving up the source
 * without releasing its block or pUnk. PinMediaTypesGet reads into a list of its own and appends
 * that to the caller's list after the whole enumeration has succeeded.
 */
#include "DSTL/DSMediaTypeList.h"

#include <cstring>
#include <new>

#include "DSTL/DSMediaType.h"
#include "atlbase.h"

namespace {

constexpr int kOutOfSyncAttempts = 16;

// A positive code other than S_FALSE as E_FAIL.
HRESULT PlainResult(HRESULT hr) { return hr > 0 && hr != S_FALSE ? E_FAIL : hr; }

}  // namespace

// Holds for the 64-bit layout with 8-byte pointers; another layout stops the build.
static_assert(sizeof(AM_MEDIA_TYPE) == 88);

bool MediaTypeList::Reserve(INT capacity) {
  if (capacity <= m_nCapacity) return true;
  auto* grown = static_cast<AM_MEDIA_TYPE*>(
      ::operator new(sizeof(AM_MEDIA_TYPE) * static_cast<size_t>(capacity), std::nothrow));
  if (!grown) return false;
  // Ownership moves with the bytes, so the old array is freed without clearing its records.
  if (m_nCount) std::memcpy(static_cast<void*>(grown), m_pTypes, sizeof(AM_MEDIA_TYPE) * static_cast<size_t>(m_nCount));
  ::operator delete(m_pTypes);
  m_pTypes = grown;
  m_nCapacity = capacity;
  return true;
}

void MediaTypeList::Clear() {
  for (INT i = 0; i < m_nCount; ++i) MediaTypeClear(&m_pTypes[i]);
  ::operator delete(m_pTypes);
  m_pTypes = nullptr;
  m_nCount = m_nCapacity = 0;
}

HRESULT MediaTypeList::AddTaken(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_INVALIDARG;
  if (m_nCount == m_nCapacity) {
    // Capacity goes 1, 2, 4, 8; the limit keeps the doubled value within INT, as 0x3FFFFFFF * 2 =
    // 0x7FFFFFFE.
    if (m_nCapacity > 0x3FFFFFFF || !Reserve(m_nCapacity ? m_nCapacity * 2 : 1)) return E_OUTOFMEMORY;
  }
  std::memcpy(static_cast<void*>(&m_pTypes[m_nCount++]), pmt, sizeof(AM_MEDIA_TYPE));
  // Frees the outer record alone, because its block and pUnk now belong to the array entry.
  CoTaskMemFree(pmt);
  return S_OK;
}

bool MediaTypeList::Append(MediaTypeList& other) {
  if (&other == this || other.m_nCount == 0) return true;
  const LONGLONG sum = static_cast<LONGLONG>(m_nCount) + other.m_nCount;
  if (sum >= m_nCapacity) {
    // With 3 records, capacity 4 and 2 more coming, the sum 5 grows the array to 10; a list
    // without an array gets exactly the other's count.
    const LONGLONG capacity = m_nCapacity ? sum * 2 : other.m_nCount;
    if (capacity > 0x3FFFFFFF || !Reserve(static_cast<INT>(capacity))) return false;
  }
  std::memcpy(static_cast<void*>(&m_pTypes[m_nCount]), other.m_pTypes,
              sizeof(AM_MEDIA_TYPE) * static_cast<size_t>(other.m_nCount));
  m_nCount += other.m_nCount;
  // Without this both lists would release the same blocks; the other list keeps its empty array
  // for reuse.
  other.m_nCount = 0;
  return true;
}

HRESULT MediaTypeList::FromEnum(IEnumMediaTypes* pEnum) {
  if (!pEnum) return E_INVALIDARG;
  Clear();
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return S_OK;
  for (;;) {
    AM_MEDIA_TYPE* pmt = nullptr;
    ULONG fetched = 0;
    hr = pEnum->Next(1, &pmt, &fetched);
    if (hr == S_FALSE) {
      DeleteMediaType(pmt);  // none is handed out with S_FALSE for one record; never leak one
      return S_OK;
    }
    if (hr != S_OK) {
      Clear();
      return hr;
    }
    if (!pmt) {
      Clear();
      return E_FAIL;
    }
    // AddTaken leaves the record with its caller on failure, so it is deleted here.
    if (FAILED(AddTaken(pmt))) {
      DeleteMediaType(pmt);
      Clear();
      return E_OUTOFMEMORY;
    }
  }
}

HRESULT PinMediaTypesGet(MediaTypeList& list, IPin* pin) {
  if (!pin) return E_INVALIDARG;
  CComPtr<IEnumMediaTypes> types;
  HRESULT hr = pin->EnumMediaTypes(&types);
  if (FAILED(hr) || (hr != S_OK && hr != S_FALSE)) return PlainResult(hr);
  if (!types) return E_FAIL;
  MediaTypeList found;
  // Each attempt starts with the enumerator's Reset, which brings it back in step with the pin
  // after a change.
  for (int attempt = 0; attempt < kOutOfSyncAttempts; ++attempt) {
    hr = found.FromEnum(types);
    if (hr != VFW_E_ENUM_OUT_OF_SYNC) break;
    found.Clear();
  }
  if (hr != S_OK) return PlainResult(hr);  // `found` is empty after a failure
  // Must be read before Append, which empties `found`.
  const bool any = found.GetCount() > 0;
  if (!list.Append(found)) return E_OUTOFMEMORY;
  return any ? S_OK : S_FALSE;
}

HRESULT PinMediaTypesReload(MediaTypeList& list, IPin* pin) {
  list.Clear();
  return PinMediaTypesGet(list, pin);
}

/*
 * Copies, replaces and releases the values kept by the two holders. A copied handle is a separate
 * duplicate, so closing one holder leaves the other's usable. Handle assignment and Close share
 * CloseResult, which leaves the stale value for them to clear.
 */
#include "Base/VxHandles.h"

namespace {

HANDLE DuplicateOrNull(HANDLE source) {
  // INVALID_HANDLE_VALUE equals the current-process pseudo-handle, which DuplicateHandle would
  // accept and turn into a real process handle.
  if (!CAutoHandle::IsValidValue(source)) return nullptr;
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, source, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}

}  // namespace

CAutoHandle::CAutoHandle(const CAutoHandle& other) : m_h(DuplicateOrNull(other.m_h)) {}

CAutoHandle& CAutoHandle::operator=(const CAutoHandle& other) {
  if (this == &other) return *this;
  if (m_h) CloseResult();
  m_h = nullptr;
  m_h = DuplicateOrNull(other.m_h);
  return *this;
}

HRESULT CAutoHandle::Assign(HANDLE handle) {
  // With no handle on either side the stored value stays: 0 given INVALID_HANDLE_VALUE remains 0.
  if (!IsValid() && !IsValidValue(handle)) return S_OK;
  if (IsValid() && handle == m_h) return E_INVALIDARG;
  if (IsValid()) CloseHandle(m_h);
  m_h = handle;
  return S_OK;
}

HRESULT CAutoHandle::CloseResult() {
  if (!IsValid()) return S_OK;
  return CloseHandle(m_h) ? S_OK : HResultFromLastError();
}

HRESULT CAutoHandle::Close() {
  const HRESULT hr = CloseResult();
  m_h = nullptr;
  return hr;
}

BOOL CAutoHandle::DuplicateTo(HANDLE* target) const {
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *target = nullptr;
  if (!IsValid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const HANDLE process = GetCurrentProcess();
  return DuplicateHandle(process, m_h, process, target, 0, FALSE, DUPLICATE_SAME_ACCESS);
}

HRESULT CAutoModule::Assign(HMODULE module) {
  // Compared before freeing, since releasing the same module could unload it and leave m_h
  // dangling.
  if (module == m_h) return module ? E_INVALIDARG : S_OK;
  if (m_h) FreeLibrary(m_h);
  m_h = module;
  return S_OK;
}

void CAutoModule::Free() {
  if (m_h) FreeLibrary(m_h);
  m_h = nullptr;
}

HRESULT CAutoModule::Close() {
  HRESULT hr = S_OK;
  if (m_h && !FreeLibrary(m_h)) hr = HResultFromLastError();
  m_h = nullptr;
  return hr;
}

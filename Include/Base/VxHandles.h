// Owners of one kernel handle and of one loaded module.
#pragma once
#include "objbase.h"

// Owns one kernel handle. 0 and INVALID_HANDLE_VALUE both mean no handle; any other value is
// closed by the holder. Copies duplicate the handle within this process.
class CAutoHandle {
 public:
  CAutoHandle() = default;
  explicit CAutoHandle(HANDLE handle) : m_h(handle) {}
  CAutoHandle(const CAutoHandle& other);
  CAutoHandle& operator=(const CAutoHandle& other);
  ~CAutoHandle() { Close(); }

  static bool IsValidValue(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

  // Takes over a raw handle (not duplicated). E_INVALIDARG when it is the valid handle already held
  // (kept open); otherwise a valid held handle is closed first.
  HRESULT Assign(HANDLE handle);
  // Closes a valid held handle and clears the holder in every case; the last-error HRESULT
  // (E_FAIL when there is none) when CloseHandle fails.
  HRESULT Close();
  // The same close and result, leaving the value in place; the caller clears it.
  HRESULT CloseResult();
  // Duplicates the held handle into `target` (0 for no handle); the result of DuplicateHandle.
  BOOL DuplicateTo(HANDLE* target) const;

  bool IsValid() const { return IsValidValue(m_h); }
  HANDLE Get() const { return IsValid() ? m_h : nullptr; }
  // Equal when both hold the same value or both hold no handle.
  bool Equals(const CAutoHandle& other) const { return m_h == other.m_h || (!IsValid() && !other.IsValid()); }

 private:
  HANDLE m_h = nullptr;
};

// Owns one loaded module (freed with FreeLibrary); 0 means none.
class CAutoModule {
 public:
  CAutoModule() = default;
  explicit CAutoModule(HMODULE module) : m_h(module) {}
  CAutoModule(const CAutoModule&) = delete;
  CAutoModule& operator=(const CAutoModule&) = delete;
  ~CAutoModule() { Free(); }

  // E_INVALIDARG when the same non-null module is held already (S_OK for null); otherwise the held
  // module is freed (a failure ignored) and the new one kept.
  HRESULT Assign(HMODULE module);
  void Free();
  // Free with a result: the last-error HRESULT (E_FAIL when there is none) when FreeLibrary fails.
  HRESULT Close();
  HMODULE Get() const { return m_h; }

 private:
  HMODULE m_h = nullptr;
};

// The Running Object Table of the process: objects registered under moniker names.
#include <mutex>
#include <string>
#include <vector>

#include "atlconnect.h"
#include "com/rot.h"
#include "com/refcounted.h"
#include "connect/Monikers.h"

namespace {

using CComEnumMoniker = CComEnum<IEnumMoniker, &IID_IEnumMoniker, IMoniker*, ATL::_CopyInterface<IMoniker>>;

class RunningObjectTable final : public CRefCounted<RunningObjectTable, IRunningObjectTable> {
 public:
  // The table lives as long as the process: its count does not matter.
  void FinalRelease() override {}

  STDMETHODIMP Register(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) override {
    if (!pdwRegister) return E_INVALIDARG;
    *pdwRegister = 0;
    if (!punkObject || !pmkObjectName) return E_INVALIDARG;
    if (grfFlags & ~static_cast<DWORD>(ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT)) return E_INVALIDARG;
    Entry entry;
    HRESULT hr = corvane::com::MonikerKey(pmkObjectName, &entry.key);
    if (FAILED(hr)) return hr;
    entry.object = punkObject;
    entry.strong = (grfFlags & ROTFLAGS_REGISTRATIONKEEPSALIVE) != 0;
    entry.moniker = pmkObjectName;
    GetSystemTimeAsFileTime(&entry.changed);
    if (entry.strong) punkObject->AddRef();
    pmkObjectName->AddRef();

    std::lock_guard guard(lock_);
    hr = Find(entry.key) ? MK_S_MONIKERALREADYREGISTERED : S_OK;
    entry.cookie = next_++;
    if (next_ == 0) next_ = 1;
    entries_.push_back(std::move(entry));
    *pdwRegister = entries_.back().cookie;
    return hr;
  }

  STDMETHODIMP Revoke(DWORD dwRegister) override {
    Entry entry;
    {
      std::lock_guard guard(lock_);
      auto it = entries_.begin();
      while (it != entries_.end() && it->cookie != dwRegister) ++it;
      if (it == entries_.end()) return E_INVALIDARG;
      entry = std::move(*it);
      entries_.erase(it);
    }
    // Outside the lock: the object's last release may come back to the table.
    if (entry.strong) entry.object->Release();
    entry.moniker->Release();
    return S_OK;
  }

  STDMETHODIMP IsRunning(IMoniker* pmkObjectName) override {
    if (!pmkObjectName) return E_INVALIDARG;
    std::u16string key;
    const HRESULT hr = corvane::com::MonikerKey(pmkObjectName, &key);
    if (FAILED(hr)) return hr;
    std::lock_guard guard(lock_);
    return Find(key) ? S_OK : S_FALSE;
  }

  // The object of the oldest registration under the name.
  STDMETHODIMP GetObject(IMoniker* pmkObjectName, IUnknown** ppunkObject) override {
    if (!ppunkObject) return E_INVALIDARG;
    *ppunkObject = nullptr;
    if (!pmkObjectName) return E_INVALIDARG;
    std::u16string key;
    const HRESULT hr = corvane::com::MonikerKey(pmkObjectName, &key);
    if (FAILED(hr)) return hr;
    std::lock_guard guard(lock_);
    const Entry* entry = Find(key);
    if (!entry) return MK_E_UNAVAILABLE;
    entry->object->AddRef();
    *ppunkObject = entry->object;
    return S_OK;
  }

  STDMETHODIMP NoteChangeTime(DWORD dwRegister, FILETIME* pfiletime) override {
    if (!pfiletime) return E_INVALIDARG;
    std::lock_guard guard(lock_);
    for (Entry& e : entries_) {
      if (e.cookie == dwRegister) {
        e.changed = *pfiletime;
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  // The time noted last, or the time of registration.
  STDMETHODIMP GetTimeOfLastChange(IMoniker* pmkObjectName, FILETIME* pfiletime) override {
    if (!pmkObjectName || !pfiletime) return E_INVALIDARG;
    std::u16string key;
    const HRESULT hr = corvane::com::MonikerKey(pmkObjectName, &key);
    if (FAILED(hr)) return hr;
    std::lock_guard guard(lock_);
    const Entry* entry = Find(key);
    if (!entry) return MK_E_UNAVAILABLE;
    *pfiletime = entry->changed;
    return S_OK;
  }

  // The names registered now, in registration order.
  STDMETHODIMP EnumRunning(IEnumMoniker** ppenumMoniker) override {
    if (!ppenumMoniker) return E_INVALIDARG;
    *ppenumMoniker = nullptr;
    CComObject<CComEnumMoniker>* enumerator = nullptr;
    HRESULT hr = CComObject<CComEnumMoniker>::CreateInstance(&enumerator);
    if (FAILED(hr)) return hr;
    enumerator->AddRef();
    {
      std::lock_guard guard(lock_);
      std::vector<IMoniker*> names;
      names.reserve(entries_.size());
      for (const Entry& e : entries_) names.push_back(e.moniker);
      hr = enumerator->Init(names.data(), names.data() + names.size(), nullptr, ATL::AtlFlagCopy);
    }
    if (SUCCEEDED(hr)) hr = enumerator->QueryInterface(IID_IEnumMoniker, reinterpret_cast<void**>(ppenumMoniker));
    enumerator->Release();
    return hr;
  }

 private:
  struct Entry {
    DWORD cookie = 0;
    IUnknown* object = nullptr;  // with a reference when strong
    bool strong = false;
    IMoniker* moniker = nullptr;  // with a reference
    std::u16string key;           // the folded display name
    FILETIME changed{};
  };

  const Entry* Find(const std::u16string& key) const {
    for (const Entry& e : entries_)
      if (e.key == key) return &e;
    return nullptr;
  }

  std::mutex lock_;  // guards entries_ and next_
  std::vector<Entry> entries_;
  DWORD next_ = 1;
};

// Never destroyed: registrations may be revoked from static destructors at exit.
RunningObjectTable& TheTable() {
  static RunningObjectTable* table = new RunningObjectTable;
  return *table;
}

}  // namespace

extern "C" HRESULT GetRunningObjectTable(DWORD, LPRUNNINGOBJECTTABLE* pprot) {
  if (!pprot) return E_INVALIDARG;
  *pprot = &TheTable();
  return S_OK;
}

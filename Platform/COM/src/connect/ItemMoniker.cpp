// Item monikers (delimiter + item) and the comparison of monikers by display name.
#include <atomic>
#include <cstring>
#include <new>

#include "com/automation.h"
#include "com/refcounted.h"
#include "connect/Monikers.h"

namespace corvane::com {

std::u16string FoldedName(std::u16string_view displayName) {
  std::u16string key(displayName);
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return key;
}

HRESULT MonikerKey(IMoniker* pmk, std::u16string* key) {
  LPOLESTR name = nullptr;
  const HRESULT hr = pmk->GetDisplayName(nullptr, nullptr, &name);
  if (FAILED(hr)) return hr;
  if (!name) return E_UNEXPECTED;
  *key = FoldedName(name);
  CoTaskMemFree(name);
  return S_OK;
}

}  // namespace corvane::com

namespace {

class ItemMoniker final : public CRefCounted<ItemMoniker, IMoniker> {
 public:
  explicit ItemMoniker(std::u16string displayName)
      : display_(std::move(displayName)), key_(corvane::com::FoldedName(display_)) {
    DWORD h = 2166136261u;  // FNV-1a over the folded code units
    for (char16_t c : key_) h = (h ^ c) * 16777619u;
    hash_ = h;
  }

  // IMoniker answers for the IPersistStream and IPersist it extends.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistStream))
      return Answer(static_cast<IMoniker*>(this), ppv);
    return E_NOINTERFACE;
  }

  // The object registered under this name in the Running Object Table (the bind context's, or the
  // process's without one); it is also registered as bound with the bind context.
  STDMETHODIMP BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) override {
    if (!ppvResult) return E_POINTER;
    *ppvResult = nullptr;
    if (pmkToLeft) return E_NOTIMPL;  // no containers of items
    IRunningObjectTable* rot = nullptr;
    HRESULT hr = pbc ? pbc->GetRunningObjectTable(&rot) : GetRunningObjectTable(0, &rot);
    if (FAILED(hr)) return hr;
    IUnknown* object = nullptr;
    hr = rot->GetObject(this, &object);
    rot->Release();
    if (FAILED(hr)) return hr;
    hr = object->QueryInterface(riidResult, ppvResult);
    if (SUCCEEDED(hr) && pbc) pbc->RegisterObjectBound(object);
    object->Release();
    return hr;
  }
  // The same display name, ASCII case ignored, of another item moniker.
  STDMETHODIMP IsEqual(IMoniker* pmkOtherMoniker) override {
    if (!pmkOtherMoniker) return E_INVALIDARG;
    const auto* other = dynamic_cast<const ItemMoniker*>(pmkOtherMoniker);
    return other && other->key_ == key_ ? S_OK : S_FALSE;
  }
  STDMETHODIMP Hash(DWORD* pdwHash) override {
    if (!pdwHash) return E_POINTER;
    *pdwHash = hash_;
    return S_OK;
  }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (!ppszDisplayName) return E_POINTER;
    const size_t bytes = (display_.size() + 1) * sizeof(OLECHAR);
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    *ppszDisplayName = text;
    if (!text) return E_OUTOFMEMORY;
    std::memcpy(text, display_.c_str(), bytes);
    return S_OK;
  }

  // Not provided by item monikers here.
  STDMETHODIMP GetClassID(CLSID* pClassID) override { return NotImplemented(pClassID); }
  STDMETHODIMP IsDirty() override { return E_NOTIMPL; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override { return NotImplemented(pcbSize); }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppvObj) override { return NotImplemented(ppvObj); }
  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** ppmkReduced) override {
    return NotImplemented(ppmkReduced);
  }
  STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker** ppmkComposite) override { return NotImplemented(ppmkComposite); }
  STDMETHODIMP Enum(BOOL, IEnumMoniker** ppenumMoniker) override { return NotImplemented(ppenumMoniker); }
  STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP Inverse(IMoniker** ppmk) override { return NotImplemented(ppmk); }
  STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker** ppmkPrefix) override { return NotImplemented(ppmkPrefix); }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker** ppmkRelPath) override { return NotImplemented(ppmkRelPath); }
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* pchEaten, IMoniker** ppmkOut) override {
    if (pchEaten) *pchEaten = 0;
    return NotImplemented(ppmkOut);
  }
  STDMETHODIMP IsSystemMoniker(DWORD*) override { return E_NOTIMPL; }

 private:
  // Clears the method's out value.
  template <class P>
  static HRESULT NotImplemented(P* out) {
    if (out) *out = P{};
    return E_NOTIMPL;
  }

  const std::u16string display_;
  const std::u16string key_;
  DWORD hash_;
};

}  // namespace

extern "C" HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk) {
  if (!ppmk) return E_INVALIDARG;
  *ppmk = nullptr;
  if (!lpszItem) return E_INVALIDARG;
  std::u16string display(lpszDelim ? lpszDelim : u"");
  display += lpszItem;
  auto* moniker = new (std::nothrow) ItemMoniker(std::move(display));
  if (!moniker) return E_OUTOFMEMORY;
  *ppmk = moniker;
  return S_OK;
}

// Bind contexts: the objects bound during a binding operation, held until released, and the bind
// options.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "com/rot.h"
#include "com/refcounted.h"

namespace {

// Keeps a list of objects alive for the length of a binding operation and stores the options that
// go with it. Registering adds an entry and a reference, and each entry is given back once: by
// revoking it, by ReleaseBoundObjects, or by the destructor. CreateBindCtx makes the contexts. One
// mutex covers the list and the options, and objects are released only after it is let go.
class BindContext final : public CRefCounted<BindContext, IBindCtx> {
 public:
  BindContext() = default;
  ~BindContext() { ReleaseBoundObjects(); }

  STDMETHODIMP RegisterObjectBound(IUnknown* punk) override {
    if (!punk) return E_INVALIDARG;
    std::lock_guard guard(lock_);
    bound_.push_back(punk);
    // Still under the lock, so no other thread can revoke the entry before its reference exists.
    punk->AddRef();
    return S_OK;
  }
  STDMETHODIMP RevokeObjectBound(IUnknown* punk) override {
    if (!punk) return E_INVALIDARG;
    {
      std::lock_guard guard(lock_);
      // An object registered twice has two entries; only the first match goes, with one reference.
      const auto it = std::find(bound_.begin(), bound_.end(), punk);
      if (it == bound_.end()) return MK_E_NOTBOUND;
      bound_.erase(it);
    }
    // Release may destroy the object, which may call back into this context; with the
    // non-recursive mutex held that would deadlock.
    punk->Release();
    return S_OK;
  }
  STDMETHODIMP ReleaseBoundObjects() override {
    std::vector<IUnknown*> bound;
    {
      std::lock_guard guard(lock_);
      bound.swap(bound_);
    }
    for (IUnknown* p : bound) p->Release();
    return S_OK;
  }
  STDMETHODIMP SetBindOptions(BIND_OPTS* pbindopts) override {
    if (!pbindopts || pbindopts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard guard(lock_);
    // cbStruct is not taken over, so options_ keeps the size of BIND_OPTS even when a larger
    // record is passed in.
    options_.grfFlags = pbindopts->grfFlags;
    options_.grfMode = pbindopts->grfMode;
    options_.dwTickCountDeadline = pbindopts->dwTickCountDeadline;
    return S_OK;
  }
  // Fills a BIND_OPTS; cbStruct tells the caller that no larger record was filled.
  STDMETHODIMP GetBindOptions(BIND_OPTS* pbindopts) override {
    if (!pbindopts || pbindopts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard guard(lock_);
    *pbindopts = options_;
    return S_OK;
  }
  STDMETHODIMP GetRunningObjectTable(IRunningObjectTable** pprot) override { return ::GetRunningObjectTable(0, pprot); }

  STDMETHODIMP RegisterObjectParam(LPOLESTR, IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP GetObjectParam(LPOLESTR, IUnknown** ppunk) override {
    if (ppunk) *ppunk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP EnumObjectParam(IEnumString** ppenum) override {
    if (ppenum) *ppenum = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP RevokeObjectParam(LPOLESTR) override { return E_NOTIMPL; }

 private:
  std::mutex lock_;  // guards bound_ and options_
  std::vector<IUnknown*> bound_;
  BIND_OPTS options_{sizeof(BIND_OPTS), 0, STGM_READWRITE, 0};
};

}  // namespace

extern "C" HRESULT CreateBindCtx(DWORD reserved, LPBC* ppbc) {
  if (!ppbc) return E_INVALIDARG;
  *ppbc = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  auto* context = new (std::nothrow) BindContext;
  if (!context) return E_OUTOFMEMORY;
  *ppbc = context;
  return S_OK;
}

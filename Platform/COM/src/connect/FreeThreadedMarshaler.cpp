// The free-threaded marshaler: an inner object that an object aggregates to answer IMarshal. Its
// marshal data is the object's own pointer with a reference (see MarshalData.cpp).
#include <atomic>
#include <new>

#include "connect/MarshalData.h"

namespace {

class FreeThreadedMarshaler final : public IMarshal {
 public:
  explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer ? outer : &inner_) {}
  IUnknown* Inner() { return &inner_; }

  // IMarshal's IUnknown is the controlling unknown's.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }

  STDMETHODIMP GetUnmarshalClass(REFIID, void*, DWORD dwDestContext, void*, DWORD, CLSID* pCid) override {
    if (!pCid) return E_POINTER;
    *pCid = GUID_NULL;
    const HRESULT hr = corvane::com::CheckMarshalContext(dwDestContext);
    if (SUCCEEDED(hr)) *pCid = CLSID_InProcFreeMarshaler;
    return hr;
  }
  STDMETHODIMP GetMarshalSizeMax(REFIID, void*, DWORD dwDestContext, void*, DWORD, DWORD* pSize) override {
    if (!pSize) return E_POINTER;
    *pSize = 0;
    const HRESULT hr = corvane::com::CheckMarshalContext(dwDestContext);
    if (SUCCEEDED(hr)) *pSize = corvane::com::MarshalDataSize();
    return hr;
  }
  STDMETHODIMP MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext, void*,
                                DWORD mshlflags) override {
    return corvane::com::WriteMarshalData(pStm, riid, static_cast<IUnknown*>(pv), dwDestContext, mshlflags);
  }
  STDMETHODIMP UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override {
    return corvane::com::ReadMarshalData(pStm, riid, ppv);
  }
  STDMETHODIMP ReleaseMarshalData(IStream* pStm) override { return corvane::com::ReleaseMarshalData(pStm); }
  STDMETHODIMP DisconnectObject(DWORD) override { return S_OK; }

 private:
  // The non-delegating IUnknown that the outer object holds; it owns the marshaler.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(FreeThreadedMarshaler* owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      if (IsEqualIID(riid, IID_IMarshal)) {
        *ppv = static_cast<IMarshal*>(owner_);
        owner_->AddRef();  // counted on the controlling unknown
        return S_OK;
      }
      return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
      const ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
      if (n == 0) delete owner_;
      return n;
    }

   private:
    FreeThreadedMarshaler* owner_;
    std::atomic<ULONG> refs_{1};
  };

  InnerUnknown inner_{this};
  IUnknown* outer_;
};

}  // namespace

extern "C" HRESULT CoCreateFreeThreadedMarshaler(LPUNKNOWN punkOuter, LPUNKNOWN* ppunkMarshal) {
  if (!ppunkMarshal) return E_INVALIDARG;
  *ppunkMarshal = nullptr;
  auto* marshaler = new (std::nothrow) FreeThreadedMarshaler(punkOuter);
  if (!marshaler) return E_OUTOFMEMORY;
  *ppunkMarshal = marshaler->Inner();  // with its first reference
  return S_OK;
}

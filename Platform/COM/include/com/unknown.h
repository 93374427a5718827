// IUnknown, IClassFactory and the method-declaration macros of component interfaces.
#pragma once
#include "com/guid.h"
#include "com/hresults.h"

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

  // The typed form of Windows' headers: QueryInterface(&p) asks for __uuidof(*p).
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }
};
using LPUNKNOWN = IUnknown*;
CORVANE_INTERFACE_ID(IUnknown, "00000000-0000-0000-C000-000000000046");

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;
};
using LPCLASSFACTORY = IClassFactory*;
CORVANE_INTERFACE_ID(IClassFactory, "00000001-0000-0000-C000-000000000046");

// IID_PPV_ARGS(&p): the identifier and the untyped out pointer of an interface pointer variable.
template <class T>
void** CorvaneIidPpvArgsHelper(T** pp) {
  (void)static_cast<IUnknown*>(*pp);  // only interface pointers
  return reinterpret_cast<void**>(pp);
}
#define IID_PPV_ARGS(pp) \
  ::corvane::com::UuidOf<std::remove_cvref_t<decltype(**(pp))>>::value, CorvaneIidPpvArgsHelper(pp)

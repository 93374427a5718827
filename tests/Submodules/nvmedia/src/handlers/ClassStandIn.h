// For tests that watch or steer the objects a handler creates by class id: the real class object
// of a module in bin/libs, and a class the platform serves in place of a module's class
// (corvane::com::SystemClassRegister), whose objects a function of the test makes.
#pragma once
#include "atlbase.h"
#include "com/refcounted.h"

namespace nvkit::testing {

// The module's class object for the class, loaded directly (not through the platform's lookup, which
// a stand-in may take over); null when the module or the class is missing.
inline CComPtr<IClassFactory> ModuleClassObject(const char16_t* module, REFCLSID clsid) {
  CComPtr<IClassFactory> made;
  HMODULE loaded = LoadLibraryW(module);
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = loaded ? reinterpret_cast<GetClassObject>(GetProcAddress(loaded, "DllGetClassObject")) : nullptr;
  if (get) get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&made.p));
  return made;
}

// The class object of a stand-in: each CreateInstance asks `Make` for the interface.
template <HRESULT (*Make)(REFIID, void**)>
class StandInClass final : public CRefCounted<StandInClass<Make>, IClassFactory> {
 public:
  STDMETHOD(CreateInstance)(IUnknown*, REFIID riid, void** ppv) override { return Make(riid, ppv); }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }
  // The entry point SystemClassRegister takes.
  static HRESULT Get(REFCLSID, REFIID riid, LPVOID* ppv) {
    static StandInClass factory;
    return factory.QueryInterface(riid, ppv);
  }

 protected:
  void FinalRelease() override {}  // one static instance
};

}  // namespace nvkit::testing

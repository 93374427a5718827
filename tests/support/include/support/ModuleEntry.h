// A component module loaded for a test's scope with its entry points, and the registry's classes
// root as a set of texts, for tests of what modules register.
#pragma once
#include <set>
#include <string>

#include "objbase.h"

namespace corvane::test {

class ModuleRef {
 public:
  explicit ModuleRef(const char16_t* name) : module_(LoadLibraryW(name)) {}
  ~ModuleRef() {
    if (module_) FreeLibrary(module_);
  }
  ModuleRef(const ModuleRef&) = delete;
  ModuleRef& operator=(const ModuleRef&) = delete;
  bool Loaded() const { return module_ != nullptr; }
  template <class F>
  F* Entry(const char* name) const {
    return module_ ? reinterpret_cast<F*>(GetProcAddress(module_, name)) : nullptr;
  }
  // An entry point without arguments (E_FAIL when it is missing).
  HRESULT Call(const char* name) const {
    auto* fn = Entry<HRESULT()>(name);
    return fn ? fn() : E_FAIL;
  }
  HRESULT ClassObject(REFCLSID clsid, REFIID iid, void** object) const {
    auto* fn = Entry<HRESULT(REFCLSID, REFIID, LPVOID*)>("DllGetClassObject");
    return fn ? fn(clsid, iid, object) : E_FAIL;
  }
  HRESULT ClassObject(REFCLSID clsid, IClassFactory** factory) const {
    return ClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
  }
  std::u16string Path() const;

 private:
  HMODULE module_;
};

// Every value below `path` of `parent` as "key|name=text" ("@" names the default value), and every
// key as "key/".
void RegistryDump(HKEY parent, const std::u16string& path, std::set<std::u16string>& out);
// The whole of HKEY_CLASSES_ROOT so.
std::set<std::u16string> ClassesRoot();

}  // namespace corvane::test

// The exported entry points of a component module, from its ATL-style module object:
//   CORVANE_COM_MODULE_ENTRY_POINTS()
// once in one source file of the module defines DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer.
#pragma once
#include "atlbase.h"

namespace corvane::com {

// Writes HKEY_CLASSES_ROOT\CLSID\{clsid} (default: the ProgID), its InprocServer32 (default: the
// file of the module holding `moduleAddress`, ThreadingModel "Both") and ProgID keys, and
// HKEY_CLASSES_ROOT\<ProgID>\CLSID, for every class of the table. SELFREG_E_CLASS on failure.
HRESULT RegisterModuleClasses(const void* moduleAddress, const ATL::_ATL_OBJMAP_ENTRY* entries);
// Removes those keys; a ProgID key is removed only while it names the class. Missing keys are fine.
HRESULT UnregisterModuleClasses(const ATL::_ATL_OBJMAP_ENTRY* entries);

}  // namespace corvane::com

#define CORVANE_COM_EXPORT extern "C" __attribute__((visibility("default")))

// The class side alone, for a module that registers itself its own way. The destructor releases
// the cached class factories when the module is unloaded.
#define CORVANE_COM_MODULE_CLASS_ENTRY_POINTS()                                                 \
  CORVANE_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {     \
    return ::ATL::AtlModule().GetClassObject(rclsid, riid, ppv);                                \
  }                                                                                             \
  CORVANE_COM_EXPORT HRESULT DllCanUnloadNow() { return ::ATL::AtlModule().DllCanUnloadNow(); } \
  [[gnu::destructor]] static void CorvaneComModuleUnload() { ::ATL::AtlModule().Term(); }

#define CORVANE_COM_MODULE_ENTRY_POINTS()                                               \
  CORVANE_COM_MODULE_CLASS_ENTRY_POINTS()                                               \
  CORVANE_COM_EXPORT HRESULT DllRegisterServer() {                                      \
    return ::corvane::com::RegisterModuleClasses(&::corvane::win::detail::kModuleAnchor, \
                                                 ::ATL::AtlModule().ObjectEntries());   \
  }                                                                                     \
  CORVANE_COM_EXPORT HRESULT DllUnregisterServer() {                                    \
    return ::corvane::com::UnregisterModuleClasses(::ATL::AtlModule().ObjectEntries()); \
  }

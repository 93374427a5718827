// The shell of a device module: every device module declares its classes the same way and gets the
// five entry points from it.
//
//   const corvane::com::ModuleClass kClasses[] = {
//       {&CLSID_QvRenderDT, u"QvRenderDT Class", u"{BD3B08B3-...}"},   // object-map order
//       {&CLSID_QvCaptureDT, u"QvCaptureDT Class", u"{60600373-...}"},
//   };
//   const corvane::com::ModuleShell kShell = {u"{EA8C09D2-...}", kClasses};
//   CORVANE_COM_MODULE_SHELL(kShell)
//
// defines DllCanUnloadNow, DllGetClassObject, DllInstall, DllRegisterServer and DllUnregisterServer.
// Each class is registered by its class identifier key alone: the registry text as its default value,
// InprocServer32 (the module's path, ThreadingModel), TypeLib and Version; no ProgID. The module's
// own script is an empty block: its APPID replacement is carried, nothing is written for it.
#pragma once
#include <span>

#include "com/module.h"

namespace corvane::com {

// One class of a device module, in the order of the module's object map.
struct ModuleClass {
  const CLSID* clsid;
  LPCWSTR description;                  // default value of the class key
  LPCWSTR typeLib;                      // "{...}" written as TypeLib, or null
  LPCWSTR version = u"1.0";             // written as Version, or null
  LPCWSTR threadingModel = u"Neutral";  // InprocServer32's ThreadingModel
};

struct ModuleShell {
  LPCWSTR appId;  // the module script's APPID replacement
  std::span<const ModuleClass> classes;
};

// The class factory of a class the shell lists, cached by the module for its lifetime; the table is
// walked in the shell's order. CLASS_E_CLASSNOTAVAILABLE (out pointer cleared) for another class or
// when no factory is produced.
HRESULT ModuleShellClassObject(ATL::CAtlModule& module, const ModuleShell& shell, REFCLSID rclsid, REFIID riid,
                               void** ppv);
// Writes every class's keys in order, under HKEY_CURRENT_USER\Software\Classes when `perUser`,
// else under HKEY_CLASSES_ROOT; the first failure stops it and is returned.
HRESULT ModuleShellRegister(const void* moduleAddress, const ModuleShell& shell, bool perUser);
// Removes the classes' keys in reverse order; missing keys are fine.
HRESULT ModuleShellUnregister(const ModuleShell& shell, bool perUser);
// DllInstall: the command line "user" (any case) registers per user; install false unregisters;
// install true registers and, when that fails, unregisters again.
HRESULT ModuleShellInstall(const void* moduleAddress, const ModuleShell& shell, BOOL install, LPCWSTR cmdLine);

}  // namespace corvane::com

#define CORVANE_COM_MODULE_SHELL(shell)                                                                     \
  CORVANE_COM_EXPORT HRESULT DllCanUnloadNow() { return ::ATL::AtlModule().DllCanUnloadNow(); }             \
  CORVANE_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {                 \
    return ::corvane::com::ModuleShellClassObject(::ATL::AtlModule(), shell, rclsid, riid, ppv);          \
  }                                                                                                         \
  CORVANE_COM_EXPORT HRESULT DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {                                \
    return ::corvane::com::ModuleShellInstall(&::corvane::win::detail::kModuleAnchor, shell, bInstall,      \
                                              pszCmdLine);                                                  \
  }                                                                                                         \
  CORVANE_COM_EXPORT HRESULT DllRegisterServer() {                                                          \
    return ::corvane::com::ModuleShellRegister(&::corvane::win::detail::kModuleAnchor, shell, false);       \
  }                                                                                                         \
  CORVANE_COM_EXPORT HRESULT DllUnregisterServer() { return ::corvane::com::ModuleShellUnregister(shell, false); } \
  [[gnu::destructor]] static void CorvaneComModuleUnload() { ::ATL::AtlModule().Term(); }

// A module for the module tests: loaded by name from libs/, asked for its answer and its own handle.
#include "win/module.h"

extern "C" __attribute__((visibility("default"))) int SysTestAnswer() { return 42; }

// The module's own handle, found from an address inside it.
extern "C" __attribute__((visibility("default"))) HMODULE SysTestModuleOf() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&SysTestModuleOf), &self);
  return self;
}

// Not exported: GetProcAddress must not find it.
int SysTestHidden() { return 7; }

// Apartments and activation: CoInitializeEx, creation of classes by identifier through the
// program's manifest (activation contexts) and the registry's class keys, and module unloading.
#pragma once
#include "com/actctx.h"
#include "com/unknown.h"

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_INPROC_SERVER16 = 0x8,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_NO_CODE_DOWNLOAD = 0x400,
  CLSCTX_NO_FAILURE_LOG = 0x4000,
  CLSCTX_DISABLE_AAA = 0x8000,
  CLSCTX_ENABLE_AAA = 0x10000,
  CLSCTX_FROM_DEFAULT_CONTEXT = 0x20000,
};
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

extern "C" {
// Per-thread apartment bookkeeping: S_OK first, S_FALSE again in the same model,
// RPC_E_CHANGED_MODE in the other one. Creation works without it (objects are free-threaded).
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();
// In-process classes only: the active activation context, the default context, the classes of the
// platform library itself (the DirectShow layer), then the registry's
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32. A module is loaded once per process.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsContext, LPVOID serverInfo, REFIID riid, LPVOID* ppv);
// Frees the loaded modules whose DllCanUnloadNow answers S_OK (the delay is not applied).
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);
HRESULT CLSIDFromProgID(LPCWSTR progId, CLSID* clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPWSTR* progId);  // task memory
}

// The entry points that every component module exports.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

namespace corvane::com {
// A class that the platform library serves itself, as a system module would on Windows (the audio
// device enumerator): CoGetClassObject finds it before the activation contexts and the registry.
void SystemClassRegister(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject);
}  // namespace corvane::com

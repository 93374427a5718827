#include "Helpers/VxComExternal.h"

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxNames.h"
#include "Base/VxROTHelpers.h"
#include "Base/VxSettings.h"
#include "Base/VxSynchro.h"
#include "Base/VxText.h"
#include "Helpers/VxServerPath.h"
#include "TypeLib/Internal.h"

namespace {
constexpr char kSource[] = "Include\\Helpers\\VxComExternal";
constexpr char kFunction[] = "CComExternal::CreateExtern_I";
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);  // ERROR_TIMEOUT
constexpr HRESULT kAborted = static_cast<HRESULT>(0x8007042B);  // ERROR_PROCESS_ABORTED

UINT Low32(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

std::u16string ClsidText(REFCLSID clsid) {
  WCHAR text[40] = {};
  GuidToStr(&clsid, text, 40);
  return text;
}

// The process's proxy class of the host program (outside this system).
CORVANE_GUID(kZrProxyClass, "988CDFB8-09F0-43D4-BB86-B1613F41D940");

// Makes sure this process's proxy object is in the running object table, once a process: its cookie
// is kept in the frame factory's side data "__ZrProxyCookie__".
void ProxyRegister() {
  CComQIPtr<IQvSideData> side(QvFactory_Get());
  const CComBSTR key(u"__ZrProxyCookie__");
  LONG size = 0;
  LONGLONG cookie = 0;
  if (side) side->QvDataGet(key, &size, &cookie);
  const DWORD pid = GetCurrentProcessId();
  if (cookie != 0) {
    VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"ZrProxy(PID:%04X) REGISTERED Cookie:%08X", pid, static_cast<UINT>(cookie));
    return;
  }
  CComPtr<IUnknown> proxy;
  HRESULT hr = CoCreateInstance(kZrProxyClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&proxy));
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, kFunction, u"cpZrProxy.CoCreateInstance() FAILED hr=%08X", static_cast<UINT>(hr));
    return;
  }
  WCHAR name[64] = {};
  _snwprintf_s(name, 64, _TRUNCATE, u"__ZrProxy%08X__", pid);
  DWORD registered = 0;
  hr = ROTHelpers::RegisterObject(name, proxy, &registered, ROTFLAGS_REGISTRATIONKEEPSALIVE);
  VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"ZrProxy(PID:%04X) REGISTER Cookie:%08X hr=%08X", pid, registered,
              static_cast<UINT>(hr));
  if (side) side->QvDataSet(key, 0, static_cast<LONGLONG>(registered));
}

void PrepareGpu(IUnknown* object) {
  CComBSTR gpu;
  ObjectPropStrGet(gpu, nullptr, u"gpu_pipeline");
  ObjectPropsSet(object, CComBSTR(u"runtime::gpu_pipeline"), gpu);
}
}  // namespace

CComExternalCore::CComExternalCore(REFIID iid) : m_iid(iid) { InitializeCriticalSection(&m_lock); }

CComExternalCore::~CComExternalCore() {
  m_pObject.Release();
  DeleteCriticalSection(&m_lock);
}

HRESULT CComExternalCore::Create(REFCLSID clsid, bool external) {
  if (external) {
    const HRESULT hr = CreateExternal(clsid, 5000);
    if (SUCCEEDED(hr)) return hr;
    VX_TRACE_AT(kSource, eVxLL_Warning, "CComExternal::Create",
                u"WARNING !!! CComExternal(%08X)::Create() CreateExternal() FAILED hr=%08X - IN PROCESS", Low32(this),
                static_cast<DWORD>(hr));
  }
  return CreateInProcess(clsid);
}

HRESULT CComExternalCore::CreateExternal(REFCLSID clsid, DWORD limitMs) {
  CAutoCS lock(&m_lock);
  Destroy(5000);
  if (m_hostPath.empty()) {
    CComBSTR path;
    path.Attach(VxServerPathGet());
    if (path.Length()) m_hostPath = path.m_str;
  }
  if (m_hostPath.empty()) {
    VX_ASSERT_TEXT_AT(kSource, false, "m_bsServerPath");
    return CreateInProcess(clsid);
  }
  ProxyRegister();
  const std::u16string id = ClsidText(clsid);
  WCHAR command[1200] = {};
  _snwprintf_s(command, 1200, _TRUNCATE, u"\"%ws\" %ws %d %ws", m_hostPath.c_str(), id.c_str(),
               static_cast<int>(GetCurrentProcessId()), u"");
  VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"CComExternal(%08X)::CreateExtern_I() CMD:'%ws' - START\n", Low32(this),
              command);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    const DWORD error = GetLastError();
    VX_TRACE_AT(kSource, eVxLL_Error, kFunction,
                u"###Err### CComExternal(%08X)::CreateExtern_I() CMD:'%ws' - CREATE REMOTE FAILED (dwErr=%d)\n",
                Low32(this), command, static_cast<int>(error));
    return HRESULT_FROM_WIN32(error);
  }
  CloseHandle(pi.hThread);
  pi.hThread = nullptr;
  m_process = pi;
  WCHAR name[128] = {};
  _snwprintf_s(name, 128, _TRUNCATE, u"VxServer::%ws::%08X", id.c_str(), static_cast<UINT>(pi.dwProcessId));
  VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"CComExternal(%08X)::CreateExtern_I() PID:%d - PROCESS CREATED Object:%ws\n",
              Low32(this), static_cast<int>(pi.dwProcessId), name);
  HANDLE announced = CreateEventW(nullptr, TRUE, FALSE, name);
  const HANDLE waits[2] = {announced, pi.hProcess};
  const DWORD result = announced ? WaitForMultipleObjects(2, waits, FALSE, limitMs) : WAIT_FAILED;
  if (announced) CloseHandle(announced);
  if (result != WAIT_OBJECT_0) {
    const bool timeout = result == WAIT_TIMEOUT;
    VX_TRACE_AT(kSource, eVxLL_Error, kFunction, u"###Err### CComExternal(%08X)::CreateExtern_I(WAIT:%d) dwRes=%d FAILED:%ws\n",
                Low32(this), static_cast<int>(limitMs), static_cast<int>(result),
                timeout ? u"TIMEOUT" : (result == WAIT_OBJECT_0 + 1 ? u"PROCESS TERMINATED" : u"ERROR"));
    HostEnd_I(1000);
    return timeout ? kTimeout : kAborted;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"CComExternal(%08X)::CreateExtern_I() PID:%d - ROT WAIT DONE Object:%ws (Wait:%d)\n",
              Low32(this), static_cast<int>(pi.dwProcessId), name, static_cast<int>(limitMs));
  // The host's object would be taken from the running object table here; objects are not reached
  // across processes in this system, so there is none.
  VX_TRACE_AT(kSource, eVxLL_Error, kFunction, u"###Err### CComExternal(%08X)::CreateExtern_I() PID:%d - FAILED hr=%08X (Object:%ws)\n",
              Low32(this), static_cast<int>(pi.dwProcessId), static_cast<DWORD>(E_FAIL), name);
  HostEnd_I(1000);
  return E_FAIL;
}

HRESULT CComExternalCore::CreateLocal(REFCLSID clsid) {
  CAutoCS lock(&m_lock);
  Destroy(5000);
  CActCtxActivator activator;
  activator.Activate();
  CComPtr<IUnknown> object;
  HRESULT hr = E_FAIL;
  if (!m_szDLLDirectName.empty())
    hr = CreateObjectDirect(m_szDLLDirectName.c_str(), clsid, m_iid, reinterpret_cast<void**>(&object.p));
  if (FAILED(hr) || !object) {
    object.Release();
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, m_iid, reinterpret_cast<void**>(&object.p));
  }
  activator.Deactivate();
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  Prepare(object);
  return hr;
}

void CComExternalCore::Prepare(IUnknown* object) {
  PrepareGpu(object);
  AcquireSRWLockExclusive(&m_objectLock);
  m_pObject = object;
  ReleaseSRWLockExclusive(&m_objectLock);
}

HRESULT CComExternalCore::Attach(IUnknown* object) {
  CAutoCS lock(&m_lock);
  Destroy(5000);
  CComPtr<IUnknown> held;
  if (object) object->QueryInterface(m_iid, reinterpret_cast<void**>(&held.p));
  AcquireSRWLockExclusive(&m_objectLock);
  m_pObject = held;
  ReleaseSRWLockExclusive(&m_objectLock);
  return IsEmpty() ? E_NOINTERFACE : S_OK;
}

// Drops this process's reference on the held object through the first of its source interfaces
// that it answers; E_NOINTERFACE when it answers none. (IQvExternal, asked first in the design,
// carries no identifier here, so no object can be asked for it.)
static HRESULT ExternalRefRemove(IUnknown* object) {
  const DWORD pid = GetCurrentProcessId();
  auto logged = [](LPCWSTR line, HRESULT hr) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CComExternal::Destroy", line, static_cast<UINT>(hr));
    return hr;
  };
  if (CComQIPtr<IQvSource_I> source(object); source)
    return logged(u"qpQvSource_I->QvSourceRefRemove() = %08X", source->External_Release(pid));
  if (CComQIPtr<IVxSource_I> source(object); source)
    return logged(u"qpVxSource_I->SourceRefRemove() = %08X", source->External_Release(pid));
  return E_NOINTERFACE;
}

DWORD CComExternalCore::Destroy(DWORD limitMs) {
  CAutoCS lock(&m_lock);
  if (const CComPtr<IUnknown> held = IsEmpty() ? nullptr : Held(); held) {
    ExternalRefRemove(held);
    if (m_process.hProcess)
      VX_TRACE_AT(kSource, eVxLL_Info, "CComExternal::Destroy", u"CComExternal(%08X)::DestroyExtern() PID:%d - START\n",
                  Low32(this), static_cast<int>(m_process.dwProcessId));
  }
  AcquireSRWLockExclusive(&m_objectLock);
  CComPtr<IUnknown> old;
  old.Attach(m_pObject.Detach());
  ReleaseSRWLockExclusive(&m_objectLock);
  old.Release();
  const DWORD pid = m_process.dwProcessId;
  if (!m_process.hProcess) return 0;
  HostEnd_I(limitMs);
  return pid;
}

HRESULT CComExternalCore::DestroyExtern_I(PROCESS_INFORMATION* process, DWORD limitMs) {
  constexpr char kDestroy[] = "CComExternal::DestroyExtern_I";
  if (!process || process->dwProcessId == 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, kDestroy, u"Invalid process info");
    return S_FALSE;
  }
  const DWORD pid = process->dwProcessId;
  VX_TRACE_AT(kSource, eVxLL_Info, kDestroy, u"Destroying PID:%d", static_cast<int>(pid));
  VX_ASSERT_TEXT_AT(kSource, GetProcessId(process->hProcess) == pid, "GetProcessId(pExtern->hProcess) == pExtern->dwProcessId");
  WCHAR name[64] = {};
  _snwprintf_s(name, 64, _TRUNCATE, u"VxServer::%08X", static_cast<UINT>(pid));
  // The host ends itself once its quit event is signalled.
  DWORD waited = WAIT_FAILED;
  if (HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, name)) {
    SetEvent(quit);
    waited = WaitForSingleObject(process->hProcess, limitMs);
    CloseHandle(quit);
  }
  HRESULT hr = S_OK;
  if (waited != WAIT_OBJECT_0) {
    VX_TRACE_AT(kSource, eVxLL_Error, kDestroy, u"Timeout! Terminating PID:%d", static_cast<int>(pid));
    TerminateProcess(process->hProcess, static_cast<UINT>(-1));
    WaitForSingleObject(process->hProcess, 1000);
    hr = E_ABORT;
  } else {
    VX_TRACE_AT(kSource, eVxLL_Info, kDestroy, u"Destroyed PID:%d", static_cast<int>(pid));
  }
  if (process->hProcess) CloseHandle(process->hProcess);
  if (process->hThread) CloseHandle(process->hThread);
  process->hProcess = nullptr;
  process->hThread = nullptr;
  ExternalPidEventSet(pid, false);
  return hr;
}

void CComExternalCore::HostEnd_I(DWORD limitMs) {
  DestroyExtern_I(&m_process, limitMs);
  m_process = PROCESS_INFORMATION{};
}

CComPtr<IUnknown> CComExternalCore::Held() {
  AcquireSRWLockShared(&m_objectLock);
  CComPtr<IUnknown> object(m_pObject);
  ReleaseSRWLockShared(&m_objectLock);
  VX_ASSERT_TEXT_AT(kSource, object != nullptr, "m_cpObject");
  return object;
}

bool CComExternalCore::IsEmpty() {
  AcquireSRWLockShared(&m_objectLock);
  const bool empty = m_pObject == nullptr;
  ReleaseSRWLockShared(&m_objectLock);
  return empty;
}

DWORD CComExternalCore::HostPid() {
  CAutoCS lock(&m_lock);
  return m_process.dwProcessId;
}

void CComExternalCore::DirectNameSet(LPCWSTR name) {
  CAutoCS lock(&m_lock);
  m_szDLLDirectName = name ? name : u"";
  if (m_szDLLDirectName.size() > kMaxDirectName) m_szDLLDirectName.resize(kMaxDirectName);
}

std::u16string CComExternalCore::DirectNameGet() {
  CAutoCS lock(&m_lock);
  return m_szDLLDirectName;
}

HRESULT CreateObjectDirectOrSystem(LPCWSTR name, REFCLSID clsid, REFIID riid, void** out, const char* function,
                                   const DirectObjectCreate& direct) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = direct ? direct(name, clsid, riid, out) : CreateObjectDirect(name, clsid, riid, out);
  if (SUCCEEDED(hr) && *out) return hr;
  WCHAR id[40] = {};
  StringFromGUID2(clsid, id, 40);
  VX_TRACE_AT(kSource, eVxLL_Warning, function,
              u"CreateObjectDirect(%ws, DLL:%ws) FAILED hr=%08X - Try CoCreateInstance()", id, name ? name : u"",
              static_cast<DWORD>(hr));
  if (*out) static_cast<IUnknown*>(*out)->Release();
  *out = nullptr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, riid, out);
}

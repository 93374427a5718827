#include "Classes/VxObjectShell.h"

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxROTHelpers.h"
#include "Base/VxStrUtil.h"
#include "XML/XMLProps.h"

namespace {

constexpr const char* kSource = "Include\\Classes\\VxObjectBase";

void CriticalSectionInit(CRITICAL_SECTION* cs) {
  if (!InitializeCriticalSectionAndSpinCount(cs, 0)) throw static_cast<HRESULT>(HRESULT_FROM_WIN32(GetLastError()));
}

// A copy of a name that may be null; E_OUTOFMEMORY is thrown when it cannot be made.
BSTR NameCopy(BSTR name) {
  if (!name) return nullptr;
  BSTR copy = SysAllocStringLen(name, SysStringLen(name));
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

class CNameLock {
 public:
  explicit CNameLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
  ~CNameLock() { LeaveCriticalSection(m_cs); }
  CNameLock(const CNameLock&) = delete;
  CNameLock& operator=(const CNameLock&) = delete;

 private:
  CRITICAL_SECTION* m_cs;
};

}  // namespace

CVxObjectShellCore::CVxObjectShellCore() {
  CriticalSectionInit(&m_csName);
  try {
    CriticalSectionInit(&m_csRegister);
  } catch (...) {
    DeleteCriticalSection(&m_csName);
    throw;
  }
}

CVxObjectShellCore::~CVxObjectShellCore() {
  SysFreeString(m_bsName);
  DeleteCriticalSection(&m_csRegister);
  DeleteCriticalSection(&m_csName);
}

void CVxObjectShellCore::NameReplace(BSTR name) {
  BSTR old = nullptr;
  {
    CNameLock lock(&m_csName);
    old = m_bsName;
    m_bsName = name;
  }
  SysFreeString(old);  // freed outside the lock
}

HRESULT CVxObjectShellCore::NameSet_(BSTR name) {
  NameReplace(NameCopy(name));
  return S_OK;
}

HRESULT CVxObjectShellCore::NameGet_(BSTR* name) {
  if (!name) return E_POINTER;
  CNameLock lock(&m_csName);
  *name = nullptr;
  if (!m_bsName) return S_OK;
  *name = SysAllocStringLen(m_bsName, SysStringLen(m_bsName));
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVxObjectShellCore::StateGet_(eVxState* state) {
  if (state) *state = StateRead();
  return S_OK;
}

HRESULT CVxObjectShellCore::Start_(IUnknown* source) {
  BSTR name = nullptr;
  {
    CNameLock lock(&m_csName);
    name = NameCopy(m_bsName);
  }
  HRESULT hr = S_OK;
  {
    CRWSynchroLock lock(&m_lockObject, true, const_cast<char16_t*>(u"ObjectStart"));
    if (StateRead() > eVxS_Closed) {
      SysFreeString(name);
      return S_FALSE;
    }
    ShellEvents().EventsOpen();

    // A playlist item that is not a sender itself stands for its inner object.
    CComPtr<IUnknown> use(source);
    if (source) {
      CComPtr<IUnknown> sender;
      CComPtr<IVxItem> item;
      source->QueryInterface(IID_IVxSender_I, reinterpret_cast<void**>(&sender));
      source->QueryInterface(IID_IVxItem, reinterpret_cast<void**>(&item));
      if (!sender && item) {
        use.Release();
        item->ItemInnerGet(&use);
      }
    }

    eVxState state = StateRead();
    hr = ShellStart(use, &name, &state);
    if (SUCCEEDED(hr)) {
      if (state == eVxS_Closed || state == eVxS_Error) state = eVxS_Running;
      __atomic_store_n(&m_eState, static_cast<LONG>(state), __ATOMIC_SEQ_CST);
    } else {
      Close_();
      __atomic_store_n(&m_eState, static_cast<LONG>(eVxS_Error), __ATOMIC_SEQ_CST);
      SysFreeString(name);
      return hr;
    }
  }
  NameReplace(name);
  return hr;
}

HRESULT CVxObjectShellCore::Close_() {
  ShellEvents().ReleaseWaiters(true);
  ShellVirtualSourcesUpdate();
  m_virtualServing.Stop();
  CRWSynchroLock lock(&m_lockObject, true, const_cast<char16_t*>(u"ObjectClose"));
  m_lastFrame.Clear(false);
  const HRESULT hr = ShellClose();
  if (FAILED(hr)) return hr;
  if (StateRead() != eVxS_Error) __atomic_store_n(&m_eState, static_cast<LONG>(eVxS_Closed), __ATOMIC_SEQ_CST);
  ShellEvents().ReleaseWaiters(false);
  m_lastFrame.Clear(true);
  return S_OK;
}

HRESULT CVxObjectShellCore::CommandExecute_(BSTR command, BSTR param, IUnknown* paramUnk) {
  if (!command || !*command) return E_INVALIDARG;
  ShellRaise(u"command-execute", command, param, ShellUnknown());
  return ObjectCommandRun(ShellUnknown(), command, param, paramUnk, *this);
}

HRESULT CVxObjectShellCore::VirtualSourceCreate_(LONG create, BSTR name, BSTR param) {
  if (create) {
    ShellVirtualSourcesUpdate();
    m_virtualServing.Stop();
  }
  CNameLock lock(&m_csName);
  return VirtualSourceCreateRun(ShellProps(), m_bsName, create, name, param, ShellUnknown(), &m_virtualServing);
}

HRESULT CVxObjectShellCore::GetInternal_(BSTR type, IUnknown** object) {
  CLSID clsid{};
  if (!type || FAILED(CLSIDFromString(type, &clsid))) return (type && *type) ? S_FALSE : E_NOTIMPL;
  if (!object) return E_POINTER;
  *object = nullptr;
  CActCtxActivator context;
  context.Activate();
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(object));
}

HRESULT CVxObjectShellCore::RegisterObject(bool registerIt) {
  CNameLock lock(&m_csRegister);
  CComBSTR prefix;
  {
    XMLNodePtr props = ShellProps();
    XMLParse::PropsGetStr(props, u"external_access.prefix", prefix, u"");
  }
  // An entry made before is replaced, so that no entry outlives the cookie that names it.
  if (m_dwROTCookie != 0) {
    const HRESULT hr = ROTHelpers::RevokeObject(m_dwROTCookie);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "IVxObjectImpl::RegisterObject",
                  u"###Err### %ws::Filter_Activate - ROTHelpers::RevokeObject() FAILED hr = 0x%08X\n", ShellClassName(),
                  hr);
      _ASSERT_IMPL::__AssertEx(false, kSource, __LINE__, "!L\"ROTHelpers::RevokeObject\"");
    }
    m_dwROTCookie = 0;
  }
  if (!registerIt) return S_OK;

  IUnknown* self = ShellUnknown();
  CComBSTR name;
  BstrFormat(name, u"%wsCorvane_VxSender [PID=0x%08X, Ptr=0x%08X]", prefix.m_str ? prefix.m_str : u"",
             GetCurrentProcessId(), static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(self)));
  DWORD cookie = 0;
  HRESULT hr = ROTHelpers::RegisterObject(name, self, &cookie, 3);
  if (FAILED(hr)) hr = ROTHelpers::RegisterObject(name, self, &cookie, 1);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxObjectImpl::RegisterObject",
                u"###Err### %ws::Filter_Activate - ROTHelpers::RegisterObject() FAILED hr = 0x%08X\n", ShellClassName(),
                hr);
    _ASSERT_IMPL::__AssertEx(false, kSource, __LINE__, "!L\"ROTHelpers::RegisterObject\"");
    return hr;
  }
  m_dwROTCookie = cookie;
  return hr;
}

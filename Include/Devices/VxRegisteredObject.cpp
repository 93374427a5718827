/*
 * Gives an object a name reserved by a named event, and an entry in the Running Object Table under
 * which it can be found. A registration that updates the name first rebuilds it from the base kept
 * in the property tree, swaps the reservation and stores the result; then the old table entry
 * gives way to a new one. Both steps share the name, the event and the cookie and run under one
 * re-entrant lock. Unregistering touches the cookie alone, so the name stays reserved until the
 * next update or destruction.
 */
#include "Devices/VxRegisteredObject.h"

#include <cstdint>

#include "Base/VxLog.h"
#include "Base/VxNamedEvent.h"
#include "Base/VxROTHelpers.h"
#include "XML/XMLProps.h"

namespace {

constexpr const char* kSource = "Include\\Devices\\VxRegisteredObject";
constexpr size_t kDisplayChars = 4096;
constexpr DWORD kExePathChars = 2048;

// One counted reference to the tree's root for one step.
XMLNodePtr Root(CVxPropsCore& props) {
  VX_ASSERT_AT(kSource, !props.m_pXMLProps.IsEmpty());
  return props._GetXMLNode(nullptr);
}

// "<executable file name> PID:%08X(%d)".
CComBSTR ProcessSuffix() {
  char16_t path[kExePathChars] = {};
  GetModuleFileNameW(nullptr, path, kExePathChars);
  LPCWSTR file = path;
  // Keeps the part after the last slash: C:\app\host.exe in process 1234 gives host.exe
  // PID:000004D2(1234).
  for (LPCWSTR p = path; *p; ++p)
    if (*p == u'\\' || *p == u'/') file = p + 1;
  char16_t text[kExePathChars + 32] = {};
  const DWORD pid = GetCurrentProcessId();
  swprintf_s(text, kExePathChars + 32, u"%ws PID:%08X(%d)", file, pid, static_cast<INT>(pid));
  return CComBSTR(text);
}

}  // namespace

CQvRegisteredObjectCore::CQvRegisteredObjectCore() { InitializeCriticalSection(&m_cs); }

// The table entry is already gone here: ~QvRegisteredObject revokes it, and a derived destructor
// runs before this one. Closing the event gives up the reserved name.
CQvRegisteredObjectCore::~CQvRegisteredObjectCore() {
  SysFreeString(m_bstrRegistered);
  m_bstrRegistered = nullptr;
  m_hEvent.Close();
  DeleteCriticalSection(&m_cs);
}

HRESULT CQvRegisteredObjectCore::NameUpdate(CVxPropsCore& props, BSTR* name, LPCWSTR suffix) {
  if (!name) return E_POINTER;
  *name = nullptr;
  EnterCriticalSection(&m_cs);
  HRESULT hr = S_OK;
  try {
    // The base is the name the object had when it was first registered, an empty one when it had
    // none: a later update must not take the registered name (with its suffix) for the base.
    CComBSTR current;
    if (XMLNodePtr root = Root(props); !root.IsEmpty()) XMLParse::PropsGetStr(root, u"object_name", current);
    if (XMLNodePtr root = Root(props); !root.IsEmpty())
      XMLParse::PropsStringSet(root, u"object_name.base", current ? static_cast<LPCWSTR>(current) : u"", false, true);
    CComBSTR base;
    if (XMLNodePtr root = Root(props); !root.IsEmpty()) XMLParse::PropsGetStr(root, u"object_name.base", base);

    const CComBSTR processSuffix = suffix ? CComBSTR() : ProcessSuffix();
    LPCWSTR tail = suffix ? suffix : static_cast<LPCWSTR>(processSuffix);
    LPCWSTR baseText = base ? static_cast<LPCWSTR>(base) : u"";
    // With the base Cam, the suffix Main gives Cam [Main]; a later update with Alt gives Cam
    // [Alt], not Cam [Main] [Alt]. Text beyond the buffer is cut off.
    char16_t display[kDisplayChars] = {};
    if (tail && *tail)
      _snwprintf_s(display, kDisplayChars, _TRUNCATE, u"%ws [%ws]", baseText, tail);
    else
      _snwprintf_s(display, kDisplayChars, _TRUNCATE, u"%ws", baseText);

    // The old event is closed before the new one is made, because a repeat of the same name would
    // otherwise meet this object's own reservation. The name goes in by address and may come back
    // numbered, so the code below reads the member and not display.
    SysFreeString(m_bstrRegistered);
    m_bstrRegistered = SysAllocString(display);
    m_hEvent.Close();
    NamedEventCreate(&m_bstrRegistered, 0, &m_hEvent, nullptr);
    if (!m_hEvent.IsValid()) {  // nothing reserved: no name either
      SysFreeString(m_bstrRegistered);
      m_bstrRegistered = nullptr;
    }

    XMLNodePtr root = Root(props);
    if (root.IsEmpty()) {
      hr = E_UNEXPECTED;
    } else {
      XMLParse::PropsStringSet(root, u"object_name", m_bstrRegistered ? m_bstrRegistered : u"", false, false);
      CComBSTR stored;
      XMLParse::PropsGetStr(root, u"object_name", stored);
      *name = stored.Detach();
    }
  } catch (HRESULT thrown) {
    hr = thrown;
  }
  LeaveCriticalSection(&m_cs);
  return hr;
}

HRESULT CQvRegisteredObjectCore::Register(CVxPropsCore* props, IUnknown* object, bool registerIt, bool updateName) {
  EnterCriticalSection(&m_cs);  // re-entrant: the name update below takes it again
  HRESULT hr = S_OK;
  // Handled before the pointer check, since the destructor of QvRegisteredObject unregisters with
  // null for both. The cookie is cleared even when the revoke fails, so a second call finds
  // nothing to do and returns S_OK.
  if (!registerIt) {
    if (m_dwROTCookie) {
      hr = ROTHelpers::RevokeObject(m_dwROTCookie);
      if (FAILED(hr))
        VX_TRACE_AT(kSource, eVxLL_Error, "QvRegisteredObject::RegisterObject",
                    u"ROTHelpers::RevokeObject(dwROTCookie:%08X) FAILED hr = 0x%08X\n", m_dwROTCookie, hr);
      m_dwROTCookie = 0;
    }
    LeaveCriticalSection(&m_cs);
    return hr;
  }
  if (!props || !object) {
    LeaveCriticalSection(&m_cs);
    return E_POINTER;
  }
  try {
    if (updateName) {
      CComBSTR name;
      NameUpdate(*props, &name.m_str, nullptr);
    }
    if (m_dwROTCookie) {
      ROTHelpers::RevokeObject(m_dwROTCookie);
      m_dwROTCookie = 0;
    }
    CComBSTR prefix;
    if (XMLNodePtr root = Root(*props); !root.IsEmpty())
      XMLParse::PropsGetStr(root, u"external_access.prefix", prefix, u"");
    VX_ASSERT_TEXT_AT(kSource, m_dwROTCookie == 0, "m_dwROTCookie == 0");
    // Receivers find senders by the prefix "<external_access.prefix>Corvane_VxSender".
    char16_t text[kDisplayChars] = {};
    _snwprintf_s(text, kDisplayChars, _TRUNCATE, u"%wsCorvane_VxSender [PID=0x%08X, Ptr=0x%08X]",
                 prefix ? static_cast<LPCWSTR>(prefix) : u"", GetCurrentProcessId(),
                 static_cast<DWORD>(reinterpret_cast<uintptr_t>(object)));
    // With this flag the table holds a strong reference, so the object lives on until its entry is
    // revoked; releasing the other references alone does not destroy it.
    hr = ROTHelpers::RegisterObject(text, object, &m_dwROTCookie, ROTFLAGS_REGISTRATIONKEEPSALIVE);
    if (SUCCEEDED(hr))
      VX_TRACE_AT(kSource, eVxLL_Info, "QvRegisteredObject::RegisterObject",
                  u"ROTHelpers::RegisterObject(%ws) OK dwROTCookie:%08X\n", text, m_dwROTCookie);
    else
      VX_TRACE_AT(kSource, eVxLL_Error, "QvRegisteredObject::RegisterObject",
                  u"ROTHelpers::RegisterObject(%ws) FAILED hr = 0x%08X\n", text, hr);
  } catch (HRESULT thrown) {
    hr = thrown;
  }
  LeaveCriticalSection(&m_cs);
  return hr;
}

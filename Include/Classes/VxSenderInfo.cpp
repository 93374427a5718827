/*
 * Scans the running object table for entries under a configurable prefix and keeps those that pass
 * the filters as an ordered list of name and object pairs. Counting runs the scan; access by index
 * scans when the list is empty, and access by name also when the name is missing. The public calls
 * take one critical section, while the scan itself expects it to be held already. A clock, reset
 * after a completed scan, decides whether the next request reuses the list.
 */
#include "Classes/VxSenderInfo.h"

#include "Base/VxLog.h"
#include "Base/VxNames.h"
#include "Base/VxROTHelpers.h"
#include "Base/VxSynchro.h"
#include "TypeLib/Internal.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Include\\Classes\\VxSenderInfo";
constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070002);
constexpr LONGLONG kLongAgo = 36000000000;  // 3600 s: the first use always scans

// One of the three interfaces is enough. Each temporary smart pointer gives its reference back at
// the end of the expression, so the test leaves the object's reference count as it was.
bool IsSourceObject(IUnknown* object) {
  return CComQIPtr<IVxSender_I>(object) || CComQIPtr<IVxSource_I>(object) || CComQIPtr<IQvSource_I>(object);
}
}  // namespace

CVxSenderInfoCore::CVxSenderInfoCore() {
  InitializeCriticalSection(&m_cs);
  m_clock.TimeSet(kLongAgo);
}

CVxSenderInfoCore::~CVxSenderInfoCore() {
  // Releases the senders while the critical section still exists; left to member destruction, this
  // would happen only after the section is deleted.
  m_mapSenders.clear();
  DeleteCriticalSection(&m_cs);
}

bool CVxSenderInfoCore::Has(IUnknown* object) const {
  for (const auto& [name, sender] : m_mapSenders)
    if (ComSameObject(sender, object)) return true;
  return false;
}

// The position returned holds only until the next scan, which rebuilds the vector.
INT CVxSenderInfoCore::Find(LPCWSTR name) const {
  for (size_t i = 0; i < m_mapSenders.size(); ++i)
    if (m_mapSenders[i].first == name) return INT(i);
  return -1;
}

HRESULT CVxSenderInfoCore::SendersGetCount_Int(LONG* count) {
  // A reading of 332 reuses the list and 333 scans again. S_FALSE comes back here even with
  // senders in the list, so callers have to look at the count.
  if (m_clock.TimeGet() < kRescanAfter) {
    if (count) *count = LONG(m_mapSenders.size());
    return S_FALSE;
  }
  // Cleared before the table is read, so a failed read leaves the list empty. The clock is not
  // reset in that case, and the next call tries again.
  m_mapSenders.clear();
  const XMLNodePtr settings = SenderInfoHostSettings();
  CComBSTR prefix;
  XMLParse::PropsGetStr(settings, u"external_access.prefix", prefix, u"");
  prefix.Append(u"Corvane_VxSender");
  CSimpleArray<CComBSTR> names;
  const HRESULT hr = ROTHelpers::GetAllObjects(names, prefix);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "IVxSenderInfoImpl::SendersGetCount_Int", u"ROTHelpers::GetAllObjects() FAILED hr = 0x%08X",
                hr);
    return hr;
  }
  VX_TRACE_AT(kSource, 0, "IVxSenderInfoImpl::SendersGetCount_Int", u"FOUND:%d objects", names.GetSize());
  for (int i = 0; i < names.GetSize(); ++i) {
    const LPCWSTR entry = names[i].m_str;
    CComPtr<IUnknown> object;
    // An entry that cannot be opened is skipped and does not fail the scan; success without an
    // object is logged as E_POINTER.
    if (const HRESULT got = ROTHelpers::GetObjectW(entry, &object); FAILED(got) || !object) {
      VX_TRACE_AT(kSource, eVxLL_Error, "IVxSenderInfoImpl::SendersGetCount_Int",
                  u"ROTHelpers::GetObjectByName(%ws) FAILED hr = 0x%08X", entry, FAILED(got) ? got : E_POINTER);
      continue;
    }
    CComBSTR name;
    if (!ObjectNameOf(name, object) || !name.Length()) {
      VX_TRACE_AT(kSource, eVxLL_Error, "IVxSenderInfoImpl::SendersGetCount_Int", u"QV_SourceName(%ws) FAILED", entry);
      continue;
    }
    // The setting defaults to 1, so an object with none of the three interfaces is listed only
    // when the setting is turned off.
    if (!IsSourceObject(object) && XMLParse::PropsBoolGet(settings, u"senders.enum_only_sources", 1)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxSenderInfoImpl::SendersGetCount_Int",
                  u"IsSourceObject('%ws' (Name:%ws)) - NOT SOURCE - IGNORE", entry, name.m_str);
      continue;
    }
    if (ComIsIdentity(object, SenderInfoHostSelf())) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxSenderInfoImpl::SendersGetCount_Int",
                  u"IsSourceObject('%ws' (Name:%ws)) - IS SAME OBJ - IGNORE", entry, name.m_str);
      continue;
    }
    if (Has(object)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxSenderInfoImpl::SendersGetCount_Int", u"IGNORED (Already have) '%ws' (Name:%ws)",
                  entry, name.m_str);
      continue;
    }
    VX_TRACE_AT(kSource, 0, "IVxSenderInfoImpl::SendersGetCount_Int", u"ADDED '%ws' (Name:%ws)", entry, name.m_str);
    const bool fresh = Find(name) < 0;
    VX_ASSERT_TEXT_AT(kSource, fresh, "m_mapSenders.FindKey( cbsName ) < 0");
    if (fresh) m_mapSenders.emplace_back(name, object);  // the first of two equal names stays
  }
  if (count) *count = LONG(m_mapSenders.size());
  // Reached only by a completed scan, including one that found nothing, so the reuse period starts
  // here.
  m_clock.TimeSet(0);
  return m_mapSenders.empty() ? S_FALSE : S_OK;
}

HRESULT CVxSenderInfoCore::SendersGetCount_(LONG* count) {
  CAutoCS lock(&m_cs);
  return SendersGetCount_Int(count);
}

HRESULT CVxSenderInfoCore::SendersGetByIndex_(LONG index, BSTR* name, VX_VID_PROPS* video, VX_AUD_PROPS* audio) {
  CAutoCS lock(&m_cs);
  if (m_mapSenders.empty()) SendersGetCount_Int(nullptr);
  if (index < 0 || size_t(index) >= m_mapSenders.size()) return E_INVALIDARG;
  const auto& [key, sender] = m_mapSenders[size_t(index)];
  // The copy belongs to the caller, and it is already handed over if the format query below
  // returns an error.
  if (name) *name = key.Copy();
  if (!video && !audio) return S_OK;
  VX_VID_PROPS v{};
  VX_AUD_PROPS a{};
  HRESULT hr = S_OK;
  if (CComQIPtr<IVxSender_I> push(sender); push) {
    hr = push->SenderFormatGet(&v, &a);
  } else if (CComQIPtr<IQvSource_I>(sender)) {
    // A pull source describes no format here.
  } else if (CComQIPtr<IVxFormat> format(sender); format) {
    format->FormatVideoGet(eQvT_Output, &v, nullptr, nullptr);
    format->FormatAudioGet(eQvT_Output, &a, nullptr, nullptr);
  }
  if (video) *video = v;
  if (audio) *audio = a;
  return hr;
}

HRESULT CVxSenderInfoCore::SendersGet_(BSTR name, IUnknown** sender) {
  if (!name || !*name) return E_INVALIDARG;
  CAutoCS lock(&m_cs);
  if (m_mapSenders.empty()) SendersGetCount_Int(nullptr);
  CComBSTR key(name);
  const UINT length = key.Length();
  // Writing the terminator shortens the text but not the length stored with the BSTR, so the key
  // is rebuilt from the text: "cam/" has length 4, index 3 is zeroed, and the new key "cam" has
  // length 3. A lone "/" stays as it is.
  if (length > 1 && (key[length - 1] == u'/' || key[length - 1] == u'\\')) key.m_str[length - 1] = 0, key = CComBSTR(key.m_str);
  INT at = Find(key);
  if (at < 0) {
    m_clock.TimeSet(kLongAgo);  // a miss always scans again
    SendersGetCount_Int(nullptr);
    // The scan rebuilt the list, so the position has to be looked up anew.
    at = Find(key);
  }
  if (at < 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "IVxSenderInfoImpl::SendersGet", u"%ws NOT FOUND (Map size:%d)", key.m_str,
                INT(m_mapSenders.size()));
    return kHrNotFound;
  }
  if (!sender) return S_OK;
  // The caller gets a reference of its own, which outlasts later scans that drop the one in the
  // list.
  return m_mapSenders[size_t(at)].second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(sender));
}

std::vector<CComBSTR> CVxSenderInfoCore::SenderNames() {
  // Copies under the lock and does not scan, so the result is empty before the first scan.
  CAutoCS lock(&m_cs);
  std::vector<CComBSTR> names;
  for (const auto& entry : m_mapSenders) names.push_back(entry.first);
  return names;
}

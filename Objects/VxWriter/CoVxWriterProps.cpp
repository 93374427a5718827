// The writer's additions to the property template: keys that reach the active back-end object,
// the reset of the video filter, and the settings that bound the files the writer names itself.
#include <string_view>

#include "Base/VxStrUtil.h"
#include "Base/VxWriteTargets.h"
#include "CoVxWriter.h"
#include "XML/XMLProps.h"

namespace {
constexpr std::u16string_view kEncoder = u"encoder";
constexpr LPCWSTR kRefuseLinks = u"writer.refuse_links";
constexpr LPCWSTR kWriteRoots = u"writer.write_roots";

bool SameLetters(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The back-end's key of an encoder key ("encoder" alone: the root, an empty key); false for
// another key.
bool EncoderKey(BSTR key, std::u16string_view& rest) {
  const std::u16string_view name(key ? key : u"");
  if (name.size() < kEncoder.size() || !SameLetters(name.substr(0, kEncoder.size()), kEncoder)) return false;
  rest = name.substr(kEncoder.size());
  if (rest.empty()) return true;
  if (rest.substr(0, 2) != u"::") return false;
  rest.remove_prefix(2);
  return true;
}
}  // namespace

HRESULT CCoVxWriter::EncoderTarget(BSTR key, bool qv, CVxPropsTarget& target) {
  std::u16string_view rest;
  if (!EncoderKey(key, rest)) return S_FALSE;
  // A counted reference taken under the providers' lock: a concurrent provider change cannot
  // release the object under the call.
  const CComPtr<IVxObject_I> backend = ActiveBackendGet();
  CComPtr<IUnknown> qvProps;
  if (!backend || FAILED(backend->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&qvProps.p))) || !qvProps)
    return S_FALSE;
  CComQIPtr<IVxProps> vxProps(backend);
  // IQvProps has IVxProps's slots: either is held as the target.
  target.m_pProps = !qv && vxProps ? vxProps.p : reinterpret_cast<IVxProps*>(qvProps.p);
  if (!target.KeySet(std::u16string(rest).c_str())) return E_OUTOFMEMORY;
  target.m_bResultAsIs = true;
  return S_OK;
}

HRESULT CCoVxWriter::PropsRedirectVx_I(BSTR key, INT, CVxPropsTarget& target) { return EncoderTarget(key, false, target); }

HRESULT CCoVxWriter::PropsRedirectQv_I(BSTR key, INT, CVxPropsTarget& target) { return EncoderTarget(key, true, target); }

HRESULT CCoVxWriter::OnSetMProps(BSTR name, BSTR value) {
  if (name && std::u16string_view(name) == kRefuseLinks) return RefuseLinksSet(value);
  if (name && std::u16string_view(name) == kWriteRoots) return WriteRootsSet(value);
  if (!name || std::u16string_view(name) != u"object::vfilter" || (value && *value)) return S_OK;
  CComPtr<IVxPlugin> filter;
  AcquireSRWLockExclusive(&m_srwLock);
  filter.Attach(m_pVFilter.Detach());
  ReleaseSRWLockExclusive(&m_srwLock);
  static constexpr LPCWSTR kVFilter[] = {u"vfilter", nullptr};
  m_pXMLProps.Peek()->AttrRemove(kVFilter);
  return S_OK;
}

// Once true the setting stays: a client that may not write through links cannot take that back.
HRESULT CCoVxWriter::RefuseLinksSet(LPCWSTR value) {
  const bool given = StrIsTrue(value);
  std::lock_guard bounds(m_csBounds);
  m_bRefuseLinks = m_bRefuseLinks || given;
  return m_bRefuseLinks ? BoundKept(kRefuseLinks, u"true", !given) : S_OK;
}

// The roots first set stay: a client may not move the folders it is held to.
HRESULT CCoVxWriter::WriteRootsSet(LPCWSTR value) {
  const std::u16string given = value ? value : u"";
  std::lock_guard bounds(m_csBounds);
  if (m_writeRootsText.empty()) {
    m_writeRootsText = given;
    m_writeRoots = WriteRootsOf(given);
  }
  if (m_writeRootsText.empty()) return S_OK;
  return BoundKept(kWriteRoots, m_writeRootsText.c_str(), given != m_writeRootsText);
}

HRESULT CCoVxWriter::BoundKept(LPCWSTR key, LPCWSTR kept, bool refused) {
  XMLParse::PropsStringSet(m_pXMLProps.Peek(), key, kept, true, false);
  return refused ? E_ACCESSDENIED : S_OK;
}

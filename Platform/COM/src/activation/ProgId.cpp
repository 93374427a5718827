// ProgIDs: the progid attributes of the activation contexts, then the registry's
// HKEY_CLASSES_ROOT\<ProgID>\CLSID and HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID keys.
// CLSIDFromString hands text that is not a braced GUID to CLSIDFromProgID.
#include "activation/Activation.h"

using namespace corvane::com::act;

namespace {

[[maybe_unused]] const bool g_lookupInstalled = (corvane::com::SetProgIdLookup(&CLSIDFromProgID), true);

}  // namespace

extern "C" {

HRESULT CLSIDFromProgID(LPCWSTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  if (!*progId) return CO_E_CLASSSTRING;
  ClassEntry entry;
  if (FindProgIdInContexts(progId, &entry)) {
    *clsid = entry.clsid;
    return S_OK;
  }
  std::u16string text;
  if (!ClassesRootText(std::u16string(progId) + u"\\CLSID", &text)) return CO_E_CLASSSTRING;
  return SUCCEEDED(IIDFromString(text.c_str(), clsid)) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPWSTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::u16string text;
  ClassEntry entry;
  if (FindClassInContexts(clsid, &entry) && !entry.progId.empty()) {
    text = entry.progId;
  } else {
    if (!ClassesRootText(u"CLSID\\" + GuidText(clsid) + u"\\ProgID", &text)) return REGDB_E_CLASSNOTREG;
  }
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (!out) return E_OUTOFMEMORY;
  std::char_traits<char16_t>::copy(out, text.c_str(), text.size() + 1);
  *progId = out;
  return S_OK;
}

}  // extern "C"

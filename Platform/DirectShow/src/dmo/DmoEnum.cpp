// DMO enumeration over the filter registry's DMO categories.
#include <algorithm>

#include "com/refcounted.h"
#include "dshow/dmo.h"
#include "windows.h"

namespace corvane::dshow {
namespace {

// Lists the registered DMOs of a category whose media types satisfy a caller's wishes. DMOEnum
// filters the registry entries through Fits and copies the matches into an enumerator, which walks
// its own list and is not affected by later registrations.
struct DmoEntry {
  CLSID clsid;
  std::u16string name;
};

class CDmoEnum final : public CRefCounted<CDmoEnum, IEnumDMO> {
 public:
  explicit CDmoEnum(std::vector<DmoEntry> entries, size_t pos = 0) : m_entries(std::move(entries)), m_pos(pos) {}
  // The names array is optional. Each name is a separate CoTaskMemAlloc block that the caller
  // frees; if one cannot be allocated, its slot is null and the entry still counts.
  STDMETHOD(Next)(DWORD count, CLSID* ids, LPWSTR* names, DWORD* fetched) override {
    if (!ids) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    DWORD n = 0;
    // Output index and list position advance together, so the next call goes on after the last
    // entry returned.
    for (; n < count && m_pos < m_entries.size(); ++n, ++m_pos) {
      ids[n] = m_entries[m_pos].clsid;
      if (names) {
        const std::u16string& text = m_entries[m_pos].name;
        names[n] = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
        if (names[n]) std::copy_n(text.c_str(), text.size() + 1, names[n]);
      }
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHOD(Skip)(DWORD count) override {
    m_pos = std::min(m_entries.size(), m_pos + count);
    return m_pos < m_entries.size() ? S_OK : S_FALSE;
  }
  STDMETHOD(Reset)() override {
    m_pos = 0;
    return S_OK;
  }
  STDMETHOD(Clone)(IEnumDMO** out) override {
    // The clone copies the list and the position, and then moves on its own.
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CDmoEnum(m_entries, m_pos);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<DmoEntry> m_entries;
  size_t m_pos;
};

// One registered pair has to satisfy both halves. GUID_NULL in the wanted type or subtype matches
// anything, and a registered GUID_NULL subtype covers each wanted subtype; a registered major type
// is no wildcard. An empty registered list fits nothing.
bool Fits(const std::vector<MediaTypePair>& registered, const DMO_PARTIAL_MEDIATYPE& wanted) {
  return std::any_of(registered.begin(), registered.end(), [&](const MediaTypePair& t) {
    const bool major = IsEqualGUID(wanted.type, GUID_NULL) || IsEqualGUID(t.first, wanted.type);
    const bool sub = IsEqualGUID(wanted.subtype, GUID_NULL) || IsEqualGUID(t.second, GUID_NULL) ||
                     IsEqualGUID(t.second, wanted.subtype);
    return major && sub;
  });
}

}  // namespace
}  // namespace corvane::dshow

extern "C" HRESULT DMOEnum(REFGUID category, DWORD, DWORD cIn, const DMO_PARTIAL_MEDIATYPE* in, DWORD cOut,
                           const DMO_PARTIAL_MEDIATYPE* out, IEnumDMO** ppEnum) {
  using namespace corvane::dshow;
  if (!ppEnum || (cIn && !in) || (cOut && !out)) return E_POINTER;
  *ppEnum = nullptr;
  EnsureLayerFiltersRegistered();
  std::vector<DmoEntry> entries;
  for (const RegisteredFilter& f : FiltersInCategory(category)) {
    // Every wanted type must fit. With a count of 0 the condition holds, so the caller may pass a
    // null array and leave that side unrestricted.
    const bool inputs = std::all_of(in, in + cIn, [&](const DMO_PARTIAL_MEDIATYPE& t) { return Fits(f.inputTypes, t); });
    const bool outputs = std::all_of(out, out + cOut, [&](const DMO_PARTIAL_MEDIATYPE& t) { return Fits(f.outputTypes, t); });
    if (inputs && outputs) entries.push_back({f.clsid, f.friendlyName});
  }
  *ppEnum = new (std::nothrow) CDmoEnum(std::move(entries));
  // When nothing matches, the caller still gets S_OK and an empty enumerator.
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

/*
 * Registers, finds, lists and removes objects in the system's Running Object Table. Each call
 * fetches the table anew and keeps no state, so the cookie from RegisterObject is the one link to
 * a later RevokeObject, and the caller must keep it.
 */
#include "Base/VxROTHelpers.h"

#include <cstring>

namespace {

// Must stay a single character, because GetAllObjects strips exactly one from the front of each
// display name.
constexpr const char16_t* kDelimiter = u"!";

// A null name becomes an empty item text here, for lookups; RegisterObject passes its name on
// unchanged.
HRESULT ItemMoniker(LPCWSTR name, CComPtr<IMoniker>& moniker) {
  return CreateItemMoniker(kDelimiter, name ? name : u"", &moniker);
}

// The item moniker of a name and the table it is looked up in or registered with.
HRESULT MonikerAndTable(LPCWSTR name, CComPtr<IMoniker>& moniker, CComPtr<IRunningObjectTable>& table) {
  HRESULT hr = ItemMoniker(name, moniker);
  if (FAILED(hr)) return hr;
  hr = GetRunningObjectTable(0, &table);
  if (FAILED(hr)) return hr;
  return table ? S_OK : E_UNEXPECTED;
}

}  // namespace

namespace ROTHelpers {

HRESULT GetAllObjects(CSimpleArray<CComBSTR>& list, LPCWSTR prefix) {
  CComPtr<IRunningObjectTable> table;
  HRESULT hr = GetRunningObjectTable(0, &table);
  if (FAILED(hr)) return hr;
  if (!table) return E_UNEXPECTED;
  CComPtr<IEnumMoniker> monikers;
  hr = table->EnumRunning(&monikers);
  if (FAILED(hr)) return hr;
  if (!monikers) return E_UNEXPECTED;
  CComPtr<IBindCtx> context;
  hr = CreateBindCtx(0, &context);
  if (FAILED(hr)) return hr;
  // Lengths are in bytes for memcmp: "cam" is 6. The length test comes first, so an entry "ca"
  // with 4 bytes is rejected before memcmp could read past its end. A length of 0 matches every
  // entry.
  const size_t prefixBytes = prefix ? wcslen(prefix) * sizeof(char16_t) : 0;
  for (;;) {
    CComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    hr = monikers->Next(1, &moniker, &fetched);
    if (FAILED(hr)) return hr;
    // The end of the enumeration is S_FALSE, which is a success code and passes the FAILED test
    // above.
    if (hr != S_OK || fetched == 0) break;
    LPOLESTR display = nullptr;
    // An entry that cannot give its name is skipped, so it does not spoil the whole listing.
    if (FAILED(moniker->GetDisplayName(context, nullptr, &display)) || !display) continue;
    // The text after the delimiter.
    LPCWSTR rest = display[0] ? display + 1 : display;
    const size_t restBytes = wcslen(rest) * sizeof(char16_t);
    if (restBytes >= prefixBytes && std::memcmp(rest, prefix ? prefix : u"", prefixBytes) == 0) {
      CComBSTR copy(rest);
      if (!copy || !list.Add(std::move(copy))) {
        // The display name belongs to this function and comes from the COM task allocator, so it
        // is freed on this early exit as well as at the end of the round.
        CoTaskMemFree(display);
        return E_OUTOFMEMORY;
      }
    }
    CoTaskMemFree(display);
  }
  return list.GetSize() > 0 ? S_OK : S_FALSE;
}

HRESULT GetObjectW(LPCWSTR name, IUnknown** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CComPtr<IMoniker> moniker;
  CComPtr<IRunningObjectTable> table;
  const HRESULT hr = MonikerAndTable(name, moniker, table);
  if (FAILED(hr)) return hr;
  // On success the caller owns a reference and must release it.
  return table->GetObject(moniker, object);
}

// The table writes the cookie; a step that fails before it leaves the caller's value alone.
HRESULT RegisterObject(LPCWSTR name, IUnknown* object, DWORD* cookie, DWORD flags) {
  CComPtr<IRunningObjectTable> table;
  HRESULT hr = GetRunningObjectTable(0, &table);
  if (FAILED(hr)) return hr;
  if (!table) return E_UNEXPECTED;
  CComPtr<IMoniker> moniker;
  hr = CreateItemMoniker(kDelimiter, name, &moniker);
  if (FAILED(hr)) return hr;
  return table->Register(flags, object, moniker, cookie);
}

HRESULT RevokeObject(DWORD cookie) {
  CComPtr<IRunningObjectTable> table;
  const HRESULT hr = GetRunningObjectTable(0, &table);
  if (FAILED(hr)) return hr;
  return table->Revoke(cookie);
}

}  // namespace ROTHelpers

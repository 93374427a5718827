// Filter enumeration through the system device enumerator: the monikers of a category with their
// friendly and display names, filters bound from a display name, and the packed list of every
// filter of a category that the decoder choice reads once per process.
#pragma once
#include "dshow.h"

// Names are fixed buffers of this many characters (the terminator included); longer ones are cut.
inline constexpr INT kVxFilterNameChars = 256;

// A hook over the enumerated filters. The base accepts every filter whose names are present and
// passes the second test when both flags are set.
class CFilterDataCorrector {
 public:
  // Whether the filter goes into the list; may rewrite the friendly name in place (`length` is the
  // buffer's size in characters).
  virtual bool Accept(LPCWSTR monikerName, LPWSTR friendlyName, INT length);
  virtual bool Test(LPCWSTR monikerName, bool first, bool second);

  virtual ~CFilterDataCorrector() = default;
};

// The block GetAllFilters hands out (freed with CoTaskMemFree): the number of filters, then at
// byte 8 two text pointers per filter (friendly name, display name), then the texts.
struct VX_FILTER_LIST {
  DWORD nCount;
};
// The text pointers of the list (2 × nCount, in pairs).
inline LPWSTR* FilterListNames(VX_FILTER_LIST* list) {
  return reinterpret_cast<LPWSTR*>(reinterpret_cast<BYTE*>(list) + sizeof(void*));
}

class CMonikerWrapper {
 public:
  CMonikerWrapper() = delete;

  // The category's moniker enumerator, reset. E_POINTER without an out pointer; E_FAIL for a
  // category without entries.
  static HRESULT CreateEnum(REFCLSID category, IEnumMoniker** out);
  // "FriendlyName" of the moniker's property bag, cut to the buffer.
  static HRESULT GetFriendlyName(IMoniker* moniker, WCHAR (&name)[kVxFilterNameChars]);
  // The moniker's display name, cut to the buffer.
  static HRESULT GetMonikerName(IMoniker* moniker, WCHAR (&name)[kVxFilterNameChars]);
  // The moniker of a display name, which must be consumed whole.
  static HRESULT GetMoniker(LPCWSTR displayName, IMoniker** out);
  // The filter a display name binds to.
  static HRESULT GetFilter(LPCWSTR displayName, IBaseFilter** out);
  // The next moniker of the enumerator; S_FALSE at the end.
  static HRESULT NextMoniker(IEnumMoniker* monikers, IMoniker** out, LPCWSTR label);
  // Every filter of the category whose names the corrector accepts (the base corrector when none
  // is given), in enumeration order. E_POINTER without an out pointer; S_OK with a block holding
  // only 0 for a category without entries.
  static HRESULT GetAllFilters(REFCLSID category, VX_FILTER_LIST** out, CFilterDataCorrector* corrector = nullptr);
};

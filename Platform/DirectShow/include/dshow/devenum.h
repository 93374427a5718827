// The system device enumerator's monikers: "@device:sw:{category}\instance" display names over the
// filter registry, bound to the filter (BindToObject) or to the entry's property bag
// (BindToStorage, "FriendlyName", "CLSID" and the entry's other values).
#pragma once
#include "dshow/filterregistry.h"

namespace corvane::dshow {

HRESULT CreateDeviceMoniker(const CLSID& category, const std::u16string& instance, IMoniker** ppMoniker);

}  // namespace corvane::dshow

extern "C" {
// Parses device moniker names ("@device:sw:...") and item moniker names ("!item"); the whole text
// is consumed. MK_E_SYNTAX for any other form.
HRESULT MkParseDisplayName(LPBC pbc, LPCOLESTR szUserName, ULONG* pchEaten, LPMONIKER* ppmk);
}

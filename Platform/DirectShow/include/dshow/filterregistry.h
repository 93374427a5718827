// The filter registry in the registry store: categories of filters with friendly names, class
// identifiers, merits and the media types of their pins, read by intelligent connect and by the
// system device enumerator.
//
// Layout, one key per filter: HKEY_CLASSES_ROOT\CLSID\{category}\Instance\<instance> with the values
// "FriendlyName" (REG_SZ), "CLSID" (REG_SZ, braced), "Merit" (REG_DWORD) and "InputTypes" /
// "OutputTypes" (REG_SZ: "{major}/{subtype}" pairs joined with ";"; a null subtype is any subtype).
// HKEY_CLASSES_ROOT is the current user's Software\Classes, so the instance keys that virtual
// sources write there are read the same way.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dshow/errors.h"
#include "dshow/filters.h"
#include "dshow/uuids.h"

#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

namespace corvane::dshow {

using MediaTypePair = std::pair<GUID, GUID>;  // major type, subtype

struct RegisteredFilter {
  CLSID category = GUID_NULL;
  std::u16string instance;  // the instance key's name (the class id text by default)
  CLSID clsid = GUID_NULL;
  std::u16string friendlyName;
  DWORD merit = MERIT_DO_NOT_USE;
  std::vector<MediaTypePair> inputTypes;
  std::vector<MediaTypePair> outputTypes;
};

// Writes one filter's key (the instance name defaults to the class id text).
HRESULT RegisterFilter(const RegisteredFilter& filter);
// Removes one filter's key; S_FALSE when it was not there.
HRESULT UnregisterFilter(const CLSID& category, const std::u16string& instance);
// The filters of a category, in key order.
std::vector<RegisteredFilter> FiltersInCategory(const CLSID& category);
// Writes the keys of this layer's own filters when they are missing.
void EnsureLayerFiltersRegistered();
// The filters of the filter category (LegacyAmFilterCategory) above MERIT_DO_NOT_USE with an input
// pin that takes the type, highest merit first.
std::vector<RegisteredFilter> FiltersAccepting(const GUID& major, const GUID& subtype);

}  // namespace corvane::dshow

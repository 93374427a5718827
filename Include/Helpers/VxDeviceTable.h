// The device family tables of the renderer and the live source: a row per family's module, and the
// further classes a setting lists ("extra_devices.clsids").
#pragma once
#include <string>
#include <vector>

#include "TypeLib/VxTypes.h"

// A device family: its module's class, the module's short load name and the nick the
// "devices.enabled" filter matches.
struct VxDeviceRow {
  CLSID clsid;
  LPCWSTR loadName;
  LPCWSTR nick;
};

// The class ids of a list of them (separated by blanks, commas or semicolons), in order: those
// that do not parse and those a row of `table` already has are left out.
std::vector<CLSID> ExtraDeviceClasses(const std::u16string& list, const std::vector<VxDeviceRow>& table);

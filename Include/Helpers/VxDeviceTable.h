// The device family tables of the renderer and the live source: a row per family's module, and the
// further classes a setting lists ("extra_devices.clsids") and the check that lets one of them be made.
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

// Whether an extra class may be created. The list is a setting that clients may change: only a
// class whose server the manifest or a registry class key places in the program's own module
// folder ("libs" beside the executable) is, so that a setting cannot choose which code this process
// loads. A refused class writes one error line under `source` and `function`.
bool ExtraDeviceClassAllowed(REFCLSID clsid, const char* source, const char* function);

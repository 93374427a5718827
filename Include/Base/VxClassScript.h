// A component class's registration script as the object modules carry it: under
// HKEY_CLASSES_ROOT the ProgID keys "Tessaly.<name>.1" and "Tessaly.<name>" (CurVer the versioned
// one) with the description "Corvane <name> Class", and the class key with its ProgID,
// VersionIndependentProgID, InprocServer32 (this module's path, ThreadingModel "Neutral") and
// TypeLib keys. Unregistration removes the class key's subtree alone.
#pragma once
#include "windows.h"

struct VxClassScript {
  int id;          // the script's resource number
  LPCWSTR clsid;   // registry form, with braces
  LPCWSTR name;    // the class name after "Tessaly."
  LPCWSTR typeLib;  // LIBID in registry form
};

// Writes the script's values; the first failure stops it and is returned.
HRESULT VxClassScriptRegister(const VxClassScript& script);
// Removes the class key's subtree (the CLSID key itself stays); a missing one is fine.
HRESULT VxClassScriptUnregister(const VxClassScript& script);

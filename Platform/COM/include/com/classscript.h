// The registry scripts of the component modules that register their classes with ProgIDs: the
// versioned and version-independent ProgID keys (each with its CLSID subkey, the independent one
// with CurVer) and the class key (description, ProgID, VersionIndependentProgID, InprocServer32 with
// the module's path and threading model, TypeLib, Programmable). Used by the playlist and the
// character generator modules.
#pragma once
#include <string>
#include <vector>

#include "com/module.h"

namespace corvane::com {

// One class of a module's registration.
struct ClassScript {
  LPCWSTR clsid;                       // "{...}"
  LPCWSTR progId;                      // version-independent ProgID
  LPCWSTR versionedProgId;             // progId + ".1"
  LPCWSTR description;                 // default value of the class key and the ProgID keys
  LPCWSTR threadingModel;              // InprocServer32's ThreadingModel
  LPCWSTR typeLib = nullptr;           // "{...}" written as TypeLib, or null
  bool programmable = false;           // an empty "Programmable" key
};

// One value a script writes under HKEY_CLASSES_ROOT: key, value name (empty: the default value), text.
struct ClassScriptValue {
  std::u16string key, name, text;
};

// The values of the class's script with `modulePath` as the server's file, in the order written.
std::vector<ClassScriptValue> ClassScriptValues(const ClassScript& script, const std::u16string& modulePath);
// The file of the module holding `moduleAddress`; empty when it cannot be told.
std::u16string ClassScriptModulePath(const void* moduleAddress);
// Writes the script's values; the first failure stops it and is returned.
HRESULT ClassScriptRegister(const void* moduleAddress, const ClassScript& script);
// Removes the class key's subtree and, with `progIds`, the two ProgID keys; missing keys are fine.
HRESULT ClassScriptUnregister(const ClassScript& script, bool progIds);

// A module's type library: TypeLib\{libid}\<version> with the library's name, its 0\win64 file,
// FLAGS and HELPDIR (the module's folder).
struct TypeLibScript {
  LPCWSTR libId;
  LPCWSTR version;  // "1.0"
  LPCWSTR name;
};
HRESULT TypeLibRegister(const void* moduleAddress, const TypeLibScript& lib);
// Removes the version's key, and the library's key when no other version is left.
HRESULT TypeLibUnregister(const TypeLibScript& lib);

// An interface whose proxy/stub the module serves: Interface\{iid} (its name, ProxyStubClsid32 and
// NumMethods) and the proxy/stub class key CLSID\{iid} (InprocServer32 with the module, "Both").
struct ProxyStubScript {
  LPCWSTR iid;
  LPCWSTR name;
  int methods;  // slots including IUnknown's three
};
HRESULT ProxyStubRegister(const void* moduleAddress, const ProxyStubScript& ps);
HRESULT ProxyStubUnregister(const ProxyStubScript& ps);

}  // namespace corvane::com

// Where an in-process class's module lies, without loading it.
#pragma once
#include <string>

#include "com/unknown.h"

namespace corvane::com {
// The module file that CoGetClassObject would load for an in-process class, found the same way
// (the active activation context, the default context, then the registry's InprocServer32; a bare
// module name is located as the loader locates it), as a full path with every link resolved.
// REGDB_E_CLASSNOTREG when none of them names the class (also for the platform library's own
// classes), CO_E_DLLNOTFOUND when the named file does not exist, E_POINTER without `path`.
HRESULT ClassServerPathGet(REFCLSID clsid, std::u16string* path);
}  // namespace corvane::com

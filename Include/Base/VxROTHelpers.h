// The objects this system enters in the Running Object Table: each under an item moniker with the
// delimiter "!" and the object's registered text.
#pragma once
#include "Base/VxSimpleArray.h"
#include "atlbase.h"
#include "com/rot.h"

namespace ROTHelpers {

// Appends to `list` the name of every entry whose text (the display name after its "!") begins
// with `prefix` (compared exactly over the prefix's length; null or empty takes every entry). S_OK
// when the list holds a name afterwards, S_FALSE when it is empty, or the failure of the table,
// the bind context or the enumeration.
HRESULT GetAllObjects(CSimpleArray<CComBSTR>& list, LPCWSTR prefix);

// The running object entered under `name`: the table's result.
HRESULT GetObjectW(LPCWSTR name, IUnknown** object);

// Enters `object` under `name` with the table's flags; the cookie goes to `cookie`. The result is
// the table's (MK_S_MONIKERALREADYREGISTERED for a name entered before) or the failure of a step.
HRESULT RegisterObject(LPCWSTR name, IUnknown* object, DWORD* cookie, DWORD flags);
// Removes the entry of `cookie`.
HRESULT RevokeObject(DWORD cookie);

}  // namespace ROTHelpers

// How monikers are compared: by display name with ASCII case ignored.
#pragma once
#include <string>
#include <string_view>

#include "com/rot.h"

namespace corvane::com {

// The display name with ASCII letters folded to lower case.
std::u16string FoldedName(std::u16string_view displayName);
// The folded display name of any moniker (asked without bind context).
HRESULT MonikerKey(IMoniker* pmk, std::u16string* key);

}  // namespace corvane::com

// The lines (audio lines, inputs, ...) of a device object picked by part of their name.
#pragma once
#include "TypeLib/Quorvel.h"
#include "atlbase.h"

// Whether `text` contains `part`, ASCII case ignored (an empty part is in every text).
bool TextContainsNoCase(LPCWSTR text, LPCWSTR part);

// The index of the device's first line of the type whose name contains `part` (ASCII case
// ignored), or -1 when none does or the object offers no IQvDevice; `device` receives its
// IQvDevice (none when it has none).
LONG QvDeviceLineFind(IUnknown* object, eQvDeviceType type, LPCWSTR part, CComPtr<IQvDevice>& device);

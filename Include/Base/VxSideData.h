// Named strings and data put on a frame, or on the frame factory's process-wide side data when no
// object is given, through IQvSideData.
#pragma once
#include "objbase.h"

// Sets the string `id` of the object (a null text removes it). The result of QvStrSet;
// E_NOINTERFACE without the interface. Throws E_OUTOFMEMORY when a text cannot be copied.
HRESULT SideDataStrSet(IUnknown* object, LPCWSTR id, LPCWSTR text);
// Removes the string "SRMT_START_TIME".
HRESULT SideDataStartTimeClear(IUnknown* object);
// Removes the data item `id` (QvDataSet with size -1 and no data).
HRESULT SideDataRemove(IUnknown* object, LPCWSTR id);

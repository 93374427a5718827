// Helpers of media objects over their inner parts.
#pragma once
#include "objbase.h"

// Closes an inner part through IVxObject_I and logs the outcome under `objectName`. E_POINTER for no
// object, E_NOINTERFACE (nothing logged) for one without IVxObject_I, else the result of Close.
HRESULT VxObjectI_Close(IUnknown* object, LPCWSTR objectName);

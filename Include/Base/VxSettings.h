// On/off and text settings read from an object's property interface, or from the process-wide
// settings of the frame factory when no object is given.
#pragma once
#include "atlbase.h"
#include "objbase.h"

// The setting read by the boolean text rule of StrToBoolDefault (trimmed; "0", "false", "off",
// "no" give 0; "1", "true", "yes", "on" give 1; other texts as a decimal number when not 0):
// from the object's IQvProps, else its IVxProps; with no object from the frame factory's IQvProps.
// `def` when there is no such interface or the text reads nothing.
INT ObjectPropsBoolGet(IUnknown* object, LPCWSTR name, INT def);

// The frame factory's "gpu_pipeline" setting, default off.
bool GpuPipelineIsOn();
INT GpuPipelineEnabled();

// The setting's text in `out` (emptied first; null when not available), as ObjectPropsGet finds
// it. Returns out's string.
BSTR ObjectPropStrGet(CComBSTR& out, IUnknown* object, LPCWSTR name);

// Property access to another object through its property interface: IQvProps of `object` (the
// frame factory for null), else its IVxProps (never the factory's). E_POINTER for a null object
// without factory, E_NOINTERFACE for an object with neither; else the call's result.
HRESULT ObjectPropsGet(IUnknown* object, BSTR key, BSTR* value);
HRESULT ObjectPropsSet(IUnknown* object, BSTR key, BSTR value);

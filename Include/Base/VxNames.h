// Object names: the name an object answers through its interfaces, names made safe for use as
// keys and file names, and the signal to the frame factory that an external process appeared or
// went away.
#pragma once
#include "atlbase.h"
#include "objbase.h"

// The object's name into `name` (null when it has none, or for a null object): a non-empty
// IVxSender_I::SenderNameGet wins, then a non-empty IVxObject::ObjectNameGet, then the property
// "object_name" from IQvProps, else from IVxProps. Returns name's string.
BSTR ObjectNameOf(CComBSTR& name, IUnknown* object);

// Replaces blanks, line ends, tabs and the characters & ; , < > ? * ' " [ ] { } ( ) # by '-' in
// place; when the last character was replaced, the trailing run of '-' is cut off. Returns `text`.
LPWSTR NameSanitize(LPWSTR text);

// Tells the frame factory (its side data "_ext_pid_created_" or "_ext_pid_destroyed_") about an
// external process. E_NOINTERFACE without a factory or its side data, else QvDataSet's result.
HRESULT ExternalPidEventSet(DWORD pid, bool created);

// A new identifier of six characters drawn at random (rand_s) from A-Z, a-z and 0-9; the caller
// frees it. Throws E_OUTOFMEMORY when it cannot be allocated.
BSTR RandomIdMake();

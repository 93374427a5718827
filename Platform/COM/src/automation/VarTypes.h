// Shared helpers of the automation calls: which VARTYPEs are valid, element sizes, deep copies.
#pragma once
#include "com/automation.h"

namespace corvane::com {

// A type a VARIANT may hold: a base type, VT_ARRAY of an element type, or VT_BYREF of either.
bool IsValidVariantType(VARTYPE vt);
// The size of one element of that base type in a SAFEARRAY or behind a VT_BYREF; 0 when unsupported.
ULONG ElementSize(VARTYPE base);

// A copy of src in *out (uninitialised on entry): BSTR copied, interfaces AddRef'd, arrays copied;
// VT_BYREF copies the reference.
HRESULT DeepCopyVariant(const VARIANT& src, VARIANT* out);
// The value a VT_BYREF variant refers to, as a non-owning plain variant; src must be VT_BYREF.
// A reference to a VARIANT is followed once; E_INVALIDARG for null references or a reference to
// another reference.
HRESULT ViewByRef(const VARIANT& src, VARIANT* view);

}  // namespace corvane::com

// Object identity of interface pointers, by their IUnknown.
#pragma once
#include "objbase.h"

// True when both are null or both belong to one object (the same IUnknown identity).
bool ComSameObject(IUnknown* a, IUnknown* b);
// True when `object`'s IUnknown identity is `identity`, compared by address only: `identity` is
// never called, so it may name an object that is gone.
bool ComIsIdentity(IUnknown* object, const IUnknown* identity);

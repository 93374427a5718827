// Object identity of interface pointers, by their IUnknown.
#pragma once
#include "objbase.h"

// True when both are null or both belong to one object (the same IUnknown identity).
bool ComSameObject(IUnknown* a, IUnknown* b);

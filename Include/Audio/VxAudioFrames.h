// Object and frame helpers of the audio code.
#pragma once
#include "objbase.h"

// True when both are null or both denote one object (the same IUnknown identity).
bool ComIsSameObject(IUnknown* a, IUnknown* b);

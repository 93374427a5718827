// The frame factory's private interface, kept once for the process, and frame creation through it.
#pragma once
#include "TypeLib/Internal.h"
#include "objbase.h"

// IQvFactory_I of the process-wide frame factory, without an added reference (the process keeps
// one for its lifetime); null while the factory is unavailable, tried again on the next call.
IQvFactory_I* QvFactoryInternalGet();

// A new frame whose buffer holds at least `size` bytes (0: an empty frame). E_UNEXPECTED without
// the factory's private interface, E_POINTER for a null `out`.
HRESULT FrameCreateSized(INT size, IUnknown** out);

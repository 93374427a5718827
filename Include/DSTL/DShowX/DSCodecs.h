// Decoders of the DirectShow source chain: the DMO decoder of a compressed type, wrapped so that
// it goes into a graph like any filter, and the free audio output of a splitter or source.
#pragma once
#include "dshow.h"

namespace ASFHelpers {
// The first DMO of the type's decoder category (video or audio) that takes exactly its major type
// and subtype and initialises in the DMO wrapper filter; every candidate is logged, and one that
// fails to initialise is skipped. S_OK with the wrapper (one reference), E_POINTER without an
// argument, E_INVALIDARG for a type that is neither video nor audio, VFW_E_NOT_FOUND when no DMO
// initialised, or the failure of the enumeration or of the wrapper's creation; the out pointer is
// cleared on failure.
HRESULT GetDMODecoder(const AM_MEDIA_TYPE* mediaType, IBaseFilter** decoder);
}  // namespace ASFHelpers

// The first free output pin of the filter that offers an audio type, or null (asserted). The pin
// is returned without a reference of its own; `pin`, when given, receives it with one.
IPin* FreeAudioOutPinGet(IUnknown* filter, IPin** pin = nullptr);

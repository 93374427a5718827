// Small operations on frames and on interfaces that cross apartments, used by the object templates
// and the object classes: time shift of the compressed packets a frame carries, a frame's mask,
// the missing video or audio track of a frame, a running sender by name, the converter's
// audio-only mark, and interface pointers moved through streams. None keeps state.
#pragma once
#include "TypeLib/Internal.h"
#include "XML/XMLNode.h"
#include "objbase.h"

// Adds `offset` (100-ns units) to the DTS and PTS of every side-data packet whose name contains
// ".encoded_packet", converted to the packet's time base; missing times stay missing. Without a
// frame the frame factory's side data is used. E_INVALIDARG for the missing-time offset.
HRESULT EncodedPacketsTimeShift(IUnknown* frame, LONGLONG offset);

// The frame's "mask" side-data object as IVxFrame_I. E_NOINTERFACE without side data, 0x80070490
// without a mask, else the read's or the query's result.
HRESULT FrameMaskGet(IUnknown* frame, IVxFrame_I** mask);

// Gives the frame the wanted video (a new frame of the factory with no picture) and/or silent audio
// for its duration when it lacks them. S_FALSE when nothing valid is wanted (result untouched),
// E_UNEXPECTED for an object that is not a frame or without the factory.
HRESULT FrameFillMissingTracks(IUnknown* frame, const VX_AV_PROPS* wanted, IVxFrame_I** result);
// The same for the audio alone: silence in `audio` for a frame without sound.
HRESULT FrameFillMissingSound(IUnknown* frame, const VX_AUD_PROPS& audio, IVxFrame_I** result);

// The running sender of that name from the frame factory's list. E_UNEXPECTED without the list or
// when the name gives no object, else the list's failure.
HRESULT SenderGetByName(BSTR name, IUnknown** sender);

// Writes "active_frc" = "audio_only_convert" into the statistics node; whether it was written.
bool StatActiveFrcAudioOnly(const XMLNodePtr& stat);

// Interfaces through streams for another apartment. E_INVALIDARG for a null pointer or stream,
// E_POINTER for a null place; the unmarshalling rewinds the stream first.
HRESULT CoMarshalToStream(IVxReceiver_I* receiver, IStream** stream);
HRESULT CoUnmarshalFromStream(IStream* stream, IVxReceiver_I** receiver);
HRESULT CoMarshalUnknownToStream(IUnknown* object, IStream** stream);
HRESULT CoUnmarshalSourceFromStream(IStream* stream, IVxSource** source);

// The audio settings an object applies to every frame it sends: "audio_channels" (a channel remap
// text, as the frame's own remap takes it: one entry per output channel naming the source channel
// it keeps, -1 for silence) and "audio_gain" (dB: one value for every channel, or one per channel
// in order).
#pragma once
#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"

// S_OK when a remap or a gain was applied, S_FALSE when the settings ask for nothing, -1 for a
// frame without IQvFrame; a refused remap or gain is returned as the frame gave it.
HRESULT AudioPropsGainRead(IUnknown* frame, XMLParse::CoXMLNode* props);

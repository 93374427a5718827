// The frame's own audio drawn onto its video: level bars per channel (horizontal, or vertical
// columns with "overlay_rms.vertical"), optionally labelled, and the waveform of the first channel.
// Settings are read from the object's property tree on every call ("overlay_rms.*",
// "overlay_waveform.*").
#pragma once
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"

// With `result` the drawing goes onto a full clone returned there (null when nothing is drawn),
// else onto the frame itself. S_OK drawn, S_FALSE nothing to draw (no valid output levels, a v210
// picture, settings that make no sense); a failed clone or drawing call is returned.
HRESULT OverlayAudioRMS(IQvFrame* frame, IQvFrame** result, XMLNodePtr props);
HRESULT OverlayAudioWaveform(IQvFrame* frame, IQvFrame** result, XMLNodePtr props);

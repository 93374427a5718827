// Track-by-track adding of one audio buffer into another: the tracks of the two layouts are paired
// by index and each pair's channels are added at a gain, clipped for 16-bit storage.
#pragma once
#include <vector>

#include "Audio/VxAudioBase.h"

// The channel counts of a format's tracks (from its track split bits), or of a buffer's format.
std::vector<INT> AudioTrackLayout(const VX_AUD_PROPS& props);
std::vector<INT> AudioTrackLayout(const VxAudioBuffer2& buffer);
// Merges `tracks` into `layout`: per track index the larger channel count; extra tracks appended.
void AudioTrackLayoutMerge(std::vector<INT>& layout, const std::vector<INT>& tracks);
// Adds the first samples of `src` into `out` at `gain`, track by track for the tracks both have,
// each track's channels from the offsets the tracks before it took. `src` takes the output's rate
// and sample size first (its channels stay, or become the output's count with `outputChannels`).
// The samples added (the smaller count of the two); nothing is removed from `src`.
LONG AudioTracksAdd(VxAudioBuffer2& out, VxAudioBuffer2& src, double gain, bool outputChannels = false);

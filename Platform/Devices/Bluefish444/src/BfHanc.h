// The simulation's HANC layout, shared by the encoder and the decoder: a header ("HANC", sample
// frames, channels, 0), the four timecode words, then the sample frames of 32-bit channels.
#pragma once
#include <cstdint>

#include "BfKit.h"

namespace BfKit::Sim {

inline constexpr unsigned kHancChannels = 16;

// The bytes written; 0 when the samples do not fit into one HANC buffer.
unsigned HancEncode(unsigned* hanc, const int32_t* samples, unsigned frames, unsigned channels,
                    const ULONGLONG* timecodes);
int HancDecode(const unsigned* hanc, BfHancDecode* decode);

}  // namespace BfKit::Sim

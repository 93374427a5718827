// The WAVEFORMATEX record of an uncompressed audio format.
#pragma once
#include "TypeLib/VxTypes.h"
#include "mmreg.h"

// PCM record of the audio properties: sample size rounded up to whole bytes (20 bits give 24),
// block alignment and byte rate. All zero (and `out` returned) when the properties are not usable
// (1 to 128 channels, rate above 800, bits -32, 16, 20, 24 or 32).
WAVEFORMATEX* AudPropsToWaveFormat(WAVEFORMATEX* out, const VX_AUD_PROPS* props);

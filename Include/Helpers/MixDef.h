// Checks of the wave formats that audio mixing works with.
#pragma once
#include "mmreg.h"

namespace CMTHelp {
// S_OK for a consistent PCM or extensible format (every field set, block align at least
// channels x width / 8, byte rate = rate x block align) and for an all-zero (unspecified) one;
// E_INVALIDARG otherwise (asserted).
HRESULT MTTestWaveFormatPCM(const WAVEFORMATEX* format);
}  // namespace CMTHelp

// Checks of audio media types and the conversions between them and VX_AUD_PROPS.
#pragma once
#include "DSTL/DSMediaType.h"
#include "TypeLib/VxTypes.h"

// The wave format block: tag PCM or extensible, every field set and consistent.
HRESULT WaveFormatCheck(const WAVEFORMATEX* pwfx);
// An audio media type with a wave format block of the expected tag (PCM subtypes: a valid PCM or
// extensible block). Blocks shorter than the 16 bytes of a PCM format are refused.
HRESULT AudioMediaTypeCheck(const AM_MEDIA_TYPE* pmt, WORD expectedTag);
// Channels, rate and bits (negative for float) of a wave format media type. E_INVALIDARG for a null
// argument, no block, or a block shorter than the fields it declares.
HRESULT AudPropsFromMediaType(const AM_MEDIA_TYPE* _pMT, VX_AUD_PROPS* pAudProps);
// An extensible PCM or float format; all zero for props that are null or not usable.
void WaveFormatFromAudProps(const VX_AUD_PROPS* pAudProps, WAVEFORMATEXTENSIBLE* pwfx);

// Whether a frame already has the video format a receiver asks for, so that it goes on unconverted.
#pragma once
#include "TypeLib/VxTypes.h"

// True when the frame's video has the wanted format: the standard format or size, FourCC (a wanted
// FourCC of 0 takes the frame's), interlace, aspect and rate, compared on normalised copies.
bool VidPropsSameFormat(const VX_VID_PROPS& wanted, const VX_AV_PROPS& frame);

// Opaque alpha for 32-bit BGRA pictures whose producers leave the fourth byte undefined.
#pragma once
#include "TypeLib/VxTypes.h"

// Sets the alpha byte of every pixel of `rows` rows of `width` BGRA pixels, `rowBytes` apart, to 255.
void PixelsAlphaOpaque(BYTE* data, LONG rowBytes, LONG width, LONG rows);

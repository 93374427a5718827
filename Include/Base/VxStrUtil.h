// Boolean readings of setting texts.
#pragma once
#include "objbase.h"

// False for null or empty text, "0", "false", "off", "no"; true for "1", "true", "yes", "on";
// any other text is true when it reads as a number greater than 0. Blanks, CR, LF and tabs around
// the text are ignored; words match without regard to case.
bool StrIsTrue(const char16_t* text);

// As StrIsTrue for the words and "0"/"1"; any other text is read as a decimal integer, returned
// when it is not 0; null, empty or 0 give the default.
INT StrToBoolDefault(const char16_t* text, INT defaultValue);

// Boolean readings of setting texts, values of option texts, text splitting and formatting into new strings.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "Base/VxSimpleArray.h"
#include "atlbase.h"
#include "objbase.h"

// False for null or empty text, "0", "false", "off", "no"; true for "1", "true", "yes", "on";
// any other text is true when it reads as a number greater than 0. Blanks, CR, LF and tabs around
// the text are ignored; words match without regard to case.
bool StrIsTrue(const char16_t* text);

// As StrIsTrue for the words and "0"/"1"; any other text is read as a decimal integer, returned
// when it is not 0; null, empty or 0 give the default.
INT StrToBoolDefault(const char16_t* text, INT defaultValue);

// True when `part` occurs in `text` without regard to ASCII case (an empty part occurs anywhere).
bool StrContainsNoCase(std::u16string_view text, std::u16string_view part);

// The tokens of `text` between runs of any of the `separators` characters (no empty tokens).
std::vector<std::u16string> StrTokensAny(std::u16string_view text, std::u16string_view separators);

// Cuts `text` at every occurrence of `separator` and appends the segments to `list` (not cleared):
// an empty segment between two separators is a null element, the segment after the last separator is
// a string (empty when the text ends with the separator). Segments are not trimmed. `ignoreCase`
// matches the separator without regard to ASCII case. Gives the number of segments (separators + 1),
// counting segments the list could not take; -1 for a null text or separator. An empty separator
// occurs nowhere. Throws E_OUTOFMEMORY when a segment cannot be allocated (the list keeps what was
// appended), E_INVALIDARG for a segment longer than 2^31 characters.
INT StrSplit(const char16_t* text, const char16_t* separator, CSimpleArray<CComBSTR>& list, bool ignoreCase);

// The value of the item "name=value" of an option text (items separated by blanks, commas,
// semicolons or tabs; the name matched without regard to case; a value in quotes may hold those
// separators, and one pair of quotes around the value is removed). False when the text has no such
// item.
bool OptionValueGet(const char16_t* options, std::u16string_view name, std::u16string* value);

// Formats a printf-style wide text into a new string of exactly the needed length, which replaces
// `out`. Throws E_OUTOFMEMORY when the string cannot be allocated.
void BstrFormat(CComBSTR& out, const char16_t* format, ...);
void BstrFormatV(CComBSTR& out, const char16_t* format, va_list args);

// Lists of numbers written in one setting text, such as per-channel gains "1.0, -3 ; 0.5".
#pragma once
#include <vector>

#include "objbase.h"

// Appends every number of the text to `list` (not cleared first): a number starts at '-', '.' or
// a digit and is read as a floating-point value; the scan then passes the run of digits, '-' and
// '.' it started; any other character separates numbers. At most 0x0FFFFFFF values are held.
// S_OK when the list holds at least one value, S_FALSE when none; E_INVALIDARG for a null or
// empty text.
HRESULT ParseNumberList(LPCWSTR text, std::vector<double>& list);

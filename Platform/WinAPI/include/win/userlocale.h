// The regional settings that the environment names, for the programs' dates, times and numbers.
#pragma once
#include <locale>

namespace corvane::win {

// The locale that the environment names (LC_ALL, LC_*, LANG); "C" when it names none known. It is
// not made the global locale, so that the C library's number parsing stays "C".
std::locale UserLocale();

}  // namespace corvane::win

// Text of the simulated kits' journal lines.
#pragma once
#include <string>

// printf-style text of at most 255 characters.
std::string SimFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

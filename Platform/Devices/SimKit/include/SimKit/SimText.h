// Text of the simulated kits' journal lines and recordings.
#pragma once
#include <cstddef>
#include <string>

// printf-style text of at most 255 characters.
std::string SimFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The MD5 of `size` bytes as 32 lower-case hex digits.
std::string SimMd5(const void* data, size_t size);
// The MD5 of `rows` rows of `rowBytes` bytes, `stride` bytes apart, as one run of bytes.
std::string SimMd5Rows(const void* data, size_t rowBytes, size_t stride, size_t rows);

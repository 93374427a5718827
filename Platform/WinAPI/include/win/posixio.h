// Small POSIX file helpers shared by the layers' own sources.
#pragma once
#include <string>

namespace corvane::win {
// Appends everything left to read from `fd` to `out`; 0 on success, else the errno. Leaves fd open.
int ReadRest(int fd, std::string* out);
}  // namespace corvane::win

/*
 * Appends what remains of a descriptor to a string and returns 0 or an errno, retrying reads a
 * signal interrupted.
 */
#include "win/posixio.h"

#include <unistd.h>

#include <cerrno>

namespace corvane::win {

int ReadRest(int fd, std::string* out) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace corvane::win

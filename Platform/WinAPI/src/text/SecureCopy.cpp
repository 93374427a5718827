// The C runtime's bounds-checked copies, narrow and wide. Errors come back as errno_t (and in
// errno), with the destination left empty, as the runtime does once its invalid-parameter
// handler returns.
#include <cerrno>

#include "win/text.h"

namespace {

template <class Ch>
size_t Length(const Ch* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

errno_t Fail(errno_t e) {
  errno = e;
  return e;
}

template <class Ch>
errno_t CopyS(Ch* dest, size_t size, const Ch* src) {
  if (!dest || size == 0) return Fail(EINVAL);
  if (!src) {
    dest[0] = 0;
    return Fail(EINVAL);
  }
  const size_t n = Length(src, size);
  if (n >= size) {
    dest[0] = 0;
    return Fail(ERANGE);
  }
  for (size_t i = 0; i < n; ++i) dest[i] = src[i];
  dest[n] = 0;
  return 0;
}

// count is the most units to copy, or _TRUNCATE: as many as fit, STRUNCATE when cut.
template <class Ch>
errno_t CopyNS(Ch* dest, size_t size, const Ch* src, size_t count) {
  if (count == 0 && !dest && size == 0) return 0;
  if (!dest || size == 0) return Fail(EINVAL);
  if (count == 0) {
    dest[0] = 0;
    return 0;
  }
  if (!src) {
    dest[0] = 0;
    return Fail(EINVAL);
  }
  errno_t result = 0;
  size_t n;
  if (count == _TRUNCATE) {
    n = Length(src, size);
    if (n == size) {
      n = size - 1;
      result = STRUNCATE;
    }
  } else {
    n = Length(src, count);
    if (n >= size) {
      dest[0] = 0;
      return Fail(ERANGE);
    }
  }
  for (size_t i = 0; i < n; ++i) dest[i] = src[i];
  dest[n] = 0;
  return result;
}

template <class Ch>
errno_t CatS(Ch* dest, size_t size, const Ch* src) {
  if (!dest || size == 0) return Fail(EINVAL);
  if (!src) {
    dest[0] = 0;
    return Fail(EINVAL);
  }
  const size_t used = Length(dest, size);
  if (used == size) {  // the destination is not terminated within its size
    dest[0] = 0;
    return Fail(EINVAL);
  }
  const size_t n = Length(src, size - used);
  if (used + n >= size) {
    dest[0] = 0;
    return Fail(ERANGE);
  }
  for (size_t i = 0; i < n; ++i) dest[used + i] = src[i];
  dest[used + n] = 0;
  return 0;
}

}  // namespace

extern "C" {

errno_t wcscpy_s(char16_t* dest, size_t size, const char16_t* src) { return CopyS(dest, size, src); }
errno_t wcsncpy_s(char16_t* dest, size_t size, const char16_t* src, size_t count) {
  return CopyNS(dest, size, src, count);
}
errno_t wcscat_s(char16_t* dest, size_t size, const char16_t* src) { return CatS(dest, size, src); }
errno_t strcpy_s(char* dest, size_t size, const char* src) { return CopyS(dest, size, src); }
errno_t strncpy_s(char* dest, size_t size, const char* src, size_t count) { return CopyNS(dest, size, src, count); }
errno_t strcat_s(char* dest, size_t size, const char* src) { return CatS(dest, size, src); }

}  // extern "C"

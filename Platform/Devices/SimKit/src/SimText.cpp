#include "SimKit/SimText.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/md5.h>
}

std::string SimFormat(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

std::string SimMd5(const void* data, size_t size) {
  unsigned char digest[16];
  av_md5_sum(digest, static_cast<const uint8_t*>(data), size);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

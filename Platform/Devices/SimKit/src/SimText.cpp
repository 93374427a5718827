/*
 * Formats short texts and gives MD5 sums as 32 lowercase hex digits.
 */
#include "SimKit/SimText.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/md5.h>
}

// The result holds at most 255 characters; longer text is cut.
std::string SimFormat(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

namespace {

std::string Hex(const unsigned char (&digest)[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

}  // namespace

std::string SimMd5(const void* data, size_t size) {
  unsigned char digest[16];
  av_md5_sum(digest, static_cast<const uint8_t*>(data), size);
  return Hex(digest);
}

// Padding is left out, so the sum equals SimMd5 of the packed rows: with rowBytes 6 and stride 8,
// two bytes after each row are skipped.
std::string SimMd5Rows(const void* data, size_t rowBytes, size_t stride, size_t rows) {
  unsigned char digest[16] = {};
  AVMD5* md5 = av_md5_alloc();
  if (!md5) return Hex(digest);
  av_md5_init(md5);
  const auto* row = static_cast<const uint8_t*>(data);
  for (size_t r = 0; r < rows; ++r, row += stride) av_md5_update(md5, row, rowBytes);
  av_md5_final(md5, digest);
  av_free(md5);
  return Hex(digest);
}

// Any bytes through the Flash items' movie header readers: as a file (SWF, compressed SWF, FLV with
// its AMF0 metadata, F4V boxes) and as a movie in memory (the compressed movie expanded into its
// declared room, then the header parsed).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Flash/FlashHeader.h"
#include "win/utf.h"

namespace {

char g_path[64];

const std::u16string& FilePath() {
  static const std::u16string path = [] {
    std::snprintf(g_path, sizeof g_path, "/tmp/corvane-fuzz-flash-%d.bin", static_cast<int>(getpid()));
    std::atexit([] { unlink(g_path); });
    return corvane::win::ToUtf16(g_path);
  }();
  return path;
}

void ReadAsFile(const uint8_t* data, size_t size) {
  const std::u16string& path = FilePath();
  std::FILE* file = std::fopen(g_path, "wb");
  if (!file) return;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  FlashMovieHeader header;
  header.ReadFile(path.c_str());
}

void ReadInMemory(const uint8_t* data, size_t size) {
  if (size < 8 || size > 1 << 20) return;
  FlashMovieHeader header;
  const uint32_t length = data[4] | (data[5] << 8) | (data[6] << 16) | (uint32_t(data[7]) << 24);
  // The declared room is allocated (zero pages until written): keep it to what a fuzz run can hold.
  if (data[0] == 'C' && length <= (64u << 20) && SUCCEEDED(header.ExpandCompressed(data, DWORD(size))))
    header.ParseSwfHeader(header.output + 8, length >= 8 ? length - 8 : 0);
  if (data[0] == 'F' && length <= size && length >= 8) header.ParseSwfHeader(data + 8, length - 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAsFile(data, size);
  ReadInMemory(data, size);
  return 0;
}

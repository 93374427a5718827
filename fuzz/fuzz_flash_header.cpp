// Any bytes through the Flash items' movie header readers: as a file (SWF, compressed SWF, FLV with
// its AMF0 metadata, F4V boxes) and as a movie in memory (the compressed movie expanded into its
// declared room, the block growing with what the stream holds, then the header parsed).
#include <cstdint>

#include "Flash/FlashHeader.h"
#include "InputFile.h"

namespace {

void ReadAsFile(const uint8_t* data, size_t size) {
  static FuzzInputFile input;
  if (!input.Write(data, size)) return;
  FlashMovieHeader header;
  header.ReadFile(input.WidePath().c_str());
}

void ReadInMemory(const uint8_t* data, size_t size) {
  if (size < 8 || size > 1 << 20) return;
  FlashMovieHeader header;
  const uint32_t length = data[4] | (data[5] << 8) | (data[6] << 16) | (uint32_t(data[7]) << 24);
  if (data[0] == 'C' && SUCCEEDED(header.ExpandCompressed(data, DWORD(size))))
    header.ParseSwfHeader(header.output + 8, length >= 8 ? length - 8 : 0);
  if (data[0] == 'F' && length <= size && length >= 8) header.ParseSwfHeader(data + 8, length - 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAsFile(data, size);
  ReadInMemory(data, size);
  return 0;
}

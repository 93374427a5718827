// Playlist document files: any bytes written to a file and loaded into a playlist by its path, so
// that the file reader (UTF-16 of either byte order, a byte-order mark, UTF-8 or 8-bit text) feeds
// the document loader; the list is saved again and emptied, with the files of its items never
// opened.
#include <cstdint>

#include "InputFile.h"
#include "PlaylistDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static FuzzInputFile input;
  if (!input.Write(data, size)) return 0;
  PlaylistDocumentExercise(input.WidePath());
  return 0;
}

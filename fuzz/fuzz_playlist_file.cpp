// Playlist document files: any bytes written to a file and loaded into a playlist by its path, so
// that the file reader (UTF-16 of either byte order, a byte-order mark, UTF-8 or 8-bit text) feeds
// the document loader; the list is saved again and emptied, with the files of its items never
// opened.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "PlaylistDocument.h"
#include "win/utf.h"

namespace {
// One file per process, in the temporary folder, rewritten for every input.
const std::string& DocumentPath() {
  static const std::string path = "/tmp/fuzz_playlist_file." + std::to_string(getpid()) + ".xml";
  return path;
}

bool Write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string& path = DocumentPath();
  if (!Write(path, data, size)) return 0;
  PlaylistDocumentExercise(corvane::win::ToUtf16(path));
  std::remove(path.c_str());
  return 0;
}

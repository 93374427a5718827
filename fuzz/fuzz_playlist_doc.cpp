// Playlist documents: any text loaded into a playlist (its own documents with items, breaks, a
// background and a schedule, and imported playout lists), then saved again, with the files of its
// items never opened.
#include <cstdint>
#include <string>

#include "PlaylistDocument.h"
#include "win/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::u16string text = corvane::win::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  PlaylistDocumentExercise(text);
  return 0;
}

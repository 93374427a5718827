// Playlist documents: any text loaded into a playlist (its own documents with items, breaks, a
// background and a schedule, and imported playout lists), then saved again, with the files of its
// items never opened.
#include <cstdint>
#include <string>

#include "CoVxPlaylist.h"
#include "win/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::u16string text = corvane::win::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  CComObject<CCoVxPlaylist>* made = nullptr;
  if (FAILED(CCoVxPlaylist::CreateInstance_I(&made))) return 0;
  CComPtr<CCoVxPlaylist> playlist(made);
  playlist->PropsSet(CComBSTR(u"object::file.check_at_add"), CComBSTR(u"false"));
  if (SUCCEEDED(playlist->PersistLoad(nullptr, CComBSTR(text.c_str()), nullptr))) {
    CComBSTR saved;
    playlist->PersistSaveToString(nullptr, &saved.m_str, nullptr);
    LONG count = 0;
    playlist->PlaylistGetCount(&count, nullptr);
    if (count > 0) playlist->PlaylistRemoveByIndex(0, -1);
  }
  playlist->ObjectClose();
  return 0;
}

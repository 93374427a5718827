// What the playlist document harnesses do with a document, by text or by path: load it into a new
// playlist whose items' files are never opened, save it again and empty the list.
#pragma once

#include <string>

#include "CoVxPlaylist.h"

inline void PlaylistDocumentExercise(const std::u16string& source) {
  CComObject<CCoVxPlaylist>* made = nullptr;
  if (FAILED(CCoVxPlaylist::CreateInstance_I(&made))) return;
  CComPtr<CCoVxPlaylist> playlist(made);
  playlist->PropsSet(CComBSTR(u"object::file.check_at_add"), CComBSTR(u"false"));
  if (SUCCEEDED(playlist->PersistLoad(nullptr, CComBSTR(source.c_str()), nullptr))) {
    CComBSTR saved;
    playlist->PersistSaveToString(nullptr, &saved.m_str, nullptr);
    LONG count = 0;
    playlist->PlaylistGetCount(&count, nullptr);
    if (count > 0) playlist->PlaylistRemoveByIndex(0, -1);
  }
  playlist->ObjectClose();
}

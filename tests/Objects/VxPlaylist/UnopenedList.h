// Playlists whose files are not opened when they are added (the tests' paths name no real files),
// the paths of a list's items, and a fixture that holds two of them.
#pragma once
#include <string>
#include <vector>

#include "CoVxPlaylist.h"
#include "support/Support.h"

namespace list_test {

inline CComPtr<CCoVxPlaylist> UnopenedPlaylist() {
  CComObject<CCoVxPlaylist>* made = nullptr;
  EXPECT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
  CComPtr<CCoVxPlaylist> held(made);
  XMLNodePtr object;
  held->m_pXMLProps.Peek()->NodeGetByPath(object, u"object", true);
  object.Peek()->AttrBoolSet(u"file.check_at_add", false, true);
  return held;
}

inline LONG ItemCount(IUnknown* list) {
  LONG count = -1;
  EXPECT_HR(S_OK, CComQIPtr<IVxPlaylist>(list)->PlaylistGetCount(&count, nullptr));
  return count;
}

// The paths of the listed items, in order ("cmd" for a command item).
inline std::vector<std::u16string> ItemPaths(IUnknown* list) {
  CComQIPtr<IVxPlaylist> face(list);
  std::vector<std::u16string> out;
  for (LONG i = 0; i < ItemCount(list); ++i) {
    CComBSTR path;
    CComPtr<IVxItem> item;
    EXPECT_HR(S_OK, face->PlaylistGetByIndex(i, nullptr, &path.m_str, &item));
    eVxItemType type = eVxPIT_File;
    item->ItemTypeGet(&type);
    out.push_back(type == eVxPIT_Command ? u"cmd" : std::u16string(path.m_str ? path.m_str : u""));
  }
  return out;
}

// Two such playlists, closed and released at the end of the test.
class UnopenedListTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    playlist = UnopenedPlaylist();
  }
  void TearDown() override {
    for (CCoVxPlaylist* made : {playlist.p, other.p})
      if (made) made->ObjectClose();
    playlist.Release();
    other.Release();
    PrivateEnvTest::TearDown();
  }
  static CComPtr<CCoVxPlaylist> Make() { return UnopenedPlaylist(); }

  CComPtr<CCoVxPlaylist> playlist, other;
};

}  // namespace list_test

// The playlist object as construction leaves it: its defaults and where each key ends up, the
// registry defaults laid over them, its name and event channel, the registration name of a start,
// its life inside a container and the converter statistics it takes from its current item.
#include "CoVxItem.h"
#include "CoVxPlaylist.h"
#include "ItemFakes.h"
#include "VxPlaylistDefaults.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/registry.h"

namespace {

using item_test::FakeContainer;
using item_test::FakeInner;

std::u16string Get(const XMLNodePtr& root, LPCWSTR path) {
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(root, path, out, nullptr, &found);
  return found ? std::u16string(out.m_str ? out.m_str : u"") : u"<missing>";
}

// A key of the playlist's tree ("<missing>" when absent).
std::u16string Get(CCoVxPlaylist* playlist, LPCWSTR path) { return Get(playlist->m_pXMLProps, path); }

class PlaylistClassTest : public corvane::test::PrivateEnvTest {
 protected:
  // A playlist as the class object makes it (both construction steps).
  static CComPtr<CCoVxPlaylist> Make() {
    CComObject<CCoVxPlaylist>* made = nullptr;
    EXPECT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
    return CComPtr<CCoVxPlaylist>(made);
  }
  static std::u16string Name(CCoVxPlaylist* playlist) {
    CComBSTR name;
    playlist->ObjectNameGet(&name.m_str);
    return name.m_str ? name.m_str : u"";
  }
  static void SetText(LPCWSTR name, const std::u16string& text) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kVxPlaylistRegistryKey, name, REG_SZ, text.c_str(),
                                             static_cast<DWORD>((text.size() + 1) * 2)));
  }
  // An item around a recording inner object.
  static CComPtr<CCoVxItem> MakeItem(FakeInner* inner) {
    CComPtr<FakeContainer> owner = FakeContainer::Make();
    CCoVxItem* made = nullptr;
    EXPECT_HR(S_OK, CCoVxItem::CreateItem_I(static_cast<IVxObject*>(inner), owner, &made));
    CComPtr<CCoVxItem> item;
    item.Attach(made);
    return item;
  }
};

TEST_F(PlaylistClassTest, DefaultsWithoutRegistryKey) {
  CComPtr<CCoVxPlaylist> playlist = Make();
  ASSERT_TRUE(playlist);
  CCoVxPlaylist* object = playlist;
  EXPECT_EQ(u"true", Get(object, u"loop"));
  EXPECT_EQ(u"false", Get(object, u"dynamic"));
  EXPECT_EQ(u"true", Get(object, u"object::playlist.eol_rewind"));
  EXPECT_EQ(u"1", Get(object, u"object::playlist.init_next"));
  EXPECT_EQ(u"VxPlaylist", Name(playlist));
  EXPECT_EQ(u"VxPlaylist.xml", playlist->ChannelIdGet_I());
}

TEST_F(PlaylistClassTest, TopKeysLeaveTheObjectNode) {
  CComPtr<CCoVxPlaylist> playlist = Make();
  CCoVxPlaylist* object = playlist;
  const struct {
    LPCWSTR key;
    LPCWSTR value;
  } cases[] = {
      {u"loop", u"true"},
      {u"object::loop", u"<missing>"},
      {u"active_frc", u"1"},
      {u"object::active_frc", u"<missing>"},
      {u"preview.type", u"dx11"},
      {u"preview.pull", u"false"},
      {u"object::preview.pull", u"<missing>"},
      {u"background_rewind", u"false"},
      {u"setpos_transition", u"false"},
      {u"pull_mode.wait_till_get", u"200"},
      {u"object::pull_mode.cycles_before_disconnect", u"<missing>"},
      {u"playlist.on_next", u""},
      {u"object::background", u"colorbars-ntsc"},  // object keys stay
      {u"object::schedule_waitstart", u"stop"},
      {u"object::file.check_at_add", u"true"},
      {u"object::default_tracks", u"1"},
      {u"object::overlay_rms.color_error", u"0xFFA20F0F"},
      {u"auto_start", u"<missing>"},  // never written, so nothing to move
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, Get(object, c.key)) << corvane::test::Narrow(c.key);
}

TEST_F(PlaylistClassTest, RegistryDefaultsMoveWithTheirKeys) {
  SetText(u"default_name", u"news.lst");
  SetText(u"audio_track", u"2");
  SetText(u"loop", u"false");
  SetText(u"maintain_ar", u"true");
  CComPtr<CCoVxPlaylist> playlist = Make();
  CCoVxPlaylist* object = playlist;
  EXPECT_EQ(u"news.lst", Name(playlist));
  EXPECT_EQ(u"news.lst", playlist->ChannelIdGet_I());
  EXPECT_EQ(u"2", Get(object, u"file::audio_track"));
  EXPECT_EQ(u"<missing>", Get(object, u"object::audio_track"));
  EXPECT_EQ(u"false", Get(object, u"loop"));
  EXPECT_EQ(u"true", Get(object, u"maintain_ar"));
  EXPECT_EQ(u"<missing>", Get(object, u"object::maintain_ar"));
}

TEST(PlaylistNames, ChannelGetsXmlWithoutExtension) {
  const struct {
    LPCWSTR name;
    LPCWSTR channel;
  } cases[] = {
      {u"VxPlaylist", u"VxPlaylist.xml"}, {u"news.lst", u"news.lst"}, {u"a/b.c/news", u"a/b.c/news.xml"},
      {u"c:\\lists\\a.b", u"c:\\lists\\a.b"}, {u"c:news", u"c:news.xml"}, {u".x", u".x.xml"},  // first not looked at
      {u"x", u"x.xml"},                   {u"", u".xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.channel, VxPlaylistChannelId(c.name));
}

TEST(PlaylistNames, StartNameGivenOrMadeSafe) {
  const struct {
    LPCWSTR given;
    LPCWSTR own;
    LPCWSTR expect;
  } cases[] = {
      {nullptr, nullptr, u"VxFile"},        {u"", u"", u"VxFile"},
      {u"my clip#1", u"x", u"my clip#1"},   {nullptr, u"my clip#1", u"my-clip-1"},
      {u"", u"news (late)#", u"news--late"},  // the dashes of replaced trailing characters go
      {nullptr, u"plain", u"plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expect, VxPlaylistStartName(c.given, c.own));
}

TEST_F(PlaylistClassTest, StartWithoutPreviewLeavesTheObjectStopped) {
  CComPtr<CCoVxPlaylist> playlist = Make();
  ASSERT_HR(S_OK, playlist->ObjectNameSet(CComBSTR(u"")));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  eVxState state = eVxS_Closed;
  ASSERT_HR(S_OK, playlist->ObjectStateGet(&state));
  EXPECT_EQ(eVxS_Stopped, state);
  CComPtr<IVxPreview> preview;
  EXPECT_HR(E_NOINTERFACE, playlist->PreviewInterfaceGet_I(&preview));
  ASSERT_HR(S_OK, playlist->ObjectClose());
  ASSERT_HR(S_OK, playlist->ObjectStateGet(&state));
  EXPECT_EQ(eVxS_Closed, state);
}

TEST_F(PlaylistClassTest, ContainerModes) {
  CComPtr<CCoVxPlaylist> playlist = Make();
  CCoVxPlaylist* object = playlist;
  CComPtr<FakeInner> cur = FakeInner::Make(), next = FakeInner::Make(), bg = FakeInner::Make();
  bg->objectI = true;
  playlist->CurrentItem_I().Set(MakeItem(cur));
  playlist->NextItem_I().Set(MakeItem(next));
  playlist->BackgroundItem_I().Set(MakeItem(bg));

  CComPtr<FakeContainer> mixer = FakeContainer::Make(), other = FakeContainer::Make();
  ASSERT_HR(S_OK, playlist->ContainerItemAttach(mixer, 1));  // a mixer stream
  EXPECT_EQ(1, playlist->ContainerSetupGet_I());
  EXPECT_EQ(u"false", Get(object, u"loop"));
  EXPECT_EQ(u"false", Get(object, u"dynamic"));
  EXPECT_EQ(u"true", Get(object, u"mixer_item"));
  for (FakeInner* inner : {cur.p, next.p, bg.p}) EXPECT_EQ(u"true", inner->props[u"mixer_item"]);
  EXPECT_EQ(u"true", Get(object, u"object::external_access"));

  EXPECT_HR(static_cast<HRESULT>(0x80070055), playlist->ContainerItemAttach(other, 0));
  EXPECT_EQ(static_cast<IUnknown*>(mixer.p), static_cast<IUnknown*>(playlist->ContainerGet_I().p));

  ASSERT_HR(S_OK, playlist->ContainerItemAttach(mixer, 0));  // the same container, mode 0
  EXPECT_EQ(u"false", Get(object, u"object::external_access"));
  EXPECT_EQ(1, bg->closes);
  CComPtr<CCoVxItem> background;
  background.Attach(playlist->BackgroundItem_I().Get());
  EXPECT_FALSE(background);

  ASSERT_HR(S_OK, playlist->ContainerItemAttach(nullptr, 0));  // detached: the container stays
  EXPECT_EQ(0, playlist->ContainerSetupGet_I());
  EXPECT_EQ(static_cast<IUnknown*>(mixer.p), static_cast<IUnknown*>(playlist->ContainerGet_I().p));
  EXPECT_HR(static_cast<HRESULT>(0x80070055), playlist->ContainerItemAttach(other, 0));
  ASSERT_HR(S_OK, playlist->ContainerItemAttach(mixer, -3));
  EXPECT_EQ(-1, playlist->ContainerSetupGet_I());
  playlist->CurrentItem_I().Set(nullptr);
  playlist->NextItem_I().Set(nullptr);
}

TEST_F(PlaylistClassTest, StatisticsWithoutCurrentItemAreRemoved) {
  CComPtr<CCoVxPlaylist> playlist = Make();
  XMLNodePtr stat = playlist->StatNodeGet(u"stat");
  ASSERT_FALSE(stat.IsEmpty());
  for (LPCWSTR key : {u"file.qvconvert.time", u"file.qvconvert.video", u"file.qvconvert.audio",
                      u"file.qvconvert.rc_wait", u"file.qvconvert.rc_sync_avg", u"file.qvconvert.rc_sync_last"})
    stat.Peek()->AttrStringSet(key, u"1", true);
  stat.Peek()->AttrStringSet(u"other", u"kept", true);
  playlist->StatGet_I();
  EXPECT_EQ(1, stat.Peek()->AttrCount());
  EXPECT_EQ(u"kept", Get(stat, u"other"));
}

TEST_F(PlaylistClassTest, ListTimesFileScheduledItemsAndTheCloseDropsThem) {
  CComPtr<CCoVxPlaylist> playlist = Make();
  CComPtr<FakeContainer> holder = FakeContainer::Make();
  ASSERT_HR(S_OK, playlist->ContainerItemAttach(holder, 0));
  std::vector<CComPtr<FakeInner>> inners;
  std::vector<CComPtr<CCoVxItem>> items;
  for (int i = 0; i < 3; ++i) {
    inners.push_back(FakeInner::Make());
    inners.back()->duration = 10;
    items.push_back(MakeItem(inners.back()));
    playlist->List_I().Items().push_back(CVxItemRef(items.back().p));
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const LONGLONG tomorrow = (static_cast<LONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime) + 864000000000LL;
  items[1]->StartSet(eVxST_Specified, tomorrow);
  items[2]->StartSet(eVxST_Auto, 0);
  ASSERT_HR(S_OK, playlist->ListTimesUpdate_I(CVxItemRef(), 0));
  EXPECT_EQ(1, holder->changes);
  VxTask<CCoVxItem, CCoVxPlaylist> task;
  EXPECT_FALSE(playlist->SchedulerTaskGet_I(items[0]->GetUnknown(), task));
  ASSERT_TRUE(playlist->SchedulerTaskGet_I(items[2]->GetUnknown(), task));  // an Auto item after the anchor
  EXPECT_TRUE(task.bListItem);
  EXPECT_EQ(tomorrow + 100000000LL, items[2]->StartTimeGet());
  ASSERT_HR(S_OK, playlist->ListTimesUpdate_I(CVxItemRef(items[1].p), 1));  // from the anchor itself
  EXPECT_TRUE(playlist->SchedulerTaskGet_I(items[1]->GetUnknown(), task));
  LONG count = -1;
  ASSERT_HR(S_OK, playlist->SchedulerGetCount(&count));
  EXPECT_EQ(0, count);  // list entries are not the scheduler's own tasks

  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  ASSERT_HR(S_OK, playlist->ObjectClose());
  EXPECT_FALSE(playlist->SchedulerTaskGet_I(items[2]->GetUnknown(), task));
  EXPECT_EQ(0u, playlist->List_I().Count());
}

}  // namespace

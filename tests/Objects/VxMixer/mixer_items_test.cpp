// The mixer's input items: which object a path makes, the mixer's keys kept on the item, the
// scaling quality their pictures take, objects handed in, and the connection events.
#include <fstream>

#include "../VxPlaylist/ItemFakes.h"
#include "MixerTest.h"

namespace {
using namespace mixer_test;
using namespace VxMixerHr;

class MixerItemsTest : public MixerTest {};

// A path counts as a playlist by its text or by what lies on disk. The upper-case ".XML" still
// counts, while a missing .xml and a directory with a list extension do not.
TEST_F(MixerItemsTest, APlaylistIsTextWithBracketsOrAnExistingListFile) {
  const std::filesystem::path list = Dir() / "list.XML";
  std::ofstream(list) << "<playlist/>";
  const std::u16string existing = list.u16string();
  const std::u16string missing = (Dir() / "none.xml").u16string();
  const std::u16string folder = (Dir() / "folder.tsl").u16string();
  std::filesystem::create_directory(Dir() / "folder.tsl");
  // The cases keep bare pointers, so the three path strings above must outlive the loop; a
  // temporary u16string here would leave them dangling.
  struct Case {
    LPCWSTR path;
    bool playlist;
  };
  // "a<b" holds an opening bracket alone, so one bracket is not enough to be taken for playlist
  // text.
  const Case cases[] = {
      {existing.c_str(), true}, {missing.c_str(), false}, {folder.c_str(), false},
      {u"<playlist><item/></playlist>", true}, {u"a<b", false}, {u"clip.mov", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.playlist, VxMixerPaths::IsPlaylist(c.path)) << corvane::test::Narrow(c.path);
}

TEST_F(MixerItemsTest, TheParametersMixerKeysStayOnTheItem) {
  const auto mixer = Make();
  CComPtr<IVxItem> item;
  // Three of the mixer's keys and one of the object's, img.tone, arrive in a single string, so the
  // checks below show how it is split.
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s"), nullptr, CComBSTR(u"red"),
                                    CComBSTR(u"master=true video=false audio_gain=0.5 img.tone=440"), &item.p, 0.0));
  CCoVxItem* made = static_cast<CCoVxItem*>(item.p);
  CComBSTR master, video, gain;
  XMLParse::PropsGetStr(made->Props(), u"master", master);
  XMLParse::PropsGetStr(made->Props(), u"video", video);
  XMLParse::PropsGetStr(made->Props(), u"audio_gain", gain);
  EXPECT_EQ(u"true", Text(master));
  EXPECT_EQ(u"false", Text(video));
  EXPECT_EQ(u"0.5", Text(gain));
  // The object's own parameters reach it; the mixer's do not.
  EXPECT_EQ(u"440", PropOf(Inner(item), u"file::img.tone"));
  // Both spellings are checked because the object's own keys land under "file::", as img.tone did,
  // and a leaked key could turn up there or bare.
  EXPECT_EQ(u"", PropOf(Inner(item), u"master"));
  EXPECT_EQ(u"", PropOf(Inner(item), u"file::master"));
}

TEST_F(MixerItemsTest, APathMakesAPlaylistOrAFile) {
  const auto mixer = Make();
  EXPECT_HR(kFileInvalid, mixer->StreamsAdd(CComBSTR(u"empty"), nullptr, CComBSTR(u"<playlist></playlist>"), nullptr,
                                            nullptr, 0.0))
      << "a playlist that holds no item";
  CComPtr<IVxItem> list;
  // "blue" has no brackets and names no list file, so it is the playlist=true parameter that makes
  // this a playlist.
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"list"), nullptr, CComBSTR(u"blue"), CComBSTR(u"playlist=true"),
                                    &list.p, 0.0));
  EXPECT_TRUE(CComQIPtr<IVxPlaylist>(Inner(list)));
  LONG count = 0;
  CComQIPtr<IVxPlaylist>(Inner(list))->PlaylistGetCount(&count, nullptr);
  EXPECT_EQ(1, count) << "the path is the playlist's first item";

  CComPtr<IVxItem> file;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"file"), nullptr, CComBSTR(u"green"), nullptr, &file.p, 0.0));
  // CComQIPtr is null when the object lacks the interface, so these checks tell the kinds apart by
  // the interfaces the inner object offers.
  EXPECT_FALSE(CComQIPtr<IVxPlaylist>(Inner(file)));
  EXPECT_FALSE(CComQIPtr<IVxDevice>(Inner(file)));
  EXPECT_TRUE(CComQIPtr<IVxFile>(Inner(file)));
  mixer->ObjectClose();
}

TEST_F(MixerItemsTest, TheBlockScalingQualityDecidesTheItemsScalingQuality) {
  for (const auto& [blocks, quality] : {std::pair{3, u"auto"}, std::pair{2, u"-1"}}) {
    const auto mixer = Make();
    const INT value = blocks;
    // The setting goes in before the item is added, and the item's quality is read straight
    // afterwards: 3 blocks gives "auto", 2 gives "-1".
    XMLParse::PropsIntSet(mixer->ObjectNode_I(), u"scaling_quality.blocks", &value, true, false);
    const CComPtr<IVxItem> item = AddColour(mixer, u"s");
    EXPECT_EQ(std::u16string(quality), PropOf(Inner(item), u"object::scaling_quality")) << blocks;
  }
}

TEST_F(MixerItemsTest, HandedInObjectsFollowTheExternalLoopAndStartSettings) {
  struct Case {
    LPCWSTR loop, autostart;
    LPCWSTR looping;  // the object's "loop" afterwards
    bool started;
  };
  // Loop and autostart take opposite values in each case, so a mixer that swapped the two settings
  // would fail both.
  for (const Case& c : {Case{u"true", u"false", u"true", false}, Case{u"false", u"true", u"false", true}}) {
    const auto mixer = Make();
    mixer->PropsSet(CComBSTR(u"object::external.loop"), CComBSTR(c.loop));
    mixer->PropsSet(CComBSTR(u"object::external.autostart"), CComBSTR(c.autostart));
    CComPtr<IVxObject> object;
    ASSERT_HR(S_OK, CCoVxFile::CreateInternal_I(&object.p, 0));
    // The object gets its file before it is handed in, since StreamsAdd below receives no path.
    ASSERT_HR(S_OK, CComQIPtr<IVxFile>(object)->FileNameSet(CComBSTR(u"blue"), nullptr));
    CComPtr<IVxItem> item;
    ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"ext"), object, nullptr, nullptr, &item.p, 0.0));
    // IsEqualObject compares COM identity, so the item must hold this very object and not a copy
    // or a wrapper.
    EXPECT_TRUE(Inner(item).IsEqualObject(object));
    EXPECT_EQ(std::u16string(c.looping), PropOf(object, u"loop")) << corvane::test::Narrow(c.loop);
    eVxState state = eVxS_Closed;
    object->ObjectStateGet(&state);
    // Started means any state but closed, so the check does not depend on how far the start has
    // got.
    EXPECT_EQ(c.started, state != eVxS_Closed) << corvane::test::Narrow(c.autostart);
    EXPECT_EQ(u"true", PropOf(item, u"external_object"));
    // Removed, a handed-in object is let go, never closed by the mixer.
    ASSERT_HR(S_OK, mixer->StreamsRemove(item, 0.0));
    object->ObjectStateGet(&state);
    EXPECT_EQ(c.started, state != eVxS_Closed);
    // The object outlives its removal from the mixer, so the test closes it itself.
    object->ObjectClose();
  }
}

// A new item tells its first frame's format (a non-fade transition to it is prepared in that
// format) when its object is stopped or later and is no empty playlist.
TEST_F(MixerItemsTest, ANewItemGivesItsFirstFramesFormat) {
  VX_AV_PROPS frameProps{};
  frameProps.vidProps = {};
  frameProps.vidProps.eVideoFormat = eVxVF_Custom;
  frameProps.vidProps.fccType = eQvCC_UYVY;
  frameProps.vidProps.nWidth = 720;
  frameProps.vidProps.nHeight = 576;
  // UYVY packs two bytes per pixel: 720 * 2 = 1440.
  frameProps.vidProps.nRowBytes = 1440;
  frameProps.vidProps.dblRate = 25;
  frameProps.audProps.nChannels = -1;
  CComPtr<IUnknown> frame;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&frameProps, 0, 0, 0, &frame.p, nullptr));
  const struct {
    const char* what;
    eVxState state;
    bool playlist;
    LONG items;
    LONG width;  // of the format given back (0: none)
  } kCases[] = {
      {"a stopped file", eVxS_Stopped, false, 0, 720},
      {"a running playlist with items", eVxS_Running, true, 2, 720},
      {"a closed file", eVxS_Closed, false, 0, 0},
      {"an empty playlist", eVxS_Running, true, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto mixer = Make();
    CComPtr<item_test::FakeInner> object = item_test::FakeInner::Make();
    // The fake holds the same frame in every case, so a width of 0 comes from the object's state
    // or its item count, not from a lack of a picture.
    object->objectFrame = frame;
    object->state = c.state;
    object->playlist = c.playlist;
    object->playlistCount = c.items;
    object->startResult = S_OK;
    CAutoObj<CCoVxItem> item;
    // Zeroed for each case, so a format that is not filled in reads as width 0; the call returns
    // S_OK either way.
    VX_AV_PROPS first{};
    ASSERT_HR(S_OK, mixer->CreateVxItem(static_cast<IVxObject*>(object.p), u"External", u"", false, false, item, &first));
    EXPECT_EQ(c.width, first.vidProps.nWidth);
    mixer->ObjectClose();
  }
}

TEST_F(MixerItemsTest, ConnectAndDisconnectCarryTheObjectsName) {
  const auto mixer = MakeLogged();
  ASSERT_HR(S_OK, mixer->ObjectStart(nullptr));
  // Drops whatever the start logged, so that the list compared below holds just the events of this
  // stream.
  events->Clear();
  CComPtr<IVxObject> object;
  ASSERT_HR(S_OK, CCoVxFile::CreateInternal_I(&object.p, 0));
  CComQIPtr<IVxFile>(object)->FileNameSet(CComBSTR(u"blue"), nullptr);
  // The name is set before the object is added, because the connect event fires during StreamsAdd
  // and carries it.
  object->ObjectNameSet(CComBSTR(u"clip-a"));
  CComPtr<IVxItem> item;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s"), object, nullptr, nullptr, &item.p, 0.0));
  EXPECT_EQ(std::vector<std::u16string>{u"connect(clip-a)"}, events->Named(u"connect")) << "a running mixer connects it";
  ASSERT_HR(S_OK, mixer->StreamsRemove(item, 0.0));
  EXPECT_EQ(std::vector<std::u16string>{u"disconnect(clip-a)"}, events->Named(u"disconnect"));
  // An empty item holder is refused with an error code.
  EXPECT_HR(E_UNEXPECTED, mixer->ConnectStream(CAutoObj<CCoVxItem>(), true, -1.0, u"test"));
  mixer->ObjectClose();
  object->ObjectClose();
}

}  // namespace

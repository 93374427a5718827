// The playlist's settings as they take effect, the keys that reach the current, next and
// background item or the preview object by a prefix, the default output format, and start calls
// climbing through nested playlists.
#include <cstdlib>
#include <string>

#include "Base/VxVidPropsNode.h"
#include "FakeListTest.h"

namespace {

using namespace play_test;

// A CComBSTR without text holds a null pointer, from which a std::u16string cannot be built, so
// null reads as empty here.
std::u16string Text(const CComBSTR& text) { return text.m_str ? std::u16string(text.m_str) : std::u16string(); }

// Tests reach the fakes behind the list through inners, in the order of the Item calls: inners[0]
// belongs to the first item, inners[1] to the second.
class SettingsTest : public FakeListTest {
 protected:
  // The result code is dropped, so a read that leaves the text null looks the same as an empty
  // value.
  std::u16string Get(LPCWSTR key) {
    CComBSTR value;
    playlist->PropsGet(CComBSTR(key), &value.m_str);
    return Text(value);
  }
  // Gives the playlist's own settings node, not a copy. Tests use it to look at or change stored
  // attributes without going through PropsSet and its routing of keys.
  XMLNodePtr Node(LPCWSTR path) {
    XMLNodePtr node;
    playlist->m_pXMLProps.Peek()->NodeGetByPath(node, path, true);
    return node;
  }
  std::u16string InnerProp(size_t i, const std::u16string& key) {
    const auto found = inners[i]->props.find(key);
    return found == inners[i]->props.end() ? u"<none>" : found->second;
  }
};

TEST_F(SettingsTest, KeysReachTheItemsTheirFormatsAndTheVideoFilter) {
  Item(u"a");
  Item(u"b");
  Set(u"object::mixer_item", u"true");
  EXPECT_EQ(u"true", InnerProp(0, u"object::mixer_item")) << "the current item";
  EXPECT_EQ(u"true", InnerProp(1, u"object::mixer_item")) << "and the next one";
  Set(u"object::scaling_quality", u"3");
  EXPECT_EQ(u"3", InnerProp(0, u"object::scaling_quality"));
  EXPECT_NE(u"3", InnerProp(1, u"object::scaling_quality")) << "only the current item";
  Set(u"internal_receiver", u"1");
  EXPECT_EQ(1, playlist->InternalReceiverGet());
  Set(u"internal_receiver", u"0");  // a close for an internal receiver would keep the list

  // The override format follows the object's video settings, also for a key in capitals.
  Node(u"object").Peek()->AttrStringSet(u"scale_type", u"letter-box", true);
  // The lower-case attribute is already stored by the direct write when this key in capitals
  // arrives; the override format is read after both.
  Set(u"OBJECT::SCALE_TYPE", u"letter-box");
  VX_VID_PROPS video{};
  playlist->FormatVideoGet(eVxFT_Override, &video, nullptr, nullptr);
  // The expected number is looked up by name, so the test does not depend on the numeric value of
  // the scale type.
  INT letterBox = -1;
  ASSERT_TRUE(ScaleTypeFromName(u"letter-box", &letterBox));
  EXPECT_EQ(letterBox, static_cast<INT>(video.eScaleType));

  // An empty video filter drops the "vfilter" setting; a description keeps it.
  Set(u"object::vfilter", u"hflip");
  EXPECT_TRUE(PropsAttrHas(Node(u"object"), u"vfilter"));
  Set(u"object::vfilter", u"");
  EXPECT_FALSE(PropsAttrHas(Node(u"object"), u"vfilter"));
}

TEST_F(SettingsTest, ACropWhilePausedRepeatsThePausedFrameOnlyForTheExactKey) {
  Item(u"a");
  Start();
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(0));
  ASSERT_EQ(eVxS_Paused, State());
  // Goes through VX_PLAY to VX_PAUSE_ON and asserts the outcome, so that a different pass state
  // seen later comes from the crop key and not from the setup.
  auto pauseOn = [this] {
    playlist->Proxy_SetState(0, VX_PLAY);
    playlist->Proxy_SetState(0, VX_PAUSE_ON);
    ASSERT_EQ(VX_PAUSE_ON, playlist->PassStateGet());
  };
  pauseOn();
  // The key in capitals has to be tried first: the exact key moves the pass state on to
  // VX_PAUSE_REPEAT_FRAME, after which an unchanged VX_PAUSE_ON could no longer be observed.
  Set(u"OBJECT::CROP", u"10%,0%,0%,0%");
  EXPECT_EQ(VX_PAUSE_ON, playlist->PassStateGet()) << "compared exactly";
  Set(u"object::crop", u"10%,0%,0%,0%");
  EXPECT_EQ(VX_PAUSE_REPEAT_FRAME, playlist->PassStateGet()) << "the held frame passes again";
}

TEST_F(SettingsTest, TheHostProcessOfTheNextItemOrTheOwnValue) {
  Item(u"a");
  Set(u"object::vxserver_pid.next", u"own");
  EXPECT_EQ(u"own", Get(u"object::vxserver_pid.next")) << "without a next item";
  Item(u"b");
  // Each fake gets a number of its own, so the answer shows which item gave it. The list still
  // holds "own" from above, hence 42 also proves that a next item goes before the stored value.
  // The item is asked for the key without ".next".
  inners[0]->props[u"object::vxserver_pid"] = u"41";
  inners[1]->props[u"object::vxserver_pid"] = u"42";
  EXPECT_EQ(u"42", Get(u"OBJECT::VXSERVER_PID.NEXT"));
  EXPECT_EQ(u"41", Get(u"object::vxserver_pid"));
}

TEST_F(SettingsTest, TheDefaultOutputFormat) {
  // A width of 7 means that the video format was left alone. Row 1 has no settings; row 2 names a
  // format that does not count as named, yet its rate is still used; rows 3 and 4 name the same
  // format without and with the eVxVF_ prefix.
  struct Case {
    const char16_t* format;  // null: absent
    const char16_t* rate;
    bool named;
    LONG width;
    VX_AUD_PROPS audio;
  } cases[] = {
      {nullptr, nullptr, false, 7, {}},
      {u"eVxVF_Custom", u"44100", false, 7, {}},
      {u"HD1080-25p", nullptr, true, 1920, {}},
      {u"eVxVF_HD1080_25p", u"44100", true, 1920, {}},
  };
  for (const Case& c : cases) {
    // The node outlives a round, so attributes of the previous row are removed first; otherwise
    // row 2's rate of 44100 would still be there in row 3. The list of names ends with a null.
    const LPCWSTR remove[] = {u"output.video_format", u"output.audio-rate", nullptr};
    Node(u"object").Peek()->AttrRemove(remove);
    if (c.format) Node(u"object").Peek()->AttrStringSet(u"output.video_format", c.format, true);
    if (c.rate) Node(u"object").Peek()->AttrStringSet(u"output.audio-rate", c.rate, true);
    VX_VID_PROPS video{};
    // The presets 7 and 6 show what the call overwrites: a named format replaces the width, while
    // a channel count that is already set stays.
    video.nWidth = 7;
    VX_AUD_PROPS audio{};
    audio.nChannels = 6;
    EXPECT_EQ(c.named, playlist->OutputFormatGet_I(&video, &audio)) << (&c - cases);
    EXPECT_EQ(c.width, video.nWidth) << (&c - cases);
    EXPECT_EQ(6, audio.nChannels) << "a set field stays";
    // The rate attribute wins, then 48000 for a named format, else the field stays 0. Row 2 gives
    // 44100 with 0 bits, row 3 gives 48000 with 16 bits.
    EXPECT_EQ(c.rate ? 44100 : c.named ? 48000 : 0, audio.nSamplesPerSec) << (&c - cases);
    EXPECT_EQ(c.named ? 16 : 0, audio.nBitsPerSample) << (&c - cases);
  }
}

TEST_F(SettingsTest, PrefixedKeysReachTheCurrentNextAndBackgroundItem) {
  Item(u"a");
  Set(u"current::loop", u"1");
  EXPECT_EQ(u"1", InnerProp(0, u"loop"));
  // The prefix may itself follow "object::", in any case; the item again receives the bare key
  // "loop", and 2 replaces 1.
  Set(u"OBJECT::CURRENT::loop", u"2");
  EXPECT_EQ(u"2", InnerProp(0, u"loop"));
  CComBSTR root, own;
  // A prefix with nothing after it asks the item for its empty key, so both reads must give the
  // same text.
  ASSERT_HR(S_OK, playlist->PropsGet(CComBSTR(u"current::"), &root.m_str));
  CComPtr<CCoVxItem> current;
  // Attach takes over the reference that Get hands out, without adding one.
  current.Attach(playlist->CurrentItem_I().Get());
  current->PropsGet(CComBSTR(u""), &own.m_str);
  EXPECT_EQ(Text(own), Text(root)) << "the current item's root";

  Set(u"next::in", u"3");
  EXPECT_TRUE(PropsAttrHas(playlist->m_pXMLProps, u"next::in")) << "no next item: the playlist's own key";
  // An "object::" key without an item prefix is the playlist's own setting here, so the item keeps
  // the 2 it got before.
  Set(u"object::loop", u"true");
  EXPECT_TRUE(PropsAttrHas(Node(u"object"), u"loop"));
  EXPECT_EQ(u"2", InnerProp(0, u"loop"));

  CComPtr<item_test::FakeInner> background = item_test::FakeInner::Make();
  background->startResult = S_OK;
  // The background fake is not part of inners, so its properties are read from it directly.
  ASSERT_HR(S_OK, playlist->PlaylistBackgroundSet(item_test::Face(background), CComBSTR(u"bg"), nullptr, nullptr));
  Set(u"background::loop", u"4");
  EXPECT_EQ(u"4", background->props[u"loop"]);
  EXPECT_EQ(u"2", InnerProp(0, u"loop"));
  Item(u"b");
  Set(u"next::in", u"5");
  CComBSTR kept;
  // Read from the settings node rather than through PropsGet, to see the playlist's own copy:
  // still the 3 stored before item b existed, not the 5 just set.
  PropsGetStr(playlist->m_pXMLProps, u"next::in", kept);
  EXPECT_EQ(u"3", Text(kept)) << "with a next item the key goes to it";
}

// Covers both spellings, "preview::" and "preview.": each is stored under its full key.
TEST_F(SettingsTest, WithoutAPreviewObjectPreviewKeysStayWithThePlaylist) {
  Set(u"preview::x", u"1");
  EXPECT_TRUE(PropsAttrHas(playlist->m_pXMLProps, u"preview::x"));
  Set(u"preview.title", u"t");
  EXPECT_EQ(u"t", Get(u"preview.title"));
}

// The recording preview object of the tests' module exists only with CORVANE_TEST_PREVIEW.
class PreviewSettingsTest : public SettingsTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp and removed only after the base TearDown, so the variable is there
    // for as long as the fixture's list; later tests in the same process run without it.
    setenv("CORVANE_TEST_PREVIEW", "1", 1);
    SettingsTest::SetUp();
  }
  void TearDown() override {
    SettingsTest::TearDown();
    unsetenv("CORVANE_TEST_PREVIEW");
  }
  // The preview object answers "_calls" with a log of the calls it got. Entries end with a line
  // break, so searching for "x=1\n" cannot match a longer value such as x=10. The preview object
  // must exist, as the pointer is used unchecked.
  std::u16string Calls() {
    CComBSTR calls;
    CComQIPtr<IVxProps>(playlist->PreviewObjectGet())->PropsGet(CComBSTR(u"_calls"), &calls.m_str);
    return Text(calls);
  }
};

TEST_F(PreviewSettingsTest, PreviewKeysGoToThePreviewObject) {
  ASSERT_TRUE(playlist->PreviewObjectGet());
  Set(u"preview.title", u"seen");
  EXPECT_NE(std::u16string::npos, Calls().find(u"PropsSet(preview.title=seen)\n"));
  Set(u"Preview.title", u"kept");
  EXPECT_EQ(std::u16string::npos, Calls().find(u"kept")) << "compared exactly";
  EXPECT_TRUE(PropsAttrHas(playlist->m_pXMLProps, u"Preview.title"));
  // With "::" the prefix is cut off and the object sees "x", whereas "preview.title" above arrived
  // with its full name. The bare key below, accepted in capitals, arrives as an empty name.
  Set(u"preview::x", u"1");
  EXPECT_NE(std::u16string::npos, Calls().find(u"PropsSet(x=1)\n"));
  EXPECT_FALSE(PropsAttrHas(playlist->m_pXMLProps, u"preview::x"));
  Set(u"PREVIEW", u"2");
  EXPECT_NE(std::u16string::npos, Calls().find(u"PropsSet(=2)\n")) << "the preview object's root";
}

TEST_F(SettingsTest, AStartTwoLevelsDeepStartsTheMiddleAndTheOuterList) {
  // The outer list holds the middle one; the middle list and the inner one each hold a recording
  // item first, and the middle list holds the inner one after it.
  auto make = [](CComPtr<CCoVxPlaylist>& list) {
    CComObject<CCoVxPlaylist>* made = nullptr;
    ASSERT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
    list = made;
    list->ContainerModeSet_I(0);
    list->PropsSet(CComBSTR(u"object::file.check_at_add"), CComBSTR(u"false"));
  };
  auto add = [this](CCoVxPlaylist* list, IUnknown* object) {
    LONG at = -1;
    ASSERT_HR(S_OK, list->PlaylistAdd(object, nullptr, nullptr, &at, nullptr));
  };
  CComPtr<CCoVxPlaylist> middle, inner;
  make(middle);
  make(inner);
  // Each list gets its recording item before anything else, so that this one, not a nested list,
  // is current at the start.
  for (CCoVxPlaylist* list : {middle.p, inner.p}) {
    CComPtr<item_test::FakeInner> fake = item_test::FakeInner::Make();
    fake->objectI = true;
    fake->setInterfaceResult = S_OK;
    fake->duration = 10;
    fake->state = eVxS_Stopped;
    fake->startResult = S_OK;
    inners.push_back(fake);
    add(list, item_test::Face(fake));
  }
  add(middle, static_cast<IVxObject*>(inner.p));
  add(playlist, static_cast<IVxObject*>(middle.p));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  // Returns the object inside a list's current item, or null without one. IsEqualObject then
  // compares COM identity, so it does not matter through which interface either side is held.
  auto innerOf = [](CCoVxPlaylist* list) {
    CComPtr<CCoVxItem> current;
    current.Attach(list->CurrentItem_I().Get());
    return current ? CComPtr<IUnknown>(current->Inner().p) : CComPtr<IUnknown>();
  };
  // The starting point the test relies on: the outer list stands on the middle one, the middle one
  // still on its recording item, and nothing runs yet although ObjectStart succeeded.
  ASSERT_TRUE(innerOf(playlist).IsEqualObject(static_cast<IVxObject*>(middle.p)));
  ASSERT_FALSE(innerOf(middle).IsEqualObject(static_cast<IVxObject*>(inner.p)));
  ASSERT_EQ(eVxS_Stopped, State());

  CComQIPtr<IVxContainer_I> holder(middle->GetUnknown());
  // Only the middle list is called, on behalf of the inner one. It must switch to the inner list
  // and run, and the outer list, which is not called here, must run as well.
  ASSERT_HR(S_OK, holder->ContainerFilePlayStart(static_cast<IVxObject*>(inner.p)));
  EXPECT_TRUE(innerOf(middle).IsEqualObject(static_cast<IVxObject*>(inner.p)));
  EXPECT_TRUE(innerOf(playlist).IsEqualObject(static_cast<IVxObject*>(middle.p)));
  // Starts as an error so that a call which leaves it unfilled cannot pass for a running list.
  eVxState state = eVxS_Error;
  middle->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Running, state);
  EXPECT_EQ(eVxS_Running, State());
  playlist->ObjectClose();
  middle->ObjectClose();
  inner->ObjectClose();
}

}  // namespace

// The playlist's preview object, here the recording stand-in of the tests' module: told not to
// register itself, pulling from the started playlist or pushed its frames on the "_preview_"
// channel, reached through the playlist's IVxPreview, and dropped when a container holds the
// playlist.
#include <cstdlib>
#include <string>

#include "CoVxPlaylist.h"
#include "ItemFakes.h"
#include "support/Support.h"

namespace {

using item_test::FakeContainer;

class PlaylistPreviewTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    // Has to be set before the playlist is made, since the preview object is created along with
    // it. A playlist made without the variable has no preview, as the first test shows.
    setenv("CORVANE_TEST_PREVIEW", "1", 1);
    CComObject<CCoVxPlaylist>* made = nullptr;
    ASSERT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
    playlist = made;
  }
  void TearDown() override {
    unsetenv("CORVANE_TEST_PREVIEW");
    // The pointer is null here if a test has already released its playlist. The close and release
    // come before the base class takes down the private environment.
    if (playlist) playlist->ObjectClose();
    playlist.Release();
    PrivateEnvTest::TearDown();
  }
  // The calls the preview object recorded, one a line.
  std::u16string Calls(IUnknown* preview) {
    CComBSTR calls;
    // Gives empty text when the object has no IVxProps to ask, so a missing record fails the
    // comparisons instead of crashing.
    if (CComQIPtr<IVxProps> props{preview}) props->PropsGet(CComBSTR(u"_calls"), &calls.m_str);
    return calls.m_str ? calls.m_str : u"";
  }
  // The parameter text of the sender channel `name`, or "<none>".
  std::u16string Channel(LPCWSTR name) {
    CComQIPtr<IVxSender_I> sender(playlist->GetUnknown());
    INT count = 0;
    sender->SenderChannelGetCount(&count);
    for (INT i = 0; i < count; ++i) {
      CComBSTR found, props;
      sender->SenderChannelGetByIndex(i, &found.m_str, &props.m_str);
      // A channel without parameters gives empty text, which keeps it apart from a channel that
      // does not exist.
      if (found.m_str && std::u16string(found.m_str) == name) return props.m_str ? props.m_str : u"";
    }
    return u"<none>";
  }

  CComPtr<CCoVxPlaylist> playlist;
};

TEST_F(PlaylistPreviewTest, MadeWithTheClassAndToldNotToRegister) {
  CComPtr<IUnknown> preview = playlist->PreviewObjectGet();
  ASSERT_TRUE(preview);
  const std::u16string calls = Calls(preview);
  // Position 0 matters, not just presence: the object must be told not to register before it gets
  // any other call.
  EXPECT_EQ(0u, calls.find(u"PropsSet(register_object=false)\n"));
  EXPECT_NE(std::u16string::npos, calls.find(u"PropsSet(preview.title=Tessaly Window)\n")) << "the preview keys follow";
  EXPECT_EQ(std::u16string::npos, calls.find(u"PropsSet(loop=")) << "and no other key";
  unsetenv("CORVANE_TEST_PREVIEW");
  CComObject<CCoVxPlaylist>* made = nullptr;
  ASSERT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
  CComPtr<CCoVxPlaylist> without(made);
  EXPECT_FALSE(without->PreviewObjectGet()) << "the class is not available";
  CComQIPtr<IVxPreview> face(without->GetUnknown());
  // The playlist offers IVxPreview even with no preview behind it; it is the call that answers
  // E_NOINTERFACE.
  EXPECT_HR(E_NOINTERFACE, face->PreviewEnable(nullptr, 1, 1));
}

TEST_F(PlaylistPreviewTest, PullsFromTheStartedPlaylistOrIsPushedItsFrames) {
  struct Case {
    const char16_t* pull;
    const char16_t* calls;
    const char16_t* channel;
  } cases[] = {
      {u"true", u"Init(source)\nPropsSet(pull_mode=true)\nInit(source)\nObjectStart(source)\n", u"<none>"},
      {u"false", u"Init(source)\nPropsSet(pull_mode=false)\nInit(source)\n", u" rate_control='0'"},
  };
  for (const Case& c : cases) {
    // The first round uses the playlist from SetUp and releases it at its end, so the next round
    // has to make its own. Each round thus begins with an empty record of calls.
    if (!playlist) {
      CComObject<CCoVxPlaylist>* made = nullptr;
      ASSERT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
      playlist = made;
    }
    // Set after the playlist is made but before ObjectStart, which is where the choice between
    // pulling and pushing takes effect.
    playlist->m_pXMLProps.Peek()->AttrStringSet(u"preview.pull", c.pull, true);
    ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
    CComPtr<IUnknown> preview = playlist->PreviewObjectGet();
    const std::u16string calls = Calls(preview);
    // Skips the property calls made at creation, so the comparison begins with the first Init.
    const std::u16string started = calls.substr(calls.find(u"Init(source)"));
    EXPECT_EQ(c.calls, started) << (&c - cases);
    EXPECT_EQ(c.channel, Channel(u"_preview_")) << (&c - cases);
    playlist->ObjectClose();
    EXPECT_EQ(u"<none>", Channel(u"_preview_"));
    EXPECT_NE(std::u16string::npos, Calls(preview).find(u"ObjectClose()\n")) << "closed with the playlist";
    EXPECT_TRUE(playlist->PreviewObjectGet()) << "held until the playlist is released";
    playlist.Release();
  }
}

TEST_F(PlaylistPreviewTest, ReachedThroughThePlaylistAndDroppedInAContainer) {
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  CComQIPtr<IVxPreview> face(playlist->GetUnknown());
  EXPECT_HR(S_OK, face->PreviewEnable(nullptr, 1, 0));
  // This reference keeps the preview object alive after the playlist drops it, so that its
  // recorded calls can still be read at the end.
  CComPtr<IUnknown> preview = playlist->PreviewObjectGet();
  EXPECT_NE(std::u16string::npos, Calls(preview).find(u"PreviewEnable(1,0)\n"));
  // Makes sure that the channel is there first; otherwise its absence after the attach would prove
  // nothing.
  ASSERT_EQ(u" rate_control='0'", Channel(u"_preview_"));

  CComPtr<FakeContainer> mixer = FakeContainer::Make();
  ASSERT_HR(S_OK, playlist->ContainerItemAttach(static_cast<IVxContainer_I*>(mixer.p), 1));
  EXPECT_FALSE(playlist->PreviewObjectGet());
  EXPECT_EQ(u"<none>", Channel(u"_preview_"));
  EXPECT_NE(std::u16string::npos, Calls(preview).find(u"Close()\n"));
  // The interface was obtained before the attach and remains usable, but its calls now find no
  // preview to go to.
  EXPECT_HR(E_NOINTERFACE, face->PreviewEnable(nullptr, 1, 0)) << "a contained playlist has no preview";
}

}  // namespace

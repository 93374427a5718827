// The composer object: its settings as creation leaves them and the registry over them, the play
// states with their events, the last scene, the preview keys, the file name as the events'
// channel and the output format.
#include <filesystem>

#include "ComposerTest.h"
#include "LogCapture.h"

namespace {
using namespace composer_test;

using ComposerObjectTest = ComposerTest;

TEST_F(ComposerObjectTest, EveryDefaultEndsInItsPlaceWithItsValue) {
  // The values index `prefixes` below and bound the loop over the places, so the order here and
  // there has to match.
  enum Place { Root, Object, File };
  struct Case {
    LPCWSTR key;
    LPCWSTR value;
    Place place;
  };
  // Values are compared as text, so "1.0" and "1" are different defaults. A dot belongs to the
  // key's name while "::" separates the node: "file.loop" with place Object is looked up as
  // "object::file.loop", not in the file node.
  const Case cases[] = {
      {u"active_frc", u"1", Root},
      {u"on_frame.sync", u"false", Object},
      {u"on_frame.data", u"false", Object},
      {u"on_event.sync", u"false", Object},
      {u"events.use_window", u"true", Object},
      {u"external_access", u"true", Object},
      {u"default_name", u"VxComposer", Object},
      {u"deinterlace", u"true", Root},
      {u"preview.drop_frames", u"false", Root},
      {u"preview.pull", u"false", Root},
      {u"preview.type", u"dx11", Root},
      {u"preview.title", u"Tessaly Window", Root},
      {u"preview.show_cc", u"true", Root},
      {u"default_tracks", u"1", Object},
      {u"channels_per_track", u"0", Object},
      {u"last_scene.load", u"1", Root},
      {u"last_scene.save", u"2", Root},
      {u"audio_channels", u"", Object},
      {u"auto_start", u"true", Root},
      {u"file.external_access", u"false", Object},
      {u"pause_changes", u"1", Root},
      {u"in_preroll", u"1.0", File},
      {u"tc_preroll", u"1.0", File},
      {u"loop", u"true", Root},
      {u"output.buffers", u"0", Object},
      {u"file.loop", u"true", Object},
      {u"file.wait_limit", u"true", Root},
      {u"timecode.source_idx", u"0", Object},
      {u"debug.show_fps", u"false", Object},
      {u"debug.def_items", u"0", Object},
      {u"opengl.mipmap_image", u"true", Object},
      {u"opengl.mipmap_video", u"true", Object},
      {u"opengl.download_steps", u"1", Object},
      {u"opengl.upload_limit", u"0", Object},
      {u"opengl.FSAA", u"8", Object},
      {u"opengl.view_angle", u"45.0", Object},
      {u"opengl.view_near", u"0.1", Object},
      {u"opengl.view_far", u"100.0", Object},
      {u"opengl.light_diffuse", u"0.9", Object},
      {u"opengl.light_specular", u"0.1", Object},
      {u"opengl.light_ambient", u"0.1", Object},
      {u"opengl.interlace_smooth", u"0.0", Object},
      {u"opengl.draw_bg", u"true", Object},
      {u"opengl.draw_fg", u"true", Object},
      {u"opengl.draw_3d", u"true", Object},
      {u"opengl.3ds_scale_factor", u"auto", Object},
      {u"opengl.3ds_native_pos", u"false", Object},
      {u"opengl.3ds_max_init_time_msec", u"10", Object},
      {u"opengl.inner_z_offset", u"0.001", Object},
      {u"opengl.next_z_offset", u"0.001", Object},
  };
  const auto composer = Make();
  ASSERT_TRUE(composer);
  const LPCWSTR prefixes[] = {u"", u"object::", u"file::"};
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.key));
    // Each key is looked for in all three places and may be found in one only. For "in_preroll"
    // (File) that means no "in_preroll", no "object::in_preroll", but "file::in_preroll".
    for (int place = Root; place <= File; ++place) {
      const std::u16string path = std::u16string(prefixes[place]) + c.key;
      EXPECT_EQ(place == c.place, Has(composer, path)) << "only in its place";
    }
    EXPECT_EQ(std::u16string(c.value), Get(composer, (std::u16string(prefixes[c.place]) + c.key).c_str()));
  }
  // Not in the table, because its value differs from run to run: the fixture sets the path in the
  // registry.
  EXPECT_EQ(lastScene, Get(composer, u"last_scene.path")) << "the registry's path";
  CComBSTR name;
  composer->ObjectNameGet(&name.m_str);
  EXPECT_EQ(u"VxComposer", Text(name));
}

TEST_F(ComposerObjectTest, RegistryValuesLandWhereTheyAreReadAndPauseChangesIsAtMostOne) {
  struct Case {
    DWORD registry;
    LPCWSTR expected;
  };
  // Only the upper end is limited: 5 becomes 1 and 0 stays. The DWORD of -1 has all bits set and
  // has to be read as signed, or it would be limited to 1 as a large number.
  for (const Case& c : {Case{5, u"1"}, Case{0, u"0"}, Case{static_cast<DWORD>(-1), u"-1"}}) {
    // The values are written before Make because creation is when the registry is read.
    RegistryDword(u"pause_changes", c.registry);
    RegistryText(u"loop", u"false");
    // Neither "decode" nor "cut_offscreen" is among the defaults, so there is no existing key to
    // show where they belong, and they still have to be sorted into the right node.
    RegistryDword(u"decode", 3);
    RegistryDword(u"cut_offscreen", 0);
    const auto composer = Make();
    EXPECT_EQ(std::u16string(c.expected), Get(composer, u"pause_changes")) << c.registry;
    EXPECT_FALSE(Has(composer, u"object::pause_changes"));
    EXPECT_EQ(u"false", Get(composer, u"loop")) << "the registry's loop lands in the root";
    EXPECT_FALSE(Has(composer, u"object::loop"));
    EXPECT_EQ(u"3", Get(composer, u"file::decode")) << "a file key moves to the file node";
    EXPECT_EQ(u"0", Get(composer, u"cut_offscreen")) << "a root key without a default moves to the root";
  }
}

TEST_F(ComposerObjectTest, PlayPauseAndStopMoveTheStateAndRaiseTheirEventsOnce) {
  const auto composer = MakeLogged();
  // No ObjectStart comes first: play on a closed composer has to open it as well.
  ASSERT_HR(S_OK, composer->FilePlayStart());
  EXPECT_EQ(eVxS_Running, State(composer));
  EXPECT_EQ(std::vector<std::u16string>{u"VxComposer:start((null))"}, events->Taken())
      << "a closed composer is opened and played with one start";

  struct Step {
    // The sign chooses the call, so a step cannot test a pause at a negative time.
    double pause;  // < 0: FilePlayStart
    eVxState state;
    double time;
    std::vector<std::u16string> raised;
  };
  // The steps run on one composer and build on each other. An event is raised only when the state
  // changes: the second pause at 2.5 raises none, and the pause at 4.0 moves the time without an
  // event. The first start leaves the pause and raises one event, the second finds the composer
  // running and raises none.
  const Step steps[] = {
      {2.5, eVxS_Paused, 2.5, {u"VxComposer:pause(2.5)"}},
      {2.5, eVxS_Paused, 2.5, {}},
      {4.0, eVxS_Paused, 4.0, {}},
      {-1, eVxS_Running, 0.0, {u"VxComposer:start(-1.0)"}},
      {-1, eVxS_Running, 0.0, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.pause);
    ASSERT_HR(S_OK, s.pause < 0 ? composer->FilePlayStart() : composer->FilePlayPause(s.pause));
    // Begins at -1, so a State that leaves the time alone cannot pass for one that reports 0.0.
    double time = -1;
    EXPECT_EQ(s.state, State(composer, &time));
    EXPECT_DOUBLE_EQ(s.time, time);
    // Taken hands out the events since the last call, which is why a step without a change expects
    // an empty list.
    EXPECT_EQ(s.raised, events->Taken());
  }
  ASSERT_HR(S_OK, composer->FilePlayStop(1.25));
  EXPECT_EQ(eVxS_Stopped, State(composer));
  EXPECT_EQ(std::vector<std::u16string>{u"VxComposer:stop(1.25)"}, events->Taken());
  // From the stopped state the pause starts the composer first. The event is the start's, and the
  // 3 does not appear in it, although the composer ends up paused.
  ASSERT_HR(S_OK, composer->FilePlayPause(3));
  EXPECT_EQ(eVxS_Paused, State(composer));
  EXPECT_EQ(std::vector<std::u16string>{u"VxComposer:start((null))"}, events->Taken()) << "a stopped composer starts";
  ASSERT_HR(S_OK, composer->ObjectClose());
  EXPECT_EQ(eVxS_Closed, State(composer));
}

TEST_F(ComposerObjectTest, WithoutAutoStartTheStartedComposerStaysStopped) {
  RegistryText(u"auto_start", u"false");
  const auto composer = MakeLogged();
  // The object start alone neither plays nor raises an event here; an explicit FilePlayStart is
  // still needed.
  ASSERT_HR(S_OK, composer->ObjectStart(nullptr));
  EXPECT_EQ(eVxS_Stopped, State(composer));
  EXPECT_TRUE(events->Taken().empty());
  ASSERT_HR(S_OK, composer->FilePlayStart());
  EXPECT_EQ(eVxS_Running, State(composer));
}

TEST_F(ComposerObjectTest, AStartWithABackgroundKeyHandsItToTheBackgroundSlotWhichTakesNothing) {
  RegistryText(u"auto_start", u"false");
  RegistryText(u"background", u"red");
  const auto composer = Make();
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, composer->ObjectStart(nullptr));
  // This shows that the key was read and handed on. Without it, the empty background below could
  // as well mean that the key was never looked at.
  EXPECT_EQ(1u, log.Matching(u"::StreamsBackgroundSet(red,").size());
  CComBSTR path;
  CComPtr<IVxItem> background;
  composer->StreamsBackgroundGet(&path, &background.p);
  // The call leaves no item behind, so a "background" key in the registry has no visible effect on
  // the streams.
  EXPECT_FALSE(background) << "no background from the key";
  composer->ObjectClose();
}

TEST_F(ComposerObjectTest, EventsCarryTheFileNameAndTheNameIsTheObjectsUntilSet) {
  const auto composer = MakeLogged();
  CComBSTR name;
  ASSERT_HR(S_OK, composer->FileNameGet(&name.m_str));
  EXPECT_EQ(u"VxComposer", Text(name));
  // The second argument is a list of properties and not part of the name; it is applied as if set
  // on the composer.
  ASSERT_HR(S_OK, composer->FileNameSet(CComBSTR(u"studio-a"), CComBSTR(u"audio_gain=-3")));
  EXPECT_EQ(u"-3", Get(composer, u"audio_gain")) << "the parameters go to the root";
  // The string is freed first, because the call below writes a new one straight over the raw
  // pointer.
  name.Empty();
  composer->FileNameGet(&name.m_str);
  EXPECT_EQ(u"studio-a", Text(name));
  // The composer is still closed, so this pause is reported as a start; hence start and stop
  // below, and no pause event.
  composer->FilePlayPause(1);
  composer->FilePlayStop(0);
  // The new name replaces "VxComposer" as the channel for all events after the change.
  EXPECT_EQ((std::vector<std::u16string>{u"studio-a:start((null))", u"studio-a:stop(0.0)"}), events->Taken());
}

TEST_F(ComposerObjectTest, WithoutALastSceneFileTheComposerHasOneNewActiveScene) {
  const auto composer = Make();
  LONG count = 0;
  ASSERT_HR(S_OK, composer->ScenesGetCount(&count));
  // The fixture's scene path points to a file that does not exist yet, so nothing is loaded and
  // the composer makes a scene itself.
  EXPECT_EQ(1, count);
  CComBSTR id;
  LONG index = -1;
  CComPtr<IVxElements> scene;
  ASSERT_HR(S_OK, composer->ScenesActiveGet(&id.m_str, &index, &scene.p));
  EXPECT_EQ(0, index);
  CComPtr<IVxElement> background;
  // The new scene is not empty: it already has an element with the identifier "background".
  EXPECT_HR(S_OK, scene->ElementsGetByID(CComBSTR(u"background"), &background.p)) << "the composer's content";
}

TEST_F(ComposerObjectTest, TheCloseSavesTheScenesAndTheNextComposerLoadsThem) {
  {
    // The block ends this composer before the next one is made, so the two share nothing but the
    // saved file.
    const auto composer = Make();
    CComBSTR id;
    // Added to the scene that creation makes, which gives two. The new one is made active, so the
    // saved active index, 1, differs from the default 0.
    ASSERT_HR(S_OK, composer->ScenesAdd(nullptr, &id.m_str, nullptr));
    ASSERT_HR(S_OK, composer->ScenesActiveSet(id, nullptr));
    ASSERT_HR(S_OK, composer->ObjectStart(nullptr));
    ASSERT_HR(S_OK, composer->ObjectClose());
  }
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(lastScene))) << "\"last_scene.save\" 2 saves at close";
  const auto next = Make();
  LONG count = 0, index = -1;
  ASSERT_HR(S_OK, next->ScenesGetCount(&count));
  // Two and not three: the loaded scenes take the place of the one a composer otherwise makes for
  // itself.
  EXPECT_EQ(2, count);
  ASSERT_HR(S_OK, next->ScenesActiveGet(nullptr, &index, nullptr));
  EXPECT_EQ(1, index);
}

TEST_F(ComposerPreviewTest, PreviewKeysReachThePreviewObjectNotTheTree) {
  const auto composer = Make();
  ASSERT_TRUE(composer->PreviewObjectGet());
  // The calls are logged one to a line, and the newline in the searched text makes sure that the
  // value ends there.
  EXPECT_NE(std::u16string::npos, Calls(composer).find(u"PropsSet(preview.title=Tessaly Window)\n"))
      << "the root's preview keys at creation";
  ASSERT_HR(S_OK, composer->PropsSet(CComBSTR(u"preview.type"), CComBSTR(u"gdi")));
  EXPECT_NE(std::u16string::npos, Calls(composer).find(u"PropsSet(preview.type=gdi)\n"));
  CComBSTR kept;
  // Read from the tree directly. Get would not show the difference, since for this key it answers
  // from the preview object.
  composer->m_pXMLProps.Peek()->AttrTextGet(u"preview.type", kept);
  EXPECT_EQ(u"dx11", Text(kept)) << "the tree keeps its value";
  EXPECT_EQ(u"gdi", Get(composer, u"preview.type")) << "read from the preview object";

  // The log of calls only grows. Cutting it at the earlier length leaves what the start added, and
  // the comparison for equality shows that Init was the only call.
  const size_t before = Calls(composer).size();
  ASSERT_HR(S_OK, composer->ObjectStart(nullptr));
  EXPECT_EQ(u"Init(source)\n", Calls(composer).substr(before)) << "pushed to on \"_preview_\"";
}

TEST_F(ComposerObjectTest, TheOutputFormatIsTheConvertFormatAndDisabledVideoIsRefused) {
  const auto composer = Make();
  VX_VID_PROPS video{};
  // Only the format is named; width, height and the rest stay zero for the composer to fill in.
  video.eVideoFormat = eVxVF_HD1080_50i;
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  VX_VID_PROPS convert{};
  // Set as output but read as convert: both names lead to one stored format.
  ASSERT_HR(S_OK, composer->FormatVideoGet(eVxFT_Convert, &convert, nullptr, nullptr));
  EXPECT_EQ(eVxVF_HD1080_50i, convert.eVideoFormat) << "an output set lands as convert";
  EXPECT_EQ(1920, convert.nWidth) << "the record is completed";

  VX_VID_PROPS disabled{};
  disabled.eVideoFormat = eVxVF_Disabled;
  // Video cannot be switched off by way of the format. This and the two null calls below must fail
  // before anything is stored, which the read after them checks.
  EXPECT_HR(static_cast<HRESULT>(0x8004022A), composer->FormatVideoSet(eVxFT_Convert, &disabled));
  EXPECT_HR(E_INVALIDARG, composer->FormatVideoSet(eVxFT_Convert, nullptr));
  EXPECT_HR(E_INVALIDARG, composer->FormatAudioSet(eVxFT_Convert, nullptr));
  ASSERT_HR(S_OK, composer->FormatVideoGet(eVxFT_Convert, &convert, nullptr, nullptr));
  EXPECT_EQ(eVxVF_HD1080_50i, convert.eVideoFormat) << "nothing changed";

  LONG count = 0;
  ASSERT_HR(S_OK, composer->FormatVideoGetCount(eVxFT_Convert, &count));
  // Without this an empty list would pass the loop below unnoticed.
  ASSERT_GT(count, 0);
  for (LONG i = 0; i < count; ++i) {
    VX_VID_PROPS listed{};
    ASSERT_HR(S_OK, composer->FormatVideoGetByIndex(eVxFT_Convert, i, &listed, nullptr));
    EXPECT_NE(eVxVF_Disabled, listed.eVideoFormat) << i;
  }
  // Valid indexes run from 0 to count - 1, so `count` is the first one refused.
  EXPECT_HR(E_INVALIDARG, composer->FormatVideoGetByIndex(eVxFT_Convert, count, &video, nullptr));
}

TEST_F(ComposerObjectTest, WithoutInputsTheDurationIsAnHourAndFramesAreNotGiven) {
  const auto composer = Make();
  // In and out begin at a value no call would give, which shows that they are not written.
  double in = -5, out = -5, duration = 0;
  // S_FALSE tells the caller that the 3600 seconds are a stand-by value and not the length of an
  // input.
  EXPECT_HR(S_FALSE, composer->FileInOutGet(&in, &out, &duration));
  EXPECT_EQ(3600.0, duration);
  EXPECT_EQ(-5.0, in) << "in and out are untouched";
  // The position is kept by the composer itself, so it can be set and read with no input and
  // before any start.
  ASSERT_HR(S_OK, composer->FilePosSet(12.5, 0));
  double pos = 0;
  ASSERT_HR(S_OK, composer->FilePosGet(&pos));
  EXPECT_DOUBLE_EQ(12.5, pos);
  CComPtr<IVxFrame> frame;
  EXPECT_HR(E_NOTIMPL, composer->FileFrameGet(0, 0, &frame.p));
  CComQIPtr<IVxPreview> preview(composer->GetUnknown());
  // This fixture makes its composer without a preview object, unlike the one of the preview test,
  // so the interface is there but the call has nothing to act on.
  EXPECT_HR(E_NOINTERFACE, preview->PreviewEnable(nullptr, 1, 1)) << "no preview object outside the test setting";
}

}  // namespace

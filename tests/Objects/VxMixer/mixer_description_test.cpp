// The mixer's description: inputs written and read back with their ids, kinds, paths, the output
// formats and the scenes; shared objects by "ref_id", taken stream ids, "add", elements that are
// skipped with a warning, and a scenes document that leaves inputs and formats alone.
#include "LogCapture.h"
#include "MixerTest.h"

namespace {
using namespace mixer_test;

// Every helper takes the mixer as an argument instead of keeping it in the fixture, so one test
// can save from one mixer and load into another.
class MixerDescriptionTest : public MixerTest {
 protected:
  // The object name picks the part of the description to load, and null loads the whole of it. The
  // HRESULT is returned unchecked, so each test asserts on it itself.
  static HRESULT Load(CCoVxMixer* mixer, const std::u16string& xml, LPCWSTR params = nullptr, LPCWSTR object = nullptr) {
    CComBSTR name(object);
    return mixer->PersistLoad(name, CComBSTR(xml.c_str()), CComBSTR(params));
  }
  // A failed save is recorded but does not stop the test, since a function that returns a value
  // cannot use the ASSERT macros.
  static std::u16string Save(CCoVxMixer* mixer) {
    CComBSTR xml;
    EXPECT_HR(S_OK, mixer->PersistSaveToString(nullptr, &xml.m_str, nullptr));
    return Text(xml);
  }
  // The item must support IVxFile, because the queried pointer is used directly.
  static std::u16string PathOf(IVxItem* item) {
    CComBSTR path;
    CComQIPtr<IVxFile>(item)->FileNameGet(&path.m_str);
    return Text(path);
  }
  // The call's result is dropped, so the item stays null unless the mixer fills it in. Indexes
  // start at 0 and follow the order of Ids().
  static CComPtr<IVxItem> Stream(CCoVxMixer* mixer, LONG index) {
    CComPtr<IVxItem> item;
    mixer->StreamsGetByIndex(index, nullptr, &item.p);
    return item;
  }
};

TEST_F(MixerDescriptionTest, SavedAndLoadedIntoANewMixerTheSetUpIsTheSame) {
  const auto mixer = Make();
  // The structure is zeroed first, so the format enum is the only thing the mixer is given.
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_HD1080_50i;
  ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
  VX_AUD_PROPS audio{2, 48000, 16, 0};
  ASSERT_HR(S_OK, mixer->FormatAudioSet(eVxFT_Convert, &audio));
  const CComPtr<IVxItem> cam1 = AddColour(mixer, u"cam1", u"red");
  // The inner object of cam1 goes in again under a second id and without a path, so two streams
  // hold one object. The save has to record that sharing, not just two equal paths.
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"cam1b"), Inner(cam1), nullptr, nullptr, nullptr, 0.0));
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"list"), nullptr, CComBSTR(u"blue"), CComBSTR(u"playlist=true"), nullptr, 0.0));
  ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"green"), nullptr, nullptr, 0.0));
  CComBSTR scene;
  // One scene is added here, yet two are expected in the copy: a mixer has one scene before any is
  // added.
  ASSERT_HR(S_OK, mixer->ScenesAdd(nullptr, &scene.m_str, nullptr));
  const std::u16string xml = Save(mixer);

  const auto copy = Make();
  ASSERT_HR(S_OK, Load(copy, xml));
  EXPECT_EQ((std::vector<std::u16string>{u"cam1", u"cam1b", u"list"}), Ids(copy));
  EXPECT_EQ(u"red", PathOf(Stream(copy, 0)));
  // The plain file is checked not to be a playlist, otherwise the playlist check on stream 2 would
  // also pass if every input came back as one.
  EXPECT_FALSE(CComQIPtr<IVxPlaylist>(Inner(Stream(copy, 0))));
  // IsEqualObject compares COM identity, so two separate objects opened from the same path would
  // fail here.
  EXPECT_TRUE(Inner(Stream(copy, 0)).IsEqualObject(Inner(Stream(copy, 1)))) << "a shared object stays shared";
  EXPECT_TRUE(CComQIPtr<IVxPlaylist>(Inner(Stream(copy, 2)))) << "the playlist comes back as a playlist";
  CComBSTR path;
  CComPtr<IVxItem> background;
  ASSERT_HR(S_OK, copy->StreamsBackgroundGet(&path.m_str, &background.p));
  EXPECT_EQ(u"green", Text(path));
  VX_VID_PROPS videoBack{};
  VX_AUD_PROPS audioBack{};
  copy->FormatVideoGet(eVxFT_Convert, &videoBack, nullptr, nullptr);
  copy->FormatAudioGet(eVxFT_Convert, &audioBack, nullptr, nullptr);
  EXPECT_EQ(eVxVF_HD1080_50i, videoBack.eVideoFormat);
  EXPECT_EQ(2, audioBack.nChannels);
  EXPECT_EQ(48000, audioBack.nSamplesPerSec);
  LONG scenes = 0;
  copy->ScenesGetCount(&scenes);
  EXPECT_EQ(2, scenes);
  mixer->ObjectClose();
  copy->ObjectClose();
}

TEST_F(MixerDescriptionTest, InputsWithOneRefIdShareAnObjectAndATakenIdIsMadeThenClosed) {
  const auto mixer = Make();
  corvane::test::LogCapture log;
  // The load returns S_OK although two of the five elements are dropped. Id 'A' collides with 'a',
  // so ids are compared without regard to case, and 'camera' is not accepted as an input. The last
  // element shows that loading goes on after a skipped one.
  ASSERT_HR(S_OK, Load(mixer,
                       u"<m_config><mixer_streams>"
                       u"<file path='red' stream_id='a' ref_id='7'/>"
                       u"<file path='blue' stream_id='b' ref_id='7'/>"
                       u"<file path='green' stream_id='A'/>"
                       u"<camera path='x' stream_id='c'/>"
                       u"<file path='yellow' stream_id='d'/>"
                       u"</mixer_streams></m_config>"));
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"d"}), Ids(mixer));
  // The second element names another path, but the ref_id decides: it gets the object already made
  // for 'a'.
  EXPECT_TRUE(Inner(Stream(mixer, 0)).IsEqualObject(Inner(Stream(mixer, 1)))) << "one object for one ref_id";
  EXPECT_FALSE(Stream(mixer, 0).IsEqualObject(Stream(mixer, 1))) << "two items";
  const auto warnings = log.Matching(u"WARNING !!! IVxMixerImpl::Mixer_LoadXML");
  // One warning for each dropped element, in document order: first the taken id, then the element
  // kind.
  ASSERT_EQ(2u, warnings.size());
  EXPECT_NE(std::u16string::npos, warnings[0].find(u"stream_id:A")) << corvane::test::Narrow(warnings[0]);
  EXPECT_NE(std::u16string::npos, warnings[1].find(u"camera")) << corvane::test::Narrow(warnings[1]);
}

// An element that joins no stream (its id taken) closes its item, but the object it shares by
// "ref_id" with a stream already loaded stays open: that stream's input plays on.
TEST_F(MixerDescriptionTest, ADroppedElementLeavesTheObjectItSharesWithAnEarlierStreamOpen) {
  const auto mixer = Make();
  // The second element repeats both the id and the ref_id, so it is dropped while pointing at the
  // first stream's object. The third is dropped too, but with an object of its own.
  ASSERT_HR(S_OK, Load(mixer,
                       u"<m_config><mixer_streams>"
                       u"<file path='red' stream_id='a' ref_id='7'/>"
                       u"<file path='red' stream_id='a' ref_id='7'/>"
                       u"<file path='blue' stream_id='a'/>"
                       u"</mixer_streams></m_config>"));
  ASSERT_EQ(std::vector<std::u16string>{u"a"}, Ids(mixer));
  // This reference is held past the removal of the stream, so the state can still be read from the
  // object afterwards.
  const CComPtr<IVxObject> shared = CComQIPtr<IVxObject>(Inner(Stream(mixer, 0)));
  ASSERT_TRUE(shared);
  // Starting from the closed state makes the check fail if ObjectStateGet does not write a value.
  eVxState state = eVxS_Closed;
  shared->ObjectStateGet(&state);
  EXPECT_NE(eVxS_Closed, state) << "the first stream's object is still open";
  // Removing the stream closes the object at last.
  ASSERT_HR(S_OK, mixer->StreamsRemoveByIndex(0, 0, 0.0));
  shared->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Closed, state);
  mixer->ObjectClose();
}

TEST_F(MixerDescriptionTest, AddKeepsWhatWasThereAndALoadOtherwiseReplacesIt) {
  const auto mixer = Make();
  AddColour(mixer, u"old");
  ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"green"), nullptr, nullptr, 0.0));
  // The same text is loaded twice below, so the different outcome comes from the "add" parameter
  // alone.
  const std::u16string more = u"<m_config><background><file path='blue'/></background>"
                              u"<mixer_streams><file path='red' stream_id='new'/></mixer_streams></m_config>";
  // With "add" the new input goes after the old one, and the document's background is ignored in
  // favour of the one already set.
  ASSERT_HR(S_OK, Load(mixer, more, u"add=true"));
  EXPECT_EQ((std::vector<std::u16string>{u"old", u"new"}), Ids(mixer));
  CComBSTR path;
  mixer->StreamsBackgroundGet(&path.m_str, nullptr);
  EXPECT_EQ(u"green", Text(path)) << "an added description leaves the background";

  // Without the parameter both parts are replaced: 'old' is gone and the background turns from
  // green to blue.
  ASSERT_HR(S_OK, Load(mixer, more));
  EXPECT_EQ(std::vector<std::u16string>{u"new"}, Ids(mixer));
  // The string is freed before its raw address is handed out again, because writing through m_str
  // would leak the earlier value.
  path.Empty();
  mixer->StreamsBackgroundGet(&path.m_str, nullptr);
  EXPECT_EQ(u"blue", Text(path));
}

TEST_F(MixerDescriptionTest, ALoadedBackgroundLoopsWhateverFileLoopSays) {
  const auto mixer = Make();
  // Set before the load, so that the setting is in force when the load makes the background and
  // the stream.
  mixer->PropsSet(CComBSTR(u"object::file.loop"), CComBSTR(u"false"));
  ASSERT_HR(S_OK, Load(mixer, u"<m_config><background><file path='blue'/></background>"
                              u"<mixer_streams><file path='red' stream_id='s'/></mixer_streams></m_config>"));
  CComPtr<IVxItem> background;
  ASSERT_HR(S_OK, mixer->StreamsBackgroundGet(nullptr, &background.p));
  // The background reports a loop despite the setting, while the stream loaded by the same call
  // does not.
  EXPECT_EQ(u"true", PropOf(Inner(background), u"loop"));
  EXPECT_NE(u"true", PropOf(Inner(Stream(mixer, 0)), u"loop")) << "a stream keeps the setting's choice";
  mixer->ObjectClose();
}

TEST_F(MixerDescriptionTest, AMixerWithoutStreamsSavesItsFormatsBackgroundAndScenes) {
  const auto mixer = Make();
  const VxScenes::ElementPtr document = VxScenes::CoElement::ElementCreate(u"m_config", nullptr);
  // With neither streams nor a background the save answers S_FALSE. That is a success code, so
  // only an exact comparison tells it from S_OK. No background element may be left in the document
  // either.
  EXPECT_HR(S_FALSE, mixer->Mixer_SaveXML(document, VxScenes::ElementPtr()));
  EXPECT_TRUE(document.Peek()->ElementNodeGet(u"background", false).IsEmpty());

  ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"green"), nullptr, nullptr, 0.0));
  const std::u16string xml = Save(mixer);
  // This presence check is also needed for the order checks below: find() gives npos, the largest
  // value, for a missing element, and a missing "<m_scenes" would then pass as coming last.
  for (LPCWSTR element : {u"<video", u"<audio ", u"<background>", u"<m_scenes"})
    EXPECT_NE(std::u16string::npos, xml.find(element)) << corvane::test::Narrow(element);
  EXPECT_EQ(std::u16string::npos, xml.find(u"<mixer_streams"));
  EXPECT_LT(xml.find(u"<audio "), xml.find(u"<background>"));
  EXPECT_LT(xml.find(u"<background>"), xml.find(u"<m_scenes"));
}

// A scenes document holds the output formats before the scenes, and a scenes load ignores them.
TEST_F(MixerDescriptionTest, AScenesSaveWritesTheFormatsBeforeTheScenes) {
  const auto mixer = Make();
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_HD1080_50i;
  ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
  VX_AUD_PROPS audio{2, 48000, 16, 0};
  ASSERT_HR(S_OK, mixer->FormatAudioSet(eVxFT_Convert, &audio));
  CComBSTR scene;
  ASSERT_HR(S_OK, mixer->ScenesAdd(nullptr, &scene.m_str, nullptr));
  CComBSTR saved;
  ASSERT_HR(S_OK, mixer->PersistSaveToString(CComBSTR(u"scenes"), &saved.m_str, nullptr));
  const std::u16string xml = Text(saved);
  // Position 0 means the scenes element is itself the root, not wrapped in "m_config" as in a full
  // description.
  ASSERT_EQ(0u, xml.find(u"<m_scenes")) << corvane::test::Narrow(xml);
  // The trailing space in "<m_scene " matters, since without it the search would stop at the root
  // "<m_scenes" and the formats could never come before it.
  for (LPCWSTR element : {u"<video", u"<audio "})
    EXPECT_LT(xml.find(element), xml.find(u"<m_scene ")) << corvane::test::Narrow(xml);
  EXPECT_NE(std::u16string::npos, xml.find(u"channels='2'")) << corvane::test::Narrow(xml);
  EXPECT_EQ(std::u16string::npos, xml.find(u"<mixer_streams"));

  const auto copy = Make();
  ASSERT_HR(S_OK, Load(copy, xml, nullptr, u"scenes"));
  LONG scenes = 0;
  copy->ScenesGetCount(&scenes);
  EXPECT_EQ(2, scenes);
  // This mixer was never given a format, so finding HD1080_50i here could only come from the
  // loaded document.
  VX_VID_PROPS untouched{};
  copy->FormatVideoGet(eVxFT_Convert, &untouched, nullptr, nullptr);
  EXPECT_NE(eVxVF_HD1080_50i, untouched.eVideoFormat) << "the formats of a scenes document are not applied";
  mixer->ObjectClose();
  copy->ObjectClose();
}

TEST_F(MixerDescriptionTest, AScenesLoadLeavesInputsAndFormatsAlone) {
  const auto mixer = Make();
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_HD1080_50i;
  ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
  AddColour(mixer, u"keep");
  // The document offers a different format, another input and two scenes, so each part that must
  // be ignored would show if it were applied.
  const std::u16string xml = u"<m_config><video video_format='PAL'/>"
                             u"<mixer_streams><file path='red' stream_id='other'/></mixer_streams>"
                             u"<m_scenes><m_scene id='one'/><m_scene id='two'/></m_scenes></m_config>";
  ASSERT_HR(S_OK, Load(mixer, xml, nullptr, u"scenes"));
  EXPECT_EQ(std::vector<std::u16string>{u"keep"}, Ids(mixer));
  VX_VID_PROPS after{};
  mixer->FormatVideoGet(eVxFT_Convert, &after, nullptr, nullptr);
  EXPECT_EQ(eVxVF_HD1080_50i, after.eVideoFormat);
  LONG scenes = 0;
  mixer->ScenesGetCount(&scenes);
  // The two scenes of the document take the place of the mixer's own, otherwise the count would be
  // higher than 2.
  EXPECT_EQ(2, scenes) << "the scenes are loaded";
}

}  // namespace

// Where the file object reads and writes its keys and what a change does: the routing tables,
// the crop and start-timecode rules, keys that are never stored, and track selections kept in range.
#include "VxFileRouting.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

// The found flag keeps a missing key apart from one stored empty. The track tests rely on this,
// because a cleared selection has to read as an empty string and not as "<missing>".
std::u16string Get(const XMLNodePtr& root, LPCWSTR path) {
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(root, path, out, nullptr, &found);
  return found ? std::u16string(out.m_str ? out.m_str : u"") : u"<missing>";
}

// Each test works on a bare property tree without a file object. Values are written by path from
// the root and the routing functions read them through the nodes, so both must belong to the same
// tree.
class FileRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HR(S_OK, CoXMLNode::CreateNamed(root, u"m-props", nullptr));
    // The nodes are looked up in the root made just above, so this has to follow its creation.
    // Values set later by path are still seen through them, as the start timecode checks show.
    ASSERT_HR(S_OK, VxFileNodesGet(root, nodes));
  }
  void Set(LPCWSTR path, LPCWSTR value) { PropsStringSet(root, path, value, true, false); }
  XMLNodePtr root;
  VxFileNodes nodes;
};

// Letter case decides some routes. "file::img_stub" has a step of its own, but "FILE::img_stub"
// falls through to the general file keys and goes to all chains. "object::VFILTER" and
// "Preview.title" likewise set no flag, while "File::Aspect_Ratio" matches in any case. The chain
// key is the name after the first "::" with its case kept, and it is empty where the change hands
// none on.
TEST(FileRouting, ChangesOfKeysTakeTheirSteps) {
  const struct {
    LPCWSTR key;
    LPCWSTR value;
    eVxFileChange change;
    LPCWSTR chainKey;
    bool access, vfilter, preview, transform;
  } cases[] = {
      {u"file::img_stub", u"a.png", eVxFC_ImgStub, u"", false, false, false, false},
      {u"FILE::img_stub", u"a.png", eVxFC_AllChains, u"img_stub", false, false, false, false},
      {u"Object::External_Audio.enabled", u"true", eVxFC_ExternalAudio, u"", false, false, false, false},
      {u"INTERNAL_RECEIVER", u"1", eVxFC_InternalReceiver, u"", false, false, false, false},
      {u"active_frc", u"0", eVxFC_ActiveFrc, u"", false, false, false, false},
      {u"File::Aspect_Ratio", u"16:9", eVxFC_VideoOverride, u"", false, false, false, false},
      {u"file::scale_type", u"fit", eVxFC_VideoOverride, u"", false, false, false, false},
      {u"file::AUDIO_TRACK", u"2", eVxFC_ChainKey, u"AUDIO_TRACK", false, false, false, false},
      {u"file::external_audio_track", u"1", eVxFC_ChainKey, u"external_audio_track", false, false, false, false},
      {u"file::start_timecode", u"10:00:00:00", eVxFC_StartTimecode, u"", false, false, false, false},
      {u"file::decode", u"dshow", eVxFC_AllChains, u"decode", false, false, false, false},
      {u"file::crop", u"10%", eVxFC_AllChains, u"crop", false, false, false, true},
      {u"object::Scaling_Quality", u"best", eVxFC_AllChains, u"Scaling_Quality", false, false, false, false},
      {u"object::mixer_item", u"true", eVxFC_AllChains, u"mixer_item", false, false, false, false},
      {u"object::external_access", u"true", eVxFC_None, u"", true, false, false, false},
      {u"object::vfilter", u"", eVxFC_None, u"", false, true, false, false},
      {u"object::vfilter", u"blur", eVxFC_None, u"", false, false, false, false},
      {u"object::VFILTER", u"", eVxFC_None, u"", false, false, false, false},
      {u"preview.title", u"x", eVxFC_None, u"", false, false, true, false},
      {u"Preview.title", u"x", eVxFC_None, u"", false, false, false, false},
      {u"object::rotate", u"90", eVxFC_None, u"", false, false, false, true},
      {u"object::crop", u"5%", eVxFC_None, u"", false, false, false, true},
      {u"loop", u"true", eVxFC_None, u"", false, false, false, false},
  };
  for (const auto& c : cases) {
    // The value matters for the video filter: an empty one asks for its release, "blur" does not.
    const VxFileChangeRoute route = VxFileChangeRouteGet(c.key, c.value);
    SCOPED_TRACE(corvane::test::Narrow(c.key));
    EXPECT_EQ(c.change, route.change);
    EXPECT_EQ(std::u16string(c.chainKey), route.chainKey);
    EXPECT_EQ(c.access, route.externalAccess);
    EXPECT_EQ(c.vfilter, route.releaseVideoFilter);
    EXPECT_EQ(c.preview, route.preview);
    // The transform flag is separate from the change, so one key can do both: "file::crop" goes to
    // all chains and also updates the transform, whereas "object::crop" only does the latter.
    EXPECT_EQ(c.transform, route.videoTransform);
  }
}

// Both conditions must hold for crop to leave the store: the chains convert, and the object is not
// a mixer item. Reads must follow writes, so every row pairs the two routes; otherwise a crop sent
// to the file would be read back from the wrong place.
TEST_F(FileRoutingTest, CropGoesToTheChainsOnlyWhenTheyConvertForAnObjectOfItsOwn) {
  EXPECT_EQ(eVxFSR_FastRewind, VxFilePropsSetRoute(u"_fast_rewind_", nodes, false));
  EXPECT_EQ(eVxFSR_Store, VxFilePropsSetRoute(u"_FAST_REWIND_", nodes, false));
  const struct {
    bool readerConversion;
    LPCWSTR mixerItem;
    eVxFileSetRoute set;
    eVxFileGetRoute get;
  } cases[] = {
      {true, nullptr, eVxFSR_CropToFile, eVxFGR_Crop},
      {true, u"true", eVxFSR_Store, eVxFGR_Stored},
      {false, nullptr, eVxFSR_Store, eVxFGR_Stored},
  };
  for (const auto& c : cases) {
    // The tree is not reset between rows, so "mixer_item" stays set once the second row has
    // written it. The first row needs it absent and therefore has to come first.
    if (c.mixerItem) Set(u"mixer_item", c.mixerItem);
    EXPECT_EQ(c.set, VxFilePropsSetRoute(u"object::crop", nodes, c.readerConversion));
    EXPECT_EQ(c.get, VxFilePropsGetRoute(u"object::crop", nodes, c.readerConversion));
    // With a capital O the key is not recognised as the crop and is simply stored, even where the
    // chains convert.
    EXPECT_EQ(eVxFSR_Store, VxFilePropsSetRoute(u"Object::crop", nodes, c.readerConversion));
  }
  // The chains convert when the file node says so or the source is a picture.
  EXPECT_FALSE(VxFileIsReaderConversion(nodes, false));
  // Being a picture is enough by itself, because the convert_format key has not been set yet at
  // this point.
  EXPECT_TRUE(VxFileIsReaderConversion(nodes, true));
  Set(u"file::qvreader.convert_format", u"true");
  EXPECT_TRUE(VxFileIsReaderConversion(nodes, false));
}

// The host's process id and the start timecode match in any letter case, but chain keys do not:
// "FILE::info::kbps_avg" is read from the store. Not every info key is asked of the chain either,
// as "file::info::duration" stays stored.
TEST_F(FileRoutingTest, ReadsComeFromTheHostThePreviewTheChainOrTheStore) {
  const struct {
    LPCWSTR key;
    eVxFileGetRoute route;
  } cases[] = {
      {u"OBJECT::VXSERVER_PID", eVxFGR_HostPid},
      {u"object::vxserver_pid.loop", eVxFGR_HostPidLoop},
      {u"preview.drop_frames", eVxFGR_Preview},
      {u"audio_renderer.list", eVxFGR_Preview},
      {u"file::info::kbps_avg", eVxFGR_Chain},
      {u"file::ts_program", eVxFGR_Chain},
      {u"FILE::info::kbps_avg", eVxFGR_Stored},
      {u"file::info::duration", eVxFGR_Stored},
      {u"File::Start_Timecode", eVxFGR_StartTimecode},
      {u"loop", eVxFGR_Stored},
  };
  for (const auto& c : cases) EXPECT_EQ(c.route, VxFilePropsGetRoute(c.key, nodes, true)) << corvane::test::Narrow(c.key);
  // Only the first part is cut off, so the "info::" that the chain needs remains in the key.
  EXPECT_EQ(u"info::kbps_avg", VxFileKeyRest(u"file::info::kbps_avg"));

  // Starting from true makes the later check for false prove that the call wrote the flag.
  bool own = true;
  Set(u"file::info::start_timecode", u"01:00:00:00");
  EXPECT_EQ(u"01:00:00:00", VxFileStartTimecode(nodes, &own));
  EXPECT_FALSE(own);
  Set(u"file::start_timecode", u"02:00:00:00");
  // The object's own timecode wins over the one in the file's info, which is still in the tree
  // with 01:00:00:00. The flag tells the caller which of the two it got.
  EXPECT_EQ(u"02:00:00:00", VxFileStartTimecode(nodes, &own));
  EXPECT_TRUE(own);
}

// The highest valid index is the count less one: with 2 audio tracks a selection of 5 becomes 1,
// and 1 stays as it is. With no tracks the selection is cleared to an empty string, except for
// subtitles, where it becomes -1. The key may come in any case, but the stored attribute is the
// lower-case one.
TEST_F(FileRoutingTest, TrackSelectionsStayInsideWhatTheFileHas) {
  const struct {
    LPCWSTR key, attribute, count, countValue, selected, after;
  } cases[] = {
      {u"file::audio_track", u"file::audio_track", u"file::info::audio_tracks", u"2", u"5", u"1"},
      {u"file::audio_track", u"file::audio_track", u"file::info::audio_tracks", u"2", u"1", u"1"},
      {u"file::audio_track", u"file::audio_track", u"file::info::audio_tracks", nullptr, u"0", u""},
      {u"FILE::VIDEO_TRACK", u"file::video_track", u"file::info::video_tracks", u"1", u"3", u"0"},
      {u"file::subtitle_track", u"file::subtitle_track", u"file::info::subtitle_tracks", nullptr, u"0", u"-1"},
      {u"file::subtitle_track", u"file::subtitle_track", u"file::info::subtitle_tracks", u"3", u"2", u"2"},
      {u"file::ts_program", u"file::ts_program", u"file::info::ts_programs", u"0", u"4", u""},
  };
  for (const auto& c : cases) {
    // A fresh tree for each row keeps a count from an earlier row out of the ones that leave
    // theirs unset.
    SetUp();
    if (c.countValue) Set(c.count, c.countValue);
    Set(c.attribute, c.selected);
    // True means that the key is a track selection, not that its value was changed: it is also
    // returned where the selection was already in range.
    EXPECT_TRUE(VxFileSelectionClamp(nodes, c.key));
    EXPECT_EQ(std::u16string(c.after), Get(root, c.attribute)) << corvane::test::Narrow(c.key) << " " << corvane::test::Narrow(c.selected);
  }
  EXPECT_FALSE(VxFileSelectionClamp(nodes, u"file::external_audio"));
}

}  // namespace

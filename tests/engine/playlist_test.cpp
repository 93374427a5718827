// The Playlist family on the fake playlist, compared call by call: transport, cueing and fades,
// items, formats, the state and statistics texts, the saved picture, the log files of the
// operations and the IDs it ignores or refuses.
#include <filesystem>
#include <fstream>

#include "EngineTestSupport.h"
#include "PlaylistTestArgs.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::CallsOf;
using corvane::test::InProcessEngine;
namespace fs = std::filesystem;
using namespace corvane::test::playlist_args;

namespace {

using Calls = std::vector<std::string>;
const std::string kList = "engine-playlist-0";

class PlaylistTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }

  static void Create(InProcessEngine& e) { ASSERT_TRUE(e.Call("PlaylistCreate", {T("Ident", "")}).ok); }
  static int32_t Add(InProcessEngine& e, const std::string& item, const std::string& params = "", int32_t pos = -1,
                     int32_t uid = 0) {
    const CallResult r = e.Call("PlaylistItemAdd", {Id(), T("Item", item), T("Params", params), I("Position", pos),
                                                    I("UniqueID", uid)});
    return r.ok ? std::get<int32_t>(r.value) : -100;
  }
  static void Ok(InProcessEngine& e, const std::string& op, std::vector<NamedValue> values) {
    const CallResult r = e.Call(op, values);
    ASSERT_TRUE(r.ok) << op << ": " << r.error;
  }
  // The journal of the playlist and its items since the last reset.
  static Calls Journal() {
    Calls out;
    for (const auto& line : corvane::test::JournalLines())
      if (line.rfind(kList + ".", 0) == 0 || line.rfind("item:", 0) == 0) out.push_back(line);
    corvane::test::JournalReset();
    return out;
  }
};

}  // namespace

TEST_F(PlaylistTest, TransportCueingAndFades) {
  InProcessEngine::Options options;
  options.locale = corvane::test::CommaLocale();
  InProcessEngine e(options);
  Create(e);
  Journal();
  Ok(e, "PlaylistPlay", {Id()});
  EXPECT_EQ(Journal(), (Calls{kList + ".FilePlayStop(0)", kList + ".FilePlayStop(0)", kList + ".FilePosSet(0,0)",
                              kList + ".FilePlayStart()"}));
  Ok(e, "PlaylistPause", {Id()});
  Ok(e, "PlaylistPause", {Id()});
  Ok(e, "PlaylistPlay", {Id()});
  EXPECT_EQ(Journal(), (Calls{kList + ".FilePlayPause(0)", kList + ".FilePlayStart()"}));
  Ok(e, "PlaylistStop", {Id()});
  Ok(e, "PlaylistFadeOut", {Id(), D("FadeTime", 1.5)});
  EXPECT_EQ(Journal(), (Calls{kList + ".FilePlayStop(0)", kList + ".FilePlayStop(0)"}));
  for (const char* item : {"a", "b", "c"}) Add(e, item);
  Add(e, "d", "in=5 duration=60");
  Journal();
  // Stopped: a cross fade does nothing; a cue past the end only logs.
  Ok(e, "PlaylistItemFadeCross", {Id(), I("TargetID", 1), D("FadeTime", 2)});
  Ok(e, "PlaylistItemCue", {Id(), I("TargetID", 9)});
  EXPECT_EQ(Journal(), Calls{});
  Ok(e, "PlaylistItemCue", {Id(), I("TargetID", 1)});
  EXPECT_EQ(Journal(), (Calls{"item:b.PropsSet(transition_in::time,0)", kList + ".FilePlayStop(0)",
                              kList + ".FilePlayStop(0)", kList + ".PlaylistPosSet(1,0,0)", kList + ".FilePlayPause(0)"}));
  Ok(e, "PlaylistItemPlay", {Id(), I("TargetID", 0), D("Position", 2.5)});
  EXPECT_EQ(Journal(), (Calls{"item:a.PropsSet(transition_in::time,0)", kList + ".PlaylistPosSet(0,2.5,0)",
                              kList + ".FilePlayStart()"}));
  // Playing: the fade time goes with a full stop whatever the locale.
  Ok(e, "PlaylistFadeOut", {Id(), D("FadeTime", 1.5)});
  EXPECT_EQ(Journal(), (Calls{"item:a.PropsSet(transition_out::type,Fade)", "item:a.PropsSet(transition_out::time,1.5)",
                              kList + ".FilePlayStop(0)"}));
  Ok(e, "PlaylistItemPlayPause", {Id(), I("TargetID", 3), D("Position", 0)});
  Journal();
  Ok(e, "PlaylistItemPositionSet", {Id(), D("Position", 10)});
  Ok(e, "PlaylistPropSet", {Id(), T("Key", "fake::pos"), T("Value", "10")});
  Journal();
  Ok(e, "PlaylistItemPositionSet", {Id(), D("Position", 10)});
  Ok(e, "PlaylistItemFadeCross", {Id(), I("TargetID", 1), D("FadeTime", 0.25)});
  Ok(e, "PlaylistItemFadeIn", {Id(), I("TargetID", 2), D("FadeTime", 0.5)});
  Ok(e, "PlaylistRateSet", {Id(), D("Rate", 2)});
  Ok(e, "PlaylistRateSet", {Id(7), D("Rate", 2)});
  Ok(e, "PlaylistRateSet", {Id(-1), D("Rate", 2)});
  EXPECT_EQ(Journal(), (Calls{"item:d.PropsSet(transition_out::type,Fade)", "item:d.PropsSet(transition_out::time,0.25)",
                              "item:b.PropsSet(transition_in::time,0)", kList + ".PlaylistPosSet(1,0,0)",
                              kList + ".FilePlayStart()", "item:c.PropsSet(transition_in::type,Fade)",
                              "item:c.PropsSet(transition_in::time,0.5)", kList + ".FilePlayStop(0)",
                              kList + ".FilePlayStop(0)", kList + ".PlaylistPosSet(2,0,0)", kList + ".FilePlayStart()",
                              kList + ".FileRateSet(2)"}));
  // The position 10 of the first call sought 15 in the item whose in point is 5 (journal above
  // was reset after it): check it on its own.
  Ok(e, "PlaylistItemPlayPause", {Id(), I("TargetID", 3), D("Position", 0)});
  Ok(e, "PlaylistPropSet", {Id(), T("Key", "fake::pos"), T("Value", "0")});
  Journal();
  Ok(e, "PlaylistItemPositionSet", {Id(), D("Position", 10)});
  EXPECT_EQ(Journal(), Calls{"item:d.FilePosSet(15,0)"});
  for (int32_t bad : {-1, 1}) {
    for (const char* op : {"PlaylistPlay", "PlaylistPause", "PlaylistStop", "PlaylistClose"})
      EXPECT_FALSE(e.Call(op, {Id(bad)}).ok) << op;
    EXPECT_FALSE(e.Call("PlaylistItemCue", {Id(bad), I("TargetID", 0)}).ok);
  }
  e.Close();
  const std::string log = e.ObjectLog("playlist-0");
  EXPECT_THAT(log, testing::HasSubstr(": PlaylistItemPlay 0 2,5\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": PlaylistFadeOut\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": PlaylistItemCue 9\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": PlaylistRateSet 2\r\n"));
}

TEST_F(PlaylistTest, ItemsAddDurationsAndProperties) {
  InProcessEngine e;
  Create(e);
  for (const char* item : {"a", "b", "c"}) Add(e, item);
  Journal();
  EXPECT_EQ(3, Add(e, "d", "in=5 out=0 duration=60", -1, 7));
  EXPECT_EQ(Journal(), (Calls{kList + ".PlaylistAdd(d,in=5 out=0 duration=60,-1)", "item:d.PropsSet(UniqueID,7)"}));
  EXPECT_EQ(-1, Add(e, "error.mp4", "", 1, 8));
  EXPECT_EQ(Journal(), (Calls{kList + ".PlaylistAdd(error.mp4,,1)", kList + ".PlaylistRemoveByIndex(1,0)",
                              "item:error.mp4.~()"}));
  EXPECT_THAT(Str(e.Call("PlaylistStateGet", {Id()})), testing::HasSubstr(" Count=4 "));
  auto duration = [&](int32_t target) {
    return std::get<double>(e.Call("PlaylistItemDurationGet", {Id(), I("TargetID", target)}).value);
  };
  EXPECT_EQ(55, duration(3));
  Ok(e, "PlaylistItemInOutSet", {Id(), I("TargetID", 3), D("CutIn", 5), D("CutOut", 20)});
  EXPECT_EQ(15, duration(3));
  EXPECT_EQ(0, duration(9));
  Ok(e, "PlaylistItemDurationSet", {Id(), I("TargetID", 0), D("Duration", 12.5)});
  Ok(e, "PlaylistItemDurationSet", {Id(), I("TargetID", 0), D("Duration", -1)});
  Ok(e, "PlaylistItemPropSetMultiple", {Id(), I("TargetID", 1), T("Params", "a=1 b=2 c k=a=b")});
  Ok(e, "PlaylistItemPropSetMultiple", {Id(), I("TargetID", 1), T("Params", "  ")});
  Ok(e, "PlaylistItemPropSet", {Id(), I("TargetID", 2), T("Key", "x"), T("Value", "y")});
  Ok(e, "PlaylistItemPropSet", {Id(), I("TargetID", 5), T("Key", "x"), T("Value", "y")});
  Ok(e, "PlaylistItemInit", {Id(), I("Position", 2)});
  Ok(e, "PlaylistBackgroundSet", {Id(), T("Background", "bg.mp4"), T("Params", "loop=true")});
  EXPECT_EQ(Journal(), (Calls{"item:d.FileInOutSet(5,20)", "item:a.PropsSet(file::duration,12.5)",
                              "item:a.FileInOutSet(0,12.5)", "item:b.PropsSet(a,1)", "item:b.PropsSet(b,2)",
                              "item:c.PropsSet(x,y)", "item:c.ObjectStart(none)",
                              kList + ".PlaylistBackgroundSet(bg.mp4,loop=true)", "item:bg.mp4.~()"}));
  EXPECT_EQ("y", Str(e.Call("PlaylistItemPropGet", {Id(), I("TargetID", 2), T("Key", "x")})));
  EXPECT_EQ("", Str(e.Call("PlaylistItemPropGet", {Id(), I("TargetID", 7), T("Key", "x")})));
  // The input format of a video item; an audio-only item has none.
  EXPECT_EQ("VideoWidth=1920 VideoHeight=1080 VideoFrameRate=50 VideoAspectX=16 VideoAspectY=9 VideoInterlace=3 "
            "VideoScaleType=1",
            Str(e.Call("PlaylistItemVideoFormatPropsGet", {Id(), I("TargetID", 0)})));
  Add(e, "audio.mp3", "video_tracks=0");
  EXPECT_EQ("", Str(e.Call("PlaylistItemVideoFormatPropsGet", {Id(), I("TargetID", 4)})));
  EXPECT_EQ("", Str(e.Call("PlaylistItemVideoFormatPropsGet", {Id(), I("TargetID", -1)})));
  // External durations on one auxiliary file object, kept after a file that does not open.
  auto external = [&](const std::string& item, const std::string& params) {
    return std::get<double>(
        e.Call("PlaylistItemDurationGetExternal", {Id(), T("Item", item), T("Params", params)}).value);
  };
  EXPECT_EQ(12.5, external("clip.mp4", "duration=12.5"));
  EXPECT_EQ(0, external("error.mp4", "duration=3"));
  EXPECT_EQ(3.25, external("other.mp4", "duration=3.25"));
  EXPECT_EQ(CallsOf("file#0"), (Calls{"FileNameSet(clip.mp4,duration=12.5)", "ObjectStart(none)", "ObjectClose()",
                                      "FileNameSet(error.mp4,duration=3)", "ObjectStart(none)", "ObjectClose()",
                                      "FileNameSet(other.mp4,duration=3.25)", "ObjectStart(none)", "ObjectClose()"}));
  EXPECT_EQ(CallsOf("file#1"), Calls{});
  Journal();
  Ok(e, "PlaylistItemDeleteAll", {Id()});
  Ok(e, "PlaylistItemDeleteAll", {Id()});
  EXPECT_EQ(Journal(), (Calls{kList + ".PlaylistRemoveByIndex(0,4)", "item:a.~()", "item:b.~()", "item:c.~()",
                              "item:d.~()", "item:audio.mp3.~()"}));
  for (int32_t bad : {-1, 1}) {
    EXPECT_FALSE(e.Call("PlaylistItemAdd", {Id(bad), T("Item", "a"), T("Params", ""), I("Position", -1),
                                            I("UniqueID", 0)}).ok);
    EXPECT_FALSE(e.Call("PlaylistItemDurationGet", {Id(bad), I("TargetID", 0)}).ok);
    EXPECT_FALSE(e.Call("PlaylistItemDurationGetExternal", {Id(bad), T("Item", "a"), T("Params", "")}).ok);
  }
  // Credentials in item paths and secret parameters stay out of the log.
  Add(e, "rtmp://user:s3cret@host/app", "password=abc12 in=1");
  Ok(e, "PlaylistItemPropSetMultiple", {Id(), I("TargetID", 0), T("Params", "token=abc12")});
  e.Close();
  const std::string log = e.ObjectLog("playlist-0");
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("s3cret")));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("abc12")));
  EXPECT_THAT(log, testing::HasSubstr("password=***"));
  EXPECT_THAT(log, testing::HasSubstr(": PlaylistItemAdd OK pos=3 ("));
  EXPECT_THAT(log, testing::HasSubstr(": PlaylistItemAdd FAIL state=-1 pos=1 ("));
  EXPECT_THAT(log, testing::HasSubstr(": PlaylistItemAdd 1 8 error.mp4 \r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": PlaylistItemPropGet\r\n"));
  EXPECT_THAT(e.MainLog(), testing::HasSubstr(": PlaylistItemAdd -1 0 a \r\n"));
}

TEST_F(PlaylistTest, UpdateKeepsTheItemOnAirAndTheNewOne) {
  InProcessEngine e;
  auto uniqueIds = [&](int32_t id) {
    std::vector<std::string> out;
    for (int32_t i = 0;; ++i) {
      const CallResult r = e.Call("PlaylistItemPropGet", {Id(id), I("TargetID", i), T("Key", "UniqueID")});
      if (!r.ok || Str(r).empty()) return out;
      out.push_back(Str(r));
    }
  };
  auto update = [&](int32_t id) {
    return std::get<int32_t>(e.Call("PlaylistItemUpdate", {Id(id), T("Item", "new"), T("Params", ""),
                                                          I("Position", 4), I("UniqueID", 99)}).value);
  };
  for (int32_t id = 0; id < 3; ++id) {
    ASSERT_TRUE(e.Call("PlaylistCreate", {T("Ident", "")}).ok);
    for (int32_t i = 0; i < 5; ++i) {
      const CallResult r = e.Call("PlaylistItemAdd", {Id(id), T("Item", "i" + std::to_string(i)), T("Params", ""),
                                                      I("Position", -1), I("UniqueID", 10 + i)});
      ASSERT_TRUE(r.ok);
    }
  }
  // Stopped: only the new item stays.
  EXPECT_EQ(0, update(0));
  EXPECT_EQ(uniqueIds(0), (std::vector<std::string>{"99"}));
  // Running with item 2 on air: it and the new one.
  Ok(e, "PlaylistItemPlay", {Id(1), I("TargetID", 2), D("Position", 0)});
  EXPECT_EQ(1, update(1));
  EXPECT_EQ(uniqueIds(1), (std::vector<std::string>{"12", "99"}));
  // The playlist moves on to item 3 right after the engine read its position: neither the item it
  // left nor the one on air now is removed.
  Ok(e, "PlaylistItemPlay", {Id(2), I("TargetID", 2), D("Position", 0)});
  Ok(e, "PlaylistPropSet", {Id(2), T("Key", "fake::switch"), T("Value", "1")});
  EXPECT_EQ(1, update(2));
  EXPECT_EQ(uniqueIds(2), (std::vector<std::string>{"12", "13", "99"}));
  e.Close();
  EXPECT_THAT(e.ObjectLog("playlist-1"), testing::HasSubstr(": PlaylistItemUpdate OK pos=1 ("));
  EXPECT_THAT(e.ObjectLog("playlist-0"), testing::HasSubstr(": PlaylistItemUpdate OK pos=0 ("));
  EXPECT_THAT(e.ObjectLog("playlist-0"), testing::HasSubstr(": PlaylistItemUpdate 4 99 new \r\n"));
}

TEST_F(PlaylistTest, StateAndStatisticsTextsAndTheLogFiles) {
  InProcessEngine e;
  Create(e);
  EXPECT_EQ(" State=1 Count=0 UniqueID-0=0 UniqueID-1=0 ", Str(e.Call("PlaylistStateGet", {Id()})));
  Add(e, "a", "", -1, 10);
  EXPECT_EQ(" State=1 Count=1 UniqueID-0=10 UniqueID-1=0 ", Str(e.Call("PlaylistStateGet", {Id()})));
  Add(e, "b", "", -1, 11);
  Ok(e, "PlaylistItemPlay", {Id(), I("TargetID", 0), D("Position", 0)});
  Ok(e, "PlaylistPropSet", {Id(), T("Key", "fake::pos"), T("Value", "1.5")});
  VX_AUDIO_LOUDNESS levels{};
  levels.nValidChannels = 1;
  levels.arrRMS[0] = -6, levels.arrVUMeter[0] = -7, levels.arrVUPeaks[0] = -8;
  CComBSTR channel(u"");
  e.Server().Playlists().oTsPlaylistEvents.Get(0)->OnFrame(0, channel, corvane::test::LevelFrame(levels));
  EXPECT_EQ(" State=3 Count=2 UniqueID-0=10 UniqueID-1=11 Current=0 Position=1.5 PlaylistPosition=101.5  Out-0=-8 "
            "OutVU-0=-7 OutRMS-0=-6",
            Str(e.Call("PlaylistStateGet", {Id()})));
  // Statistics: nothing without "stat::video"; the two format texts encoded.
  EXPECT_EQ("", Str(e.Call("PlaylistStatsGet", {Id()})));
  const std::pair<const char*, const char*> stats[] = {
      {"stat::video", "1920x1080 50p ~"}, {"stat::elapsed", "12.5"}, {"stat::fps_input", "50"},
      {"stat::fps_desired", "50"},        {"stat::breaks", "0"},      {"stat::skipped", "1"},
      {"stat::jitter", "0.2"},            {"stat::v_colors", "BT709"}, {"stat::v_hdr", "SDR"},
      {"stat::audio", "48000Hz 2ch/16b"}};
  for (const auto& [key, value] : stats) Ok(e, "PlaylistPropSet", {Id(), T("Key", key), T("Value", value)});
  EXPECT_EQ("VideoFormat=1920x1080+50p+%7E Elapsed=12.5 FPSAverage=50 FPSDesired=50 Breaks=0 Skipped=1 Jitter=0.2 "
            "Colors=BT709 HDR=SDR AudioFormat=48000Hz+2ch%2F16b",
            Str(e.Call("PlaylistStatsGet", {Id()})));
  EXPECT_EQ("", Str(e.Call("PlaylistStatsGet", {Id(-1)})));
  EXPECT_EQ("", Str(e.Call("PlaylistStatsGet", {Id(3)})));
  EXPECT_EQ("12.5", Str(e.Call("PlaylistPropGet", {Id(), T("Key", "stat::elapsed")})));
  Ok(e, "PlaylistPropSet", {Id(), T("Key", "fake::state"), T("Value", "-1")});
  EXPECT_THAT(Str(e.Call("PlaylistStateGet", {Id()})), testing::StartsWith(" State=4294967295 Count=2 "));
  Ok(e, "PlaylistPropSet", {Id(), T("Key", "fake::state"), T("Value", "")});
  // Later lines go to the files of channel 2.
  Ok(e, "EngineChannelSet", {Id(2)});
  Journal();
  Ok(e, "PlaylistClose", {Id()});
  EXPECT_EQ(Journal(), (Calls{kList + ".FilePlayStop(0)", kList + ".PlaylistRemoveByIndex(0,1)", "item:a.~()", "item:b.~()",
                              kList + ".ObjectClose()"}));
  EXPECT_EQ("", Str(e.Call("PlaylistStatsGet", {Id()})));
  Create(e);
  Journal();
  Ok(e, "PlaylistClose", {Id(1)});
  EXPECT_EQ(CallsOf("engine-playlist-1"), (Calls{"FilePlayStop(0)", "ObjectClose()"}));
  EXPECT_FALSE(e.Call("PlaylistStateGet", {Id(-1)}).ok);
  EXPECT_FALSE(e.Call("PlaylistStateGet", {Id(2)}).ok);
  EXPECT_FALSE(e.Call("PlaylistPropGet", {Id(2), T("Key", "k")}).ok);
  e.Close();
  const std::string ch0 = e.ObjectLog("playlist-0", 0), ch2 = e.ObjectLog("playlist-0", 2);
  EXPECT_THAT(ch0, testing::HasSubstr(": PlaylistCreate engine-playlist-0\r\n"));
  EXPECT_THAT(ch0, testing::HasSubstr(": PlaylistItemAdd -1 10 a \r\n"));
  EXPECT_THAT(ch0, testing::HasSubstr(": PlaylistPropSet stat::video 1920x1080 50p ~\r\n"));
  EXPECT_THAT(ch0, testing::Not(testing::HasSubstr("PlaylistClose")));
  EXPECT_THAT(ch2, testing::HasSubstr(": PlaylistClose\r\n"));
  for (const std::string& log : {ch0, ch2}) {
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("PlaylistStateGet")));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("PlaylistStatsGet")));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("PlaylistPropGet")));
  }
}

TEST_F(PlaylistTest, VideoAndAudioFormats) {
  InProcessEngine e;
  Create(e);
  const CallResult list = e.Call("PlaylistVideoFormatGetList", {Id()});
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(std::get<TextList>(list.value), (TextList{u"Custom", u"PAL", u"NTSC", u"HD1080 29", u"HD720 29.5"}));
  const std::string zero = kList + ".FormatVideoSet(1,vf=0 fcc=00000000 w=0 h=0 rb=0 il=0 ax=0 ay=0 rate=0 st=0)";
  Journal();
  Ok(e, "PlaylistVideoFormatSet", {Id(), I("TargetID", 0), T("sColorSpace", "auto")});
  Ok(e, "PlaylistVideoFormatSet", {Id(), I("TargetID", 2), T("sColorSpace", "bogus")});
  Ok(e, "PlaylistVideoFormatSet", {Id(), I("TargetID", 2), T("sColorSpace", "auto")});
  Ok(e, "PlaylistVideoFormatCustomSet", {Id(), I("VideoWidth", 1920), I("VideoHeight", 1080), D("VideoFPS", 50),
                                         I("VideoInterlace", 3), I("VideoAspectX", 16), I("VideoAspectY", 9),
                                         T("sColorSpace", "NV12")});
  EXPECT_EQ(Journal(), (Calls{zero, zero, zero,
                              kList + ".FormatVideoSet(1,vf=2 fcc=32595559 w=720 h=480 rb=0 il=2 ax=4 ay=3 rate=30 st=1)",
                              zero,
                              kList + ".FormatVideoSet(1,vf=2 fcc=00000000 w=720 h=480 rb=0 il=2 ax=4 ay=3 rate=30 st=1)",
                              zero,
                              kList + ".FormatVideoSet(1,vf=0 fcc=3231564E w=1920 h=1080 rb=0 il=3 ax=16 ay=9 rate=50 st=0)"}));
  EXPECT_EQ(" VideoWidth=1920 VideoHeight=1080 VideoFrameRate=50 VideoAspectX=16 VideoAspectY=9 VideoInterlace=3 "
            "VideoScaleType=0 VideoColorSpace=NV12",
            Str(e.Call("PlaylistVideoFormatPropsGet", {Id(), I("TargetID", -1)})));
  EXPECT_EQ(" VideoWidth=720 VideoHeight=576 VideoFrameRate=25 VideoAspectX=4 VideoAspectY=3 VideoInterlace=1 "
            "VideoScaleType=1 VideoColorSpace=UYVY",
            Str(e.Call("PlaylistVideoFormatPropsGet", {Id(), I("TargetID", 1)})));
  EXPECT_EQ(" VideoWidth=0 VideoHeight=0 VideoFrameRate=0 VideoAspectX=0 VideoAspectY=0 VideoInterlace=0 "
            "VideoScaleType=0 VideoColorSpace=",
            Str(e.Call("PlaylistVideoFormatPropsGet", {Id(), I("TargetID", 17)})));
  struct Find {
    int32_t w, h;
    double rate;
    int32_t result;
  } finds[] = {{-1, -1, -1, 1}, {-1, -1, 29.97, 3}, {1280, 720, 29.97, 4}, {720, 480, 29.97, 0}, {720, 480, 30, 2}};
  for (const Find& f : finds) {
    const CallResult r = e.Call("PlaylistVideoFormatGet", {Id(), I("VideoWidth", f.w), I("VideoHeight", f.h),
                                                           I("VideoAspectX", -1), I("VideoAspectY", -1),
                                                           I("VideoInterlace", -1), D("VideoFrameRate", f.rate)});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(f.result, std::get<int32_t>(r.value)) << f.w << "x" << f.h << "@" << f.rate;
  }
  Journal();
  Ok(e, "PlaylistAudioFormatCustomSet", {Id(), I("Channels", 4), I("Samples", 48000), I("Bits", 24)});
  Ok(e, "PlaylistAudioFormatCustomSet", {Id(), I("Channels", 0), I("Samples", 44100), I("Bits", 16)});
  Ok(e, "PlaylistAudioFormatSet", {Id(), I("TargetID", 1)});
  Ok(e, "PlaylistAudioFormatSet", {Id(), I("TargetID", 9)});
  EXPECT_EQ(Journal(), (Calls{kList + ".PropsSet(object::audio_channels,0,1,2,3)",
                              kList + ".FormatAudioSet(1,ch=0 sr=48000 bits=24 split=0)",
                              kList + ".FormatAudioSet(1,ch=0 sr=44100 bits=16 split=0)",
                              kList + ".FormatAudioSet(1,ch=8 sr=48000 bits=24 split=2)",
                              kList + ".FormatAudioSet(1,ch=0 sr=0 bits=0 split=0)"}));
  EXPECT_FALSE(e.Call("PlaylistAudioFormatSet", {Id(4), I("TargetID", 1)}).ok);
  EXPECT_FALSE(e.Call("PlaylistVideoFormatGetList", {Id(4)}).ok);
  e.Close();
  EXPECT_THAT(e.MainLog(), testing::HasSubstr(": PlaylistAudioFormatSet 0 1\r\n"));
  EXPECT_THAT(e.ObjectLog("playlist-0"), testing::Not(testing::HasSubstr("PlaylistAudioFormatSet")));
  EXPECT_THAT(e.ObjectLog("playlist-0"), testing::HasSubstr(": PlaylistVideoFormatCustomSet 1920 1080 50 3 16 9 NV12\r\n"));
  EXPECT_THAT(e.ObjectLog("playlist-0"), testing::HasSubstr(": PlaylistAudioFormatCustomSet 4\r\n"));
}

TEST_F(PlaylistTest, SaveFrameWritesInsideTheWriteRootsOnly) {
  InProcessEngine e;
  Create(e);
  const fs::path outside = corvane::test::MakeTempDir("outside");
  fs::create_symlink(outside, e.EventDir() / "linkdir");
  { std::ofstream(outside / "target.png") << "old"; }
  fs::create_symlink(outside / "target.png", e.EventDir() / "link.png");
  auto save = [&](const std::string& path) { return e.Call("PlaylistSaveFrame", {Id(), T("Item", path)}); };
  const fs::path shot = e.EventDir() / "shot.png";
  const fs::path gif = e.EventDir() / "shot.gif";
  // No frame yet: nothing written, still success, whatever the form.
  EXPECT_TRUE(save(shot.string()).ok);
  EXPECT_TRUE(save(gif.string()).ok);
  EXPECT_FALSE(fs::exists(shot));
  Ok(e, "PlaylistPropSet", {Id(), T("Key", "fake::frame"), T("Value", "1")});
  // A picture in a form the frame saver does not write: an error that names the forms it does.
  for (const fs::path& unsaved : {gif, e.EventDir() / "shot"}) {
    const CallResult r = save(unsaved.string());
    EXPECT_FALSE(r.ok) << unsaved;
    EXPECT_THAT(r.error, testing::HasSubstr("Not a picture form the engine saves (.png, .jpg, .jpeg or .bmp): " +
                                            unsaved.string()));
    EXPECT_FALSE(fs::exists(unsaved));
  }
  const std::string refused[] = {"shot.png", (outside / "shot.png").string(), (e.EventDir() / "link.png").string(),
                                 (e.EventDir() / "linkdir" / "shot.png").string(),
                                 (e.EventDir() / "missing" / "shot.png").string(), e.EventDir().string() + "/"};
  for (const std::string& path : refused) EXPECT_FALSE(save(path).ok) << path;
  EXPECT_EQ("old", corvane::test::ReadText(outside / "target.png"));
  EXPECT_FALSE(fs::exists(outside / "shot.png"));
  { std::ofstream(shot) << "old"; }
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(save(shot.string()).ok);
  for (const auto& entry : fs::directory_iterator(e.EventDir()))  // no new file left beside it
    EXPECT_NE('.', entry.path().filename().string()[0]) << entry.path();
  std::string rgb;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + shot.string() + "' -f rawvideo -pix_fmt rgb24 -",
                                        &rgb));
  ASSERT_EQ(64u * 32 * 3, rgb.size());
  int wrong = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(&rgb[(y * 64 + x) * 3]);
      wrong += p[0] != 4 * x || p[1] != 8 * y || p[2] != 255 - 4 * x;
    }
  EXPECT_EQ(0, wrong);
  e.Close();
  const std::string log = e.ObjectLog("playlist-0");
  EXPECT_THAT(log, testing::HasSubstr(": ###Err### PlaylistSaveFrame Not an absolute file path: shot.png\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": ###Err### PlaylistSaveFrame File is a symbolic link: "));
  EXPECT_THAT(log, testing::HasSubstr(": ###Err### PlaylistSaveFrame File is outside the folders the engine may write: "));
  EXPECT_THAT(log, testing::HasSubstr(": ###Err### PlaylistSaveFrame FrameVideoSaveToFile 8007065E\r\n"));
}

TEST_F(PlaylistTest, ExternalDurationQueriesOfOnePlaylistTakeTurns) {
  InProcessEngine e;
  Create(e);
  corvane::test::Script(u"ObjectStart", S_OK, 150);  // the second query's open would land here
  auto query = [&](const char* params) {
    return e.Client().CallAsync("PlaylistItemDurationGetExternal",
                                {Id(), T("Item", "clip.mp4"), T("Params", params)});
  };
  auto first = query("duration=1.5");
  auto second = query("duration=2.5");
  const CallResult a = first.get(), b = second.get();
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_EQ(1.5, std::get<double>(a.value));
  EXPECT_EQ(2.5, std::get<double>(b.value));
}

// The property and format operations of live sources, mixers and writers on their fakes: pairs
// under a node, the format choice per kind and slot, the search, the descriptions, the copies
// from a playlist, the audio formats, and the refused IDs.
#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::CallsOf;
using corvane::test::InProcessEngine;
using Calls = std::vector<std::string>;

namespace {

constexpr auto Id = corvane::test::IdArg;
// The int32_t matters: it picks the type of value that the argument carries.
NamedValue Target(int32_t id) { return {"TargetID", id}; }
constexpr auto Str = corvane::test::TextArg;

constexpr auto Text = corvane::test::TextOf;

// Each test runs its own engine and calls operations by name. It checks up to three traces of a
// call: the reply, the calls that reached the fake object (CallsOf), and the lines in the object's
// log.
class PropFormatTest : public ::testing::Test {
 protected:
  // The journal outlives a single engine, so calls left by an earlier test must go first.
  void SetUp() override { corvane::test::JournalReset(); }
  // An engine under a locale with a decimal comma. Descriptions and logs then show 29,5, while the
  // fakes' journal goes on showing 29.5.
  static InProcessEngine::Options Comma() {
    InProcessEngine::Options o;
    o.locale = corvane::test::CommaLocale();
    return o;
  }
  // Makes one object of each kind, so that each has ID 0 in its own table, with an empty Ident
  // that yields names such as engine-live-0. A failed ASSERT leaves only this helper and not the
  // calling test.
  void CreateAll(InProcessEngine& e) {
    for (const char* op : {"LiveCreate", "MixerCreate", "WriterCreate", "PlaylistCreate"})
      ASSERT_TRUE(e.Call(op, {Str("Ident", u"")}).ok) << op;
    // Last, so that the calls made during creation do not appear in the lists the tests compare.
    corvane::test::JournalReset();
  }
  // The arguments of a format search, where -1 leaves a field open. Aspect and interlace are
  // always open here, so only width, height and rate can narrow the result.
  static std::vector<NamedValue> Search(int32_t id, int32_t w, int32_t h, double rate) {
    return {Id(id), {"VideoWidth", w}, {"VideoHeight", h}, {"VideoAspectX", int32_t(-1)},
            {"VideoAspectY", int32_t(-1)}, {"VideoInterlace", int32_t(-1)}, {"VideoFrameRate", rate}};
  }
};

}  // namespace

TEST_F(PropFormatTest, PairsUnderANode) {
  InProcessEngine engine;
  CreateAll(engine);
  // The text is cut at blanks and each piece at its "=". "b=2=3" has two of them and is dropped,
  // and the double blank makes no empty pair, so only n::a and n::c are set.
  ASSERT_TRUE(engine.Call("LivePropSetMultiple", {Id(0), Str("Params", u"a=1  b=2=3 c=4"), Str("Node", u"n")}).ok);
  // "y" has no value and is dropped. An empty node adds no "::" to the key.
  ASSERT_TRUE(engine.Call("WriterPropSetMultiple", {Id(0), Str("Params", u"x=1 y"), Str("Node", u"")}).ok);
  // Blanks only are accepted and set nothing.
  ASSERT_TRUE(engine.Call("LivePropSetMultiple", {Id(0), Str("Params", u"   "), Str("Node", u"n")}).ok);
  ASSERT_TRUE(engine.Call("LivePropClearMultiple", {Id(0), Str("Params", u"k"), Str("Node", u"")}).ok);
  // Together the two clears lead to exactly two removals, k and o::p. The value x plays no part in
  // a removal, and a key may carry its node itself.
  ASSERT_TRUE(engine.Call("LivePropClearMultiple", {Id(0), Str("Params", u"k= o::p=x"), Str("Node", u"")}).ok);
  EXPECT_EQ(CallsOf("engine-live-0"),
            (Calls{"PropsSet(n::a,1)", "PropsSet(n::c,4)", "PropsRemove(k)", "PropsRemove(o::p)"}));
  EXPECT_EQ(CallsOf("engine-writer-0"), (Calls{"PropsSet(x,1)"}));
  // Single settings and reads, on each kind.
  ASSERT_TRUE(engine.Call("MixerPropSet", {Id(0), Str("Key", u"k"), Str("Value", u"v")}).ok);
  EXPECT_EQ(u"v", Text(engine.Call("MixerPropGet", {Id(0), Str("Key", u"k")})));
  // Reads back what the pairs set above, which shows that pairs and single settings share one
  // store. The key n::c in the next line names its node itself.
  EXPECT_EQ(u"1", Text(engine.Call("WriterPropGet", {Id(0), Str("Key", u"x")})));
  EXPECT_EQ(u"4", Text(engine.Call("LivePropGet", {Id(0), Str("Key", u"n::c")})));
  // The reply is a success, but the value must not reach the writer's log, which is checked below.
  ASSERT_TRUE(engine.Call("WriterPropSet", {Id(0), Str("Key", u"srt.passphrase"), Str("Value", u"hush")}).ok);
  engine.Close();
  // The log keeps the text as it was passed, double blank and dropped pair included, not the pairs
  // taken from it.
  EXPECT_THAT(engine.ObjectLog("live-0"), testing::HasSubstr(": LivePropSetMultiple a=1  b=2=3 c=4\r\n"));
  EXPECT_THAT(engine.ObjectLog("mixer-0"), testing::HasSubstr(": MixerPropSet k v\r\n"));
  EXPECT_THAT(engine.ObjectLog("writer-0"), testing::Not(testing::HasSubstr("hush")));
}

TEST_F(PropFormatTest, VideoFormatChoiceSearchAndDescription) {
  InProcessEngine engine(Comma());
  CreateAll(engine);
  // The positions in this list are the numbers that Target takes and a search returns: 1 is PAL, 4
  // is HD720 29.5.
  EXPECT_EQ(std::get<TextList>(engine.Call("MixerVideoFormatGetList", {Id(0)}).value),
            (TextList{u"Custom", u"PAL", u"NTSC", u"HD1080 29", u"HD720 29.5"}));
  // The live source chooses on its input slot unchanged; mixer and writer on the converted
  // format, the mixer clearing it first; "auto" is the default pixel format, "Auto" no name.
  ASSERT_TRUE(engine.Call("LiveVideoFormatSet", {Id(0), Target(2)}).ok);
  // Both calls succeed and differ only in the pixel format: "auto" gives a code of zero, while the
  // unknown "Auto" ends as 59565955, which is UYVY.
  ASSERT_TRUE(engine.Call("MixerVideoFormatSet", {Id(0), Target(1), Str("sColorSpace", u"auto")}).ok);
  ASSERT_TRUE(engine.Call("MixerVideoFormatSet", {Id(0), Target(1), Str("sColorSpace", u"Auto")}).ok);
  ASSERT_TRUE(engine.Call("WriterVideoFormatSet", {Id(0), Target(4), Str("sColorSpace", u"YUY2")}).ok);
  // Position 9 is past the five entries. The reply is still a success, but the object gets no call
  // and the log gets a warning.
  ASSERT_TRUE(engine.Call("WriterVideoFormatSet", {Id(0), Target(9), Str("sColorSpace", u"YUY2")}).ok);
  // The record that clears a slot. In fcc the first letter of the pixel format is the lowest byte,
  // so YUY2 reads 32595559.
  const std::string zero = "FormatVideoSet(1,vf=0 fcc=00000000 w=0 h=0 rb=0 il=0 ax=0 ay=0 rate=0 st=0)";
  // Slot 0 is the input. Its entry passes with its own pixel format and row size, 720 * 2 = 1440,
  // whereas the entries set on slot 1 have rb=0.
  EXPECT_EQ(CallsOf("engine-live-0"),
            (Calls{"FormatVideoSet(0,vf=2 fcc=32595559 w=720 h=480 rb=1440 il=2 ax=4 ay=3 rate=30 st=1)"}));
  // Two settings make four calls, since each one clears the slot first.
  EXPECT_EQ(CallsOf("engine-mixer-0"),
            (Calls{zero, "FormatVideoSet(1,vf=1 fcc=00000000 w=720 h=576 rb=0 il=1 ax=4 ay=3 rate=25 st=1)", zero,
                   "FormatVideoSet(1,vf=1 fcc=59565955 w=720 h=576 rb=0 il=1 ax=4 ay=3 rate=25 st=1)"}));
  EXPECT_EQ(CallsOf("engine-writer-0"),
            (Calls{"FormatVideoSet(1,vf=4 fcc=32595559 w=1280 h=720 rb=0 il=3 ax=16 ay=9 rate=29.5 st=1)"}));
  // Values: the mixer starts from its first entry, the writer from the zero record.
  corvane::test::JournalReset();
  // 0x10010 is 65552, but the object receives ax=16: only the low 16 bits (0x0010) are kept. The
  // log line checked at the end still shows 65552.
  const std::vector<NamedValue> custom = {{"VideoWidth", int32_t(1920)}, {"VideoHeight", int32_t(1080)},
                                          {"VideoFPS", 29.97},           {"VideoInterlace", int32_t(0)},
                                          {"VideoAspectX", int32_t(0x10010)}, {"VideoAspectY", int32_t(9)},
                                          Str("sColorSpace", u"NV12")};
  for (const char* op : {"MixerVideoFormatCustomSet", "WriterVideoFormatCustomSet"}) {
    std::vector<NamedValue> args{Id(0)};
    args.insert(args.end(), custom.begin(), custom.end());
    ASSERT_TRUE(engine.Call(op, args).ok) << op;
  }
  // Both kinds end with the same record, though they start from different ones, because the values
  // passed replace every field in which the starting records could differ.
  const std::string custom1080 = "FormatVideoSet(1,vf=0 fcc=3231564E w=1920 h=1080 rb=0 il=0 ax=16 ay=9 rate=29.97 st=0)";
  EXPECT_EQ(CallsOf("engine-mixer-0"), (Calls{zero, custom1080}));
  EXPECT_EQ(CallsOf("engine-writer-0"), (Calls{zero, custom1080}));
  // Search from index 1; rates by integer part; a list of one entry has no candidate.
  const auto find = [&](const char* op, const std::vector<NamedValue>& args) {
    // An error reply becomes -100, so it cannot be taken for 0, which means no match, or for a
    // position.
    const CallResult r = engine.Call(op, args);
    return r.ok ? std::get<int32_t>(r.value) : -100;
  };
  EXPECT_EQ(1, find("LiveVideoFormatGet", Search(0, -1, -1, -1.0)));
  EXPECT_EQ(3, find("LiveVideoFormatGet", Search(0, 1920, -1, 29.97)));
  EXPECT_EQ(4, find("WriterVideoFormatGet", Search(0, -1, 720, 29.0)));
  // The size fits entry 3, but 59 is not 29, so nothing matches.
  EXPECT_EQ(0, find("WriterVideoFormatGet", Search(0, 1920, 1080, 59.94)));
  // This property cuts the fake's list to a single entry. It is set back to -1 below, because the
  // description of entry 4 of the same live source needs the full list.
  ASSERT_TRUE(engine.Call("LivePropSet", {Id(0), Str("Key", u"fake::formats"), Str("Value", u"1")}).ok);
  EXPECT_EQ(0, find("LiveVideoFormatGet", Search(0, -1, -1, -1.0)));
  ASSERT_TRUE(engine.Call("LivePropSet", {Id(0), Str("Key", u"fake::formats"), Str("Value", u"-1")}).ok);
  // Descriptions of the converted format: an entry, the current one, a refused one.
  const auto describe = [&](const char* op, int32_t target) { return Text(engine.Call(op, {Id(0), Target(target)})); };
  EXPECT_EQ(u" VideoWidth=720 VideoHeight=576 VideoFrameRate=25 VideoAspectX=4 VideoAspectY=3 VideoInterlace=1 "
            u"VideoScaleType=1 VideoColorSpace=UYVY",
            describe("MixerVideoFormatPropsGet", 1));
  EXPECT_EQ(u" VideoWidth=1280 VideoHeight=720 VideoFrameRate=29,5 VideoAspectX=16 VideoAspectY=9 VideoInterlace=3 "
            u"VideoScaleType=1 VideoColorSpace=NV12",
            describe("LiveVideoFormatPropsGet", 4));
  // Position -1 asks for the current format, here the custom one set above.
  EXPECT_EQ(u" VideoWidth=1920 VideoHeight=1080 VideoFrameRate=29,97 VideoAspectX=16 VideoAspectY=9 "
            u"VideoInterlace=0 VideoScaleType=0 VideoColorSpace=NV12",
            describe("WriterVideoFormatPropsGet", -1));
  // A pixel format code of zero has no name, so the text ends right after the "=".
  EXPECT_TRUE(describe("MixerVideoFormatPropsGet", 0).ends_with(u" VideoColorSpace="));
  // A position the object refuses reads the zero record, as every description does.
  const std::u16string zeros = u" VideoWidth=0 VideoHeight=0 VideoFrameRate=0 VideoAspectX=0 VideoAspectY=0 "
                              u"VideoInterlace=0 VideoScaleType=0 VideoColorSpace=";
  for (const char* op : {"LiveVideoFormatPropsGet", "MixerVideoFormatPropsGet", "WriterVideoFormatPropsGet"})
    EXPECT_EQ(zeros, describe(op, 9)) << op;
  engine.Close();
  const std::string writerLog = engine.ObjectLog("writer-0");
  // Only the setting warns about position 9. The search without a match and the description of
  // position 9 leave just their own line.
  EXPECT_THAT(writerLog, testing::HasSubstr(": WARNING !!! WriterVideoFormatSet 9 YUY2: no such format\r\n"));
  // A search writes its own line only, a match or none.
  EXPECT_THAT(writerLog, testing::HasSubstr(": WriterVideoFormatGet \r\n"));
  EXPECT_EQ(std::string::npos, writerLog.find("WriterVideoFormatGet: no format matches"));
  EXPECT_THAT(writerLog, testing::HasSubstr(": WriterVideoFormatPropsGet 9\r\n"));
  EXPECT_EQ(std::string::npos, writerLog.find("WriterVideoFormatPropsGet 9: no such format"));
  EXPECT_EQ(std::string::npos, engine.ObjectLog("mixer-0").find("MixerVideoFormatPropsGet 9: no such format"));
  // The log shows the arguments as they came in, with the locale's comma in the rate and the
  // aspect not yet cut to 16 bits.
  EXPECT_THAT(engine.ObjectLog("mixer-0"), testing::HasSubstr(": MixerVideoFormatCustomSet 1920 1080 29,97 0 65552 9 NV12\r\n"));
  EXPECT_THAT(engine.ObjectLog("live-0"), testing::HasSubstr(": LiveVideoFormatGet \r\n"));
}

TEST_F(PropFormatTest, AudioFormatsAndCopiesFromAPlaylist) {
  InProcessEngine engine;
  CreateAll(engine);
  // Gives the playlist formats that differ from what a new mixer would show, so that the copies
  // below can be told apart. The journal is then cleared, to leave only the calls the copies
  // cause.
  ASSERT_TRUE(engine.Call("PlaylistVideoFormatSet", {Id(0), Target(3), Str("sColorSpace", u"")}).ok);
  ASSERT_TRUE(engine.Call("PlaylistAudioFormatSet", {Id(0), Target(1)}).ok);
  corvane::test::JournalReset();
  // The copy sets the playlist's entry 3 without the clearing call that MixerVideoFormatSet makes
  // first.
  ASSERT_TRUE(engine.Call("MixerVideoFormatCopyPlaylist", {Id(0), Target(0), Str("sColorSpace", u"auto")}).ok);
  ASSERT_TRUE(engine.Call("MixerAudioFormatCopyPlaylist", {Id(0), Target(0)}).ok);
  // A mixer does not get the channel count in the format. Four channels become the property
  // "0,1,2,3", and the format that follows has ch=0.
  ASSERT_TRUE(engine.Call("MixerAudioFormatCustomSet",
                          {Id(0), {"Channels", int32_t(4)}, {"Samples", int32_t(48000)}, {"Bits", int32_t(16)}})
                  .ok);
  // With zero channels no channel property is set, only the format.
  ASSERT_TRUE(engine.Call("MixerAudioFormatCustomSet",
                          {Id(0), {"Channels", int32_t(0)}, {"Samples", int32_t(44100)}, {"Bits", int32_t(16)}})
                  .ok);
  ASSERT_TRUE(engine.Call("MixerAudioFormatSet", {Id(0), Target(0)}).ok);
  EXPECT_EQ(CallsOf("engine-mixer-0"),
            (Calls{"FormatVideoSet(1,vf=3 fcc=00000000 w=1920 h=1080 rb=0 il=3 ax=16 ay=9 rate=29 st=1)",
                   "FormatAudioSet(1,ch=8 sr=48000 bits=24 split=2)", "PropsSet(object::audio_channels,0,1,2,3)",
                   "FormatAudioSet(1,ch=0 sr=48000 bits=16 split=0)", "FormatAudioSet(1,ch=0 sr=44100 bits=16 split=0)",
                   "FormatAudioSet(1,ch=2 sr=48000 bits=16 split=0)"}));
  // Unlike the mixer, a writer gets the count in the format itself, as ch=4, and no property.
  ASSERT_TRUE(engine.Call("WriterAudioFormatCustomSet",
                          {Id(0), {"Channels", int32_t(4)}, {"Samples", int32_t(48000)}, {"Bits", int32_t(24)}})
                  .ok);
  ASSERT_TRUE(engine.Call("LiveAudioFormatSet", {Id(0), Target(1)}).ok);
  // Refused like a video position outside the list: a successful reply, no call and a warning in
  // the log.
  ASSERT_TRUE(engine.Call("LiveAudioFormatSet", {Id(0), Target(5)}).ok);
  EXPECT_EQ(CallsOf("engine-writer-0"), (Calls{"FormatAudioSet(1,ch=4 sr=48000 bits=24 split=0)"}));
  EXPECT_EQ(CallsOf("engine-live-0"), (Calls{"FormatAudioSet(0,ch=8 sr=48000 bits=24 split=2)"}));
  // A copy from a missing playlist and every operation on a missing object are error replies.
  EXPECT_FALSE(engine.Call("MixerAudioFormatCopyPlaylist", {Id(0), Target(4)}).ok);
  // ID 1 is the first past the single object of each kind, and -1 lies below the table.
  for (int32_t bad : {1, -1}) {
    for (const char* op : {"LivePropGet", "MixerPropGet", "WriterPropGet"})
      EXPECT_FALSE(engine.Call(op, {Id(bad), Str("Key", u"k")}).ok) << op;
    for (const char* op : {"LiveVideoFormatGetList", "MixerVideoFormatGetList", "WriterVideoFormatGetList"})
      EXPECT_FALSE(engine.Call(op, {Id(bad)}).ok) << op;
    for (const char* op : {"LiveAudioFormatSet", "MixerAudioFormatSet", "WriterAudioFormatSet", "LiveVideoFormatSet"})
      EXPECT_FALSE(engine.Call(op, {Id(bad), Target(0)}).ok) << op;
  }
  engine.Close();
  // The line of the custom audio format names only the channel count.
  EXPECT_THAT(engine.ObjectLog("mixer-0"), testing::HasSubstr(": MixerAudioFormatCustomSet 4\r\n"));
  EXPECT_THAT(engine.ObjectLog("live-0"), testing::HasSubstr(": WARNING !!! LiveAudioFormatSet 5: no such format\r\n"));
}

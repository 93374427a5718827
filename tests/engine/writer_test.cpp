// The Writer family and its configuration on the fake writer: starts only with a target, the
// link by plain sender name, the slow and the fast close, the statistics, the choice lists, the
// parameter descriptions in URL form, and the masked lines.
#include <chrono>

#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::CallsOf;
using corvane::test::InProcessEngine;
using Calls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto Id = corvane::test::IdArg;
NamedValue Target(int32_t id) { return {"TargetID", id}; }
constexpr auto Str = corvane::test::TextArg;

constexpr auto Text = corvane::test::TextOf;
TextList List(const CallResult& r) { return r.ok ? std::get<TextList>(r.value) : TextList{u"<error>"}; }

class WriterFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }
  static void Create(InProcessEngine& e) {
    for (const char* op : {"WriterCreate", "WriterCreate", "PlaylistCreate", "LiveCreate", "MixerCreate"})
      ASSERT_TRUE(e.Call(op, {Str("Ident", u"")}).ok) << op;
    corvane::test::JournalReset();
  }
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
};

}  // namespace

TEST_F(WriterFamilyTest, StartsNeedATargetAndLinksUsePlainNames) {
  InProcessEngine engine;
  Create(engine);
  ASSERT_TRUE(engine.Call("WriterStartLive", {Id(0), Target(0)}).ok);
  ASSERT_TRUE(engine.Call("WriterStartLink", {Id(0), Str("TargetLink", u"main-out")}).ok);
  EXPECT_TRUE(CallsOf("engine-writer-0").empty());
  ASSERT_TRUE(engine.Call("WriterNameSet", {Id(0), Str("Name", u"srt://host:9000?passphrase=abc"),
                                            Str("Config", u"format=mpegts")}).ok);
  ASSERT_TRUE(engine.Call("WriterNameSet", {Id(1), Str("Name", u"rtmp://user:key@host/app"), Str("Config", u"")}).ok);
  ASSERT_TRUE(engine.Call("WriterStartPlaylist", {Id(0), Target(0)}).ok);
  ASSERT_TRUE(engine.Call("WriterStartMixer", {Id(0), Target(0)}).ok);
  ASSERT_TRUE(engine.Call("WriterFormatSet", {Id(0), Target(1)}).ok);
  ASSERT_TRUE(engine.Call("WriterStartLink", {Id(0), Str("TargetLink", u"main-out")}).ok);
  ASSERT_TRUE(engine.Call("WriterStartLink", {Id(0), Str("TargetLink", u"ts://main-out")}).ok);
  EXPECT_EQ(CallsOf("engine-writer-0"),
            (Calls{"ConfigSetAll(format=mpegts)", "WriterNameSet(srt://host:9000?passphrase=abc,format=mpegts)",
                   "ObjectStart(source)",
                   "ObjectStart(source)", "ConfigSet(format,mpegts)", "SendersGet(main-out)", "ObjectStart(source)",
                   "SendersGet(ts://main-out)"}));
  // Sources missing from their tables are refused.
  EXPECT_FALSE(engine.Call("WriterStartPlaylist", {Id(0), Target(5)}).ok);
  EXPECT_FALSE(engine.Call("WriterStartLive", {Id(0), Target(-1)}).ok);
  engine.Close();
  const std::string log0 = engine.ObjectLog("writer-0"), log1 = engine.ObjectLog("writer-1");
  EXPECT_THAT(log0, testing::HasSubstr(": WriterStartLive 0\r\n"));
  EXPECT_THAT(log0, testing::HasSubstr(": WriterNameSet srt://host:9000?passphrase=*** format=mpegts\r\n"));
  EXPECT_THAT(log0, testing::HasSubstr(": WriterStartLink main-out format=mpegts\r\n"));
  EXPECT_EQ(log0.find("WriterStartLink main-out \r\n"), std::string::npos);  // not before the target
  EXPECT_THAT(log1, testing::HasSubstr(": WriterNameSet rtmp://***@host/app \r\n"));
  EXPECT_EQ(log0.find("abc"), std::string::npos);
}

TEST_F(WriterFamilyTest, SlowAndFastCloseAndStatistics) {
  InProcessEngine engine;
  Create(engine);
  ASSERT_TRUE(engine.Call("WriterNameSet", {Id(0), Str("Name", u"out.ts"), Str("Config", u"")}).ok);
  EXPECT_EQ(u"", Text(engine.Call("WriterStatsGet", {Id(0)})));  // idle
  ASSERT_TRUE(engine.Call("WriterStartPlaylist", {Id(0), Target(0)}).ok);
  CComPtr<IVxWriter> writer = engine.Server().Writers().oTsWriter.Get(0);
  for (auto [key, value] : {std::pair{u"stat::video", u"1920x1080 50p"}, {u"stat::audio", u"48000/2"},
                            {u"stat::total::video_len", u"10"}, {u"stat::elapsed", u"9"}, {u"stat::fps_avg", u"50"}})
    corvane::engine::TEngineServer::PropSet(writer, key, value);
  EXPECT_EQ(u"VideoFormat=1920x1080+50p Duration=10 Elapsed=9 FPSDesired= FPSAverage=50 Skipped= Breaks= Buffer= "
            u"Colors= HDR= AudioFormat=48000%2F2",
            Text(engine.Call("WriterStatsGet", {Id(0)})));
  // A writer that closes at once: the settling pause only; the closed writer stays for its
  // statistics, which are empty now.
  auto t0 = Clock::now();
  ASSERT_TRUE(engine.Call("WriterClose", {Id(0), {"Fast", false}}).ok);
  const double quick = Seconds(Clock::now() - t0);
  EXPECT_GE(quick, 0.5);
  EXPECT_LT(quick, 2.0);
  EXPECT_EQ(u"", Text(engine.Call("WriterStatsGet", {Id(0)})));
  EXPECT_EQ(CallsOf("engine-writer-0").back(), "ObjectClose()");
  // One that never closes in time: every poll, then the pause (about 4.5 s).
  ASSERT_TRUE(engine.Call("WriterPropSet", {Id(1), Str("Key", u"fake::close_ms"), Str("Value", u"60000")}).ok);
  t0 = Clock::now();
  ASSERT_TRUE(engine.Call("WriterClose", {Id(1), {"Fast", false}}).ok);
  const double slow = Seconds(Clock::now() - t0);
  EXPECT_GE(slow, 4.4);
  EXPECT_LT(slow, 8.0);
  // After a fast close every operation, another close too, is an error reply.
  writer.Release();
  corvane::test::JournalReset();
  ASSERT_TRUE(engine.Call("WriterClose", {Id(0), {"Fast", true}}).ok);
  EXPECT_EQ(CallsOf("engine-writer-0"), (Calls{"~()"}));
  EXPECT_FALSE(engine.Call("WriterClose", {Id(0), {"Fast", true}}).ok);
  EXPECT_FALSE(engine.Call("WriterClose", {Id(0), {"Fast", false}}).ok);
  EXPECT_FALSE(engine.Call("WriterStatsGet", {Id(0)}).ok);
  EXPECT_FALSE(engine.Call("WriterNameSet", {Id(0), Str("Name", u"a"), Str("Config", u"")}).ok);
  EXPECT_FALSE(engine.Call("WriterStartLink", {Id(0), Str("TargetLink", u"main-out")}).ok);
  EXPECT_FALSE(engine.Call("WriterFormatGet", {Id(0)}).ok);
  EXPECT_FALSE(engine.Call("WriterPropGet", {Id(0), Str("Key", u"k")}).ok);
  EXPECT_EQ(u"", Text(engine.Call("WriterStatsGet", {Id(9)})));
}

TEST_F(WriterFamilyTest, ConfigurationChoicesAndParameters) {
  InProcessEngine engine;
  Create(engine);
  EXPECT_EQ(List(engine.Call("WriterFormatGetList", {Id(0)})), (TextList{u"mp4", u"mpegts", u"flv"}));
  EXPECT_EQ(List(engine.Call("WriterVideoCodecGetList", {Id(0)})), (TextList{u"libx264", u"mpeg2video"}));
  EXPECT_EQ(List(engine.Call("WriterAudioCodecGetList", {Id(0)})), (TextList{u"aac", u"mp2"}));
  // Without a chosen codec the bitrate and extensions have no set to read.
  EXPECT_FALSE(engine.Call("WriterVideoBitrateGet", {Id(0)}).ok);
  EXPECT_FALSE(engine.Call("WriterExtensionsGet", {Id(0)}).ok);
  EXPECT_EQ(List(engine.Call("WriterConfigGetList", {Id(0), Str("Node", u"format::video")})), TextList{});
  EXPECT_EQ(u"", Text(engine.Call("WriterConfigGet", {Id(0), Str("Node", u"format::video"), Str("Param", u"b")})));
  const auto index = [&](const char* op) { return std::get<int32_t>(engine.Call(op, {Id(0)}).value); };
  ASSERT_TRUE(engine.Call("WriterFormatSet", {Id(0), Target(2)}).ok);
  ASSERT_TRUE(engine.Call("WriterVideoCodecSet", {Id(0), Target(1)}).ok);
  ASSERT_TRUE(engine.Call("WriterAudioCodecSet", {Id(0), Target(0)}).ok);
  EXPECT_EQ(2, index("WriterFormatGet"));
  EXPECT_EQ(1, index("WriterVideoCodecGet"));
  EXPECT_EQ(0, index("WriterAudioCodecGet"));
  EXPECT_EQ(u"flv", Text(engine.Call("WriterFormatNameGet", {Id(0)})));
  EXPECT_EQ(u"mp4,m4v", Text(engine.Call("WriterExtensionsGet", {Id(0)})));
  // A chosen name missing from the list answers 0, as the first entry does.
  CComQIPtr<IVzAdivod> config(engine.Server().Writers().oTsWriter.Get(0));
  CComPtr<IVxAttributes> unused;
  config->ConfigSet(CComBSTR(u"format"), CComBSTR(u"weird"), &unused);
  EXPECT_EQ(0, index("WriterFormatGet"));
  // Bitrates and parameters.
  EXPECT_EQ(u"1M", Text(engine.Call("WriterVideoBitrateGet", {Id(0)})));
  ASSERT_TRUE(engine.Call("WriterVideoBitrateSet", {Id(0), Str("Bitrate", u"6M")}).ok);
  ASSERT_TRUE(engine.Call("WriterAudioBitrateSet", {Id(0), Str("Bitrate", u"128k")}).ok);
  EXPECT_EQ(u"6M", Text(engine.Call("WriterVideoBitrateGet", {Id(0)})));
  EXPECT_EQ(u"128k", Text(engine.Call("WriterAudioBitrateGet", {Id(0)})));
  ASSERT_TRUE(engine.Call("WriterConfigSet", {Id(0), Str("Node", u"format::video"), Str("Param", u"b"),
                                              Str("Value", u"4M")}).ok);
  EXPECT_EQ(u"4M", Text(engine.Call("WriterConfigGet", {Id(0), Str("Node", u"format::video"), Str("Param", u"b")})));
  const TextList entries = List(engine.Call("WriterConfigGetList", {Id(0), Str("Node", u"format::video")}));
  ASSERT_EQ(2u, entries.size());
  // The six values in the URL form, as Python's quote_plus writes them.
  std::string help, value;
  ASSERT_TRUE(corvane::test::RunCommand(
      "python3 -c \"import urllib.parse as u; print(u.quote_plus('Bit rate (bits/s)', safe=\\\"!$'()*-._@\\\"))\"", &help));
  ASSERT_TRUE(corvane::test::RunCommand(
      "python3 -c \"import urllib.parse as u; print(u.quote_plus('a b=c', safe=\\\"!$'()*-._@\\\"))\"", &value));
  const auto trim = [](std::string s) { return s.substr(0, s.find_last_not_of("\r\n") + 1); };
  EXPECT_EQ("Bit+rate+(bits%2Fs)", trim(help));
  EXPECT_EQ(entries[0], corvane::win::ToUtf16("Param=b Value=4M ParamType=string Default=1M Options= Help=" + trim(help)));
  EXPECT_EQ(entries[1], corvane::win::ToUtf16("Param=preset Value=" + trim(value) + " ParamType=string Default=" +
                                              trim(value) + " Options=fast%7Cslow Help=Encoder+preset"));
  // Removal of one parameter and of every described one; the whole line.
  corvane::test::JournalReset();
  ASSERT_TRUE(engine.Call("WriterConfigRemove", {Id(0), Str("Node", u"format::video"), Str("Param", u"b")}).ok);
  ASSERT_TRUE(engine.Call("WriterConfigRemoveAll", {Id(0), Str("Node", u"format::video")}).ok);
  ASSERT_TRUE(engine.Call("WriterConfigRemoveAll", {Id(0), Str("Node", u"nothing")}).ok);
  EXPECT_EQ(CallsOf("engine-writer-0:format::video"),
            (Calls{"AttributesRemove(b)", "AttributesRemove(b)", "AttributesRemove(preset)"}));
  EXPECT_EQ(u"format=weird format::audio=aac format::video=mpeg2video",
            Text(engine.Call("WriterConfigGetString", {Id(0)})));
  ASSERT_TRUE(engine.Call("WriterConfigSetString", {Id(0), Str("Config", u"srt.passphrase=hush")}).ok);
  ASSERT_TRUE(engine.Call("WriterConfigSet", {Id(0), Str("Node", u"format"), Str("Param", u"passphrase"),
                                              Str("Value", u"hush")}).ok);
  EXPECT_EQ(CallsOf("engine-writer-0").back(), "ConfigSetAll(srt.passphrase=hush)");
  engine.Close();
  const std::string log = engine.ObjectLog("writer-0");
  EXPECT_THAT(log, testing::HasSubstr(": WriterConfigSet format::video b=4M\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": WriterFormatGetList \r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": WriterVideoCodecSet 1\r\n"));
  EXPECT_EQ(log.find("hush"), std::string::npos) << log;
}

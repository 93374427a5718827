// The Live family on the fake live source: IDs and names, the nested stream's replacement step by
// step, the device choice tables, the statistics source, the refused IDs, and the masked lines.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <dirent.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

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
constexpr auto Str = corvane::test::TextArg;

int32_t Create(InProcessEngine& e, const char16_t* ident = u"") {
  const CallResult r = e.Call("LiveCreate", {Str("Ident", ident)});
  EXPECT_TRUE(r.ok) << r.error;
  return r.ok ? std::get<int32_t>(r.value) : -1;
}

constexpr auto Text = corvane::test::TextOf;

class LiveFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }
};

}  // namespace

TEST_F(LiveFamilyTest, IdsNamesAndClose) {
  InProcessEngine engine;
  EXPECT_EQ(0, Create(engine));
  EXPECT_EQ(1, Create(engine));
  EXPECT_EQ(CallsOf("engine-live-1"), (Calls{"ObjectCallbackSet(sink,1)"}));
  corvane::test::JournalReset();
  ASSERT_TRUE(engine.Call("LiveClose", {Id(0)}).ok);
  EXPECT_EQ(CallsOf("engine-live-0"), (Calls{"ObjectCallbackSet(none,0)", "ObjectNameSet(tr-live-closed-0)"}));
  EXPECT_EQ(CallsOf("tr-live-closed-0"), (Calls{"ObjectClose()", "~()"}));
  EXPECT_EQ(2, Create(engine));
  // A closed, never created or negative ID: an error reply (a second LiveClose too), except the
  // stream's name (empty).
  for (int32_t bad : {0, -1, 7}) {
    SCOPED_TRACE(bad);
    corvane::test::JournalReset();
    EXPECT_FALSE(engine.Call("LiveClose", {Id(bad)}).ok);
    EXPECT_EQ(u"", Text(engine.Call("LiveLinkNameGet", {Id(bad)})));
    EXPECT_FALSE(engine.Call("LiveStart", {Id(bad)}).ok);
    EXPECT_FALSE(engine.Call("LiveStartStream", {Id(bad), Str("URL", u"udp://127.0.0.1:1234")}).ok);
    EXPECT_FALSE(engine.Call("LiveStatsGet", {Id(bad)}).ok);
    EXPECT_FALSE(engine.Call("LiveVideoDeviceGetList", {Id(bad)}).ok);
    EXPECT_FALSE(engine.Call("LiveVideoDeviceSet", {Id(bad), {"TargetID", int32_t(1)}}).ok);
    EXPECT_FALSE(engine.Call("LiveAudioDeviceSet", {Id(bad), {"TargetID", int32_t(1)}, {"NoAudio", false}}).ok);
    EXPECT_TRUE(corvane::test::JournalLines().empty());
  }
  engine.Close();
  const std::string log = engine.ObjectLog("live-1");
  EXPECT_NE(log.find(": LiveCreate engine-live-1"), std::string::npos) << log;
}

TEST_F(LiveFamilyTest, SecondStreamReplacesTheFirst) {
  InProcessEngine engine;
  for (int i = 0; i < 4; ++i) Create(engine);
  EXPECT_EQ(u"", Text(engine.Call("LiveLinkNameGet", {Id(3)})));
  corvane::test::JournalReset();
  ASSERT_TRUE(engine.Call("LiveStartStream", {Id(3), Str("URL", u"udp://127.0.0.1:5000")}).ok);
  EXPECT_EQ(u"tr-live-stream-3-1", Text(engine.Call("LiveLinkNameGet", {Id(3)})));
  ASSERT_TRUE(engine.Call("LiveStartStream", {Id(3), Str("URL", u"udp://127.0.0.1:5001")}).ok);
  EXPECT_EQ(u"tr-live-stream-3-2", Text(engine.Call("LiveLinkNameGet", {Id(3)})));
  const std::string params = "network.show_attempts=false network.open_async=true network.reconnect=true";
  EXPECT_EQ(CallsOf("tr-live-stream-3-1"),
            (Calls{"ObjectCallbackSet(sink,3)", "FileNameSet(udp://127.0.0.1:5000," + params + ")",
                   "ObjectStart(none)", "FilePlayStart()", "PropsSet(network.reconnect,false)", "FilePlayStop(0)",
                   "FilePlayStop(0)", "ObjectCallbackSet(none,0)", "ObjectNameSet(tr-live-nest-closed-3)"}));
  EXPECT_EQ(CallsOf("tr-live-nest-closed-3"), (Calls{"ObjectClose()", "~()"}));
  EXPECT_EQ(CallsOf("tr-live-stream-3-2"),
            (Calls{"ObjectCallbackSet(sink,3)", "FileNameSet(udp://127.0.0.1:5001," + params + ")",
                   "ObjectStart(none)", "FilePlayStart()"}));
  // The second stream is made only after the first is closed; the live source takes each.
  const std::vector<std::string> lines = corvane::test::JournalLines();
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("tr-live-nest-closed-3.ObjectClose()"), at("file#1.ObjectNameSet(tr-live-stream-3-2)"));
  EXPECT_EQ(CallsOf("engine-live-3"), (Calls{"ObjectStart(source)", "ObjectStart(source)"}));
  // LiveStart returns the source to its device, closing the stream; the generation goes on.
  corvane::test::JournalReset();
  ASSERT_TRUE(engine.Call("LiveStart", {Id(3)}).ok);
  EXPECT_EQ(u"", Text(engine.Call("LiveLinkNameGet", {Id(3)})));
  EXPECT_EQ(CallsOf("engine-live-3"), (Calls{"ObjectStart(none)"}));
  ASSERT_TRUE(engine.Call("LiveStartStream", {Id(3), Str("URL", u"udp://127.0.0.1:5002")}).ok);
  EXPECT_EQ(u"tr-live-stream-3-3", Text(engine.Call("LiveLinkNameGet", {Id(3)})));
  // LiveClose closes the stream first.
  corvane::test::JournalReset();
  ASSERT_TRUE(engine.Call("LiveClose", {Id(3)}).ok);
  EXPECT_EQ(CallsOf("tr-live-nest-closed-3"), (Calls{"ObjectClose()", "~()"}));
  EXPECT_EQ(u"", Text(engine.Call("LiveLinkNameGet", {Id(3)})));
  // Secrets of stream addresses stay out of the log.
  ASSERT_TRUE(engine.Call("LiveStartStream", {Id(2), Str("URL", u"srt://host:9000?passphrase=abc")}).ok);
  ASSERT_TRUE(engine.Call("LiveStartStream", {Id(2), Str("URL", u"rtmp://user:key@host/app")}).ok);
  engine.Close();
  const std::string log3 = engine.ObjectLog("live-3"), log2 = engine.ObjectLog("live-2");
  EXPECT_NE(log3.find(": LiveStartStream tr-live-stream-3-2 udp://127.0.0.1:5001\r\n"), std::string::npos) << log3;
  EXPECT_NE(log3.find(": LiveStart\r\n"), std::string::npos) << log3;
  EXPECT_NE(log2.find("tr-live-stream-2-1 srt://host:9000?passphrase=***\r\n"), std::string::npos) << log2;
  EXPECT_NE(log2.find("tr-live-stream-2-2 rtmp://***@host/app\r\n"), std::string::npos) << log2;
  EXPECT_EQ(log2.find("abc"), std::string::npos);
  EXPECT_EQ(log2.find("user:key"), std::string::npos);
}

TEST_F(LiveFamilyTest, DeviceListsAndChoices) {
  InProcessEngine engine;
  Create(engine);
  const auto list = [&](const char* op) {
    const CallResult r = engine.Call(op, {Id(0)});
    return r.ok ? std::get<TextList>(r.value) : TextList{u"<error>"};
  };
  EXPECT_EQ(list("LiveVideoDeviceGetList"), (TextList{u"<None>", u"Camera 1", u"Camera 2"}));
  EXPECT_EQ(list("LiveVideoDeviceGetLineList"), (TextList{u"SDI", u"HDMI"}));
  EXPECT_EQ(list("LiveAudioDeviceGetList"), (TextList{u"<No External Audio>", u"Mic 1", u"Mic 2"}));
  struct Case {
    const char* op;
    std::vector<NamedValue> args;
    Calls calls;
  } cases[] = {
      {"LiveVideoDeviceSet", {{"TargetID", int32_t(-1)}}, {"DeviceSet(video,<None>,)"}},
      {"LiveVideoDeviceSet", {{"TargetID", int32_t(2)}}, {"DeviceSet(video,Camera 2,)"}},
      {"LiveVideoDeviceSetLink", {Str("TargetLink", u"main-out")}, {"DeviceSet(tslink,ts://main-out,)"}},
      {"LiveVideoDeviceSetLine", {{"TargetID", int32_t(1)}}, {"DeviceSet(video::line-in,HDMI,)"}},
      {"LiveVideoDeviceSetLineName", {Str("TargetName", u"SDI 2")}, {"DeviceSet(video::line-in,SDI 2,)"}},
      {"LiveAudioDeviceSet",
       {{"TargetID", int32_t(-1)}, {"NoAudio", true}},
       {"DeviceSet(audio,<No Audio>,)", "DeviceSet(ext_audio,<No External Audio>,)"}},
      {"LiveAudioDeviceSet",
       {{"TargetID", int32_t(0)}, {"NoAudio", true}},
       {"DeviceSet(audio,<From Video>,)", "DeviceSet(ext_audio,<No External Audio>,)"}},
      {"LiveAudioDeviceSet",
       {{"TargetID", int32_t(2)}, {"NoAudio", false}},
       {"DeviceSet(audio,<No Audio>,)", "DeviceSet(ext_audio,Mic 2,)"}},
      {"LiveAudioDeviceSet", {{"TargetID", int32_t(-2)}, {"NoAudio", false}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    corvane::test::JournalReset();
    std::vector<NamedValue> args{Id(0)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(engine.Call(c.op, args).ok);
    EXPECT_EQ(CallsOf("engine-live-0"), c.calls);
  }
  engine.Close();
  const std::string log = engine.ObjectLog("live-0");
  for (const char* line : {": LiveVideoDeviceGetList \r\n", ": LiveVideoDeviceSet -1\r\n",
                           ": LiveVideoDeviceSetLink main-out\r\n", ": LiveAudioDeviceSet -2\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(LiveFamilyTest, StatisticsFromTheRunningSourceOrItsStream) {
  InProcessEngine engine;
  Create(engine);
  corvane::engine::TEngineServer& server = engine.Server();
  const auto stats = [&] { return Text(engine.Call("LiveStatsGet", {Id(0)})); };
  const auto set = [](IUnknown* object, const char16_t* key, const char16_t* value) {
    corvane::engine::TEngineServer::PropSet(object, key, value);
  };
  // Stopped, no stream: empty, or a blank and the sinks' frame text.
  EXPECT_EQ(u"", stats());
  server.Lives().oTsLiveFrame.At(0)->Set(u"Out-0=-6");
  EXPECT_EQ(u" Out-0=-6", stats());
  // A stream that runs and reports a format gives the pairs; a running source goes first.
  ASSERT_TRUE(engine.Call("LiveStartStream", {Id(0), Str("URL", u"udp://127.0.0.1:5000")}).ok);
  CComPtr<IVxFile> stream = server.Lives().oTsLiveNestFile.Get(0);
  ASSERT_TRUE(stream);
  set(stream, u"stat::video", u"1920x1080 50p a=b");
  set(stream, u"stat::audio", u"48kHz 2ch");
  set(stream, u"stat::elapsed", u"1.5");
  EXPECT_EQ(u"VideoFormat=1920x1080+50p+a%3Db Elapsed=1.5 FPSAverage= FPSDesired= Breaks= Jitter= Colors= HDR= "
            u"AudioFormat=48kHz+2ch Out-0=-6",
            stats());
  CComPtr<IVxDevice> live = server.Lives().oTsLive.Get(0);
  set(live, u"stat::video", u"720x576");
  EXPECT_EQ(0u, stats().find(u"VideoFormat=1920x1080"));  // the source is stopped
  set(live, u"fake::state", u"3");  // running
  EXPECT_EQ(0u, stats().find(u"VideoFormat=720x576 Elapsed= "));
}

namespace {

// The stream's encoding: a test picture and tone as MPEG-TS.
std::vector<std::string> EncodingArgs(int seconds) {
  return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
          "sine=frequency=1000:sample_rate=48000", "-t", std::to_string(seconds), "-c:v", "mpeg2video", "-g", "12",
          "-c:a", "mp2", "-ac", "2", "-f", "mpegts"};
}

// "width,height,rate" of the stream's encoding as ffprobe reads it from a file.
std::string ProbeSameEncoding() {
  const std::filesystem::path file = corvane::test::MakeTempDir("probe") / "same.ts";
  std::string command = "ffmpeg -nostdin -loglevel error -y";
  for (const std::string& a : EncodingArgs(1)) command += " " + a;
  corvane::test::RunCommand(command + " '" + file.string() + "'");
  std::string out;
  corvane::test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate -of csv=p=0 '" +
                                file.string() + "'",
                            &out);
  std::smatch m;
  return std::regex_search(out, m, std::regex(R"(\d+,\d+,\d+/\d+)")) ? m.str() : out;
}

// "<id>:<name>" of every thread of this process.
std::set<std::string> ThreadNames() {
  std::set<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return names;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(std::string(entry->d_name) + ":" + name);
  }
  closedir(tasks);
  return names;
}

// ffmpeg sending the stream over UDP to the loopback, in real time, until killed.
class UdpSender {
 public:
  UdpSender(uint16_t port, int seconds) {
    const std::string url = "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316";
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re"};
    for (const std::string& a : EncodingArgs(seconds)) args.push_back(a);
    args.push_back(url);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~UdpSender() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace

// The real file object opens the stream and the (stopped) live source takes its frames: the
// statistics come from the stream, whose format and frame rate agree with what ffprobe reads of
// the same encoding. Closing empties the stream's slot and leaves none of its threads behind.
TEST_F(LiveFamilyTest, ARealStreamFeedsAStoppedSource) {
  InProcessEngine::Options options;
  options.fakeFiles = false;
  options.fakeFactory = false;
  InProcessEngine engine(options);
  Create(engine);
  const std::set<std::string> before = ThreadNames();
  ASSERT_TRUE(engine.Call("LiveStatsGet", {Id(0)}).ok);
  const uint16_t port = corvane::test::FreePort();
  UdpSender sender(port, 20);
  ASSERT_TRUE(sender.Running());
  const std::u16string url = corvane::win::ToUtf16("udp://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(engine.Call("LiveStartStream", {Id(0), {"URL", url}}).ok);
  CComPtr<IVxFile> stream = engine.Server().Lives().oTsLiveNestFile.Get(0);
  ASSERT_TRUE(stream);
  CComPtr<IVxFrame> frame;
  for (int i = 0; i < 100 && !frame; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CComQIPtr<IVxObject>(stream)->ObjectFrameGet(&frame, nullptr);
  }
  EXPECT_TRUE(frame) << "no frame from the stream";
  eVxState state = eVxS_Closed;
  CComQIPtr<IVxObject>(stream)->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Running, state);
  std::u16string stats;
  for (int i = 0; i < 100 && stats.find(u"FPSDesired=2") == std::u16string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stats = Text(engine.Call("LiveStatsGet", {Id(0)}));
  }
  const std::string probed = ProbeSameEncoding();
  EXPECT_EQ("320,240,25/1", probed);
  std::smatch m;
  const std::string text = corvane::win::ToUtf8(stats);
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(^VideoFormat=(\d+)\(\d+\)x(\d+)\(\w+\)@([0-9.]+)p.* FPSDesired=([0-9.]+) )")))
      << text;
  EXPECT_EQ(probed, m[1].str() + "," + m[2].str() + "," + std::to_string(std::lround(std::stod(m[3]))) + "/1");
  EXPECT_NEAR(25.0, std::stod(m[4]), 1.0) << text;
  EXPECT_THAT(text, testing::HasSubstr(" AudioFormat=2%2C48000%2C16"));
  frame.Release();
  stream.Release();
  ASSERT_TRUE(engine.Call("LiveClose", {Id(0)}).ok);
  EXPECT_FALSE(engine.Server().Lives().oTsLiveNestFile.Get(0));
  // What may stay is the process's own: pool workers, the timer service, each module's log monitor.
  const std::regex shared(R"(\d+:corvane-(pool|timers|log))");
  std::set<std::string> left;
  for (int i = 0; i < 50; ++i) {
    left.clear();
    for (const std::string& name : ThreadNames())
      if (!before.count(name) && !std::regex_match(name, shared)) left.insert(name);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(std::set<std::string>{}, left);
}

// A stream start or a close of the same live source that arrives while a stream start is still
// opening its stream waits for it: the first stream is started in full, then closed in full.
TEST_F(LiveFamilyTest, AStartOrACloseDuringAStreamStartWaitsForIt) {
  const std::string params = "network.show_attempts=false network.open_async=true network.reconnect=true";
  struct Case {
    corvane::test::OperationCall second;
    std::u16string link;  // the stream name left afterwards
  };
  const Case cases[] = {
      {{"LiveStartStream", {Id(0), Str("URL", u"udp://127.0.0.1:5001")}}, u"tr-live-stream-0-2"},
      {{"LiveClose", {Id(0)}}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second.operation);
    InProcessEngine engine;
    Create(engine);
    const corvane::test::OperationCall start{"LiveStartStream", {Id(0), Str("URL", u"udp://127.0.0.1:5000")}};
    ASSERT_EQ("", corvane::test::Overlapped(engine, u"FileNameSet", 300, start, c.second));
    EXPECT_EQ(CallsOf("tr-live-stream-0-1"),
              (Calls{"ObjectCallbackSet(sink,0)", "FileNameSet(udp://127.0.0.1:5000," + params + ")",
                     "ObjectStart(none)", "FilePlayStart()", "PropsSet(network.reconnect,false)", "FilePlayStop(0)",
                     "FilePlayStop(0)", "ObjectCallbackSet(none,0)", "ObjectNameSet(tr-live-nest-closed-0)"}));
    EXPECT_EQ(CallsOf("tr-live-nest-closed-0"), (Calls{"ObjectClose()", "~()"}));
    EXPECT_EQ(c.link, Text(engine.Call("LiveLinkNameGet", {Id(0)})));
  }
}

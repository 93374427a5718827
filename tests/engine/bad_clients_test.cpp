// The engine under clients that misbehave, over the real server on loopback: calls naming objects
// that are not there or values no object can take, text that would forge or swell log lines,
// connections that sit idle, and connections past the server's limit.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <regex>
#include <set>
#include <sstream>

#include "EngineTestSupport.h"
#include "remoting/Client.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::test::IdArg;
using corvane::test::InProcessEngine;
namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The engine program started on a free port with its logs and events in `dir`, and a client
// connected to it.
void StartProgram(const fs::path& dir, corvane::test::EngineProgram& program, corvane::remoting::RemoteClient& client) {
  const uint16_t port = corvane::test::FreePort();
  ASSERT_TRUE(program.Start({"-p", std::to_string(port), "-logdir", (dir / "logs").string(), "-eventdir",
                             (dir / "events").string()}));
  ASSERT_TRUE(program.WaitForLine("Started"));
  std::string error;
  ASSERT_TRUE(client.Connect("127.0.0.1", port, &error)) << error;
}

std::vector<NamedValue> CustomVideo(int32_t id, int32_t width, int32_t height, double fps) {
  return {IdArg(id), {"VideoWidth", width}, {"VideoHeight", height}, {"VideoFPS", fps}, {"VideoInterlace", 0},
          {"VideoAspectX", 16}, {"VideoAspectY", 9}, {"sColorSpace", std::u16string(u"UYVY")}};
}

std::vector<NamedValue> CustomAudio(int32_t id, int32_t channels, int32_t samples, int32_t bits) {
  return {IdArg(id), {"Channels", channels}, {"Samples", samples}, {"Bits", bits}};
}

// The names of the files in the engine's log folder.
std::set<std::string> LogFileNames(const InProcessEngine& e) {
  std::set<std::string> names;
  for (const auto& f : corvane::test::FilesIn(e.LogDir())) names.insert(f.filename().string());
  return names;
}

struct ProgramRun {
  int code = -1;
  std::string err;
};

// TarvoClient with its arguments; its exit code and error output.
ProgramRun TarvoClient(const std::string& args) {
  const fs::path dir = corvane::test::MakeTempDir("bad-clients-cli");
  const std::string cmd = (corvane::test::ProgramDir() / "TarvoClient").string() + " " + args + " >/dev/null 2>" +
                          (dir / "err").string();
  const int status = std::system(cmd.c_str());
  ProgramRun r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = corvane::test::ReadText(dir / "err");
  return r;
}

int32_t Created(InProcessEngine& e, const char* operation) {
  const CallResult r = e.Call(operation, {{"Ident", std::u16string()}});
  EXPECT_TRUE(r.ok) << operation << ": " << r.error;
  return r.ok ? std::get<int32_t>(r.value) : -1;
}

}  // namespace

// Each row a call that names no object, an object closed before, or a value that cannot be
// meant; "" expects success (what the operation's own rules keep), anything else a part of the
// error reply. No call may leave a log file for an object that does not exist.
TEST(BadClients, CallsOnMissingObjectsAndAbsurdValuesAnswerTheirErrorAndMakeNoLogFile) {
  InProcessEngine e;
  Created(e, "PlaylistCreate");
  Created(e, "FileCreate");
  Created(e, "FileCreate");
  Created(e, "RendererCreate");
  Created(e, "LiveCreate");
  Created(e, "WriterCreate");
  ASSERT_TRUE(e.Call("PlaylistItemAdd", {IdArg(0), {"Item", std::u16string(u"clip.mp4")},
                                         {"Params", std::u16string()}, {"Position", -1}, {"UniqueID", 0}})
                  .ok);
  ASSERT_TRUE(e.Call("FileClose", {IdArg(0)}).ok);
  ASSERT_TRUE(e.Call("LiveClose", {IdArg(0)}).ok);
  ASSERT_TRUE(e.Call("WriterClose", {IdArg(0), {"Fast", true}}).ok);

  struct Case {
    std::string operation;
    std::vector<NamedValue> values;
    std::string error;  // "" : success
  } cases[] = {
      // IDs that name nothing.
      {"PlaylistPlay", {IdArg(-1)}, "No playlist with ID -1"},
      {"PlaylistPropSet", {IdArg(7), {"Key", std::u16string(u"k")}, {"Value", std::u16string(u"v")}},
       "No playlist with ID 7"},
      {"RendererPropGet", {IdArg(1), {"Key", std::u16string(u"k")}}, "No renderer with ID 1"},
      {"RendererStartPlaylist", {IdArg(0), {"TargetID", 5}}, "No playlist with ID 5"},
      {"LiveStatsGet", {IdArg(-7)}, "No live with ID -7"},
      // Closed before: a closed file's slot is empty; a second close of a live source or a
      // released writer names nothing.
      {"FilePropSet", {IdArg(0), {"Key", std::u16string(u"k")}, {"Value", std::u16string(u"v")}},
       "No file with ID 0"},
      {"LiveClose", {IdArg(0)}, "No live with ID 0"},
      {"WriterClose", {IdArg(0), {"Fast", true}}, "No writer with ID 0"},
      {"WriterClose", {IdArg(0), {"Fast", false}}, "No writer with ID 0"},
      // Kept as their family has it: these ignore an ID that names nothing.
      {"FileClose", {IdArg(0)}, ""},
      {"FilePlay", {IdArg(40)}, ""},
      {"PlaylistRateSet", {IdArg(40), {"Rate", 1.0}}, ""},
      {"PlaylistStatsGet", {IdArg(40)}, ""},
      {"RendererStatsGet", {IdArg(40)}, ""},
      {"PlaylistItemPlay", {IdArg(0), {"TargetID", 9}, {"Position", 0.0}}, ""},  // no such item: nothing
      // Rates, times and positions that are no number.
      {"PlaylistRateSet", {IdArg(0), {"Rate", kNaN}}, "Parameter \"Rate\" of operation PlaylistRateSet is not a finite number"},
      {"PlaylistRateSet", {IdArg(0), {"Rate", kInf}}, "not a finite number"},
      {"PlaylistFadeOut", {IdArg(0), {"FadeTime", kNaN}}, "\"FadeTime\""},
      {"PlaylistItemPlay", {IdArg(0), {"TargetID", 0}, {"Position", -kInf}}, "\"Position\""},
      {"PlaylistItemFadeIn", {IdArg(0), {"TargetID", 0}, {"FadeTime", kInf}}, "\"FadeTime\""},
      {"PlaylistItemPositionSet", {IdArg(0), {"Position", kNaN}}, "\"Position\""},
      {"PlaylistItemDurationSet", {IdArg(0), {"TargetID", 0}, {"Duration", kInf}}, "\"Duration\""},
      {"PlaylistItemInOutSet", {IdArg(0), {"TargetID", 0}, {"CutIn", 0.0}, {"CutOut", kNaN}}, "\"CutOut\""},
      // Custom formats of absurd size.
      {"PlaylistVideoFormatCustomSet", CustomVideo(0, 1 << 30, 1080, 25), "A video format of 1073741824 x 1080"},
      {"FileVideoFormatCustomSet", CustomVideo(1, 1920, -100000, 25), "is larger than 16384 x 16384"},
      {"RendererVideoFormatCustomSet", CustomVideo(0, 1920, 1080, kNaN), "frame rate"},
      {"PlaylistVideoFormatCustomSet", CustomVideo(0, 16384, 16384, 60), ""},
      {"PlaylistAudioFormatCustomSet", CustomAudio(0, std::numeric_limits<int32_t>::max(), 48000, 16),
       "2147483647 channels"},
      {"PlaylistAudioFormatCustomSet", CustomAudio(0, 2, -1, 16), "samples per second"},
      {"PlaylistAudioFormatCustomSet", CustomAudio(0, 16, 48000, 24), ""},
  };
  for (const auto& c : cases) {
    const CallResult r = e.Call(c.operation, c.values);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.operation << ": " << r.error;
    } else {
      EXPECT_FALSE(r.ok) << c.operation << " succeeded";
      EXPECT_THAT(r.error, testing::HasSubstr(c.error)) << c.operation;
    }
  }
  // A client cycling through IDs that name nothing, as the one that left thousands of files did.
  for (int32_t id = -20; id < 200; ++id) {
    if (id == 0) continue;
    e.Call("PlaylistStateGet", {IdArg(id)});
    e.Call("FilePropGet", {IdArg(id + 2), {"Key", std::u16string(u"k")}});
  }
  e.Close();
  // The main log and one file per object made, no other.
  std::set<std::string> tags;
  for (const auto& name : LogFileNames(e)) {
    const size_t at = name.find("__ch0__");
    tags.insert(at == std::string::npos ? "main" : name.substr(at + 7));
  }
  EXPECT_EQ((std::set<std::string>{"main", "playlist-0_.log", "file-0_.log", "file-1_.log", "renderer-0_.log",
                                   "live-0_.log", "writer-0_.log"}),
            tags);
  // The stray calls are still logged, in the engine's own log.
  EXPECT_THAT(e.MainLog(), testing::HasSubstr(": PlaylistPlay\r\n"));
  EXPECT_TRUE(std::regex_search(e.ObjectLog("playlist-0"), std::regex(": PlaylistRateSet (nan|NAN|NaN)\r\n")));
}

// Every time in seconds that a client sends (positions, durations, in and out points, fades of the
// Playlist family and a layer's show fade) is held to what the objects' time units hold: past the
// range, NaN or infinite, the call answers the one error that names the range and no object is
// called; the ends of the range and ordinary values reach the objects as they came.
TEST(BadClients, SecondsPastWhatTheTimeUnitsHoldAreRefusedBeforeAnyObject) {
  InProcessEngine e;
  Created(e, "PlaylistCreate");
  Created(e, "MixerCreate");
  for (const char16_t* item : {u"a", u"b"})
    ASSERT_TRUE(e.Call("PlaylistItemAdd", {IdArg(0), {"Item", std::u16string(item)}, {"Params", std::u16string()},
                                           {"Position", -1}, {"UniqueID", 0}})
                    .ok);
  ASSERT_TRUE(e.Call("MixerLayerAddPlaylistByLink",
                     {IdArg(0), {"TargetLink", std::u16string(u"l")}, {"TargetIdent", std::u16string(u"pip")}})
                  .ok);
  // On air, so that the operations that act only while playing get as far as their objects.
  ASSERT_TRUE(e.Call("PlaylistItemPlay", {IdArg(0), {"TargetID", 0}, {"Position", 0.0}}).ok);

  const struct Row {
    const char* operation;
    const char* parameter;
    std::vector<NamedValue> before;  // the arguments ahead of the time
    std::vector<NamedValue> after;
  } rows[] = {
      {"PlaylistFadeOut", "FadeTime", {IdArg(0)}, {}},
      {"PlaylistItemPlay", "Position", {IdArg(0), {"TargetID", 0}}, {}},
      {"PlaylistItemPlayPause", "Position", {IdArg(0), {"TargetID", 0}}, {}},
      {"PlaylistItemFadeIn", "FadeTime", {IdArg(0), {"TargetID", 1}}, {}},
      {"PlaylistItemFadeCross", "FadeTime", {IdArg(0), {"TargetID", 1}}, {}},
      {"PlaylistItemPositionSet", "Position", {IdArg(0)}, {}},
      {"PlaylistItemDurationSet", "Duration", {IdArg(0), {"TargetID", 0}}, {}},
      {"PlaylistItemInOutSet", "CutIn", {IdArg(0), {"TargetID", 0}}, {{"CutOut", 0.0}}},
      {"PlaylistItemInOutSet", "CutOut", {IdArg(0), {"TargetID", 0}, {"CutIn", 0.0}}, {}},
      {"MixerLayerShow", "Fade", {IdArg(0), {"TargetIdent", std::u16string(u"pip")}}, {}},
  };
  const auto call = [&](const Row& row, double seconds) {
    std::vector<NamedValue> values = row.before;
    values.push_back({row.parameter, seconds});
    values.insert(values.end(), row.after.begin(), row.after.end());
    return e.Call(row.operation, values);
  };
  corvane::test::JournalReset();
  for (const Row& row : rows)
    for (const double bad : {1e308, 1e300, -1e300, kNaN, kInf, -kInf, 10000000.5, -10000001.0}) {
      const CallResult r = call(row, bad);
      EXPECT_FALSE(r.ok) << row.operation << " " << row.parameter << "=" << bad;
      EXPECT_EQ("Parameter \"" + std::string(row.parameter) + "\" of operation " + row.operation +
                    " is not a time within -10000000 .. 10000000 seconds",
                r.error)
          << bad;
    }
  EXPECT_EQ(corvane::test::JournalLines(), std::vector<std::string>{}) << "a refused time reached an object";

  for (const Row& row : rows)
    for (const double good : {10000000.0, -10000000.0, 2.5, 0.0}) {
      const CallResult r = call(row, good);
      EXPECT_TRUE(r.ok) << row.operation << " " << row.parameter << "=" << good << ": " << r.error;
    }
  corvane::test::JournalReset();
  ASSERT_TRUE(e.Call("PlaylistItemDurationSet", {IdArg(0), {"TargetID", 1}, {"Duration", 10000000.0}}).ok);
  ASSERT_TRUE(e.Call("MixerLayerShow", {IdArg(0), {"TargetIdent", std::u16string(u"pip")}, {"Fade", -10000000.0}}).ok);
  EXPECT_EQ(corvane::test::CallsOf("item:b"),
            (std::vector<std::string>{"PropsSet(file::duration,10000000)", "FileInOutSet(0,1e+07)"}));
  EXPECT_EQ(corvane::test::CallsOf("element:pip"), std::vector<std::string>{"ElementStringSet(show,true,-1e+07)"});
}

// Client text cannot start a line of its own in a log, nor make one as long as itself.
TEST(BadClients, ClientTextInLogLinesIsEscapedAndCut) {
  InProcessEngine e;
  Created(e, "PlaylistCreate");
  const std::u16string forged = u"x\r\n01.01.26 00:00:00.000: EngineClose\ty\x1b";
  ASSERT_TRUE(e.Call("PlaylistPropSet", {IdArg(0), {"Key", std::u16string(u"note")}, {"Value", forged}}).ok);
  const std::u16string large(100000, u'a');
  ASSERT_TRUE(e.Call("PlaylistPropSet", {IdArg(0), {"Key", std::u16string(u"big")}, {"Value", large}}).ok);
  ASSERT_TRUE(e.Call("PlaylistAddSCTEMessage", {IdArg(0), {"SCTEHeader", std::u16string(100000, u'b')},
                                                {"SCTEMessage", std::u16string(u"m")}})
                  .ok);
  ASSERT_TRUE(e.Call("PlaylistAddSCTEMessage", {IdArg(0), {"SCTEHeader", std::u16string(u"SCTE-35\r\nforged")},
                                                {"SCTEMessage", std::u16string(u"m")}})
                  .ok);
  e.Close();
  const std::string log = e.ObjectLog("playlist-0");
  EXPECT_THAT(log, testing::HasSubstr(
                       ": PlaylistPropSet note x\\r\\n01.01.26 00:00:00.000: EngineClose\ty\\x1B\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": PlaylistAddSCTEMessage SCTE-35\\r\\nforged\r\n"));
  // The long value: its first characters and its full length; a line long by other text is cut
  // as a whole, its length noted.
  const auto lineWith = [&](const std::string& head) {
    const size_t start = log.find(head);
    return start == std::string::npos ? std::string() : log.substr(start, log.find("\r\n", start) - start);
  };
  const std::string value = lineWith(": PlaylistPropSet big aaaa");
  EXPECT_GT(value.size(), 2000u);
  EXPECT_LT(value.size(), 2200u);
  EXPECT_THAT(value, testing::EndsWith("a... (cut, 100000 characters)"));
  const std::string line = lineWith(": PlaylistAddSCTEMessage bbbb");
  EXPECT_GT(line.size(), 4000u);
  EXPECT_LT(line.size(), 4200u);
  EXPECT_THAT(line, testing::EndsWith("b... (cut, 100023 characters)"));
  // Every line of the file is one of the engine's: a time stamp first.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(std::regex_search(line, std::regex("^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}: "))) << line;
}

// The program, so that its memory is its own: sixty property values of 4 MB (as large as a frame
// may be) pipelined on one connection.
TEST(BadClients, LargeValuesKeepTheEngineSmallRealClock) {
  const fs::path dir = corvane::test::MakeTempDir("bad-clients-memory");
  corvane::test::EngineProgram program;
  corvane::remoting::RemoteClient client;
  ASSERT_NO_FATAL_FAILURE(StartProgram(dir, program, client));
  const CallResult made = client.Call("PlaylistCreate", {{"Ident", std::u16string(u"big")}});
  ASSERT_TRUE(made.ok) << made.error;
  const size_t valueBytes = (4u << 20) - 200;  // the frame's other fields fit beside it
  std::vector<std::future<CallResult>> calls;
  for (int i = 0; i < 60; ++i) {
    std::u16string value(valueBytes, static_cast<char16_t>(u'a' + i % 26));
    calls.push_back(client.CallAsync("PlaylistPropSet", {IdArg(0), {"Key", std::u16string(u"k") +
                                                                               corvane::win::ToUtf16(std::to_string(i % 4))},
                                                         {"Value", std::move(value)}}));
  }
  for (auto& c : calls) {
    const CallResult r = c.get();
    EXPECT_TRUE(r.ok) << r.error;
  }
  // The peak resident size of the engine while it took them.
  std::ifstream status("/proc/" + std::to_string(program.Pid()) + "/status");
  long peakKb = -1;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peakKb = std::stol(line.substr(6));
  ASSERT_GT(peakKb, 0);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine holds freed memory on purpose
  EXPECT_LT(peakKb, 400L * 1024) << "peak resident size " << peakKb << " kB";
#endif
  ASSERT_TRUE(client.Call("EngineClose", {}).ok);
  EXPECT_EQ(0, program.Wait());
  // The console and the log files are cut too.
  uintmax_t logBytes = 0;
  for (const auto& f : corvane::test::FilesIn(dir / "logs")) logBytes += fs::file_size(f);
  EXPECT_LT(logBytes, uintmax_t{1} << 20);
}

namespace {

// The width and height of a recording's first picture ("320x240"), as ffprobe reads them.
std::string PictureSize(const fs::path& file) {
  std::string size;
  if (!corvane::test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
                                 "csv=s=x:p=0 '" + file.string() + "'",
                                 &size))
    return "<no picture>";
  return size.substr(0, size.find_first_of("\r\n"));
}

// The writer records playlist 0 to `file` until it has written a second of pictures, then closes.
void Record(corvane::remoting::RemoteClient& client, int32_t writer, const fs::path& file) {
  const CallResult named = client.Call("WriterNameSet", {IdArg(writer), {"Name", corvane::win::ToUtf16(file.string())},
                                                         {"Config", std::u16string()}});
  ASSERT_TRUE(named.ok) << named.error;
  ASSERT_TRUE(client.Call("WriterStartPlaylist", {IdArg(writer), {"TargetID", 0}}).ok);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const CallResult frames = client.Call("WriterPropGet", {IdArg(writer), {"Key", std::u16string(u"stat::frames")}});
    ASSERT_TRUE(frames.ok) << "the engine no longer answers: " << frames.error;
    if (std::atoi(corvane::win::ToUtf8(std::get<std::u16string>(frames.value)).c_str()) >= 25) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no second of pictures written to " << file;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(client.Call("WriterClose", {IdArg(writer), {"Fast", false}}).ok);
}

}  // namespace

// A writer codes its pictures at the size it is given: a side of 0 or below or past 8192 is
// refused before it reaches the writer (a negative one crashed the engine in the scaler as the
// recording started; 16384 a side took it far below real time), and the writer then records its
// source as before. A size within the bound is recorded at that size. On the program, so that a
// crash is its own.
TEST(BadClients, WriterSizesPastTheBoundAreRefusedAndTheWriterRecordsOn) {
  const fs::path dir = corvane::test::MakeTempDir("bad-clients-writer");
  const fs::path clip = dir / "clip.mp4";
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440:r=48000 "
      "-t 60 -ac 2 -pix_fmt yuv420p -c:v libx264 -g 25 -c:a aac '" + clip.string() + "'"));
  corvane::test::EngineProgram program;
  corvane::remoting::RemoteClient client;
  ASSERT_NO_FATAL_FAILURE(StartProgram(dir, program, client));
  ASSERT_TRUE(client.Call("PlaylistCreate", {{"Ident", std::u16string()}}).ok);
  const CallResult added = client.Call("PlaylistItemAdd", {IdArg(0), {"Item", corvane::win::ToUtf16(clip.string())},
                                                           {"Params", std::u16string()}, {"Position", -1},
                                                           {"UniqueID", 0}});
  ASSERT_TRUE(added.ok) << added.error;
  ASSERT_TRUE(client.Call("PlaylistPlay", {IdArg(0)}).ok);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.Call("WriterCreate", {{"Ident", std::u16string()}}).ok);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const std::pair<int32_t, int32_t> refused[] = {{-10, -10}, {0, 240},    {320, 0},          {320, -240},
                                                  {8193, 240}, {320, 8193}, {16384, 16384}, {kMax, -kMax}};
  for (const auto& [width, height] : refused) {
    const CallResult r = client.Call("WriterVideoFormatCustomSet", CustomVideo(0, width, height, 25));
    EXPECT_FALSE(r.ok) << width << " x " << height;
    EXPECT_EQ("A video format of " + std::to_string(width) + " x " + std::to_string(height) +
                  " is outside 1 x 1 .. 8192 x 8192 for a writer",
              r.error);
  }
  for (const auto& [width, height] : {std::pair{8192, 8192}, {1, 1}})
    EXPECT_TRUE(client.Call("WriterVideoFormatCustomSet", CustomVideo(1, width, height, 25)).ok) << width;
  ASSERT_TRUE(client.Call("WriterVideoFormatCustomSet", CustomVideo(2, 160, 96, 25)).ok);
  ASSERT_NO_FATAL_FAILURE(Record(client, 0, dir / "refused.mp4"));
  ASSERT_NO_FATAL_FAILURE(Record(client, 2, dir / "sized.mp4"));
  EXPECT_EQ("320x240", PictureSize(dir / "refused.mp4"));
  EXPECT_EQ("160x96", PictureSize(dir / "sized.mp4"));
  ASSERT_TRUE(client.Call("EngineClose", {}).ok);
  EXPECT_EQ(0, program.Wait());
}

// SIGINT and SIGTERM close the program as EngineClose does, also once a renderer (whose module
// sets console handlers of its own) exists: exit 0 and the last lines written.
TEST(BadClients, SignalsCloseTheEngineAfterARendererWasMadeRealClock) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const fs::path dir = corvane::test::MakeTempDir("bad-clients-signal");
    corvane::test::EngineProgram program;
    corvane::remoting::RemoteClient client;
    ASSERT_NO_FATAL_FAILURE(StartProgram(dir, program, client));
    const CallResult made = client.Call("RendererCreate", {{"Ident", std::u16string(u"out")}});
    ASSERT_TRUE(made.ok) << made.error;
    ASSERT_TRUE(client.Call("RendererPropSet", {IdArg(0), {"Key", std::u16string(u"last")},
                                                {"Value", std::u16string(u"line")}})
                    .ok);
    ASSERT_EQ(0, kill(program.Pid(), signal));
    EXPECT_EQ(0, program.Wait(10000)) << "signal " << signal;
    std::string renderer;
    for (const auto& f : corvane::test::FilesIn(dir / "logs"))
      if (f.filename().string().find("__renderer-0_") != std::string::npos) renderer = corvane::test::ReadText(f);
    EXPECT_THAT(renderer, testing::HasSubstr(": RendererPropSet last line\r\n")) << "signal " << signal;
  }
}

// A connection that sends nothing after its handshake is closed after the idle time-out with an
// error frame that says so; one whose call runs longer than that is not idle.
TEST(BadClients, IdleConnectionsAreClosedRealClock) {
  // Put back once the engine and its threads, which read the environment, have ended.
  const corvane::test::EnvScope timeout("CORVANE_ENGINE_IDLE_TIMEOUT", "0.5");
  InProcessEngine e;
  Created(e, "PlaylistCreate");
  // A call that runs two time-outs long keeps its connection.
  corvane::test::Script(u"FilePlayStart", S_OK, 1500);
  const CallResult slow = e.Call("PlaylistPlay", {IdArg(0)});
  EXPECT_TRUE(slow.ok) << slow.error;
  corvane::test::Script(u"FilePlayStart", S_OK, 0);
  // Then nothing: the server closes the connection, and says why.
  corvane::remoting::RemoteClient idle;
  std::string error;
  ASSERT_TRUE(idle.Connect("127.0.0.1", e.Port(), &error)) << error;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (idle.Connected() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(idle.Connected());
  const CallResult late = idle.Call("EngineVersionGet", {});
  EXPECT_FALSE(late.ok);
  EXPECT_THAT(late.error, testing::HasSubstr("Connection closed: idle for 0.5 s"));
  e.Close();
  EXPECT_THAT(e.MainLog(), testing::HasSubstr(" closed: idle\r\n"));
}

// A connection past the limit is told why before it is closed; TarvoClient prints that.
TEST(BadClients, AConnectionPastTheLimitIsToldWhy) {
  InProcessEngine e;
  std::vector<std::unique_ptr<corvane::remoting::RemoteClient>> open;
  std::string error;
  while (open.size() < 255) {  // the engine's own client holds one
    auto c = std::make_unique<corvane::remoting::RemoteClient>();
    ASSERT_TRUE(c->Connect("127.0.0.1", e.Port(), &error)) << open.size() << ": " << error;
    open.push_back(std::move(c));
  }
  corvane::remoting::RemoteClient refused;
  EXPECT_FALSE(refused.Connect("127.0.0.1", e.Port(), &error));
  EXPECT_EQ("The server refused the connection: 256 connections are open already", error);
  const ProgramRun tarvo = TarvoClient("-p " + std::to_string(e.Port()) + " EngineVersionGet");
  EXPECT_EQ(3, tarvo.code);
  EXPECT_THAT(tarvo.err, testing::HasSubstr("TarvoClient: The server refused the connection: 256 connections are open already"));
}

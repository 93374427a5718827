// The Writer family on the writer of Corvane.Writer.x64 and its encoder module, with the real
// playlist and file objects on a clip made by ffmpeg: targets and settings the writer cannot record
// with answer an error and record nothing, the configuration given with a target is the one read
// back and recorded, two writers never record one file, and an rtmp address without a format
// streams FLV over RTMP.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "EngineTestSupport.h"
#include "PlaylistTestArgs.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::InProcessEngine;
namespace fs = std::filesystem;
using namespace corvane::test::playlist_args;

namespace {

class WriterModuleTest : public ::testing::Test {
 protected:
  // A 20 s clip (160 x 120 at 25 fps with stereo sound).
  static void SetUpTestSuite() {
    dir_ = new fs::path(corvane::test::MakeTempDir("engine-writer"));
    clip_ = (*dir_ / "clip.mp4").string();
    ASSERT_TRUE(corvane::test::MakeClip(clip_, 20));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static InProcessEngine::Options Real() {
    InProcessEngine::Options options;
    options.fakePlaylists = false;
    options.fakeFiles = false;
    options.fakeFactory = false;
    options.fakeWriters = false;
    return options;
  }
  // A folder of this test's own.
  static fs::path Folder(const std::string& name) {
    const fs::path folder = *dir_ / name;
    fs::create_directories(folder);
    return folder;
  }
  // A folder that takes no file: one without write permission, or, for a user whom permissions do
  // not stop, the kernel's read-only /sys.
  static fs::path ReadOnlyFolder() {
    const fs::path folder = Folder("read-only");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    return access(folder.c_str(), W_OK) == 0 ? fs::path("/sys") : folder;
  }
  // Playlist 0 with the clip, not yet playing.
  static void List(InProcessEngine& e) {
    Ok(e, "PlaylistCreate", {T("Ident", "")});
    Ok(e, "PlaylistItemAdd", {Id(0), T("Item", clip_), T("Params", ""), I("Position", -1), I("UniqueID", 0)});
  }
  static int32_t Writer(InProcessEngine& e) {
    const CallResult r = e.Call("WriterCreate", {T("Ident", "")});
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok ? std::get<int32_t>(r.value) : -1;
  }
  static void Ok(InProcessEngine& e, const std::string& op, const std::vector<NamedValue>& values) {
    const CallResult r = e.Call(op, values);
    ASSERT_TRUE(r.ok) << op << ": " << r.error;
  }
  static CallResult NameSet(InProcessEngine& e, int32_t id, const std::string& name, const std::string& config) {
    return e.Call("WriterNameSet", {Id(id), T("Name", name), T("Config", config)});
  }
  static std::string Get(InProcessEngine& e, const std::string& op, int32_t id) { return Str(e.Call(op, {Id(id)})); }
  // Waits until writer `id` has written `frames` pictures of its run (60 s at most).
  static void WaitForFrames(InProcessEngine& e, int32_t id, int frames) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::atoi(Str(e.Call("WriterPropGet", {Id(id), T("Key", "stat::frames")})).c_str()) < frames) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "writer " << id << " wrote no " << frames << " pictures";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Waits until writer `id` has written a second of pictures, then closes it.
  static void RecordASecond(InProcessEngine& e, int32_t id) {
    ASSERT_NO_FATAL_FAILURE(WaitForFrames(e, id, 25));
    Ok(e, "WriterClose", {Id(id), {"Fast", false}});
  }
  // ffprobe's "<container>,<video codec>,<video frames>" of a recording; empty when it reads none.
  static std::string Probe(const fs::path& file) {
    std::string format, stream;
    if (!corvane::test::RunCommand("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '" +
                                   file.string() + "'", &format) ||
        !corvane::test::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=codec_name,nb_read_frames -of csv=p=0 '" + file.string() + "'", &stream))
      return {};
    const auto line = [](const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); };
    return line(format) + "," + line(stream);
  }
  static int Frames(const std::string& probe) { return std::atoi(probe.substr(probe.rfind(',') + 1).c_str()); }
  // The first line of a file; empty when it cannot be read.
  static std::string Text(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  }

  static fs::path* dir_;
  static std::string clip_;
};
fs::path* WriterModuleTest::dir_ = nullptr;
std::string WriterModuleTest::clip_;

}  // namespace

// Each row a target and configuration the writer cannot record with: the error reply, the
// "###Err###" line in the writer's log, the configuration as it was, and no recording when the
// list then plays with the writer started on it.
TEST_F(WriterModuleTest, TargetsAndSettingsItCannotRecordWithAnswerAnErrorAndRecordNothing) {
  const fs::path folder = Folder("refused");
  const std::string file = (folder / "take.mp4").string();
  struct Case {
    std::string name, config, error;
  };
  const Case cases[] = {
      {(folder / "missing" / "take.mp4").string(), "", "Folder does not exist: " + (folder / "missing").string()},
      {(ReadOnlyFolder() / "take.mp4").string(), "", "No file can be made in the folder " + ReadOnlyFolder().string()},
      {file, "format=nosuch", "The writer offers no format nosuch"},
      {file, "format=mkv video::codec=vp9", "The writer offers no video codec vp9 with the format Matroska"},
      {file, "audio::codec=opus", "The writer offers no audio codec opus with the format MP4"},
      {file, "video::b=0", "The video bit rate 0 is not a number of bits/s from 1 to 10G"},
      {file, "video::b=-4M", "The video bit rate -4M is not a number of bits/s from 1 to 10G"},
      {file, "format=mkv video::codec=h264 video::b=1e12", "The video bit rate 1e12 is not"},
      {file, "audio::b=-128k", "The audio bit rate -128k is not"},
      {file, "audio::b=0", "The audio bit rate 0 is not"},
  };
  InProcessEngine engine(Real());
  ASSERT_NO_FATAL_FAILURE(List(engine));
  std::vector<int32_t> writers;
  for (const Case& c : cases) {
    const int32_t id = Writer(engine);
    writers.push_back(id);
    const std::string before = Get(engine, "WriterConfigGetString", id);
    const CallResult r = NameSet(engine, id, c.name, c.config);
    EXPECT_FALSE(r.ok) << c.name << " " << c.config;
    EXPECT_THAT(r.error, testing::StartsWith(c.error)) << c.config;
    EXPECT_EQ(before, Get(engine, "WriterConfigGetString", id)) << c.config;
    EXPECT_EQ("MP4", Get(engine, "WriterFormatNameGet", id)) << c.config;
    ASSERT_TRUE(engine.Call("WriterStartPlaylist", {Id(id), I("TargetID", 0)}).ok);
  }
  Ok(engine, "PlaylistPlay", {Id(0)});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (const int32_t id : writers) EXPECT_EQ("", Get(engine, "WriterStatsGet", id)) << "writer " << id;
  EXPECT_FALSE(fs::exists(file));
  engine.Close();
  for (size_t i = 0; i < writers.size(); ++i)
    EXPECT_THAT(engine.ObjectLog("writer-" + std::to_string(writers[i])),
                testing::HasSubstr(": ###Err### WriterNameSet " + cases[i].error))
        << cases[i].config;
}

// An address whose server refuses the connection, armed before the list plays as a station does:
// the start answers the writer's refusal when the writer connects at once, else the connection
// fails with the first frame and the writer's error event (never the end of a stream) is in its
// log. Either way the writer closes and claims no recording.
TEST_F(WriterModuleTest, AStreamAddressThatRefusesTheConnectionFailsTheWriter) {
  InProcessEngine engine(Real());
  ASSERT_NO_FATAL_FAILURE(List(engine));
  const int32_t id = Writer(engine);
  const std::string address = "rtmp://127.0.0.1:" + std::to_string(corvane::test::FreePort()) + "/live/take";
  ASSERT_TRUE(NameSet(engine, id, address, "format=flv protocol=rtmp").ok);
  const CallResult started = engine.Call("WriterStartPlaylist", {Id(id), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  const std::string tag = "writer-" + std::to_string(id);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (started.ok && engine.ObjectLog(tag).find("OnEvent Writer: stop") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ("", Get(engine, "WriterStatsGet", id));
  engine.Close();
  const std::string log = engine.ObjectLog(tag);
  if (started.ok) {
    EXPECT_THAT(log, testing::HasSubstr(": ###Err### OnEvent Writer: error-abort "));
  } else {
    EXPECT_THAT(started.error, testing::StartsWith("The writer refused ObjectStart: "));
    EXPECT_THAT(log, testing::HasSubstr(": ###Err### WriterStartPlaylist The writer refused ObjectStart: "));
  }
  EXPECT_EQ(log.find("end-of-media"), std::string::npos) << log;
}

// Bit rates from their own operations and frame rates of a custom format: the refused ones
// answer an error and leave the value as it was; a codec whose own rate is 0 keeps taking 0.
TEST_F(WriterModuleTest, BitRatesAndFrameRatesOutsideTheirRangeAreRefused) {
  InProcessEngine engine(Real());
  const int32_t id = Writer(engine);
  struct Case {
    const char* op;
    const char* bitrate;
    bool taken;
  };
  const Case cases[] = {
      {"WriterVideoBitrateSet", "4M", true},    {"WriterVideoBitrateSet", "2500000", true},
      {"WriterVideoBitrateSet", "10G", true},   {"WriterVideoBitrateSet", "0", false},
      {"WriterVideoBitrateSet", "-1", false},   {"WriterVideoBitrateSet", "1e12", false},
      {"WriterVideoBitrateSet", "fast", false}, {"WriterVideoBitrateSet", "4Mbit", false},
      {"WriterVideoBitrateSet", "nan", false},  {"WriterAudioBitrateSet", "128k", true},
      {"WriterAudioBitrateSet", "0", false},    {"WriterAudioBitrateSet", "-192K", false},
      {"WriterAudioBitrateSet", "1e12", false},
  };
  for (const Case& c : cases) {
    const std::string get = std::string(c.op).replace(std::string(c.op).size() - 3, 3, "Get");
    const std::string before = Get(engine, get, id);
    const CallResult r = engine.Call(c.op, {Id(id), T("Bitrate", c.bitrate)});
    EXPECT_EQ(c.taken, r.ok) << c.op << " " << c.bitrate << ": " << r.error;
    EXPECT_EQ(c.taken ? c.bitrate : before, Get(engine, get, id)) << c.op << " " << c.bitrate;
  }
  Ok(engine, "WriterConfigSetString", {Id(id), T("Config", "format=mov video::codec=prores")});
  EXPECT_TRUE(engine.Call("WriterVideoBitrateSet", {Id(id), T("Bitrate", "0")}).ok);
  const auto custom = [&](double fps) {
    return engine.Call("WriterVideoFormatCustomSet", {Id(id), I("VideoWidth", 320), I("VideoHeight", 240),
                                                      D("VideoFPS", fps), I("VideoInterlace", 0), I("VideoAspectX", 4),
                                                      I("VideoAspectY", 3), T("sColorSpace", "UYVY")});
  };
  for (const double fps : {0.0, -25.0}) {
    const CallResult r = custom(fps);
    EXPECT_FALSE(r.ok) << fps;
    EXPECT_EQ("A writer's frame rate of " + std::string(fps == 0 ? "0" : "-25") + " is not above 0", r.error);
  }
  EXPECT_TRUE(custom(25).ok);
}

// A new writer's codec settings and lists are those of the format it records before any read; the
// configuration given with a target is what reads back and what the file holds.
TEST_F(WriterModuleTest, TheConfigurationGivenWithATargetIsReadBackAndRecorded) {
  InProcessEngine engine(Real());
  ASSERT_NO_FATAL_FAILURE(List(engine));
  const int32_t id = Writer(engine);
  const CallResult params = engine.Call("WriterConfigGetList", {Id(id), T("Node", "format::video")});
  ASSERT_TRUE(params.ok) << params.error;
  const TextList& entries = std::get<TextList>(params.value);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(u"Param=b Value=8M", entries[0].substr(0, 16));
  const fs::path file = Folder("configured") / "take.mkv";
  ASSERT_TRUE(NameSet(engine, id, file.string(), "format=mkv video::codec=h264 video::b=4M").ok);
  EXPECT_THAT(Get(engine, "WriterConfigGetString", id), testing::StartsWith("format='mkv'"));
  EXPECT_THAT(Get(engine, "WriterConfigGetString", id), testing::HasSubstr("video::codec='h264' video::b='4M'"));
  EXPECT_EQ("Matroska", Get(engine, "WriterFormatNameGet", id));
  EXPECT_EQ("4M", Get(engine, "WriterVideoBitrateGet", id));
  Ok(engine, "WriterStartPlaylist", {Id(id), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  ASSERT_NO_FATAL_FAILURE(RecordASecond(engine, id));
  const std::string probe = Probe(file);
  EXPECT_THAT(probe, testing::StartsWith("matroska,webm,h264,")) << probe;
  EXPECT_GE(Frames(probe), 25) << probe;
}

// Two writers armed on one file (spelled two ways): the second start, and a third writer's target
// while the first records, answer an error, and the first writer's recording stays whole.
TEST_F(WriterModuleTest, TwoWritersNeverRecordOneFile) {
  InProcessEngine engine(Real());
  ASSERT_NO_FATAL_FAILURE(List(engine));
  const fs::path folder = Folder("shared");
  fs::create_directories(folder / "sub");
  const fs::path file = folder / "take.mp4";
  const int32_t first = Writer(engine), second = Writer(engine), third = Writer(engine);
  ASSERT_TRUE(NameSet(engine, first, file.string(), "").ok);
  ASSERT_TRUE(NameSet(engine, second, (folder / "." / "take.mp4").string(), "").ok);
  Ok(engine, "WriterStartPlaylist", {Id(first), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  const CallResult started = engine.Call("WriterStartPlaylist", {Id(second), I("TargetID", 0)});
  EXPECT_FALSE(started.ok);
  EXPECT_EQ("Writer " + std::to_string(first) + " records " + file.string(), started.error);
  const CallResult named = NameSet(engine, third, (folder / "sub" / ".." / "take.mp4").string(), "");
  EXPECT_FALSE(named.ok);
  EXPECT_EQ(started.error, named.error);
  ASSERT_NO_FATAL_FAILURE(RecordASecond(engine, first));
  EXPECT_EQ("", Get(engine, "WriterStatsGet", second));
  const std::string probe = Probe(file);
  EXPECT_THAT(probe, testing::StartsWith("mov,mp4,m4a,3gp,3g2,mj2,h264,")) << probe;
  EXPECT_GE(Frames(probe), 25) << probe;
}

// An empty configuration with an rtmp:// address streams FLV over RTMP, as the configuration then
// reads, instead of a file format pushed down the connection.
TEST_F(WriterModuleTest, AnRtmpAddressWithoutAFormatStreamsFlvOverRtmp) {
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(Folder("rtmp"))) << "nginx with libnginx-mod-rtmp (scripts/setup.sh)";
  InProcessEngine engine(Real());
  ASSERT_NO_FATAL_FAILURE(List(engine));
  const int32_t id = Writer(engine);
  ASSERT_TRUE(NameSet(engine, id, server.Url("auto"), "").ok);
  const std::string config = Get(engine, "WriterConfigGetString", id);
  EXPECT_NE(std::string::npos, config.find("format='flv' protocol='rtmp'")) << config;
  EXPECT_EQ("FLV over RTMP", Get(engine, "WriterFormatNameGet", id));
  Ok(engine, "WriterStartPlaylist", {Id(id), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  ASSERT_NO_FATAL_FAILURE(RecordASecond(engine, id));
  engine.Close();
  std::string got;
  EXPECT_TRUE(server.RecordingShows("auto", "v", "stream=codec_name", "h264", &got)) << got;
  const std::string log = engine.ObjectLog("writer-" + std::to_string(id));
  EXPECT_EQ(std::string::npos, log.find("end-of-media")) << log;
}

// The engine's close while a writer records, with no WriterClose before it: the file is finished
// and playable, and the writer's log has the recording's last lines (its file closed, its stop),
// written before the log's last flush.
TEST_F(WriterModuleTest, AnEngineCloseWhileAWriterRecordsFinishesTheFileAndLogsItsLastEvents) {
  InProcessEngine engine(Real());
  ASSERT_NO_FATAL_FAILURE(List(engine));
  const int32_t id = Writer(engine);
  const fs::path file = Folder("engine-close") / "take.mp4";
  ASSERT_TRUE(NameSet(engine, id, file.string(), "").ok);
  Ok(engine, "WriterStartPlaylist", {Id(id), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(engine, id, 25));
  engine.Close();
  const std::string log = engine.ObjectLog("writer-" + std::to_string(id));
  const size_t closed = log.find(": OnEvent Writer: file-close " + file.string() + "\r\n");
  const size_t info = log.find(": OnEvent Writer: file-close-info ");
  const size_t stopped = log.find(": OnEvent Writer: stop " + file.string() + "\r\n");
  EXPECT_NE(std::string::npos, closed) << log;
  EXPECT_NE(std::string::npos, info) << log;
  EXPECT_NE(std::string::npos, stopped) << log;
  EXPECT_LT(closed, stopped) << log;
  const std::string probe = Probe(file);
  EXPECT_THAT(probe, testing::StartsWith("mov,mp4,m4a,3gp,3g2,mj2,h264,")) << probe;
  EXPECT_GE(Frames(probe), 25) << probe;
}

// With CORVANE_ENGINE_WRITE_ROOTS set, every local file of a writer's target lies inside the
// roots, however it is spelled, at its naming and again at its start; network addresses are not
// bound. A split recording's parts are made beside its file, inside.
TEST_F(WriterModuleTest, TheWriteRootsBoundEveryLocalFileOfATarget) {
  const fs::path root = Folder("roots") / "inside", outside = Folder("roots") / "outside";
  fs::create_directories(root / "sub");
  fs::create_directories(outside);
  fs::remove(root / "link");
  fs::create_symlink(outside, root / "link");
  // Links as a file's last part: one dangling out of the roots, one to a file inside them.
  std::ofstream(root / "sub" / "real.mp4") << "kept";
  for (const auto& [link, target] : {std::pair{"dangling.mp4", outside / "dangling.mp4"},
                                     std::pair{"dangling.flv", outside / "dangling.flv"},
                                     std::pair{"inner.mp4", root / "sub" / "real.mp4"}}) {
    fs::remove(root / link);
    fs::create_symlink(target, root / link);
  }
  const std::string refused = "File is outside the folders the engine may write: ";
  const std::string linked = "File is a symbolic link: ";
  struct Case {
    std::string name, config, error;  // error empty: taken
  };
  const Case cases[] = {
      {(outside / "take.mp4").string(), "", refused + (outside / "take.mp4").string()},
      {(root / "sub" / ".." / ".." / "outside" / "take.mp4").string(), "", refused + (outside / "take.mp4").string()},
      {(root / "link" / "take.mp4").string(), "", refused + (outside / "take.mp4").string()},
      {"file://" + (outside / "take.mp4").string(), "", refused + (outside / "take.mp4").string()},
      {"rtmp://127.0.0.1:1/live/take|" + (outside / "take.flv").string(), "", refused + (outside / "take.flv").string()},
      {"take.mp4", "", refused},
      {(root / "dangling.mp4").string(), "format=mp4", linked + (root / "dangling.mp4").string()},
      {"file:" + (root / "sub" / ".." / "dangling.mp4").string(), "", linked},
      {"rtmp://127.0.0.1:1/live/take|" + (root / "dangling.flv").string(), "", linked + (root / "dangling.flv").string()},
      {(root / "inner.mp4").string(), "", linked + (root / "inner.mp4").string()},
      {"srt://127.0.0.1:9/take", "format=mpegts protocol=srt", ""},
      {(root / "sub" / ".." / "take.mp4").string(), "", ""},
  };
  // The engine's threads read the environment: it is set before the engine starts and put back
  // after it ended.
  const corvane::test::EnvScope roots("CORVANE_ENGINE_WRITE_ROOTS", ("/nonexistent:" + root.string()).c_str());
  InProcessEngine engine(Real());
  ASSERT_NO_FATAL_FAILURE(List(engine));
  // Named inside, then its folder made a link out of the roots before the start.
  const int32_t early = Writer(engine);
  fs::remove_all(root / "moved");
  fs::create_directory(root / "moved");
  ASSERT_TRUE(NameSet(engine, early, (root / "moved" / "early.mp4").string(), "").ok);
  fs::remove_all(root / "moved");
  fs::create_symlink(outside, root / "moved");
  const CallResult started = engine.Call("WriterStartPlaylist", {Id(early), I("TargetID", 0)});
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(refused + (outside / "early.mp4").string(), started.error);
  // Named inside, then made a link out of the roots before the start.
  const int32_t late = Writer(engine);
  fs::remove(root / "late.mp4");
  ASSERT_TRUE(NameSet(engine, late, (root / "late.mp4").string(), "").ok);
  fs::create_symlink(outside / "late.mp4", root / "late.mp4");
  const CallResult relinked = engine.Call("WriterStartPlaylist", {Id(late), I("TargetID", 0)});
  EXPECT_FALSE(relinked.ok);
  EXPECT_EQ(linked + (root / "late.mp4").string(), relinked.error);
  std::vector<int32_t> writers;
  for (const Case& c : cases) {
    const int32_t id = Writer(engine);
    writers.push_back(id);
    const CallResult r = NameSet(engine, id, c.name, c.config);
    EXPECT_EQ(c.error.empty(), r.ok) << c.name << ": " << r.error;
    EXPECT_THAT(r.error, testing::StartsWith(c.error)) << c.name;
  }
  // The taken file recorded in parts of a second.
  const int32_t split = writers.back();
  Ok(engine, "WriterPropSet", {Id(split), T("Key", "max_duration"), T("Value", "1")});
  Ok(engine, "WriterStartPlaylist", {Id(split), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(engine, split, 60));
  Ok(engine, "WriterClose", {Id(split), {"Fast", false}});
  EXPECT_GE(Frames(Probe(root / "take.mp4")), 25);
  EXPECT_GE(Frames(Probe(root / "take_0001.mp4")), 1);
  EXPECT_TRUE(corvane::test::FilesIn(outside).empty());
  EXPECT_EQ("kept", Text(root / "sub" / "real.mp4")) << "the file inside stays as it was";
  engine.Close();
  EXPECT_THAT(engine.ObjectLog("writer-" + std::to_string(early)),
              testing::HasSubstr(": ###Err### WriterStartPlaylist " + refused));
  EXPECT_THAT(engine.ObjectLog("writer-" + std::to_string(late)),
              testing::HasSubstr(": ###Err### WriterStartPlaylist " + linked));
  for (size_t i = 0; i < writers.size(); ++i) {
    if (cases[i].error.empty()) continue;
    EXPECT_THAT(engine.ObjectLog("writer-" + std::to_string(writers[i])),
                testing::HasSubstr(": ###Err### WriterNameSet " + cases[i].error))
        << cases[i].name;
  }
}

// A recording in parts with the write roots set: a part whose file is a symbolic link out of the
// roots, to a file there or dangling, ends the recording with the writer's error event once its
// first file is full, and nothing is written through the link. Without the variable the part is
// recorded through the link, as the client's link says.
TEST_F(WriterModuleTest, TheWriteRootsBoundThePartsOfASplitRecording) {
  const fs::path root = Folder("parts") / "inside", outside = Folder("parts") / "outside";
  struct Case {
    std::string name;
    bool bound;     // the variable set
    bool existing;  // the link leads to a file there
  };
  const Case cases[] = {{"existing", true, true}, {"dangling", true, false}, {"unbound", false, false}};
  fs::create_directories(outside);
  std::vector<std::string> logs(std::size(cases));
  // The engine's threads read the environment: each setting of the variable has an engine of its
  // own, started after it is set and ended before it is put back.
  for (const bool bound : {true, false}) {
    const corvane::test::EnvScope roots("CORVANE_ENGINE_WRITE_ROOTS", bound ? root.c_str() : nullptr);
    InProcessEngine engine(Real());
    ASSERT_NO_FATAL_FAILURE(List(engine));
    std::vector<std::pair<size_t, int32_t>> writers;  // the case and its writer
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      if (c.bound != bound) continue;
      const fs::path folder = root / c.name, target = outside / (c.name + ".mp4");
      fs::create_directories(folder);
      fs::remove(folder / "take_0001.mp4");
      if (c.existing) std::ofstream(target) << "kept";
      fs::create_symlink(target, folder / "take_0001.mp4");
      const int32_t id = Writer(engine);
      writers.emplace_back(i, id);
      ASSERT_TRUE(NameSet(engine, id, (folder / "take.mp4").string(), "").ok);
      Ok(engine, "WriterPropSet", {Id(id), T("Key", "max_duration"), T("Value", "1")});
      Ok(engine, "WriterStartPlaylist", {Id(id), I("TargetID", 0)});
    }
    Ok(engine, "PlaylistPlay", {Id(0)});
    const auto logOf = [&](int32_t id) { return engine.ObjectLog("writer-" + std::to_string(id)); };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const auto& [i, id] : writers) {
      const std::string awaited = bound ? "OnEvent Writer: stop " : "OnEvent Writer: switch ";
      while (logOf(id).find(awaited) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!bound) {  // the recording through the link goes on
      ASSERT_NO_FATAL_FAILURE(WaitForFrames(engine, writers.back().second, 50));
      Ok(engine, "WriterClose", {Id(writers.back().second), {"Fast", false}});
    }
    engine.Close();
    for (const auto& [i, id] : writers) logs[i] = logOf(id);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path target = outside / (c.name + ".mp4");
    EXPECT_GE(Frames(Probe(root / c.name / "take.mp4")), 25);
    const std::string& log = logs[i];
    if (!c.bound) {
      EXPECT_GE(Frames(Probe(target)), 1) << "recorded through the link";
      continue;
    }
    EXPECT_THAT(log, testing::HasSubstr(": ###Err### OnEvent Writer: error-abort -2147024891")) << log;
    EXPECT_EQ(std::string::npos, log.find("OnEvent Writer: switch ")) << log;
    EXPECT_EQ(c.existing ? "kept" : "", Text(target));
    EXPECT_EQ(c.existing, fs::exists(target));
    EXPECT_FALSE(fs::exists(root / c.name / "take_0002.mp4"));
  }
}

// ---- files that settings name, under the write roots ----
// CORVANE_ENGINE_WRITE_ROOTS is set before each engine starts and unset after it closes, so that
// no engine thread reads the environment while it changes.

namespace {

class RootsVariable {
 public:
  explicit RootsVariable(const fs::path& root) { setenv("CORVANE_ENGINE_WRITE_ROOTS", root.c_str(), 1); }
  ~RootsVariable() { unsetenv("CORVANE_ENGINE_WRITE_ROOTS"); }
  RootsVariable(const RootsVariable&) = delete;
  RootsVariable& operator=(const RootsVariable&) = delete;
};

const std::string kOutside = "File is outside the folders the engine may write: ";
const std::string kLinked = "File is a symbolic link: ";

// A setting by WriterPropSet and the like, or as one pair by a ...PropSetMultiple operation or
// the parameters of PlaylistItemAdd.
CallResult SettingSet(InProcessEngine& e, const std::string& op, int32_t id, const std::string& key,
                      const std::string& value) {
  if (op.ends_with("Multiple")) return e.Call(op, {Id(id), T("Params", key + "=" + value), T("Node", "")});
  if (op == "PlaylistItemAdd")
    return e.Call(op, {Id(id), T("Item", "clip.mp4"), T("Params", key + "=" + value), I("Position", -1),
                       I("UniqueID", 0)});
  return e.Call(op, {Id(id), T("Key", key), T("Value", value)});
}

std::string WriterSetting(InProcessEngine& e, int32_t id, const std::string& key) {
  return Str(e.Call("WriterPropGet", {Id(id), T("Key", key)}));
}

}  // namespace

// Each row a setting of the inventory (or another spelling of it) given a file outside the roots,
// through a link, beside the module or inside the roots, on the recording fakes: the error reply
// with the texts of a writer's target, and the object never given the value; inside, it is taken.
TEST_F(WriterModuleTest, EverySettingThatNamesAFileTheObjectWritesIsHeldToTheRoots) {
  const fs::path root = fs::canonical(Folder("held")), outside = fs::canonical(Folder("held-outside"));
  fs::create_symlink(outside / "conf.xml", root / "linked.xml");
  std::ofstream(outside / "existing.xml") << "kept";
  fs::create_symlink(outside / "existing.xml", root / "existing.xml");
  fs::create_directories(root / "inner");
  fs::create_symlink(root / "inner", root / "sums.streams");
  const std::string out = outside.string(), in = root.string();
  const std::string besideModule = fs::weakly_canonical(corvane::test::ProgramDir() / "libs" / "conf.xml").string();
  // vidstabdetect's default file, in the working folder.
  const std::string besideWork = fs::weakly_canonical(fs::current_path() / "transforms.trf").string();
  struct Case {
    std::string create, set, key, value, error;  // error empty: taken
  };
  const Case cases[] = {
      {"WriterCreate", "WriterPropSet", "config.path", out + "/conf.xml", kOutside + out + "/conf.xml"},
      {"WriterCreate", "WriterPropSet", "config.path", in + "/../held-outside/conf.xml", kOutside + out + "/conf.xml"},
      {"WriterCreate", "WriterPropSet", "config.path", "conf.xml", kOutside + besideModule},
      {"WriterCreate", "WriterPropSet", "config.path", in + "/linked.xml", kLinked + in + "/linked.xml"},
      {"WriterCreate", "WriterPropSet", "config.path", in + "/existing.xml", kLinked + in + "/existing.xml"},
      {"WriterCreate", "WriterPropSet", "Config.Path", out + "/upper.xml", kOutside + out + "/upper.xml"},
      {"WriterCreate", "WriterPropSetMultiple", "config.path", out + "/pairs.xml", kOutside + out + "/pairs.xml"},
      {"WriterCreate", "WriterPropSet", "", "config.path='" + out + "/line.xml'", kOutside + out + "/line.xml"},
      {"WriterCreate", "WriterPropSet", "writer.sync_switch.name", out + "/injected.mp4",
       kOutside + out + "/injected.mp4"},
      {"WriterCreate", "WriterPropSet", "writer.sync_switch.name", "file://" + out + "/url.mp4",
       kOutside + out + "/url.mp4"},
      {"MixerCreate", "MixerPropSet", "last_scene.path", out + "/scenes.xml", kOutside + out + "/scenes.xml"},
      {"PlaylistCreate", "PlaylistPropSet", "object::cs.path", out + "/sums", kOutside + out + "/sums.streams"},
      {"PlaylistCreate", "PlaylistPropSet", "cs.path", out + "/top", kOutside + out + "/top.streams"},
      {"PlaylistCreate", "PlaylistPropSet", "object::cs.path", in + "/sums", kLinked + in + "/sums.streams"},
      {"OverlayHTMLCreate", "OverlayHTMLPropSet", "cef.cache_path", out + "/cache", kOutside + out + "/cache"},
      {"OverlayHTMLCreate", "OverlayHTMLPropSet", "cef.log_file", out + "/browser.log",
       kOutside + out + "/browser.log"},
      {"PlaylistCreate", "PlaylistPropSet", "object::vfilter", "metadata=mode=print:file=" + out + "/m.txt",
       kOutside + out + "/m.txt"},
      {"FileCreate", "FilePropSet", "object::afilter", "ametadata=print:file=" + out + "/a.txt",
       kOutside + out + "/a.txt"},
      {"FileCreate", "FilePropSet", "vfilter", "metadata=print:file=" + out + "/top.txt", kOutside + out + "/top.txt"},
      {"WriterCreate", "WriterPropSet", "vfilter", "split[a][b];[a][b]psnr=" + out + "/p.log", kOutside + out + "/p.log"},
      {"PlaylistCreate", "PlaylistPropSet", "vfilter", "scale=80:60,vidstabdetect", kOutside + besideWork},
      {"PlaylistCreate", "PlaylistItemAdd", "vfilter", "'signature=filename=" + out + "/s%d.bin'",
       kOutside + out + "/s%d.bin"},
      {"PlaylistCreate", "PlaylistPropSet", "vfilter", "curves=preset=vintage", ""},
      {"PlaylistCreate", "PlaylistPropSet", "vfilter", "split[a][b];[a][b]psnr=f=" + in + "/p.log", ""},
      {"WriterCreate", "WriterPropSet", "config.path", in + "/conf.xml", ""},
      {"WriterCreate", "WriterPropSet", "writer.sync_switch.name", in + "/next.mp4", ""},
      {"MixerCreate", "MixerPropSet", "last_scene.path", in + "/scenes.xml", ""},
      {"PlaylistCreate", "PlaylistPropSet", "object::cs.path", in + "/kept", ""},
      {"OverlayHTMLCreate", "OverlayHTMLPropSet", "cef.log_file", in + "/browser.log", ""},
  };
  const RootsVariable roots(root);
  InProcessEngine engine;
  for (const Case& c : cases) {
    corvane::test::JournalReset();
    const CallResult made = engine.Call(c.create, {T("Ident", "")});
    ASSERT_TRUE(made.ok) << c.create << ": " << made.error;
    const CallResult r = SettingSet(engine, c.set, std::get<int32_t>(made.value), c.key, c.value);
    EXPECT_EQ(c.error.empty(), r.ok) << c.key << "=" << c.value << ": " << r.error;
    EXPECT_EQ(c.error, r.error) << c.key << "=" << c.value;
    bool given = false;
    for (const std::string& line : corvane::test::JournalLines()) given = given || line.find(c.value) != std::string::npos;
    EXPECT_EQ(c.error.empty(), given) << c.key << "=" << c.value << " reached the object";
  }
}

// The keys that hold the bound answer an error naming the key, in every form a client may set
// them, and keep the value the engine gave; the writer's other settings stay the client's.
TEST_F(WriterModuleTest, TheKeysThatHoldTheBoundAreTheEnginesOwn) {
  const fs::path root = fs::canonical(Folder("bound"));
  const std::string held = " is held by the engine while CORVANE_ENGINE_WRITE_ROOTS is set";
  struct Case {
    std::string set, key, value, error;
  };
  const Case cases[] = {
      {"WriterPropSet", "writer.refuse_links", "false", "Setting writer.refuse_links" + held},
      {"WriterPropSet", "WRITER.REFUSE_LINKS", "0", "Setting writer.refuse_links" + held},
      {"WriterPropSetMultiple", "writer.refuse_links", "false", "Setting writer.refuse_links" + held},
      {"WriterPropSet", "", "writer.refuse_links='false'", "Setting writer.refuse_links" + held},
      {"WriterPropSet", "writer.write_roots", "/", "Setting writer.write_roots" + held},
      {"WriterPropSetMultiple", "writer.write_roots", "/", "Setting writer.write_roots" + held},
  };
  const RootsVariable roots(root);
  InProcessEngine engine(Real());
  const int32_t id = Writer(engine);
  ASSERT_TRUE(NameSet(engine, id, (root / "take.mp4").string(), "").ok);
  ASSERT_EQ("true", WriterSetting(engine, id, "writer.refuse_links"));
  const std::string given = WriterSetting(engine, id, "writer.write_roots");
  for (const Case& c : cases) {
    const CallResult r = SettingSet(engine, c.set, id, c.key, c.value);
    EXPECT_FALSE(r.ok) << c.key << "=" << c.value;
    EXPECT_EQ(c.error, r.error) << c.key << "=" << c.value;
    EXPECT_EQ("true", WriterSetting(engine, id, "writer.refuse_links")) << c.key << "=" << c.value;
    EXPECT_EQ(given, WriterSetting(engine, id, "writer.write_roots")) << c.key << "=" << c.value;
  }
  Ok(engine, "WriterPropSet", {Id(id), T("Key", "max_duration"), T("Value", "2")});
  EXPECT_EQ("2", WriterSetting(engine, id, "max_duration"));
}

// A writer recording in parts is given a next name outside the roots while it records: the call
// is an error, and every later part stays beside the first, inside the roots.
TEST_F(WriterModuleTest, ANextPartNamedOutsideTheRootsIsRefusedWhileRecordingInParts) {
  const fs::path root = fs::canonical(Folder("next-part")), outside = fs::canonical(Folder("next-part-outside"));
  fs::create_directories(root / "s1");
  const fs::path injected = outside / "injected.mp4";
  const RootsVariable roots(root);
  InProcessEngine engine(Real());
  ASSERT_NO_FATAL_FAILURE(List(engine));
  const int32_t id = Writer(engine);
  ASSERT_TRUE(NameSet(engine, id, (root / "s1" / "a.mp4").string(), "").ok);
  Ok(engine, "WriterPropSet", {Id(id), T("Key", "max_duration"), T("Value", "1")});
  Ok(engine, "WriterStartPlaylist", {Id(id), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(engine, id, 10));
  const CallResult r = SettingSet(engine, "WriterPropSet", id, "writer.sync_switch.name", injected.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kOutside + injected.string(), r.error);
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(engine, id, 90));
  Ok(engine, "WriterClose", {Id(id), {"Fast", false}});
  engine.Close();
  EXPECT_TRUE(corvane::test::FilesIn(outside).empty());
  EXPECT_GE(Frames(Probe(root / "s1" / "a_0001.mp4")), 25);
  EXPECT_GE(Frames(Probe(root / "s1" / "a_0002.mp4")), 1);
  const std::string log = engine.ObjectLog("writer-" + std::to_string(id));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("switch " + injected.string())));
}

// A configuration file named outside the roots is refused, and the start that follows leaves the
// file there as it was; the writer's own file beside its module, which no client chose, stays.
TEST_F(WriterModuleTest, AConfigurationFileOutsideTheRootsIsRefusedAndNotWrittenAtTheStart) {
  const fs::path root = fs::canonical(Folder("config")), outside = fs::canonical(Folder("config-outside"));
  const fs::path conf = outside / "conf.xml";
  std::ofstream(conf) << "kept";
  const RootsVariable roots(root);
  InProcessEngine engine(Real());
  ASSERT_NO_FATAL_FAILURE(List(engine));
  const int32_t id = Writer(engine);
  const std::string configured = WriterSetting(engine, id, "config.path");
  const CallResult r = SettingSet(engine, "WriterPropSet", id, "config.path", conf.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kOutside + conf.string(), r.error);
  EXPECT_EQ(configured, WriterSetting(engine, id, "config.path"));
  ASSERT_TRUE(NameSet(engine, id, (root / "c.mp4").string(), "").ok);
  Ok(engine, "WriterStartPlaylist", {Id(id), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  ASSERT_NO_FATAL_FAILURE(RecordASecond(engine, id));
  engine.Close();
  EXPECT_EQ("kept", Text(conf));
  EXPECT_EQ(std::vector<fs::path>{conf}, corvane::test::FilesIn(outside));
}

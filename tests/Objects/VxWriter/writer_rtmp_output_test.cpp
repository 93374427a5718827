// The RTMP output running the live encoder program on a file object playing the colour bars: the
// source's virtual devices while it runs and their removal at the close, the encoder stopped by
// its UID (or by console events, or terminated, in the encoder's test modes), the recording it
// leaves, and the starts that fail before or after the encoder was started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "CoVxFile.h"
#include "CoVxStream_I.h"
#include "CoVxWriter.h"
#include "LogCapture.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "WriterTest.h"
#include "win/utf.h"

namespace {

using corvane::test::Narrow;

constexpr HRESULT kFileInvalid = static_cast<HRESULT>(0x800703EE);
constexpr HRESULT kNotStopped = static_cast<HRESULT>(0x80040224);

class RtmpOutputTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    TempDirOwn();  // the output's profiles and the notes of an encoder that died stay there
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Adobe\\Adobe Flash Media Live Encoder", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
    const std::string clip = (Dir() / "bars.mp4").string();
    ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x180:r=25:d=2 -f lavfi -i "
                                          "sine=f=440:d=2 -ac 2 -ar 48000 -c:v libx264 -preset ultrafast "
                                          "-pix_fmt yuv420p -c:a aac -shortest '" + clip + "'"));
    SourcePlay(corvane::win::ToUtf16(clip));
    ASSERT_HR(S_OK, CCoVxStreamRTMP_I::Create(&output_));
    SetProp(u"FMLE.path", corvane::win::ToUtf16(FMLECMD_PATH));
  }
  void TearDown() override {
    unsetenv("CORVANE_FMLECMD_TEST");
    if (output_) CComQIPtr<IVxObject_I>(output_)->Close();
    output_.Release();
    if (file_) file_->ObjectClose();
    file_.Release();
    PrivateEnvTest::TearDown();
  }
  // A new file object playing `name` (a clip, or "colorbars" with its test tone of `tone` Hz or
  // none). It sends its frames to its channels itself, paced on the real clock while the encoder's
  // channels are there; with `loop` it still plays for a later start.
  void SourcePlay(const std::u16string& name, const char16_t* tone = nullptr, bool loop = true) {
    if (file_) file_->ObjectClose();
    file_.Release();
    CComObject<CCoVxFile>* file = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&file));
    file_ = file;
    ASSERT_HR(S_OK, file_->PropsSet(CComBSTR(u"internal_receiver"), CComBSTR(u"0")));
    if (loop) {
      ASSERT_HR(S_OK, file_->PropsSet(CComBSTR(u"loop"), CComBSTR(u"true")));
    }
    if (tone) {
      ASSERT_HR(S_OK, file_->PropsSet(CComBSTR(u"file::img.tone"), CComBSTR(tone)));
    }
    ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(name.c_str()), nullptr));
    ASSERT_HR(S_OK, file_->FilePlayStart());
  }
  void SetProp(LPCWSTR key, const std::u16string& value) {
    ASSERT_HR(S_OK, CComQIPtr<IVxProps>(output_)->PropsSet(CComBSTR(key), CComBSTR(value.c_str())));
  }
  std::string SourceProp(LPCWSTR key) {
    CComBSTR value;
    if (file_->PropsGet(CComBSTR(key), &value) != S_OK || !value.m_str) return "(absent)";
    return Narrow(value.m_str);
  }
  HRESULT NameSet(const std::u16string& name, LPCWSTR props = u"format=rtmp_h264") {
    return CComQIPtr<IVxWriter>(output_)->WriterNameSet(CComBSTR(name.c_str()), CComBSTR(props));
  }
  HRESULT Init() { return CComQIPtr<IVxObject_I>(output_)->Init(file_->GetUnknown()); }
  HRESULT Close() { return CComQIPtr<IVxObject_I>(output_)->Close(); }
  // Whether the encoder writes `file` (its outputs are open once it does).
  bool Recording(const std::filesystem::path& file) {
    return corvane::test::Eventually([&] {
      std::error_code e;
      const auto size = std::filesystem::file_size(file, e);
      return !e && size > 0;
    });
  }
  std::u16string Target(const char* name) {
    const std::string path = (Dir() / name).string();
    return corvane::win::ToUtf16(path);
  }

  CComPtr<CComObject<CCoVxFile>> file_;
  CComPtr<IUnknown> output_;
};

TEST_F(RtmpOutputTest, AFileDestinationRecordsTheSourceThroughItsDevicesUntilTheCloseRealClock) {
  ASSERT_HR(S_OK, NameSet(Target("rec.mp4")));
  ASSERT_HR(S_OK, Init());
  EXPECT_EQ(0u, SourceProp(u"virtual_video").find("VxG RTMP Capture (0x")) << SourceProp(u"virtual_video");
  EXPECT_EQ(0u, SourceProp(u"virtual_audio").find("VxG RTMP Capture (0x"));
  EXPECT_HR(S_FALSE, Init());
  EXPECT_HR(kNotStopped, NameSet(Target("other.mp4")));
  const std::filesystem::path recording = Dir() / "rec.f4v";
  EXPECT_TRUE(Recording(recording));
  EXPECT_HR(S_OK, Close());
  EXPECT_EQ("(absent)", SourceProp(u"virtual_video"));
  EXPECT_EQ("(absent)", SourceProp(u"virtual_audio"));
  std::string probe;
  corvane::test::RunCommand("ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 '" +
                                recording.string() + "' 2>&1",
                            &probe);
  EXPECT_EQ("h264\n", probe);
  EXPECT_HR(S_OK, Close()) << "a second close";
}

TEST_F(RtmpOutputTest, TwoBitRatesStreamToTheServerUnderNumberedNamesAtTheirSizesRealClock) {
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(Dir() / "nginx"));
  ASSERT_HR(S_OK, NameSet(corvane::win::ToUtf16(server.Url("x")),
                          u"format=rtmp_h264 video::b=800K video::bitrate.2=300K video::video_size.2=160x90"));
  ASSERT_HR(S_OK, Init());
  EXPECT_TRUE(corvane::test::Eventually([&] {
    return !server.Recordings("x1").empty() && !server.Recordings("x2").empty();
  }));
  EXPECT_HR(S_OK, Close());
  const struct {
    const char* stream;
    const char* video;
  } streams[] = {{"x1", "h264,320,180"}, {"x2", "h264,160,90"}};
  for (const auto& s : streams) {
    std::string probe;
    EXPECT_TRUE(server.RecordingShows(s.stream, "v", "stream=codec_name,width,height", s.video, &probe)) << probe;
  }
}

TEST_F(RtmpOutputTest, AnEncoderDeafToItsStopCommandOrToSignalsIsStoppedAnywayRealClock) {
  for (const char* mode : {"ignore_stop", "ignore_signals"}) {
    SCOPED_TRACE(mode);
    setenv("CORVANE_FMLECMD_TEST", mode, 1);
    ASSERT_HR(S_OK, NameSet(Target((std::string(mode) + ".mp4").c_str())));
    ASSERT_HR(S_OK, Init());
    EXPECT_TRUE(Recording(Dir() / (std::string(mode) + ".f4v")));
    EXPECT_HR(S_OK, Close());
    EXPECT_EQ("(absent)", SourceProp(u"virtual_video"));
    EXPECT_HR(S_OK, NameSet(Target("next.mp4"))) << "no encoder is left running";
  }
}

// The encoder that ends at once is told from one that runs by the first second after its start: on
// the real clock.
TEST_F(RtmpOutputTest, StartsThatFailRealClock) {
  // Before the source is touched: no destination.
  EXPECT_HR(kFileInvalid, Init());
  EXPECT_EQ("(absent)", SourceProp(u"virtual_video"));
  EXPECT_HR(kFileInvalid, NameSet(Target("x.mp4"), u"profile=/no/such/profile.xml"));

  // The encoder program declined.
  SetProp(u"FMLE.path", u"ignore");
  ASSERT_HR(S_OK, NameSet(Target("x.mp4")));
  EXPECT_HR(E_ABORT, Init());
  SetProp(u"FMLE.path", corvane::win::ToUtf16(FMLECMD_PATH));

  // An encoder that ends at once: E_FAIL, and the next close removes the devices.
  setenv("CORVANE_FMLECMD_TEST", "exit", 1);
  EXPECT_HR(E_FAIL, Init());
  EXPECT_NE("(absent)", SourceProp(u"virtual_video"));
  EXPECT_HR(S_OK, Close());
  EXPECT_EQ("(absent)", SourceProp(u"virtual_video"));
  unsetenv("CORVANE_FMLECMD_TEST");

  // A server nobody listens on: the encoder cannot open its output and ends within its first second.
  const int port = corvane::test::FreeLoopbackPort();
  ASSERT_HR(S_OK, NameSet(corvane::win::ToUtf16("rtmp://127.0.0.1:" + std::to_string(port) + "/live/x")));
  EXPECT_HR(E_FAIL, Init());
  EXPECT_HR(S_OK, Close());
  EXPECT_EQ("(absent)", SourceProp(u"virtual_video"));

  // No live encoder installed.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Adobe\\Adobe Flash Media Live Encoder"));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Init());
}

// The newest encoder profile the output wrote (UTF-16) as UTF-8 text.
std::string NewestProfile() {
  char16_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // Only this process's profiles count: another's may lie beside them in a shared folder.
  char own[16];
  std::snprintf(own, sizeof own, "%04d_", static_cast<int>(GetCurrentProcessId()));
  std::filesystem::path newest;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(Narrow(temp)) / "Corvane", error))
    if (entry.path().extension() == ".xml" && entry.path().filename().string().starts_with(own) &&
        (newest.empty() || entry.last_write_time() > std::filesystem::last_write_time(newest)))
      newest = entry.path();
  std::ifstream in(newest, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Narrow(std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2));
}

// The key-frame interval the encoder profile gets: the one asked for, else the catalog's default,
// which is what the writer's configuration reads back. Each start ends within the encoder's first
// second: on the real clock.
TEST_F(RtmpOutputTest, TheProfileGetsTheKeyFrameIntervalAskedForOrTheCatalogsDefaultRealClock) {
  setenv("CORVANE_FMLECMD_TEST", "exit", 1);  // the profile is written, the encoder ends at once
  const struct {
    const char16_t* props;
    const char* expected;
  } cases[] = {{u"format=rtmp_h264", "7 Seconds"},
               {u"format=rtmp_vp6", "7 Seconds"},
               {u"format=rtmp_h264 video::keyframe=3", "3 Seconds"},
               {u"format=rtmp_h264 video::keyframe_frequency=2", "2 Seconds"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.props));
    ASSERT_HR(S_OK, NameSet(Target("keys.mp4"), c.props));
    EXPECT_HR(E_FAIL, Init());
    EXPECT_HR(S_OK, Close());
    const std::string profile = NewestProfile();
    EXPECT_NE(std::string::npos, profile.find(std::string("<keyframe_frequency>") + c.expected + "</keyframe_frequency>"))
        << profile;
  }
}

// The encoder ends abruptly (no trailer, its UID note left behind) about a second into the run.
TEST_F(RtmpOutputTest, AnEncoderThatDiesMidRunIsClosedAndLeavesWhatItStreamedRealClock) {
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(Dir() / "nginx"));
  setenv("CORVANE_FMLECMD_TEST", "die", 1);
  ASSERT_HR(S_OK, NameSet(corvane::win::ToUtf16(server.Url("x")),
                          u"format=rtmp_h264 video::b=800K video::bitrate.2=300K video::video_size.2=160x90"));
  ASSERT_HR(S_OK, Init());
  std::string probe;
  EXPECT_TRUE(server.RecordingShows("x2", "v", "stream=codec_name,width,height", "h264,160,90", &probe)) << probe;
  EXPECT_HR(S_OK, Close());
  EXPECT_EQ("(absent)", SourceProp(u"virtual_video"));
  EXPECT_HR(S_OK, NameSet(Target("next.mp4"))) << "no encoder is left running";
  // A recording that never shows what a test waits for fails that test in bounded time.
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(server.RecordingShows("x1", "v", "stream=codec_name", "flv1", &probe, 1000));
  EXPECT_LT(GetTickCount64() - start, 20000u) << "each try runs ffprobe: the wait is bounded by time";
}

TEST_F(RtmpOutputTest, Vp6GoesAsSparkWithNellyMoserAndNoLogLineShowsThePasswordRealClock) {
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(Dir() / "nginx"));
  corvane::test::LogCapture log;
  std::string url = server.Url("x");
  url.insert(std::string("rtmp://").size(), "user:secret@");
  ASSERT_HR(S_OK, NameSet(corvane::win::ToUtf16(url), u"format=rtmp_vp6 audio::codec=nelly"));
  ASSERT_HR(S_OK, Init());
  EXPECT_TRUE(corvane::test::Eventually([&] { return !server.Recordings("x").empty(); }));
  EXPECT_HR(S_OK, Close());
  std::string probe;
  EXPECT_TRUE(server.RecordingShows("x", "v", "stream=codec_name", "flv1", &probe)) << probe;
  EXPECT_TRUE(server.RecordingShows("x", "a", "stream=codec_name,channels", "nellymoser,1", &probe)) << probe;
  const auto lines = log.Matching(u"CCoRTMPCapture::");
  ASSERT_FALSE(lines.empty());
  size_t masked = 0;
  for (const std::u16string& line : lines) {
    EXPECT_EQ(std::u16string::npos, line.find(u"secret")) << corvane::win::ToUtf8(line);
    if (line.find(u"***") != std::u16string::npos) ++masked;
  }
  EXPECT_GE(masked, 2u) << "the name and the start show the URL masked";
}

// The login of the address reaches the encoder as one argument: blanks, quotes and option words in
// the password neither split it nor give the encoder other options (here its stop command "-s").
TEST_F(RtmpOutputTest, ALoginWithBlanksAndQuotesReachesTheEncoderWholeAndStaysMaskedRealClock) {
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(Dir() / "nginx"));
  corvane::test::LogCapture log;
  const std::string password = "a -s \"b\\";
  std::string url = server.Url("x");
  url.insert(std::string("rtmp://").size(), "user:" + password + "@");
  ASSERT_HR(S_OK, NameSet(corvane::win::ToUtf16(url)));
  ASSERT_HR(S_OK, Init()) << "the encoder took a part of the password for an option";
  EXPECT_TRUE(corvane::test::Eventually([&] { return !server.Recordings("x").empty(); }));
  EXPECT_HR(S_OK, Close());
  for (const std::u16string& line : log.Matching(u"CCoRTMPCapture::"))
    EXPECT_EQ(std::u16string::npos, line.find(u"-s \"b")) << corvane::win::ToUtf8(line);
  // A "/" in the password, which the encoder still takes as part of the login, stays masked too.
  ASSERT_HR(S_OK, NameSet(u"rtmp://user:se/cret@127.0.0.1/live/x|" + Target("x.f4v")));
  const auto named = log.Matching(u"CCoRTMPCapture::WriterNameSet(");
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(std::u16string::npos, named.back().find(u"cret")) << corvane::win::ToUtf8(named.back());
  EXPECT_NE(std::u16string::npos, named.back().find(u"rtmp://***@127.0.0.1/live/x|")) << corvane::win::ToUtf8(named.back());
}

// The file object on its built-in colour bars, with the test tone of `tone` Hz or none.
class RtmpBarsTest : public RtmpOutputTest {
 protected:
  void BarsPlay(const char16_t* tone) {
    SourcePlay(u"colorbars", tone, false);
    VX_AV_PROPS props{};
    ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(file_)->SenderFormatGet(&props.vidProps, &props.audProps));
    size_ = std::to_string(props.vidProps.nWidth) + "," + std::to_string(std::abs(props.vidProps.nHeight));
  }
  // The bars' picture as raw bytes in `file`; the ffmpeg pixel format of its layout, or empty.
  std::string BarsPictureWrite(const std::filesystem::path& file) {
    CComPtr<IVxFrame> frame;
    if (file_->FileFrameGet(0, 0, &frame) != S_OK) return "";
    CComQIPtr<IVxFrame_I> inner(frame);
    VX_AV_PROPS props{};
    BYTE* video = nullptr;
    LONG bytes = 0;
    if (!inner || FAILED(inner->FrameAllGet_I(nullptr, &props, nullptr, nullptr, &video, &bytes)) || !video) return "";
    // The picture source makes 32-bit pictures (blue, green, red, alpha in memory).
    const LONG width = props.vidProps.nWidth;
    if (width <= 0 || props.vidProps.nRowBytes != 4 * width) return "";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(video), bytes);
    return "bgra";
  }
  std::string size_;  // "width,height" of the bars
};

// Without sound the encoder must not wait for the sound device: the pictures go at once, with a
// silent sound track that a source's sound coming later would go on.
TEST_F(RtmpBarsTest, TheBarsWithoutTheirToneGoWithSilenceRealClock) {
  BarsPlay(nullptr);
  ASSERT_HR(S_OK, NameSet(Target("bars.mp4")));
  ASSERT_HR(S_OK, Init());
  const std::filesystem::path recording = Dir() / "bars.f4v";
  EXPECT_TRUE(Recording(recording));
  Sleep(1000);
  EXPECT_HR(S_OK, Close());
  std::string probe;
  corvane::test::RunCommand("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                                recording.string() + "' 2>&1",
                            &probe);
  EXPECT_EQ("h264," + size_ + "\nmp3\n", probe);
  EXPECT_LT(corvane::test::SoundLevelDb(recording.string(), 0, 0, "Peak"), -60.0) << "silence";
}

TEST_F(RtmpBarsTest, TheBarsWithTheirToneAreLiveOnTheServerAndItsRecordingKeepsTheTimeAndThePicturesRealClock) {
  BarsPlay(u"1000");
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(Dir() / "nginx"));
  ASSERT_HR(S_OK, NameSet(corvane::win::ToUtf16(server.Url("x"))));
  const ULONGLONG start = GetTickCount64();
  ASSERT_HR(S_OK, Init());
  // While it runs: the stream as a player reads it from the server. The server sends a player
  // that joins no pictures before the next key frame (7 s apart by default): the probe reads longer.
  std::string video, audio;
  const std::string url = server.Url("x");
  corvane::test::RunCommand("timeout 30 ffprobe -v error -analyzeduration 15000000 -select_streams v "
                            "-show_entries stream=codec_name,width,height -of csv=p=0 '" + url + "'", &video);
  corvane::test::RunCommand("timeout 30 ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate "
                            "-of csv=p=0 '" + url + "'", &audio);
  EXPECT_EQ("h264," + size_ + "\n", video);
  EXPECT_EQ("mp3,44100\n", audio);
  EXPECT_HR(S_OK, Close());
  const double streamed = (GetTickCount64() - start) / 1000.0;
  std::string probe;
  EXPECT_TRUE(server.RecordingShows("x", "v", "stream=codec_name", "h264", &probe)) << probe;
  std::string duration;
  const auto recorded = server.Recordings("x");
  ASSERT_FALSE(recorded.empty());
  corvane::test::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + recorded[0].string() + "'",
                            &duration);
  // The encoder starts within the first second of the run and the server keeps what it got.
  EXPECT_NEAR(streamed, std::atof(duration.c_str()), 1.5) << duration;

  // Every recorded picture against the bars.
  const std::filesystem::path reference = Dir() / "bars.raw";
  const std::string format = BarsPictureWrite(reference);
  ASSERT_FALSE(format.empty()) << "the bars' layout";
  std::string size = size_;
  size[size.find(',')] = 'x';
  const std::filesystem::path stats = Dir() / "psnr.txt";
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -i '" + recorded[0].string() + "' -f rawvideo -pix_fmt " + format + " -s " + size +
      " -stream_loop -1 -i '" + reference.string() + "' -lavfi '[0:v][1:v]psnr=stats_file=" + stats.string() +
      "' -shortest -f null -"));
  std::ifstream in(stats);
  size_t frames = 0;
  double worst = 1000;
  for (std::string line; std::getline(in, line); ++frames) {
    const size_t at = line.find("psnr_avg:");
    ASSERT_NE(std::string::npos, at) << line;
    const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
    worst = std::min(worst, value == "inf" ? 1000.0 : std::atof(value.c_str()));
  }
  EXPECT_GT(frames, 10u);
  EXPECT_GT(worst, 30.0) << frames << " pictures";
}
// The writer picks its RTMP output by the format and drives it; the program comes from the
// output's registry key, as a user names it.
TEST_F(RtmpBarsTest, TheWriterStreamsTheBarsThroughItsRtmpOutputRealClock) {
  BarsPlay(u"1000");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, CCoVxStreamRTMP_I::kRegistryKey, 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const std::u16string program = corvane::win::ToUtf16(FMLECMD_PATH);
  RegSetValueExW(key, u"FMLE.path", 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                 static_cast<DWORD>((program.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(Dir() / "nginx"));
  CComPtr<CComObject<CCoVxWriter>> writer = writer_test::MakeWriter();
  ASSERT_TRUE(writer);
  ASSERT_HR(S_OK, writer->WriterNameSet(CComBSTR(corvane::win::ToUtf16(server.Url("w")).c_str()),
                                        CComBSTR(u"format=rtmp_h264")));
  ASSERT_HR(S_OK, writer->ObjectStart(file_->GetUnknown()));
  EXPECT_EQ(0u, SourceProp(u"virtual_video").find("VxG RTMP Capture (0x")) << SourceProp(u"virtual_video");
  EXPECT_TRUE(corvane::test::Eventually([&] { return !server.Recordings("w").empty(); }));
  EXPECT_HR(S_OK, writer->ObjectClose());
  EXPECT_EQ("(absent)", SourceProp(u"virtual_video"));
  std::string probe;
  EXPECT_TRUE(server.RecordingShows("w", "v", "stream=codec_name,width,height", "h264," + size_, &probe)) << probe;
}

// A clip with a flash and a beep at the start of every second, streamed for 10 s: the sound's
// time stamps run on without a jump, and every beep stays where its flash is.
TEST_F(RtmpOutputTest, TheStreamsSoundKeepsItsTimeAndItsPlaceBesideThePicturesRealClock) {
  const std::string clip = (Dir() / "beeps.mp4").string();
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -v error -y -f lavfi -i \"color=c=black:s=640x360:r=25:d=4,drawbox=c=white:t=fill:"
      "enable='lt(mod(n,25),1)'\" -f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.02),0.8*sin(2*PI*1000*t),0)':s=48000:d=4\" "
      "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + clip + "'"));
  SourcePlay(corvane::win::ToUtf16(clip));
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(Dir() / "nginx"));
  ASSERT_HR(S_OK, NameSet(corvane::win::ToUtf16(server.Url("x"))));
  ASSERT_HR(S_OK, Init());
  Sleep(10000);
  EXPECT_HR(S_OK, Close());
  const auto recorded = server.Recordings("x");
  ASSERT_FALSE(recorded.empty());
  const std::string stream = recorded[0].string();
  const auto numbers = [](const std::string& command) {
    std::string out;
    corvane::test::RunCommand(command, &out);
    std::vector<double> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) values.push_back(std::atof(line.c_str()));
    return values;
  };

  // MP3 frames of 1152 samples at 44.1 kHz, in whole milliseconds: 26 or 27 ms apart.
  const std::vector<double> sound =
      numbers("ffprobe -v error -select_streams a -show_entries packet=pts_time -of csv=p=0 '" + stream + "'");
  ASSERT_GT(sound.size(), 200u);
  for (size_t i = 1; i < sound.size(); ++i) {
    EXPECT_GE(sound[i] - sound[i - 1], 0.0255) << "at " << sound[i];
    EXPECT_LE(sound[i] - sound[i - 1], 0.0275) << "at " << sound[i];
  }

  const std::vector<double> flashes = numbers(
      "ffmpeg -nostdin -v info -i '" + stream + "' -vf 'signalstats,metadata=print:key=lavfi.signalstats.YAVG' "
      "-f null - 2>&1 | awk '/pts_time/{split($0,a,\"pts_time:\");t=a[2]} /YAVG=/{split($0,b,\"=\");if(b[2]>100)print t}'");
  const std::vector<double> beeps = numbers(
      "ffmpeg -nostdin -v info -i '" + stream + "' -af silencedetect=n=-30dB:d=0.1 -f null - 2>&1 | "
      "grep -o 'silence_end: [0-9.]*' | cut -d' ' -f2");
  ASSERT_GE(flashes.size(), 6u);
  double lowest = 1, highest = -1;
  for (double flash : flashes) {
    const auto beep = std::min_element(beeps.begin(), beeps.end(),
                                       [&](double a, double b) { return std::abs(a - flash) < std::abs(b - flash); });
    ASSERT_NE(beeps.end(), beep);
    lowest = std::min(lowest, *beep - flash);
    highest = std::max(highest, *beep - flash);
  }
  EXPECT_LT(std::max(std::abs(lowest), std::abs(highest)), 0.02) << "beeps from " << lowest << " to " << highest
                                                                   << " s after their flashes";
  EXPECT_LT(highest - lowest, 0.005) << "the offset does not climb";
}

}  // namespace

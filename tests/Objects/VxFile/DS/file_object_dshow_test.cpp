// The file object playing ffmpeg-made clips through the DirectShow source ("decode" = "dshow"):
// the pictures and samples that leave its output channel are ffmpeg's own decoding of the clip,
// whether the graph comes from a table row, from DirectShow's own rendering or from the Windows
// Media road.
#include <algorithm>
#include <climits>
#include <chrono>
#include <functional>
#include <thread>

#include "CoVxFile.h"
#include "DShowTestSupport.h"
#include "FakeChain.h"
#include "LogCapture.h"
#include "PlayingFileTest.h"
#include "SinkFixture.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::Narrow;
using corvane::test::dshow::FfmpegFrameMd5;
using corvane::test::dshow::FfmpegPixFmt;
using corvane::test::dshow::FfmpegS16;
using corvane::test::dshow::PictureMd5;
using sinktest::Got;
using sinktest::TestReceiver;

// A small clip made by ffmpeg once per test program: 1 s of 160x120 at 25 fps with a tone.
std::filesystem::path Clip(const std::string& name, const std::string& codecs) {
  const std::filesystem::path file = corvane::test::ProgramTempDir() / ("object_" + name);
  if (std::filesystem::exists(file)) return file;
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 1 " + codecs + " '" + file.string() + "'";
  EXPECT_TRUE(corvane::test::RunCommand(command)) << command;
  return file;
}

// The filters a table row names; null keeps the table's own entry.
struct Row {
  const char16_t* splitter;
  const char16_t* video;
  const char16_t* audio;
};
constexpr Row kTableRow{nullptr, nullptr, nullptr};
constexpr Row kCorvaneRow{u"Corvane File Splitter", u"Corvane Video Decoder", u"Corvane Audio Decoder"};
constexpr Row kAbsentRow{u"Haali Media Splitter", u"IVS H264 Decoder", u"IVS MP3 Decoder"};

class FileObjectDShow : public corvane::test::PlayingFileTest<TestReceiver> {
 protected:
  void SetUp() override {
    PlayingFileTest::SetUp();
    Set(u"file::decode", u"dshow");
  }
  std::u16string Get(LPCWSTR key) {
    CComBSTR value;
    file_->PropsGet(CComBSTR(key), &value);
    return value.m_str ? value.m_str : u"";
  }
  void SetRow(const Row& row) {
    if (row.splitter) Set(u"file::splitter", row.splitter);
    if (row.video) Set(u"file::videodecoder", row.video);
    if (row.audio) Set(u"file::audiodecoder", row.audio);
  }
  // Opens the clip and plays it to its end.
  void Play(const std::filesystem::path& clip) {
    const std::u16string path = corvane::win::ToUtf16(clip.string());
    ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(path.c_str()), nullptr));
    ASSERT_HR(S_OK, file_->FilePlayStart());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (events_->Named({u"EOF"}).empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the clip does not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ((std::vector<std::u16string>{u"start/", u"EOF/stop"}), events_->Named({u"start", u"EOF"}));
  }
  // The pictures that left the output, as MD5s, and the pixel format they were in.
  std::vector<std::string> PictureMd5s(std::string* pixFmt) {
    std::vector<std::string> md5s;
    for (const Got& got : output_->Frames()) {
      if (got.video.empty()) continue;
      const VX_VID_PROPS& v = got.props.vidProps;
      *pixFmt = FfmpegPixFmt(static_cast<DWORD>(v.fccType));
      md5s.push_back(PictureMd5(got.video, static_cast<DWORD>(v.fccType), v.nWidth, v.nHeight));
    }
    return md5s;
  }
  // The pictures and sound that left the output are ffmpeg's decoding of the clip.
  void ExpectFfmpegsDecoding(const std::filesystem::path& clip, bool video) {
    const std::vector<Got> frames = output_->Frames();
    ASSERT_FALSE(frames.empty());
    std::string pixFmt;
    const std::vector<std::string> md5s = PictureMd5s(&pixFmt);
    std::vector<BYTE> sound;
    for (const Got& got : frames) sound.insert(sound.end(), got.audio.begin(), got.audio.end());
    if (video) {
      EXPECT_EQ(frames.size(), md5s.size()) << "every frame carries a picture";
      EXPECT_EQ(FfmpegFrameMd5(clip, pixFmt), md5s) << pixFmt;
    } else {
      EXPECT_TRUE(md5s.empty());
    }
    // ffmpeg's sound laid on the clip's timeline from the first frame's time on, silence where it
    // has none; the packer joins sound that starts within 10 ms of a frame's time to the frame.
    const std::vector<uint8_t> samples = FfmpegS16(clip);
    ASSERT_FALSE(samples.empty());
    const VX_AUD_PROPS& a = frames.front().props.audProps;
    ASSERT_GT(a.nChannels, 0) << "the frames carry no sound";
    const long long block = static_cast<long long>(a.nChannels) * 2;
    const double lead = static_cast<double>(frames.front().time.rtStartTime) / 1e7 + Probe(clip, "format=start_time") -
                        Probe(clip, "frame=pts_time", "-select_streams a:0");
    const long long first = std::llround(lead * a.nSamplesPerSec);
    const auto matchesFrom = [&](long long from) {
      for (size_t k = 0; k < sound.size(); ++k) {
        const long long at = from * block + static_cast<long long>(k);
        const uint8_t want = at >= 0 && at < static_cast<long long>(samples.size()) ? samples[static_cast<size_t>(at)] : 0;
        if (sound[k] != want) return false;
      }
      return true;
    };
    const long long tolerance = a.nSamplesPerSec / 100;
    long long from = LLONG_MIN;  // the nearest start that matches: 0, 1, -1, 2, -2, ... samples off
    for (long long shift = 0; shift <= tolerance && from == LLONG_MIN; shift = shift > 0 ? -shift : 1 - shift)
      if (matchesFrom(first + shift)) from = first + shift;
    ASSERT_NE(LLONG_MIN, from) << "the sound is not ffmpeg's from sample " << first;
    // It ends with ffmpeg's last sample, or within a frame of it where pictures and sound end apart.
    const long long left = static_cast<long long>(samples.size()) / block - from - static_cast<long long>(sound.size()) / block;
    EXPECT_LE(std::abs(left), video ? a.nSamplesPerSec / 25 : 0);
  }
  // A number ffprobe reads from the clip.
  static double Probe(const std::filesystem::path& clip, const std::string& entry, const std::string& more = "") {
    std::string out;
    const std::string command = "ffprobe -v error " + more + " -show_entries " + entry + " -of csv=p=0 '" + clip.string() + "'";
    EXPECT_TRUE(corvane::test::RunCommand(command, &out)) << command;
    return std::atof(out.c_str());
  }
};

struct PlayCase {
  const char* name;
  const char* codecs;  // ffmpeg's output options
  Row row;
  bool video;
  std::vector<const char16_t*> road;  // log lines that show how the graph was built and from what
};
std::ostream& operator<<(std::ostream& out, const PlayCase& c) { return out << c.name; }

class FileObjectDShowPlays : public FileObjectDShow, public ::testing::WithParamInterface<PlayCase> {};

// On the real clock: the graph's threads and the packer's waits pace the frames.
TEST_P(FileObjectDShowPlays, PicturesAndSoundAreFfmpegsDecodingRealClock) {
  const PlayCase& c = GetParam();
  const auto clip = Clip(c.name, c.codecs);
  SetRow(c.row);
  LogCapture log;
  Play(clip);
  for (const char16_t* line : c.road) EXPECT_FALSE(log.Matching(line).empty()) << Narrow(line);
  ExpectFfmpegsDecoding(clip, c.video);
}

constexpr const char* kH264Aac = "-c:v libx264 -pix_fmt yuv420p -c:a aac";
constexpr const char16_t* kTableRoad = u"- SUCCEEDED";
constexpr const char16_t* kCommonRoad = u"CreateFileChain_auto(";

INSTANTIATE_TEST_SUITE_P(
    Clips, FileObjectDShowPlays,
    ::testing::Values(PlayCase{"h264_aac.mp4", kH264Aac, kCorvaneRow, true, {kTableRoad}},
                      PlayCase{"mpeg2_mp2.ts", "-c:v mpeg2video -c:a mp2", kCorvaneRow, true, {kTableRoad}},
                      PlayCase{"pcm.wav", "-vn -c:a pcm_s16le -ac 2", kCorvaneRow, false, {kTableRoad}},
                      PlayCase{"h264_aac.mkv", kH264Aac, kCorvaneRow, true, {kTableRoad}},
                      // The table's own rows: their splitters and decoders are here under their names.
                      PlayCase{"table.wav", "-vn -c:a pcm_s16le -ac 2", kTableRow, false,
                               {kTableRoad, u"CreateFilter(Wave Parser) OK"}},
                      PlayCase{"table.mp4", kH264Aac, kTableRow, true,
                               {kTableRoad, u"CreateFilter(Corvane MPEG-4 Splitter) OK",
                                u"USE 'videodecoder - Corvane H.264/AVC Decoder' VIDEO DECODER"}},
                      PlayCase{"table.ts", "-c:v mpeg2video -c:a mp2", kTableRow, true,
                               {kTableRoad, u"USE 'videodecoder - Corvane MPEG-2 Decoder' VIDEO DECODER",
                                u"- AUDIO FROM '"}},
                      // MKV names no filter.
                      PlayCase{"mpeg4_mp3.mkv", "-c:v mpeg4 -c:a libmp3lame", kTableRow, true, {kCommonRoad}},
                      // A row of filters that are all absent.
                      PlayCase{"absent.mp4", kH264Aac, kAbsentRow, true, {u"TRY COMMON CHAIN"}},
                      // The table's row for Windows Media names no splitter.
                      PlayCase{"wmv2_wma.wmv", "-c:v wmv2 -c:a wmav2", kTableRow, true, {u"CreateASFSource("}}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

// A transport stream of two programs (PIDs 256/257 and 258/259): the program and the video PID the
// file object is given choose the pins that play, and the chain writes what the stream offers.
struct ProgramCase {
  const char16_t* program;
  const char16_t* videoPid;
  const char* stream;  // ffmpeg's name of the video stream that plays
};
class FileObjectDShowPrograms : public FileObjectDShow, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(FileObjectDShowPrograms, ProgramAndPidChooseWhatPlaysRealClock) {
  const ProgramCase& c = GetParam();
  const auto clip = corvane::test::dshow::Media("two_programs.ts");
  SetRow(kCorvaneRow);
  if (*c.program) Set(u"file::program", c.program);
  if (*c.videoPid) Set(u"file::video-pid", c.videoPid);
  Play(clip);
  CComQIPtr<IVxProps> chain(file_->ChainGet(0));
  ASSERT_TRUE(chain);
  const auto prop = [&](LPCWSTR key) {
    CComBSTR value;
    chain->PropsGet(CComBSTR(key), &value);
    return std::u16string(value.m_str ? value.m_str : u"");
  };
  EXPECT_EQ(u"Video PID 256 Pr 1|Video PID 258 Pr 2|Audio PID 257 Pr 1|Audio PID 259 Pr 2", prop(u"pmt"));
  EXPECT_EQ(u"2", prop(u"video-tracks"));
  EXPECT_EQ(u"2", prop(u"audio-tracks"));
  std::string pixFmt;
  const std::vector<std::string> md5s = PictureMd5s(&pixFmt);
  ASSERT_FALSE(md5s.empty());
  EXPECT_EQ(FfmpegFrameMd5(clip, pixFmt, c.stream), md5s);
}

INSTANTIATE_TEST_SUITE_P(TwoPrograms, FileObjectDShowPrograms,
                         ::testing::Values(ProgramCase{u"", u"", "0:v:0"}, ProgramCase{u"Pr 2", u"", "0:v:1"},
                                           ProgramCase{u"", u"PID 258", "0:v:1"},
                                           ProgramCase{u"Pr 1", u"PID 256", "0:v:0"}));

}  // namespace

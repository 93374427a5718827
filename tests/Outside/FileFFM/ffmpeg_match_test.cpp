// What the decoder hands on, held against ffmpeg's own decoding of the same file: the pictures by
// their framemd5, the sound as ffmpeg's 16-bit PCM, sample for sample. Seeks in an MPEG-TS whose
// demuxer does not land on key frames, a clip whose video has gaps, sound that starts before the
// first picture, and sound decoded from the start once more after a rewind.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "FileFFMTestSupport.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

constexpr LONGLONG kFrame25 = 400000;  // one frame at 25 a second, in 100 ns

const std::string kTone = " -f lavfi -i sine=frequency=1000:sample_rate=48000";

// 576i25 MPEG-2 with a key frame every 12 frames (B frames between), MP2 sound, in MPEG-TS.
std::filesystem::path Ts576i() {
  return Media("mpeg2_576i_gop12.ts", "-f lavfi -i testsrc2=size=720x576:rate=25" + kTone +
                                          " -t 4 -c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme -top 1 -b:v 3M"
                                          " -c:a mp2 -b:a 192k -f mpegts");
}

// 25 frames a second with every fifth frame left out (times kept), and PCM sound throughout.
std::filesystem::path VfrGaps() {
  return Media("vfr_gaps.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25" + kTone +
                                   " -t 2 -vf select='not(eq(mod(n\\,5)\\,4))' -fps_mode passthrough"
                                   " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le");
}

// 50 frames a second whose first picture comes 21 ms after the sound's start.
std::filesystem::path LateFirstPicture() {
  return Media("late_picture.mkv", "-itsoffset 0.021 -f lavfi -i testsrc2=size=160x120:rate=50" + kTone +
                                       " -t 1 -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p"
                                       " -c:a pcm_s16le");
}

// 30 frames a second with every fifth frame from the third left out, AAC sound, in Matroska: the
// sound's stamps are whole milliseconds, up to half a millisecond off its 1024-sample blocks.
std::filesystem::path VfrAacMkv() {
  return Media("vfr_aac.mkv", "-f lavfi -i testsrc2=size=160x120:rate=30" + kTone +
                                  " -t 5 -vf select='not(eq(mod(n\\,5)\\,2))' -fps_mode vfr -c:v libx264 -preset ultrafast"
                                  " -pix_fmt yuv420p -c:a aac -ac 2");
}

// ffmpeg's decoding of the first sound track as interleaved 16-bit samples.
std::string FfmpegPcm(const std::filesystem::path& file) {
  std::string pcm;
  if (!RunCommand("ffmpeg -nostdin -v error -i '" + file.string() + "' -map 0:a:0 -f s16le -", &pcm)) return {};
  return pcm;
}

// The time of a stream's first decoded frame by ffprobe ("a" or "v"; NAN without one).
double FirstStamp(const std::filesystem::path& file, const std::string& stream) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams " + stream + " -read_intervals %+#1 -show_entries frame=pts_time"
             " -of csv=p=0 '" + file.string() + "'", &out);
  return out.empty() ? NAN : std::atof(out.c_str());
}

// ffmpeg's 48 kHz samples (`pcm`) from where the first frame starts: a whole number of frames
// before the first picture by ffprobe's stamps. The part of a frame of sound before that is not
// played; pictures within a millisecond of the sound's frames keep all of it.
std::string FromTheFirstFrame(const std::filesystem::path& file, const std::string& pcm, double fps, int channels) {
  const double lead = FirstStamp(file, "v") - FirstStamp(file, "a");
  if (!(lead > 0) || std::fabs(lead - std::round(lead * fps) / fps) <= 0.001) return pcm;
  const double part = lead - std::floor(lead * fps) / fps;
  const size_t bytes = static_cast<size_t>(std::llround(part * 48000)) * static_cast<size_t>(channels) * 2;
  return pcm.substr(std::min(bytes, pcm.size()));
}

// The sound of the frames one after the other (frames kept by the recorder).
std::string SoundOf(const std::vector<Received>& frames) {
  std::string pcm;
  for (const Received& r : frames) {
    LONG bytes = 0;
    LONGLONG address = 0;
    if (SUCCEEDED(r.frame->QvAudioGetBytes(&bytes, &address)) && address)
      pcm.append(reinterpret_cast<const char*>(static_cast<uintptr_t>(address)), static_cast<size_t>(bytes));
  }
  return pcm;
}

// Our sound is ffmpeg's, bit for bit, to the end of the last frame: what ffmpeg decodes past it
// (the rest of the codec's last block) is less than a frame, and what we add is the silence that
// fills the last frame.
void ExpectSameSound(const std::string& ours, const std::string& ffmpeg, int frameBytes) {
  ASSERT_FALSE(ffmpeg.empty());
  const size_t common = std::min(ours.size(), ffmpeg.size());
  EXPECT_LT(ffmpeg.size() - common, static_cast<size_t>(frameBytes)) << "samples lost";
  EXPECT_LT(ours.size() - common, static_cast<size_t>(frameBytes));
  const auto* a = reinterpret_cast<const int16_t*>(ours.data());
  const auto* b = reinterpret_cast<const int16_t*>(ffmpeg.data());
  size_t first = common / 2;
  int worst = 0;
  for (size_t i = 0; i < common / 2; ++i) {
    const int diff = std::abs(a[i] - b[i]);
    if (diff != 0 && first == common / 2) first = i;
    worst = std::max(worst, diff);
  }
  EXPECT_EQ(worst, 0) << "first difference at value " << first << " of " << common / 2;
  EXPECT_TRUE(std::all_of(ours.begin() + static_cast<std::ptrdiff_t>(common), ours.end(), [](char c) { return c == 0; }));
}

// A decoder opened on a file and played from its open to its end; the frames are kept, with the
// MD5 of their pictures.
struct Played {
  CComPtr<IVxFile> decoder;
  CComPtr<Recorder> recorder;
  std::vector<Received> frames;
};

void PlayFromOpen(const std::filesystem::path& file, Played* played) {
  ASSERT_FALSE(file.empty());
  HRESULT hr = E_FAIL;
  played->decoder = OpenDecoder(file, u"", &hr);
  ASSERT_HR(S_OK, hr);
  played->recorder = Recorder::Make();
  played->recorder->m_bKeep = true;
  played->recorder->m_bMd5 = true;
  PlayToEnd(played->decoder, played->recorder);
  played->frames = played->recorder->Frames();
}

// ---- seeks ----

struct TsSeekCase {
  double position;
  int frame;
};

TEST(FfmpegMatch, SeeksInAnMpegTsStartAtTheAskedFrame) {
  const std::vector<std::string> md5 = FfmpegFrameMd5s(Ts576i());
  ASSERT_EQ(md5.size(), 100u);
  for (const TsSeekCase& c : {TsSeekCase{1.00, 25}, TsSeekCase{2.48, 62}, TsSeekCase{3.52, 88}}) {
    SCOPED_TRACE(c.position);
    HRESULT hr = E_FAIL;
    CComPtr<IVxFile> decoder = OpenDecoder(Ts576i(), u"", &hr);
    ASSERT_HR(S_OK, hr);
    auto recorder = Recorder::Make();
    recorder->m_bMd5 = true;
    PlayToEnd(decoder, recorder, c.position);
    const std::vector<Received> frames = recorder->Frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(100 - c.frame));
    EXPECT_EQ(frames[0].time.rtStartTime, c.frame * kFrame25);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].md5, md5[c.frame + i]) << "frame " << c.frame + i;
    // A grab at the position is the same picture.
    CComPtr<IVxFrame> grab;
    ASSERT_HR(S_OK, decoder->FileFrameGet(c.position, 0.0, &grab));
    EXPECT_EQ(FrameMd5I420(CComQIPtr<IQvFrame>(grab)), md5[c.frame]);
  }
}

TEST(FfmpegMatch, AnInPointInAnMpegTsPlaysEveryFrameToTheOutPoint) {
  const std::vector<std::string> md5 = FfmpegFrameMd5s(Ts576i());
  ASSERT_EQ(md5.size(), 100u);
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(Ts576i(), u"in=1 out=3 out_point.mode=eof", &hr);
  ASSERT_HR(S_OK, hr);
  auto recorder = Recorder::Make();
  recorder->m_bMd5 = true;
  PlayToEnd(decoder, recorder, -1.0 /* the in point */);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_EQ(frames.size(), 50u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].time.rtStartTime, static_cast<LONGLONG>(25 + i) * kFrame25);
    EXPECT_EQ(frames[i].md5, md5[25 + i]) << "frame " << 25 + i;
  }
}

// ---- sound that has no picture of its own ----

TEST(FfmpegMatch, AGapInTheVideoKeepsItsSoundInARepeatOfThePictureBefore) {
  const std::vector<std::string> md5 = FfmpegFrameMd5s(VfrGaps());
  ASSERT_EQ(md5.size(), 40u);  // 50 frames less every fifth
  Played played;
  ASSERT_NO_FATAL_FAILURE(PlayFromOpen(VfrGaps(), &played));
  const std::vector<Received>& frames = played.frames;
  ASSERT_EQ(frames.size(), 50u);
  size_t picture = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const Received& f = frames[i];
    EXPECT_EQ(f.time.rtStartTime, static_cast<LONGLONG>(i) * kFrame25);
    EXPECT_EQ(f.samples, 1920);
    const bool repeat = i % 5 == 4;
    EXPECT_EQ((f.time.eFFlags & eVxFF_Dup) == eVxFF_Dup, repeat);
    if (repeat) {
      EXPECT_EQ(f.md5, frames[i - 1].md5);  // the picture before, again
    } else {
      ASSERT_LT(picture, md5.size());
      EXPECT_EQ(f.md5, md5[picture++]);
    }
  }
  EXPECT_TRUE(frames.back().time.eFFlags & eVxFF_Last);
  ExpectSameSound(SoundOf(frames), FfmpegPcm(VfrGaps()), 1920 * 2);
}

TEST(FfmpegMatch, SoundBeforeTheFirstPictureComesWithThatPicture) {
  const std::vector<std::string> md5 = FfmpegFrameMd5s(LateFirstPicture());
  ASSERT_FALSE(md5.empty());
  Played played;
  ASSERT_NO_FATAL_FAILURE(PlayFromOpen(LateFirstPicture(), &played));
  const std::vector<Received>& frames = played.frames;
  ASSERT_GE(frames.size(), 3u);
  // The first slot (the sound's first 20 ms) shows the first picture; that picture's own slot follows.
  EXPECT_EQ(frames[0].time.rtStartTime, 0);
  EXPECT_EQ(frames[0].time.eFFlags & eVxFF_Dup, eVxFF_Break);  // a break, not a repeat
  EXPECT_EQ(frames[0].md5, md5[0]);
  EXPECT_EQ(frames[1].time.rtStartTime, 200000);
  EXPECT_EQ(frames[1].md5, md5[0]);
  EXPECT_FALSE(frames[1].time.eFFlags & eVxFF_Break);
  for (const Received& f : frames) EXPECT_EQ(f.samples, 960);
  ExpectSameSound(SoundOf(frames), FfmpegPcm(LateFirstPicture()), 960 * 2);
}

// The blocks follow on one after the other as the codec gives them, not moved onto their rounded
// stamps wherever the frames happen to have taken all the sound held.
TEST(FfmpegMatch, AacInVariableRateMatroskaIsFfmpegsSoundBitForBit) {
  Played played;
  ASSERT_NO_FATAL_FAILURE(PlayFromOpen(VfrAacMkv(), &played));
  ASSERT_GT(played.frames.size(), 100u);
  const LONG samples = played.frames[0].samples;
  ASSERT_GT(samples, 0);
  // The muxer puts the first picture 21 ms after the sound's start (the encoder's priming block).
  ExpectSameSound(SoundOf(played.frames), FromTheFirstFrame(VfrAacMkv(), FfmpegPcm(VfrAacMkv()), 30, 2), samples * 4);
}

// ---- sound before the first picture ----

// The times of the first video track's pictures by ffprobe, in order.
std::vector<double> PictureTimes(const std::filesystem::path& file) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 '" + file.string() + "'", &out);
  std::vector<double> times;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) times.push_back(std::atof(line.c_str()));
  return times;
}

// Where in ffmpeg's interleaved stereo samples `pcm` the frame's sound lies, searched within
// `around` samples of `near` (-1 when nowhere).
long long SoundAt(const Received& frame, const std::string& pcm, long long near, long long around) {
  LONG bytes = 0;
  LONGLONG address = 0;
  if (FAILED(frame.frame->QvAudioGetBytes(&bytes, &address)) || !address || bytes <= 0) return -1;
  const char* sound = reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
  for (long long at = std::max(0LL, near - around); at <= near + around; ++at) {
    const size_t offset = static_cast<size_t>(at) * 4;
    if (offset + static_cast<size_t>(bytes) > pcm.size()) break;
    if (std::memcmp(pcm.data() + offset, sound, static_cast<size_t>(bytes)) == 0) return at;
  }
  return -1;
}

struct LeadCase {
  const char* name;
  double lead;  // seconds of sound before the first picture
};

void PrintTo(const LeadCase& c, std::ostream* os) { *os << c.name; }

class SoundLead : public ::testing::TestWithParam<LeadCase> {};

// An MPEG-TS with noise for sound that starts a part of a frame, a frame and a part, or whole
// frames before the first picture: every picture comes with ffmpeg's samples of its own time by
// ffprobe's stamps, within a millisecond.
TEST_P(SoundLead, EveryPictureComesWithTheSoundOfItsTime) {
  const double lead = GetParam().lead;
  // ffmpeg's MPEG-TS muxer puts the sound 10 ms before the pictures by itself.
  const std::filesystem::path file =
      Media(std::string("lead_") + GetParam().name + ".ts",
            "-f lavfi -i testsrc2=size=160x120:rate=25 -itsoffset " + std::to_string(0.010 - lead) +
                " -f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.3:seed=7 -t 2 -map 0:v -map 1:a -ac 2"
                " -c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p -c:a mp2 -f mpegts");
  const std::vector<std::string> md5 = FfmpegFrameMd5s(file);
  const std::vector<double> times = PictureTimes(file);
  ASSERT_EQ(md5.size(), times.size());
  ASSERT_GE(md5.size(), 40u);
  const double soundStart = FirstStamp(file, "a");
  ASSERT_NEAR(times[0] - soundStart, lead, 0.001);
  const std::string pcm = FfmpegPcm(file);
  Played played;
  ASSERT_NO_FATAL_FAILURE(PlayFromOpen(file, &played));
  const std::vector<Received>& frames = played.frames;
  // The pictures with a whole frame of sound at their time (the sound ends before the last).
  const auto due = [&](size_t picture) { return (times[picture] - soundStart) * 48000; };
  size_t heard = 0;
  while (heard + 1 < md5.size() && (due(heard) + 1920) * 4 <= static_cast<double>(pcm.size())) ++heard;
  ASSERT_GE(heard, 40u);
  size_t picture = 0, worstPicture = 0;
  double worst = 0;  // samples between a picture's time and its sound
  for (size_t i = 0; i + 1 < frames.size() && picture < heard; ++i) {
    // A picture's own frame is the last that shows it (frames of sound before it show it too).
    if (frames[i].md5 != md5[picture] || frames[i + 1].md5 != md5[picture + 1]) continue;
    const long long at = SoundAt(frames[i], pcm, std::llround(due(picture)), 1920);
    ASSERT_GE(at, 0) << "picture " << picture << ": its sound is not ffmpeg's near the picture's time";
    if (std::fabs(static_cast<double>(at) - due(picture)) > std::fabs(worst)) {
      worst = static_cast<double>(at) - due(picture);
      worstPicture = picture;
    }
    ++picture;
  }
  EXPECT_EQ(picture, heard) << "pictures found with their sound";
  EXPECT_LE(std::fabs(worst), 48.0) << "picture " << worstPicture << ": its sound lies " << worst << " samples off";
}

INSTANTIATE_TEST_SUITE_P(Leads, SoundLead,
                         ::testing::Values(LeadCase{"ms10", 0.010}, LeadCase{"ms25", 0.025}, LeadCase{"ms50", 0.050},
                                           LeadCase{"ms120", 0.120}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- sound from the start ----

struct SoundCase {
  const char* name;
  std::string args;  // the sound's codec and the container
  const char* file;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class SoundFromTheStart : public ::testing::TestWithParam<SoundCase> {};

// Opened and played, then rewound and played once more: both times ffmpeg's samples exactly, from
// the first frame's time on.
TEST_P(SoundFromTheStart, EqualsFfmpegBitForBitAlsoAfterARewind) {
  const std::filesystem::path file =
      Media(GetParam().file, "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000"
                             " -t 1 -ac 2 -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p " + GetParam().args);
  // ffmpeg's MPEG-TS muxer puts the sound 10 ms before the first picture; elsewhere they start together.
  const std::string ffmpeg = FromTheFirstFrame(file, FfmpegPcm(file), 25, 2);
  Played played;
  ASSERT_NO_FATAL_FAILURE(PlayFromOpen(file, &played));
  {
    SCOPED_TRACE("opened");
    ExpectSameSound(SoundOf(played.frames), ffmpeg, 1920 * 4);
  }
  Recorder* recorder = played.recorder;
  ASSERT_HR(S_OK, played.decoder->FilePosSet(0.0, 0.0));
  ASSERT_HR(S_OK, played.decoder->FilePlayStart());
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Ends() > 1; }));
  const std::vector<Received> all = recorder->Frames();
  SCOPED_TRACE("rewound");
  ExpectSameSound(SoundOf(std::vector<Received>(all.begin() + static_cast<std::ptrdiff_t>(played.frames.size()), all.end())),
                  ffmpeg, 1920 * 4);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SoundFromTheStart,
    ::testing::Values(SoundCase{"aac_mp4", "-c:a aac -b:a 128k", "start_aac.mp4"},
                      SoundCase{"ac3_mp4", "-c:a ac3 -b:a 192k", "start_ac3.mp4"},
                      SoundCase{"ac3_ts", "-c:a ac3 -b:a 192k -f mpegts", "start_ac3.ts"},
                      SoundCase{"mp2_ts", "-c:a mp2 -b:a 192k -f mpegts", "start_mp2.ts"},
                      SoundCase{"pcm_mov", "-c:a pcm_s16le", "start_pcm.mov"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

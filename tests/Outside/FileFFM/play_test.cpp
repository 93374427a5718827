// Delivery: frames on the decoder's own thread to the receiver, continuous times with exactly the
// sound of their duration, the convert target, the end of media and the receiver's answers.
#include <fstream>
#include <thread>

#include "FileFFMTestSupport.h"
#include "support/FrameMd5.h"
#include "win/utf.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

constexpr HRESULT kOutOfSync = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kSeekEnd = static_cast<HRESULT>(0x80070019);
constexpr HRESULT kTransition = static_cast<HRESULT>(0x00040237);

LONGLONG SampleAt(LONGLONG time, LONG rate) { return std::llround(static_cast<double>(time) * rate / 1e7); }

struct PlayCase {
  const char* name;
  std::filesystem::path (*make)();
  double fps;
};

class PlayMedia : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlayMedia, FramesAreContinuousAndCarryExactlyTheirSound) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(GetParam().make(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  double duration = 0;
  decoder->FileInOutGet(nullptr, nullptr, &duration);
  auto recorder = Recorder::Make();
  PlayToEnd(decoder, recorder);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_NEAR(static_cast<double>(frames.size()), duration * GetParam().fps, 1.5);
  EXPECT_TRUE(frames.front().time.eFFlags & eVxFF_Break);
  EXPECT_TRUE(frames.back().time.eFFlags & eVxFF_Last);
  // The first picture may start a little after the file's origin (the sound's start in a TS).
  EXPECT_LT(frames.front().time.rtStartTime, std::llround(1e7 / GetParam().fps) + 1);
  const LONG rate = frames.front().props.audProps.nSamplesPerSec;
  LONGLONG samples = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const VX_TIME& t = frames[i].time;
    if (i > 0) {
      EXPECT_EQ(t.rtStartTime, frames[i - 1].time.rtEndTime) << "frame " << i;
      EXPECT_FALSE(t.eFFlags & eVxFF_Break) << "frame " << i;
    }
    EXPECT_NEAR(static_cast<double>(t.rtEndTime - t.rtStartTime), 1e7 / GetParam().fps, 1.0);
    if (rate > 0) {
      EXPECT_EQ(frames[i].samples, SampleAt(t.rtEndTime, rate) - SampleAt(t.rtStartTime, rate)) << i;
    }
    samples += frames[i].samples;
  }
  if (rate > 0) {
    EXPECT_EQ(samples, SampleAt(frames.back().time.rtEndTime, rate) - SampleAt(frames.front().time.rtStartTime, rate));
  }
  EXPECT_EQ(recorder->Ends(), 1);
}

INSTANTIATE_TEST_SUITE_P(Contract, PlayMedia,
                         ::testing::Values(PlayCase{"h264_mp4", H264Small, 25.0}, PlayCase{"ffv1_mkv", Ffv1Mkv, 25.0},
                                           PlayCase{"mpeg2_ts", Mpeg2Ts, 60000.0 / 1001},
                                           PlayCase{"dv_avi", DvAvi, 25.0}, PlayCase{"wav", Wav, 25.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayConvert, FramesTakeTheConvertTarget) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(Ffv1Mkv(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  CComQIPtr<IVxFormat> format(decoder);
  VX_VID_PROPS video{};
  video.fccType = eQvCC_UYVY;
  video.nWidth = 640;
  video.nHeight = 360;
  ASSERT_TRUE(SUCCEEDED(format->FormatVideoSet(eVxFT_Convert, &video)));
  VX_AUD_PROPS audio{6, 44100, -32, 0};
  ASSERT_TRUE(SUCCEEDED(format->FormatAudioSet(eVxFT_Convert, &audio)));
  // The sound format is taken when the file is opened.
  ASSERT_HR(S_OK, decoder->FileNameSet(CComBSTR(U16(Ffv1Mkv().string()).c_str()), CComBSTR(u"audio_track=1")));
  auto recorder = Recorder::Make();
  PlayToEnd(decoder, recorder);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_GT(frames.size(), 20u);
  const VX_AV_PROPS& p = frames[3].props;
  EXPECT_EQ(p.vidProps.fccType, eQvCC_UYVY);
  EXPECT_EQ(p.vidProps.nWidth, 640);
  EXPECT_EQ(p.vidProps.nHeight, 360);
  EXPECT_EQ(p.audProps.nChannels, 6);
  EXPECT_EQ(p.audProps.nSamplesPerSec, 44100);
  EXPECT_EQ(p.audProps.nBitsPerSample, -32);
  EXPECT_EQ(frames[3].samples, 1764);  // 44100 / 25
}

TEST(PlayConvert, SoundAloneComesInFramesOfTheTargetRate) {
  CComPtr<IVxFile> decoder;
  ASSERT_HR(S_OK, decoder.CoCreateInstance(CLSID_VxFileFFM_I, nullptr, CLSCTX_INPROC_SERVER));
  CComQIPtr<IVxFormat> format(decoder);
  VX_VID_PROPS video{};
  video.dblRate = 30000.0 / 1001;
  ASSERT_TRUE(SUCCEEDED(format->FormatVideoSet(eVxFT_Convert, &video)));
  ASSERT_HR(S_OK, decoder->FileNameSet(CComBSTR(U16(Wav().string()).c_str()), nullptr));
  auto recorder = Recorder::Make();
  PlayToEnd(decoder, recorder);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_EQ(frames.size(), 30u);  // 1 s at 29.97
  EXPECT_EQ(frames[0].samples, 1602);  // 48000 * 1001 / 30000, rounded
  LONG total = 0;
  for (const Received& r : frames) total += r.samples;
  EXPECT_EQ(total, 48048);  // 30 frames of 1001/30000 s: the last one is padded with silence
}

// The reader changes no frame rate, so it takes the target's scan only for pictures of the target's
// rate: a picture of another rate keeps its own, for the rate conversion after it to weave two
// pictures into the fields of one frame (or to make pictures of the fields).
struct ScanCase {
  const char* name;
  std::filesystem::path (*clip)();
  double targetRate;
  eVxInterlace targetScan;
  eVxInterlace expected;
};

class PlayScan : public ::testing::TestWithParam<ScanCase> {};

std::filesystem::path P50() {
  return Media("p50.mp4", "-f lavfi -i testsrc2=size=320x180:rate=50 -t 0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

TEST_P(PlayScan, TheTargetsScanAtTheSourcesRateOnly) {
  const ScanCase& c = GetParam();
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(c.clip(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  VX_VID_PROPS target{};
  target.fccType = eQvCC_UYVY;
  target.nWidth = 1920;
  target.nHeight = 1080;
  target.dblRate = c.targetRate;
  target.eInterlace = c.targetScan;
  ASSERT_TRUE(SUCCEEDED(CComQIPtr<IVxFormat>(decoder)->FormatVideoSet(eVxFT_Convert, &target)));
  auto recorder = Recorder::Make();
  PlayToEnd(decoder, recorder);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_GT(frames.size(), 2u);
  EXPECT_EQ(c.expected, frames[1].props.vidProps.eInterlace);
  EXPECT_EQ(1920, frames[1].props.vidProps.nWidth);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, PlayScan,
    ::testing::Values(ScanCase{"p50_into_i25", P50, 25.0, eVxI_Field1First, eVxI_Progressive},
                      ScanCase{"i25_into_p50", H264Interlaced, 50.0, eVxI_Progressive, eVxI_Field1First},
                      ScanCase{"p25_into_i25", H264Small, 25.0, eVxI_Field1First, eVxI_Field1First},
                      ScanCase{"i25_into_p25", H264Interlaced, 25.0, eVxI_Progressive, eVxI_Progressive}),
    [](const auto& info) { return std::string(info.param.name); });

// Pictures at 30, 15 and 24 a second in turn, 6 s with their sound: each takes the frame of its
// time, repeated or dropped there, with one frame of sound each; the frames are the target's when
// it has a rate (given after the file was opened, as the playlist gives it), else those of the
// file's average rate.
struct VariableCase {
  const char* name;
  double targetRate;
  double frameRate;
};

class PlayVariableRate : public ::testing::TestWithParam<VariableCase> {};

TEST_P(PlayVariableRate, PicturesGoOnTheFramesOfTheirTimes) {
  const VariableCase& c = GetParam();
  std::string args;
  for (const char* rate : {"30", "15", "24"}) args += std::string("-f lavfi -i color=c=gray:s=160x90:r=") + rate + ":d=2 ";
  const std::filesystem::path clip =
      Media("vfr.mov", args + "-f lavfi -i sine=sample_rate=48000:d=6 -filter_complex [0:v][1:v][2:v]concat=n=3:v=1:a=0[v] "
                           "-map [v] -map 3:a -fps_mode passthrough -c:v libx264 -preset ultrafast -c:a pcm_s16le");
  ASSERT_FALSE(clip.empty());
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(clip, u"", &hr);
  ASSERT_HR(S_OK, hr);
  VX_VID_PROPS target{};
  target.dblRate = c.targetRate;
  ASSERT_TRUE(SUCCEEDED(CComQIPtr<IVxFormat>(decoder)->FormatVideoSet(eVxFT_Convert, &target)));
  auto recorder = Recorder::Make();
  PlayToEnd(decoder, recorder);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_EQ(static_cast<size_t>(std::lround(6 * c.frameRate)), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(std::llround(static_cast<double>(i) * 1e7 / c.frameRate), frames[i].time.rtStartTime) << i;
    EXPECT_EQ(c.frameRate, frames[i].props.vidProps.dblRate) << i;
    EXPECT_NEAR(48000 / c.frameRate, frames[i].samples, 1.0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, PlayVariableRate,
                         ::testing::Values(VariableCase{"target_25", 25.0, 25.0},
                                           VariableCase{"no_target", 0.0, 46000000.0 / 1986111}),
                         [](const auto& info) { return std::string(info.param.name); });

// 24-bit sound comes out as the file holds it: three bytes a sample, bit for bit.
TEST(PlayConvert, TwentyFourBitSoundIsCarriedBitExact) {
  const std::filesystem::path wav = Media("tone24.wav", "-f lavfi -i sine=frequency=997:sample_rate=48000 -t 1"
                                                        " -ac 2 -c:a pcm_s24le -af volume=0.9");
  const std::filesystem::path raw = Media("tone24.raw", "-i '" + wav.string() + "' -c:a pcm_s24le -f s24le");
  ASSERT_FALSE(raw.empty());
  std::ifstream in(raw.string(), std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CComPtr<IVxFile> decoder;
  ASSERT_HR(S_OK, decoder.CoCreateInstance(CLSID_VxFileFFM_I, nullptr, CLSCTX_INPROC_SERVER));
  CComQIPtr<IVxFormat> format(decoder);
  VX_AUD_PROPS audio{2, 48000, 24, 0};
  ASSERT_TRUE(SUCCEEDED(format->FormatAudioSet(eVxFT_Convert, &audio)));
  ASSERT_HR(S_OK, decoder->FileNameSet(CComBSTR(U16(wav.string()).c_str()), nullptr));
  auto recorder = Recorder::Make();
  recorder->m_bKeep = true;
  PlayToEnd(decoder, recorder);
  std::string sound;
  for (const Received& r : recorder->Frames()) {
    EXPECT_EQ(r.props.audProps.nBitsPerSample, 24);
    LONG bytes = 0;
    LONGLONG address = 0;
    ASSERT_HR(S_OK, r.frame->QvAudioGetBytes(&bytes, &address));
    sound.append(reinterpret_cast<const char*>(static_cast<uintptr_t>(address)), static_cast<size_t>(bytes));
  }
  ASSERT_EQ(sound.size(), expected.size());
  EXPECT_TRUE(sound == expected);
}

TEST(PlayTimecode, FramesCountOnFromTheStartTimecode) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Interlaced(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  auto recorder = Recorder::Make();
  PlayToEnd(decoder, recorder);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_GE(frames.size(), 25u);
  for (int i : {0, 1, 24}) {
    const VX_TIMECODE& tc = frames[static_cast<size_t>(i)].time.tcFrame;
    EXPECT_EQ(tc.nHours, 10) << i;
    EXPECT_EQ(tc.nMinutes, 0) << i;
    EXPECT_EQ(tc.nSeconds, 0) << i;
    EXPECT_EQ(tc.nFrames, i) << i;
    EXPECT_TRUE(tc.eTCFlags & eVxTCF_SrcTC) << i;
  }
  EXPECT_EQ(frames[0].props.vidProps.eInterlace, eVxI_Field1First);
  // The conversion and receiver statistics.
  for (const char16_t* key : {u"stat::qvconvert.time", u"stat::qvconvert.video", u"stat::qvconvert.audio",
                              u"stat::qvconvert.rc_wait", u"stat::qvconvert.rc_sync_avg", u"stat::qvconvert.rc_sync_last"})
    EXPECT_FALSE(PropsText(decoder, key).empty()) << corvane::win::ToUtf8(key);
  EXPECT_EQ(std::stod(PropsText(decoder, u"stat::qvconvert.video")), static_cast<double>(frames.size()));
}

TEST(PlayPrograms, TsProgramChoosesTheTracks) {
  const std::filesystem::path file =
      Media("two_programs.ts",
            "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i testsrc2=size=160x120:rate=25"
            " -f lavfi -i sine=sample_rate=48000 -t 1 -map 0:v -map 2:a -map 1:v -map 2:a -c:v mpeg2video -c:a mp2"
            " -program title=One:st=0:st=1 -program title=Two:st=2:st=3 -f mpegts");
  ASSERT_FALSE(file.empty());
  for (auto [params, width] : {std::pair{u"", 320}, std::pair{u"ts_program=1", 160}}) {
    HRESULT hr = E_FAIL;
    CComPtr<IVxFile> decoder = OpenDecoder(file, params, &hr);
    ASSERT_HR(S_OK, hr);
    EXPECT_EQ(PropsText(decoder, u"info::ts_programs"), "2");
    CComQIPtr<IVxFormat> format(decoder);
    VX_VID_PROPS input{};
    format->FormatVideoGet(eVxFT_Input, &input, nullptr, nullptr);
    EXPECT_EQ(input.nWidth, width) << corvane::win::ToUtf8(params);
  }
}

// One row per answer of the receiver.
struct AnswerCase {
  const char* name;
  std::function<HRESULT(int)> answer;
  bool reachesEnd;     // MediaEnd follows
  int framesKept;      // -1: every frame of the file
};

class ReceiverAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ReceiverAnswers, AreHonoured) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(Ffv1Mkv(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  auto recorder = Recorder::Make();
  recorder->m_answer = GetParam().answer;
  CComQIPtr<IVxObject_I> object(decoder);
  ASSERT_HR(S_OK, object->Init(nullptr));
  ASSERT_HR(S_OK, object->SetInterface(recorder, 0));
  ASSERT_HR(S_OK, decoder->FilePlayStart());
  if (GetParam().reachesEnd) {
    ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Ends() > 0; }));
  } else {
    ASSERT_TRUE(recorder->WaitFor([&] { return static_cast<int>(recorder->Frames().size()) >= GetParam().framesKept; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder->Ends(), 0);
  }
  const std::vector<Received> frames = recorder->Frames();
  if (GetParam().framesKept >= 0) {
    EXPECT_EQ(static_cast<int>(frames.size()), GetParam().framesKept);
  } else {
    EXPECT_EQ(frames.size(), 25u);
  }
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().time.rtStartTime, 0);  // a refused first frame is offered again, not lost
}

INSTANTIATE_TEST_SUITE_P(
    Contract, ReceiverAnswers,
    ::testing::Values(AnswerCase{"dropped_s_false", [](int) { return S_FALSE; }, true, -1},
                      AnswerCase{"not_current_yet", [](int call) { return call < 3 ? kOutOfSync : S_OK; }, true, -1},
                      AnswerCase{"end_without_switch", [](int call) { return call == 5 ? kSeekEnd : S_OK; }, false, 6},
                      AnswerCase{"transition_start", [](int) { return kTransition; }, true, -1},
                      AnswerCase{"failure", [](int call) { return call == 2 ? E_FAIL : S_OK; }, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiverAnswers, HeldDeliveryResumesAfterASeek) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(Ffv1Mkv(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  auto recorder = Recorder::Make();
  recorder->m_answer = [](int call) { return call == 5 ? kSeekEnd : S_OK; };
  CComQIPtr<IVxObject_I> object(decoder);
  ASSERT_HR(S_OK, object->Init(recorder));
  ASSERT_HR(S_OK, decoder->FilePlayStart());
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Frames().size() >= 6u; }));
  ASSERT_HR(S_OK, decoder->FilePosSet(0.0, 0.0));
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Ends() > 0; }));
  const std::vector<Received> frames = recorder->Frames();
  EXPECT_EQ(frames.size(), 6u + 25u);
  EXPECT_EQ(frames[6].time.rtStartTime, 0);
  EXPECT_TRUE(frames[6].time.eFFlags & eVxFF_Break);
  EXPECT_EQ(recorder->FirstAfterFlush(), 6);
}

}  // namespace

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

// With output.10bit a 10-bit source keeps its 10 bits: v210 rows whose samples are the decoder's.
TEST(PlayTenBit, TenBitSourcesComeAsV210) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(ProResMov(), u"output.10bit=true", &hr);
  ASSERT_HR(S_OK, hr);
  CComPtr<IVxFrame> grabbed;
  ASSERT_HR(S_OK, decoder->FileFrameGet(0.0, 0.0, &grabbed));
  CComQIPtr<IQvFrame> frame(grabbed);
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  ASSERT_EQ(props.vidProps.fccType, eQvCC_v210);
  QV_VID_PTR ptr{};
  ASSERT_HR(S_OK, frame->QvVideoGetBytesEx(&ptr));
  std::string raw;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -i '" + ProResMov().string() +
                             "' -frames:v 1 -pix_fmt yuv422p10le -f rawvideo -",
                         &raw));
  ASSERT_EQ(raw.size(), 640u * 360 * 2 * 2);
  const uint16_t* Y = reinterpret_cast<const uint16_t*>(raw.data());
  const uint16_t* U = Y + 640 * 360;
  for (int row : {0, 100, 359}) {
    const uint32_t* w = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(ptr.lpVideoPlanes[0]) +
                                                          static_cast<uintptr_t>(row) * ptr.cbVideoRowBytes[0]);
    const uint16_t* y = Y + row * 640;
    const uint16_t* u = U + row * 320;
    for (int g = 0; g < 4; ++g, w += 4, y += 6, u += 3) {
      EXPECT_EQ(w[0] & 0x3FF, u[0]) << row << "/" << g;
      EXPECT_EQ((w[0] >> 10) & 0x3FF, y[0]) << row << "/" << g;
      EXPECT_EQ(w[1] & 0x3FF, y[1]) << row << "/" << g;
      EXPECT_EQ((w[1] >> 20) & 0x3FF, y[2]) << row << "/" << g;
      EXPECT_EQ((w[3] >> 20) & 0x3FF, y[5]) << row << "/" << g;
    }
  }
  // Without the setting the same file comes as 8-bit planar 4:2:2.
  CComPtr<IVxFile> eight = OpenDecoder(ProResMov(), u"", &hr);
  CComPtr<IVxFrame> grabbed8;
  ASSERT_HR(S_OK, eight->FileFrameGet(0.0, 0.0, &grabbed8));
  CComQIPtr<IQvFrame>(grabbed8)->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(props.vidProps.fccType, eQvCC_I422);
}

}  // namespace

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

// A 4:4:4 clip plays into every layout a receiver may ask for, at its own size and scaled.
TEST(PlayLayouts, FourFourFourComesInTheTargetsLayout) {
  const std::filesystem::path clip =
      Media("h264_444.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -pix_fmt yuv444p -c:v libx264 -g 25");
  ASSERT_FALSE(clip.empty());
  for (eQvCC fcc : {eQvCC_Default, eQvCC_I420, eQvCC_I422, eQvCC_UYVY, eQvCC_HDYC, eQvCC_RGB32}) {
    for (LONG width : {160, 96}) {
      SCOPED_TRACE(testing::Message() << std::hex << fcc << std::dec << " " << width);
      HRESULT hr = E_FAIL;
      CComPtr<IVxFile> decoder = OpenDecoder(clip, u"", &hr);
      ASSERT_HR(S_OK, hr);
      VX_VID_PROPS target{};
      target.fccType = fcc;
      target.nWidth = width;
      target.nHeight = width * 3 / 4;
      ASSERT_TRUE(SUCCEEDED(CComQIPtr<IVxFormat>(decoder)->FormatVideoSet(eVxFT_Convert, &target)));
      CComPtr<IVxFrame> grabbed;
      ASSERT_HR(S_OK, decoder->FileFrameGet(0.0, 0.0, &grabbed));
      VX_AV_PROPS props{};
      CComQIPtr<IQvFrame>(grabbed)->QvAVPropsGet(&props, nullptr);
      EXPECT_EQ(fcc == eQvCC_Default ? eQvCC_Y444 : fcc, props.vidProps.fccType);
      EXPECT_EQ(width, props.vidProps.nWidth);
      auto recorder = Recorder::Make();
      PlayToEnd(decoder, recorder, 0.0);
      EXPECT_EQ(25u, recorder->Frames().size());
    }
  }
}

// "crop" cuts the picture; with a target of the kept size the pixels are ffmpeg's crop exactly.
TEST(PlayCrop, CropKeepsThePartAsked) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(Ffv1Mkv(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  CComQIPtr<IVxProps> props(decoder);
  EXPECT_HR(E_INVALIDARG, props->PropsSet(CComBSTR(u"crop"), CComBSTR(u"10%,0,what")));
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"crop"), CComBSTR(u"10%, 0, 32, 8")));
  CComQIPtr<IVxFormat> format(decoder);
  VX_VID_PROPS target{};
  target.fccType = eQvCC_I420;
  target.nWidth = 256;
  target.nHeight = 232;
  ASSERT_TRUE(SUCCEEDED(format->FormatVideoSet(eVxFT_Convert, &target)));
  auto recorder = Recorder::Make();
  recorder->m_bMd5 = true;
  PlayToEnd(decoder, recorder, 0.0);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_EQ(frames.size(), 25u);
  EXPECT_EQ(frames[3].props.vidProps.nWidth, 256);
  EXPECT_EQ(frames[3].props.vidProps.nHeight, 232);
  const std::vector<std::string> md5s =
      FfmpegFramemd5("-i '" + Ffv1Mkv().string() + "' -map 0:v:0 -vf crop=256:232:32:0 -pix_fmt yuv420p");
  ASSERT_GT(md5s.size(), 3u);
  const std::string md5 = md5s[3];
  EXPECT_EQ(frames[3].md5, md5);
}

}  // namespace

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

// SCTE-35 sections of the stream travel with the next frame as its "SCTE-35" text (hex bytes).
TEST(PlaySideData, Scte35SectionsRideOnFrames) {
  std::vector<uint8_t> section;
  const std::filesystem::path file = TsWithScte35(&section);
  ASSERT_FALSE(file.empty());
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(file, u"", &hr);
  ASSERT_HR(S_OK, hr);
  EXPECT_EQ(PropsText(decoder, u"info::data_tracks"), "1");
  auto recorder = Recorder::Make();
  recorder->m_bStrings = true;
  PlayToEnd(decoder, recorder);
  std::string hex;
  for (uint8_t b : section) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  int carried = 0;
  for (const Received& r : recorder->Frames()) {
    if (r.scte35.empty()) continue;
    EXPECT_EQ(r.scte35, hex);
    ++carried;
  }
  EXPECT_GE(carried, 2);
}

}  // namespace

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

// Pausing and resuming over and over while frames flow loses no frame and repeats none.
TEST(PlayControl, PauseAndResumeLoseNoFrame) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  auto recorder = Recorder::Make();
  // Every other frame answers "not yet", so that commands also arrive while a frame is offered again.
  recorder->m_answer = [](int call) { return call % 2 ? static_cast<HRESULT>(0x80040203) : S_OK; };
  CComQIPtr<IVxObject_I> object(decoder);
  ASSERT_HR(S_OK, object->Init(recorder));
  ASSERT_HR(S_OK, decoder->FilePosSet(0.0, 0.0));
  ASSERT_HR(S_OK, decoder->FilePlayStart());
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      decoder->FilePlayPause(0.0);
      std::this_thread::yield();
      decoder->FilePlayStart();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const bool ended = recorder->WaitFor([&] { return recorder->Ends() > 0; }, 60.0);
  stop = true;
  toggler.join();
  if (!ended) {
    decoder->FilePlayStart();
    ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Ends() > 0; }));
  }
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_EQ(frames.size(), 75u);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].time.rtStartTime, static_cast<LONGLONG>(i) * 400000) << i;
}

}  // namespace

// Delivery: frames on the decoder's own thread to the receiver, continuous times with exactly the
// sound of their duration, the convert target, the end of media and the receiver's answers.
#include <thread>

#include "FileFFMTestSupport.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

// The first two have the top bit set and so count as failures to FAILED, while kTransition is a
// success code.
constexpr HRESULT kOutOfSync = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kSeekEnd = static_cast<HRESULT>(0x80070019);
constexpr HRESULT kTransition = static_cast<HRESULT>(0x00040237);

// Turns a time in 100 ns units into the nearest sample position. A frame's sound is the difference
// of two positions, so rounding does not add up: at 48000 Hz, frames ending at 166833, 333667 and
// 500500 end at samples 801, 1602 and 2402 and carry 801, 801 and 800.
LONGLONG SampleAt(LONGLONG time, LONG rate) { return std::llround(static_cast<double>(time) * rate / 1e7); }

struct PlayCase {
  const char* name;
  // A function and not a path, so the media file is asked for when the test runs and not while the
  // parameters are being set up.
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
  // The tolerance allows for a duration that is not a whole number of frames.
  EXPECT_NEAR(static_cast<double>(frames.size()), duration * GetParam().fps, 1.5);
  EXPECT_TRUE(frames.front().time.eFFlags & eVxFF_Break);
  EXPECT_TRUE(frames.back().time.eFFlags & eVxFF_Last);
  // The first picture may start a little after the file's origin (the sound's start in a TS).
  EXPECT_LT(frames.front().time.rtStartTime, std::llround(1e7 / GetParam().fps) + 1);
  // Zero or less means there is no sound to measure, and the sample checks are skipped.
  const LONG rate = frames.front().props.audProps.nSamplesPerSec;
  LONGLONG samples = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const VX_TIME& t = frames[i].time;
    if (i > 0) {
      EXPECT_EQ(t.rtStartTime, frames[i - 1].time.rtEndTime) << "frame " << i;
      EXPECT_FALSE(t.eFFlags & eVxFF_Break) << "frame " << i;
    }
    // A frame at 25 fps lasts 400000 units, but at 60000/1001 fps it lasts 166833.33, so single
    // frames may differ from the exact length by up to one unit.
    EXPECT_NEAR(static_cast<double>(t.rtEndTime - t.rtStartTime), 1e7 / GetParam().fps, 1.0);
    if (rate > 0) {
      EXPECT_EQ(frames[i].samples, SampleAt(t.rtEndTime, rate) - SampleAt(t.rtStartTime, rate)) << i;
    }
    samples += frames[i].samples;
  }
  if (rate > 0) {
    // The per-frame differences cancel in the sum, leaving the last end minus the first start. No
    // sample may be lost or doubled over the whole run.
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
  // Also guards the access to frames[3] below.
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

// One row per answer of the receiver.
struct AnswerCase {
  const char* name;
  // Receives the number of the call, counted from zero, and returns what the receiver answers to
  // that frame.
  std::function<HRESULT(int)> answer;
  bool reachesEnd;     // MediaEnd follows
  // Includes the frame whose answer stopped delivery: a failure at call 2 leaves 3 frames, from
  // calls 0, 1 and 2.
  int framesKept;      // -1: every frame of the file
};

class ReceiverAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ReceiverAnswers, AreHonoured) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(Ffv1Mkv(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  auto recorder = Recorder::Make();
  // Set before FilePlayStart, because frames arrive on the decoder's own thread as soon as playing
  // begins.
  recorder->m_answer = GetParam().answer;
  CComQIPtr<IVxObject_I> object(decoder);
  ASSERT_HR(S_OK, object->Init(nullptr));
  ASSERT_HR(S_OK, object->SetInterface(recorder, 0));
  ASSERT_HR(S_OK, decoder->FilePlayStart());
  if (GetParam().reachesEnd) {
    ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Ends() > 0; }));
  } else {
    ASSERT_TRUE(recorder->WaitFor([&] { return static_cast<int>(recorder->Frames().size()) >= GetParam().framesKept; }));
    // The wait above ends once enough frames are in. The pause gives a surplus frame or a wrong
    // MediaEnd time to arrive, so that the exact checks that follow can catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder->Ends(), 0);
  }
  const std::vector<Received> frames = recorder->Frames();
  if (GetParam().framesKept >= 0) {
    EXPECT_EQ(static_cast<int>(frames.size()), GetParam().framesKept);
  } else {
    // The whole file. In the not_current_yet row the three refused offers add nothing to this
    // count.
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
  // The sixth frame gets the answer that holds delivery, so playing waits there until the seek.
  recorder->m_answer = [](int call) { return call == 5 ? kSeekEnd : S_OK; };
  CComQIPtr<IVxObject_I> object(decoder);
  ASSERT_HR(S_OK, object->Init(recorder));
  ASSERT_HR(S_OK, decoder->FilePlayStart());
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Frames().size() >= 6u; }));
  ASSERT_HR(S_OK, decoder->FilePosSet(0.0, 0.0));
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->Ends() > 0; }));
  const std::vector<Received> frames = recorder->Frames();
  // Six frames before the hold, then the whole file again from the start.
  EXPECT_EQ(frames.size(), 6u + 25u);
  EXPECT_EQ(frames[6].time.rtStartTime, 0);
  EXPECT_TRUE(frames[6].time.eFFlags & eVxFF_Break);
  // The flush falls between the held frame, index 5, and the first frame after the seek, index 6.
  EXPECT_EQ(recorder->FirstAfterFlush(), 6);
}

}  // namespace

// The mixer's media path in push mode and the mixing step without inputs: pushed frames ignored in
// sync mode, senders that are no input refused with their log lines, the background passed
// straight out or made a video frame, the speed-up flag of the output queue, and the pacing of the
// live waits on a fixed clock.
#include <condition_variable>

#include "LogCapture.h"
#include "MixerTest.h"

namespace {
using namespace mixer_test;
using corvane::test::LogCapture;

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);

// The frames a channel of the mixer delivers.
class FrameReceiver : public CRefCounted<FrameReceiver, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    std::lock_guard lock(m_lock);
    m_frames.emplace_back(CComQIPtr<IQvFrame>(frame));
    m_arrived.notify_all();
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  // The n-th frame (from 0), waited for on the channel's thread; null when it does not come.
  CComPtr<IQvFrame> Wait(size_t n) {
    std::unique_lock lock(m_lock);
    m_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return m_frames.size() > n; });
    return m_frames.size() > n ? m_frames[n] : nullptr;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::vector<CComPtr<IQvFrame>> m_frames;
};

// A small custom picture format of the tests: 64 x 36 UYVY at the rate.
VX_VID_PROPS Format(double rate) {
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_Custom;
  video.fccType = eQvCC_UYVY;
  video.nWidth = 64;
  video.nHeight = 36;
  video.dblRate = rate;
  return video;
}

// A frame of the format (or audio alone without one) with a shade, a tone of 960 stereo samples and
// a time.
CComPtr<IQvFrame> Frame(const VX_VID_PROPS* video, BYTE shade, LONGLONG start) {
  VX_AV_PROPS props{};
  if (video) props.vidProps = *video;
  props.audProps.nChannels = 2;
  props.audProps.nBitsPerSample = 16;
  props.audProps.nSamplesPerSec = 48000;
  std::vector<BYTE> picture(64 * 36 * 2, shade);
  std::vector<SHORT> sound(2 * 960);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = SHORT(i * 7);
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, video ? LONGLONG(reinterpret_cast<uintptr_t>(picture.data())) : 0, 960,
                                        LONGLONG(reinterpret_cast<uintptr_t>(sound.data())), &made, nullptr);
  CComQIPtr<IQvFrame> frame(made);
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = start + 400'000;
  if (frame) frame->QvTimeSet(&time);
  return CComPtr<IQvFrame>(frame);
}

std::vector<SHORT> Sound(IQvFrame* frame) {
  LONG bytes = 0;
  LONGLONG audio = 0;
  frame->QvAudioGetBytes(&bytes, &audio);
  const SHORT* samples = reinterpret_cast<const SHORT*>(static_cast<uintptr_t>(audio));
  return audio ? std::vector<SHORT>(samples, samples + bytes / 2) : std::vector<SHORT>();
}

class MixerMediaTest : public MixerTest {
 protected:
  // A mixer in push mode with the test format and a channel to `receiver`.
  CComPtr<CComObject<CCoVxMixer>> MakePush(double rate = 25.0) {
    RegistryDword(u"sync_mode", 0);
    auto mixer = Make();
    VX_VID_PROPS video = Format(rate);
    EXPECT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
    mixer->Sender_ChannelAdd_I(receiver, CComBSTR(u"test"), CComBSTR(u"rate_control=0"));
    return mixer;
  }
  CComPtr<FrameReceiver> receiver = FrameReceiver::Make();
};

TEST_F(MixerMediaTest, PushedFramesAreIgnoredInSyncModeAndRefusedFromUnknownSenders) {
  const VX_VID_PROPS video = Format(25.0);
  CComPtr<IQvFrame> frame = Frame(&video, 0x80, 0);
  CComPtr<FrameReceiver> stranger = FrameReceiver::Make();
  {
    auto sync = Make();  // sync mode by default: the inputs are pulled, a pushed frame is dropped
    EXPECT_HR(S_OK, sync->MediaReceive(CComBSTR(u"in"), stranger, frame));
  }
  auto mixer = MakePush();
  EXPECT_HR(E_INVALIDARG, mixer->MediaReceive(CComBSTR(u"in"), stranger, nullptr));
  EXPECT_HR(kNotFound, mixer->MediaReceive(CComBSTR(u"in"), stranger, frame));
  LogCapture log;
  EXPECT_HR(kNotFound, mixer->MediaFlush(CComBSTR(u"in"), stranger, 1));
  EXPECT_HR(kNotFound, mixer->MediaEnd(CComBSTR(u"in"), stranger, 0));
  EXPECT_EQ(1u, log.Matching(u"): MediaFlush(in, 1)- WRONG SENDER").size());
  EXPECT_EQ(1u, log.Matching(u"WAARNING !!! CCoVxMixer(").size());
  EXPECT_EQ(1u, log.Matching(u"): MediaEnd(in, 0) - WRONG SENDER").size());
  EXPECT_HR(S_FALSE, mixer->MediaFlush(CComBSTR(u"in"), nullptr, 1));
}

TEST_F(MixerMediaTest, TheBackgroundPassesStraightOutWithoutStreams) {
  RegistryDword(u"background.direct_out", 1);
  auto mixer = MakePush();
  CComPtr<IVxItem> background;
  ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"black"), nullptr, &background.p, 0.0));
  const CComPtr<IUnknown> source = Inner(background);
  ASSERT_TRUE(source);
  LogCapture log;
  const VX_VID_PROPS video = Format(25.0);
  CComPtr<IQvFrame> frame = Frame(&video, 0x5A, 1'200'000);
  ASSERT_HR(S_OK, mixer->MediaFlush(CComBSTR(u"bg"), source, 1));
  EXPECT_EQ(1u, log.Matching(u"Mixer_MediaFlush(bg, 1) - BG FLUSH").size());
  ASSERT_HR(S_OK, mixer->MediaReceive(CComBSTR(u"bg"), source, frame));
  CComPtr<IQvFrame> out = receiver->Wait(0);
  ASSERT_TRUE(out);
  VX_TIME time{};
  out->QvTimeGet(&time);
  EXPECT_EQ(1'200'000, time.rtStartTime);
  EXPECT_EQ(Sound(frame), Sound(out));
  LONG bytes = 0;
  LONGLONG picture = 0;
  ASSERT_HR(S_OK, out->QvVideoGetBytes(&bytes, &picture));
  ASSERT_GT(bytes, 0);
  EXPECT_EQ(0x5A, *reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(picture)));
  EXPECT_TRUE(log.Matching(u"[BG OUT]").size() >= 1);
  mixer->ObjectClose();
}

TEST_F(MixerMediaTest, AnAudioOnlyBackgroundFrameBecomesAVideoFrameWithTheSameSound) {
  auto mixer = MakePush();
  CComPtr<IQvFrame> sound = Frame(nullptr, 0, 800'000);
  ASSERT_TRUE(sound);
  // Not started: the mixing step passes the frame on unmixed.
  ASSERT_HR(S_OK, mixer->OnMediaReceive(sound));
  CComPtr<IQvFrame> out = receiver->Wait(0);
  ASSERT_TRUE(out);
  VX_AV_PROPS props{};
  LONG samples = 0;
  out->QvAVPropsGet(&props, &samples);
  EXPECT_EQ(64, props.vidProps.nWidth);
  EXPECT_EQ(36, std::abs(props.vidProps.nHeight));
  EXPECT_EQ(960, samples);
  EXPECT_EQ(Sound(sound), Sound(out));
  VX_TIME time{};
  out->QvTimeGet(&time);
  EXPECT_EQ(800'000, time.rtStartTime);
  EXPECT_HR(E_INVALIDARG, mixer->OnMediaReceive(nullptr));
}

TEST_F(MixerMediaTest, TheOutputQueueRaisesTheSpeedUpFlagWhileFewerThanHalfItsLowerLimitWait) {
  struct Case {
    const char16_t* min;
    const char16_t* max;
  };
  for (const Case& c : {Case{u"4", u"8"}, Case{u"8", u"4"}}) {
    SCOPED_TRACE(std::u16string(c.min) == u"4" ? "min 4, max 8" : "min 8, max 4");
    auto mixer = MakePush();
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"object::output.min_buffers"), CComBSTR(c.min)));
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"object::output.max_buffers"), CComBSTR(c.max)));
    ASSERT_EQ(4, mixer->OutputQueueMinGet_I());
    mixer->Mixer_OutputDelivered(nullptr, 1, mixer->OutputQueueMinGet_I());
    EXPECT_EQ(1, mixer->SpeedUpGet());
    mixer->Mixer_OutputDelivered(nullptr, 2, mixer->OutputQueueMinGet_I());
    EXPECT_EQ(0, mixer->SpeedUpGet());
  }
}

TEST_F(MixerMediaTest, LiveWaitsArePacedByTheLastHundredStepsOrAFixedDivision) {
  struct Case {
    const char* name;
    double rate;
    const char16_t* divider;
    std::vector<LONGLONG> readings;  // the pacing clock at each step
    std::vector<LONGLONG> due;       // the due time each step arms (negative: ahead)
  };
  const Case cases[] = {
      {"on schedule", 25.0, u"0", {0, 400'000, 800'000}, {-400'000, -400'000, -400'000}},
      {"late: the schedule restarts", 25.0, u"0", {0, 400'000, 1'200'000, 1'300'000}, {-400'000, -400'000, 0, -400'000}},
      {"a fixed division", 25.0, u"2", {0, 1'000'000, 5'000'000}, {-200'000, -200'000, -200'000}},
      {"rate 0", 0.0, u"1", {0, 7'000'000}, {-333'667, -333'667}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mixer = MakePush(c.rate);
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"object::background"), CComBSTR(u"")));
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"object::live.fixed_wait_div"), CComBSTR(c.divider)));
    ASSERT_HR(S_OK, mixer->FilePlayStart());
    for (size_t i = 0; i < c.readings.size(); ++i) {
      mixer->MixPacingClock().FixedTimeSet(c.readings[i]);
      EXPECT_HR(S_OK, mixer->DoMixing(nullptr, false, LONGLONG(i)));
      EXPECT_EQ(c.due[i], mixer->MixDueLastGet()) << "step " << i;
    }
    mixer->ObjectClose();
  }
}

}  // namespace

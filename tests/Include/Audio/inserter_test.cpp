// The audio inserter: device audio cut into frames by their share of samples, held back by the
// delay, trimmed when it runs ahead, inserted into new channels or written over chosen ones.
#include <chrono>
#include <thread>

#include "Audio/CaptureAudio.h"
#include "AudioTest.h"
#include "XML/XMLProps.h"
#include "support/AudioEndpoints.h"

namespace {

namespace audio = corvane::audio;
using corvane::test::audio::AudioFrame;
using corvane::test::audio::FrameAudio;

constexpr VX_AUD_PROPS kFrame16{2, 48000, 16, 0};
constexpr VX_AUD_PROPS kDevice{2, 48000, -32, 0};  // the scripted device's mix format

class InserterTest : public corvane::test::AudioEndpointsTest {
 protected:
  void SetUp() override {
    AudioEndpointsTest::SetUp();
    audio::ScriptedEndpoint mic;
    mic.name = u"Mic";
    mic.silentCapture = true;  // the tests hand the packets in themselves
    audio::ScriptedEndpointAdd(mic);
    ASSERT_HR(S_OK, VxAudioInserterWASAPI::Create(&m_inserter));
    ASSERT_HR(S_OK, m_inserter->InserterCaptureStart(u"Mic", nullptr, m_owner.Peek()));
  }
  void TearDown() override {
    m_inserter->InserterCaptureStop(true);
    m_inserter->Release();
    AudioEndpointsTest::TearDown();
  }
  // `count` device samples in packets of 480, numbered on from the last ones: channel 0 gets n,
  // channel 1 gets -n.
  void Feed(LONG count) {
    for (LONG done = 0; done < count; done += 480) {
      std::vector<float> packet;
      for (LONG i = done; i < count && i < done + 480; ++i, ++m_next) {
        packet.push_back(static_cast<float>(m_next) / 32768.0f);
        packet.push_back(static_cast<float>(-m_next) / 32768.0f);
      }
      m_inserter->OnAudioData(&kDevice, reinterpret_cast<const BYTE*>(packet.data()),
                              static_cast<INT>(packet.size() * 4));
    }
  }
  void Delay(int ms) { XMLParse::PropsIntSet(m_owner, u"external_audio.delay", &ms, true, false); }
  // A 2-channel 16-bit frame of `samples` samples of the value 7.
  CComPtr<IQvFrame> Frame(LONG samples, LONG flags = 0) {
    std::vector<SHORT> data(static_cast<size_t>(samples) * 2, 7);
    CComPtr<IQvFrame> frame = AudioFrame(kFrame16, samples, data.data(), 0, 200000);
    VX_TIME time{};
    frame->QvTimeGet(&time);
    time.eFFlags = static_cast<eVxFrameFlags>(flags);
    frame->QvTimeSet(&time);
    return frame;
  }
  static LONG Channels(IQvFrame* frame) {
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    return props.audProps.nChannels;
  }
  // Channel c of every sample of a 16-bit frame.
  static std::vector<SHORT> Channel(IQvFrame* frame, LONG c) {
    const std::vector<BYTE> bytes = FrameAudio(frame);
    const LONG n = Channels(frame);
    const auto* s = reinterpret_cast<const SHORT*>(bytes.data());
    std::vector<SHORT> out;
    for (size_t i = static_cast<size_t>(c); i < bytes.size() / 2; i += static_cast<size_t>(n)) out.push_back(s[i]);
    return out;
  }
  static std::vector<SHORT> Run(SHORT first, size_t count, int sign = 1) {
    std::vector<SHORT> out;
    for (size_t i = 0; i < count; ++i) out.push_back(static_cast<SHORT>(sign * (first + static_cast<SHORT>(i))));
    return out;
  }
  HRESULT Fill(IQvFrame* frame, bool insert = true, LPCWSTR channels = nullptr, LONGLONG wait = 0) {
    return m_inserter->InserterCaptureFillFrame(frame, insert, channels, wait);
  }
  void Start() {  // the first fill, which only lets the buffering start
    CComPtr<IQvFrame> first = Frame(960);
    ASSERT_HR(S_OK, Fill(first));
  }

  XMLNodePtr m_owner = XMLParse::XMLNodeNew(u"m-props");
  VxAudioInserterWASAPI* m_inserter = nullptr;
  SHORT m_next = 1;
};

TEST_F(InserterTest, TheFirstFillOnlyStartsBufferingAndInsertsSilentChannels) {
  Feed(2000);  // before any fill: dropped
  CComPtr<IQvFrame> frame = Frame(960);
  ASSERT_HR(S_OK, Fill(frame));
  ASSERT_EQ(4, Channels(frame));
  EXPECT_EQ(std::vector<SHORT>(960, 7), Channel(frame, 1));
  EXPECT_EQ(std::vector<SHORT>(960, 0), Channel(frame, 2));
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(1 << 3, props.audProps.nTrackSplitBits & (1 << 3));  // the last channel ends a track
  // Nothing was kept: a wait of 0 gives up at once.
  CComPtr<IQvFrame> next = Frame(960);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_TIMEOUT), Fill(next));
  EXPECT_EQ(std::vector<SHORT>(960, 0), Channel(next, 2));
  EXPECT_HR(E_POINTER, Fill(nullptr));
}

TEST_F(InserterTest, TheDelayHoldsSamplesBackAndLoweringItDropsThem) {
  Delay(40);  // 1920 samples at 48 kHz
  Start();
  Feed(2400);
  CComPtr<IQvFrame> early = Frame(960);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_TIMEOUT), Fill(early));  // 2400 < 1920 + 960
  Feed(480);
  CComPtr<IQvFrame> frame = Frame(960);
  ASSERT_HR(S_OK, Fill(frame));
  ASSERT_EQ(4, Channels(frame));
  EXPECT_EQ(Run(1, 960), Channel(frame, 2));
  EXPECT_EQ(Run(1, 960, -1), Channel(frame, 3));
  EXPECT_EQ(std::vector<SHORT>(960, 7), Channel(frame, 0));

  Delay(0);
  Feed(480);  // 1920 held + 480: the lowered delay drops the 1920 from the front
  CComPtr<IQvFrame> after = Frame(480);
  ASSERT_HR(S_OK, Fill(after));
  EXPECT_EQ(Run(2881, 480), Channel(after, 2));
  Delay(40);
  Feed(480);  // a raised delay drops nothing: 480 held, less than the delay
  CComPtr<IQvFrame> held = Frame(480);
  EXPECT_HR(S_OK, Fill(held));
  EXPECT_EQ(std::vector<SHORT>(480, 0), Channel(held, 2));
  Feed(1920);
  CComPtr<IQvFrame> later = Frame(480);
  ASSERT_HR(S_OK, Fill(later));
  EXPECT_EQ(Run(3361, 480), Channel(later, 2));
}

TEST_F(InserterTest, OverwriteRaisesTheChannelCountAndWritesTheListedChannels) {
  Start();
  Feed(960);
  CComPtr<IQvFrame> frame = Frame(960);
  ASSERT_HR(S_OK, Fill(frame, false, u"4,5"));
  ASSERT_EQ(6, Channels(frame));
  EXPECT_EQ(std::vector<SHORT>(960, 7), Channel(frame, 1));
  EXPECT_EQ(std::vector<SHORT>(960, 0), Channel(frame, 3));
  EXPECT_EQ(Run(1, 960), Channel(frame, 4));
  EXPECT_EQ(Run(1, 960, -1), Channel(frame, 5));
  // Listed channels inside the frame are written over in place.
  Feed(960);
  CComPtr<IQvFrame> inside = Frame(960);
  ASSERT_HR(S_OK, Fill(inside, false, u"1 0.5"));
  ASSERT_EQ(2, Channels(inside));
  EXPECT_EQ(Run(961, 960), Channel(inside, 1));
  EXPECT_EQ(Run(961, 960, -1), Channel(inside, 0));
}

TEST_F(InserterTest, InsertionPlacesTheDeviceChannelsByTextOrAfterTheFramesOwn) {
  Start();
  Feed(960);
  CComPtr<IQvFrame> frame = Frame(960);
  ASSERT_HR(S_OK, Fill(frame, true, u"0,3"));  // new channels at 0 and 3: 0 becomes 1, 1 becomes 2
  ASSERT_EQ(4, Channels(frame));
  EXPECT_EQ(Run(1, 960), Channel(frame, 0));
  EXPECT_EQ(std::vector<SHORT>(960, 7), Channel(frame, 1));
  EXPECT_EQ(std::vector<SHORT>(960, 7), Channel(frame, 2));
  EXPECT_EQ(Run(1, 960, -1), Channel(frame, 3));
  Feed(960);
  CComPtr<IQvFrame> appended = Frame(960);
  ASSERT_HR(S_OK, Fill(appended, false, u"append"));
  ASSERT_EQ(4, Channels(appended));
  EXPECT_EQ(Run(961, 960), Channel(appended, 2));
}

TEST_F(InserterTest, ABreakTrimsTheBufferSoonerThanAnOrdinaryFrame) {
  Start();
  Feed(2400);  // P = 960: an ordinary frame trims beyond 3 P, a break beyond 1.5 P
  CComPtr<IQvFrame> ordinary = Frame(960);
  ASSERT_HR(S_OK, Fill(ordinary));
  EXPECT_EQ(Run(1, 960), Channel(ordinary, 2));
  Feed(960);  // 2400 held again
  CComPtr<IQvFrame> brk = Frame(960, eQvF_Break);
  ASSERT_HR(S_OK, Fill(brk));
  EXPECT_EQ(Run(961 + 960, 960), Channel(brk, 2));  // 960 dropped from the front first
}

// A 24-bit frame: the buffer keeps floats and the frame gets 3-byte samples of the same values.
TEST_F(InserterTest, DeviceAudioIsWrittenInTheFramesSampleWidth) {
  const VX_AUD_PROPS frame24{2, 48000, 24, 0};
  CComPtr<IQvFrame> first = AudioFrame(frame24, 480, std::vector<BYTE>(480 * 6, 0).data(), 0, 100000);
  ASSERT_HR(S_OK, Fill(first));
  Feed(480);
  CComPtr<IQvFrame> frame = AudioFrame(frame24, 480, std::vector<BYTE>(480 * 6, 0).data(), 0, 100000);
  ASSERT_HR(S_OK, Fill(frame));
  ASSERT_EQ(4, Channels(frame));
  const std::vector<BYTE> bytes = FrameAudio(frame);
  ASSERT_EQ(480u * 12, bytes.size());
  for (size_t s = 0; s < 480; ++s) {
    const BYTE* p = bytes.data() + s * 12 + 6;  // channel 2
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                           static_cast<uint32_t>(p[2]) << 24) >> 8;
    ASSERT_EQ(static_cast<int32_t>(s + 1) * 256, v) << s;
  }
}

TEST_F(InserterTest, FramesWithoutSamplesGetTheirShareOfTheVideoRate) {
  const LONG expected[5] = {1601, 1602, 1601, 1602, 1602};
  for (const LONG samples : expected) {
    CComPtr<IQvFrame> frame = AudioFrame(kFrame16, 0, nullptr, 0, 0, 29.97);
    Fill(frame);
    LONG got = 0;
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, &got);
    EXPECT_EQ(samples, got);
  }
  CComPtr<IQvFrame> still = AudioFrame(kFrame16, 0, nullptr, 0, 0, 0.0);
  EXPECT_HR(E_INVALIDARG, Fill(still));
  // A span: 20 ms of 48 kHz.
  CComPtr<IQvFrame> timed = AudioFrame(kFrame16, 0, nullptr, 0, 200000);
  Fill(timed);
  LONG got = 0;
  timed->QvAVPropsGet(nullptr, &got);
  EXPECT_EQ(960, got);
}

TEST_F(InserterTest, RealClockAWaitEndsWhenTheAudioComes) {
  Start();
  std::thread feeder([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Feed(1200);
  });
  CComPtr<IQvFrame> frame = Frame(960);
  EXPECT_HR(S_OK, Fill(frame, true, nullptr, 20000000));  // up to 2 s
  feeder.join();
  EXPECT_EQ(Run(1, 960), Channel(frame, 2));
}

}  // namespace

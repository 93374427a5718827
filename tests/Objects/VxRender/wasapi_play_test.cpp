// WASAPI playback on scripted endpoints: the endpoint list, frames without playable audio, the
// buffer durations tried in order, exclusive mode and the closest match, the default endpoint after
// a full stop, gains, and a lost endpoint ending the render loop.
#include <chrono>
#include <thread>

#include "LogCapture.h"
#include "WasapiPlayTest.h"

namespace {

using namespace corvane::test::wasapi;
using corvane::test::LogCapture;
namespace audio = corvane::audio;

using Buffers = std::vector<REFERENCE_TIME>;

Buffers Asked(const std::u16string& id) {
  Buffers out;
  for (const audio::InitializeCall& c : audio::ScriptedEndpointCalls(id)) out.push_back(c.buffer);
  return out;
}

// Waits up to 5 s for the condition (the render thread's work, not its timing).
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

TEST_F(WasapiPlayTest, ListsTheDefaultEndpointFirstAndNumbersRepeatedNames) {
  Add(u"Speakers", true);
  Add(u"Speakers");
  Add(u"Phones");
  VxPlayWASAPI play;
  ASSERT_EQ(4, play.PlayDeviceGetCount());
  const std::u16string expected[] = {u"Default Audio Device", u"Speakers", u"Speakers (2)", u"Phones"};
  for (INT i = 0; i < 4; ++i) {
    CComBSTR name;
    EXPECT_HR(S_OK, play.PlayDeviceGetByIndex(i, &name));
    EXPECT_EQ(expected[i], std::u16string(name.m_str));
  }
  EXPECT_HR(static_cast<HRESULT>(0x80070585), play.PlayDeviceGetByIndex(4, nullptr));
  CComBSTR none;
  EXPECT_HR(S_OK, play.PlayDeviceGetByIndex(-1, &none));
  EXPECT_EQ(nullptr, none.m_str);
  EXPECT_EQ(-1, play.PlayDeviceGet(nullptr));
}

TEST_F(WasapiPlayTest, AFrameWithoutPlayableAudioOpensNothing) {
  const std::u16string id = Add(u"Speakers", true);
  VxPlayWASAPI play;
  struct Case {
    const char* what;
    VX_AUD_PROPS format;
    size_t bytes;
  };
  const Case cases[] = {
      {"no bytes", {2, 48000, 16, 0}, 0},
      {"129 channels", {129, 48000, 16, 0}, 129 * 2 * 16},
      {"800 Hz", {2, 800, 16, 0}, 64},
      {"8 bits", {2, 48000, 8, 0}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<AudioFakeFrame> frame = AudioFakeFrame::Make(c.format, std::vector<BYTE>(c.bytes), 0);
    EXPECT_HR(S_FALSE, play.PlayAudio(nullptr, frame, -1, m_props));
  }
  EXPECT_TRUE(Asked(id).empty());
  EXPECT_FALSE(play.PlayIsActive());
  CComPtr<IUnknown> notAFrame = m_props.Peek()->GetUnknown();
  EXPECT_HR(E_NOINTERFACE, play.PlayAudio(nullptr, notAFrame, -1, m_props));
}

// The configured duration is asked first and, when taken, is the custom buffer: frames are taken
// but reported as not started (0x8007007A) until the endpoint holds more than its low-water mark.
TEST_F(WasapiPlayTest, AConfiguredBufferDurationIsAskedFirst) {
  const std::u16string id = Add(u"Speakers", true);
  Set(u"audio_play.device_buffer_duration", u"0.05");
  VxPlayWASAPI play;
  ASSERT_HR(S_OK, play.PlayOpen(nullptr, nullptr, m_props));
  EXPECT_EQ(Buffers{500000}, Asked(id));
  EXPECT_EQ(50.0, Stat(u"stat::audio_period_msec"));
  EXPECT_EQ(50.0, Stat(u"stat::audio_buffer_msec"));  // 2400 frames at 48 kHz
  EXPECT_EQ(u"2,48000,32f:", Text(u"stat::audio_format_out"));
  EXPECT_EQ(0.0, Stat(u"stat::audio_drop"));
  EXPECT_TRUE(play.PlayIsActive());
  SineFrames sine;
  EXPECT_HR(static_cast<HRESULT>(0x8007007A), play.PlayAudio(nullptr, sine.Next(), -1, m_props));
  EXPECT_EQ(-32, play.PlayBufferGet(nullptr).nBitsPerSample);
  // 1920 frames are more than the low-water mark of 1800: the stream starts once they are moved.
  EXPECT_TRUE(Eventually([&] {
    INT buffered = -1;
    play.PlayBufferGet(&buffered);
    return buffered == 0;
  }));
  EXPECT_HR(S_OK, play.PlayAudio(nullptr, sine.Next(), -1, m_props));
}

TEST_F(WasapiPlayTest, RefusedBufferDurationsAreTriedInOrder) {
  LogCapture log;
  audio::ScriptedEndpoint s;
  s.name = u"Speakers";
  s.flow = eRender;
  s.minimumPeriod = 30000;
  s.defaultPeriod = 200000;
  const HRESULT refused = AUDCLNT_E_BUFFER_SIZE_ERROR;
  s.initialize = {refused, refused, refused, refused};
  const std::u16string id = audio::ScriptedEndpointAdd(s);
  Set(u"audio_play.device_buffer_duration", u"0.05");
  VxPlayWASAPI play;
  ASSERT_HR(S_OK, play.PlayOpen(u"Speakers", nullptr, m_props));
  EXPECT_EQ((Buffers{500000, 30000, 0, 100000, 200000}), Asked(id));
  EXPECT_EQ(20.0, Stat(u"stat::audio_period_msec"));
  const std::vector<std::u16string> tries = {
      u"(Speakers) - m_cpAudioClient->Initialize(Share:0 Buffer:0.050) FAILED hr=88890016 Try Buffer:0.003",
      u"(Speakers) - m_cpAudioClient->Initialize(Share:0 Buffer:0.003) FAILED hr=88890016 Try Buffer:0.000",
      u"(Speakers) - m_cpAudioClient->Initialize(Share:0 Buffer:0.000) FAILED hr=88890016 Try Buffer:0.010",
      u"(Speakers) - m_cpAudioClient->Initialize(Share:0 Buffer:0.010) FAILED hr=88890016 Try Buffer:0.020"};
  EXPECT_EQ(tries, log.Matching(u"Try Buffer"));
  SineFrames sine;
  EXPECT_HR(S_OK, play.PlayAudio(nullptr, sine.Next(), -1, m_props));  // no custom buffer: S_OK at once
  play.PlayStop(true);

  // Every duration refused: the last code, and no stream.
  audio::ScriptedEndpoint all = s;
  all.name = u"Phones";
  all.initialize = {refused, refused, refused, refused, AUDCLNT_E_DEVICE_IN_USE};
  const std::u16string phones = audio::ScriptedEndpointAdd(all);
  EXPECT_EQ(3, play.PlayDeviceGetCount());
  EXPECT_HR(AUDCLNT_E_DEVICE_IN_USE, play.PlayOpen(u"Phones", nullptr, m_props));
  EXPECT_EQ(5u, Asked(phones).size());
  EXPECT_FALSE(play.PlayIsActive());
  EXPECT_HR(static_cast<HRESULT>(0x80070002), play.PlayOpen(u"Nowhere", nullptr, m_props));
  EXPECT_EQ(1u, log.Matching(u"(Nowhere) - NOT FOUND (Count:3)").size());
}

TEST_F(WasapiPlayTest, ExclusiveModeReturnsARefusalAndPlaysAClosestMatch) {
  LogCapture log;
  audio::ScriptedEndpoint s;
  s.name = u"Speakers";
  s.flow = eRender;
  s.mix = audio::MakeFormat(44100, 2, 32, true);
  s.closest = audio::MakeFormat(44100, 2, 16, false);
  s.formatSupported = {AUDCLNT_E_UNSUPPORTED_FORMAT, S_FALSE};
  const std::u16string id = audio::ScriptedEndpointAdd(s);
  Set(u"audio.exclusive_mode", u"true");
  VxPlayWASAPI play;
  const VX_AUD_PROPS wanted{2, 48000, 24, 0};
  EXPECT_HR(AUDCLNT_E_UNSUPPORTED_FORMAT, play.PlayOpen(u"Speakers", &wanted, m_props));
  EXPECT_EQ(1u, log.Matching(u"(Speakers) - m_cpAudioClient->IsFormatSupported(Share:2,48000,24) FAILED hr=88890008").size());
  EXPECT_FALSE(play.PlayIsActive());

  ASSERT_HR(S_OK, play.PlayOpen(u"Speakers", &wanted, m_props));
  EXPECT_EQ(1u, log.Matching(u"IsFormatSupported(2,48000,24) FAILED hr=00000001 USE CLOSED WF:2,44100,16").size());
  const std::vector<audio::InitializeCall> calls = audio::ScriptedEndpointCalls(id);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(AUDCLNT_SHAREMODE_EXCLUSIVE, calls.back().share);
  EXPECT_EQ(44100u, calls.back().format.Format.nSamplesPerSec);
  EXPECT_EQ(16, calls.back().format.Format.wBitsPerSample);
  EXPECT_EQ(u"2,44100,16i:", Text(u"stat::audio_format_out"));
  EXPECT_EQ(16, play.PlayBufferGet(nullptr).nBitsPerSample);
}

// A null name plays on the current endpoint; after a full stop there is none: the default one.
TEST_F(WasapiPlayTest, ANullNameAfterAFullStopPlaysOnTheDefaultEndpoint) {
  const std::u16string speakers = Add(u"Speakers", true);
  const std::u16string phones = Add(u"Phones");
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full stop" : "stop");
    VxPlayWASAPI play;
    SineFrames sine;
    ASSERT_HR(S_OK, play.PlayAudio(u"Phones", sine.Next(), -1, m_props));
    CComBSTR name;
    EXPECT_EQ(2, play.PlayDeviceGet(&name));
    const size_t before = Asked(full ? speakers : phones).size();
    play.PlayStop(full);
    EXPECT_FALSE(play.PlayIsActive());
    ASSERT_HR(S_OK, play.PlayAudio(nullptr, sine.Next(), -1, m_props));
    EXPECT_EQ(before + 1, Asked(full ? speakers : phones).size());
    EXPECT_EQ(full ? -1 : 2, play.PlayDeviceGet(nullptr));
  }
}

TEST_F(WasapiPlayTest, GainsAreKeptInDecibelsAndAppliedToTheStream) {
  Add(u"Speakers", true);
  VxPlayWASAPI play;
  EXPECT_HR(S_FALSE, play.PlayVolumeSet(200, -6.0));  // no stream yet
  EXPECT_EQ(-1.0, play.PlayVolumeGet(200));
  EXPECT_EQ(-1.0, play.PlayVolumeGet(-1));
  EXPECT_NEAR(-6.0, play.PlayVolumeGet(0), 1e-5);
  EXPECT_NEAR(-6.0, play.PlayVolumeGet(127), 1e-5);
  ASSERT_HR(S_OK, play.PlayOpen(nullptr, nullptr, m_props));
  EXPECT_HR(S_OK, play.PlayVolumeSet(1, -12.0));
  EXPECT_NEAR(-12.0, play.PlayVolumeGet(1), 1e-5);
  EXPECT_NEAR(-6.0, play.PlayVolumeGet(0), 1e-5);
  EXPECT_HR(E_INVALIDARG, play.PlayVolumeSet(0, 6.0));  // a stream gain above 1.0
}

// A lost endpoint ends the render loop after one failed GetBuffer and releases the stream; the next
// frame builds it again. A removed endpoint stays in the map and then fails at activation.
TEST_F(WasapiPlayTest, ALostEndpointEndsTheRenderLoopAndTheNextFrameReopens) {
  LogCapture log;
  audio::ScriptedEndpoint s;
  s.name = u"Speakers";
  s.flow = eRender;
  s.isDefault = true;
  s.getBuffer = {AUDCLNT_E_DEVICE_INVALIDATED};
  const std::u16string id = audio::ScriptedEndpointAdd(s);
  VxPlayWASAPI play;
  SineFrames sine;
  ASSERT_HR(S_OK, play.PlayAudio(u"Speakers", sine.Next(), -1, m_props));
  EXPECT_TRUE(Eventually([&] { return !play.PlayIsActive(); }));
  EXPECT_EQ(1u, log.Matching(u"IAudioRenderClient::GetBuffer(...) failed with HRESULT = 0X88890004!").size());
  ASSERT_HR(S_OK, play.PlayAudio(u"Speakers", sine.Next(), -1, m_props));
  EXPECT_TRUE(play.PlayIsActive());
  EXPECT_EQ(2u, Asked(id).size());

  // Removed while it plays: the next frame the loop takes ends it, and the one after fails to open.
  audio::ScriptedEndpointRemove(id);
  HRESULT hr = S_OK;
  for (int i = 0; i < 10 && hr == S_OK; ++i) hr = play.PlayAudio(u"Speakers", sine.Next(), -1, m_props);
  EXPECT_HR(AUDCLNT_E_DEVICE_INVALIDATED, hr);
  EXPECT_FALSE(play.PlayIsActive());
  EXPECT_EQ(1u, log.Matching(u"cpMMDevice->Activate() FAILED hr=88890004").size());
}

// With a custom buffer, an endpoint that has drained below its low-water mark with no input waits
// for the next frame instead of polling the padding over and over.
TEST_F(WasapiPlayTest, AnIdleCustomBufferStreamWaitsForTheNextFrame) {
  Add(u"Speakers", true);
  Set(u"audio_play.device_buffer_duration", u"0.05");
  VxPlayWASAPI play;
  SineFrames sine;
  EXPECT_HR(static_cast<HRESULT>(0x8007007A), play.PlayAudio(nullptr, sine.Next(), -1, m_props));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // played out and idle
  const double idle = Stat(u"stat::audio_empty_in");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(Stat(u"stat::audio_empty_in") - idle, 5.0) << "render rounds without input while idle";
  EXPECT_HR(S_OK, play.PlayAudio(nullptr, sine.Next(), -1, m_props));
}

}  // namespace

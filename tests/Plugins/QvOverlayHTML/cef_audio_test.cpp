// The client handler's sound: the page's sound pipe read into the handler's buffer in the default
// playback endpoint's format, one frame's sound moved into each frame handed out after a lead, the
// oldest beyond a second dropped, a broken pipe emptying the buffer until the pipe comes
// back, mostly silent blocks dropped; no thread with the sound muted; the sound kept without a
// playback endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "CefFakes.h"
#include "XML/XMLProps.h"
#include "support/AudioEndpoints.h"
#include "win/pipe.h"

namespace {

using namespace corvane::test::cef;
using corvane::test::Eventually;

constexpr double kTwoPi = 6.283185307179586;
constexpr LONG kFrameSamples = 1920;  // one frame at 25 frames a second and 48 kHz

TEST(CefAudioSilence, ABlockGoesWhenNinetyPerCentIsSilent) {
  struct Case {
    const char* name;
    int silent;  // of 100 values
    float silence;
    double percent;  // the silent share found
    bool kept;
  };
  const Case cases[] = {
      {"89 zeros", 89, 0.0f, 89, true},
      {"90 zeros", 90, 0.0f, 90, false},
      {"90 of the smallest float", 90, 1.4e-45f, 90, false},
      {"90 twice the smallest float", 90, 2.9e-45f, 0, true},
      {"90 not a number", 90, NAN, 90, false},
      {"all sound", 0, 0.0f, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<float> values(200, 0.25f);
    for (int i = 0; i < c.silent; ++i) values[static_cast<size_t>(i)] = c.silence;  // the rest: sound
    double percent = -1;
    EXPECT_EQ(c.kept, VxCefHandler::AudioBlockKept(values.data(), 100, &percent)) << c.name;
    EXPECT_DOUBLE_EQ(c.percent, percent) << c.name;
  }
}

class CefAudio : public corvane::test::AudioEndpointsTest {
 protected:
  void SetUp() override {
    AudioEndpointsTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    AlsaSet(false);
    EndpointsSet(u"null|Speakers");
    DefaultSet(eRender, u"Speakers");
    props = XMLParse::XMLNodeNew(u"m-props");
    frame = new FakeFrame(calls);
    host = new FakeHost;
    browser = new FakeBrowser(frame, host);
  }
  void TearDown() override {
    if (handler) handler->OnBeforeClose(browser);
    handler.Release();
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    CoUninitialize();
    AudioEndpointsTest::TearDown();
  }
  void Start() {
    handler = VxCefHandler::Make(props, &sink);
    handler->OnAfterCreated(browser);
  }
  // The library's end of the pipe, with the handler's sound thread connected to it.
  void Serve() {
    pipe = CreateNamedPipeW(u"\\\\.\\pipe\\ZrPipe_I_4711", PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0,
                            nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
    ASSERT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  }
  // `frames` stereo float sample frames of a 1 kHz sine at -12 dBFS, from sample `first` on.
  void Write(LONG frames, LONG first = 0) {
    std::vector<float> block(static_cast<size_t>(frames) * 2);
    for (LONG i = 0; i < frames; ++i)
      block[static_cast<size_t>(i) * 2] = block[static_cast<size_t>(i) * 2 + 1] = Sine(first + i);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(pipe, block.data(), static_cast<DWORD>(block.size() * sizeof(float)), &put, nullptr));
  }
  static float Sine(LONG n) { return static_cast<float>(0.25118864 * std::sin(kTwoPi * 1000.0 * n / 48000.0)); }
  bool Buffered(LONG samples) {
    return Eventually([&] { return handler->AudioSamplesBuffered() == samples; });
  }
  CComPtr<IQvFrame> PaintAndGet() {
    const VX_AV_PROPS hd = Output();
    std::vector<uint32_t> pixels(64 * 36);
    handler->OnPaint(browser, PET_VIEW, RectList{CefRect(0, 0, 64, 36)}, pixels.data(), 64, 36);
    CComPtr<IQvFrame> got;
    EXPECT_EQ(S_OK, handler->GetFrame(&got.p, &hd, nullptr, 0));
    return got;
  }
  static VX_AV_PROPS Output() {
    VX_AV_PROPS props{};
    props.vidProps.fccType = eQvCC_UYVY;
    props.vidProps.nWidth = 64;
    props.vidProps.nHeight = 36;
    props.vidProps.nRowBytes = 128;
    props.vidProps.dblRate = 25;
    return props;
  }

  XMLNodePtr props;
  Sink sink;
  Calls calls;
  CefRefPtr<FakeFrame> frame;
  CefRefPtr<FakeHost> host;
  CefRefPtr<FakeBrowser> browser;
  CComPtr<VxCefHandler> handler;
  HANDLE pipe = INVALID_HANDLE_VALUE;
};

// The sound starts with a lead of 400 ms (the library's blocks come up to 300 ms apart): a frame before it carries silence of its length and takes nothing. From then on each
// frame carries the next 1920 samples exactly, the rest waits; beyond a second the oldest go.
TEST_F(CefAudio, EachFrameCarriesItsShareOfThePagesSound) {
  XMLParse::PropsStringSet(props, u"CefZrID", u"4711", true, false);
  Start();
  const VX_AV_PROPS hd = Output();
  handler->GetFrame(nullptr, &hd, nullptr, 0);  // the output's rate
  Serve();
  Write(2 * kFrameSamples);
  ASSERT_TRUE(Buffered(2 * kFrameSamples)) << handler->AudioSamplesBuffered();
  CComPtr<IQvFrame> got = PaintAndGet();
  ASSERT_TRUE(got);
  VX_AV_PROPS av{};
  LONG samples = 0;
  got->QvAVPropsGet(&av, &samples);
  EXPECT_EQ(kFrameSamples, samples);
  LONG bytes = 0;
  LONGLONG address = 0;
  ASSERT_EQ(S_OK, got->QvAudioGetBytes(&bytes, &address));
  const auto* silent = reinterpret_cast<const float*>(static_cast<uintptr_t>(address));
  EXPECT_TRUE(std::all_of(silent, silent + kFrameSamples * 2, [](float v) { return v == 0.0f; }));
  EXPECT_EQ(2 * kFrameSamples, handler->AudioSamplesBuffered()) << "nothing taken before the lead";

  Write(9 * kFrameSamples, 2 * kFrameSamples);  // 440 ms in all
  ASSERT_TRUE(Buffered(11 * kFrameSamples)) << handler->AudioSamplesBuffered();
  got = PaintAndGet();
  ASSERT_TRUE(got);
  got->QvAVPropsGet(&av, &samples);
  EXPECT_EQ(kFrameSamples, samples);
  EXPECT_EQ(2, av.audProps.nChannels);
  EXPECT_EQ(48000, av.audProps.nSamplesPerSec);
  ASSERT_EQ(S_OK, got->QvAudioGetBytes(&bytes, &address));
  ASSERT_EQ(static_cast<LONG>(kFrameSamples * 2 * sizeof(float)), bytes);
  const auto* values = reinterpret_cast<const float*>(static_cast<uintptr_t>(address));
  for (const LONG i : std::initializer_list<LONG>{1, 12, 1000, kFrameSamples - 1}) {
    EXPECT_FLOAT_EQ(Sine(i), values[i * 2]) << i;
    EXPECT_FLOAT_EQ(Sine(i), values[i * 2 + 1]) << i;
  }
  EXPECT_EQ(10 * kFrameSamples, handler->AudioSamplesBuffered());

  Write(20 * kFrameSamples, 11 * kFrameSamples);
  EXPECT_TRUE(Buffered(48000)) << "a second at most: " << handler->AudioSamplesBuffered();
}

TEST_F(CefAudio, ABrokenPipeEmptiesTheBufferUntilThePipeIsBack) {
  XMLParse::PropsStringSet(props, u"CefZrID", u"4711", true, false);
  Start();
  const VX_AV_PROPS hd = Output();
  handler->GetFrame(nullptr, &hd, nullptr, 0);
  Serve();
  Write(1000);
  ASSERT_TRUE(Buffered(1000));
  CloseHandle(pipe);
  pipe = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(Buffered(0));
  Serve();
  Write(300);
  EXPECT_TRUE(Buffered(300));
}

TEST_F(CefAudio, MutedThePageHasNoSound) {
  XMLParse::PropsStringSet(props, u"cef.mute_audio", u"true", true, false);
  Start();
  EXPECT_FALSE(handler->AudioThreadRunning()) << "muted: no sound thread";
  EXPECT_EQ(-1, handler->AudioSamplesBuffered());
  CComPtr<IQvFrame> got = PaintAndGet();
  ASSERT_TRUE(got);
  LONG samples = -1;
  VX_AV_PROPS av{};
  got->QvAVPropsGet(&av, &samples);
  EXPECT_EQ(0, samples);
}

// The sound never goes to the endpoint: a machine without one keeps the page's sound all the same,
// in the format the library writes then (2 channels, 48 kHz, float).
TEST_F(CefAudio, WithoutAPlaybackEndpointThePagesSoundIsKept) {
  EndpointsSet(u"");
  XMLParse::PropsStringSet(props, u"CefZrID", u"4711", true, false);
  Start();
  const VX_AV_PROPS hd = Output();
  handler->GetFrame(nullptr, &hd, nullptr, 0);
  Serve();
  Write(11 * kFrameSamples);  // beyond the lead
  ASSERT_TRUE(Buffered(11 * kFrameSamples)) << handler->AudioSamplesBuffered();
  EXPECT_TRUE(handler->AudioThreadRunning());
  CComPtr<IQvFrame> got = PaintAndGet();
  ASSERT_TRUE(got);
  VX_AV_PROPS av{};
  LONG samples = 0;
  got->QvAVPropsGet(&av, &samples);
  EXPECT_EQ(kFrameSamples, samples);
  EXPECT_EQ(2, av.audProps.nChannels);
  EXPECT_EQ(48000, av.audProps.nSamplesPerSec);
  EXPECT_EQ(-32, av.audProps.nBitsPerSample);
  LONG bytes = 0;
  LONGLONG address = 0;
  ASSERT_EQ(S_OK, got->QvAudioGetBytes(&bytes, &address));
  const auto* values = reinterpret_cast<const float*>(static_cast<uintptr_t>(address));
  EXPECT_FLOAT_EQ(Sine(1000), values[2000]);
}

}  // namespace

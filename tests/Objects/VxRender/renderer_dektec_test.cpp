// The frame-level renderer end to end on the simulated DekTec kit, in real time: frames with a
// tone reach the card and, through the extra audio output, a wavout endpoint, and both hold the
// tone equally long; a process that plays this way and is ended by SIGTERM closes its recording
// and leaves the channel free.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include "Base/VxModule.h"
#include "DtKitControl.h"
#include "RendererDefaults.h"
#include "RendererTest.h"
#include "XML/XMLProps.h"
#include "support/AudioEndpoints.h"
#include "support/ChildProcess.h"
#include "win/utf.h"

namespace {

using corvane::test::ChildProcess;
using corvane::test::RunCommand;
constexpr int kFrames = 250;                     // 10 s at 25 frames a second
constexpr int kToneFirst = 50, kToneEnd = 200;  // the frames that carry the tone (6 s)
constexpr LONG kSamples = 1920;

std::string Card(const std::string& record) {
  return "{\"clock\":\"real\",\"cards\":[{\"category\":0,\"serial\":1234567,\"type\":2154,\"subtype\":0,"
         "\"channels\":[{\"index\":0,\"port\":1,\"out\":true,\"output\":{\"record\":\"" +
         record + "\"}}]}]}";
}

// A 1080i50 frame of black with `kSamples` stereo float samples of a 1 kHz tone (or silence).
CComPtr<IQvFrame> ToneFrame(int index) {
  static std::vector<BYTE> picture = [] {
    std::vector<BYTE> p(static_cast<size_t>(1920) * 2 * 1080);
    for (size_t i = 0; i < p.size(); i += 2) {
      p[i] = 0x80;
      p[i + 1] = 0x10;
    }
    return p;
  }();
  std::vector<float> audio(2 * kSamples, 0.0f);
  if (index >= kToneFirst && index < kToneEnd)
    for (LONG s = 0; s < kSamples; ++s) {
      const double t = (static_cast<double>(index) * kSamples + s) / 48000.0;
      audio[2 * s] = audio[2 * s + 1] = static_cast<float>(0.1 * std::sin(2 * M_PI * 1000 * t));
    }
  return renderer_test::Frame1080i50(picture.data(), audio.data(), kSamples);
}

// A renderer with the DekTec module and the WASAPI output on the endpoint "Rec".
HRESULT MakeRenderer(CComPtr<IQvDevice>& renderer, bool hookQuit) {
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
  HRESULT hr = tree.IsEmpty() ? E_OUTOFMEMORY : S_OK;
  if (FAILED(hr)) return hr;
  RendererDefaultsDeclare(tree.Peek());
  const std::pair<LPCWSTR, LPCWSTR> keys[] = {{u"devices.enabled", u"DeckTek"},
                                              {u"webrtc.enabled", u"false"},
                                              {u"external_audio.enabled", u"wasapi"},
                                              {u"object.hook_quit", hookQuit ? u"true" : u"false"}};
  for (const auto& [key, value] : keys) XMLParse::PropsStringSet(tree, key, value, true, false);
  if (FAILED(hr = CCoQvRenderer::CreateForTree(tree, &renderer.p))) return hr;
  CComQIPtr<IQvProps> props(renderer);
  props->PropsSet(CComBSTR(u"external_audio::audio_play.device_buffer_duration"), CComBSTR(u"0.2"));
  if (FAILED(hr = props->PropsSet(CComBSTR(u"external_audio"), CComBSTR(u"Rec (WASAPI)")))) return hr;
  return renderer->DeviceOpen(nullptr, nullptr);
}

// How long the tone sounds in a WAV stream (sox, silence trimmed at both ends), in seconds.
double ToneSeconds(const std::string& wavSource) {
  std::string out;
  RunCommand(wavSource + " | sox -t wav - -n silence 1 1 1% reverse silence 1 1 1% reverse stat 2>&1", &out);
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(Length \(seconds\):\s*([0-9.]+))"))) {
    ADD_FAILURE() << out;
    return NAN;
  }
  return std::stod(m[1]);
}

class RendererKit : public corvane::test::AudioEndpointsTest {
 protected:
  void SetUp() override {
    AudioEndpointsTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    wav_ = Dir() / "extra.wav";
    record_ = Dir() / "card.nut";
    EndpointsSet(u"wavout|Rec|" + corvane::win::ToUtf16(wav_.string()) + u"|48000,2");
  }
  void TearDown() override {
    DtKit::DtKitConfigure("");
    CoUninitialize();
    AudioEndpointsTest::TearDown();
  }
  std::filesystem::path wav_, record_;
};

TEST_F(RendererKit, RealClockTheCardAndTheExtraOutputHoldTheToneEquallyLong) {
  std::string error;
  ASSERT_TRUE(DtKit::DtKitConfigure(Card(record_.string()), &error)) << error;
  CComPtr<IQvDevice> renderer;
  ASSERT_HR(S_OK, MakeRenderer(renderer, false));
  CComQIPtr<IQvReceiver> receiver(renderer);
  for (int i = 0; i < kFrames; ++i) {
    CComPtr<IQvFrame> frame = ToneFrame(i);
    ASSERT_TRUE(frame);
    ASSERT_HR(S_OK, receiver->ReceiverFramePut(frame, -1, nullptr)) << i;
  }
  Sleep(600);  // the queue and the endpoint's buffer play out
  EXPECT_HR(S_OK, renderer->DeviceClose());
  renderer.Release();

  const double card = ToneSeconds("ffmpeg -v error -i '" + record_.string() +
                                  "' -map 0:a -af 'pan=stereo|c0=c0|c1=c1' -f wav -");
  const double extra = ToneSeconds("cat '" + wav_.string() + "'");
  EXPECT_NEAR(6.0, card, 0.1);
  EXPECT_NEAR(card, extra, 0.04);  // within a frame
}

// The child plays until it is ended; it says "playing" once frames flow.
CORVANE_CHILD_MAIN(rendererPlayDekTec) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (args.empty() || !DtKit::DtKitConfigure(Card(args[0]))) return 2;
  CComPtr<IQvDevice> renderer;
  if (FAILED(MakeRenderer(renderer, true))) return 3;
  CComQIPtr<IQvReceiver> receiver(renderer);
  for (int i = 0;; ++i) {
    CComPtr<IQvFrame> frame = ToneFrame(i % kFrames);
    receiver->ReceiverFramePut(frame, -1, nullptr);
    if (i == 25) corvane::test::ChildSend("playing");
  }
}

TEST_F(RendererKit, RealClockAProcessEndedBySigtermClosesItsRecordingAndFreesTheChannel) {
  {
    ChildProcess child;
    ASSERT_TRUE(child.Start("rendererPlayDekTec", {record_.string()}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, 30000));
    ASSERT_EQ("playing", line);
    kill(child.Pid(), SIGTERM);
    child.Wait();
  }
  std::string out;
  ASSERT_TRUE(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + record_.string() + "'", &out))
      << out;
  EXPECT_GT(std::atof(out.c_str()), 0.5);
  // A closed recording lists every picture it holds (the list is written through a buffer that only
  // a close empties); a tick the card found unfilled is listed too but holds no picture.
  out.clear();
  ASSERT_TRUE(RunCommand("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets "
                         "-of csv=p=0 '" + record_.string() + "'", &out));
  const int pictures = std::atoi(out.c_str());
  const std::vector<bool> ticks = corvane::test::RecordedTicksFilled(record_);
  EXPECT_GT(pictures, 10);
  EXPECT_EQ(pictures, std::count(ticks.begin(), ticks.end(), true));

  std::string error;
  ASSERT_TRUE(DtKit::DtKitConfigure(Card((Dir() / "again.nut").string()), &error)) << error;
  CComPtr<IQvDevice> renderer;
  ASSERT_HR(S_OK, MakeRenderer(renderer, false));
  CComQIPtr<IQvReceiver> receiver(renderer);
  for (int i = 0; i < 10; ++i) EXPECT_HR(S_OK, receiver->ReceiverFramePut(ToneFrame(i), -1, nullptr)) << i;
  EXPECT_TRUE(DtKit::DtKitStandardWait(1234567, 1, DtKit::DT_VIDSTD_1080I50)) << DtKit::DtKitRunningStandard(1234567, 1);
  EXPECT_HR(S_OK, renderer->DeviceClose());
}

}  // namespace

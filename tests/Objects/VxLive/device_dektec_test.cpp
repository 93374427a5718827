// Audio capture from a real device object: the DekTec capture class over the simulated kit, whose
// input plays an FFmpeg tone, read by the audio inserter into frames on the kit's manual clock.
// What the frames carry is the generator's sound, sample for sample.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AudioTest.h"
#include "DtKitControl.h"
#include "TypeLib/TESSALYLib.h"
#include "VxCaptureAudioDevice.h"
#include "XML/XMLProps.h"
#include "objbase.h"
#include "support/Support.h"

namespace {

using corvane::test::audio::AudioFrame;
using corvane::test::audio::FrameAudio;

constexpr long long kSerial = 7654321;
constexpr int kPort = 1;
constexpr int kStandard1080i50 = 61;
constexpr LONG kSamples = 1920;  // one 1080i50 frame of 48 kHz sound
constexpr int kFrames = 12;
constexpr VX_AUD_PROPS kAudio32{2, 48000, 32, 0};
// A 997 Hz tone repeats only after 48000 samples, longer than the capture: a 1 kHz tone repeats
// every 48 samples, so a lost or doubled period would still line up with the generator.
const std::string kTone = "sine=frequency=997:sample_rate=48000";

// Reads a whole file of 32-bit samples.
std::vector<int32_t> Samples32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int32_t> samples(bytes.size() / sizeof(int32_t));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int32_t));
  return samples;
}

// An inserter whose capture reads the device through a reader the test registered, so that the
// test can take the frames the capture has not read yet.
class ReaderInserter : public VxAudioInserterDevice {
 public:
  ReaderInserter(IUnknown* device, LONGLONG reader) : VxAudioInserterDevice(device) {
    CaptureObject().DeviceObjectSet(device, reader);
  }
};

// A new reader of the device's source; 0 when none could be made.
LONGLONG ReaderAdd(IVxSource_I* source) {
  LONGLONG reader = 0;
  CComPtr<IVxFrame> none;
  source->SourceFrameGetEx(&reader, 0, &none.p, static_cast<eFrameGetFlags>(0));
  return reader;
}

class DekTecDeviceAudio : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // One card with one input playing the tone (and a small moving picture) as 1080i50, with one
    // audio service: two channels.
    const std::string config =
        "{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":" + std::to_string(kSerial) +
        ",\"type\":2154,\"subtype\":0,\"channels\":[{\"index\":0,\"port\":1,\"in\":true,\"input\":{\"standard\":61,"
        "\"source\":\"lavfi\",\"audio_services\":1,\"video\":\"testsrc=size=320x180:rate=25\",\"audio\":\"" +
        kTone + "\"}}]}]}";
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure(config, &error)) << error;
  }
  void TearDown() override {
    DtKit::DtKitConfigure("");
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
  // Steps the clock until the capture's start-up switch is over. The capture class restarts the
  // card after its first frame, on a thread of its own, and the frame after the restart is marked
  // as a break: a reader of the test's own sees it, the frames are not timed. A loaded machine
  // delays that thread by any number of steps. False when no break came after the first frame
  // within a minute.
  static bool StepPastTheStartUpSwitch(IQvDevice* device) {
    CComQIPtr<IVxSource_I> source(device);
    if (!source) return false;
    LONGLONG reader = ReaderAdd(source);
    bool switched = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int seen = 0; !switched && std::chrono::steady_clock::now() < until;) {
      DtKit::DtKitStandardWait(kSerial, kPort, kStandard1080i50);
      DtKit::DtKitClockStep(1);  // fails when the card stops under it: the step is retried
      CComPtr<IVxFrame> frame;
      if (FAILED(source->SourceFrameGetEx(&reader, 10000000, &frame.p, static_cast<eFrameGetFlags>(0))) || !frame) continue;
      VX_TIME time{};
      CComQIPtr<IQvFrame>(frame)->QvTimeGet(&time);
      switched = seen++ > 0 && (time.eFFlags & eQvF_Break);
    }
    source->Source_ReaderRemove(reader);
    return switched;
  }
  // Brings the inserter's capture level with the clock. Its thread is delayed by any number of
  // steps on a loaded machine: a fill before it has read a frame does not know the captured format
  // and leaves the buffering unstarted, and frames it has not read yet would reach the buffer after
  // the first fill (those from before the card's restart among them). Waits up to a minute for the
  // format, then takes those frames from the capture's reader. False without the format.
  static bool CaptureLevelWithTheClock(VxAudioInserterDevice* inserter, IVxSource_I* source, LONGLONG reader) {
    const auto formatKnown = [&] { return inserter->CaptureFormatGet().nChannels == 2; };
    if (!corvane::test::Eventually(formatKnown, 60000)) return false;
    for (;;) {
      CComPtr<IVxFrame> unread;
      if (FAILED(source->SourceFrameGetEx(&reader, 0, &unread.p, static_cast<eFrameGetFlags>(0))) || !unread)
        return true;
    }
  }
};

TEST_F(DekTecDeviceAudio, TheInserterCarriesTheInputsToneSampleForSample) {
  const std::filesystem::path reference = Dir() / "tone.s32";
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -f lavfi -i " + kTone + " -t 2 -ac 2 -f s32le \"" +
                                        reference.string() + "\""));
  const std::vector<int32_t> expected = Samples32(reference);
  ASSERT_EQ(static_cast<size_t>(2 * 48000 * 2), expected.size());

  CComPtr<IQvDevice> device;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_QvCaptureDT, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDevice,
                                   reinterpret_cast<void**>(&device.p)));
  CComQIPtr<IVxSource_I> source(device);
  ASSERT_TRUE(source);
  const LONGLONG captureReader = ReaderAdd(source);
  ASSERT_NE(0, captureReader);
  VxAudioInserterDevice* inserter = new ReaderInserter(device, captureReader);
  inserter->AddRef();
  // Stopped and released also when an assertion ends the test early.
  std::unique_ptr<VxAudioInserterDevice, void (*)(VxAudioInserterDevice*)> held(inserter, [](VxAudioInserterDevice* i) {
    i->CaptureStop(true);
    i->Release();
  });
  XMLNodePtr owner = XMLParse::XMLNodeNew(u"m-props");
  // The capture class's first audio line is the sound of its video input.
  ASSERT_HR(S_OK, inserter->InserterCaptureStart(u"From Video", nullptr, owner.Peek()));
  ASSERT_TRUE(StepPastTheStartUpSwitch(device));
  ASSERT_TRUE(CaptureLevelWithTheClock(inserter, source, captureReader));

  // The first fill starts the buffering. One frame is then kept ahead of the fills: a fill that
  // has to wait takes its frame's samples once the buffer holds more than that, so it never waits
  // on a frame the clock has not produced, and the buffer never holds enough to be trimmed.
  auto silentFrame = [](int n) {
    std::vector<int32_t> silence(kSamples * 2, 0);
    return AudioFrame(kAudio32, kSamples, silence.data(), n * 400000ll, (n + 1) * 400000ll);
  };
  CComPtr<IQvFrame> first = silentFrame(0);
  ASSERT_TRUE(first);
  ASSERT_HR(S_OK, inserter->InserterCaptureFillFrame(first, false, u"0,1", 0));
  ASSERT_TRUE(DtKit::DtKitClockStep(1));
  std::vector<int32_t> got;
  for (int n = 1; n <= kFrames; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(DtKit::DtKitClockStep(1));
    CComPtr<IQvFrame> frame = silentFrame(n);
    ASSERT_TRUE(frame);
    ASSERT_HR(S_OK, inserter->InserterCaptureFillFrame(frame, false, u"0,1", 20000000));
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    ASSERT_EQ(2, props.audProps.nChannels);
    ASSERT_EQ(32, props.audProps.nBitsPerSample);
    const std::vector<BYTE> bytes = FrameAudio(frame);
    ASSERT_EQ(static_cast<size_t>(kSamples) * 2 * sizeof(int32_t), bytes.size());
    const size_t at = got.size();
    got.resize(at + bytes.size() / sizeof(int32_t));
    std::memcpy(got.data() + at, bytes.data(), bytes.size());
  }
  held.reset();

  // The buffering began with whichever kit frame arrived first after the first fill: the capture
  // is aligned on the first sample frame of the generator's sound where the first captured sample
  // frame matches, and from there every sample must match.
  ASSERT_EQ(static_cast<size_t>(kFrames) * kSamples * 2, got.size());
  size_t offset = expected.size();
  for (size_t at = 0; at + got.size() <= expected.size(); at += 2)
    if (expected[at] == got[0] && expected[at + 1] == got[1]) {
      offset = at;
      break;
    }
  ASSERT_LT(offset, expected.size()) << "the first captured sample " << got[0] << " is not in the tone";
  size_t mismatches = 0, firstMismatch = got.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != expected[offset + i]) {
      if (mismatches++ == 0) firstMismatch = i;
    }
  EXPECT_EQ(0u, mismatches) << "aligned at sample frame " << offset / 2 << "; first difference at value " << firstMismatch
                            << ": captured " << got[firstMismatch] << ", generated " << expected[offset + firstMismatch];
  // The buffering began at the start of a kit frame.
  EXPECT_EQ(0u, offset / 2 % kSamples) << offset / 2;
}

}  // namespace

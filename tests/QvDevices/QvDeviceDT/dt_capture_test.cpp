// The DekTec input worker on the kit: an input looped from an output captures what was played,
// with its times and break marks; a changed input standard restarts the card once; the sound the
// card's services carry.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "DTModuleTest.h"
#include "VxCaptureDT.h"
#include "VxRenderDT.h"
#include "XML/XMLNode.h"
#include "objbase.h"

namespace {

using namespace dtmodule_test;
using corvane::test::RunCommand;

constexpr int kBarsPort = 3;
constexpr size_t kPictureBytes = 1920 * 2 * 1080;
const std::string kTestsrc = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 12 -vf setfield=tff -pix_fmt uyvy422";

// A captured frame as the callback saw it.
struct Captured {
  INT number;
  VX_AV_PROPS props;
  VX_TIME time;
  std::vector<BYTE> picture;
  LONG audioBytes;
};

class DTCaptureWorker : public DTModuleTest {
 protected:
  void SetUp() override {
    DTModuleTest::SetUp();
    const std::string barsInput = "{\"index\":2,\"port\":3,\"in\":true,\"input\":{\"standard\":61,\"source\":\"bars\","
                             "\"audio_services\":1}}";
    ASSERT_TRUE(Configure(CardConfig("manual", "", barsInput)));
    IVxNode* node = nullptr;
    ASSERT_HR(S_OK, XMLParse::CoXMLNode::CreateInstance(&node));
    m_node.Set(node);
    node->Release();
    ASSERT_EQ(1, VxRenderDT::EnumDevicesXML(m_node, &m_outputs));
    ASSERT_EQ(2, VxCaptureDT::EnumDevicesXML(m_node, &m_inputs));
    output = m_outputs.GetValueAt(0).Peek();
    looped = m_inputs.GetValueAt(0).Peek();
    bars = m_inputs.GetValueAt(1).Peek();
  }
  void TearDown() override {
    m_inputs.RemoveAll();
    m_outputs.RemoveAll();
    m_node.Release();
    DTModuleTest::TearDown();
  }
  static HRESULT OnFrame(void* instance, IQvFrame* frame, INT number, void*) {
    auto* self = static_cast<DTCaptureWorker*>(instance);
    Captured c{number, {}, {}, {}, 0};
    frame->QvAVPropsGet(&c.props, nullptr);
    frame->QvTimeGet(&c.time);
    LONG bytes = 0;
    LONGLONG video = 0;
    frame->QvVideoGetBytes(&bytes, &video);
    if (video && bytes > 0) c.picture.assign(reinterpret_cast<BYTE*>(video), reinterpret_cast<BYTE*>(video) + bytes);
    LONGLONG audio = 0;
    frame->QvAudioGetBytes(&c.audioBytes, &audio);
    std::lock_guard guard(self->m_lock);
    self->m_captured.push_back(std::move(c));
    return S_OK;
  }
  HRESULT Start(VxCaptureDT* worker) {
    VX_AV_PROPS props{};
    return worker->Capture_Start(&props, this, &DTCaptureWorker::OnFrame);
  }
  // Waits until the port's matrix runs `standard` (after a switch).
  static bool WaitForStandard(int port, int standard) { return DtKit::DtKitStandardWait(kSerial, port, standard); }
  // Waits a while for a capture beyond `count`, so that the clock steps no faster than the worker
  // takes frames on a busy machine; the steps around a restart capture nothing and time out.
  void WaitCapturedBeyond(size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard guard(m_lock);
        if (m_captured.size() > count) return;
      }
      Sleep(2);
    }
  }
  // Steps until the worker's start-up switch is over: it restarts the card after its first frame
  // on a thread of its own, which a loaded machine delays by any number of steps, and the frame
  // after the restart is a break. False when none came within a minute.
  bool StepPastTheStartUpSwitch(int port, int standard) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
      const size_t before = CapturedCount();
      DtKit::DtKitClockStep(1);
      WaitForStandard(port, standard);
      WaitCapturedBeyond(before);
      std::lock_guard guard(m_lock);
      if (std::any_of(m_captured.begin() + std::min<size_t>(1, m_captured.size()), m_captured.end(),
                      [](const Captured& c) { return (c.time.eFFlags & eQvF_Break) != 0; }))
        return true;
    }
    return false;
  }
  size_t CapturedCount() {
    std::lock_guard guard(m_lock);
    return m_captured.size();
  }
  std::vector<Captured> CapturedTake() {
    std::lock_guard guard(m_lock);
    return std::move(m_captured);
  }

  VxRenderDT* output = nullptr;
  VxCaptureDT* looped = nullptr;
  VxCaptureDT* bars = nullptr;

 private:
  CAutoObj<IVxNode> m_node;
  CVxDeviceMap<VxRenderDT> m_outputs;
  CVxDeviceMap<VxCaptureDT> m_inputs;
  std::mutex m_lock;
  std::vector<Captured> m_captured;
};

TEST_F(DTCaptureWorker, AnInputLoopedFromAnOutputCapturesWhatWasPlayed) {
  FILE* source = popen(("ffmpeg -v error " + kTestsrc + " -f rawvideo -").c_str(), "r");
  ASSERT_NE(nullptr, source);
  std::vector<std::vector<BYTE>> played;
  for (int i = 0; i < 12; ++i) {
    std::vector<BYTE> picture(kPictureBytes);
    ASSERT_EQ(picture.size(), fread(picture.data(), 1, picture.size(), source));
    played.push_back(std::move(picture));
  }
  pclose(source);
  VX_VID_PROPS video = VideoOf(eVxVF_HD1080_50i, eQvCC_UYVY);
  video.eInterlace = eVxI_Field1First;
  auto play = [&](int i) { return output->Render_Frame(FrameMake(video, played[i].data(), VX_AUD_PROPS{}, nullptr, 0), nullptr); };

  // The output switches to 1080i50 with the first frame, then the input to what it detects.
  VX_AV_PROPS props{};
  ASSERT_HR(S_OK, output->Render_Start(&props, nullptr));
  ASSERT_HR(S_OK, play(0));
  DtKit::DtKitClockStep(1);
  ASSERT_TRUE(WaitForStandard(kOutPort, DtKit::DT_VIDSTD_1080I50));
  ASSERT_HR(S_OK, Start(looped));
  for (int i = 1; i < 12; ++i) {
    ASSERT_HR(S_OK, play(i));
    const size_t before = CapturedCount();
    DtKit::DtKitClockStep(1);
    WaitForStandard(kInPort, DtKit::DT_VIDSTD_1080I50);
    WaitCapturedBeyond(before);
  }
  looped->Capture_Stop();
  output->Render_Stop();

  const std::vector<Captured> captured = CapturedTake();
  ASSERT_GE(captured.size(), 8u);
  // Numbered from 1 after the start, 40 ms apart; breaks at the start and after the switch.
  for (size_t k = 0; k < captured.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(static_cast<INT>(k + 1), captured[k].number);
    EXPECT_EQ(static_cast<LONGLONG>(k) * 400000, captured[k].time.rtStartTime);
    EXPECT_EQ(static_cast<LONGLONG>(k + 1) * 400000, captured[k].time.rtEndTime);
    EXPECT_EQ(eVxVF_HD1080_50i, captured[k].props.vidProps.eVideoFormat);
    EXPECT_EQ(eQvCC_UYVY, captured[k].props.vidProps.fccType);
  }
  size_t afterSwitch = 0;
  for (size_t k = 1; k < captured.size() && !afterSwitch; ++k)
    if (captured[k].time.eFFlags & eQvF_Break) afterSwitch = k;
  ASSERT_GT(afterSwitch, 0u) << "no break after the start-up switch";
  EXPECT_TRUE(captured[0].time.eFFlags & eQvF_Break);
  for (size_t k = afterSwitch + 1; k < captured.size(); ++k) EXPECT_EQ(eQvF_Live, captured[k].time.eFFlags) << k;
  // From there on the pictures are the played ones, in order.
  size_t first = 0;
  while (first < played.size() && played[first] != captured[afterSwitch].picture) ++first;
  ASSERT_LT(first, played.size()) << "the first frame after the switch was not played";
  const auto file = Dir() / "captured.uyvy";
  {
    std::ofstream out(file, std::ios::binary);
    for (size_t k = afterSwitch; k < captured.size(); ++k)
      out.write(reinterpret_cast<const char*>(captured[k].picture.data()), static_cast<std::streamsize>(captured[k].picture.size()));
  }
  const std::vector<std::string> got =
      FrameHashes("-f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i '" + file.string() + "'");
  const std::vector<std::string> expected = FrameHashes(kTestsrc);
  ASSERT_EQ(12u, expected.size());
  ASSERT_LE(first + got.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(expected.begin() + static_cast<long>(first),
                                     expected.begin() + static_cast<long>(first + got.size())),
            got);
}

TEST_F(DTCaptureWorker, ADroppedFrameAndAChangedStandardMarkBreaks) {
  ASSERT_HR(S_OK, Start(bars));
  ASSERT_TRUE(StepPastTheStartUpSwitch(kBarsPort, DtKit::DT_VIDSTD_1080I50));
  CapturedTake();
  // A frame the kit lost before this one.
  ASSERT_TRUE(DtKit::DtKitFramesDroppedSet(kSerial, kBarsPort, 1));
  DtKit::DtKitClockStep(2);
  std::vector<Captured> captured = CapturedTake();
  ASSERT_EQ(2u, captured.size());
  EXPECT_EQ(eQvF_Break, captured[0].time.eFFlags);
  EXPECT_EQ(eQvF_Live, captured[1].time.eFFlags);
  // One enabled service: two channels, and the worker keeps that count.
  EXPECT_EQ(2, captured[1].props.audProps.nChannels);
  EXPECT_EQ(1920 * 2 * 4, captured[1].audioBytes);
  EXPECT_EQ(2, bars->GetAVProps().audProps.nChannels);
  // The input goes 720p50: the card restarts once, the next frame is a break in the new format.
  ASSERT_TRUE(DtKit::DtKitInputStandardSet(kSerial, kBarsPort, DtKit::DT_VIDSTD_720P50));
  DtKit::DtKitClockStep(1);
  ASSERT_TRUE(WaitForStandard(kBarsPort, DtKit::DT_VIDSTD_720P50));
  for (int i = 0; i < 3; ++i) DtKit::DtKitClockStep(1);
  captured = CapturedTake();
  ASSERT_EQ(3u, captured.size());
  for (size_t k = 0; k < captured.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(eVxVF_HD720_50p, captured[k].props.vidProps.eVideoFormat);
    EXPECT_EQ(1280, captured[k].props.vidProps.nWidth);
    EXPECT_EQ(k == 0 ? eQvF_Break : eQvF_Live, captured[k].time.eFFlags);
  }
  EXPECT_HR(S_OK, bars->Capture_Close());
  EXPECT_EQ(eVxWS_Closed, bars->GetState());
}

TEST_F(DTCaptureWorker, TakesEvenChannelCountsOf48kHzAndAnyVideoItDetects) {
  const struct {
    LONG channels, rate, bits;
    bool supported;
  } cases[] = {{8, 48000, 24, true},  {8, 44100, 24, false}, {3, 48000, 24, false}, {16, 48000, 20, false},
               {2, 48000, 16, true},  {16, 48000, 32, true}, {18, 48000, 32, false}, {0, 48000, 32, false}};
  for (const auto& c : cases) {
    VX_AUD_PROPS audio{c.channels, c.rate, c.bits, 0};
    EXPECT_EQ(c.supported, bars->IsAudioFormatSupported(&audio, nullptr)) << c.channels << " " << c.rate << " " << c.bits;
  }
  VX_VID_PROPS custom{};
  VX_VID_PROPS named = VideoOf(eVxVF_PAL, eQvCC_UYVY);
  EXPECT_TRUE(bars->IsVideoFormatSupported(&custom, nullptr));
  EXPECT_FALSE(bars->IsVideoFormatSupported(&named, nullptr));
  EXPECT_FALSE(bars->IsVideoFormatSupported(nullptr, nullptr));
  VX_AV_PROPS props{};
  EXPECT_HR(E_INVALIDARG, bars->Capture_Start(&props, nullptr, nullptr));
}

}  // namespace

namespace {

using namespace dtmodule_test;

class DTCaptureClass : public DTModuleTest {};

TEST_F(DTCaptureClass, ServesTheChosenInputToPullingReaders) {
  const std::string barsInput = "{\"index\":2,\"port\":3,\"in\":true,\"input\":{\"standard\":61,\"source\":\"bars\","
                                "\"audio_services\":2}}";
  ASSERT_TRUE(Configure(CardConfig("manual", "", barsInput)));
  CComPtr<IQvDevice> device;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_QvCaptureDT, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDevice,
                                   reinterpret_cast<void**>(&device.p)));
  LONG count = 0;
  EXPECT_HR(S_OK, device->DeviceGetCount(eQvDT_Video, &count));
  EXPECT_EQ(2, count);
  CComBSTR name;
  ASSERT_HR(S_OK, device->DeviceGetByIndex(eQvDT_Video, 1, &name, nullptr));
  EXPECT_THAT(name.m_str, corvane::test::U16Eq(u"DekTec DTA-2154 Ch 2"));
  ASSERT_HR(S_OK, device->DeviceSet(eQvDT_Video, 1, nullptr));
  // The input publishes its line selector.
  CComQIPtr<IQvProps> props(device);
  LONG options = 0;
  EXPECT_HR(S_OK, props->PropsOptionGetCount(CComBSTR(u"line-in"), &options));
  EXPECT_EQ(1, options);
  // The first pull starts the input; the card's frames then reach the reader.
  CComQIPtr<IVxSource_I> source(device);
  LONGLONG reader = 0;
  CComPtr<IVxFrame> frame;
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), source->SourceFrameGetEx(&reader, 0, &frame.p, static_cast<eFrameGetFlags>(0)));
  // Stepped until a frame comes: the steps while the card restarts after its first frame (on a
  // thread of its own, which a loaded machine delays) bring none.
  frame.Release();
  HRESULT got = E_FAIL;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!frame && std::chrono::steady_clock::now() < until) {
    DtKit::DtKitClockStep(1);
    DtKit::DtKitStandardWait(kSerial, 3, DtKit::DT_VIDSTD_1080I50);
    got = source->SourceFrameGetEx(&reader, 2000000, &frame.p, static_cast<eFrameGetFlags>(0));
  }
  ASSERT_HR(S_OK, got);
  CComQIPtr<IQvFrame> qv(frame);
  VX_AV_PROPS av{};
  qv->QvAVPropsGet(&av, nullptr);
  EXPECT_EQ(eVxVF_HD1080_50i, av.vidProps.eVideoFormat);
  EXPECT_EQ(4, av.audProps.nChannels);
  VX_VID_PROPS input{};
  CComQIPtr<IQvFormat> format(device);
  format->FormatVideoGet(eQvT_Input, &input, nullptr, nullptr);
  EXPECT_EQ(eVxVF_HD1080_50i, input.eVideoFormat);  // set by the frames while unset
  eVxState state = eVxS_Closed;
  CComQIPtr<IQvObject> object(device);
  EXPECT_HR(S_OK, object->QvStateGet(&state, nullptr));
  // Removing the only reader closes the input.
  EXPECT_HR(S_OK, source->Source_ReaderRemove(reader));
  EXPECT_EQ(-1, DtKit::DtKitRunningStandard(kSerial, 3));
}

}  // namespace

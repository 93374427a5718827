// The DekTec output worker and the render class on the kit: a played clip as the card recorded it,
// the card's pace, the formats the worker converts, and the channel lock across processes.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "DTModuleTest.h"
#include "LogCapture.h"
#include "VxRenderDT.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "objbase.h"
#include "support/ChildProcess.h"
#include "win/utf.h"

namespace {

using namespace dtmodule_test;
using corvane::test::ChildProcess;
using corvane::test::LogCapture;
using corvane::test::MakeTempDir;
using corvane::test::RunCommand;

constexpr LONG kWidth = 1920, kHeight = 1080, kSamples = 1920;
constexpr size_t kPictureBytes = static_cast<size_t>(kWidth) * 2 * kHeight;
const std::string kTestsrc = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 100 -vf setfield=tff -pix_fmt uyvy422";
// Its 200 fields, the first field of each frame first.
const std::string kTestsrcFields =
    "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 200 -vf format=uyvy422,setfield=tff,separatefields";
const std::string kTone = "aevalsrc=0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1000*t):s=48000:d=4";

// Steps the manual clock once the card runs; while its matrix restarts, waits instead.
void StepCard() {
  if (DtKit::DtKitRunningStandard(kSerial, kOutPort) < 0) {
    Sleep(1);
    return;
  }
  DtKit::DtKitClockStep(1);
  Sleep(2);
}

// Plays the first `count` 1080i50 tff UYVY pictures of the clip (FFmpeg input arguments giving
// uyvy422) into the receiver from a thread of its own, frames made by `make` (picture index, its
// properties and bytes), while the card is stepped, then steps 40 more; the result of each put.
std::vector<HRESULT> PlayClip(IQvReceiver* receiver, const std::string& clip, int count,
                              const std::function<CComPtr<IQvFrame>(int, const VX_VID_PROPS&, const BYTE*)>& make) {
  std::vector<HRESULT> results(static_cast<size_t>(count), E_FAIL);
  FILE* source = popen(("ffmpeg -v error " + clip + " -f rawvideo -").c_str(), "r");
  EXPECT_NE(nullptr, source);
  if (!source) return results;
  std::atomic<int> put{0};
  std::thread pusher([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<BYTE> picture(kPictureBytes);
    VX_VID_PROPS video = VideoOf(eVxVF_HD1080_50i, eQvCC_UYVY);
    video.eInterlace = eVxI_Field1First;
    for (int i = 0; i < count; ++i, ++put) {
      if (fread(picture.data(), 1, picture.size(), source) != picture.size()) continue;
      CComPtr<IQvFrame> frame = make(i, video, picture.data());
      results[static_cast<size_t>(i)] = frame ? receiver->ReceiverFramePut(frame, 0, nullptr) : E_OUTOFMEMORY;
    }
    CoUninitialize();
  });
  while (put.load() < count) StepCard();
  pusher.join();
  pclose(source);
  for (int i = 0; i < 40; ++i) StepCard();
  return results;
}

// One recorded frame of the card's list.
struct Recorded {
  std::string video, field1, field2;
};
std::vector<Recorded> FilledFrames(const std::filesystem::path& record) {
  std::vector<Recorded> out;
  std::ifstream list(record.string() + ".md5");
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#' || line.find("unfilled") != std::string::npos) continue;
    std::istringstream in(line);
    Recorded r;
    for (std::string word; in >> word;) {
      if (word.rfind("video=", 0) == 0) r.video = word.substr(6);
      if (word.rfind("field1=", 0) == 0) r.field1 = word.substr(7);
      if (word.rfind("field2=", 0) == 0) r.field2 = word.substr(7);
    }
    out.push_back(r);
  }
  return out;
}

std::vector<float> ToneSamples(const std::filesystem::path& dir) {
  const auto file = dir / "tone.f32";
  EXPECT_TRUE(RunCommand("ffmpeg -v error -y -f lavfi -i '" + kTone + "' -f f32le '" + file.string() + "'"));
  std::vector<float> out(std::filesystem::file_size(file) / sizeof(float));
  std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return out;
}

// A sox statistic ("RMS     amplitude", "Rough   frequency", "Samples read") of channels of the NUT
// taken out by an FFmpeg pan layout ("stereo|c0=c0|c1=c1").
double SoxStat(const std::filesystem::path& record, const std::string& pan, const std::string& name) {
  std::string out;
  RunCommand("ffmpeg -v error -i '" + record.string() + "' -map 0:a -af 'pan=" + pan +
                 "' -f wav - | sox -t wav - -n stat 2>&1",
             &out);
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return std::stod(line.substr(line.find(':') + 1));
  ADD_FAILURE() << "no " << name << " in " << out;
  return NAN;
}

class DTRender : public DTModuleTest {
 protected:
  // The render class, made through the test program's manifest (null, with a failure, when not).
  static CComPtr<IQvReceiver> MakeReceiver() {
    CComPtr<IQvReceiver> receiver;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_QvRenderDT, nullptr, CLSCTX_INPROC_SERVER, IID_IQvReceiver,
                                     reinterpret_cast<void**>(&receiver.p)));
    return receiver;
  }
};

TEST_F(DTRender, PlaysAClipThroughTheRenderClassAsTheCardRecordsIt) {
  ASSERT_TRUE(Configure(CardConfig("manual", Record().string())));
  CComPtr<IQvReceiver> receiver = MakeReceiver();
  ASSERT_TRUE(receiver);
  CComQIPtr<IQvDevice> device(receiver);
  CComQIPtr<IQvProps> props(receiver);
  CComBSTR buffers;
  ASSERT_HR(S_OK, props->PropsGet(CComBSTR(u"input.buffers"), &buffers));
  EXPECT_THAT(buffers.m_str, corvane::test::U16Eq(u"3"));

  const std::vector<float> tone = ToneSamples(Dir());
  ASSERT_GE(tone.size(), static_cast<size_t>(2 * kSamples * 100));
  const std::vector<HRESULT> results =
      PlayClip(receiver, kTestsrc, 100, [&](int i, const VX_VID_PROPS& video, const BYTE* picture) {
        return FrameMake(video, picture, VX_AUD_PROPS{2, 48000, -32, 0}, tone.data() + 2 * kSamples * i, kSamples);
      });
  EXPECT_EQ(DtKit::DT_VIDSTD_1080I50, DtKit::DtKitRunningStandard(kSerial, kOutPort));
  EXPECT_HR(S_OK, device->DeviceClose());
  for (int i = 0; i < 100; ++i) EXPECT_HR(S_OK, results[static_cast<size_t>(i)]) << i;
  // Every frame handed to the card is counted into the statistics that the renderer reads, and
  // so is every tick of the card left unfilled once it played (the clock here runs ahead of the
  // frames).
  auto stat = [&](const char16_t* key) {
    CComBSTR value;
    props->PropsGet(CComBSTR(key), &value);
    return std::u16string(value.m_str ? value.m_str : u"");
  };
  EXPECT_EQ(u"100", stat(u"stat::video_frames"));
  EXPECT_EQ(corvane::test::RecordedTicksUnfilledAfterFirst(Record()), std::stoul(corvane::test::Narrow(stat(u"stat::skipped"))));
  EXPECT_EQ(0u, stat(u"stat::video").rfind(u"1920(", 0));
  EXPECT_EQ(u"2,48000,32f:", stat(u"stat::audio"));  // as the card plays it

  // Frames 2 to 100 filled the card, whole and field by field; the first went with the switch.
  const std::vector<std::string> frames = FrameHashes(kTestsrc);
  const std::vector<std::string> fields = FrameHashes(kTestsrcFields);
  ASSERT_EQ(100u, frames.size());
  ASSERT_EQ(200u, fields.size());
  const std::vector<Recorded> recorded = FilledFrames(Record());
  ASSERT_EQ(99u, recorded.size());
  for (size_t k = 0; k < recorded.size(); ++k) {
    SCOPED_TRACE(k + 2);
    EXPECT_EQ(frames[k + 1], recorded[k].video);
    EXPECT_EQ(fields[2 * (k + 1)], recorded[k].field1);
    EXPECT_EQ(fields[2 * (k + 1) + 1], recorded[k].field2);
  }
  const std::vector<std::string> nut = FrameHashes("-i '" + Record().string() + "' -map 0:v");
  EXPECT_EQ(std::vector<std::string>(frames.begin() + 1, frames.end()), nut);

  // The tone on channels 1 and 2, silence on 3 and 4.
  EXPECT_EQ(99.0 * kSamples * 2, SoxStat(Record(), "stereo|c0=c0|c1=c1", "Samples read"));
  EXPECT_NEAR(-23.0, 20 * std::log10(SoxStat(Record(), "stereo|c0=c0|c1=c1", "RMS     amplitude")), 0.2);
  for (const char* channel : {"mono|c0=c0", "mono|c0=c1"})
    EXPECT_NEAR(1000.0, SoxStat(Record(), channel, "Rough   frequency"), 20.0) << channel;
  EXPECT_EQ(0.0, SoxStat(Record(), "stereo|c0=c2|c1=c3", "Maximum amplitude"));
}

// ---- the worker on its own

class DTRenderWorker : public DTModuleTest {
 protected:
  void SetUp() override {
    DTModuleTest::SetUp();
    ASSERT_TRUE(Configure(CardConfig("manual", Record().string())));
    IVxNode* node = nullptr;
    ASSERT_HR(S_OK, XMLParse::CoXMLNode::CreateInstance(&node));
    m_node.Set(node);
    node->Release();
    ASSERT_EQ(1, VxRenderDT::EnumDevicesXML(m_node, &m_map));
    worker = m_map.GetValueAt(0).Peek();
  }
  void TearDown() override {
    worker = nullptr;
    m_map.RemoveAll();
    m_node.Release();
    DTModuleTest::TearDown();
  }
  HRESULT Start() {
    VX_AV_PROPS props{};
    return worker->Render_Start(&props, m_node.Peek());
  }
  // Steps until the card runs `standard` again after a switch.
  void WaitForStandard(int standard) {
    ASSERT_TRUE(DtKit::DtKitStandardWait(kSerial, kOutPort, standard)) << DtKit::DtKitRunningStandard(kSerial, kOutPort);
  }
  CComPtr<IQvFrame> Frame1080i(BYTE value, LONG flags = 0) {
    std::vector<BYTE> picture(kPictureBytes, value);
    CComPtr<IQvFrame> frame = FrameMake(VideoOf(eVxVF_HD1080_50i, eQvCC_UYVY), picture.data(), VX_AUD_PROPS{}, nullptr, 0);
    VX_TIME time{};
    frame->QvTimeGet(&time);
    time.eFFlags = static_cast<eVxFrameFlags>(flags);
    frame->QvTimeSet(&time);
    return frame;
  }
  // A setting of the node the worker is started with (the render class's tree).
  void NodeIntSet(LPCWSTR key, INT value) {
    XMLParse::PropsIntSet(XMLParse::CoXMLNode::FromUnknown(m_node.Peek()), key, &value, true, false);
  }
  // The ticks at which the card played a frame where it lay.
  static int Played() { return DtKit::DtKitOutputTraffic(kSerial, kOutPort).lent; }

  VxRenderDT* worker = nullptr;

 private:
  CAutoObj<IVxNode> m_node;
  CVxDeviceMap<VxRenderDT> m_map;
};

TEST_F(DTRenderWorker, HandsTheCardOneFrameAStepInOrderAndWaitsForIt) {
  ASSERT_HR(S_OK, Start());
  EXPECT_HR(S_FALSE, Start());  // running already
  // The first frame switches the card from the start format; it is dropped with the line.
  {
    LogCapture capture;
    ASSERT_HR(S_OK, worker->Render_Frame(Frame1080i(1), nullptr));
    DtKit::DtKitClockStep(1);
    WaitForStandard(DtKit::DT_VIDSTD_1080I50);
    EXPECT_EQ(1u, capture.Matching(u"Warning: video format changed!").size());
  }
  // Then each step takes the parked frame, and Render_Frame returns once the card took the previous.
  for (BYTE value = 2; value < 6; ++value) {
    std::atomic<bool> returned{false};
    CComPtr<IQvFrame> frame = Frame1080i(value);
    ASSERT_HR(S_OK, worker->Render_Frame(frame, nullptr));
    std::thread next([&] {
      worker->Render_Frame(Frame1080i(static_cast<BYTE>(value + 100)), nullptr);
      returned = true;
    });
    Sleep(100);
    EXPECT_FALSE(returned.load()) << "returned before the card took the frame";
    DtKit::DtKitClockStep(1);
    next.join();
    EXPECT_TRUE(returned.load());
    // The frame the thread parked goes with the next step.
    DtKit::DtKitClockStep(1);
  }
  // Whole pictures are played where they lie: the card neither copied nor cleared a picture.
  const DtKit::DtKitVideoTraffic traffic = DtKit::DtKitOutputTraffic(kSerial, kOutPort);
  EXPECT_EQ(8, traffic.lent);
  EXPECT_EQ(0, traffic.clears);
  EXPECT_HR(S_OK, worker->Render_Stop());
  EXPECT_HR(S_FALSE, worker->Render_Stop());
  // Recorded in order: 2, 102, 3, 103, ... (the picture's first byte).
  std::vector<std::string> expected;
  for (BYTE value = 2; value < 6; ++value)
    for (BYTE v : {value, static_cast<BYTE>(value + 100)}) {
      std::vector<BYTE> picture(kPictureBytes, v);
      const auto file = Dir() / ("p" + std::to_string(v) + ".raw");
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()), picture.size());
      std::string out;
      RunCommand("md5sum '" + file.string() + "'", &out);
      expected.push_back(out.substr(0, 32));
    }
  std::vector<std::string> got;
  for (const Recorded& r : FilledFrames(Record())) got.push_back(r.video);
  EXPECT_EQ(expected, got);
}

// A live source keeps the card's own pace, so nothing would queue ahead of it: after a start (and
// the switch to the frames' standard) the card lets the first live frame wait "input.buffers" - 1
// ticks, the render queue's depth less one place, and then plays a frame a tick. A frame that is not
// live plays at the first tick.
TEST_F(DTRenderWorker, ALiveSourcesFirstFrameWaitsTheQueueDepthLessOneTicks) {
  NodeIntSet(u"input.buffers", 3);
  for (const LONG flags : {static_cast<LONG>(eQvF_Live), static_cast<LONG>(0)}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    ASSERT_HR(S_OK, Start());
    ASSERT_HR(S_OK, worker->Render_Frame(Frame1080i(1, flags), nullptr));  // switches the card at once
    DtKit::DtKitClockStep(1);
    WaitForStandard(DtKit::DT_VIDSTD_1080I50);
    const int before = Played();
    const int wait = flags ? 2 : 0;
    for (BYTE value = 2; value < 6; ++value) {
      ASSERT_HR(S_OK, worker->Render_Frame(Frame1080i(value, flags), nullptr));
      for (int tick = 0; tick < (value == 2 ? wait : 0); ++tick) {
        DtKit::DtKitClockStep(1);
        EXPECT_EQ(before, Played()) << "the first frame went at tick " << tick;
      }
      DtKit::DtKitClockStep(1);
      EXPECT_EQ(before + value - 1, Played()) << "frame " << static_cast<int>(value);
    }
    EXPECT_HR(S_OK, worker->Render_Stop());
  }
}

TEST_F(DTRenderWorker, RealClockRenderFrameGivesUpAfterASecondWhenTheCardStopsCalling) {
  ASSERT_HR(S_OK, Start());
  ASSERT_HR(S_OK, worker->Render_Frame(Frame1080i(1), nullptr));
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, worker->Render_Frame(Frame1080i(2), nullptr));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_GE(waited.count(), 900);
  EXPECT_LT(waited.count(), 5000);
  EXPECT_HR(E_INVALIDARG, worker->Render_Frame(nullptr, nullptr));
}

TEST_F(DTRenderWorker, PlaysWhatTheCardTakesAndConvertsTheRest) {
  EXPECT_FALSE(worker->Render_IsFormatSupported(nullptr, nullptr));
  const struct {
    eVxVideoFormat format;
    eQvCC fcc;
    bool asIs;
    eVxVideoFormat suggested;
  } cases[] = {
      {eVxVF_HD1080_50i, eQvCC_UYVY, true, eVxVF_HD1080_50i},   {eVxVF_HD1080_50i, eQvCC_HDYC, true, eVxVF_HD1080_50i},
      {eVxVF_HD1080_50i, eQvCC_v210, false, eVxVF_HD1080_50i},  {eVxVF_HD1080_50i, eQvCC_ARGB32, false, eVxVF_HD1080_50i},
      {eVxVF_PAL, eQvCC_NV12, false, eVxVF_PAL},                {eVxVF_Custom, eQvCC_UYVY, false, eVxVF_HD1080_24p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << std::hex << c.fcc);
    VX_AV_PROPS requested{};
    requested.vidProps = VideoOf(c.format, c.fcc);
    if (c.format == eVxVF_Custom) {
      requested.vidProps = VX_VID_PROPS{};
      requested.vidProps.fccType = c.fcc;
      requested.vidProps.nWidth = 100;
      requested.vidProps.nHeight = 10;
    }
    VX_AV_PROPS suggestion{};
    EXPECT_EQ(c.asIs, worker->Render_IsFormatSupported(&requested, &suggestion));
    EXPECT_EQ(c.suggested, suggestion.vidProps.eVideoFormat);
    EXPECT_EQ(c.asIs ? c.fcc : eQvCC_HDYC, suggestion.vidProps.fccType);
  }
  // Frames the card does not take reach it converted: BGRA and v210 as HDYC, marked as breaks.
  ASSERT_HR(S_OK, Start());
  ASSERT_HR(S_OK, worker->Render_Frame(Frame1080i(1), nullptr));
  DtKit::DtKitClockStep(1);
  WaitForStandard(DtKit::DT_VIDSTD_1080I50);
  for (eQvCC fcc : {eQvCC_ARGB32, eQvCC_v210}) {
    SCOPED_TRACE(testing::Message() << std::hex << fcc);
    VX_VID_PROPS video = VideoOf(eVxVF_HD1080_50i, fcc);
    CComPtr<IQvFrame> frame = FrameMake(video, nullptr, VX_AUD_PROPS{}, nullptr, 0);
    ASSERT_TRUE(frame);
    ASSERT_HR(S_OK, worker->Render_Frame(frame, nullptr));
    DtKit::DtKitClockStep(1);
    EXPECT_EQ(eQvCC_HDYC, worker->GetAVProps().vidProps.fccType);
    EXPECT_EQ(eVxVF_HD1080_50i, worker->GetAVProps().vidProps.eVideoFormat);
    VX_TIME time{};
    frame->QvTimeGet(&time);
    EXPECT_EQ(eQvF_Break, time.eFFlags & eQvF_Break);
  }
  // A format without a kit standard is dropped with its two lines, and the card stays as it was.
  LogCapture capture;
  ASSERT_HR(S_OK, worker->Render_Frame(FrameMake(VideoOf(eVxVF_PAL_16x9, eQvCC_UYVY), nullptr, VX_AUD_PROPS{}, nullptr, 0),
                                       nullptr));
  DtKit::DtKitClockStep(1);
  EXPECT_EQ(1u, capture.Matching(u"No respective DekTec format for VxVideoFormat").size());
  EXPECT_EQ(1u, capture.Matching(u"Failed to change video format").size());
  EXPECT_EQ(DtKit::DT_VIDSTD_1080I50, DtKit::DtKitRunningStandard(kSerial, kOutPort));
  EXPECT_HR(S_OK, worker->Render_Stop());
}

TEST_F(DTRenderWorker, AStartThatFailsAfterTakingTheChannelFreesIt) {
  for (const char* kind : {"start", "io", "row"}) {
    SCOPED_TRACE(kind);
    DtKit::DtKitFailCall(kind, 1);
    EXPECT_HR(E_FAIL, Start());
    EXPECT_EQ(eVxWS_Open, worker->GetState());
    EXPECT_HR(S_OK, Start());
    EXPECT_EQ(eVxWS_Running, worker->GetState());
    EXPECT_HR(S_OK, worker->Render_Stop());
  }
}

// The child plays channel 0 until told: "stop" stops it, "exit" ends the process.
CORVANE_CHILD_MAIN(dtPlayChannel) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (!DtKit::DtKitConfigure(CardConfig("manual", ""))) return 2;
  IVxNode* raw = nullptr;
  XMLParse::CoXMLNode::CreateInstance(&raw);
  CAutoObj<IVxNode> node(raw);
  raw->Release();
  CVxDeviceMap<VxRenderDT> map;
  if (VxRenderDT::EnumDevicesXML(node, &map) < 1) return 3;
  VX_AV_PROPS props{};
  const HRESULT hr = map.GetValueAt(0).Peek()->Render_Start(&props, node.Peek());
  corvane::test::ChildSend(hr == S_OK ? "playing" : "failed");
  for (std::string line; corvane::test::ChildReceive(&line);) {
    if (line == "stop") {
      map.GetValueAt(0).Peek()->Render_Stop();
      corvane::test::ChildSend("stopped");
    }
    if (line == "exit") break;
  }
  return 0;
}

// "process <pid> (<this test program>)": how the log names a child of this program holding a channel.
std::u16string ChildHolder(const ChildProcess& child) {
  char self[4096] = {};
  const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string exe(self, size > 0 ? static_cast<size_t>(size) : 0);
  return corvane::win::ToUtf16("process " + std::to_string(child.Pid()) + " (" + exe.substr(exe.rfind('/') + 1) + ")");
}

TEST_F(DTRenderWorker, AChannelPlayedByAnotherProcessIsBusyUntilItStopsExitsOrDies) {
  const HRESULT kBusy = static_cast<HRESULT>(0x80070964);
  for (const char* end : {"stop", "exit", "kill"}) {
    SCOPED_TRACE(end);
    EXPECT_FALSE(worker->IsBusy());
    ChildProcess child;
    ASSERT_TRUE(child.Start("dtPlayChannel"));
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    ASSERT_EQ("playing", line);
    {
      // Opening and starting are refused, and the log names the process that plays the channel.
      LogCapture capture;
      EXPECT_TRUE(worker->IsBusy());
      EXPECT_HR(kBusy, worker->Render_Open(nullptr));
      EXPECT_HR(kBusy, Start());
      EXPECT_EQ(2u, capture.Matching(u"###Err### VxRenderDT::RenderStart(DT 1234567, Ch:0) - DEVICE(CHANNEL) BUSY\n").size());
      EXPECT_EQ(2u, capture.Matching(u"The output DT 1234567 Ch:0 is held by " + ChildHolder(child)).size());
    }
    if (std::string(end) == "stop") {
      ASSERT_TRUE(child.WriteLine("stop"));
      ASSERT_TRUE(child.ReadLine(&line));
      EXPECT_EQ("stopped", line);
      EXPECT_HR(S_OK, Start());
      EXPECT_HR(S_OK, worker->Render_Stop());
      child.WriteLine("exit");
      EXPECT_EQ(0, child.Wait());
    } else if (std::string(end) == "exit") {
      child.WriteLine("exit");
      EXPECT_EQ(0, child.Wait());
      EXPECT_HR(S_OK, Start());
      EXPECT_HR(S_OK, worker->Render_Stop());
    } else {
      child.Kill();
      child.Wait();
      EXPECT_HR(S_OK, Start());
      EXPECT_HR(S_OK, worker->Render_Stop());
    }
  }
}

}  // namespace

namespace {

TEST_F(DTRender, AnOutputAnotherProcessPlaysIsRefusedWhenChosenOpenedOrFedUntilItIsFree) {
  const HRESULT kBusy = static_cast<HRESULT>(0x80070964);
  ASSERT_TRUE(Configure(CardConfig("manual", "")));
  CComPtr<IQvReceiver> receiver = MakeReceiver();
  ASSERT_TRUE(receiver);
  CComQIPtr<IQvDevice> device(receiver);
  CComQIPtr<IQvProps> props(receiver);
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"input.buffers"), CComBSTR(u"0")));
  ChildProcess child;
  ASSERT_TRUE(child.Start("dtPlayChannel"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("playing", line);
  const auto frame = [] { return FrameMake(VideoOf(eVxVF_NTSC, eQvCC_UYVY), nullptr, VX_AUD_PROPS{}, nullptr, 0); };
  EXPECT_HR(kBusy, device->DeviceSet(eQvDT_Video, 0, nullptr));
  LONG index = -1;
  EXPECT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, nullptr));
  EXPECT_EQ(0, index) << "chosen all the same, so that nothing plays elsewhere";
  EXPECT_HR(kBusy, device->DeviceOpen(nullptr, nullptr));
  // A frame put anyway is refused at once, not held for a card that never takes it.
  EXPECT_HR(kBusy, receiver->ReceiverFramePut(frame(), 0, nullptr));

  ASSERT_TRUE(child.WriteLine("stop"));
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("stopped", line);
  EXPECT_HR(S_OK, device->DeviceSet(eQvDT_Video, 0, nullptr));
  EXPECT_HR(S_OK, device->DeviceOpen(nullptr, nullptr));
  EXPECT_HR(S_OK, receiver->ReceiverFramePut(frame(), 0, nullptr));
  EXPECT_HR(S_OK, device->DeviceOpen(nullptr, nullptr)) << "its own channel is not busy for it";
  EXPECT_HR(S_OK, device->DeviceClose());
  child.WriteLine("exit");
  EXPECT_EQ(0, child.Wait());
}

TEST_F(DTRender, ChangingTheOutputFreesTheChannelItPlayedForAnotherProcess) {
  const std::string second = "{\"index\":3,\"port\":4,\"out\":true}";
  ASSERT_TRUE(Configure(CardConfig("manual", "", second)));
  CComPtr<IQvReceiver> receiver = MakeReceiver();
  ASSERT_TRUE(receiver);
  CComQIPtr<IQvDevice> device(receiver);
  CComQIPtr<IQvProps> props(receiver);
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"input.buffers"), CComBSTR(u"0")));
  // A frame starts channel 0 on the caller's thread.
  ASSERT_HR(S_OK, receiver->ReceiverFramePut(FrameMake(VideoOf(eVxVF_NTSC, eQvCC_UYVY), nullptr, VX_AUD_PROPS{}, nullptr, 0),
                                             0, nullptr));
  auto childStart = [] {
    ChildProcess child;
    std::string line;
    if (!child.Start("dtPlayChannel") || !child.ReadLine(&line)) return std::string("no child");
    child.WriteLine("exit");
    child.Wait();
    return line;
  };
  EXPECT_EQ("failed", childStart());
  ASSERT_HR(S_OK, device->DeviceSet(eQvDT_Video, 1, nullptr));
  EXPECT_EQ("playing", childStart());
}

}  // namespace

namespace {

// The texture object of a GPU frame's picture (it owns the texture, so it outlives the frame).
CComPtr<IUnknown> TextureObjectOf(IUnknown* frame) {
  CComQIPtr<IQvFrameGPU> gpu(frame);
  CComPtr<IUnknown> object;
  if (gpu) gpu->QvVideoGetTexture(0, &object, CComBSTR(u"dx11texture=true"));
  return object;
}

CComPtr<IQvFrame> OnGpu(IQvFrame* frame) {
  CComPtr<IUnknown> clone;
  if (!frame || FAILED(QvFactory_Get()->QvFrameClone(frame, &clone, eQvC_Reference_ForceGPU, eQvCC_Default)))
    return nullptr;
  CComQIPtr<IQvFrame> qv(clone);
  return CComPtr<IQvFrame>(qv);
}

// The picture in memory made a GPU frame one of three ways: uploaded by a clone, set as the texture
// object "_buffer_" of another GPU frame, or woven from its two field pictures uploaded apart.
enum class GpuKind { kUploaded, kBufferObject, kFromFields };

CComPtr<IQvFrame> GpuFrameOf(GpuKind kind, const VX_VID_PROPS& video, const BYTE* picture) {
  CComPtr<IQvFrame> cpu = FrameMake(video, picture, VX_AUD_PROPS{}, nullptr, 0);
  if (!cpu) return nullptr;
  switch (kind) {
    case GpuKind::kUploaded:
      return OnGpu(cpu);
    case GpuKind::kBufferObject: {
      // The uploaded frame's texture object goes to a black frame.
      CComPtr<IQvFrame> holder = OnGpu(FrameMake(video, nullptr, VX_AUD_PROPS{}, nullptr, 0));
      CComPtr<IUnknown> object = TextureObjectOf(OnGpu(cpu));
      CComQIPtr<IQvSideData> side(holder);
      if (!object || !side || FAILED(side->QvObjSet(CComBSTR(u"_buffer_"), object))) return nullptr;
      return holder;
    }
    case GpuKind::kFromFields: {
      CComPtr<IQvFrame> first, second;
      if (FAILED(cpu->QvCut(1, nullptr, &first)) || FAILED(cpu->QvCut(2, nullptr, &second))) return nullptr;
      VX_AV_PROPS props{};
      props.vidProps = video;
      CComPtr<IUnknown> made;
      if (FAILED(QvFactory_Get()->QvFrameCreateFromFields(&props, TextureObjectOf(OnGpu(first)),
                                                          TextureObjectOf(OnGpu(second)), 0, 0, &made, nullptr)))
        return nullptr;
      CComQIPtr<IQvFrame> qv(made);
      return CComPtr<IQvFrame>(qv);
    }
  }
  return nullptr;
}

TEST_F(DTRender, GpuFramesReachTheCardAsThePicturesTheyHold) {
  ASSERT_TRUE(Configure(CardConfig("manual", Record().string())));
  CComPtr<IQvReceiver> receiver = MakeReceiver();
  ASSERT_TRUE(receiver);
  CComQIPtr<IQvDevice> device(receiver);
  // Seven frames of the clip, each kind of GPU frame twice after the first, which goes with the switch.
  constexpr int kFrames = 7;
  const std::string clip = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(kFrames) +
                           " -vf setfield=tff -pix_fmt uyvy422";
  std::vector<bool> onGpu(kFrames, false);
  const std::vector<HRESULT> results =
      PlayClip(receiver, clip, kFrames, [&](int i, const VX_VID_PROPS& video, const BYTE* picture) {
        CComPtr<IQvFrame> frame = GpuFrameOf(static_cast<GpuKind>(i % 3), video, picture);
        onGpu[static_cast<size_t>(i)] = frame && CComQIPtr<IQvFrameGPU>(frame);
        return frame;
      });
  EXPECT_HR(S_OK, device->DeviceClose());
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_TRUE(onGpu[static_cast<size_t>(i)]) << i;
    EXPECT_HR(S_OK, results[static_cast<size_t>(i)]) << i;
  }
  const std::vector<std::string> frames = FrameHashes(clip);
  ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
  std::vector<std::string> got;
  for (const Recorded& r : FilledFrames(Record())) got.push_back(r.video);
  EXPECT_EQ(std::vector<std::string>(frames.begin() + 1, frames.end()), got);
}

}  // namespace

// A real graph: an ffmpeg-made file through the FFmpeg source and decoders into the sink, whose
// frames must carry ffmpeg's own pictures and audio on one continuous timeline.
#include "DShowTestSupport.h"
#include "SinkFixture.h"
#include "XML/XMLProps.h"

namespace sinktest {
namespace {

using corvane::test::dshow::FfmpegFrameMd5;
using corvane::test::dshow::FfmpegS16;
using corvane::test::dshow::Md5Hex;
using corvane::test::dshow::Media;
using corvane::test::dshow::OutputPin;
using corvane::test::dshow::WaitForCompletion;

class SinkGraph : public SinkTest {
 protected:
  void SetUp() override {
    SinkTest::SetUp();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&m_graph)));
    CComQIPtr<IMediaFilter>(m_graph)->SetSyncSource(nullptr);  // as fast as the filters go
  }
  void TearDown() override {
    if (CComQIPtr<IMediaControl> control{m_graph}) control->Stop();
    if (m_graph) m_graph->RemoveFilter(m_filter);
    m_graph.Release();
    SinkTest::TearDown();
  }
  bool WaitForEnds(size_t count) {
    for (int i = 0; i < 5000; ++i) {
      const auto calls = m_receiver->Calls();
      if (static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
            return c.rfind("end ", 0) == 0 && c != "end -";
          })) >= count)
        return true;
      Sleep(2);
    }
    return false;
  }
  CComPtr<IGraphBuilder> m_graph;
};

TEST_F(SinkGraph, FramesOfAFileCarryFfmpegsPicturesAndAudioOnOneTimeline) {
  const auto file = Media("h264_aac.mp4");
  ASSERT_HR(S_OK, m_graph->AddFilter(m_filter, u"Corvane VxSink"));
  CComPtr<IBaseFilter> source;
  ASSERT_HR(S_OK, m_graph->AddSourceFilter(corvane::win::ToUtf16(file.string()).c_str(), u"source", &source));
  ASSERT_HR(S_OK, m_graph->Connect(OutputPin(source, MEDIATYPE_Video), Pin(0)));
  ASSERT_HR(S_OK, m_graph->Connect(OutputPin(source, MEDIATYPE_Audio), Pin(1)));
  EXPECT_EQ(2, AudioPinCount());  // a free audio pin is offered again
  AM_MEDIA_TYPE video{};
  ASSERT_HR(S_OK, Pin(0)->ConnectionMediaType(&video));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_UYVY, video.subtype));  // I420 is not a sink format
  MediaTypeClear(&video);

  CComQIPtr<IMediaControl> control(m_graph);
  CComQIPtr<IMediaEvent> events(m_graph);
  ASSERT_HR(S_OK, control->Run());
  ASSERT_EQ(EC_COMPLETE, WaitForCompletion(events, 30000));
  ASSERT_TRUE(WaitForEnds(2));
  // A graph with a file source is not live, and stays so.
  EXPECT_THAT(XMLParse::PropsStrGetBuf(m_sink->Props(), u"live_input", u""), corvane::test::U16Eq(u"false"));

  std::vector<std::string> md5s;
  std::vector<BYTE> audio;
  LONGLONG videoEnd = -1, audioEnd = -1;
  bool videoJoined = true, audioJoined = true;
  for (const Got& got : m_receiver->Frames()) {
    if (got.channel == u"Video" && !got.video.empty()) {
      md5s.push_back(Md5Hex(got.video.data(), got.video.size()));
      if (videoEnd >= 0 && got.time.rtStartTime != videoEnd) videoJoined = false;
      videoEnd = got.time.rtEndTime;
      EXPECT_EQ(320, got.props.vidProps.nWidth);
      EXPECT_NEAR(25.0, got.props.vidProps.dblRate, 0.01);
    } else if (got.channel == u"Audio 1" && !got.audio.empty()) {
      audio.insert(audio.end(), got.audio.begin(), got.audio.end());
      if (audioEnd >= 0 && got.time.rtStartTime != audioEnd) audioJoined = false;
      audioEnd = got.time.rtEndTime;
    }
  }
  EXPECT_EQ(FfmpegFrameMd5(file, "uyvy422"), md5s);
  EXPECT_TRUE(videoJoined);
  EXPECT_TRUE(audioJoined);
  EXPECT_EQ(100 * 400000, videoEnd);  // 100 frames at 25 fps
  const std::vector<uint8_t> reference = FfmpegS16(file);
  EXPECT_EQ(reference.size(), audio.size());
  EXPECT_TRUE(std::vector<BYTE>(reference.begin(), reference.end()) == audio);

  // Stopping sends every pin's end notice; disconnecting leaves one free audio pin.
  control->Stop();
  m_graph->Disconnect(Pin(1));
  m_graph->Disconnect(Pin(0));
}

}  // namespace
}  // namespace sinktest

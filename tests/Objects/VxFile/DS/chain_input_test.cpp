// The chain input base over real graphs: a small chain opens an ffmpeg-made file with the
// FFmpeg splitter and hands its pins to ConnectVxSink; the sink, MJPEG decoders and the graph's
// running-object-table entry are checked in the graph that results.
#include "CoVxSink.h"
#include "DSTL/VxGraphHelpers.h"
#include "DShowTestSupport.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"
#include "com/rot.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::dshow::FilterNames;
using corvane::test::dshow::Media;
using corvane::test::dshow::OutputPin;

class NoEvents : public CThreadEventReceiver {
 public:
  void OnGraphEventFreed(LONG, LONG_PTR, LONG_PTR) override {}
};

// A chain that puts the splitter in the graph and passes its pins on; the audio outputs are the
// splitter's audio pins, or the whole splitter when asked.
class TestChain : public CVxChainInputBase<TestChain> {
 public:
  HRESULT CreateChain_Int() {
    if (HRESULT hr = CreateGraph(); FAILED(hr)) return hr;
    if (HRESULT hr = m_splitter.CoCreateInstance(CLSID_CorvaneFileSplitter); FAILED(hr)) return hr;
    GetGraph()->AddFilter(m_splitter, u"splitter");
    CComQIPtr<IFileSourceFilter> source(m_splitter);
    if (HRESULT hr = source->Load(m_file.c_str(), nullptr); FAILED(hr)) return hr;
    CComPtr<IBaseFilter> sink;
    CCoVxSink::CreateSinkFilter(&sink, ChainProps().Peek());
    std::vector<CComPtr<IUnknown>> audio;
    if (m_bAudioAsFilter) audio.push_back(CComPtr<IUnknown>(m_splitter));
    else if (CComPtr<IPin> pin = OutputPin(m_splitter, MEDIATYPE_Audio)) audio.push_back(CComPtr<IUnknown>(pin));
    return ConnectVxSink(sink, OutputPin(m_splitter, MEDIATYPE_Video), audio);
  }
  void Close() {
    ++m_nCloses;
    m_splitter.Release();
    DestroyGraph();
  }

  std::u16string m_file;
  bool m_bAudioAsFilter = false;
  int m_nCloses = 0;
  CComPtr<IBaseFilter> m_splitter;
};

class ChainInput : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    m_props = XMLParse::XMLNodeNew(u"m-props");
    m_chain.SetChainProps(m_props);
  }
  void TearDown() override {
    m_chain.Close();
    PrivateEnvTest::TearDown();
  }
  void Set(LPCWSTR key, LPCWSTR value) { XMLParse::PropsStringSet(m_props, key, value, true, false); }
  HRESULT Create(const std::string& media) {
    m_chain.m_file = corvane::win::ToUtf16(Media(media).string());
    return m_chain.CreateChain(&m_events);
  }
  std::u16string Prop(LPCWSTR key) { return XMLParse::PropsStrGetBuf(m_props, key, u""); }
  // The filter that the splitter's video pin feeds.
  CComPtr<IBaseFilter> VideoPeer() {
    CComPtr<IBaseFilter> peer;
    CFilterHelp::FilterFromPin(OutputPin(m_chain.m_splitter, MEDIATYPE_Video), &peer);
    return peer;
  }
  bool IsSink(IBaseFilter* filter) {
    return CComQIPtr<IVxSinkDS>(filter).IsEqualObject(m_chain.Sink());
  }

  XMLNodePtr m_props;
  NoEvents m_events;
  TestChain m_chain;
};

TEST_F(ChainInput, SinkGoesInWithFixedSettingsAndTakesTheAudio) {
  ASSERT_HR(S_OK, Create("pcm.wav"));
  ASSERT_NE(nullptr, m_chain.Sink());
  const auto names = FilterNames(m_chain.GetGraph());
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), std::u16string(u"Corvane VxSink")));
  // The sink shares the chain's node, so its settings land in the same tree.
  EXPECT_EQ(u"false", Prop(u"live_input"));
  EXPECT_EQ(u"false", Prop(u"video.correct-fps"));
  EXPECT_EQ(u"false", Prop(u"video.correct-time"));
  EXPECT_EQ(u"0", Prop(u"audio.max-duration"));
  CComPtr<IBaseFilter> audioPeer;
  CFilterHelp::FilterFromPin(OutputPin(m_chain.m_splitter, MEDIATYPE_Audio), &audioPeer);
  EXPECT_TRUE(IsSink(audioPeer));
  EXPECT_EQ(nullptr, m_chain.MJPEGDecoder());
  // A second connection while the sink is held is refused.
  EXPECT_HR(E_UNEXPECTED, m_chain.ConnectVxSink(nullptr, nullptr, {}));
}

TEST_F(ChainInput, CompressedAudioThatTheSinkRefusesFailsAndClosesTheChain) {
  EXPECT_TRUE(FAILED(Create("h264_aac.mp4")));  // AAC straight from the splitter
  EXPECT_EQ(1, m_chain.m_nCloses);
  EXPECT_EQ(nullptr, m_chain.GetGraph());
}

TEST_F(ChainInput, MjpegWithTheOutsideDecoderGoesToTheSinkUndecoded) {
  Set(u"mjpg.mfdecoder", u"true");
  LogCapture log;
  ASSERT_HR(S_OK, Create("mjpeg.avi"));
  EXPECT_EQ(u"true", Prop(u"accept.mjpg"));
  EXPECT_TRUE(IsSink(VideoPeer()));
  EXPECT_EQ(nullptr, m_chain.MJPEGDecoder());
  EXPECT_EQ(1u, log.Matching(u"MJPEG - Use QvDecoderFFM").size());
}

// Which decoder sits between an MJPEG pin that the sink refuses and the sink.
struct MjpegCase {
  const char16_t* bmd;
  const char16_t* decoder;
};
class MjpegDecoders : public ChainInput, public ::testing::WithParamInterface<MjpegCase> {};

TEST_P(MjpegDecoders, RefusedMjpegGetsTheChosenDecoder) {
  Set(u"mjpg.bmd_decoder", GetParam().bmd);
  ASSERT_HR(S_OK, Create("mjpeg.avi"));
  EXPECT_EQ(u"", Prop(u"accept.mjpg"));
  ASSERT_NE(nullptr, m_chain.MJPEGDecoder());
  EXPECT_TRUE(VideoPeer().IsEqualObject(m_chain.MJPEGDecoder()));
  FILTER_INFO info{};
  m_chain.MJPEGDecoder()->QueryFilterInfo(&info);
  if (info.pGraph) info.pGraph->Release();
  EXPECT_EQ(std::u16string(GetParam().decoder), std::u16string(info.achName));
  CComPtr<IBaseFilter> behind;
  CFilterHelp::FilterFromPin(OutputPin(m_chain.MJPEGDecoder(), MEDIATYPE_Video), &behind);
  EXPECT_TRUE(IsSink(behind));
}

INSTANTIATE_TEST_SUITE_P(Options, MjpegDecoders,
                         ::testing::Values(MjpegCase{u"false", u"MS MJPEG Decoder"},
                                           MjpegCase{u"true", u"BMD MJPEG Decoder"}));

bool GraphInRot(IUnknown* graph) {
  char name[64];
  snprintf(name, sizeof(name), "FilterGraph %08x pid %08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(graph)),
           static_cast<unsigned>(GetCurrentProcessId()));
  CComPtr<IRunningObjectTable> rot;
  CComPtr<IMoniker> moniker;
  if (FAILED(GetRunningObjectTable(0, &rot)) ||
      FAILED(CreateItemMoniker(u"!", corvane::win::ToUtf16(name).c_str(), &moniker)))
    return false;
  return rot->IsRunning(moniker) == S_OK;
}

TEST_F(ChainInput, GraphIsRegisteredOnlyWhenAskedAndRevokedOnDestroy) {
  for (const bool registered : {false, true}) {
    SCOPED_TRACE(registered);
    Set(u"register-graph", registered ? u"true" : u"false");
    ASSERT_HR(S_OK, Create("pcm.wav"));
    CComPtr<IGraphBuilder> graph(m_chain.GetGraph());
    EXPECT_EQ(registered, m_chain.RotCookie() != 0);
    EXPECT_EQ(registered, GraphInRot(graph));
    m_chain.Close();
    EXPECT_EQ(0u, m_chain.RotCookie());
    EXPECT_FALSE(GraphInRot(graph));
    EXPECT_EQ(nullptr, m_chain.GetGraph());
    EXPECT_EQ(nullptr, m_chain.Sink());
  }
}

TEST_F(ChainInput, AudioFilterConnectsFilterToFilterAndAFailureClosesTheChain) {
  m_chain.m_bAudioAsFilter = true;
  ASSERT_HR(S_OK, Create("pcm.wav"));  // one audio pin: filter to filter
  CComPtr<IBaseFilter> audioPeer;
  CFilterHelp::FilterFromPin(OutputPin(m_chain.m_splitter, MEDIATYPE_Audio), &audioPeer);
  EXPECT_TRUE(IsSink(audioPeer));
  m_chain.Close();

  // The video pin takes the splitter's only free output; the filter then has none to give.
  const int closes = m_chain.m_nCloses;
  EXPECT_TRUE(FAILED(Create("mjpeg.avi")));
  EXPECT_EQ(closes + 1, m_chain.m_nCloses);
  EXPECT_EQ(nullptr, m_chain.GetGraph());
}

TEST_F(ChainInput, NoPropertyNodeIsUnexpected) {
  TestChain bare;
  EXPECT_HR(E_UNEXPECTED, bare.CreateChain(&m_events));
  EXPECT_HR(E_UNEXPECTED, bare.ConnectVxSink(nullptr, nullptr, {}));
}

}  // namespace

// The decoding chain over real graphs: ffmpeg-made files are built by table row, by the Windows
// Media road or by the common chain, played into a recording receiver behind the sink, and their
// pictures and samples held against ffmpeg's own decoding.
#include "VxFileChain.h"

#include "DShowTestSupport.h"
#include "LogCapture.h"
#include "SinkFixture.h"
#include "XML/XMLProps.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::dshow::FfmpegFrameMd5;
using corvane::test::dshow::FfmpegPixFmt;
using corvane::test::dshow::FfmpegS16;
using corvane::test::dshow::PictureMd5;
using corvane::test::dshow::Media;
using sinktest::Got;
using sinktest::TestReceiver;

// The graph's events reach the chain's control thread, which hands them here.
class CompleteEvents : public CThreadEventReceiver {
 public:
  void OnGraphEvent(LONG code, LONG_PTR, LONG_PTR) override {
    if (code == EC_COMPLETE) m_complete = true;
  }
  void OnGraphEventFreed(LONG, LONG_PTR, LONG_PTR) override {}
  bool Wait(DWORD ms) {
    for (DWORD i = 0; i < ms / 2 && !m_complete; ++i) Sleep(2);
    return m_complete;
  }
  std::atomic<bool> m_complete{false};
};

// One table row as the file object hands it over: "file-type" and the filter lists.
struct Row {
  const char16_t* type;
  const char16_t* splitter;
  const char16_t* video;
  const char16_t* audio;
};
constexpr Row kCorvaneRow{u"", u"Corvane File Splitter", u"Corvane Video Decoder", u"Corvane Audio Decoder"};

class FileChain : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    m_props = XMLParse::XMLNodeNew(u"m-props");
    m_chain = std::make_unique<CVxFileChain>();  // its filter table reads this test's registry
    m_chain->SetChainProps(m_props);
    m_receiver.Attach(new TestReceiver);
  }
  void TearDown() override {
    m_chain->Close();
    m_chain.reset();
    PrivateEnvTest::TearDown();
  }
  void Set(LPCWSTR key, LPCWSTR value) { XMLParse::PropsStringSet(m_props, key, value, true, false); }
  std::u16string Prop(LPCWSTR key) { return XMLParse::PropsStrGetBuf(m_props, key, u""); }
  void SetRow(LPCWSTR type, const Row& row) {
    Set(u"file-type", type);
    if (row.splitter) Set(u"splitter", row.splitter);
    if (row.video) Set(u"videodecoder", row.video);
    if (row.audio) Set(u"audiodecoder", row.audio);
  }
  HRESULT Create(const std::filesystem::path& file) {
    m_chain->SetFileName(corvane::win::ToUtf16(file.string()).c_str());
    return m_chain->CreateChain(&m_events);
  }
  // Runs the graph as fast as the filters go until every sink pin has ended.
  void Play(size_t ends) {
    ASSERT_NE(nullptr, m_chain->Sink());
    m_chain->Sink()->SetProxy(static_cast<IVxReceiver_I*>(m_receiver.p), nullptr, FALSE);
    CComQIPtr<IMediaFilter>(m_chain->GetGraph())->SetSyncSource(nullptr);
    CComQIPtr<IMediaControl> control(m_chain->GetGraph());
    ASSERT_HR(S_OK, control->Run());
    ASSERT_TRUE(m_events.Wait(30000));
    for (int i = 0; i < 5000 && EndCount() < ends; ++i) Sleep(2);
    ASSERT_GE(EndCount(), ends);
    control->Stop();
  }
  size_t EndCount() {
    const auto calls = m_receiver->Calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const std::string& c) { return c.rfind("end ", 0) == 0 && c != "end -"; });
  }
  // The frames' pictures as MD5s and their audio bytes.
  void Collected(std::vector<std::string>& md5s, std::vector<BYTE>& audio, DWORD& fcc) {
    for (const Got& got : m_receiver->Frames()) {
      if (got.channel == u"Video" && !got.video.empty()) {
        fcc = static_cast<DWORD>(got.props.vidProps.fccType);
        md5s.push_back(PictureMd5(got.video, fcc, got.props.vidProps.nWidth, got.props.vidProps.nHeight));
      } else if (got.channel == u"Audio 1") {
        audio.insert(audio.end(), got.audio.begin(), got.audio.end());
      }
    }
  }
  void ExpectFfmpegsDecoding(const std::filesystem::path& file, bool video, bool audio) {
    std::vector<std::string> md5s;
    std::vector<BYTE> bytes;
    DWORD fcc = 0;
    Collected(md5s, bytes, fcc);
    if (video) {
      ASSERT_FALSE(md5s.empty());
      EXPECT_EQ(FfmpegFrameMd5(file, FfmpegPixFmt(fcc)), md5s);
    }
    if (audio) {
      const std::vector<uint8_t> reference = FfmpegS16(file);
      EXPECT_EQ(reference.size(), bytes.size());
      EXPECT_TRUE(std::vector<BYTE>(reference.begin(), reference.end()) == bytes);
    }
  }

  XMLNodePtr m_props;
  CompleteEvents m_events;
  std::unique_ptr<CVxFileChain> m_chain;
  CComPtr<TestReceiver> m_receiver;
};

struct PlayCase {
  const char* media;
  const char16_t* type;
  bool video, audio;
};
class FileChainPlays : public FileChain, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(FileChainPlays, TableRowPlaysFfmpegsPicturesAndSamples) {
  const PlayCase& c = GetParam();
  const auto file = Media(c.media);
  SetRow(c.type, kCorvaneRow);
  LogCapture log;
  ASSERT_HR(S_OK, Create(file));
  EXPECT_EQ(1u, log.Matching(u"- SUCCEEDED").size());
  EXPECT_TRUE(log.Matching(u"TRY COMMON CHAIN").empty());
  EXPECT_EQ(c.video, m_chain->VideoPin() != nullptr);
  EXPECT_EQ(c.audio ? 1u : 0u, m_chain->AudioPins().size());
  EXPECT_EQ(c.audio ? u"1" : u"0", Prop(u"audio-tracks"));
  EXPECT_EQ(c.video ? u"1" : u"0", Prop(u"video-tracks"));
  Play((c.video ? 1 : 0) + (c.audio ? 1 : 0));
  ExpectFfmpegsDecoding(file, c.video, c.audio);
}

INSTANTIATE_TEST_SUITE_P(Files, FileChainPlays,
                         ::testing::Values(PlayCase{"h264_aac.mp4", u"MP4", true, true},
                                           PlayCase{"mpeg2_mp2.ts", u"MPEG-TS", true, true},
                                           PlayCase{"pcm.wav", u"WAV", false, true},
                                           PlayCase{"mpeg4_mp3.mkv", u"MKV", true, true}));

TEST_F(FileChain, RowOfAbsentFiltersFallsBackToTheCommonChainAndPlays) {
  const auto file = Media("h264_aac.mp4");
  SetRow(u"MP4", Row{nullptr, u"Haali Media Splitter", u"IVS H264 Decoder", u"IVS MP3 Decoder"});
  LogCapture log;
  ASSERT_HR(S_OK, Create(file));
  EXPECT_EQ(1u, log.Matching(u"TRY COMMON CHAIN").size());
  EXPECT_FALSE(log.Matching(u"CreateFilter(Haali Media Splitter) FAILED").empty());
  EXPECT_FALSE(log.Matching(u"REMOVE RENDERERS").empty());
  // No renderer is left behind the decoders.
  for (const auto& name : corvane::test::dshow::FilterNames(m_chain->GetGraph()))
    EXPECT_EQ(std::u16string::npos, name.find(u"Render")) << corvane::test::Narrow(name);
  Play(2);
  ExpectFfmpegsDecoding(file, true, true);
}

TEST_F(FileChain, NoRowGoesStraightToTheCommonChain) {
  LogCapture log;
  ASSERT_HR(S_OK, Create(Media("pcm.wav")));
  ASSERT_EQ(1u, log.Matching(u"TRY COMMON CHAIN").size());
  EXPECT_NE(std::u16string::npos, log.Matching(u"TRY COMMON CHAIN")[0].find(u"0x80004001"));  // E_NOTIMPL
  EXPECT_TRUE(log.Matching(u"CVxFileChain::Close(").empty());  // nothing to close before the fallback
  EXPECT_EQ(nullptr, m_chain->VideoPin());
  EXPECT_EQ(1u, m_chain->AudioPins().size());
}

TEST_F(FileChain, FirstDecoderMissingSecondIsUsedAndNamed) {
  SetRow(u"MP4", Row{nullptr, u"Corvane File Splitter", u"No Such Decoder, Corvane Video Decoder",
                     u"Corvane Audio Decoder"});
  Set(u"fcc-first", u"false");  // the table's H.264 list names a decoder that is here: the row's list first
  LogCapture log;
  ASSERT_HR(S_OK, Create(Media("h264_aac.mp4")));
  EXPECT_FALSE(log.Matching(u"CreateFilter(No Such Decoder) FAILED").empty());
  EXPECT_EQ(1u, log.Matching(u"USE 'videodecoder - Corvane Video Decoder' VIDEO DECODER").size());
}

// The reader opens only plain paths; a "file://" address is left to the splitter, which reads it
// itself although it has no reader pin to connect to.
TEST_F(FileChain, AddressTheReaderCannotOpenIsLoadedByTheSplitter) {
  const auto file = Media("h264_aac.mp4");
  SetRow(u"MP4", kCorvaneRow);
  LogCapture log;
  m_chain->SetFileName((u"file://" + corvane::win::ToUtf16(file.string())).c_str());
  ASSERT_HR(S_OK, m_chain->CreateChain(&m_events));
  EXPECT_EQ(1u, log.Matching(u"qpFileSource(async reader)->Load(").size());
  EXPECT_EQ(1u, log.Matching(u"- SUCCEEDED").size());
  EXPECT_TRUE(log.Matching(u"TRY COMMON CHAIN").empty());
  ASSERT_NE(nullptr, m_chain->VideoPin());
  ASSERT_EQ(1u, m_chain->AudioPins().size());
  Play(2);
  ExpectFfmpegsDecoding(file, true, true);
}

TEST_F(FileChain, UnopenableFileFailsEveryRoad) {
  SetRow(u"MP4", kCorvaneRow);
  EXPECT_TRUE(FAILED(Create(Media("text.mp4"))));
  EXPECT_EQ(nullptr, m_chain->GetGraph());
  EXPECT_EQ(nullptr, m_chain->Sink());
}

TEST_F(FileChain, WindowsMediaPlaysThroughTheAsfReaderAndDmoDecoders) {
  const auto file = Media("wmv2_wma.wmv");
  Set(u"file-type", u"ASF");  // no splitter key: the Windows Media road
  LogCapture log;
  ASSERT_HR(S_OK, Create(file));
  EXPECT_EQ(1u, log.Matching(u"CreateASFSource(").size() - log.Matching(u"- DONE").size());  // BEGIN and DONE
  EXPECT_EQ(1u, log.Matching(u"- DONE").size());
  const auto names = corvane::test::dshow::FilterNames(m_chain->GetGraph());
  for (const char16_t* name : {u"WM ASF Reader", u"WM Audio Decoder", u"WM Video Decoder"})
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), std::u16string(name))) << corvane::test::Narrow(name);
  Play(2);
  ExpectFfmpegsDecoding(file, true, true);
}

TEST_F(FileChain, AsfRowNamingASplitterTakesTheTableRoad) {
  SetRow(u"ASF", kCorvaneRow);
  LogCapture log;
  ASSERT_HR(S_OK, Create(Media("wmv2_wma.wmv")));
  EXPECT_TRUE(log.Matching(u"CreateASFSource(").empty());
  EXPECT_EQ(1u, log.Matching(u"- SUCCEEDED").size());
}

// Program and PID selection in a transport stream of two programs (PIDs 256/257 and 258/259).
struct ProgramCase {
  const char16_t* program;
  const char16_t* videoPid;
  const char16_t* videoTrack;
  const char16_t* video;
  const char16_t* audio;
};
class TransportPins : public FileChain, public ::testing::WithParamInterface<ProgramCase> {};

std::u16string ConnectedSplitterPin(IGraphBuilder* graph, REFGUID major) {
  for (const auto& filter : [&] {
         FilterArray all;
         CFilterHelp::FilterList(graph, all);
         return all;
       }()) {
    FILTER_INFO info{};
    filter->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    if (std::u16string(info.achName).find(u"splitter - ") != 0) continue;
    CPinSelConnectedWithType select(major);
    CPinSelStd outputs(PINDIR_OUTPUT, true);
    outputs.SelectPins(filter);
    for (const auto& pin : outputs.Pins())
      if (CPinSelection::TestConnectionMediaType(pin, major, GUID_NULL) == S_OK) {
        PIN_INFO pi{};
        pin->QueryPinInfo(&pi);
        if (pi.pFilter) pi.pFilter->Release();
        return pi.achName;
      }
  }
  return {};
}

TEST_P(TransportPins, ProgramAndPidChooseThePins) {
  const ProgramCase& c = GetParam();
  SetRow(u"MPEG-TS", kCorvaneRow);
  if (*c.program) Set(u"program", c.program);
  if (*c.videoPid) Set(u"video-pid", c.videoPid);
  if (*c.videoTrack) Set(u"video-track", c.videoTrack);
  ASSERT_HR(S_OK, Create(Media("two_programs.ts")));
  EXPECT_EQ(u"Video PID 256 Pr 1|Video PID 258 Pr 2|Audio PID 257 Pr 1|Audio PID 259 Pr 2", Prop(u"pmt"));
  EXPECT_EQ(u"2", Prop(u"video-tracks"));
  EXPECT_EQ(u"2", Prop(u"audio-tracks"));
  EXPECT_EQ(std::u16string(c.video), ConnectedSplitterPin(m_chain->GetGraph(), MEDIATYPE_Video));
  EXPECT_EQ(std::u16string(c.audio), ConnectedSplitterPin(m_chain->GetGraph(), MEDIATYPE_Audio));
}

INSTANTIATE_TEST_SUITE_P(
    TwoPrograms, TransportPins,
    ::testing::Values(ProgramCase{u"", u"", u"", u"Video PID 256 Pr 1", u"Audio PID 257 Pr 1"},
                      ProgramCase{u"Pr 2", u"", u"", u"Video PID 258 Pr 2", u"Audio PID 259 Pr 2"},
                      ProgramCase{u"", u"PID 258", u"", u"Video PID 258 Pr 2", u"Audio PID 259 Pr 2"},
                      ProgramCase{u"", u"PID 256", u"", u"Video PID 256 Pr 1", u"Audio PID 257 Pr 1"},
                      ProgramCase{u"", u"", u"1", u"Video PID 258 Pr 2", u"Audio PID 259 Pr 2"},
                      ProgramCase{u"", u"", u"7", u"Video PID 258 Pr 2", u"Audio PID 259 Pr 2"}));

TEST_F(FileChain, NegativeAudioTrackTakesEveryAudioPin) {
  SetRow(u"MP4", kCorvaneRow);
  Set(u"audio-track", u"-1");
  LogCapture log;
  ASSERT_HR(S_OK, Create(Media("h264_2aac.mp4")));
  EXPECT_EQ(1u, log.Matching(u"USE MULTICHANNLE AUDIO Pins:2").size());
  EXPECT_EQ(2u, m_chain->AudioPins().size());
}

TEST_F(FileChain, FileNamesInLogLinesHideTheirSecrets) {
  SetRow(u"MP4", kCorvaneRow);
  LogCapture log;
  m_chain->SetFileName(u"http://user:secret@127.0.0.1:9/clip.mp4?token=abc");
  EXPECT_TRUE(FAILED(m_chain->CreateChain(&m_events)));
  bool any = false;
  for (const auto& line : log.Matching(u"127.0.0.1")) {
    any = true;
    EXPECT_EQ(std::u16string::npos, line.find(u"secret")) << corvane::test::Narrow(line);
    EXPECT_EQ(std::u16string::npos, line.find(u"abc")) << corvane::test::Narrow(line);
  }
  EXPECT_TRUE(any);
}

}  // namespace

// Real files through a graph: what rendering builds, every video frame and audio byte against
// ffmpeg's own decoding, the reader road, and bad input.
#include <algorithm>
#include <cstring>

#include "DShowTestSupport.h"

namespace corvane::test::dshow {
namespace {

// Holds one graph without a clock, plus the test sinks connected to it. Some tests call TearDown
// and SetUp themselves to get a new graph for the next clip, so TearDown releases the interfaces
// itself and does not leave that to the destructor.
class GraphDecodeTest : public PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    control = graph;
    events = graph;
    CComQIPtr<IMediaFilter>(graph)->SetSyncSource(nullptr);  // as fast as the filters go
  }
  void TearDown() override {
    // control is null if SetUp failed to create the graph. Stopping comes first, while the
    // interfaces and the environment still exist.
    if (control) control->Stop();
    control.Release();
    events.Release();
    graph.Release();
    PrivateEnvTest::TearDown();
  }

  // Source, then a test sink per wanted stream, connected through whatever the graph inserts.
  CComPtr<IBaseFilter> AddSource(const std::filesystem::path& file) {
    CComPtr<IBaseFilter> source;
    EXPECT_HR(S_OK, graph->AddSourceFilter(corvane::win::ToUtf16(file.string()).c_str(), u"source", &source));
    return source;
  }
  // Adds a sink for one stream and lets Connect insert the decoder or converter that the wanted
  // subtypes call for. The returned pointer carries no reference of its own: the sinks member
  // keeps the filter alive. If the source has no pin of the major type, a failure is recorded and
  // the sink comes back unconnected.
  CTestSink* ConnectSink(IBaseFilter* source, const GUID& major, std::vector<GUID> subtypes, bool keepBytes = false) {
    CTestSink* sink = nullptr;
    CComPtr<IBaseFilter> filter = CTestSink::Create(std::move(subtypes), &sink, keepBytes);
    sinks.push_back(filter);
    EXPECT_HR(S_OK, graph->AddFilter(filter, major == MEDIATYPE_Video ? u"video sink" : u"audio sink"));
    CComPtr<IPin> out = OutputPin(source, major);
    EXPECT_TRUE(out);
    if (out) {
      EXPECT_HR(S_OK, graph->Connect(out, sink->InputPin()));
    }
    return sink;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the comparisons after
  // it still run and may report further failures.
  void RunToEnd() {
    ASSERT_HR(S_OK, control->Run());
    ASSERT_EQ(EC_COMPLETE, WaitForCompletion(events, 30000));
  }
  static std::vector<std::string> Md5s(CTestSink* sink) {
    std::vector<std::string> out;
    for (auto& s : sink->Samples()) out.push_back(s.md5);
    return out;
  }

  CComPtr<IGraphBuilder> graph;
  CComQIPtr<IMediaControl> control;
  CComQIPtr<IMediaEvent> events;
  std::vector<CComPtr<IBaseFilter>> sinks;
};

TEST_F(GraphDecodeTest, RenderFileBuildsSourceDecodersAndRenderers) {
  struct Case {
    const char* file;
    std::vector<std::u16string> filters;
  };
  const Case cases[] = {
      {"h264_aac.mp4", {u"Corvane Video Decoder", u"Video Renderer", u"Corvane Audio Decoder", u"Default DirectSound Device"}},
      {"mpeg2_mp2.ts", {u"Corvane Video Decoder", u"Video Renderer", u"Corvane Audio Decoder", u"Default DirectSound Device"}},
      {"mpeg4_mp3.mkv", {u"Corvane Video Decoder", u"Video Renderer", u"Corvane Audio Decoder", u"Default DirectSound Device"}},
      {"pcm.wav", {u"Default DirectSound Device"}},  // PCM needs no decoder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CComPtr<IGraphBuilder> g;
    // A separate graph per clip, since the fixture's would gather the filters of earlier clips and
    // upset the count below.
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&g)));
    const std::u16string file = corvane::win::ToUtf16(Media(c.file).string());
    ASSERT_HR(S_OK, g->RenderFile(file.c_str(), nullptr));
    std::vector<std::u16string> names = FilterNames(g);
    EXPECT_THAT(names, ::testing::Contains(file));  // the source under the file's name
    for (const auto& name : c.filters) EXPECT_THAT(names, ::testing::Contains(name));
    // One more than the list for the source: 4 + 1 = 5 filters for a clip with video and audio, 1
    // + 1 = 2 for the WAV file. An extra converter would show up here.
    EXPECT_EQ(c.filters.size() + 1, names.size());
    CComQIPtr<IMediaFilter>(g)->SetSyncSource(nullptr);
    CComQIPtr<IMediaControl> mc(g);
    ASSERT_HR(S_OK, mc->Run());
    EXPECT_EQ(EC_COMPLETE, WaitForCompletion(CComQIPtr<IMediaEvent>(g), 30000));
    mc->Stop();
  }
}

TEST_F(GraphDecodeTest, VideoFramesMatchFfmpegInNativeAndConvertedLayouts) {
  struct Case {
    const char* file;
    GUID subtype;
    const char* pixFmt;  // empty: the decoder's own layout
  };
  const Case cases[] = {
      {"h264_aac.mp4", MEDIASUBTYPE_I420, ""},
      {"h264_aac.mp4", MEDIASUBTYPE_UYVY, "uyvy422"},
      {"mpeg2_mp2.ts", MEDIASUBTYPE_I420, ""},
      {"mpeg2_mp2.ts", MEDIASUBTYPE_YUY2, "yuyv422"},
      {"mpeg4_mp3.mkv", MEDIASUBTYPE_I420, ""},
      {"mpeg4_mp3.mkv", MEDIASUBTYPE_NV12, "nv12"},
      {"h264_576i.ts", MEDIASUBTYPE_I420, ""},
      {"h264_576i.ts", MEDIASUBTYPE_UYVY, "uyvy422"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.pixFmt);
    // Replaces the graph from the previous round, and in the first round the one the framework set
    // up. The framework's own TearDown at the end then handles the last graph.
    TearDown();
    SetUp();
    CComPtr<IBaseFilter> source = AddSource(Media(c.file));
    CTestSink* sink = ConnectSink(source, MEDIATYPE_Video, {c.subtype});
    RunToEnd();
    const auto expected = FfmpegFrameMd5(Media(c.file), c.pixFmt);
    // The clips used here have 100 frames, for example 4 s at 25 fps. The check also stops an
    // ffmpeg run that yields nothing from matching an equally empty sink.
    ASSERT_EQ(100u, expected.size());
    EXPECT_EQ(expected, Md5s(sink));
  }
}

// RGB32 is stored bottom row first: every frame's rows are ffmpeg's BGRA rows in reverse order.
TEST_F(GraphDecodeTest, BottomUpRgbFramesAreFfmpegsRowsReversed) {
  // A row is 320 x 4 = 1280 bytes and a frame 1280 x 240 = 307200, so the five frames compared
  // come to 1536000 bytes.
  constexpr size_t kWidth = 320, kHeight = 240, kRow = kWidth * 4, kFrame = kRow * kHeight, kFrames = 5;
  CComPtr<IBaseFilter> source = AddSource(Media("h264_aac.mp4"));
  CTestSink* sink = ConnectSink(source, MEDIATYPE_Video, {MEDIASUBTYPE_RGB32}, true);
  RunToEnd();
  std::string ffmpeg;
  // The comparison is byte for byte, so ffmpeg has to use the same bicubic conversion to RGB as
  // the graph does.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -i '" + Media("h264_aac.mp4").string() +
                             "' -map 0:v -frames:v 5 -pix_fmt bgra -sws_flags bicubic -f rawvideo -",
                         &ffmpeg));
  ASSERT_EQ(kFrames * kFrame, ffmpeg.size());
  const std::vector<uint8_t> ours = sink->Bytes();
  // The sink has recorded the whole clip while ffmpeg was told to stop after five frames, so ours
  // may be longer.
  ASSERT_GE(ours.size(), kFrames * kFrame);
  // Row y of ffmpeg's picture is looked up at row 239 - y of ours: its top row, y = 0, is found at
  // byte 239 x 1280 = 305920 of the same frame.
  for (size_t f = 0; f < kFrames; ++f)
    for (size_t y = 0; y < kHeight; ++y)
      ASSERT_EQ(0, std::memcmp(ours.data() + f * kFrame + (kHeight - 1 - y) * kRow, ffmpeg.data() + f * kFrame + y * kRow, kRow))
          << "frame " << f << ", row " << y;
}

TEST_F(GraphDecodeTest, AudioBytesMatchFfmpegIncludingPriming) {
  for (const char* file : {"h264_aac.mp4", "mpeg2_mp2.ts", "pcm.wav", "mpeg4_mp3.mkv"}) {
    SCOPED_TRACE(file);
    TearDown();
    SetUp();
    CComPtr<IBaseFilter> source = AddSource(Media(file));
    CTestSink* sink = ConnectSink(source, MEDIATYPE_Audio, {MEDIASUBTYPE_PCM}, true);
    RunToEnd();
    const std::vector<uint8_t> expected = FfmpegS16(Media(file));
    const std::vector<uint8_t> got = sink->Bytes();
    // Two empty buffers would compare equal, so ffmpeg must have decoded something first.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got);
  }
}

// A seek back to the start after the end decodes the sound again exactly as a first play does.
// (Matroska is left out: there libavformat's seek to the start skips the first packet.)
TEST_F(GraphDecodeTest, AudioAfterASeekBackIsTheSameAsTheFirstPlay) {
  for (const char* file : {"h264_aac.mp4", "mpeg2_mp2.ts"}) {
    SCOPED_TRACE(file);
    TearDown();
    SetUp();
    CComPtr<IBaseFilter> source = AddSource(Media(file));
    CTestSink* sink = ConnectSink(source, MEDIATYPE_Audio, {MEDIASUBTYPE_PCM}, true);
    RunToEnd();
    // The sink goes on appending across the seek, so this length marks where the second pass
    // begins in its bytes.
    const size_t first = sink->Bytes().size();
    LONGLONG start = 0;
    // The graph has reached its end but has not been stopped. The seek alone sets it streaming
    // again, without another Run, and a second EC_COMPLETE follows.
    ASSERT_HR(S_OK, CComQIPtr<IMediaSeeking>(graph)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                                  AM_SEEKING_NoPositioning));
    ASSERT_EQ(EC_COMPLETE, WaitForCompletion(events, 30000));
    const std::vector<uint8_t> all = sink->Bytes();
    const std::vector<uint8_t> expected = FfmpegS16(Media(file));
    ASSERT_EQ(first + expected.size(), all.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), all.begin() + static_cast<std::ptrdiff_t>(first)));
  }
}

TEST_F(GraphDecodeTest, SplitterPullsFromTheAsyncReader) {
  CComPtr<IBaseFilter> reader, splitter;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&reader)));
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_CorvaneFileSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&splitter)));
  const std::u16string file = corvane::win::ToUtf16(Media("mpeg2_mp2.ts").string());
  // The file is loaded before the pin is looked up, because OutputPin finds a pin by its media
  // types and the reader has none to offer without a file.
  ASSERT_HR(S_OK, CComQIPtr<IFileSourceFilter>(reader)->Load(file.c_str(), nullptr));
  ASSERT_HR(S_OK, graph->AddFilter(reader, u"reader"));
  ASSERT_HR(S_OK, graph->AddFilter(splitter, u"splitter"));
  CComPtr<IPin> readerOut = OutputPin(reader, MEDIATYPE_Stream), splitterIn;
  ASSERT_HR(S_OK, splitter->FindPin(u"Input", &splitterIn));
  ASSERT_HR(S_OK, graph->ConnectDirect(readerOut, splitterIn, nullptr));
  // This has to follow the reader's connection: the splitter learns which streams there are only
  // by reading through its input pin, and until then it has no video pin to connect.
  CTestSink* sink = ConnectSink(splitter, MEDIATYPE_Video, {MEDIASUBTYPE_I420});
  // Transport stream pins carry the program and the PID in their names.
  CComPtr<IPin> video = OutputPin(splitter, MEDIATYPE_Video);
  PIN_INFO info{};
  video->QueryPinInfo(&info);
  // QueryPinInfo hands out a reference to the filter, which the caller must release.
  info.pFilter->Release();
  EXPECT_THAT(Narrow(info.achName), ::testing::MatchesRegex("Video PID [0-9]+ Pr [0-9]+"));
  RunToEnd();
  EXPECT_EQ(FfmpegFrameMd5(Media("mpeg2_mp2.ts")), Md5s(sink));
}

TEST_F(GraphDecodeTest, SplitterPinsGiveTheirFormatAndNoCaptureCategory) {
  CComPtr<IBaseFilter> source = AddSource(Media("h264_aac.mp4"));
  CComPtr<IPin> video = OutputPin(source, MEDIATYPE_Video);
  CComQIPtr<IAMStreamConfig> config(video);
  ASSERT_TRUE(config);
  AM_MEDIA_TYPE* format = nullptr;
  // The format is allocated for the caller, who frees it with DeleteMediaType below.
  ASSERT_HR(S_OK, config->GetFormat(&format));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_H264, format->subtype));
  EXPECT_TRUE(IsEqualGUID(FORMAT_MPEG2Video, format->formattype));
  DeleteMediaType(format);
  CComQIPtr<IKsPropertySet> props(video);
  ASSERT_TRUE(props);
  // Preset to a category the pin must not report, so that GUID_NULL below can only have been
  // written by Get.
  GUID category = PIN_CATEGORY_CAPTURE;
  DWORD returned = 0;
  ASSERT_HR(S_OK, props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category), &returned));
  EXPECT_EQ(sizeof(GUID), returned);
  EXPECT_TRUE(IsEqualGUID(GUID_NULL, category));  // a file is not a live source
}

TEST_F(GraphDecodeTest, BadInputFailsWithClearCodes) {
  const std::u16string text = corvane::win::ToUtf16(Media("text.mp4").string());
  // The name ends in .mp4 but the content is not media, so the refusal comes from what is read and
  // not from the extension.
  EXPECT_HR(VFW_E_UNSUPPORTED_STREAM, graph->RenderFile(text.c_str(), nullptr));
  EXPECT_TRUE(FilterNames(graph).empty());  // nothing is left behind
  const std::u16string missing = corvane::win::ToUtf16((Dir() / "missing.mp4").string());
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), graph->RenderFile(missing.c_str(), nullptr));
  // The test creates no saved.GRF, yet the result is not the file-not-found code of the line
  // above, so the name alone decides this case.
  EXPECT_HR(VFW_E_INVALID_FILE_FORMAT, graph->RenderFile(u"saved.GRF", nullptr));
}

TEST_F(GraphDecodeTest, TruncatedFileEndsEarlyWithCompletion) {
  CComPtr<IBaseFilter> source = AddSource(Media("truncated.ts"));
  CTestSink* sink = ConnectSink(source, MEDIATYPE_Video, {MEDIASUBTYPE_I420});
  RunToEnd();
  const size_t frames = sink->Samples().size();
  // The bounds are loose because the cut need not fall on a frame. A whole clip has 100 frames;
  // fewer than that, with the end of stream logged last, shows that the early end was delivered in
  // the normal way.
  EXPECT_GT(frames, 10u);
  EXPECT_LT(frames, 100u);
  EXPECT_EQ("eos", sink->Log().back());
}

}  // namespace
}  // namespace corvane::test::dshow

// The generator as an in-place DirectShow filter: graphs of the FFmpeg source and decoder, the
// generator and a recording sink on an ffmpeg clip; the pins' type test, the format and buffer
// methods, the time offset and the registration in the filter categories.
#include <atomic>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <thread>

#include "CharGenPeerPins.h"
#include "CoZrCharGen.h"
#include "LogCapture.h"
#include "com/refcounted.h"
#include "DShowTestSupport.h"
#include "dshow/filterregistry.h"
#include "support/Support.h"
#include "win/registry.h"
#include "win/utf.h"

namespace {

using corvane::test::dshow::CTestSink;
using corvane::test::dshow::Media;

constexpr GUID kMakerCategory = {0x1D0D0809, 0x3513, 0x244F, {0x4B, 0x3D, 0x2A, 0x0A, 0x1D, 0x13, 0x1B, 0x17}};

GUID SubtypeOf(DWORD code) {
  GUID subtype = MEDIASUBTYPE_UYVY;
  subtype.Data1 = code;
  return subtype;
}

constexpr DWORD FourCC(char a, char b, char c, char d) {
  return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}

// A VideoInfo type of the subtype (the first 32 bits of its GUID) and size.
CDSMediaType VideoType(DWORD code, LONG width, LONG height, WORD bits) {
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biBitCount = bits;
  vih.bmiHeader.biCompression = code;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * bits / 8);
  vih.AvgTimePerFrame = 400000;
  CDSMediaType type;
  MediaTypeInitVideoInfo(&type, MEDIATYPE_Video, SubtypeOf(code), sizeof(vih), &vih);
  return type;
}

// The luma of pixel (x, y) of a UYVY picture `width` pixels wide.
int LumaAt(const std::vector<uint8_t>& picture, size_t offset, LONG width, LONG x, LONG y) {
  return picture[offset + (static_cast<size_t>(y) * width + x) * 2 + 1];
}

// A renderer of UYVY that refuses the next `refusals` connections once they reach it and counts
// the samples it renders and those of them that carry a media type.
class CRefusingSink : public corvane::dshow::CBaseRenderer {
 public:
  BEGIN_COM_MAP(CRefusingSink)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY_CHAIN(CBaseRenderer)
  END_COM_MAP()

  CRefusingSink() : CBaseRenderer(GUID_NULL, u"In") {}
  static CComPtr<IBaseFilter> Create(CRefusingSink** self) {
    CComObject<CRefusingSink>* sink = nullptr;
    CComObject<CRefusingSink>::CreateInstance(&sink);
    *self = sink;
    return CComPtr<IBaseFilter>(static_cast<IBaseFilter*>(sink));
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
    return IsEqualGUID(pmt->subtype, MEDIASUBTYPE_UYVY) ? S_OK : S_FALSE;
  }
  HRESULT OnConnected(const AM_MEDIA_TYPE&) override {
    if (refusals <= 0) return S_OK;
    --refusals;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    ++rendered;
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type) {
      ++typed;
      MediaTypeFree(type);
    }
    return S_OK;
  }
  std::atomic<int> refusals{0}, rendered{0}, typed{0};
};

class CharGenFilterTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    Set(u"Overlay.Thread", u"0");
  }
  void TearDown() override {
    if (control_) control_->Stop();
    control_.Release();
    events_.Release();
    graph_.Release();
    if (cg_) cg_->Release();
    cg_ = nullptr;
    PrivateEnvTest::TearDown();
  }
  void Set(const char16_t* name, const char16_t* value) {
    CComQIPtr<IZrProperties> props(cg_->GetUnknown());
    ASSERT_HR(S_OK, props->SetZrProps(CComBSTR(name), CComBSTR(value)));
  }
  // Source and decoder of the clip, the generator, then the sink taking UYVY (the recording sink
  // unless another is given).
  void Build(const std::filesystem::path& clip, IBaseFilter* sink = nullptr) {
    Graph();
    ConnectSource(clip);
    if (sink) {
      sinkFilter_ = sink;
    } else {
      sinkFilter_ = CTestSink::Create({MEDIASUBTYPE_UYVY}, &sink_, true);
    }
    ASSERT_HR(S_OK, graph_->AddFilter(sinkFilter_, u"sink"));
    CComPtr<IEnumPins> pins;
    CComPtr<IPin> sinkInput;
    ASSERT_HR(S_OK, sinkFilter_->EnumPins(&pins));
    ASSERT_HR(S_OK, pins->Next(1, &sinkInput, nullptr));
    ASSERT_HR(S_OK, graph_->ConnectDirect(Out(), sinkInput, nullptr));
  }
  // A graph without a clock holding the generator.
  void Graph() {
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph_)));
    control_ = graph_;
    events_ = graph_;
    CComQIPtr<IMediaFilter>(graph_)->SetSyncSource(nullptr);
    ASSERT_HR(S_OK, graph_->AddFilter(cg_, u"generator"));
  }
  // The clip's source, and the decoder the graph picks, connected to the generator's input.
  void ConnectSource(const std::filesystem::path& clip) {
    CComPtr<IBaseFilter> source;
    ASSERT_HR(S_OK, graph_->AddSourceFilter(corvane::win::ToUtf16(clip.string()).c_str(), u"source", &source));
    CComPtr<IPin> out = corvane::test::dshow::OutputPin(source, MEDIATYPE_Video);
    ASSERT_TRUE(out);
    ASSERT_HR(S_OK, graph_->Connect(out, In()));
  }
  // Takes every filter but the generator and the sink out of the graph.
  void RemoveUpstream() {
    CComPtr<IEnumFilters> filters;
    ASSERT_HR(S_OK, graph_->EnumFilters(&filters));
    std::vector<CComPtr<IBaseFilter>> others;
    for (CComPtr<IBaseFilter> f; filters->Next(1, &f, nullptr) == S_OK; f.Release())
      if (!f.IsEqualObject(cg_->GetUnknown()) && !f.IsEqualObject(sinkFilter_)) others.push_back(f);
    for (auto& f : others) ASSERT_HR(S_OK, graph_->RemoveFilter(f));
  }
  void RunToEnd() {
    ASSERT_HR(S_OK, control_->Run());
    ASSERT_EQ(EC_COMPLETE, corvane::test::dshow::WaitForCompletion(events_, 60000));
  }
  // A clip of ffmpeg's lavfi source, H.264 in yuv420p.
  std::filesystem::path Clip(const std::string& name, const std::string& lavfi) {
    const std::filesystem::path clip = Dir() / name;
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i " + lavfi +
                                          " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + clip.string() + "'"));
    return clip;
  }
  // A white square picture shown at (x, y), in pixels or (`relative`) as fractions of the frame.
  CComBSTR AddSquare(double x, double y, bool relative, int side = 16) {
    const std::string png = (Dir() / ("square" + std::to_string(side) + ".png")).string();
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=white:s=" + std::to_string(side) +
                                          "x" + std::to_string(side) + ",format=rgba -frames:v 1 '" + png + "'"));
    CComBSTR id;
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(corvane::win::ToUtf16(png).c_str()), x, y, relative ? 1 : 0, 1, &id));
    return id;
  }
  CG_ITEM_PROPS ItemProps(BSTR id) {
    CG_ITEM_PROPS props{};
    CComBSTR description;
    EXPECT_HR(S_OK, cg_->GetItemBaseProps(id, &description, &props));
    return props;
  }
  LONG ConnectionWidth(IPin* pin) {
    CDSMediaType type;
    if (FAILED(pin->ConnectionMediaType(&type))) return 0;
    if (const VIDEOINFOHEADER2* vih2 = MediaTypeVideoInfo2(&type)) return vih2->bmiHeader.biWidth;
    const VIDEOINFOHEADER* vih = MediaTypeVideoInfo(&type);
    return vih ? vih->bmiHeader.biWidth : 0;
  }
  IPin* In() { return cg_->InputPin(); }
  IPin* Out() { return cg_->OutputPin(); }
  std::vector<std::string> SinkMd5s() {
    std::vector<std::string> md5s;
    for (const auto& s : sink_->Samples()) md5s.push_back(s.md5);
    return md5s;
  }

  CComObject<CCoCharGen>* cg_ = nullptr;
  CComPtr<IGraphBuilder> graph_;
  CComQIPtr<IMediaControl> control_;
  CComQIPtr<IMediaEvent> events_;
  CComPtr<IBaseFilter> sinkFilter_;
  CTestSink* sink_ = nullptr;
};

// Without items every frame leaves as ffmpeg decodes it; mode 0 shares one allocator from the
// decoder to the sink, mode 1 gives the input its own and the output its own.
TEST_F(CharGenFilterTest, FramesPassUnchangedInPlaceOrThroughACopy) {
  const std::filesystem::path clip = Media("h264_aac.mp4");
  const std::vector<std::string> expected = corvane::test::dshow::FfmpegFrameMd5(clip, "uyvy422");
  ASSERT_EQ(100u, expected.size());
  for (const char16_t* mode : {u"0", u"1"}) {
    SCOPED_TRACE(corvane::win::ToUtf8(mode));
    TearDown();
    SetUp();
    Set(u"ExtraBuffer.Mode", mode);
    Build(clip);
    CComQIPtr<IMemInputPin> sinkInput(sink_->InputPin());
    CComPtr<IMemAllocator> sinkAllocator;
    ASSERT_HR(S_OK, sinkInput->GetAllocator(&sinkAllocator));
    IMemAllocator* input = cg_->InputPin()->Allocator();
    ASSERT_TRUE(input);
    if (mode[0] == u'0') {
      EXPECT_EQ(sinkAllocator.p, input) << "drawn in place in the allocator the sink reads";
      EXPECT_EQ(sinkAllocator.p, cg_->OutputPin()->Allocator());
    } else {
      EXPECT_NE(sinkAllocator.p, input) << "the input pin has its own allocator";
      EXPECT_TRUE(cg_->OutputPin()->IsOwnAllocator());
    }
    RunToEnd();
    EXPECT_EQ(expected, SinkMd5s());
  }
}

// A full-frame picture title reaches every sample, drawn as the plug-in road draws it on the same
// frame.
TEST_F(CharGenFilterTest, ATitleIsDrawnOnEverySampleAsOnMemory) {
  const std::filesystem::path clip = Media("h264_aac.mp4");
  const std::string png = (Dir() / "title.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=red@0.5:s=160x120,format=rgba "
                                        "-frames:v 1 '" + png + "'"));
  CComBSTR id;
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(corvane::win::ToUtf16(png).c_str()), 40, 40, 0, 1, &id));
  Build(clip);
  RunToEnd();
  const std::vector<uint8_t> bytes = sink_->Bytes();
  const size_t frame = 320 * 240 * 2;
  ASSERT_EQ(100 * frame, bytes.size());

  // The same item on ffmpeg's decoding of the first frame, drawn on memory by a second generator.
  const std::string raw = (Dir() / "first.uyvy").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -i '" + clip.string() +
                                        "' -frames:v 1 -pix_fmt uyvy422 -f rawvideo '" + raw + "'"));
  std::ifstream file(raw, std::ios::binary);
  std::vector<uint8_t> picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(frame, picture.size());
  const std::vector<uint8_t> original = picture;
  CComObject<CCoCharGen>* other = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&other));
  CComPtr<IUnknown> hold(other->GetUnknown());
  CComQIPtr<IZrProperties>(other->GetUnknown())->SetZrProps(CComBSTR(u"Overlay.Thread"), CComBSTR(u"0"));
  CComBSTR uyvy(u"UYVY");
  CG_VIDEO_PROPS video{25.0, uyvy, 320, 240, eCGI_Progressive, 0, 0};
  ASSERT_HR(S_OK, other->SetVideoProperties(&video));
  CComBSTR otherId;
  ASSERT_HR(S_OK, other->AddNewItem(CComBSTR(corvane::win::ToUtf16(png).c_str()), 40, 40, 0, 1, &otherId));
  ASSERT_HR(S_OK, other->MixingStart());
  ASSERT_HR(S_OK, other->DoMixingOnMemory(picture.data(), 1, 0.0));
  other->MixingStop();
  ASSERT_NE(original, picture) << "the title is on the frame";
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), bytes.begin())) << "the filter's first sample";
}

// The frame times the generator runs with.
class FrameTimes : public CRefCounted<FrameTimes, IZrCharGenCallback> {
 public:
  STDMETHOD(OnFrame)(LONGLONG, DOUBLE time, LONG, LONG) override {
    std::lock_guard lock(mutex);
    times.push_back(time);
    return S_OK;
  }
  STDMETHOD(OnEndOfClip)(LONGLONG, BSTR) override { return S_OK; }
  STDMETHOD(OnTransitionDone)(LONGLONG, BSTR, VARIANT_BOOL) override { return S_OK; }
  STDMETHOD(OnFlashCallback)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  std::vector<double> Sorted() {
    std::lock_guard lock(mutex);
    std::vector<double> out = times;
    std::sort(out.begin(), out.end());
    return out;
  }
  std::mutex mutex;
  std::vector<double> times;
};

// SetTimeOffset(x, 1) puts the next sample at x and keeps the step of the samples after it.
TEST_F(CharGenFilterTest, AStreamTimeOffsetGivesTheNextSampleItsTime) {
  Set(u"OnFrameEvent.Enabled", u"1");
  CComPtr<FrameTimes> times = FrameTimes::Make();
  ASSERT_HR(S_OK, cg_->AddCallback(times, 1));
  Build(Media("h264_aac.mp4"));
  ASSERT_HR(S_OK, cg_->SetTimeOffset(7.5, 1));
  RunToEnd();
  ASSERT_TRUE(corvane::test::Eventually([&] { return times->Sorted().size() == 100; }));
  const std::vector<double> got = times->Sorted();
  EXPECT_NEAR(7.5, got[0], 1e-6);
  EXPECT_NEAR(7.54, got[1], 1e-6);
  EXPECT_NEAR(7.5 + 99 * 0.04, got[99], 1e-6);
  ASSERT_HR(S_OK, cg_->RemoveCallback(times));
}

// Run from stopped starts the generator once, pause to run not again, stop stops it once.
TEST_F(CharGenFilterTest, StateChangesStartAndStopOnce) {
  const std::string png = (Dir() / "logo.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=white:s=16x16,format=rgba "
                                        "-frames:v 1 '" + png + "'"));
  CComBSTR id;
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(corvane::win::ToUtf16(png).c_str()), 4, 4, 0, 1, &id));
  Build(Media("h264_aac.mp4"));
  corvane::test::LogCapture log;
  RunToEnd();
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(1u, log.Matching(u"CCoCharGen::OnStart()").size());
  EXPECT_EQ(0u, log.Matching(u"CLOSE (OnStop)").size());
  ASSERT_HR(S_OK, control_->Stop());
  EXPECT_EQ(1u, log.Matching(u"CLOSE (OnStop)").size());
}

// A clip with subtitles beside it shows them as "SRT-Auto" on start; a second start replaces them.
TEST_F(CharGenFilterTest, SubtitlesBesideTheSourceFileAreShown) {
  const std::filesystem::path clip = Dir() / "clip.mov";
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 1 "
                                        "-c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'"));
  {
    std::ofstream srt(Dir() / "clip.srt");
    srt << "1\n00:00:00,000 --> 00:00:05,000\nHello\n\n";
  }
  Build(clip);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    RunToEnd();
    ASSERT_HR(S_OK, control_->Stop());
    LONG count = 0;
    ASSERT_HR(S_OK, cg_->GetItemsCount(&count));
    ASSERT_EQ(1, count);
    CComBSTR id;
    ASSERT_HR(S_OK, cg_->GetItem(0, &id));
    EXPECT_EQ(0, _wcsicmp(u"SRT-Auto", id));
  }
}

// "3d-view" "side": a side-by-side input is worked on as its left half.
TEST_F(CharGenFilterTest, SideBySideInputWorksOnHalfTheWidth) {
  Set(u"3d-view", u"side");
  const std::filesystem::path clip = Dir() / "side.mp4";
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x120:rate=25 -t 0.2 "
                                        "-c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'"));
  Build(clip);
  CG_VIDEO_PROPS set{}, origin{};
  ASSERT_HR(S_OK, cg_->GetVideoProperties(&set, &origin));
  EXPECT_EQ(320, set.nWidth);
  EXPECT_EQ(120, set.nHeight);
  EXPECT_EQ(320, cg_->InputPin()->ViewOffset());
  SysFreeString(set.bsColorSpace);
  SysFreeString(origin.bsColorSpace);
}

// A stereo input holds its second view beside or below the first in the same buffer: each title is
// drawn into both, its picture and its background alike.
TEST_F(CharGenFilterTest, BothViewsOfAStereoInputGetTheTitles) {
  struct Case {
    const char16_t* view;
    LONG width, height;  // of the whole picture
    LONG dx, dy;         // from the first view to the second
  } cases[] = {
      {u"side", 640, 120, 320, 0},
      {u"top", 320, 240, 0, 120},
  };
  const std::string transparent = (Dir() / "clear.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=black@0.0:s=16x16,format=rgba "
                                        "-frames:v 1 '" + transparent + "'"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.view, c.view + 3));
    // A generator and graph of its own for each case.
    if (control_) control_->Stop();
    control_.Release();
    events_.Release();
    graph_.Release();
    cg_->Release();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    Set(u"Overlay.Thread", u"0");
    Set(u"3d-view", c.view);
    const std::filesystem::path clip =
        Clip(std::string("stereo_") + (c.dx ? "side" : "top") + ".mp4",
             "color=c=black:s=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":r=25 -t 0.2");
    AddSquare(10, 10, false);
    CComBSTR backed;
    ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(corvane::win::ToUtf16(transparent).c_str()), 40, 10, 0, 1, &backed));
    CG_ITEM_PROPS props = ItemProps(backed);
    props.nBackColor = static_cast<LONG>(0xFFFFFFFFu);  // opaque white
    ASSERT_HR(S_OK, cg_->SetItemBaseProps(backed, &props, 0));
    Build(clip);
    RunToEnd();
    const std::vector<uint8_t> bytes = sink_->Bytes();
    ASSERT_GE(bytes.size(), size_t(c.width) * c.height * 2);
    for (const POINT at : {POINT{12, 12}, POINT{44, 12}}) {
      EXPECT_GE(LumaAt(bytes, 0, c.width, at.x, at.y), 230) << "first view at " << at.x;
      EXPECT_GE(LumaAt(bytes, 0, c.width, at.x + c.dx, at.y + c.dy), 230) << "second view at " << at.x;
    }
    EXPECT_LE(LumaAt(bytes, 0, c.width, 80 + c.dx, 12 + c.dy), 20) << "nothing else drawn";
  }
}

// With an output rectangle a stereo input's second view is squeezed over the background as the
// first: an input whose two views are alike leaves with two alike views.
TEST_F(CharGenFilterTest, AnOutputRectangleSqueezesBothViewsOfAStereoInput) {
  Set(u"3d-view", u"side");
  const std::filesystem::path clip = Clip("stereo_rect.mp4", "color=c=gray:s=640x120:r=25 -t 0.2");
  const RECT target{40, 20, 200, 100};
  ASSERT_HR(S_OK, cg_->SetVideoOutputRectWithDelay(nullptr, const_cast<RECT*>(&target), 0xFFFF0000, 0, 0, 0));
  Build(clip);
  RunToEnd();
  const std::vector<uint8_t> bytes = sink_->Bytes();
  const size_t frame = 640 * 120 * 2;
  ASSERT_GE(bytes.size(), frame);
  EXPECT_NEAR(41, LumaAt(bytes, 0, 640, 10, 10), 2) << "the blue background";
  EXPECT_GE(LumaAt(bytes, 0, 640, 100, 60), 100) << "the grey video inside";
  for (size_t at = 0; at + frame <= bytes.size(); at += frame)
    for (LONG y = 0; y < 120; ++y) {
      const uint8_t* row = &bytes[at + static_cast<size_t>(y) * 640 * 2];
      ASSERT_TRUE(std::equal(row, row + 640, row + 640)) << "frame " << at / frame << " row " << y;
    }
}

// Leaving the graph takes the filter out of it and its pins off their neighbours.
TEST_F(CharGenFilterTest, StateChangesAndGraphMembership) {
  Build(Media("h264_aac.mp4"));
  FILTER_STATE state = State_Running;
  ASSERT_HR(S_OK, cg_->GetState(0, &state));
  EXPECT_EQ(State_Stopped, state);
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  ASSERT_HR(S_OK, cg_->GetState(0, &state));
  EXPECT_EQ(State_Paused, state);
  EXPECT_HR(VFW_E_NOT_STOPPED, cg_->UseExtraBuffer(0)) << "the mode changes only while stopped";
  ASSERT_HR(S_OK, control_->Stop());
  ASSERT_HR(S_OK, graph_->RemoveFilter(cg_));
  FILTER_INFO info{};
  ASSERT_HR(S_OK, cg_->QueryFilterInfo(&info));
  EXPECT_EQ(nullptr, info.pGraph);
  EXPECT_FALSE(cg_->InputPin()->IsConnected()) << "leaving the graph disconnects the pins";
}

TEST_F(CharGenFilterTest, InputTypesAcceptedAndRefused) {
  struct Case {
    DWORD code;
    LONG width;
    WORD bits;
    bool accepted;
  };
  const Case cases[] = {
      {FourCC('U', 'Y', 'V', 'Y'), 320, 16, true},  {FourCC('Y', 'U', 'Y', '2'), 320, 16, true},
      {FourCC('Y', 'U', 'Y', '2'), 321, 16, false}, {FourCC('I', '4', '2', '0'), 320, 12, false},
      {0xE436EB7B /* RGB565 */, 320, 16, false},    {0x773C9AC0 /* ARGB32 */, 321, 32, true},
      {FourCC('N', 'V', '1', '2'), 320, 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const CDSMediaType type = VideoType(c.code, c.width, 240, c.bits);
    EXPECT_HR(c.accepted ? S_OK : S_FALSE, In()->QueryAccept(&type));
  }
}

TEST_F(CharGenFilterTest, FormatAndBufferMethods) {
  CComBSTR nv12(u"NV12");
  CG_VIDEO_PROPS props{25.0, nv12, 320, 240, eCGI_Progressive, 0, 0};
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, cg_->SetVideoProperties(&props));

  LONG mode = -1;
  EXPECT_HR(S_OK, cg_->IsUseExtraBuffer(&mode)) << "the generator's default";
  EXPECT_EQ(1, mode);
  EXPECT_HR(S_FALSE, cg_->UseExtraBuffer(1)) << "the current mode";
  EXPECT_HR(S_OK, cg_->UseExtraBuffer(0));
  EXPECT_HR(S_FALSE, cg_->IsUseExtraBuffer(&mode));
  EXPECT_EQ(0, mode);

  // A set colour space narrows what the input takes.
  CComBSTR yuy2(u"YUY2");
  props.bsColorSpace = yuy2;
  ASSERT_HR(S_OK, cg_->SetVideoProperties(&props));
  const CDSMediaType uyvy = VideoType(FourCC('U', 'Y', 'V', 'Y'), 320, 240, 16);
  EXPECT_HR(S_FALSE, In()->QueryAccept(&uyvy));
  CG_VIDEO_PROPS set{}, origin{};
  ASSERT_HR(S_OK, cg_->GetVideoProperties(&set, &origin));
  EXPECT_EQ(u"YUY2", std::u16string(set.bsColorSpace));
  EXPECT_EQ(320, set.nWidth);
  EXPECT_DOUBLE_EQ(25.0, set.dblFPS);
  EXPECT_EQ(nullptr, origin.bsColorSpace) << "no input connection";
  SysFreeString(set.bsColorSpace);

  // A rate whose frame lasts less than one unit reads back as 0, and "Any" is logged as done.
  corvane::test::LogCapture log;
  CComBSTR any(u"Any");
  props.bsColorSpace = any;
  props.dblFPS = 30000000.0;
  ASSERT_HR(S_OK, cg_->SetVideoProperties(&props));
  ASSERT_HR(S_OK, cg_->GetVideoProperties(&set, nullptr));
  EXPECT_DOUBLE_EQ(0.0, set.dblFPS);
  SysFreeString(set.bsColorSpace);
  ASSERT_HR(S_OK, cg_->SetVideoProperties(nullptr));
  EXPECT_EQ(2u, log.Matching(u"CCoCharGen::SetVideoProperties() - OK").size()) << "a record, and none";
}

// The connected record of GetVideoProperties.
TEST_F(CharGenFilterTest, ConnectedInputProperties) {
  Set(u"ExtraBuffer.Mode", u"0");
  Build(Media("h264_aac.mp4"));
  CG_VIDEO_PROPS origin{};
  ASSERT_HR(S_OK, cg_->GetVideoProperties(nullptr, &origin));
  EXPECT_EQ(u"UYVY", std::u16string(origin.bsColorSpace));
  EXPECT_EQ(320, origin.nWidth);
  EXPECT_EQ(240, origin.nHeight);
  EXPECT_DOUBLE_EQ(25.0, origin.dblFPS);
  EXPECT_EQ(eCGI_Progressive, origin.eInterlace);
  SysFreeString(origin.bsColorSpace);
  CComBSTR saved;
  ASSERT_HR(S_OK, cg_->SaveToXMLStringParam(&saved, 0, CComBSTR(u"video-props")));
  const std::u16string text(saved.m_str ? saved.m_str : u"");
  EXPECT_NE(text.npos, text.find(u" width='320' height='240'")) << corvane::win::ToUtf8(text);
}

// The filter in both categories with its merit and pins for video of any subtype; removed again.
TEST_F(CharGenFilterTest, RegistrationListsTheFilterInBothCategories) {
  WCHAR clsid[64];
  StringFromGUID2(CLSID_CoZrCharGen, clsid, 64);
  const std::u16string key = std::u16string(u"CLSID\\") + clsid;
  EXPECT_HR(E_FAIL, CCoCharGen::FilterRegister(true)) << "no class key with a name";
  const std::u16string name = u"Corvane Character Generator";
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, name.c_str(),
                                           static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR))));
  ASSERT_HR(S_OK, CCoCharGen::FilterRegister(true));
  for (const GUID& category : {CLSID_LegacyAmFilterCategory, kMakerCategory}) {
    const auto filters = corvane::dshow::FiltersInCategory(category);
    auto it = std::find_if(filters.begin(), filters.end(),
                           [](const auto& f) { return IsEqualGUID(f.clsid, CLSID_CoZrCharGen); });
    ASSERT_NE(filters.end(), it);
    EXPECT_EQ(name, it->friendlyName);
    EXPECT_EQ(0x200000u, it->merit);
    const corvane::dshow::MediaTypePair video{MEDIATYPE_Video, GUID_NULL};
    EXPECT_EQ(std::vector<corvane::dshow::MediaTypePair>{video}, it->inputTypes);
    EXPECT_EQ(std::vector<corvane::dshow::MediaTypePair>{video}, it->outputTypes);
  }
  ASSERT_HR(S_OK, CCoCharGen::FilterRegister(false));
  for (const GUID& category : {CLSID_LegacyAmFilterCategory, kMakerCategory})
    for (const auto& f : corvane::dshow::FiltersInCategory(category)) EXPECT_FALSE(IsEqualGUID(f.clsid, CLSID_CoZrCharGen));
  EXPECT_HR(S_OK, CCoCharGen::FilterRegister(false)) << "a filter that is not registered counts as removed";
}

// With "ChangeResolution.UpdateCG" a new input format re-creates the items at their fractions of
// the frame: a 1920 x 1080 input replaced by a 1280 x 720 one moves the square from (480, 540) to
// (320, 360), where the new frames show it. Without the setting the item keeps its pixels.
TEST_F(CharGenFilterTest, ANewInputSizeRecreatesTheItemsAtTheirFractions) {
  for (const bool update : {true, false}) {
    SCOPED_TRACE(update);
    TearDown();
    SetUp();
    const std::filesystem::path large = Clip("large.mp4", "color=c=black:s=1920x1080:r=25 -t 0.2");
    const std::filesystem::path small = Clip("small.mp4", "color=c=black:s=1280x720:r=25 -t 0.2");
    Set(u"ChangeResolution.UpdateCG", update ? u"1" : u"0");
    Build(large);
    const CComBSTR id = AddSquare(0.25, 0.5, true);
    ASSERT_EQ(480, ItemProps(id).ptPos.x);
    ASSERT_EQ(540, ItemProps(id).ptPos.y);
    RemoveUpstream();
    ConnectSource(small);
    ASSERT_EQ(1280, ConnectionWidth(sink_->InputPin())) << "the sink follows the new format";
    LONG count = 0;
    ASSERT_HR(S_OK, cg_->GetItemsCount(&count));
    EXPECT_EQ(1, count);
    const CG_ITEM_PROPS props = ItemProps(id);
    EXPECT_EQ(update ? 320 : 480, props.ptPos.x);
    EXPECT_EQ(update ? 360 : 540, props.ptPos.y);
    if (!update) continue;
    EXPECT_NEAR(16.0 * 720 / 1080, props.szItem.cx, 1.0) << "sizes follow as fractions too";
    RunToEnd();
    const std::vector<uint8_t> bytes = sink_->Bytes();
    ASSERT_EQ(5u * 1280 * 720 * 2, bytes.size());
    EXPECT_GE(LumaAt(bytes, 0, 1280, 324, 364), 230) << "the square at its new place";
    EXPECT_EQ(16, LumaAt(bytes, 0, 1280, 484, 544)) << "and not at its old one";
  }
}

// A new format while paused reaches the downstream pin on the connections the pins keep: a
// downstream pin that takes it gets the type and the output's allocator is renewed for the new
// frame size; one that refuses leaves both connections with their previous type.
TEST_F(CharGenFilterTest, AFormatChangeWhilePausedKeepsTheConnections) {
  struct Case {
    const char* name;
    DWORD code;
    HRESULT result;
    LONG width;  // of every connection afterwards
  };
  const Case cases[] = {
      {"taken", FourCC('U', 'Y', 'V', 'Y'), S_OK, 640},
      {"refused", FourCC('Y', 'U', 'Y', '2'), VFW_E_TYPE_NOT_ACCEPTED, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Graph();
    ConnectSource(Media("h264_aac.mp4"));
    // Downstream a second generator that takes UYVY only.
    CComObject<CCoCharGen>* next = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&next));
    CComPtr<IBaseFilter> hold(next);
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, 320, 240, eCGI_Progressive, 0, 0};
    ASSERT_HR(S_OK, next->SetVideoProperties(&video));
    ASSERT_HR(S_OK, graph_->AddFilter(next, u"next"));
    ASSERT_HR(S_OK, graph_->ConnectDirect(Out(), next->InputPin(), nullptr));
    // `next` pauses only with both pins connected: its output goes to a pin that takes any
    // connection in any state, so that the new type passes `next` on to it when taken.
    CDSMediaType first;
    ASSERT_HR(S_OK, next->InputPin()->ConnectionMediaType(&first));
    CComPtr<CDownPin> down = CDownPin::Make(first);
    ASSERT_HR(S_OK, next->OutputPin()->Connect(down, &first));
    // Both paused: a connected input takes a new type from its peer only while not stopped.
    ASSERT_HR(S_OK, next->Pause());
    ASSERT_HR(S_OK, cg_->Pause());
    CComPtr<IPin> upstream;
    ASSERT_HR(S_OK, In()->ConnectedTo(&upstream));
    corvane::test::LogCapture log;
    const CDSMediaType type = VideoType(c.code, 640, 480, 16);
    EXPECT_HR(c.result, In()->ReceiveConnection(upstream, &type));
    EXPECT_EQ(c.width, ConnectionWidth(In()));
    EXPECT_EQ(c.width, ConnectionWidth(Out()));
    EXPECT_EQ(c.width, ConnectionWidth(next->InputPin()));
    EXPECT_EQ(c.width, ConnectionWidth(next->OutputPin())) << "the type goes on through `next`";
    CComPtr<IPin> still;
    EXPECT_HR(S_OK, In()->ConnectedTo(&still)) << "the input keeps its upstream pin";
    ALLOCATOR_PROPERTIES props{};
    ASSERT_TRUE(cg_->OutputPin()->Allocator());
    ASSERT_HR(S_OK, cg_->OutputPin()->Allocator()->GetProperties(&props));
    EXPECT_GE(props.cbBuffer, c.width * (c.width * 3 / 4) * 2) << "a frame of the connection's size";
    EXPECT_EQ(c.result == S_OK ? 0u : 1u, log.Matching(u"Dynamic reconnection failed").size());
    ASSERT_HR(S_OK, cg_->Stop());
    ASSERT_HR(S_OK, next->Stop());
    ASSERT_HR(S_OK, next->OutputPin()->Disconnect());
    down->Disconnect();  // the pin holds its peer
  }
}

// "ExtraBuffer.Mode" 2 draws on a copy of each sample and puts it back; an output rectangle squeezes
// the video into the target over the black background, under the items or, topmost, over them.
TEST_F(CharGenFilterTest, TheOutputRectangleSqueezesTheVideo) {
  const std::filesystem::path clip = Media("h264_aac.mp4");
  const std::string raw = (Dir() / "quarter.uyvy").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -i '" + clip.string() +
                                        "' -frames:v 1 -vf scale=160:120 -pix_fmt uyvy422 -f rawvideo '" + raw + "'"));
  std::ifstream file(raw, std::ios::binary);
  const std::vector<uint8_t> quarter((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(160u * 120 * 2, quarter.size());
  for (const LONG topmost : {0, 1}) {
    SCOPED_TRACE(topmost);
    TearDown();
    SetUp();
    Set(u"ExtraBuffer.Mode", u"2");
    Build(clip);
    AddSquare(8, 8, false);
    RECT target{0, 0, 160, 120};
    ASSERT_HR(S_OK, cg_->SetVideoOutputRect(nullptr, &target, 0, topmost));
    RunToEnd();
    const std::vector<uint8_t> bytes = sink_->Bytes();
    ASSERT_EQ(100u * 320 * 240 * 2, bytes.size());
    int outside = 0;
    double difference = 0;
    int compared = 0;
    for (LONG y = 0; y < 240; ++y)
      for (LONG x = 0; x < 320; ++x) {
        const int luma = LumaAt(bytes, 0, 320, x, y);
        if (x >= 160 || y >= 120) {
          outside += luma != 16;
        } else if (x >= 24 || y >= 24) {
          difference += std::abs(luma - LumaAt(quarter, 0, 160, x, y));
          ++compared;
        }
      }
    EXPECT_EQ(0, outside) << "the background around the target";
    EXPECT_LT(difference / compared, 4.0) << "the video scaled into the target";
    const int square = LumaAt(bytes, 0, 320, 12, 12);
    if (topmost)
      EXPECT_LT(std::abs(square - LumaAt(quarter, 0, 160, 12, 12)), 24) << "the video over the square";
    else
      EXPECT_GE(square, 230) << "the square over the video";
  }
}

// The first sample without a length gets the frame size and is drawn on; once a sample with a
// length has come, an empty one passes as it is.
TEST_F(CharGenFilterTest, AnEmptySampleGetsTheFrameSizeOnlyFirst) {
  Set(u"ExtraBuffer.Mode", u"0");
  Build(Media("h264_aac.mp4"));
  AddSquare(8, 8, false);
  ASSERT_HR(S_OK, cg_->Run(0));
  ASSERT_HR(S_OK, sinkFilter_->Run(0));
  IMemAllocator* allocator = cg_->InputPin()->Allocator();
  ASSERT_TRUE(allocator);
  CComQIPtr<IMemInputPin> input(In());
  corvane::test::LogCapture log;
  const LONG frame = 320 * 240 * 2;
  for (const LONG length : {0, frame, 0}) {
    CComPtr<IMediaSample> sample;
    ASSERT_HR(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    for (LONG i = 0; i < frame; i += 2) data[i] = 0x80, data[i + 1] = 0x10;
    sample->SetActualDataLength(length);
    ASSERT_HR(S_OK, input->Receive(sample));
  }
  ASSERT_HR(S_OK, sinkFilter_->Stop());
  ASSERT_HR(S_OK, cg_->Stop());
  const std::vector<uint8_t> bytes = sink_->Bytes();
  ASSERT_EQ(3u, sink_->Samples().size());
  ASSERT_EQ(2u * frame, bytes.size()) << "the last sample came empty";
  EXPECT_GE(LumaAt(bytes, 0, 320, 12, 12), 230) << "the first sample was drawn on";
  const std::vector<std::u16string> warnings = log.Matching(u"ZERO ACTUAL LENGTH");
  ASSERT_EQ(1u, warnings.size());
  EXPECT_NE(std::u16string::npos, warnings[0].find(u"Set:153600"));
}

// A connection-point sink that holds its first event until let go and notes the items named.
class GatedSink : public CRefCounted<GatedSink, IDispatch> {
 public:
  GatedSink() : entered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), gate_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~GatedSink() {
    CloseHandle(entered_);
    CloseHandle(gate_);
  }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    SetEvent(entered_);
    WaitForSingleObject(gate_, 10000);
    std::lock_guard lock(mutex_);
    // Arguments come last first.
    if (params && params->cArgs >= 1 && params->rgvarg[params->cArgs - 1].vt == VT_BSTR)
      heard_.push_back(params->rgvarg[params->cArgs - 1].bstrVal);
    return S_OK;
  }
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IZrCharGenEvents)) return Answer(static_cast<IDispatch*>(this), ppv);
    return E_NOINTERFACE;
  }
  bool WaitEntered() { return WaitForSingleObject(entered_, 10000) == WAIT_OBJECT_0; }
  void Open() { SetEvent(gate_); }
  std::vector<std::u16string> Heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  HANDLE entered_, gate_;
  std::mutex mutex_;
  std::vector<std::u16string> heard_;
};

// Events queued while the filter leaves its graph never reach the sinks; later ones do.
TEST_F(CharGenFilterTest, LeavingTheGraphDropsQueuedEvents) {
  Graph();
  // Firing on as a start turns it on: without connected pins the filter itself cannot pause, and
  // the graph stays stopped, so its going does not stop the generator either.
  cg_->EventsEnable(true);
  CComPtr<GatedSink> sink = GatedSink::Make();
  CComQIPtr<IConnectionPointContainer> container(cg_->GetUnknown());
  CComPtr<IConnectionPoint> point;
  ASSERT_HR(S_OK, container->FindConnectionPoint(IID_IZrCharGenEvents, &point));
  // The events window belongs to the advising thread, which pumps its messages until the end.
  DWORD cookie = 0;
  HRESULT advised = E_FAIL;
  std::atomic<bool> pumping{true}, ready{false};
  std::thread window([&] {
    advised = point->Advise(sink, &cookie);
    ready.store(true);
    MSG msg;
    while (pumping.load()) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(1);
    }
  });
  struct Stop {
    std::atomic<bool>& pumping;
    std::thread& window;
    ~Stop() {
      pumping.store(false);
      window.join();
    }
  } stop{pumping, window};
  ASSERT_TRUE(corvane::test::Eventually([&] { return ready.load(); }));
  ASSERT_HR(S_OK, advised);
  const auto raise = [&](const char16_t* id) { cg_->Put_OnCGEvent(CComBSTR(id), CComBSTR(u"Test"), nullptr); };
  raise(u"first");
  ASSERT_TRUE(sink->WaitEntered());
  raise(u"queued-1");
  raise(u"queued-2");
  ASSERT_HR(S_OK, graph_->RemoveFilter(cg_));
  sink->Open();
  raise(u"after");
  ASSERT_TRUE(corvane::test::Eventually([&] { return sink->Heard().size() >= 2; }));
  EXPECT_EQ((std::vector<std::u16string>{u"first", u"after"}), sink->Heard());
  ASSERT_HR(S_OK, point->Unadvise(cookie));
  ASSERT_HR(S_OK, cg_->Stop());
}

// UseExtraBuffer in a graph connects the output again: mode 1 gives it an allocator of its own,
// mode 0 the one the samples come in; the frames pass unchanged either way.
TEST_F(CharGenFilterTest, UseExtraBufferReconnectsTheOutput) {
  const std::filesystem::path clip = Media("h264_aac.mp4");
  const std::vector<std::string> expected = corvane::test::dshow::FfmpegFrameMd5(clip, "uyvy422");
  Set(u"ExtraBuffer.Mode", u"0");
  Build(clip);
  ASSERT_EQ(cg_->InputPin()->Allocator(), cg_->OutputPin()->Allocator());
  ASSERT_HR(S_OK, cg_->UseExtraBuffer(1));
  EXPECT_TRUE(cg_->OutputPin()->IsOwnAllocator());
  EXPECT_NE(cg_->InputPin()->Allocator(), cg_->OutputPin()->Allocator());
  RunToEnd();
  EXPECT_EQ(expected, SinkMd5s());
  ASSERT_HR(S_OK, control_->Stop());
  ASSERT_HR(S_OK, cg_->UseExtraBuffer(0));
  EXPECT_EQ(cg_->InputPin()->Allocator(), cg_->OutputPin()->Allocator());
}

// A reconnection that the downstream pin refuses leaves the connections as they were: the mode
// or the colour space is not taken and the frames go on through the previous connection.
TEST_F(CharGenFilterTest, ARefusedReconnectionKeepsThePreviousConnection) {
  struct Case {
    const char* name;
    std::function<HRESULT(CCoCharGen*)> call;
    bool sameAllocator;  // only the output was connected again
  };
  const Case cases[] = {
      {"UseExtraBuffer", [](CCoCharGen* cg) { return cg->UseExtraBuffer(1); }, true},
      {"SetVideoProperties",
       [](CCoCharGen* cg) {
         CComBSTR uyvy(u"UYVY");
         CG_VIDEO_PROPS video{25.0, uyvy, 320, 240, eCGI_Progressive, 0, 0};
         return cg->SetVideoProperties(&video);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Set(u"ExtraBuffer.Mode", u"0");
    CRefusingSink* sink = nullptr;
    CComPtr<IBaseFilter> sinkFilter = CRefusingSink::Create(&sink);
    Build(Media("h264_aac.mp4"), sinkFilter);
    IMemAllocator* shared = cg_->OutputPin()->Allocator();
    sink->refusals = 1;
    EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, c.call(cg_));
    EXPECT_EQ(0, sink->refusals.load()) << "the refusal came from the sink";
    EXPECT_TRUE(cg_->InputPin()->IsConnected());
    EXPECT_TRUE(cg_->OutputPin()->IsConnected());
    if (c.sameAllocator) {
      EXPECT_EQ(shared, cg_->OutputPin()->Allocator()) << "the previous allocator";
    }
    EXPECT_EQ(cg_->InputPin()->Allocator(), cg_->OutputPin()->Allocator()) << "still in place";
    LONG mode = -1;
    EXPECT_HR(S_FALSE, cg_->IsUseExtraBuffer(&mode));
    CG_VIDEO_PROPS set{};
    ASSERT_HR(S_OK, cg_->GetVideoProperties(&set, nullptr));
    EXPECT_EQ(u"Any", std::u16string(set.bsColorSpace));
    SysFreeString(set.bsColorSpace);
    RunToEnd();
    EXPECT_EQ(100, sink->rendered.load());
  }
}

// A sample that brings a new media type reaches the downstream pin with it, drawn in place or
// through the copy of "ExtraBuffer.Mode" 1, and the output's type follows it.
TEST_F(CharGenFilterTest, ASampleTypeReachesTheDownstreamPin) {
  for (const char16_t* mode : {u"0", u"1"}) {
    SCOPED_TRACE(corvane::win::ToUtf8(mode));
    TearDown();
    SetUp();
    Set(u"ExtraBuffer.Mode", mode);
    CRefusingSink* sink = nullptr;
    CComPtr<IBaseFilter> sinkFilter = CRefusingSink::Create(&sink);
    Build(Media("h264_aac.mp4"), sinkFilter);
    CDSMediaType before;
    ASSERT_HR(S_OK, Out()->ConnectionMediaType(&before));
    ASSERT_FALSE(GuidEqual(FORMAT_VideoInfo, before.formattype)) << "the decoder's type is another";
    ASSERT_HR(S_OK, cg_->Run(0));
    ASSERT_HR(S_OK, sinkFilter->Run(0));
    CComPtr<IMediaSample> sample;
    ASSERT_HR(S_OK, cg_->InputPin()->Allocator()->GetBuffer(&sample, nullptr, nullptr, 0));
    sample->SetActualDataLength(320 * 240 * 2);
    const CDSMediaType type = VideoType(FourCC('U', 'Y', 'V', 'Y'), 320, 240, 16);
    ASSERT_HR(S_OK, sample->SetMediaType(const_cast<CDSMediaType*>(&type)));
    ASSERT_HR(S_OK, CComQIPtr<IMemInputPin>(In())->Receive(sample));
    ASSERT_HR(S_OK, sinkFilter->Stop());
    ASSERT_HR(S_OK, cg_->Stop());
    EXPECT_EQ(1, sink->rendered.load());
    EXPECT_EQ(1, sink->typed.load());
    CDSMediaType after;
    ASSERT_HR(S_OK, Out()->ConnectionMediaType(&after));
    EXPECT_TRUE(GuidEqual(FORMAT_VideoInfo, after.formattype));
  }
}

}  // namespace

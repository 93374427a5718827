// The generator as an in-place DirectShow filter: graphs of the FFmpeg source and decoder, the
// generator and a recording sink on an ffmpeg clip; the pins' type test, the format and buffer
// methods, the time offset and the registration in the filter categories.
#include <cstring>
#include <fstream>
#include <iterator>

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
  // Source and decoder of the clip, the generator, then the sink taking UYVY.
  void Build(const std::filesystem::path& clip) {
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph_)));
    control_ = graph_;
    events_ = graph_;
    CComQIPtr<IMediaFilter>(graph_)->SetSyncSource(nullptr);
    CComPtr<IBaseFilter> source;
    ASSERT_HR(S_OK, graph_->AddSourceFilter(corvane::win::ToUtf16(clip.string()).c_str(), u"source", &source));
    ASSERT_HR(S_OK, graph_->AddFilter(cg_, u"generator"));
    CComPtr<IPin> out = corvane::test::dshow::OutputPin(source, MEDIATYPE_Video);
    ASSERT_TRUE(out);
    ASSERT_HR(S_OK, graph_->Connect(out, In()));
    sinkFilter_ = CTestSink::Create({MEDIASUBTYPE_UYVY}, &sink_, true);
    ASSERT_HR(S_OK, graph_->AddFilter(sinkFilter_, u"sink"));
    ASSERT_HR(S_OK, graph_->ConnectDirect(Out(), sink_->InputPin(), nullptr));
  }
  void RunToEnd() {
    ASSERT_HR(S_OK, control_->Run());
    ASSERT_EQ(EC_COMPLETE, corvane::test::dshow::WaitForCompletion(events_, 60000));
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

}  // namespace

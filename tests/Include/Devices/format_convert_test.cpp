// The conversion of decoded frames to a client's format: when a frame passes unchanged, is
// relabelled or goes through a converter; the output format a request resolves to; the props list
// the converter is given; which converter is made and when it is dropped; frames the converter
// buffers or fails on. A fake converter records its calls; one case runs the frame factory's own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Base/VxModule.h"
#include "Devices/VxFormatConvert.h"
#include "LogCapture.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"
#include "support/FakeProps.h"
#include "support/Support.h"

namespace {
using corvane::test::FakeQvFrame;
using corvane::test::FakeQvProps;

// A frame that only carries its format; it records the text of the last relabelling.
class FakeFrame : public CRefCounted<FakeFrame, FakeQvFrame> {
 public:
  explicit FakeFrame(const VX_AV_PROPS& props, bool offersVxFrame = true)
      : props_(props), offersVxFrame_(offersVxFrame) {}
  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* props, LONG* samples) override {
    *props = props_;
    if (samples) *samples = 0;
    return S_OK;
  }
  STDMETHOD(QvAVPropsSet)(VX_AV_PROPS* props, BSTR text) override {
    props_ = *props;
    relabel_ = text ? text : u"";
    return S_OK;
  }
  VX_AV_PROPS props_;
  std::u16string relabel_;
  bool offersVxFrame_;

 protected:
  // Stands in for the factory's private frame interface.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    return offersVxFrame_ && IsEqualIID(riid, IID_IVxFrame_I) ? Answer(static_cast<IQvFrame*>(this), ppv) : E_NOINTERFACE;
  }
};

// What a fake converter was asked.
struct ConvertCall {
  bool input;
  VX_AV_PROPS output;
  std::u16string props;
};

// A converter that hands out `perCall` frames for each input (the first with the input, the rest
// drained), none while `buffering`, and fails with `fail` when set. It answers IQvProps and
// records what is set on it.
class FakeConverter : public CRefCounted<FakeConverter, IQvConverter, FakeQvProps> {
 public:
  STDMETHOD(ConverterFrameConvert)(BSTR line, IQvFrame* in, VX_AV_PROPS* out, IQvFrame** made, LONG* rest,
                                   BSTR props) override {
    lines_.push_back(line ? line : u"");
    calls_.push_back({in != nullptr, *out, props ? props : u""});
    if (fail_) return fail_;
    if (in) pending_ = buffering_ ? 0 : perCall_;
    if (pending_ > 0) {
      --pending_;
      *made = FakeFrame::Make(*out, !bare_).Detach();
    }
    *rest = pending_;
    return S_OK;
  }
  STDMETHOD(ConverterReset)(BSTR) override { return S_OK; }
  STDMETHOD(PropsSet)(BSTR key, BSTR value) override {
    set_.emplace_back(key, value ? value : u"");
    return S_OK;
  }
  std::vector<std::u16string> lines_;
  std::vector<ConvertCall> calls_;
  std::vector<std::pair<std::u16string, std::u16string>> set_;
  LONG perCall_ = 1, pending_ = 0;
  bool buffering_ = false, bare_ = false;
  HRESULT fail_ = S_OK;
};

VX_AV_PROPS Source() {
  VX_AV_PROPS p{};
  p.vidProps.fccType = eQvCC_UYVY;
  p.vidProps.nWidth = 1920;
  p.vidProps.nHeight = 1080;
  p.vidProps.nRowBytes = 3840;
  p.vidProps.eInterlace = eVxI_Progressive;
  p.vidProps.nAspectX = 16;
  p.vidProps.nAspectY = 9;
  p.vidProps.dblRate = 25.0;
  p.audProps = {2, 48000, 16, 0};
  return p;
}

// A request for a smaller picture of the source.
VX_AV_PROPS Smaller() {
  VX_AV_PROPS p{};
  p.vidProps.nWidth = 1280;
  p.vidProps.nHeight = 720;
  return p;
}

class FormatConvertTest : public ::testing::Test {
 protected:
  FormatConvertTest()
      : convert_("CCoVxFile",
                 [this](LPCWSTR key, CComBSTR& value) {
                   const auto it = settings_.find(key);
                   if (it == settings_.end()) return false;
                   value = it->second.c_str();
                   return true;
                 },
                 [this](REFCLSID clsid, IQvConverter** out) {
                   made_.push_back(clsid);
                   if (IsEqualCLSID(clsid, CLSID_QvNvMediaConverter) && !mediaAvailable_) return REGDB_E_CLASSNOTREG;
                   if (IsEqualCLSID(clsid, CLSID_QvConverter) && builtInFails_) return E_OUTOFMEMORY;
                   converter_ = FakeConverter::Make();
                   return converter_->QueryInterface(IID_IQvConverter, reinterpret_cast<void**>(out));
                 }) {}

  HRESULT Run(const VX_AV_PROPS& source, VX_AV_PROPS* requested, double rate = 1.0, bool force = false) {
    frame_ = FakeFrame::Make(source);
    out_.clear();
    return convert_.Convert(static_cast<IQvFrame*>(frame_.p), requested, VX_AV_PROPS{}, out_, rate, force);
  }

  std::map<std::u16string, std::u16string> settings_;
  std::vector<CLSID> made_;
  bool mediaAvailable_ = true, builtInFails_ = false;
  CComPtr<FakeConverter> converter_;
  CComPtr<FakeFrame> frame_;
  CVxFormatConvert::FrameList out_;
  CVxFormatConvert convert_;
};

TEST_F(FormatConvertTest, RateForceAndRequestDecideWhetherTheConverterRuns) {
  const VX_AV_PROPS same = Source();
  const struct {
    const char* name;
    VX_AV_PROPS request;
    double rate;
    bool force;
    HRESULT hr;
    const char16_t* rateText;  // null: no converter call
  } cases[] = {
      {"nothing requested at normal speed", {}, 1.0, false, S_FALSE, nullptr},
      {"nothing requested at -1", {}, -1.0, false, S_FALSE, nullptr},
      {"half speed", {}, 0.5, false, S_OK, u"rate='0.500000'"},
      {"double speed", {}, 2.0, false, S_OK, u"rate='2.000000'"},
      {"a small drift is normal speed", {}, 1.005, false, S_FALSE, nullptr},
      {"forced", {}, 1.0, true, S_OK, u"rate='1.000000'"},
      {"the source's format at normal speed", same, 1.0, false, S_FALSE, nullptr},
      {"the source's format at rate 0", same, 0.0, false, S_OK, u"rate='1.000000'"},
      {"the source's format backwards", same, -1.0, false, S_OK, u"rate='-1.000000'"},
  };
  for (const auto& c : cases) {
    VX_AV_PROPS request = c.request;
    convert_.Release();
    converter_.Release();
    EXPECT_HR(c.hr, Run(Source(), &request, c.rate, c.force)) << c.name;
    if (!c.rateText) {
      EXPECT_FALSE(convert_.HasConverter()) << c.name;
      EXPECT_TRUE(out_.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(converter_) << c.name;
    ASSERT_EQ(1u, converter_->calls_.size()) << c.name;
    EXPECT_EQ(u"ivformat_cnv", converter_->lines_[0]);
    EXPECT_NE(std::u16string::npos, converter_->calls_[0].props.find(c.rateText)) << c.name;
    // With nothing requested the output is the source's format.
    EXPECT_EQ(1920, converter_->calls_[0].output.vidProps.nWidth) << c.name;
    EXPECT_EQ(2, converter_->calls_[0].output.audProps.nChannels) << c.name;
    EXPECT_EQ(1u, out_.size()) << c.name;
  }
}

TEST_F(FormatConvertTest, PropsListTextFollowsTheSettings) {
  const struct {
    std::map<std::u16string, std::u16string> settings;
    bool force;
    const char16_t* list;
  } cases[] = {
      {{},
       false,
       u"async='true' scaling_quality='auto' scaling_deinterlace_first='false' rate='1.000000' "
       u"force_conversion='false' audio.variable_rate='false' audio.stretching='false'"},
      {{{u"object::scaling_quality", u"best"},
        {u"object::scaling_deinterlace_first", u"true"},
        {u"object::audio.variable_rate", u"true"},
        {u"object::audio.stretching", u"1"}},
       true,
       u"async='true' scaling_quality='best' scaling_deinterlace_first='true' rate='1.000000' "
       u"force_conversion='true' audio.variable_rate='true' audio.stretching='true'"},
      // The root keys win whenever they exist, also when empty.
      {{{u"scaling_quality", u""}, {u"object::scaling_quality", u"best"}, {u"scaling_deinterlace_first", u"x"}},
       false,
       u"async='true' scaling_quality='' scaling_deinterlace_first='x' rate='1.000000' "
       u"force_conversion='false' audio.variable_rate='false' audio.stretching='false'"},
  };
  // Force comes from the caller here (a changed rate would force too).
  for (const auto& c : cases) {
    settings_ = c.settings;
    convert_.Release();
    VX_AV_PROPS request = Smaller();
    ASSERT_HR(S_OK, Run(Source(), &request, 1.0, c.force));
    EXPECT_EQ(std::u16string(c.list), converter_->calls_.back().props);
  }
  // A long setting is cut to the list's 255 characters.
  settings_ = {{u"scaling_quality", std::u16string(400, u'q')}};
  convert_.Release();
  VX_AV_PROPS request = Smaller();
  ASSERT_HR(S_OK, Run(Source(), &request));
  EXPECT_EQ(255u, converter_->calls_.back().props.size());
}

TEST_F(FormatConvertTest, RequestsResolveAgainstTheSource) {
  const VX_AV_PROPS src = Source();
  // A custom size without FourCC keeps the size and takes the source's FourCC.
  VX_AV_PROPS sized{};
  sized.vidProps.nWidth = 1280;
  sized.vidProps.nHeight = 720;
  VX_AV_PROPS out = FormatConvertResolve(sized, src);
  EXPECT_EQ(1280, out.vidProps.nWidth);
  EXPECT_EQ(720, out.vidProps.nHeight);
  EXPECT_EQ(eQvCC_UYVY, out.vidProps.fccType);
  // ... and with no audio asked, the source's audio, its track split bits too.
  VX_AV_PROPS splitSource = src;
  splitSource.audProps.nTrackSplitBits = 2;
  out = FormatConvertResolve(sized, splitSource);
  EXPECT_EQ(2, out.audProps.nChannels);
  EXPECT_EQ(48000, out.audProps.nSamplesPerSec);
  EXPECT_EQ(16, out.audProps.nBitsPerSample);
  EXPECT_EQ(2, out.audProps.nTrackSplitBits);

  // Channels 0 at 48 kHz beside a video size: channels, bits and split bits from the source.
  VX_AV_PROPS partial = sized;
  partial.audProps = {0, 44100, 0, 0};
  out = FormatConvertResolve(partial, splitSource);
  EXPECT_EQ(2, out.audProps.nChannels);
  EXPECT_EQ(44100, out.audProps.nSamplesPerSec);
  EXPECT_EQ(16, out.audProps.nBitsPerSample);
  EXPECT_EQ(2, out.audProps.nTrackSplitBits);
  // Other channels than the source's: no split bits of the source's.
  partial.audProps = {4, 0, 0, 0};
  out = FormatConvertResolve(partial, splitSource);
  EXPECT_EQ(4, out.audProps.nChannels);
  EXPECT_EQ(48000, out.audProps.nSamplesPerSec);
  EXPECT_EQ(0, out.audProps.nTrackSplitBits);
  // Audio switched off passes through.
  partial.audProps = {-1, 0, 0, 0};
  EXPECT_EQ(-1, FormatConvertResolve(partial, splitSource).audProps.nChannels);

  // 8-bit audio is no valid request: with no video asked the source's audio stays.
  VX_AV_PROPS eightBit{};
  eightBit.audProps = {2, 48000, 8, 0};
  out = FormatConvertResolve(eightBit, src);
  EXPECT_EQ(16, out.audProps.nBitsPerSample);
  EXPECT_EQ(1920, out.vidProps.nWidth);
  // A valid audio request is taken whole.
  VX_AV_PROPS floatAudio{};
  floatAudio.audProps = {8, 96000, -32, 0};
  out = FormatConvertResolve(floatAudio, src);
  EXPECT_EQ(8, out.audProps.nChannels);
  EXPECT_EQ(-32, out.audProps.nBitsPerSample);

  // A standard format: its size and rate, the source's FourCC when none is asked.
  VX_AV_PROPS standard{};
  standard.vidProps.eVideoFormat = eVxVF_HD720_50p;
  out = FormatConvertResolve(standard, src);
  EXPECT_EQ(1280, out.vidProps.nWidth);
  EXPECT_EQ(720, out.vidProps.nHeight);
  EXPECT_DOUBLE_EQ(50.0, out.vidProps.dblRate);
  EXPECT_EQ(eQvCC_UYVY, out.vidProps.fccType);
  EXPECT_EQ(2560, out.vidProps.nRowBytes);
}

TEST_F(FormatConvertTest, StandardFormatTakesTheSourcesRgbRowOrder) {
  const struct {
    eQvCC fcc;
    LONG height;
    bool positive;
  } cases[] = {{eQvCC_RGB32, 1080, true}, {eQvCC_RGB32, -1080, false}, {eQvCC_UYVY, 1080, true}};
  for (const auto& c : cases) {
    VX_AV_PROPS src = Source();
    src.vidProps.fccType = c.fcc;
    src.vidProps.nHeight = c.height;
    src.vidProps.nRowBytes = 0;
    VX_AV_PROPS standard{};
    standard.vidProps.eVideoFormat = eVxVF_HD720_50p;
    const VX_AV_PROPS out = FormatConvertResolve(standard, src);
    EXPECT_EQ(c.fcc, out.vidProps.fccType);
    EXPECT_EQ(c.positive ? 720 : -720, out.vidProps.nHeight) << c.height;
  }
}

TEST_F(FormatConvertTest, RequestedRecordIsWrittenBackAndForceConversionNeedsAStandardFormat) {
  settings_ = {{u"object::force_conversion", u"true"}};
  VX_AV_PROPS request{};
  request.vidProps.nWidth = 1920;
  request.vidProps.nHeight = 1080;
  request.ancData.eFlags = 1;  // the written-back record has no ancillary data
  EXPECT_HR(S_FALSE, Run(Source(), &request));
  EXPECT_EQ(eQvCC_UYVY, request.vidProps.fccType);
  EXPECT_EQ(48000, request.audProps.nSamplesPerSec);
  EXPECT_EQ(0, request.ancData.eFlags);
  EXPECT_FALSE(convert_.HasConverter());

  VX_AV_PROPS standard{};
  standard.vidProps.eVideoFormat = eVxVF_HD1080_25p;
  EXPECT_HR(S_OK, Run(Source(), &standard));
  ASSERT_TRUE(converter_);
  EXPECT_NE(std::u16string::npos, converter_->calls_.back().props.find(u"force_conversion='true'"));

  // Without the setting the same request changes nothing.
  settings_.clear();
  standard = VX_AV_PROPS{};
  standard.vidProps.eVideoFormat = eVxVF_HD1080_25p;
  EXPECT_HR(S_FALSE, Run(Source(), &standard));
  EXPECT_FALSE(convert_.HasConverter());
}

TEST_F(FormatConvertTest, AnotherAspectIsRelabelledWithoutConverting) {
  VX_AV_PROPS request = Source();
  request.vidProps.nAspectX = 4;
  request.vidProps.nAspectY = 3;
  request.vidProps.eScaleType = eVxST_IgnoreAR;
  corvane::test::LogCapture capture;
  EXPECT_HR(S_FALSE, Run(Source(), &request));
  EXPECT_EQ(u"override", frame_->relabel_);
  EXPECT_EQ(4, frame_->props_.vidProps.nAspectX);
  EXPECT_EQ(3, frame_->props_.vidProps.nAspectY);
  EXPECT_TRUE(made_.empty());
  EXPECT_EQ(1u, capture.Matching(u"DIFFERENT AR[").size());

  // The same aspect: nothing changes on the frame.
  request = Source();
  EXPECT_HR(S_FALSE, Run(Source(), &request));
  EXPECT_TRUE(frame_->relabel_.empty());
  EXPECT_EQ(1u, capture.Matching(u"SAME FORMAT[").size());
}

TEST_F(FormatConvertTest, ConverterIsKeptUntilAFrameNeedsNone) {
  corvane::test::LogCapture capture;
  VX_AV_PROPS request{};
  ASSERT_HR(S_OK, Run(Source(), &request, 0.5));
  ASSERT_HR(S_OK, Run(Source(), &request, 0.5));
  EXPECT_EQ(1u, made_.size());
  EXPECT_EQ(2u, converter_->calls_.size());
  EXPECT_EQ(1u, capture.Matching(u"CREATE CONVERTER:").size());

  request = VX_AV_PROPS{};
  EXPECT_HR(S_FALSE, Run(Source(), &request));
  EXPECT_FALSE(convert_.HasConverter());
  EXPECT_EQ(1u, capture.Matching(u"NO CONVERSION (RELEASE CONVERTER)").size());
  // The next frame that needs one makes a new one.
  ASSERT_HR(S_OK, Run(Source(), &request, 2.0));
  EXPECT_EQ(2u, made_.size());
  for (const auto& line : capture.Lines()) EXPECT_EQ("IVxFormatImpl<class CCoVxFile,struct IVxFormat>::Format_Convert", line.function);
}

TEST_F(FormatConvertTest, ConverterChoiceAndFallback) {
  const struct {
    const char16_t* setting;
    bool mediaAvailable;
    bool builtInFails;
    std::vector<CLSID> made;
    HRESULT hr;
  } cases[] = {
      {nullptr, true, false, {CLSID_QvConverter}, S_OK},
      {u"NVMedia", true, false, {CLSID_QvNvMediaConverter}, S_OK},
      {u"nvmedia", false, false, {CLSID_QvNvMediaConverter, CLSID_QvConverter}, S_OK},
      {u"nvmedia", false, true, {CLSID_QvNvMediaConverter, CLSID_QvConverter}, E_OUTOFMEMORY},
      {u"other", true, true, {CLSID_QvConverter}, E_OUTOFMEMORY},
  };
  for (const auto& c : cases) {
    settings_.clear();
    if (c.setting) settings_[u"converter"] = c.setting;
    mediaAvailable_ = c.mediaAvailable;
    builtInFails_ = c.builtInFails;
    made_.clear();
    convert_.Release();
    VX_AV_PROPS request{};
    EXPECT_HR(c.hr, Run(Source(), &request, 0.5));
    ASSERT_EQ(c.made.size(), made_.size());
    for (size_t i = 0; i < made_.size(); ++i) EXPECT_TRUE(IsEqualCLSID(c.made[i], made_[i]));
    EXPECT_EQ(SUCCEEDED(c.hr), convert_.HasConverter());
    EXPECT_EQ(SUCCEEDED(c.hr) ? 1u : 0u, out_.size());
  }
}

TEST_F(FormatConvertTest, MediaConverterReceivesItsSettings) {
  settings_ = {{u"converter", u"nvmedia"}, {u"converter.buffers", u"3"}, {u"video::nvmedia_conversion_props", u"v"}};
  VX_AV_PROPS request{};
  ASSERT_HR(S_OK, Run(Source(), &request, 0.5));
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {{u"converter.buffers", u"3"},
                                                                           {u"converter.drop_frames", u"true"},
                                                                           {u"video::nvmedia_conversion_props", u"v"},
                                                                           {u"audio::nvmedia_conversion_props", u""}};
  EXPECT_EQ(expected, converter_->set_);
}

TEST_F(FormatConvertTest, BufferedDrainedAndFailedFrames) {
  VX_AV_PROPS request{};
  ASSERT_HR(S_OK, Run(Source(), &request, 0.5));
  // Buffering: S_OK and nothing queued.
  converter_->buffering_ = true;
  ASSERT_HR(S_OK, Run(Source(), &request, 0.5));
  EXPECT_TRUE(out_.empty());
  // Three frames for one input: the later calls pass no frame.
  converter_->buffering_ = false;
  converter_->perCall_ = 3;
  converter_->calls_.clear();
  ASSERT_HR(S_OK, Run(Source(), &request, 0.5));
  EXPECT_EQ(3u, out_.size());
  ASSERT_EQ(3u, converter_->calls_.size());
  EXPECT_TRUE(converter_->calls_[0].input);
  EXPECT_FALSE(converter_->calls_[1].input);
  EXPECT_FALSE(converter_->calls_[2].input);
  // Frames without the factory's frame interface are asserted and left out of the list.
  converter_->perCall_ = 2;
  converter_->bare_ = true;
  {
    corvane::test::LogCapture capture;
    ASSERT_HR(S_OK, Run(Source(), &request, 0.5));
    EXPECT_TRUE(out_.empty());
    EXPECT_EQ(2u, capture.Matching(u"qpFrameOut").size());
  }
  converter_->bare_ = false;
  // A failure is handed back.
  converter_->fail_ = E_FAIL;
  EXPECT_HR(E_FAIL, Run(Source(), &request, 0.5));
  EXPECT_TRUE(out_.empty());
}

TEST_F(FormatConvertTest, ObjectWithoutFrameInterfaceIsRefused) {
  CComPtr<FakeConverter> notFrame = FakeConverter::Make();
  VX_AV_PROPS request{};
  EXPECT_HR(E_NOINTERFACE, convert_.Convert(static_cast<IQvConverter*>(notFrame.p), &request, {}, out_, 0.5, true));
  EXPECT_TRUE(made_.empty());
}

TEST_F(FormatConvertTest, GpuColourMatrixForcesConversionOfCpuFrames) {
  settings_ = {{u"gpu_pipeline", u"true"}, {u"object::gpu.rgb_transform_matrix", u"bt709"}};
  VX_AV_PROPS request{};
  EXPECT_HR(S_OK, Run(Source(), &request));
  settings_[u"object::gpu.rgb_transform_matrix"] = u"";
  EXPECT_HR(S_FALSE, Run(Source(), &request));
}

// The frame factory's own converter, made by its class identifier, scales a real frame.
TEST(FormatConvert, BuiltInConverterConvertsAFactoryFrame) {
  CVxFormatConvert convert("CCoVxFile", [](LPCWSTR key, CComBSTR& value) {
    if (std::u16string(key) != u"converter") return false;
    value = u"nvmedia";  // that module is absent here
    return true;
  });
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 64;
  props.vidProps.nHeight = 32;
  props.vidProps.dblRate = 25;
  props.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> frame;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &frame, nullptr));
  VX_AV_PROPS request{};
  request.vidProps.nWidth = 32;
  request.vidProps.nHeight = 16;
  CVxFormatConvert::FrameList out;
  ASSERT_HR(S_OK, convert.Convert(frame, &request, {}, out, 1.0, false));
  ASSERT_EQ(1u, out.size());
  CComQIPtr<IQvFrame> converted(out[0]);
  ASSERT_TRUE(converted);
  VX_AV_PROPS got{};
  converted->QvAVPropsGet(&got, nullptr);
  EXPECT_EQ(32, got.vidProps.nWidth);
  EXPECT_EQ(16, got.vidProps.nHeight);
}

}  // namespace

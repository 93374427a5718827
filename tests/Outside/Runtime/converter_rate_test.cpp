// The converter class QvConverter across frame rates and playback rates: output frames on the
// target's time grid with the audio of their durations, woven and split fields, the frames a
// call hands out later, audio that follows the playback rate, and captions that are not repeated.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Base/VxClock.h"
#include "RuntimeTest.h"
#include "support/FrameTime.h"

extern "C" {
#include <libavfilter/version_major.h>
}

#define FILTER_MAJOR_TEXT_OF(x) #x
#define FILTER_MAJOR_TEXT(x) FILTER_MAJOR_TEXT_OF(x)

namespace corvane::test {
namespace {

constexpr LONG kW = 32, kH = 16;

struct Input {
  double rate = 25;
  eVxInterlace interlace = eVxI_Progressive;
  int16_t level = 1000;  // every audio sample
  double tone = 0;       // else a sine of this frequency
  double readerRate = 0;  // else the rate its reader applied ("reader_rate")
  bool captions = false;
};

// Frame k of a stream: its luma holds k (the second field's rows k + 100), its audio the
// samples of its duration at 48 kHz stereo.
CComPtr<IQvFrame> InputFrame(const Input& in, int k, bool last = false) {
  std::vector<BYTE> picture(kW * 2 * kH);
  for (LONG y = 0; y < kH; ++y)
    for (LONG x = 0; x < kW * 2; ++x)
      picture[y * kW * 2 + x] = x % 2 ? static_cast<BYTE>(k + (y % 2 ? 100 : 0)) : 128;
  const LONGLONG d = FrameDurationRound(in.rate, 0);
  const LONG from = static_cast<LONG>(std::llround(k * d * 48000.0 / 1e7));
  const LONG to = static_cast<LONG>(std::llround((k + 1) * d * 48000.0 / 1e7));
  std::vector<int16_t> audio(static_cast<size_t>(to - from) * 2, in.level);
  for (LONG i = 0; in.tone > 0 && i < to - from; ++i)
    audio[2 * i] = audio[2 * i + 1] = static_cast<int16_t>(std::lrint(8000 * std::sin(2 * M_PI * in.tone * (from + i) / 48000)));
  VX_AV_PROPS props = AVProps(eQvCC_UYVY, kW, kH, 2, 48000, 16);
  props.vidProps.dblRate = in.rate;
  props.vidProps.eInterlace = in.interlace;
  CComPtr<IQvFrame> frame = MakeFrame(props, picture.data(), to - from, audio.data());
  VX_TIME time = FrameTime(k * d, (k + 1) * d, (k == 0 ? eQvF_Break : 0) | (last ? eQvF_Last : 0));
  frame->QvTimeSet(&time);
  CComQIPtr<IQvSideData> side(frame);
  if (in.readerRate != 0) side->QvDataSet(CComBSTR(u"reader_rate"), sizeof in.readerRate, Addr(&in.readerRate));
  if (in.captions) {
    const BYTE ga94[] = {'G', 'A', '9', '4', 3, 0xC1, 0xFF, 0xFC, static_cast<BYTE>(0x80 | k), 0x80};
    side->QvDataSet(CComBSTR(u"GA94"), sizeof ga94, Addr(ga94));
  }
  return frame;
}

struct Output {
  CComPtr<IQvFrame> frame;
  VX_TIME time{};
  VX_AV_PROPS props{};
  LONG samples = 0;
};

// `count` frames of `in` (the last one marked) through one converter to `target` with the props
// list `props`: every frame that the calls hand out, in order, each drained through calls without
// an input.
std::vector<Output> Convert(const Input& in, int count, VX_AV_PROPS target, const std::u16string& props) {
  CComPtr<IQvConverter> converter;
  EXPECT_HR(S_OK, converter.CoCreateInstance(CLSID_QvConverter, nullptr, CLSCTX_ALL));
  CComBSTR line(u"ivformat_cnv"), list(props.c_str());
  std::vector<Output> outputs;
  for (int k = 0; k < count; ++k) {
    CComPtr<IQvFrame> frame = InputFrame(in, k, k == count - 1);
    LONG rest = 1;
    IQvFrame* input = frame;
    for (int call = 0; rest > 0 && call < 20; ++call, input = nullptr) {
      CComPtr<IQvFrame> out;
      const HRESULT hr = converter->ConverterFrameConvert(line, input, &target, &out, &rest, list);
      EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
      if (!out) continue;
      Output o;
      o.frame = out;
      out->QvTimeGet(&o.time);
      out->QvAVPropsGet(&o.props, &o.samples);
      outputs.push_back(o);
    }
  }
  return outputs;
}

VX_AV_PROPS RateTarget(double rate, eVxInterlace interlace = eVxI_Progressive) {
  VX_AV_PROPS t{};
  t.vidProps.dblRate = rate;
  t.vidProps.eInterlace = interlace;
  return t;
}

BYTE LumaAt(IQvFrame* frame, LONG row) {
  QV_VID_PTR planes{};
  frame->QvVideoGetBytesEx(&planes);
  return Ptr(planes.lpVideoPlanes[0])[row * planes.cbVideoRowBytes[0] + 1];
}

const int16_t* Samples(IQvFrame* frame) {
  LONG size = 0;
  LONGLONG address = 0;
  frame->QvAudioGetBytes(&size, &address);
  return reinterpret_cast<const int16_t*>(Ptr(address));
}

TEST(ConverterRate, FramesLandOnTheTargetGridWithTheAudioOfTheirDuration) {
  struct Case {
    const char* name;
    double from, to;
    int inputs;
    int outputs;  // at least
    int most;
  } cases[] = {
      {"25 to 50", 25, 50, 12, 24, 24},
      {"50 to 25", 50, 25, 12, 6, 6},
      {"25 to 29.97", 25, 30000.0 / 1001, 25, 29, 30},
      {"29.97 to 25", 30000.0 / 1001, 25, 30, 25, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in;
    in.rate = c.from;
    const std::vector<Output> out = Convert(in, c.inputs, RateTarget(c.to), u"rate='1.000000'");
    ASSERT_GE(static_cast<int>(out.size()), c.outputs);
    ASSERT_LE(static_cast<int>(out.size()), c.most);
    const LONGLONG d = FrameDurationRound(c.to, 0);
    LONGLONG total = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(static_cast<double>(out[i].time.rtEndTime - out[i].time.rtStartTime), d, 2);
      if (i) {
        EXPECT_EQ(out[i - 1].time.rtEndTime, out[i].time.rtStartTime);
      }
      EXPECT_NEAR(c.to, out[i].props.vidProps.dblRate, 0.001);
      EXPECT_EQ(kW, out[i].props.vidProps.nWidth);
      total += out[i].samples;
    }
    EXPECT_TRUE(out[0].time.eFFlags & eQvF_Break);
    // No sample lost or made up over the whole run: the samples of the output's time.
    const double seconds = static_cast<double>(out.back().time.rtEndTime - out[0].time.rtStartTime) / 1e7;
    EXPECT_NEAR(seconds * 48000, static_cast<double>(total), 2);
    // Past the silence a start may need, every sample is the input's.
    const Output& late = out[out.size() - 2];
    const int16_t* pcm = Samples(late.frame);
    for (LONG s = 0; s < late.samples * 2; ++s) ASSERT_EQ(1000, pcm[s]) << "sample " << s;
  }
}

TEST(ConverterRate, FieldsAreWovenFromTwoPicturesOrShownOneByOne) {
  // 50 progressive pictures a second into 25 interlaced frames: rows alternate between two inputs.
  Input p50;
  p50.rate = 50;
  std::vector<Output> out = Convert(p50, 8, RateTarget(25, eVxI_Field1First), u"rate='1.000000'");
  ASSERT_EQ(4u, out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(eVxI_Field1First, out[i].props.vidProps.eInterlace);
    EXPECT_EQ(2 * i, LumaAt(out[i].frame, 0));
    EXPECT_EQ(2 * i + 1 + 100, LumaAt(out[i].frame, 1));  // the next picture's odd row
  }
  // 25 interlaced frames into 50 progressive pictures: each field becomes a picture of its own.
  Input i25;
  i25.interlace = eVxI_Field1First;
  out = Convert(i25, 4, RateTarget(50), u"rate='1.000000'");
  ASSERT_EQ(8u, out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(eVxI_Progressive, out[i].props.vidProps.eInterlace);
    EXPECT_EQ(kH, std::abs(out[i].props.vidProps.nHeight));
    const int field = static_cast<int>(i % 2);
    EXPECT_NEAR(static_cast<int>(i / 2) + field * 100, LumaAt(out[i].frame, 4), 1);
  }
}

TEST(ConverterRate, FramesOfOneCallAreHandedOutByTheCallsThatFollow) {
  CComPtr<IQvConverter> converter;
  ASSERT_HR(S_OK, converter.CoCreateInstance(CLSID_QvConverter, nullptr, CLSCTX_ALL));
  CComBSTR line(u"ivformat_cnv"), list(u"rate='1.000000'");
  VX_AV_PROPS target = RateTarget(50);
  CComPtr<IQvFrame> a, b, none;
  LONG rest = 0;
  ASSERT_HR(S_OK, converter->ConverterFrameConvert(line, InputFrame(Input{}, 0), &target, &a, &rest, list));
  EXPECT_EQ(1, rest);
  ASSERT_HR(S_OK, converter->ConverterFrameConvert(line, nullptr, &target, &b, &rest, list));
  EXPECT_EQ(0, rest);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  VX_TIME ta{}, tb{};
  a->QvTimeGet(&ta), b->QvTimeGet(&tb);
  EXPECT_EQ(ta.rtEndTime, tb.rtStartTime);
  EXPECT_HR(S_FALSE, converter->ConverterFrameConvert(line, nullptr, &target, &none, &rest, list));
  EXPECT_EQ(none, nullptr);
  // Without a rest count the frames held would never be asked for: none is kept.
  a.Release();
  ASSERT_HR(S_OK, converter->ConverterFrameConvert(line, InputFrame(Input{}, 1), &target, &a, nullptr, list));
  EXPECT_NE(a, nullptr);
  EXPECT_HR(S_FALSE, converter->ConverterFrameConvert(line, nullptr, &target, &none, &rest, list));
  // A frame the output rate skips: S_OK without a frame.
  target = RateTarget(25);
  target.audProps.nChannels = -1;  // no audio to wait for
  Input p50;
  p50.rate = 50;
  a.Release();
  ASSERT_HR(S_OK, converter->ConverterFrameConvert(line, InputFrame(p50, 0), &target, &a, &rest, CComBSTR(u"reset='true'")));
  a.Release();
  ASSERT_HR(S_OK, converter->ConverterFrameConvert(line, InputFrame(p50, 1), &target, &a, &rest, list));
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(0, rest);
}

TEST(ConverterRate, ForcedConversionPutsUnevenTimesOnTheGrid) {
  // 25 frames a second whose times wander by up to 3 ms: as they are, or on the 40 ms grid.
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force);
    CComPtr<IQvConverter> converter;
    ASSERT_HR(S_OK, converter.CoCreateInstance(CLSID_QvConverter, nullptr, CLSCTX_ALL));
    VX_AV_PROPS target = RateTarget(25);
    CComBSTR line(u"ivformat_cnv"), list(force ? u"rate='1.000000' force_conversion='true'" : u"rate='1.000000'");
    std::vector<VX_TIME> times;
    for (int k = 0; k < 10; ++k) {
      CComPtr<IQvFrame> frame = InputFrame(Input{}, k);
      const LONGLONG wander = (k % 3 - 1) * 30000;
      VX_TIME t = FrameTime(k * 400000 + wander, (k + 1) * 400000 + wander, k == 0 ? eQvF_Break : 0);
      frame->QvTimeSet(&t);
      LONG rest = 1;
      for (IQvFrame* input = frame; rest > 0; input = nullptr) {
        CComPtr<IQvFrame> out;
        ASSERT_TRUE(SUCCEEDED(converter->ConverterFrameConvert(line, input, &target, &out, &rest, list)));
        if (!out) break;
        VX_TIME got{};
        out->QvTimeGet(&got);
        times.push_back(got);
      }
    }
    ASSERT_GE(times.size(), 9u);
    bool onGrid = true;
    for (const VX_TIME& t : times) onGrid = onGrid && t.rtStartTime % 400000 == 0 && t.rtEndTime - t.rtStartTime == 400000;
    EXPECT_EQ(force, onGrid);
  }
}

TEST(ConverterRate, PlaybackRateSetsTheSpeedAndTheAudioFollowsWhenAsked) {
  struct Case {
    const char* name;
    double readerRate;
    const char16_t* props;
    size_t outputs;  // of 8 inputs
    bool soundThroughout;  // the late output frames hold only the input's samples
  } cases[] = {
      {"half speed repeats", 0, u"rate='0.500000' audio.variable_rate='false'", 16, false},
      {"half speed, audio follows", 0, u"rate='0.500000' audio.variable_rate='true'", 16, true},
      {"double speed skips", 0, u"rate='2.000000' audio.variable_rate='true'", 4, true},
      {"a reader that skipped already", 2.0, u"rate='2.000000'", 8, true},
      {"a reader at another rate", 4.0, u"rate='2.000000' audio.variable_rate='true'", 4, true},
      {"reverse at normal speed", 0, u"rate='-1.000000'", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in;
    in.readerRate = c.readerRate;
    const std::vector<Output> out = Convert(in, 8, RateTarget(25), c.props);
    ASSERT_EQ(c.outputs, out.size());
    // The frames between the first (a break may start with silence) and the last.
    bool all = true;
    for (size_t i = out.size() / 2; i + 1 < out.size(); ++i) {
      ASSERT_EQ(1920, out[i].samples);
      const int16_t* pcm = Samples(out[i].frame);
      // Resampled audio keeps its level.
      for (LONG s = 0; s < out[i].samples * 2; ++s) all = all && std::abs(pcm[s] - 1000) <= 2;
    }
    EXPECT_EQ(c.soundThroughout, all);
  }
}

TEST(ConverterRate, StretchingKeepsThePitchThatTheRateWouldChange) {
  struct Case {
    const char* name;
    const char16_t* props;
    double hertz;
  } cases[] = {
      {"resampled", u"rate='0.500000' audio.variable_rate='true' audio.stretching='false'", 500},
      {"stretched", u"rate='0.500000' audio.variable_rate='true' audio.stretching='true'", 1000},
      {"stretched faster", u"rate='2.000000' audio.variable_rate='true' audio.stretching='true'", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in;
    in.tone = 1000;
    const std::vector<Output> out = Convert(in, 40, RateTarget(25), c.props);
    ASSERT_GE(out.size(), 16u);
    // The rising zero crossings of the left channel over the second half of the output.
    int crossings = 0;
    LONG samples = 0;
    int16_t previous = 0;
    for (size_t i = out.size() / 2; i + 1 < out.size(); ++i) {
      const int16_t* pcm = Samples(out[i].frame);
      for (LONG s = 0; s < out[i].samples; ++s, ++samples) {
        if (previous < 0 && pcm[2 * s] >= 0) ++crossings;
        previous = pcm[2 * s];
      }
    }
    ASSERT_GT(samples, 0);
    EXPECT_NEAR(c.hertz, crossings * 48000.0 / samples, c.hertz * 0.05);
  }
}

// The filter library is a large load of its own: it comes with the first tempo change, not with
// the factory or with a change of rate that only resamples. Run in a process of its own, which has
// not stretched anything yet.
TEST(ConverterRate, TheFilterLibraryLoadsWithTheFirstStretch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto loaded = [] {
    return dlopen("libavfilter.so." FILTER_MAJOR_TEXT(LIBAVFILTER_VERSION_MAJOR), RTLD_LAZY | RTLD_NOLOAD) != nullptr;
  };
  EXPECT_EXIT(
      {
        Input in;
        in.tone = 1000;
        Convert(in, 8, RateTarget(25), u"rate='0.500000' audio.variable_rate='true' audio.stretching='false'");
        if (loaded()) std::_Exit(1);
        Convert(in, 8, RateTarget(25), u"rate='0.500000' audio.variable_rate='true' audio.stretching='true'");
        std::_Exit(loaded() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ConverterRate, CaptionsOfAnInputAreNeverRepeated) {
  Input in;
  in.captions = true;
  const std::vector<Output> out = Convert(in, 6, RateTarget(50), u"rate='1.000000'");
  ASSERT_EQ(12u, out.size());
  int withCaptions = 0;
  for (const Output& o : out) {
    LONG size = 0;
    LONGLONG address = 0;
    if (CComQIPtr<IQvSideData>(o.frame)->QvDataGet(CComBSTR(u"GA94"), &size, &address) == S_OK && size > 0) ++withCaptions;
  }
  EXPECT_EQ(6, withCaptions);
}

}  // namespace
}  // namespace corvane::test

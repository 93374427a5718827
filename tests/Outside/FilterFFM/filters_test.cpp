// The filter plug-ins of the filter module: descriptions run through libavfilter on the frames
// handed to them, the refused filters, and the reading of descriptions.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "Base/VxModule.h"
#include "FFMGraph.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using corvane::filterffm::FilterDescriptionCheck;
using corvane::filterffm::FilterNamesOf;
using corvane::filterffm::kRefusedFilters;

constexpr int kWidth = 16, kHeight = 8, kSamples = 1920;

// An I420 frame whose luma rises by 10 per column from 16 + `offset` (modulo 256), with stereo
// 16-bit sound of `level` when `level` is not 0.
CComPtr<IQvFrame> MakeVideo(LONGLONG start, LONGLONG end, short level = 0, int width = kWidth, int height = kHeight,
                            int offset = 0) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_I420;
  props.vidProps.nWidth = width;
  props.vidProps.nHeight = height;
  props.vidProps.dblRate = 25.0;
  props.vidProps.eInterlace = eVxI_Progressive;
  std::vector<short> sound;
  if (level) {
    props.audProps = {2, 48000, 16, 0};
    sound.assign(kSamples * 2, level);
  }
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, 0, level ? kSamples : 0,
                                        static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(sound.data())), &made,
                                        nullptr);
  CComQIPtr<IQvFrame> frame(made);
  QV_VID_PTR planes{};
  if (frame && frame->QvVideoGetBytesEx(&planes) == S_OK) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        reinterpret_cast<BYTE*>(planes.lpVideoPlanes[0])[y * planes.cbVideoRowBytes[0] + x] =
            static_cast<BYTE>(16 + 10 * x + offset);
    VX_TIME time{start, end, {}, eQvF_Break};
    frame->QvTimeSet(&time);
  }
  return frame;
}

// An audio-carrying frame of `channels` channels at `bits` whose every sample is `value` of full
// scale.
CComPtr<IQvFrame> MakeAudio(LONG bits, int channels, double value) {
  const int bytes = bits == 16 ? 2 : bits == 24 ? 3 : 4;
  std::vector<BYTE> sound(static_cast<size_t>(kSamples) * channels * bytes);
  for (size_t i = 0; i < sound.size() / bytes; ++i) {
    BYTE* p = &sound[i * bytes];
    if (bits == -32) {
      const float f = static_cast<float>(value);
      std::memcpy(p, &f, 4);
    } else {
      const int64_t full = int64_t{1} << (bits - 1);
      const int64_t v = std::llround(value * static_cast<double>(full - 1));
      for (int b = 0; b < bytes; ++b) p[b] = static_cast<BYTE>(v >> (8 * b));
    }
  }
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_I420;
  props.vidProps.nWidth = kWidth;
  props.vidProps.nHeight = kHeight;
  props.vidProps.dblRate = 25.0;
  props.audProps = {channels, 48000, bits, 0};
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, 0, kSamples,
                                        static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(sound.data())), &made,
                                        nullptr);
  return CComQIPtr<IQvFrame>(made);
}

// The first sample of the frame's sound as a fraction of full scale.
double FirstSample(IQvFrame* frame, LONG bits) {
  LONG bytes = 0;
  LONGLONG address = 0;
  frame->QvAudioGetBytes(&bytes, &address);
  const BYTE* p = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
  if (!p) return NAN;
  if (bits == -32) {
    float f = 0;
    std::memcpy(&f, p, 4);
    return f;
  }
  const int n = bits == 16 ? 2 : bits == 24 ? 3 : 4;
  int64_t v = 0;
  for (int b = 0; b < n; ++b) v |= static_cast<int64_t>(p[b]) << (8 * b);
  if (v & (int64_t{1} << (8 * n - 1))) v -= int64_t{1} << (8 * n);
  return static_cast<double>(v) / static_cast<double>((int64_t{1} << (bits - 1)) - 1);
}

struct Filter {
  CComPtr<IVxPlugin> plugin;
  CComQIPtr<IVxProps> props;
  const char16_t* key;

  explicit Filter(bool video) : key(video ? u"vfilter" : u"afilter") {
    plugin.CoCreateInstance(video ? CLSID_VxFilterFFM : CLSID_VxAudioFFM, nullptr, CLSCTX_INPROC_SERVER);
    props = plugin;
  }
  void Describe(const char16_t* description) { props->PropsSet(CComBSTR(key), CComBSTR(description)); }
  HRESULT Receive(IUnknown* frame, CComPtr<IQvFrame>& out) {
    CComPtr<IUnknown> result;
    const HRESULT hr = plugin->OnMediaReceive(0, nullptr, frame, &result);
    out = CComQIPtr<IQvFrame>(result);
    return hr;
  }
  std::u16string Error() {
    CComBSTR text;
    props->PropsGet(CComBSTR(u"error"), &text);
    return text.m_str ? std::u16string(text.m_str) : std::u16string();
  }
};

BYTE Luma(IQvFrame* frame, int x, int y) {
  QV_VID_PTR planes{};
  frame->QvVideoGetBytesEx(&planes);
  return reinterpret_cast<const BYTE*>(planes.lpVideoPlanes[0])[y * planes.cbVideoRowBytes[0] + x];
}

LONG SamplesOf(IQvFrame* frame) {
  VX_AV_PROPS props{};
  LONG samples = -1;
  frame->QvAVPropsGet(&props, &samples);
  return samples;
}

TEST(FilterDescriptions, NamesAreReadAsLibavfilterReadsThem) {
  struct Case {
    const char* description;
    std::vector<std::string> names;
  } cases[] = {
      {"hflip", {"hflip"}},
      {"scale=w=320:h=240,hflip", {"scale", "hflip"}},
      {" [in] yadif=1 [a]; [a] null [out]", {"yadif", "null"}},
      {"drawtext=text='a,b;[c]':x=1,vflip", {"drawtext", "vflip"}},
      {"drawtext=text=a\\,movie,vflip", {"drawtext", "vflip"}},
      {"sws_flags=bicubic;amovie=x.wav", {"amovie"}},
      {"null,movie@m=x.mp4[out]", {"null", "movie"}},
      {"split[a][b];[a]null[c];[b]sendcmd=f=x[d]", {"split", "null", "sendcmd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.names, FilterNamesOf(c.description)) << c.description;
}

// The graph's filters cut their pictures into slices on the band threads: the bytes are those of
// libavfilter's own threads on the same description.
TEST(FilterGraph, SlicesOnTheBandThreadsGiveLibavfiltersBytes) {
  constexpr int w = 1280, h = 720;
  const std::string description = "eq=contrast=1.3:brightness=0.05:saturation=1.4,hflip";
  const std::string args = "video_size=1280x720:pix_fmt=" + std::to_string(AV_PIX_FMT_YUV420P) +
                           ":time_base=1/25:pixel_aspect=1/1";
  AVFrame* in = av_frame_alloc();
  in->format = AV_PIX_FMT_YUV420P, in->width = w, in->height = h;
  ASSERT_EQ(av_frame_get_buffer(in, 64), 0);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? h / 2 : h); ++y)
      for (int x = 0; x < (p ? w / 2 : w); ++x) in->data[p][y * in->linesize[p] + x] = BYTE(x * 7 + y * 3 + p * 91);
  in->pts = 0;
  // The three planes of a picture side by side.
  auto planes = [&](const AVFrame* picture) {
    std::vector<BYTE> bytes;
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p ? h / 2 : h); ++y) {
        const BYTE* row = picture->data[p] + y * picture->linesize[p];
        bytes.insert(bytes.end(), row, row + (p ? w / 2 : w));
      }
    return bytes;
  };
  AVFrame* out = av_frame_alloc();
  corvane::filterffm::CFFMGraph ours(8);
  std::string error;
  ASSERT_HR(S_OK, ours.Configure(true, description, args, AV_PIX_FMT_YUV420P, &error)) << error;
  ASSERT_HR(S_OK, ours.Push(in));
  ASSERT_HR(S_OK, ours.Pull(out));
  const std::vector<BYTE> got = planes(out);
  av_frame_unref(out);
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext *source = nullptr, *sink = nullptr;
  ASSERT_GE(avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph), 0);
  ASSERT_GE(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph), 0);
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  outputs->name = av_strdup("in"), outputs->filter_ctx = source;
  inputs->name = av_strdup("out"), inputs->filter_ctx = sink;
  ASSERT_GE(avfilter_graph_parse_ptr(graph, description.c_str(), &inputs, &outputs, nullptr), 0);
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  ASSERT_GE(avfilter_graph_config(graph, nullptr), 0);
  ASSERT_GE(av_buffersrc_write_frame(source, in), 0);
  ASSERT_GE(av_buffersink_get_frame(sink, out), 0);
  EXPECT_EQ(got, planes(out));
  av_frame_free(&out);
  avfilter_graph_free(&graph);
  av_frame_free(&in);
}

TEST(FilterDescriptions, RefusedFiltersAreFoundWhereverTheyStand) {
  for (const char* name : kRefusedFilters) {
    const std::string n = name;
    for (const std::string& d : {n + "=x", "null," + n + "=f=x", "[in]null[a];[a]" + n + "@id='y'[out]",
                                 "sws_flags=fast_bilinear;" + n}) {
      std::string refused;
      EXPECT_HR(E_ACCESSDENIED, FilterDescriptionCheck(d, &refused)) << d;
      EXPECT_EQ(n, refused) << d;
    }
  }
  // A refused name inside another filter's quoted arguments is text, not a filter.
  EXPECT_HR(S_OK, FilterDescriptionCheck("drawtext=text='movie=x'", nullptr));
  EXPECT_HR(S_OK, FilterDescriptionCheck("volume=0.5,aresample=44100", nullptr));
}

TEST(FilterPlugins, EveryRefusedFilterIsRefusedWithItsName) {
  ASSERT_TRUE(QvFactory_Get());
  for (bool video : {true, false}) {
    Filter filter(video);
    ASSERT_TRUE(filter.plugin && filter.props);
    CComPtr<IQvFrame> frame = video ? MakeVideo(0, 400000, 1000) : MakeAudio(16, 2, 0.5);
    for (const char* name : kRefusedFilters) {
      const std::u16string n(name, name + std::strlen(name));
      filter.Describe((u"null," + n + u"=x").c_str());
      CComPtr<IQvFrame> out;
      EXPECT_HR(E_ACCESSDENIED, filter.Receive(frame, out)) << name;
      EXPECT_FALSE(out);
      EXPECT_NE(std::u16string::npos, filter.Error().find(u"\"" + n + u"\" is refused")) << corvane::test::Narrow(filter.Error());
    }
  }
}

TEST(FilterPlugins, VideoFilterRunsTheDescriptionOnThePicture) {
  ASSERT_TRUE(QvFactory_Get());
  Filter filter(true);
  filter.Describe(u"hflip");
  CComPtr<IQvFrame> in = MakeVideo(400000, 800000, 1000), out;
  ASSERT_HR(S_OK, filter.Receive(in, out));
  ASSERT_TRUE(out);
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(16 + 10 * (kWidth - 1 - x), Luma(out, x, 3)) << x;
  VX_TIME time{};
  out->QvTimeGet(&time);
  EXPECT_EQ(400000, time.rtStartTime);
  EXPECT_EQ(800000, time.rtEndTime);
  EXPECT_EQ(kSamples, SamplesOf(out));  // the sound goes along
  CComPtr<IQvFrame> none;
  EXPECT_HR(S_FALSE, filter.Receive(nullptr, none));
  EXPECT_FALSE(none);

  // A new description takes effect with the next frame.
  filter.Describe(u"crop=8:8:0:0");
  ASSERT_HR(S_OK, filter.Receive(in, out));
  VX_AV_PROPS props{};
  out->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(8, props.vidProps.nWidth);
  EXPECT_EQ(eQvCC_I420, props.vidProps.fccType);
}

// Output pictures are copied over whole into buffers that are not cleared first: a buffer that an
// earlier output gave back shows nothing of that picture.
TEST(FilterPlugins, AnOutputInAReusedBufferIsTheNewPictureOnly) {
  ASSERT_TRUE(QvFactory_Get());
  Filter filter(true);
  filter.Describe(u"hflip");
  for (const int offset : {0, 3, 7}) {
    SCOPED_TRACE(offset);
    CComPtr<IQvFrame> out;
    ASSERT_HR(S_OK, filter.Receive(MakeVideo(0, 400000, 0, kWidth, kHeight, offset), out));
    ASSERT_TRUE(out);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) ASSERT_EQ(16 + 10 * (kWidth - 1 - x) + offset, Luma(out, x, y)) << x << "," << y;
  }  // each output goes back to the pool before the next
}

// A picture large enough to be copied into its frame in bands of rows, with row counts that the
// bands do not divide evenly, comes out whole: every row of every plane, mirrored.
TEST(FilterPlugins, LargeOutputsAreCopiedWhole) {
  ASSERT_TRUE(QvFactory_Get());
  constexpr int width = 1000, height = 1001;  // 1.5 MB of I420; chroma 500x501
  CComPtr<IQvFrame> in = MakeVideo(0, 400000, 0, width, height), out;
  ASSERT_TRUE(in);
  auto value = [](int plane, int x, int y) { return static_cast<BYTE>(x * 7 + y * 13 + plane * 50); };
  QV_VID_PTR planes{};
  ASSERT_HR(S_OK, in->QvVideoGetBytesEx(&planes));
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < planes.szVideoPlanes[p].cy; ++y)
      for (int x = 0; x < planes.szVideoPlanes[p].cx; ++x)
        reinterpret_cast<BYTE*>(planes.lpVideoPlanes[p])[y * planes.cbVideoRowBytes[p] + x] = value(p, x, y);
  Filter filter(true);
  filter.Describe(u"hflip");
  ASSERT_HR(S_OK, filter.Receive(in, out));
  ASSERT_TRUE(out);
  QV_VID_PTR got{};
  ASSERT_HR(S_OK, out->QvVideoGetBytesEx(&got));
  for (int p = 0; p < 3; ++p) {
    ASSERT_EQ(planes.szVideoPlanes[p].cy, got.szVideoPlanes[p].cy) << p;
    const int w = planes.szVideoPlanes[p].cx;
    int wrong = 0;
    for (int y = 0; y < got.szVideoPlanes[p].cy; ++y)
      for (int x = 0; x < w; ++x)
        wrong += reinterpret_cast<const BYTE*>(got.lpVideoPlanes[p])[y * got.cbVideoRowBytes[p] + x] !=
                 value(p, w - 1 - x, y);
    EXPECT_EQ(0, wrong) << "plane " << p;
  }
}

TEST(FilterPlugins, FiltersThatDrawInPlaceLeaveTheInputAlone) {
  ASSERT_TRUE(QvFactory_Get());
  Filter filter(true);
  filter.Describe(u"drawbox=x=0:y=0:w=16:h=8:color=white:t=fill");
  CComPtr<IQvFrame> in = MakeVideo(0, 400000), out;
  ASSERT_HR(S_OK, filter.Receive(in, out));
  EXPECT_EQ(16, Luma(in, 0, 0));
  EXPECT_EQ(16 + 10 * 5, Luma(in, 5, 2));
  EXPECT_GT(Luma(out, 5, 2), 200);
}

// A picture whose planes are aligned as libavfilter aligns its own: 128x16 I420.
constexpr int kWideWidth = 128, kWideHeight = 16;
CComPtr<IQvFrame> MakeAlignedVideo(LONGLONG start, int offset) {
  return MakeVideo(start, start + 400000, 0, kWideWidth, kWideHeight, offset);
}
BYTE WideLuma(int x, int offset) { return static_cast<BYTE>(16 + 10 * x + offset); }

// An aligned picture is read where it lies: a filter that holds it keeps its frame alive after
// the caller let go, a filter that draws leaves it alone, and the filter gives the frames back.
TEST(FilterPlugins, AlignedPicturesAreReadInPlaceAndHeldWhileAFilterNeedsThem) {
  ASSERT_TRUE(QvFactory_Get());
  CComPtr<IQvFrame> second = MakeAlignedVideo(400000, 7);
  {
    Filter filter(true);
    filter.Describe(u"fps=50");
    CComPtr<IQvFrame> first = MakeAlignedVideo(0, 3), out, next;
    EXPECT_HR(S_FALSE, filter.Receive(first, out));  // the rate filter holds the first picture
    EXPECT_GT(corvane::test::RefCount(first), 1u);
    first.Release();
    ASSERT_HR(S_OK, filter.Receive(second, out));
    ASSERT_HR(S_OK, filter.Receive(nullptr, next));
    ASSERT_TRUE(out && next);
    for (int x = 0; x < kWideWidth; x += 9) {
      EXPECT_EQ(WideLuma(x, 3), Luma(out, x, 5)) << x;
      EXPECT_EQ(WideLuma(x, 3), Luma(next, x, 5)) << x;
    }
  }
  EXPECT_EQ(1u, corvane::test::RefCount(second));  // the filter gave the picture back

  Filter drawing(true);
  drawing.Describe(u"drawbox=x=0:y=0:w=128:h=16:color=white:t=fill");
  CComPtr<IQvFrame> out;
  ASSERT_HR(S_OK, drawing.Receive(second, out));
  EXPECT_GT(Luma(out, 40, 2), 200);
  for (int x = 0; x < kWideWidth; x += 9) EXPECT_EQ(WideLuma(x, 7), Luma(second, x, 2)) << x;
}

// An output that only the frame holds is read where the graph left it, and laid out as one block
// when a caller asks for one; an output whose memory is held elsewhere too (the same picture given
// twice, the input passed through) is copied, so that writing into a frame changes no other.
TEST(FilterPlugins, OutputsAreReadWhereTheyLieOnlyWhenNothingElseHoldsThem) {
  ASSERT_TRUE(QvFactory_Get());
  Filter mirror(true);
  mirror.Describe(u"hflip");
  CComPtr<IQvFrame> in = MakeAlignedVideo(0, 3), out;
  ASSERT_HR(S_OK, mirror.Receive(in, out));
  ASSERT_TRUE(out);
  QV_VID_PTR lying{};
  ASSERT_HR(S_OK, out->QvVideoGetBytesEx(&lying));
  LONG bytes = 0;
  LONGLONG block = 0;
  ASSERT_HR(S_OK, out->QvVideoGetBytes(&bytes, &block));
  EXPECT_NE(lying.lpVideoPlanes[0], block);
  for (int x = 0; x < kWideWidth; x += 9)
    EXPECT_EQ(WideLuma(kWideWidth - 1 - x, 3), reinterpret_cast<const BYTE*>(block)[5 * kWideWidth + x]) << x;

  auto poke = [](IQvFrame* frame) {
    QV_VID_PTR planes{};
    frame->QvVideoGetBytesEx(&planes);
    reinterpret_cast<BYTE*>(planes.lpVideoPlanes[0])[5 * planes.cbVideoRowBytes[0] + 9] = 1;
  };
  Filter twice(true);
  twice.Describe(u"fps=50");
  CComPtr<IQvFrame> first, second;
  EXPECT_HR(S_FALSE, twice.Receive(MakeAlignedVideo(0, 3), first));
  ASSERT_HR(S_OK, twice.Receive(MakeAlignedVideo(400000, 7), first));
  ASSERT_HR(S_OK, twice.Receive(nullptr, second));
  ASSERT_TRUE(first && second);
  poke(first);
  EXPECT_EQ(WideLuma(9, 3), Luma(second, 9, 5));

  Filter through(true);
  through.Describe(u"null");
  CComPtr<IQvFrame> passed;
  ASSERT_HR(S_OK, through.Receive(in, passed));
  ASSERT_TRUE(passed);
  poke(passed);
  EXPECT_EQ(WideLuma(9, 3), Luma(in, 9, 5));
}

TEST(FilterPlugins, DoubledRateGivesTwoFramesThatShareTheSound) {
  ASSERT_TRUE(QvFactory_Get());
  Filter filter(true);
  filter.Describe(u"fps=50");
  // The rate filter knows a frame's length once the next one comes.
  CComPtr<IQvFrame> out, second;
  EXPECT_HR(S_FALSE, filter.Receive(MakeVideo(0, 400000, 1000), out));
  ASSERT_HR(S_OK, filter.Receive(MakeVideo(400000, 800000, 1000), out));
  ASSERT_HR(S_OK, filter.Receive(nullptr, second));
  ASSERT_TRUE(out && second);
  EXPECT_EQ(kSamples / 2, SamplesOf(out));
  EXPECT_EQ(kSamples / 2, SamplesOf(second));
  EXPECT_HR(S_FALSE, filter.Receive(nullptr, second));
}

TEST(FilterPlugins, BrokenDescriptionIsReportedUntilMended) {
  ASSERT_TRUE(QvFactory_Get());
  Filter filter(true);
  filter.Describe(u"no_such_filter_here");
  CComPtr<IQvFrame> in = MakeVideo(0, 400000), out;
  EXPECT_TRUE(FAILED(filter.Receive(in, out)));
  EXPECT_FALSE(out);
  EXPECT_NE(std::u16string::npos, filter.Error().find(u"no_such_filter_here"));
  filter.Describe(u"vflip");
  EXPECT_HR(S_OK, filter.Receive(in, out));
  EXPECT_EQ(u"", filter.Error());
}

TEST(FilterPlugins, AudioFilterKeepsTheSampleFormatOfEveryDepth) {
  ASSERT_TRUE(QvFactory_Get());
  for (LONG bits : {16, 24, 32, -32}) {
    Filter filter(false);
    filter.Describe(u"volume=0.5");
    CComPtr<IQvFrame> in = MakeAudio(bits, 2, 0.5), out;
    ASSERT_HR(S_OK, filter.Receive(in, out)) << bits;
    ASSERT_TRUE(out);
    VX_AV_PROPS props{};
    LONG samples = 0;
    out->QvAVPropsGet(&props, &samples);
    EXPECT_EQ(bits, props.audProps.nBitsPerSample);
    EXPECT_EQ(2, props.audProps.nChannels);
    EXPECT_EQ(kSamples, samples);
    EXPECT_NEAR(0.25, FirstSample(out, bits), 1e-3) << bits;
    EXPECT_EQ(kWidth, props.vidProps.nWidth);  // the picture stays
  }
}

TEST(FilterPlugins, AudioFilterMayChangeTheChannels) {
  ASSERT_TRUE(QvFactory_Get());
  Filter filter(false);
  filter.Describe(u"pan=mono|c0=c0");
  CComPtr<IQvFrame> out;
  ASSERT_HR(S_OK, filter.Receive(MakeAudio(16, 2, 0.5), out));
  VX_AV_PROPS props{};
  LONG samples = 0;
  out->QvAVPropsGet(&props, &samples);
  EXPECT_EQ(1, props.audProps.nChannels);
  EXPECT_EQ(kSamples, samples);
  // A frame without sound gives nothing to filter.
  EXPECT_HR(S_FALSE, filter.Receive(MakeVideo(0, 400000), out));
}

}  // namespace

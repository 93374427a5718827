// The generator's stream formats: standard frame durations, audio media types for its pins, and
// the packed stream format block with its checks.
#include <cstring>
#include <vector>

#include "DSTL/DSMediaType.h"
#include "DSTL/DSVideoType.h"
#include "dshow/baseclasses.h"
#include "win/utf.h"
#include "DSTL/Old/MultiplexorDefines.h"
#include "mmreg.h"
#include "support/Support.h"

namespace {

TEST(CharGenFormats, MeasuredDurationsSnapToStandardOnes) {
  struct Case {
    LONGLONG in, written;
    double returned;
  } cases[] = {
      {333370, 333333, 333333.3333333333}, {333500, 333500, 333500.0},      {166600, 166667, 166666.66666666666},
      {166900, 166833, 166833.33333333334}, {200050, 200000, 200000.0},    {199949, 199949, 199949.0},
      {333700, 333667, 333666.6666666667}, {400000, 400000, 400000.0},     {416650, 416667, 416666.6666666667},
      {417200, 417083, 417083.3333333333}, {417201, 417201, 417201.0},
  };
  for (const Case& c : cases) {
    LONGLONG d = c.in;
    EXPECT_DOUBLE_EQ(c.returned, FrameDurationSnap(&d)) << c.in;
    EXPECT_EQ(c.written, d) << c.in;
  }
}

TEST(CharGenFormats, AudioMediaTypesForThePins) {
  struct Case {
    DWORD rate;
    INT channels, bits;
    HRESULT hr;
    WORD tag = 0, container = 0, valid = 0, align = 0;
    DWORD mask = 0;
    bool floating = false;
  } cases[] = {
      {48000, 2, 16, S_OK, WAVE_FORMAT_PCM, 16, 0, 4, 0, false},
      {44100, 1, 8, S_OK, WAVE_FORMAT_PCM, 8, 0, 1, 0, false},
      {48000, 6, 16, S_OK, WAVE_FORMAT_EXTENSIBLE, 16, 16, 12, 0x3F, false},
      {48000, 32, 24, S_OK, WAVE_FORMAT_EXTENSIBLE, 24, 24, 96, 0xFFFFFFFF, false},
      {48000, 2, -32, S_OK, WAVE_FORMAT_EXTENSIBLE, 32, 32, 8, 0x3, true},
      {48000, 2, 20, S_OK, WAVE_FORMAT_EXTENSIBLE, 24, 20, 6, 0x3, false},
      {48000, 2, 12, E_INVALIDARG},  // neither plain nor extensible for two channels
      {0, 2, 16, E_INVALIDARG},
      {48000, 33, 16, E_INVALIDARG},
      {48000, 0, 16, E_INVALIDARG},
      {48000, 2, 0, E_INVALIDARG},
      {48000, 4, 3, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.channels) + " x " + std::to_string(c.bits);
    AM_MEDIA_TYPE mt{};
    WORD align = 0;
    ASSERT_HR(c.hr, AudioMediaTypeSet(&mt, c.rate, c.channels, c.bits, &align)) << what;
    if (FAILED(c.hr)) {
      EXPECT_EQ(nullptr, mt.pbFormat) << what;
      continue;
    }
    EXPECT_EQ(MEDIATYPE_Audio, mt.majortype) << what;
    EXPECT_EQ(FORMAT_WaveFormatEx, mt.formattype) << what;
    ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX)) << what;
    WAVEFORMATEXTENSIBLE wfx{};
    std::memcpy(&wfx, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof wfx));
    EXPECT_EQ(c.tag, wfx.Format.wFormatTag) << what;
    EXPECT_EQ(c.container, wfx.Format.wBitsPerSample) << what;
    EXPECT_EQ(c.align, wfx.Format.nBlockAlign) << what;
    EXPECT_EQ(c.align, align) << what;
    EXPECT_EQ(c.rate * c.align, wfx.Format.nAvgBytesPerSec) << what;
    if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
      EXPECT_EQ(22, wfx.Format.cbSize) << what;
      EXPECT_EQ(c.valid, wfx.Samples.wValidBitsPerSample) << what;
      EXPECT_EQ(c.mask, wfx.dwChannelMask) << what;
      EXPECT_EQ(c.floating ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM, wfx.SubFormat) << what;
    } else {
      EXPECT_EQ(sizeof(WAVEFORMATEX), mt.cbFormat) << what;
    }
    MediaTypeClear(&mt);
  }
}

// A packed block built field by field.
struct PackedBlock {
  std::vector<BYTE> bytes;

  PackedBlock(int videos, int audios) {
    std::vector<BYTE> area, waves;
    for (int i = 0; i < videos; ++i) {
      AM_MEDIA_TYPE mt{};
      mt.majortype = MEDIATYPE_Video;
      mt.subtype = MEDIASUBTYPE_UYVY;
      mt.formattype = FORMAT_VideoInfo;
      mt.cbFormat = sizeof(VIDEOINFOHEADER);
      mt.pbFormat = reinterpret_cast<BYTE*>(0x1234);  // what a sender's pointer was: never read
      VIDEOINFOHEADER vih{};
      vih.AvgTimePerFrame = 400000;
      vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      vih.bmiHeader.biWidth = 720 + i;
      vih.bmiHeader.biHeight = 576;
      Append(area, &mt, sizeof mt);
      Append(area, &vih, sizeof vih);
    }
    for (int i = 0; i < audios; ++i) {
      WAVEFORMATEX w{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
      Append(waves, &w, sizeof w);
    }
    const uint32_t header[4] = {static_cast<uint32_t>(16 + area.size() + waves.size()), static_cast<uint32_t>(videos),
                                static_cast<uint32_t>(audios), static_cast<uint32_t>(area.size())};
    Append(bytes, header, sizeof header);
    bytes.insert(bytes.end(), area.begin(), area.end());
    bytes.insert(bytes.end(), waves.begin(), waves.end());
  }
  static void Append(std::vector<BYTE>& out, const void* p, size_t n) {
    out.insert(out.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
  }
  void U32Set(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, sizeof v); }
  AM_MEDIA_TYPE Type(ULONG size) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Stream;
    mt.subtype = PackedStreamSubtype();
    mt.cbFormat = size;
    mt.pbFormat = bytes.data();
    return mt;
  }
  AM_MEDIA_TYPE Type() { return Type(static_cast<ULONG>(bytes.size())); }
};

TEST(CharGenFormats, PackedBlocksAreCheckedBeforeAnyStreamIsGiven) {
  PackedBlock both(2, 1);
  AM_MEDIA_TYPE type = both.Type();
  EXPECT_TRUE(IsPackedStreamType(&type));
  PackedFormat format;
  ASSERT_HR(S_OK, format.Read(&type));
  EXPECT_TRUE(format.HasStreams());
  EXPECT_EQ(2u, format.VideoCount());
  EXPECT_EQ(1u, format.AudioCount());
  AM_MEDIA_TYPE video{};
  ASSERT_HR(S_OK, format.VideoMediaTypeGet(&video));
  EXPECT_EQ(MEDIASUBTYPE_UYVY, video.subtype);
  ASSERT_EQ(sizeof(VIDEOINFOHEADER), video.cbFormat);
  EXPECT_EQ(720, reinterpret_cast<VIDEOINFOHEADER*>(video.pbFormat)->bmiHeader.biWidth) << "the first stream";
  EXPECT_EQ(400000, reinterpret_cast<VIDEOINFOHEADER*>(video.pbFormat)->AvgTimePerFrame);
  EXPECT_EQ(nullptr, video.pUnk);
  MediaTypeClear(&video);
  AM_MEDIA_TYPE audio{};
  ASSERT_HR(S_OK, format.AudioTypeGet(&audio));
  EXPECT_EQ(4, reinterpret_cast<WAVEFORMATEX*>(audio.pbFormat)->nBlockAlign);
  MediaTypeClear(&audio);

  // Each check on its own: the block is then empty.
  struct Broken {
    const char* what;
    void (*spoil)(PackedBlock&, ULONG&);
  } broken[] = {
      {"format size one byte off", [](PackedBlock&, ULONG& size) { size -= 1; }},
      {"total not the sum of its parts", [](PackedBlock& b, ULONG&) { b.U32Set(8, 2); }},
      {"video area too small for its entries", [](PackedBlock& b, ULONG&) { b.U32Set(4, 3); }},
      {"audio format inconsistent", [](PackedBlock& b, ULONG&) { b.U32Set(b.bytes.size() - 18 + 8, 1); }},
      {"video format size past the area", [](PackedBlock& b, ULONG&) { b.U32Set(16 + 72, 89 + 88); }},
      {"video subtype missing", [](PackedBlock& b, ULONG&) { std::memset(b.bytes.data() + 16 + 16, 0, 16); }},
  };
  for (const Broken& c : broken) {
    PackedBlock block(2, 1);
    ULONG size = static_cast<ULONG>(block.bytes.size());
    c.spoil(block, size);
    AM_MEDIA_TYPE t = block.Type(size);
    PackedFormat f;
    EXPECT_TRUE(FAILED(f.Read(&t))) << c.what;
    EXPECT_FALSE(f.HasStreams()) << c.what;
    AM_MEDIA_TYPE out{};
    EXPECT_HR(E_UNEXPECTED, f.VideoMediaTypeGet(&out)) << c.what;
    EXPECT_HR(E_UNEXPECTED, f.AudioTypeGet(&out)) << c.what;
  }

  // Audio alone: no video type, but the audio one.
  PackedBlock audioOnly(0, 1);
  AM_MEDIA_TYPE t = audioOnly.Type();
  PackedFormat f;
  ASSERT_HR(S_OK, f.Read(&t));
  AM_MEDIA_TYPE out{};
  EXPECT_HR(E_INVALIDARG, f.VideoMediaTypeGet(&out));
  ASSERT_HR(S_OK, f.AudioTypeGet(&out));
  MediaTypeClear(&out);

  // Another type is no packed block.
  AM_MEDIA_TYPE other = both.Type();
  other.subtype = MEDIASUBTYPE_UYVY;
  EXPECT_FALSE(IsPackedStreamType(&other));
  EXPECT_HR(E_INVALIDARG, f.Read(&other));
  EXPECT_FALSE(f.HasStreams());
}

}  // namespace

namespace {

// A video renderer of decoded pictures that keeps nothing.
class PictureSink : public corvane::dshow::CBaseRenderer {
 public:
  BEGIN_COM_MAP(PictureSink)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY_CHAIN(corvane::dshow::CBaseRenderer)
  END_COM_MAP()
  PictureSink() : CBaseRenderer(GUID_NULL, u"In") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
    return pmt->majortype == MEDIATYPE_Video && (pmt->subtype == MEDIASUBTYPE_I420 || pmt->subtype == MEDIASUBTYPE_YV12)
               ? S_OK
               : S_FALSE;
  }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  IPin* InputPin() { return PinAt(0); }
  // The connection's frame time, as a sink whose type lost it would have it.
  void FrameTimeForget() {
    auto& type = const_cast<corvane::dshow::CMediaType&>(ConnectedType());
    if (type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER))
      reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame = 0;
  }
};

class CharGenGraphFormats : public corvane::test::PrivateEnvTest {};

TEST_F(CharGenGraphFormats, FrameDurationIsFoundUpTheGraph) {
  const std::string clip = (Dir() / "clip.mp4").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 0.4 "
                                        "-c:v mpeg4 -pix_fmt yuv420p '" + clip + "'"));
  CComPtr<IGraphBuilder> graph;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  CComPtr<IBaseFilter> source;
  ASSERT_HR(S_OK, graph->AddSourceFilter(corvane::win::ToUtf16(clip).c_str(), u"source", &source));
  CComObject<PictureSink>* sink = nullptr;
  ASSERT_HR(S_OK, CComObject<PictureSink>::CreateInstance(&sink));
  CComPtr<IBaseFilter> sinkFilter(static_cast<IBaseFilter*>(sink));
  ASSERT_HR(S_OK, graph->AddFilter(sinkFilter, u"sink"));
  CComPtr<IEnumPins> pins;
  ASSERT_HR(S_OK, source->EnumPins(&pins));
  CComPtr<IPin> out, found;
  while (!out && pins->Next(1, &found, nullptr) == S_OK) {
    AM_MEDIA_TYPE* mt = nullptr;
    CComPtr<IEnumMediaTypes> types;
    PIN_DIRECTION dir;
    found->QueryDirection(&dir);
    if (dir == PINDIR_OUTPUT && SUCCEEDED(found->EnumMediaTypes(&types)) && types->Next(1, &mt, nullptr) == S_OK) {
      if (mt->majortype == MEDIATYPE_Video) out = found;
      MediaTypeFree(mt);
    }
    found.Release();
  }
  ASSERT_TRUE(out);
  ASSERT_HR(S_OK, graph->Connect(out, sink->InputPin()));

  EXPECT_EQ(400000, UpstreamFrameDuration(sink->InputPin())) << "the sink's own connection";
  sink->FrameTimeForget();
  AM_MEDIA_TYPE own{};
  ASSERT_HR(S_OK, sink->InputPin()->ConnectionMediaType(&own));
  EXPECT_EQ(0, VideoMediaTypeFrameTime(&own));
  MediaTypeClear(&own);
  EXPECT_EQ(400000, UpstreamFrameDuration(sink->InputPin())) << "the decoder's input has it";
  EXPECT_EQ(0, UpstreamFrameDuration(nullptr));
  graph->RemoveFilter(sinkFilter);
}

}  // namespace

// The frame factory's conversions: QvConvert (picture against ffmpeg and against the system's frame
// converter, audio formats and sample counts), the converter class QvConverter, QvCut and frames
// made from picture files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxPlanes.h"
#include "RuntimeTest.h"
#include "Video/VxConverterRC2.h"
#include "Video/VxFrameConverter.h"

namespace corvane::test {
namespace {

// A file that cannot be opened gives an empty vector rather than an error, so callers learn of a
// failure from the size of the result.
std::vector<BYTE> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One picture of ffmpeg's test pattern of `w` x `h` in `pixFmt`, as raw bytes.
std::vector<BYTE> Pattern(int w, int h, const std::string& pixFmt) {
  // The picture goes through a file in a fresh temporary directory. A failed ffmpeg run returns an
  // empty vector, which the tests check with ASSERT_FALSE(raw.empty()) before they build a frame
  // on the bytes.
  const auto file = MakeTempDir("pat") / "picture.raw";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                          std::to_string(h) + ":rate=25 -frames:v 1 -pix_fmt " + pixFmt + " -f rawvideo " +
                          file.string();
  if (!RunCommand(cmd)) return {};
  return ReadFile(file);
}

// `raw` of `fromFmt` in `toFmt`, converted by ffmpeg.
std::vector<BYTE> FfmpegConvert(const std::vector<BYTE>& raw, int w, int h, const std::string& fromFmt,
                                const std::string& toFmt) {
  const auto dir = MakeTempDir("conv");
  // The stream is a temporary, so it is flushed and closed at the end of this statement. ffmpeg
  // opens the file only afterwards; a named stream still open here could leave it a short input.
  std::ofstream(dir / "in.raw", std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), raw.size());
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt " + fromFmt + " -s " + std::to_string(w) + "x" +
                          std::to_string(h) + " -i " + (dir / "in.raw").string() + " -pix_fmt " + toFmt +
                          " -f rawvideo " + (dir / "out.raw").string();
  if (!RunCommand(cmd)) return {};
  return ReadFile(dir / "out.raw");
}

// Copies the picture out of the frame, so the bytes stay valid after the frame is released. A null
// frame or any result other than S_OK, other success codes included, gives an empty vector. Two
// failed reads therefore compare equal, which is why several tests also check that one side is not
// empty.
std::vector<BYTE> PictureBytes(IQvFrame* frame) {
  LONG size = 0;
  LONGLONG address = 0;
  if (!frame || frame->QvVideoGetBytes(&size, &address) != S_OK) return {};
  return std::vector<BYTE>(Ptr(address), Ptr(address) + size);
}

// Unlike PictureBytes, this accepts any success code and uses the size to tell whether there is
// sound: a size of zero gives an empty vector.
std::vector<BYTE> AudioBytes(IQvFrame* frame) {
  LONG size = 0;
  LONGLONG address = 0;
  if (!frame || FAILED(frame->QvAudioGetBytes(&size, &address)) || !size) return {};
  return std::vector<BYTE>(Ptr(address), Ptr(address) + size);
}

// Only the common length is compared, so a shorter buffer would pass unnoticed; callers assert
// equal sizes first. The bytes are promoted to int before the subtraction, so 3 against 250 gives
// 247 and does not wrap.
int MaxDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Fields left at zero ask for the source's own value: a target of 0 x 0 is expected to keep the
// picture size, and eQvCC_Default the pixel format. The audio half stays zero, so the sound is not
// asked to change. A negative height asks for RGB rows stored top-down.
VX_AV_PROPS VideoTarget(eQvCC fcc, LONG w, LONG h, eVxInterlace il = eVxI_Default) {
  VX_AV_PROPS t{};
  t.vidProps.fccType = fcc, t.vidProps.nWidth = w, t.vidProps.nHeight = h, t.vidProps.eInterlace = il;
  return t;
}

// Zero again means "as the source", here for channels, rate or sample width. A negative bit count
// stands for floating point, so -32 is a 32-bit float and 32 a 32-bit integer. The picture half
// stays zero.
VX_AV_PROPS AudioTarget(LONG channels, LONG rate, LONG bits) {
  VX_AV_PROPS t{};
  t.audProps.nChannels = channels, t.audProps.nSamplesPerSec = rate, t.audProps.nBitsPerSample = bits;
  return t;
}

// These pairs only reorder, split or drop bytes: no colour matrix, scaling or chroma averaging
// takes part. The result can therefore be held to ffmpeg's byte for byte, with a tolerance of 0.
TEST(FrameConvert, PicturesEqualFfmpegForLosslessPairs) {
  constexpr int w = 64, h = 32;
  struct Case {
    eQvCC from;
    const char* fromFmt;
    eQvCC to;
    const char* toFmt;
  } cases[] = {
      {eQvCC_UYVY, "uyvy422", eQvCC_YUY2, "yuyv422"},
      {eQvCC_UYVY, "uyvy422", eQvCC_I422, "yuv422p"},
      {eQvCC_I422, "yuv422p", eQvCC_UYVY, "uyvy422"},
      {eQvCC_RGB32, "bgra", eQvCC_RGB24, "bgr24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toFmt);
    const std::vector<BYTE> raw = Pattern(w, h, c.fromFmt);
    ASSERT_FALSE(raw.empty());
    // RGB rows of ffmpeg run top-down: a negative height.
    const bool rgb = c.from == eQvCC_RGB32;
    CComPtr<IQvFrame> source = MakeFrame(AVProps(c.from, w, rgb ? -h : h), raw.data());
    ASSERT_NE(source, nullptr);
    // The target has the same height sign as the source. Without it the RGB result could come out
    // bottom row first and differ from ffmpeg's output although its pixels were right.
    VX_AV_PROPS target = VideoTarget(c.to, w, rgb ? -h : h);
    CComPtr<IQvFrame> out;
    ASSERT_HR(S_OK, source->QvConvert(&target, &out));
    const std::vector<BYTE> expected = FfmpegConvert(raw, w, h, c.fromFmt, c.toFmt);
    const std::vector<BYTE> got = PictureBytes(out);
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_EQ(0, MaxDifference(expected, got));
  }
}

// Here the results involve scaling and chroma filtering, where two implementations may round
// differently. The reference is therefore VxConverterRC2, called directly, and not ffmpeg.
TEST(FrameConvert, PicturesEqualTheSystemConverterForTheSameTarget) {
  const std::vector<BYTE> raw = Pattern(64, 32, "uyvy422");
  ASSERT_FALSE(raw.empty());
  VX_AV_PROPS props = AVProps(eQvCC_UYVY, 64, 32);
  // The field order is set explicitly because the cases depend on it: one asks for the opposite
  // order, and the others must hand this one on unchanged.
  props.vidProps.eInterlace = eVxI_Field1First;
  CComPtr<IQvFrame> source = MakeFrame(props, raw.data());
  ASSERT_NE(source, nullptr);
  struct Case {
    const char* name;
    VX_AV_PROPS target;
  } cases[] = {
      {"smaller", VideoTarget(eQvCC_Default, 32, 16)},
      {"4:2:0", VideoTarget(eQvCC_I420, 0, 0)},
      {"other field order", VideoTarget(eQvCC_Default, 0, 0, eVxI_Field2First)},
      {"larger rgb", VideoTarget(eQvCC_RGB32, 96, -48)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IQvFrame> out;
    ASSERT_HR(S_OK, source->QvConvert(&c.target, &out));
    // The reference conversion is given the properties of the finished frame, not the case's
    // target. Zeros in the target are already resolved there, so both conversions aim at the same
    // size, format and field order.
    VX_AV_PROPS got{};
    out->QvAVPropsGet(&got, nullptr);
    VxConverterRC2 converter;
    CComPtr<IVxFrame_I> reference;
    CComQIPtr<IVxFrame_I> in(source);
    ASSERT_HR(S_OK, converter.ConvertFrame(in, nullptr, &got.vidProps, eVxCF_Frame, &reference, XMLNodePtr()));
    converter.Close();
    CComQIPtr<IQvFrame> ref(reference);
    VX_AV_PROPS want{};
    ref->QvAVPropsGet(&want, nullptr);
    EXPECT_EQ(want.vidProps.fccType, got.vidProps.fccType);
    // A zero in the target expects the source's value: width 64 for the 4:2:0 case, and the first
    // field order below wherever the case names none. The larger RGB case expects 96.
    EXPECT_EQ(std::abs(c.target.vidProps.nWidth ? c.target.vidProps.nWidth : 64), got.vidProps.nWidth);
    EXPECT_EQ(c.target.vidProps.eInterlace ? c.target.vidProps.eInterlace : eVxI_Field1First, got.vidProps.eInterlace);
    EXPECT_EQ(PictureBytes(ref), PictureBytes(out));
  }
}

// A clone into another format takes one of two ways. Formats with the same memory layout get a new
// label over unchanged bytes; others are converted, and the result is compared with ffmpeg's.
TEST(FrameClone, IntoAnotherPixelFormatRelabelsOrConverts) {
  constexpr int w = 64, h = 32;
  struct Case {
    const char* name;
    eQvCC from;
    const char* fromFmt;
    eQvCC to;
    const char* toFmt;  // ffmpeg's form of the clone; null: the source's own bytes under a new label
    eVxFrameClone kind;
  } cases[] = {
      {"HDYC is UYVY", eQvCC_UYVY, "uyvy422", eQvCC_HDYC, nullptr, eQvC_VideoRef_Audio},
      {"ARGB32 is RGB32", eQvCC_RGB32, "bgra", eQvCC_ARGB32, nullptr, eQvC_Full},
      {"packed to packed", eQvCC_UYVY, "uyvy422", eQvCC_YUY2, "yuyv422", eQvC_Full},
      {"packed to planar", eQvCC_UYVY, "uyvy422", eQvCC_I422, "yuv422p", eQvC_VideoRef_Audio},
      {"rgb widened", eQvCC_RGB24, "bgr24", eQvCC_RGB32, "bgr0", eQvC_Full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> raw = Pattern(w, h, c.fromFmt);
    ASSERT_FALSE(raw.empty());
    const bool rgb = c.from == eQvCC_RGB32 || c.from == eQvCC_RGB24;
    CComPtr<IQvFrame> source = MakeFrame(AVProps(c.from, w, rgb ? -h : h), raw.data());
    ASSERT_NE(source, nullptr);
    CComPtr<IUnknown> clone;
    ASSERT_HR(S_OK, Factory()->QvFrameClone(source, &clone, c.kind, c.to));
    const QV_FRAME_INFO got = Info(clone);
    EXPECT_EQ(c.to, got.avProps.vidProps.fccType);
    EXPECT_EQ(c.from, Info(source).avProps.vidProps.fccType);  // the source keeps its label
    EXPECT_EQ(w, got.avProps.vidProps.nWidth);
    EXPECT_EQ(h, std::abs(got.avProps.vidProps.nHeight));
    CComQIPtr<IQvFrame> frame(clone);
    std::vector<BYTE> bytes = PictureBytes(frame);
    // A relabelled clone must hold exactly the source bytes, so there is nothing to ask ffmpeg for
    // and the rest of the loop body is skipped.
    if (!c.toFmt) {
      EXPECT_EQ(raw, bytes);
      continue;
    }
    std::vector<BYTE> expected = FfmpegConvert(raw, w, h, c.fromFmt, c.toFmt);
    // The fourth byte of bgr0 is filler, while the clone has to be opaque. The expected bytes 3,
    // 7, 11 and so on are set to 255 before the comparison; the colour bytes stay as ffmpeg wrote
    // them.
    if (c.to == eQvCC_RGB32)
      for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;  // opaque alpha
    ASSERT_EQ(expected.size(), bytes.size());
    EXPECT_EQ(0, MaxDifference(expected, bytes));
  }
  // QvConvert of a pixel format alone takes the converter's path for unchanged pictures, which
  // asks for such a clone: it ends (no loop back into the converter) with the clone's bytes.
  CComPtr<IQvFrame> uyvy = MakeFrame(AVProps(eQvCC_UYVY, w, h), Pattern(w, h, "uyvy422").data());
  VX_AV_PROPS target = VideoTarget(eQvCC_v210, 0, 0);
  CComPtr<IQvFrame> out;
  ASSERT_HR(S_OK, uyvy->QvConvert(&target, &out));
  CComPtr<IUnknown> clone;
  ASSERT_HR(S_OK, Factory()->QvFrameClone(uyvy, &clone, eQvC_Full, eQvCC_v210));
  EXPECT_EQ(PictureBytes(out), PictureBytes(CComQIPtr<IQvFrame>(clone)));
  // A pair the colour copy does not convert is refused, and the clone is not made.
  CComPtr<IQvFrame> grey = MakeFrame(AVProps(eQvCC_RGB8, w, -h));
  // The pointer still holds the v210 clone from above. It is emptied first, so that the null check
  // after the refused call says something about that call.
  clone.Release();
  EXPECT_HR(E_NOTIMPL, Factory()->QvFrameClone(grey, &clone, eQvC_Full, eQvCC_UYVY));
  EXPECT_EQ(clone, nullptr);
}

// A clone into another pixel format and a cut are made in reused buffers of the picture pool: what
// a buffer held before leaves no byte in the new picture (rows without padding are not cleared
// first, padded ones are).
TEST(FrameClone, AClonedOrCutPictureInAReusedBufferIsWhollyTheNewPicture) {
  // The last two cases differ in how rows end: 20 UYVY pixels take 40 bytes, a multiple of four,
  // while 21 RGB24 pixels take 63 and need padding. Padding bytes belong to the buffer and are
  // compared too.
  constexpr int w = 64, h = 32;
  const struct {
    const char* name;
    eQvCC from;
    const char* fromFmt;
    eQvCC to;  // eQvCC_Default: a cut of `cutWidth` x 10 pixels
    LONG cutWidth;
  } cases[] = {
      {"packed to planar", eQvCC_UYVY, "uyvy422", eQvCC_I422, 0},
      {"packed to packed", eQvCC_UYVY, "uyvy422", eQvCC_YUY2, 0},
      {"rgb widened", eQvCC_RGB24, "bgr24", eQvCC_RGB32, 0},
      {"cut of whole rows", eQvCC_UYVY, "uyvy422", eQvCC_Default, 20},
      {"cut of padded rows", eQvCC_RGB24, "bgr24", eQvCC_Default, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> raw = Pattern(w, h, c.fromFmt);
    ASSERT_FALSE(raw.empty());
    const bool rgb = c.from == eQvCC_RGB24;
    CComPtr<IQvFrame> source = MakeFrame(AVProps(c.from, w, rgb ? -h : h), raw.data());
    ASSERT_NE(source, nullptr);
    // These are the properties of the result, not of the source. The filler frame made from them
    // needs a buffer of the same size as the clone or cut, which lets the pool hand that buffer
    // out again.
    const VX_AV_PROPS made = c.to == eQvCC_Default ? AVProps(c.from, c.cutWidth, 10) : AVProps(c.to, w, h);
    std::vector<std::vector<BYTE>> pictures;
    // The same operation runs after two different fillings. A byte left over from the old buffer
    // would be 0xAB in one result and 0x37 in the other, so comparing the two finds it without
    // knowing the right picture.
    for (BYTE before : {BYTE{0xAB}, BYTE{0x37}}) {
      {
        // The filler is 256 bytes longer than the computed picture size, which leaves a margin
        // behind the last row when the frame is filled from it.
        const std::vector<BYTE> held(static_cast<size_t>(VidPropsBufferSize(&made.vidProps)) + 256, before);
        ASSERT_NE(nullptr, MakeFrame(made, held.data()));  // released at once: its buffer waits in the pool
      }
      CComPtr<IQvFrame> result;
      if (c.to == eQvCC_Default) {
        QV_RECT rect{3, 5, static_cast<double>(c.cutWidth), 10, eQvRectType{}};
        ASSERT_HR(S_OK, source->QvCut(-1, &rect, &result));
      } else {
        CComPtr<IUnknown> clone;
        ASSERT_HR(S_OK, Factory()->QvFrameClone(source, &clone, eQvC_Full, c.to));
        result = CComQIPtr<IQvFrame>(clone);
      }
      pictures.push_back(PictureBytes(result));
    }
    // Two failed reads would both be empty and compare equal, so the first picture must hold
    // something before the comparison counts.
    ASSERT_FALSE(pictures[0].empty());
    EXPECT_EQ(pictures[0], pictures[1]);
  }
}

// Each case changes one property of the sound and leaves the others at zero, so the test also
// shows that unnamed properties and the sample count stay as they were.
TEST(FrameConvert, AudioTakesTheTargetFormatWithExactValues) {
  constexpr LONG samples = 1920;
  std::vector<int16_t> stereo(samples * 2);
  // The two channels differ, so swapped or mixed channels show up. The left runs from -16000 to
  // 1919 * 17 - 16000 = 16623 and the right from 0 down to -1919, both well inside 16 bits.
  for (LONG i = 0; i < samples; ++i) stereo[2 * i] = static_cast<int16_t>(i * 17 - 16000), stereo[2 * i + 1] = -static_cast<int16_t>(i);
  CComPtr<IQvFrame> source = MakeFrame(AVProps(eQvCC_UYVY, 16, 8, 2, 48000, 16), nullptr, samples, stereo.data());
  ASSERT_NE(source, nullptr);

  struct Case {
    const char* name;
    VX_AV_PROPS target;
    LONG channels, bits;
  } cases[] = {
      {"32-bit", AudioTarget(0, 0, 32), 2, 32},
      {"float", AudioTarget(0, 0, -32), 2, -32},
      {"24-bit", AudioTarget(0, 0, 24), 2, 24},
      {"mono keeps the first", AudioTarget(1, 0, 0), 1, 16},
      {"four adds silence", AudioTarget(4, 0, 0), 4, 16},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IQvFrame> out;
    ASSERT_HR(S_OK, source->QvConvert(&c.target, &out));
    VX_AV_PROPS got{};
    LONG count = 0;
    out->QvAVPropsGet(&got, &count);
    EXPECT_EQ(samples, count);
    EXPECT_EQ(c.channels, got.audProps.nChannels);
    EXPECT_EQ(c.bits, got.audProps.nBitsPerSample);
    EXPECT_EQ(48000, got.audProps.nSamplesPerSec);
    const std::vector<BYTE> bytes = AudioBytes(out);
    // The sign of the bit count only marks float, so it is dropped for the size: -32 gives 4
    // bytes, 24 gives 3.
    const size_t width = std::abs(c.bits) / 8;
    ASSERT_EQ(static_cast<size_t>(samples) * c.channels * width, bytes.size());
    for (LONG i = 0; i < samples; ++i)
      for (LONG ch = 0; ch < c.channels; ++ch) {
        const BYTE* p = bytes.data() + (static_cast<size_t>(i) * c.channels + ch) * width;
        // The source has two channels. The third and fourth of the four-channel case must be
        // silent, and the mono case reads only channel 0, the left one.
        const int32_t in = ch < 2 ? stereo[2 * i + ch] : 0;
        int64_t value = 0;
        if (c.bits == -32) {
          float f;
          std::memcpy(&f, p, 4);
          // Exact equality is allowed here: a 16-bit integer fits a float's mantissa and dividing
          // by a power of two adds no rounding. -16000 becomes -0.48828125.
          ASSERT_EQ(in / 32768.0f, f);
          continue;
        }
        // Widening puts the 16-bit sample in the upper half of the 32-bit one, so shifting down by
        // 16 must give it back. The lower half is not checked.
        if (c.bits == 32) value = static_cast<int64_t>(*reinterpret_cast<const int32_t*>(p)) >> 16;
        // The three little-endian bytes go to bits 8 to 31, so that the sign lands in the top bit,
        // and the shift then drops the lowest byte. A sample of -2 stored as 00 FE FF becomes
        // 0xFFFE0000 and then -2.
        if (c.bits == 24) value = static_cast<int32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24) >> 16;
        if (c.bits == 16) value = *reinterpret_cast<const int16_t*>(p);
        ASSERT_EQ(in, value) << "sample " << i << " channel " << ch;
      }
  }
  // The picture is untouched when only audio is asked for.
  CComPtr<IQvFrame> out;
  VX_AV_PROPS target = AudioTarget(0, 0, 32);
  ASSERT_HR(S_OK, source->QvConvert(&target, &out));
  EXPECT_EQ(PictureBytes(source), PictureBytes(out));
}

TEST(FrameConvert, ResampledAudioHoldsTheSamplesOfTheFrameDuration) {
  // 40 ms of a 1 kHz tone at each rate: the count is the duration's, the tone keeps its level.
  struct Case {
    LONG from, to;
  } cases[] = {{48000, 44100}, {44100, 48000}, {48000, 32000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    // A twenty-fifth of a second: 1920 samples at 48000, 1764 at 44100. The expected count uses
    // the same division on the target rate, for example 1280 at 32000, with one sample of slack
    // for rounding.
    const LONG samples = c.from / 25;
    std::vector<int16_t> tone(samples);
    for (LONG i = 0; i < samples; ++i) tone[i] = static_cast<int16_t>(std::lrint(16000 * std::sin(2 * M_PI * 1000.0 * i / c.from)));
    CComPtr<IQvFrame> source = MakeFrame(AVProps(eQvCC_UYVY, 16, 8, 1, c.from, 16), nullptr, samples, tone.data());
    ASSERT_NE(source, nullptr);
    VX_AV_PROPS target = AudioTarget(0, c.to, 0);
    CComPtr<IQvFrame> out;
    ASSERT_HR(S_OK, source->QvConvert(&target, &out));
    VX_AV_PROPS got{};
    LONG count = 0;
    out->QvAVPropsGet(&got, &count);
    EXPECT_EQ(c.to, got.audProps.nSamplesPerSec);
    EXPECT_NEAR(c.to / 25, count, 1);
    const std::vector<BYTE> bytes = AudioBytes(out);
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data());
    int peak = 0;
    // Only the middle half is searched, for 1764 samples the indices 441 to 1322, because the
    // resampling filter has no full neighbourhood at the ends of a single frame. That half still
    // spans about 20 periods of the tone.
    for (LONG i = count / 4; i < count * 3 / 4; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    // The tolerance also covers crests that fall between samples: at 32000 a period has 32
    // samples, so the highest one can be about 77 below 16000.
    EXPECT_NEAR(16000, peak, 400);
  }
}

// The same picture is converted once from a GPU-only clone and once from memory. Equal bytes show
// that the way through the GPU changes nothing.
TEST(FrameConvert, GpuPicturesAreConvertedFromTheirMemoryCopy) {
  const std::vector<BYTE> raw = Pattern(32, 16, "uyvy422");
  ASSERT_FALSE(raw.empty());
  CComPtr<IQvFrame> cpu = MakeFrame(AVProps(eQvCC_UYVY, 32, 16), raw.data());
  ASSERT_NE(cpu, nullptr);
  CComPtr<IUnknown> made;
  ASSERT_HR(S_OK, Factory()->QvFrameClone(cpu, &made, eQvC_Reference_ForceGPU, eQvCC_Default));
  CComQIPtr<IQvFrame> gpu(made);
  // This has to hold for the test to mean anything: with a picture still in memory, the conversion
  // below would not need to fetch it from the GPU.
  ASSERT_EQ(0, Info(gpu).lpVideo);  // no picture in memory
  VX_AV_PROPS target = VideoTarget(eQvCC_YUY2, 0, 0);
  CComPtr<IQvFrame> fromGpu, fromCpu;
  ASSERT_HR(S_OK, gpu->QvConvert(&target, &fromGpu));
  ASSERT_HR(S_OK, cpu->QvConvert(&target, &fromCpu));
  EXPECT_EQ(Info(fromGpu).avProps.vidProps.fccType, eQvCC_YUY2);
  EXPECT_FALSE(PictureBytes(fromCpu).empty());
  EXPECT_EQ(PictureBytes(fromCpu), PictureBytes(fromGpu));
}

// Each case spoils one half of the target. The whole conversion must be refused with E_INVALIDARG
// and leave the output pointer null, rather than convert the valid half.
TEST(FrameConvert, BadTargetsAreRefused) {
  CComPtr<IQvFrame> source = MakeFrame(AVProps(eQvCC_UYVY, 32, 16, 2), nullptr, 100);
  ASSERT_NE(source, nullptr);
  struct Case {
    const char* name;
    VX_AV_PROPS target;
  } cases[] = {
      {"unknown pixel format", VideoTarget(static_cast<eQvCC>(0x31313131), 32, 16)},
      {"huge picture", VideoTarget(eQvCC_UYVY, 100000, 16)},
      {"8-bit audio", AudioTarget(2, 48000, 8)},
      {"too many channels", AudioTarget(200, 48000, 16)},
      {"unknown video format", [] {
         // VideoTarget has no parameter for the video format, so a lambda called on the spot
         // builds this record inside the table.
         VX_AV_PROPS t{};
         t.vidProps.eVideoFormat = static_cast<eVxVideoFormat>(250);
         return t;
       }()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IQvFrame> out;
    EXPECT_HR(E_INVALIDARG, source->QvConvert(&c.target, &out));
    EXPECT_EQ(out, nullptr);
  }
  CComPtr<IQvFrame> out;
  // A missing target is told apart from a bad one: E_POINTER instead of E_INVALIDARG.
  EXPECT_HR(E_POINTER, source->QvConvert(nullptr, &out));
}

TEST(FrameConvert, ConverterClassConvertsAStreamWithoutSeams) {
  CComPtr<IQvConverter> converter;
  ASSERT_HR(S_OK, converter.CoCreateInstance(CLSID_QvConverter, nullptr, CLSCTX_ALL));
  CComBSTR line(u"ivformat_cnv");
  VX_AV_PROPS target = VideoTarget(eQvCC_YUY2, 0, 0);
  // Only the audio half is taken over, so a single target record asks for a new pixel format and a
  // new sample rate at once.
  target.audProps = AudioTarget(2, 44100, 16).audProps;
  CComPtr<IQvFrame> out;
  // It starts at 1, not 0, so the check after the call proves that the converter wrote the value.
  // With no source frame given, the call succeeds with S_FALSE and reports nothing left over.
  LONG rest = 1;
  EXPECT_HR(S_FALSE, converter->ConverterFrameConvert(line, nullptr, &target, &out, &rest, nullptr));
  EXPECT_EQ(0, rest);

  // Ten frames of 1920 samples of a running ramp: no sample lost or doubled at frame borders.
  LONGLONG total = 0;
  // The frames go through one converter object under one line name, as parts of a single stream.
  // Converting them separately would start the resampler anew at each border.
  for (int f = 0; f < 10; ++f) {
    std::vector<int16_t> audio(1920 * 2, static_cast<int16_t>(f * 100));
    CComPtr<IQvFrame> source = MakeFrame(AVProps(eQvCC_UYVY, 32, 16, 2, 48000, 16), nullptr, 1920, audio.data());
    CComPtr<IQvFrame> frame;
    rest = 1;
    CComBSTR props(u"async='true' scaling_quality='auto' rate='1.000000'");
    ASSERT_HR(S_OK, converter->ConverterFrameConvert(line, source, &target, &frame, &rest, props));
    EXPECT_EQ(0, rest);
    ASSERT_NE(frame, nullptr);
    VX_AV_PROPS got{};
    LONG count = 0;
    frame->QvAVPropsGet(&got, &count);
    EXPECT_EQ(eQvCC_YUY2, got.vidProps.fccType);
    EXPECT_EQ(44100, got.audProps.nSamplesPerSec);
    // Single frames may come out a little short or long, so only the sum is judged: 19200 samples
    // at 48000 last 0.4 seconds, which is 17640 samples at 44100.
    total += count;
  }
  // The filter holds back a few samples of the stream's end; nothing more.
  EXPECT_LE(total, 17640);
  // Up to 64 samples may be missing in total. A loss at each of the nine borders would add up and
  // soon fall below this limit.
  EXPECT_GE(total, 17640 - 64);
  EXPECT_HR(S_OK, converter->ConverterReset(line));
}

TEST(FrameConvert, BottomUpRgbConvertsAsItsTopDownTwin) {
  // The same picture stored bottom row first and top row first: every conversion gives one result.
  constexpr LONG w = 32, h = 16;
  std::vector<BYTE> bottomUp(w * h * 4), topDown(w * h * 4);
  // A row has 128 bytes. With i * 7 alone, each row would start 128 higher modulo 256 and repeat
  // two rows later; the second term makes the step 157, so the 16 rows all start differently and a
  // flipped or shifted row is noticed.
  for (size_t i = 0; i < bottomUp.size(); ++i) bottomUp[i] = static_cast<BYTE>(i * 7 + i / 128 * 29);
  for (LONG y = 0; y < h; ++y)
    std::memcpy(&topDown[y * w * 4], &bottomUp[(h - 1 - y) * w * 4], w * 4);
  struct Case {
    const char* name;
    eVxInterlace interlace;
    eQvCC fcc;
    LONG width, height;
    const char16_t* options;
  } cases[] = {
      {"scaled to UYVY", eVxI_Progressive, eQvCC_UYVY, 16, 8, nullptr},
      {"scaled to I420", eVxI_Progressive, eQvCC_I420, 16, 8, nullptr},
      {"scaled to RGB24", eVxI_Progressive, eQvCC_RGB24, 16, 8, nullptr},
      {"scaled to bottom-up RGB32", eVxI_Progressive, eQvCC_RGB32, 16, 8, nullptr},
      {"scaled to top-down RGB32", eVxI_Progressive, eQvCC_RGB32, 16, -8, nullptr},
      {"same size in UYVY", eVxI_Progressive, eQvCC_UYVY, 0, 0, nullptr},
      {"same size in top-down ARGB32", eVxI_Progressive, eQvCC_ARGB32, w, -h, nullptr},
      {"fine scaler", eVxI_Progressive, eQvCC_RGB32, 16, -8, u"scaling_quality='12'"},
      {"interlaced, narrower, top-down", eVxI_Field1First, eQvCC_RGB32, 16, -16, nullptr},
      {"interlaced, narrower, bottom-up", eVxI_Field2First, eQvCC_RGB32, 16, 16, nullptr},
      {"interlaced, lower, field threads", eVxI_Field1First, eQvCC_RGB32, 32, -8, u"scaling_quality='4'"},
      {"interlaced to UYVY", eVxI_Field1First, eQvCC_UYVY, 32, 8, nullptr},
  };
  CComQIPtr<IVxFrames_I> frames(Factory());
  ASSERT_NE(frames, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two sources differ only in the sign of the height and the matching row order in memory,
    // so they show the same picture. The interlacing is set on both, as field lines depend on
    // where the top row is.
    VX_AV_PROPS up = AVProps(eQvCC_RGB32, w, h), down = AVProps(eQvCC_RGB32, w, -h);
    up.vidProps.eInterlace = down.vidProps.eInterlace = c.interlace;
    CComPtr<IQvFrame> fromUp = MakeFrame(up, bottomUp.data()), fromDown = MakeFrame(down, topDown.data());
    ASSERT_TRUE(fromUp && fromDown);
    VX_AV_PROPS target = VideoTarget(c.fcc, c.width, c.height, c.interlace);
    CComPtr<IUnknown> a, b;
    ASSERT_HR(S_OK, frames->FrameConvert_I(fromUp, 0, &target, &a, CComBSTR(c.options)));
    ASSERT_HR(S_OK, frames->FrameConvert_I(fromDown, 0, &target, &b, CComBSTR(c.options)));
    const std::vector<BYTE> got = PictureBytes(CComQIPtr<IQvFrame>(a));
    // Guards the comparison below, which two empty results would pass.
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got, PictureBytes(CComQIPtr<IQvFrame>(b)));
  }
}

TEST(FrameConvert, FactoryConversionReadsThePictureOptions) {
  // RGB32 top row first, blue holding the column: mirrored, column x holds w - 1 - x.
  constexpr LONG w = 16, h = 4;
  // The other bytes stay 255. Blue is the column times ten, at most 150, so it fits a byte and
  // names its column without doubt.
  std::vector<BYTE> picture(w * h * 4, 255);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) picture[(y * w + x) * 4] = static_cast<BYTE>(x * 10);
  CComPtr<IQvFrame> source = MakeFrame(AVProps(eQvCC_RGB32, w, -h), picture.data());
  ASSERT_NE(source, nullptr);
  CComQIPtr<IVxFrames_I> frames(Factory());
  ASSERT_NE(frames, nullptr);
  VX_AV_PROPS target = VideoTarget(eQvCC_RGB32, 0, 0);
  CComPtr<IUnknown> out;
  ASSERT_HR(S_OK, frames->FrameConvert_I(source, 0, &target, &out, CComBSTR(u"mirror='horz'")));
  QV_VID_PTR planes{};
  CComQIPtr<IQvFrame>(out)->QvVideoGetBytesEx(&planes);
  // After mirroring, column 0 must hold 150 and column 15 must hold 0. Only the top row is read,
  // since the source rows are alike.
  for (LONG x = 0; x < w; ++x) EXPECT_EQ((w - 1 - x) * 10, Ptr(planes.lpVideoPlanes[0])[x * 4]) << "column " << x;
  EXPECT_HR(E_POINTER, frames->FrameConvert_I(source, 0, nullptr, &out, nullptr));
}

// A red 2 x 2 frame is laid into a larger one and the same place is cut out again, through
// IVxFrame rather than IQvFrame. The cut must equal the red frame.
TEST(FrameCut, TheIVxFrameFormsServeCutAndOverlay) {
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_RGB32, 8, -4));
  CComPtr<IQvFrame> red = MakeFrame(AVProps(eQvCC_RGB32, 2, -2));
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(red, nullptr);
  QV_RECT all{0, 0, 2, 2, eQvRT_Absolute};
  ASSERT_HR(S_OK, red->QvOverlayRect(nullptr, nullptr, &all, static_cast<eQvOverlayFlags>(0), 1.0, CComBSTR(u"color=Red")));
  CComQIPtr<IVxFrame> vx(frame), vxRed(red);
  // The overlay covers columns 4 and 5 and rows 2 and 3, ending at the bottom edge of the 8 x 4
  // picture. The rectangle below names the same area. The single colour makes the comparison
  // independent of the row order of the cut.
  ASSERT_HR(S_OK, vx->FrameOverlay(vxRed, nullptr, 4, 2, 1.0, nullptr));
  CComPtr<IVxFrame> cut;
  QV_RECT rect{4, 2, 2, 2, eQvRT_Absolute};
  ASSERT_HR(S_OK, vx->FrameCut(-1, &rect, &cut));
  CComQIPtr<IQvFrame> qvCut(cut);
  EXPECT_EQ(PictureBytes(red), PictureBytes(qvCut));
}

TEST(FrameCut, RectanglesAndFieldsAreCopiedOut) {
  // RGB32: each pixel holds its column and its row counted from the top.
  constexpr LONG w = 16, h = 8;
  std::vector<BYTE> topDown(w * h * 4), bottomUp(w * h * 4);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      BYTE* p = &topDown[(y * w + x) * 4];
      p[0] = static_cast<BYTE>(x), p[1] = static_cast<BYTE>(y), p[2] = 7, p[3] = 255;
      // The same pixel goes to the mirrored row of the second buffer, still carrying its row
      // number from the top. Expected values are therefore the same for both storage orders.
      std::memcpy(&bottomUp[((h - 1 - y) * w + x) * 4], p, 4);
    }
  struct Source {
    const char* name;
    LONG height;
    // With the second field first, field code 1 names the odd rows. The check below flips the
    // lowest bit of y0 for field cuts: 0 becomes 1, and 3 becomes 2.
    eVxInterlace order;
    const std::vector<BYTE>& picture;
  } sources[] = {
      {"top-down", -h, eVxI_Field1First, topDown},
      {"bottom-up", h, eVxI_Field1First, bottomUp},
      {"bottom field first", -h, eVxI_Field2First, topDown},
  };
  // Field codes: 1 the first field in time, 2 the second, others the whole picture.
  struct Case {
    const char* name;
    LONG field;
    QV_RECT rect;
    bool whole;
    // The expected cut: its first source column and row, its size, and how many source rows lie
    // between two of its rows. A rectangle within a field counts field rows, so top 1 in the
    // second field is picture row 2 * 1 + 1 = 3, followed by row 5. On an interlaced picture, rows
    // 3 to 5 shrink to 4 and 5, so that the cut starts on an even row.
    LONG x0, y0, width, rows, rowStep;
  } cases[] = {
      {"pixels", -1, {4, 2, 8, 4, eQvRT_Absolute}, false, 4, 2, 8, 4, 1},
      {"field code 0 is the whole picture", 0, {4, 2, 8, 4, eQvRT_Absolute}, false, 4, 2, 8, 4, 1},
      {"odd rows keep field pairs", -1, {4, 3, 8, 3, eQvRT_Absolute}, false, 4, 4, 8, 2, 1},
      {"relative", -1, {0.5, 0.5, 0.5, 0.5, eQvRT_Relative}, false, 8, 4, 8, 4, 1},
      {"clipped", -1, {12, 6, 100, 100, eQvRT_Absolute}, false, 12, 6, 4, 2, 1},
      {"first field", 1, {}, true, 0, 0, w, h / 2, 2},
      {"second field", 2, {}, true, 0, 1, w, h / 2, 2},
      {"rectangle of the second field", 2, {2, 1, 4, 2, eQvRT_Absolute}, false, 2, 3, 4, 2, 2},
  };
  for (const Source& from : sources) {
    VX_AV_PROPS props = AVProps(eQvCC_RGB32, w, from.height);
    props.vidProps.eInterlace = from.order;
    CComPtr<IQvFrame> source = MakeFrame(props, from.picture.data());
    ASSERT_NE(source, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << from.name << ": " << c.name);
      CComPtr<IQvFrame> cut;
      // A null rectangle asks for the whole picture or field. The cast is needed because QvCut
      // takes a non-const pointer while the table is read as const.
      ASSERT_HR(S_OK, source->QvCut(c.field, c.whole ? nullptr : const_cast<QV_RECT*>(&c.rect), &cut));
      VX_AV_PROPS got{};
      cut->QvAVPropsGet(&got, nullptr);
      ASSERT_EQ(c.width, got.vidProps.nWidth);
      ASSERT_EQ(c.rows, std::abs(got.vidProps.nHeight));
      // The other field order swaps which rows a field code names.
      const LONG y0 = c.rowStep == 2 && from.order == eVxI_Field2First ? c.y0 ^ 1 : c.y0;
      QV_VID_PTR planes{};
      cut->QvVideoGetBytesEx(&planes);
      for (LONG y = 0; y < c.rows; ++y)
        for (LONG x = 0; x < c.width; ++x) {
          // Rows are reached through the row step the cut itself reports, so one loop reads padded
          // rows and either storage order. Blue then gives the source column and green the source
          // row.
          const BYTE* p = Ptr(planes.lpVideoPlanes[0]) + y * planes.cbVideoRowBytes[0] + x * 4;
          ASSERT_EQ(c.x0 + x, p[0]);
          ASSERT_EQ(y0 + y * c.rowStep, p[1]);
        }
    }
  }
  CComPtr<IQvFrame> source = MakeFrame(AVProps(eQvCC_RGB32, w, -h), topDown.data());
  // This rectangle shares no pixel with the 16 x 8 picture, so nothing remains after clipping. It
  // is refused, unlike the "clipped" case, which overlaps and is cut down to 4 x 2.
  QV_RECT outside{40, 40, 4, 4, eQvRT_Absolute};
  CComPtr<IQvFrame> cut;
  EXPECT_HR(E_INVALIDARG, source->QvCut(-1, &outside, &cut));
  EXPECT_EQ(cut, nullptr);
}

TEST(FrameCreateFromFile, PngPixelsEqualFfmpegAndBadFilesFail) {
  const auto dir = MakeTempDir("png");
  const auto png = dir / "picture.png";
  ASSERT_TRUE(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=40x24 -frames:v 1 " + png.string()));
  // ffmpeg decodes the same PNG file that the factory will read, so both start from identical
  // stored pixels and PNG's lossless coding allows an exact comparison.
  ASSERT_TRUE(RunCommand("ffmpeg -v error -y -i " + png.string() + " -f rawvideo -pix_fmt bgra " +
                         (dir / "picture.bgra").string()));
  const std::vector<BYTE> expected = ReadFile(dir / "picture.bgra");
  ASSERT_EQ(40u * 24 * 4, expected.size());

  CComPtr<IUnknown> made;
  CComBSTR path(png.u16string().c_str());
  ASSERT_HR(S_OK, Factory()->QvFrameCreateFromFile(path, &made, nullptr));
  CComQIPtr<IQvFrame> frame(made);
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(40, props.vidProps.nWidth);
  // An assertion rather than an expectation, because the loop below reads 24 rows and must not run
  // past a smaller picture.
  ASSERT_EQ(24, std::abs(props.vidProps.nHeight));
  QV_VID_PTR planes{};
  frame->QvVideoGetBytesEx(&planes);
  // The planes record addresses RGB pictures top row first in either row order.
  for (LONG y = 0; y < 24; ++y) {
    const BYTE* got = Ptr(planes.lpVideoPlanes[0]) + y * planes.cbVideoRowBytes[0];
    // 160 is the length of a row, 40 pixels of 4 bytes. Comparing row by row leaves out any
    // padding of the frame, which ffmpeg's output does not have.
    ASSERT_EQ(0, std::memcmp(expected.data() + y * 160, got, 160))
        << "row " << y;
  }

  std::ofstream(dir / "text.png") << "not a picture";
  struct Case {
    const char* name;
    std::filesystem::path path;
    HRESULT hr;
  } cases[] = {
      {"missing", dir / "missing.png", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"text", dir / "text.png", E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IUnknown> none;
    CComBSTR name(c.path.u16string().c_str());
    const HRESULT hr = Factory()->QvFrameCreateFromFile(name, &none, nullptr);
    EXPECT_TRUE(FAILED(hr));
    // Only the missing file is held to an exact code. For the text file any failure passes, as
    // long as no frame is returned.
    if (c.hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      EXPECT_HR(c.hr, hr);
    }
    EXPECT_EQ(none, nullptr);
  }
}

}  // namespace
}  // namespace corvane::test

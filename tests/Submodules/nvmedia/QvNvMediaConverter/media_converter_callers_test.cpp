// The older modules' conversion (CVxFormatConvert, shared by the file object, the playlist and the
// renderer) with "converter" "nvmedia" and this module behind the class id: a frame already in the
// output format passes unconverted, a repack at the same size gives the built-in converter's bytes,
// and a 1080p to 720p scale equals ffmpeg's bicubic scale and stays close to the built-in's.
#include <cmath>
#include <map>

#include "Devices/QvSourceImplAsync.h"
#include "Devices/VxFormatConvert.h"
#include "XML/XMLProps.h"
#include "MediaConverterTestKit.h"
#include "support/FfmpegMd5.h"

namespace corvane::test::mediaconv {
namespace {

class MediaConverterCallersTest : public PrivateEnvTest {};

// The conversion of an object whose settings are the map's.
struct Conversion {
  // The lambda in convert reads this map through this on each lookup, so a Conversion has to stay
  // where it was built: a copy or a move would leave the lambda looking into the old object. The
  // constructor body fills the map after convert already exists, which works because the lookup
  // happens later, when a key is asked for.
  std::map<std::u16string, std::u16string> settings;
  CVxFormatConvert convert{"CTestObject", [this](LPCWSTR key, CComBSTR& value) {
                             const auto found = settings.find(key);
                             // A key missing from the map is answered with false, which is a
                             // different answer from a key that is present with an empty text.
                             if (found == settings.end()) return false;
                             value = found->second.c_str();
                             return true;
                           }};

  // Two objects built with different names differ in the "converter" setting alone, so a
  // difference in their output comes from the converter and not from the other settings.
  explicit Conversion(const std::u16string& converter) {
    settings = {{u"converter", converter},
                {u"converter.buffers", u"0"},
                {u"video::nvmedia_conversion_props", u"{\"av_scaler_name\":\"sws_direct\"}"}};
  }
  // The frames the conversion gives for one input (S_FALSE: the input itself).
  CComPtr<IQvFrame> Run(IQvFrame* frame, VX_AV_PROPS requested, HRESULT* result = nullptr) {
    CVxFormatConvert::FrameList out;
    const VX_AV_PROPS own = PropsOf(frame);
    // requested came in by value, so the conversion gets the address of a local copy and the
    // caller's record stays as it was.
    const HRESULT hr = convert.Convert(frame, &requested, own, out, 1.0, false);
    if (result) *result = hr;
    // S_FALSE means the input already fits; handing back the same pointer lets a test compare
    // identities. A failure isn't singled out here: with an empty list the result is null, which
    // the callers' ASSERT_TRUE catches.
    if (hr == S_FALSE) return frame;
    // If the list holds several frames, the last one is the result and the earlier ones are
    // dropped with the list.
    CComQIPtr<IQvFrame> last(out.empty() ? nullptr : out.back().p);
    return CComPtr<IQvFrame>(last);
  }
};

// Every picture byte of the frame, plane after plane, rows without padding.
std::string PictureBytes(IQvFrame* frame, int bytesPerPixel) {
  // A null frame or a failed read gives an empty string, which Psnr scores as 0.
  QV_VID_PTR ptr{};
  std::string bytes;
  if (!frame || frame->QvVideoGetBytesEx(&ptr) != S_OK) return bytes;
  for (int plane = 0; plane < 4 && ptr.lpVideoPlanes[plane]; ++plane) {
    const auto* row = reinterpret_cast<const char*>(static_cast<uintptr_t>(ptr.lpVideoPlanes[plane]));
    // The row pointer moves by the frame's own row length while only the picture's bytes are
    // copied, so two frames with different padding still compare equal. bytesPerPixel counts for
    // the first plane alone: 64x32 UYVY with 2 gives 64 * 2 * 32 = 4096 bytes, while the further
    // planes of YV12 hold one byte a sample.
    for (LONG y = 0; y < ptr.szVideoPlanes[plane].cy; ++y, row += ptr.cbVideoRowBytes[plane])
      bytes.append(row, static_cast<size_t>(ptr.szVideoPlanes[plane].cx) * (plane == 0 ? bytesPerPixel : 1));
  }
  return bytes;
}

// Peak signal-to-noise ratio in dB over all bytes, luma and chroma alike. If each byte is off by
// 1, sum equals the size and the result is 10 * log10(65025), about 48.1. Different sizes or empty
// input give 0, so they fail a minimum; identical input gives 99 instead of a division by zero.
double Psnr(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter where char is signed: a byte of 200 would otherwise count as -56.
    const double d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
    sum += d * d;
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

TEST_F(MediaConverterCallersTest, AFrameInTheOutputFormatPassesWithoutAConverter) {
  Conversion conversion(u"nvmedia");
  CComPtr<IQvFrame> frame = Frame(frames::AVProps(eQvCC_UYVY, 64, 32), 0, kFramePeriod);
  // Starts as a failure, so the S_FALSE below has to come from the conversion.
  HRESULT hr = E_FAIL;
  CComPtr<IQvFrame> out = conversion.Run(frame, frames::AVProps(eQvCC_UYVY, 64, 32), &hr);
  EXPECT_HR(S_FALSE, hr);
  EXPECT_EQ(static_cast<IQvFrame*>(frame), static_cast<IQvFrame*>(out));
  // The comparison of formats comes before any converter is made, so a matching frame costs none.
  EXPECT_FALSE(conversion.convert.HasConverter());
}

// A factory UYVY frame of one uyvy422 picture of the raw bytes.
CComPtr<IQvFrame> UyvyFrame(const std::string& raw, LONG width, LONG height) {
  CComPtr<IQvFrame> frame = Frame(frames::AVProps(eQvCC_UYVY, width, height), 0, kFramePeriod);
  QV_VID_PTR ptr{};
  if (!frame || frame->QvVideoGetBytesEx(&ptr) != S_OK) return nullptr;
  auto* row = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(ptr.lpVideoPlanes[0]));
  // The raw picture is packed at width * 2 bytes a row, while the frame may pad its rows, hence
  // the copy row by row. Nothing here checks the length of raw; the caller must have done so.
  for (LONG y = 0; y < height; ++y, row += ptr.cbVideoRowBytes[0]) std::memcpy(row, raw.data() + y * width * 2, width * 2);
  return frame;
}

TEST_F(MediaConverterCallersTest, ARepackAtTheSameSizeGivesTheBuiltInConvertersBytes) {
  const std::string yuv =
      FfmpegBytes(Dir(), "p64.yuv", "-f lavfi -i testsrc2=s=64x32:r=25 -frames:v 1 -pix_fmt yuv420p -f rawvideo");
  const std::string uyvy =
      FfmpegBytes(Dir(), "p64.uyvy", "-f lavfi -i testsrc2=s=64x32:r=25 -frames:v 1 -pix_fmt uyvy422 -f rawvideo");
  // 3072 and 4096 bytes. These checks come before the frames are built because the copies rely on
  // the full length.
  ASSERT_EQ(64u * 32 * 3 / 2, yuv.size());
  ASSERT_EQ(64u * 32 * 2, uyvy.size());
  const struct {
    CComPtr<IQvFrame> frame;
    eQvCC target;
    int bytesPerPixel;
  } cases[] = {{I420Frame(yuv, 0, 64, 32), eQvCC_YV12, 1}, {UyvyFrame(uyvy, 64, 32), eQvCC_HDYC, 2}};
  for (const auto& c : cases) {
    ASSERT_TRUE(c.frame);
    Conversion builtIn(u"qvconverter"), media(u"nvmedia");
    CComPtr<IQvFrame> theirs = builtIn.Run(c.frame, frames::AVProps(c.target, 64, 32));
    CComPtr<IQvFrame> ours = media.Run(c.frame, frames::AVProps(c.target, 64, 32));
    ASSERT_TRUE(theirs && ours) << std::hex << c.target;
    EXPECT_EQ(c.target, PropsOf(ours).vidProps.fccType);
    EXPECT_EQ(PropsOf(theirs).vidProps.fccType, PropsOf(ours).vidProps.fccType);
    EXPECT_EQ(PictureBytes(theirs, c.bytesPerPixel), PictureBytes(ours, c.bytesPerPixel)) << std::hex << c.target;
  }
}

TEST_F(MediaConverterCallersTest, AScaleTo720pEqualsFfmpegsBicubicAndIsCloseToTheBuiltIns) {
  const std::string raw = FfmpegBytes(Dir(), "p1080.yuv",
                                      "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 3 -pix_fmt yuv420p -f rawvideo");
  ASSERT_EQ(3u * 1920 * 1080 * 3 / 2, raw.size());
  // ffmpeg reads back the p1080.yuv that the FfmpegBytes call above left in Dir(), so that call
  // has to come first and use the same name.
  const std::vector<std::string> expected =
      FfmpegFramemd5("-f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 25 -i '" + (Dir() / "p1080.yuv").string() +
                     "' -vf scale=1280:720:flags=bicubic -pix_fmt uyvy422");
  ASSERT_EQ(3u, expected.size());
  // Both objects live through all three pictures, so the later ones also test a conversion that
  // has already run.
  Conversion builtIn(u"qvconverter"), media(u"nvmedia");
  for (size_t i = 0; i < 3; ++i) {
    CComPtr<IQvFrame> frame = I420Frame(raw, i, 1920, 1080);
    CComPtr<IQvFrame> ours = media.Run(frame, frames::AVProps(eQvCC_UYVY, 1280, 720));
    CComPtr<IQvFrame> theirs = builtIn.Run(frame, frames::AVProps(eQvCC_UYVY, 1280, 720));
    ASSERT_TRUE(ours && theirs) << "picture " << i;
    EXPECT_EQ(expected[i], UyvyMd5(ours)) << "picture " << i;
    // Against ffmpeg the match is exact; against the built-in scaler a floor is enough. 35 dB
    // allows a mean squared error of about 20.6, roughly 4.5 steps a byte.
    EXPECT_GE(Psnr(PictureBytes(ours, 2), PictureBytes(theirs, 2)), 35.0) << "picture " << i;
  }
}

TEST_F(MediaConverterCallersTest, TheLiveSourcesChoiceMakesTheMediaConverterForNvmedia) {
  const std::string raw = FfmpegBytes(Dir(), "p1080.yuv",
                                      "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 1 -pix_fmt yuv420p -f rawvideo");
  ASSERT_EQ(1920u * 1080 * 3 / 2, raw.size());
  const std::vector<std::string> expected =
      FfmpegFramemd5("-f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 25 -i '" + (Dir() / "p1080.yuv").string() +
                     "' -vf scale=1280:720:flags=bicubic -pix_fmt uyvy422");
  ASSERT_EQ(1u, expected.size());
  XMLNodePtr props;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(props, u"props", nullptr));
  // The mixed case is part of the test: the name is written "nvmedia" elsewhere, and this spelling
  // must choose the same converter.
  XMLParse::PropsStringSet(props, u"converter", u"NVMedia", true, false);
  XMLParse::PropsStringSet(props, u"video::nvmedia_conversion_props", u"{\"av_scaler_name\":\"sws_direct\"}", true,
                           false);
  CComPtr<IQvConverter> converter;
  ASSERT_HR(S_OK, QvSourceRequest::ConverterChoose(props, &converter.p));
  CComQIPtr<IQvTransition> transition(converter);
  ASSERT_TRUE(transition);
  // The answer of TransitionReset serves as a fingerprint, since the chosen object is known here
  // only through its interfaces.
  EXPECT_HR(E_NOTIMPL, transition->TransitionReset(nullptr)) << "the media converter, not the built-in one";
  const VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 1280, 720);
  Converted out = Convert(converter, I420Frame(raw, 0, 1920, 1080), &target);
  ASSERT_HR(S_OK, out.hr) << "the source's empty \"converter.buffers\": converted in the call";
  EXPECT_EQ(expected[0], UyvyMd5(out.frame));
}

}  // namespace
}  // namespace corvane::test::mediaconv

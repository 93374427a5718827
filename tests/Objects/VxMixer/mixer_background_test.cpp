// The mixer's background on an HD output (1080i50 HDYC): a picture converted with the BT.709
// matrix as ffmpeg converts it, and the named colours, the default black among them, at their
// studio-range codes on every pixel and at the output's size; the first background, made before
// the mixer has a format, black in the format set after it.
#include <functional>
#include <map>
#include <string>

#include "MixerClips.h"

namespace {
using namespace mixer_test;

constexpr LONG kW = 1920, kH = 1080;

// The frame's UYVY bytes, row after row.
Picture PictureOf(IQvFrame* frame, LONG width = kW, LONG height = kH) {
  QV_VID_PTR planes{};
  if (!frame || FAILED(frame->QvVideoGetBytesEx(&planes)) || !planes.lpVideoPlanes[0]) return {};
  Picture picture;
  picture.reserve(size_t(width) * 2 * height);
  for (LONG y = 0; y < height; ++y) {
    const BYTE* row = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) +
                      ptrdiff_t(y) * planes.cbVideoRowBytes[0];
    picture.insert(picture.end(), row, row + width * 2);
  }
  return picture;
}

// How many codes of a UYVY picture differ from one colour's, by byte position in the pair (0 Cb,
// 1 and 3 Y, 2 Cr); empty when every pixel has the colour.
std::map<int, size_t> CodesOff(const Picture& picture, BYTE y, BYTE cb, BYTE cr) {
  std::map<int, size_t> off;
  const BYTE expected[4] = {cb, y, cr, y};
  for (size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] != expected[i % 4]) ++off[int(i % 4)];
  }
  return off;
}

// The codes of a UYVY picture and how many samples have each: "Y 15: 1480320, Y 16: 593280, ...".
std::string CodesText(const Picture& picture) {
  std::map<BYTE, size_t> luma, chroma;
  for (size_t i = 0; i < picture.size(); ++i) ++(i % 2 ? luma : chroma)[picture[i]];
  std::string text;
  for (const auto& [name, codes] : {std::pair{"Y", &luma}, std::pair{"C", &chroma}})
    for (const auto& [code, count] : *codes)
      text += std::string(name) + " " + std::to_string(code) + ": " + std::to_string(count) + ", ";
  return text;
}

class MixerBackgroundTest : public MixerTest {
 protected:
  static FfmpegFiles& Files() {
    static FfmpegFiles files("mixer-background");
    return files;
  }
  // A started sync-mode mixer with a 1080i50 HDYC output whose steps the test runs by hand; its
  // frames are collected afresh.
  CComPtr<CComObject<CCoVxMixer>> MakeHd() {
    frames_ = Frames::Make();
    auto mixer = MakeLogged();
    mixer->MixThread().Hold(true);
    mixer->PropsSet(CComBSTR(u"object::sync_mode.async_get"), CComBSTR(u"false"));
    VX_VID_PROPS video{};
    video.eVideoFormat = eVxVF_HD1080_50i;
    video.fccType = eQvCC_HDYC;
    EXPECT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
    EXPECT_HR(S_OK, mixer->FilePlayStart());
    mixer->Sender_ChannelAdd_I(frames_, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
    return mixer;
  }
  // The picture of the sixth step (the background has come by then).
  Picture Mixed(CCoVxMixer* mixer) {
    for (LONGLONG i = 0; i < 30; ++i) EXPECT_HR(S_OK, mixer->DoMixing(nullptr, false, i));
    const CComPtr<IQvFrame> frame = frames_->Wait(29);
    VX_AV_PROPS props{};
    if (frame) frame->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(DWORD(eQvCC_HDYC), DWORD(props.vidProps.fccType));
    return PictureOf(frame);
  }
  CComPtr<Frames> frames_;
};

// A picture of the output's size, and a smaller one scaled up (smoothed, so that the two scalers
// differ little), each against ffmpeg's BT.709 conversion of it to the output.
TEST_F(MixerBackgroundTest, APictureIsConvertedWithTheBt709Matrix) {
  struct Case {
    const char* name;
    const char* source;
  } cases[] = {{"whole", "testsrc2=size=1920x1080"}, {"scaled", "testsrc2=size=1280x720,gblur=sigma=3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = Files().Made(std::string(c.name) + ".png", std::string("-f lavfi -i ") + c.source + " -frames:v 1");
    const auto reference = [&](const char* matrix) {
      const std::vector<Picture> made = Files().RawPictures(
          std::string(c.name) + "-" + matrix + ".uyvy",
          "-i '" + png + "' -vf scale=1920:1080:out_color_matrix=" + matrix + ":out_range=tv,format=uyvy422",
          size_t(kW) * 2 * kH);
      return made.empty() ? Picture() : made[0];
    };
    const Picture bt709 = reference("bt709"), bt601 = reference("bt601");
    ASSERT_FALSE(bt709.empty());
    const auto mixer = MakeHd();
    const std::u16string path(png.begin(), png.end());
    ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(path.c_str()), nullptr, nullptr, 0.0));
    const Picture mixed = Mixed(mixer);
    ASSERT_FALSE(mixed.empty());
    const double with709 = Psnr(mixed, bt709), with601 = Psnr(mixed, bt601);
    EXPECT_GE(with709, 40.0) << "against BT.601: " << with601;
    EXPECT_GT(with709, with601 + 6.0);
    mixer->ObjectClose();
  }
}

// Each colour's codes on every pixel (Y, Cb, Cr in BT.709 studio range), the default black too.
TEST_F(MixerBackgroundTest, NamedColoursHaveTheirStudioRangeCodesOnEveryPixel) {
  struct Case {
    LPCWSTR name;  // null: the default background
    BYTE y, cb, cr;
  };
  for (const Case& c : {Case{nullptr, 16, 128, 128}, Case{u"black", 16, 128, 128}, Case{u"white", 235, 128, 128},
                        Case{u"red", 63, 102, 240}, Case{u"blue", 32, 240, 118}}) {
    SCOPED_TRACE(c.name ? corvane::test::Narrow(c.name) : std::string("default"));
    const auto mixer = MakeHd();
    if (c.name) {
      ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(c.name), nullptr, nullptr, 0.0));
    }
    const Picture mixed = Mixed(mixer);
    ASSERT_EQ(size_t(kW) * 2 * kH, mixed.size());
    std::map<int, size_t> off = CodesOff(mixed, c.y, c.cb, c.cr);
    EXPECT_TRUE(off.empty()) << "Cb " << off[0] << ", Y " << off[1] + off[3] << ", Cr " << off[2]
                             << " of the codes differ; first pixel " << int(mixed[1]) << "/" << int(mixed[0]) << "/"
                             << int(mixed[2]) << ", middle " << int(mixed[mixed.size() / 2 + 1]) << "/"
                             << int(mixed[mixed.size() / 2]) << "/" << int(mixed[mixed.size() / 2 + 2]);
    mixer->ObjectClose();
  }
}

// The default background is a picture of the output's size, not a small one scaled up.
// The default background, one set by name and one loaded from a description are each made at the
// output's size, not a small picture scaled up.
TEST_F(MixerBackgroundTest, TheDefaultBackgroundIsMadeAtTheOutputSize) {
  const std::pair<const char*, std::function<void(CCoVxMixer*)>> cases[] = {
      {"default", [](CCoVxMixer*) {}},
      {"set", [](CCoVxMixer* m) { EXPECT_HR(S_OK, m->StreamsBackgroundSet(nullptr, CComBSTR(u"black"), nullptr, nullptr, 0.0)); }},
      {"loaded",
       [](CCoVxMixer* m) {
         const CComBSTR xml(u"<m_config><background><file path='black'/></background></m_config>");
         EXPECT_HR(S_OK, m->PersistLoad(nullptr, xml, nullptr));
       }},
  };
  for (const auto& [name, set] : cases) {
    SCOPED_TRACE(name);
    const auto mixer = MakeHd();
    set(mixer);
    CComPtr<IVxItem> background;
    ASSERT_HR(S_OK, mixer->StreamsBackgroundGet(nullptr, &background.p));
    ASSERT_TRUE(background);
    Mixed(mixer);
    VX_VID_PROPS own{};
    ASSERT_HR(S_OK, CComQIPtr<IVxFormat>(Inner(background))->FormatVideoGet(eVxFT_Input, &own, nullptr, nullptr));
    EXPECT_EQ(kW, own.nWidth);
    EXPECT_EQ(kH, std::abs(own.nHeight));
    mixer->ObjectClose();
  }
}

// The first background is made when the mixer starts before it has a format, as the engine's
// create starts it: the plain 720 x 486 RGB32 black of a colour without a format. Set afterwards,
// the format it reaches the mix in (scaled up field by field for an interlaced output) shows it as
// black at its studio-range codes on every sample: none a code darker.
TEST_F(MixerBackgroundTest, TheFirstBackgroundIsBlackInTheFormatSetAfterIt) {
  struct Case {
    const char* name;
    eVxVideoFormat format;
    eQvCC fcc;
    LONG width, height;
  } cases[] = {{"1080i50", eVxVF_HD1080_50i, eQvCC_HDYC, 1920, 1080},
               {"720p50", eVxVF_HD720_50p, eQvCC_HDYC, 1280, 720},
               {"576i", eVxVF_PAL, eQvCC_UYVY, 720, 576}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frames_ = Frames::Make();
    auto mixer = MakeLogged();
    mixer->MixThread().Hold(true);
    mixer->PropsSet(CComBSTR(u"object::sync_mode.async_get"), CComBSTR(u"false"));
    ASSERT_HR(S_OK, mixer->ObjectStart(nullptr));
    CComPtr<IVxItem> background;
    ASSERT_HR(S_OK, mixer->StreamsBackgroundGet(nullptr, &background.p));
    VX_VID_PROPS made{};
    ASSERT_HR(S_OK, CComQIPtr<IVxFormat>(Inner(background))->FormatVideoGet(eVxFT_Input, &made, nullptr, nullptr));
    EXPECT_EQ(720, made.nWidth);
    EXPECT_EQ(-486, made.nHeight);
    EXPECT_EQ(DWORD(eQvCC_RGB32), DWORD(made.fccType));
    VX_VID_PROPS video{};
    video.eVideoFormat = c.format;
    video.fccType = c.fcc;
    ASSERT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
    mixer->Sender_ChannelAdd_I(frames_, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
    for (LONGLONG i = 0; i < 30; ++i) EXPECT_HR(S_OK, mixer->DoMixing(nullptr, false, i));
    const CComPtr<IQvFrame> frame = frames_->Wait(29);
    ASSERT_TRUE(frame);
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(DWORD(c.fcc), DWORD(props.vidProps.fccType));
    ASSERT_EQ(c.width, props.vidProps.nWidth);
    ASSERT_EQ(c.height, std::abs(props.vidProps.nHeight));
    const Picture mixed = PictureOf(frame, c.width, c.height);
    ASSERT_EQ(size_t(c.width) * 2 * c.height, mixed.size());
    EXPECT_TRUE(CodesOff(mixed, 16, 128, 128).empty()) << CodesText(mixed);
    mixer->ObjectClose();
  }
}

}  // namespace

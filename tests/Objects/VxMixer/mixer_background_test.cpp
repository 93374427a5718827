// The mixer's background on an HD output (1080i50 HDYC): a picture converted with the BT.709
// matrix as ffmpeg converts it, and the named colours, the default black among them, at their
// studio-range codes on every pixel and at the output's size.
#include <functional>
#include <map>

#include "MixerClips.h"

namespace {
using namespace mixer_test;

constexpr LONG kW = 1920, kH = 1080;

// The frame's UYVY bytes, row after row.
Picture PictureOf(IQvFrame* frame) {
  QV_VID_PTR planes{};
  if (!frame || FAILED(frame->QvVideoGetBytesEx(&planes)) || !planes.lpVideoPlanes[0]) return {};
  Picture picture;
  picture.reserve(size_t(kW) * 2 * kH);
  for (LONG y = 0; y < kH; ++y) {
    const BYTE* row = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) +
                      ptrdiff_t(y) * planes.cbVideoRowBytes[0];
    picture.insert(picture.end(), row, row + kW * 2);
  }
  return picture;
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
    std::map<int, size_t> off;  // byte position in the UYVY pair -> pixels with another code
    const BYTE expected[4] = {c.cb, c.y, c.cr, c.y};
    for (size_t i = 0; i < mixed.size(); ++i) {
      if (mixed[i] != expected[i % 4]) ++off[int(i % 4)];
    }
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

}  // namespace

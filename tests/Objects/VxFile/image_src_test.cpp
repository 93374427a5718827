// The picture source: built-in colour bars with their layouts, colours, picture files against
// ffmpeg's own reading of them, the alpha repair, tones and the time line of every rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "SourcesHost.h"
#include "VxImageSrc.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "XML/XMLProps.h"

namespace sourcestest {
namespace {

// The HRESULT form of Win32 error 1392, expected from a start whose name yields no picture.
constexpr HRESULT kHrFileCorrupt = static_cast<HRESULT>(0x80070570);

// Each test gets its own source, settings node and receiver. The source is given the node once in
// SetUp and the tests write their settings into that same node afterwards, so a setting has to be
// in place before the start that should use it.
class ImageSrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    props_ = XMLParse::XMLNodeNew(u"m-props");
    src_.PropsSet(props_);
  }
  // Runs after a failed ASSERT too, so a test that returns early with its source still delivering
  // frames is stopped before the members are destroyed.
  void TearDown() override { src_.StubStop(); }

  // Starts the source on `name` and waits for `count` frames (the receiver then blocks).
  std::vector<Got> Run(const char16_t* name, size_t count, const VX_AV_PROPS* requested = nullptr, double rate = 1.0,
                       double length = 3600) {
    // A new receiver for each run keeps the frames of an earlier start out of the count. A test
    // that runs twice calls StubStop in between.
    receiver_ = HostReceiver::Make(count);
    src_.SetRate(rate);
    EXPECT_EQ(src_.StubStart(receiver_, name, requested, -1, length, 0, u"owner"), S_OK);
    // ASSERT_ macros need a function that returns void, so a timeout is only recorded here and the
    // list may come back shorter than `count`. A test that indexes the result should assert its
    // size first.
    EXPECT_TRUE(receiver_->WaitFrames(count));
    return receiver_->Frames();
  }
  void Set(const char16_t* key, const char16_t* value) { XMLParse::PropsStringSet(props_, key, value, true, false); }

  // Members are destroyed in reverse order: the receiver reference goes first, then the source,
  // then the settings node.
  XMLNodePtr props_;
  CImageSrc src_;
  CComPtr<HostReceiver> receiver_;
};

// Fields not named here stay zero, the whole audio part included, so a request made this way names
// only a video format.
VX_AV_PROPS Requested(DWORD fcc, LONG width, LONG height, double rate) {
  VX_AV_PROPS av{};
  av.vidProps.fccType = eQvCC(fcc);
  av.vidProps.nWidth = width;
  av.vidProps.nHeight = height;
  av.vidProps.dblRate = rate;
  return av;
}

// The bars fill the middle 960 columns, between two side panels of 160 each. Rows 210, 450, 510
// and 630 are the centres of bands that are 420, 60, 60 and 180 rows high, which add up to 720.
TEST_F(ImageSrcTest, HdColourBarsHaveTheLayoutsValuesAtTheBandCentres) {
  const auto frames = Run(u"colorbars-hd", 1);
  ASSERT_EQ(frames.size(), 1u);
  const Got& f = frames[0];
  const VX_VID_PROPS& v = f.props.vidProps;
  EXPECT_EQ(v.fccType, eQvCC_ARGB32);
  EXPECT_EQ(v.nWidth, 1280);
  // The sign of the height belongs to the format: negative for this ARGB picture, positive for the
  // UYVY one in the next test. Tests that care only about the size compare the absolute value.
  EXPECT_EQ(v.nHeight, -720);
  EXPECT_NEAR(v.dblRate, 60000.0 / 1001, 1e-9);
  EXPECT_EQ(v.eInterlace, eVxI_Progressive);
  EXPECT_EQ(v.nAspectX, 16);
  ASSERT_NE(f.video, nullptr);
  const double bar = 960.0 / 7;
  // Turns a position counted in bars into a column, dropping the fraction: bar 0.5 is 160 + 68.57,
  // so column 228.
  auto barX = [&](double bars) { return LONG(160 + bars * bar); };
  const struct {
    LONG x, y;
    Pixel want;
  } cases[] = {
      {80, 210, {105, 105, 105, 255}},        {barX(0.5), 210, {193, 193, 193, 255}}, {barX(1.5), 210, {193, 193, 0, 255}},
      {barX(2.5), 210, {0, 193, 193, 255}},   {barX(3.5), 210, {0, 193, 0, 255}},     {barX(4.5), 210, {193, 0, 193, 255}},
      {barX(5.5), 210, {193, 0, 0, 255}},     {barX(6.5), 210, {0, 0, 193, 255}},     {1200, 210, {105, 105, 105, 255}},
      {80, 450, {0, 255, 255, 255}},          {barX(0.5), 450, {5, 37, 80, 255}},     {barX(4), 450, {193, 193, 193, 255}},
      {1200, 450, {0, 0, 255, 255}},          {80, 510, {255, 255, 0, 255}},          {barX(0.5), 510, {54, 5, 109, 255}},
      {1200, 510, {255, 0, 0, 255}},          {80, 630, {43, 43, 43, 255}},           {barX(0.75), 630, {5, 5, 5, 255}},
      {barX(2.5), 630, {255, 255, 255, 255}}, {barX(3.9), 630, {5, 5, 5, 255}},
      // The PLUGE steps, a third of a bar each from 4 1/3 bars on, then black.
      {barX(4.5), 630, {2, 2, 2, 255}},       {barX(4 + 5.0 / 6), 630, {0, 0, 0, 255}}, {barX(5 + 1.0 / 6), 630, {5, 5, 5, 255}},
      {barX(5.5), 630, {10, 10, 10, 255}},    {barX(5 + 5.0 / 6), 630, {5, 5, 5, 255}}, {barX(6 + 1.0 / 6), 630, {13, 13, 13, 255}},
      {barX(6.7), 630, {5, 5, 5, 255}},
  };
  for (const auto& c : cases) {
    const Pixel p = PixelAt(f, c.x, c.y);
    EXPECT_EQ(std::tie(p.r, p.g, p.b, p.a), std::tie(c.want.r, c.want.g, c.want.b, c.want.a)) << c.x << "," << c.y;
  }
  // The ramp of band 3 rises from black to white.
  EXPECT_LT(PixelAt(f, barX(1.1), 510).r, 20);
  // Only the two ends of the ramp are bounded, not exact values. Bar 1.1 is column 310 and bar 6.9
  // is column 1106.
  EXPECT_GT(PixelAt(f, barX(6.9), 510).r, 235);
}

// The request replaces the picture's own 1280x720 ARGB at 59.94 frames per second completely, the
// rate included. UYVY takes two bytes per pixel and the rows carry no padding, so a frame has 1920
// * 2 * 1080 = 4147200 bytes.
TEST_F(ImageSrcTest, HdColourBarsScaleToARequested1080UyvyFormat) {
  const VX_AV_PROPS requested = Requested(eQvCC_UYVY, 1920, 1080, 25);
  const auto frames = Run(u"colorbars-hd", 1, &requested);
  ASSERT_EQ(frames.size(), 1u);
  const VX_VID_PROPS& v = frames[0].props.vidProps;
  EXPECT_EQ(v.fccType, eQvCC_UYVY);
  EXPECT_EQ(v.nWidth, 1920);
  EXPECT_EQ(v.nHeight, 1080);
  EXPECT_EQ(v.dblRate, 25.0);
  EXPECT_EQ(v.eInterlace, eVxI_Progressive);
  EXPECT_EQ(frames[0].cbVideo, 1920 * 2 * 1080);
}

TEST_F(ImageSrcTest, BuiltInNamesTakeTheirRatesAndFieldOrders) {
  const struct {
    const char16_t* name;
    LONG width, height;
    double rate;
    eVxInterlace interlace;
  } cases[] = {
      {u"ColorBars-PAL", 720, -576, 25.0, eVxI_Field1First},
      {u"colorbars", 720, -576, 30000.0 / 1001, eVxI_Progressive},
      {u"colorbars-ntsc", 720, -486, 30000.0 / 1001, eVxI_Field2First},
      {u"COLORBARS-75", 720, -576, 30000.0 / 1001, eVxI_Progressive},
  };
  for (const auto& c : cases) {
    const auto frames = Run(c.name, 1);
    ASSERT_EQ(frames.size(), 1u);
    const VX_VID_PROPS& v = frames[0].props.vidProps;
    EXPECT_EQ(v.nWidth, c.width);
    EXPECT_EQ(v.nHeight, c.height);
    EXPECT_NEAR(v.dblRate, c.rate, 1e-9);
    EXPECT_EQ(v.eInterlace, c.interlace);
    src_.StubStop();
  }
  // The 75 % bars: white at 255, the colours at 191, opaque although the bitmap's alpha is 0.
  const auto frames = Run(u"colorbars-75", 1);
  // Columns 45 and 135 are the centres of the first two of eight bars, each 90 columns wide. 75 %
  // of 255 is 191.25, hence 191.
  const Pixel white = PixelAt(frames[0], 45, 100), yellow = PixelAt(frames[0], 135, 100);
  EXPECT_EQ(std::tie(white.r, white.a), std::make_tuple(255, 255));
  EXPECT_EQ(std::tie(yellow.r, yellow.g, yellow.b), std::make_tuple(191, 191, 0));
}

TEST_F(ImageSrcTest, FileNodeCropAndMirrorApplyToThePicture) {
  Set(u"file::crop", u"0,0,640,0");  // keeps the left 640 columns
  Set(u"file::mirror", u"horz");
  const auto frames = Run(u"colorbars-hd", 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].props.vidProps.nWidth, 640);
  EXPECT_EQ(std::abs(frames[0].props.vidProps.nHeight), 720);
  // Mirrored: the first bars (white at 193) now stand at the right end.
  EXPECT_EQ(PixelAt(frames[0], 639, 210).r, 105);
  // The crop comes first, then the mirror, so column x shows source column 639 - x. Column 639 is
  // source column 0, in the grey side panel (105), and column 479 is source column 160, the first
  // one of the white bar (193). Mirroring the full width first would put the green bar at column
  // 639, with red at 0.
  EXPECT_EQ(PixelAt(frames[0], 479, 210).r, 193);
  EXPECT_EQ(PixelAt(frames[0], 479, 210).b, 193);
}

TEST_F(ImageSrcTest, GpuPipelineKeepsThePictureInATexture) {
  CComQIPtr<IQvProps> factory(QvFactory_Get());
  ASSERT_TRUE(factory);
  ASSERT_EQ(factory->PropsSet(CComBSTR(u"gpu_pipeline"), CComBSTR(u"true")), S_OK);
  const VX_AV_PROPS requested = Requested(eQvCC_UYVY, 1920, 1080, 25);
  const auto frames = Run(u"colorbars-hd", 2, &requested);
  // The property sits on the factory and not in the fixture's settings, so it is taken back before
  // the first ASSERT that could leave the test and pass it on to later ones.
  factory->PropsRemove(CComBSTR(u"gpu_pipeline"));
  ASSERT_EQ(frames.size(), 2u);
  for (const Got& f : frames) {
    // Only the flag and the size are checked; the pixels of a GPU frame are not read here.
    EXPECT_NE(f.props.vidProps.eGPUFlags, eGTF_CPU_Frame);
    EXPECT_EQ(f.props.vidProps.nWidth, 1920);
    EXPECT_EQ(std::abs(f.props.vidProps.nHeight), 1080);
  }
}

TEST_F(ImageSrcTest, ColoursByName) {
  auto frames = Run(u"Red", 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].props.vidProps.fccType, eQvCC_RGB32);
  EXPECT_EQ(frames[0].props.vidProps.nWidth, 720);
  EXPECT_EQ(std::abs(frames[0].props.vidProps.nHeight), 486);
  EXPECT_NEAR(frames[0].props.vidProps.dblRate, 30000.0 / 1001, 1e-9);
  EXPECT_EQ(PixelAt(frames[0], 10, 10).r, 255);
  src_.StubStop();
  // A number in parentheses after the colour name changes the format from RGB32 to one with an
  // alpha channel.
  frames = Run(u"Red(128)", 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].props.vidProps.fccType, eQvCC_ARGB32);
}

// Calls only the name check, so no source is started. The limit counts the whole name with its
// extension: 2596 + 4 = 2600 characters still pass, 2597 + 4 = 2601 do not.
TEST_F(ImageSrcTest, NamesThatAreNotFileNames) {
  EXPECT_TRUE(VxImageSource::IsFileName(u"C:\\pics\\logo.png"));
  EXPECT_TRUE(VxImageSource::IsFileName(u"http://host/pic"));
  EXPECT_FALSE(VxImageSource::IsFileName(u"Red"));
  EXPECT_FALSE(VxImageSource::IsFileName(u"a|b.png"));
  EXPECT_FALSE(VxImageSource::IsFileName(std::u16string(2597, u'a').append(u".png").c_str()));
  EXPECT_TRUE(VxImageSource::IsFileName(std::u16string(2596, u'a').append(u".png").c_str()));
}

TEST_F(ImageSrcTest, MissingFileLeavesNoPicture) {
  // A picture address is a file name too: one that names no file is missing the same way.
  for (const char16_t* name : {u"/no/such/dir/pic.png", u"http://127.0.0.1:9/pic.png"}) {
    SCOPED_TRACE(name[0] == u'/' ? "path" : "address");
    receiver_ = HostReceiver::Make();
    // The picture is loaded inside the start call, so the failure is its return value and the
    // receiver is not needed to see it.
    EXPECT_EQ(src_.StubStart(receiver_, name, nullptr, -1, 10, 0, u""), kHrFileCorrupt);
    EXPECT_FALSE(src_.HasPicture());
  }
}

// The expected pixels are ffmpeg's decoding of the very file the source opens. What JPEG encoding
// loses is therefore lost on both sides, and the tolerance of 2 covers only differences between
// decoders; the lossless formats must match exactly.
TEST_F(ImageSrcTest, PictureFilesPlayAsFfmpegReadsThem) {
  const auto dir = corvane::test::MakeTempDir("pics");
  const struct {
    const char* file;
    const char* format;
    int tolerance;
  } cases[] = {{"pic.png", "rgb24", 0}, {"pic.bmp", "bgr24", 0}, {"pic.tif", "rgb24", 0},
               {"pic.tga", "bgra", 0},  {"pic.jpg", "yuvj420p", 2}};
  for (const auto& c : cases) {
    const std::string path = (dir / c.file).string();
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -pix_fmt " + std::string(c.format) + " '" +
                       path + "'"))
        << c.file;
    const std::vector<BYTE> want = FfmpegBgra(path);
    ASSERT_EQ(want.size(), 64u * 48 * 4) << c.file;
    // Widens the path one char at a time, which is right for ASCII paths only.
    const std::u16string name(path.begin(), path.end());
    const auto frames = Run(name.c_str(), 1);
    ASSERT_EQ(frames.size(), 1u) << c.file;
    const Got& f = frames[0];
    EXPECT_TRUE(f.props.vidProps.fccType == eQvCC_ARGB32 || f.props.vidProps.fccType == eQvCC_RGB32) << c.file;
    ASSERT_EQ(f.props.vidProps.nWidth, 64);
    ASSERT_EQ(std::abs(f.props.vidProps.nHeight), 48);
    int worst = 0;
    for (LONG y = 0; y < 48; ++y)
      for (LONG x = 0; x < 64; ++x) {
        const Pixel p = PixelAt(f, x, y);
        const BYTE* w = &want[(size_t(y) * 64 + x) * 4];
        const int before = worst;
        // `worst` is the running maximum over the picture, and the expected bytes lie in the order
        // B, G, R, A. A pixel is reported only when it lifts the maximum over the tolerance: with
        // a tolerance of 2, a step from 1 to 5 is printed and a later 7 is not, so a wrong picture
        // gives one message instead of thousands.
        worst = std::max({worst, std::abs(p.b - w[0]), std::abs(p.g - w[1]), std::abs(p.r - w[2])});
        if (worst > c.tolerance && before <= c.tolerance)
          ADD_FAILURE() << c.file << " at " << x << "," << y << ": " << p.r << "," << p.g << "," << p.b << " want "
                        << int(w[2]) << "," << int(w[1]) << "," << int(w[0]);
        // Only the TGA case carries alpha through the file. Alpha joins the maximum after the
        // pixel message, so a difference in it shows up in the check below the loops.
        if (c.format == std::string("bgra")) worst = std::max(worst, std::abs(p.a - w[3]));
      }
    EXPECT_LE(worst, c.tolerance) << c.file;
    src_.StubStop();
  }
}

// The repair depends on the picture as a whole: one whose alpha is 0 everywhere is made opaque,
// one that also has opaque pixels keeps its alpha.
TEST_F(ImageSrcTest, TransparentPicturesBecomeOpaqueUnlessAsked) {
  const auto dir = corvane::test::MakeTempDir("alpha");
  const std::string clear = (dir / "clear.png").string(), mixed = (dir / "mixed.png").string();
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=red@0.0:s=16x16,format=rgba -frames:v 1 '" + clear + "'"));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=red@0.0:s=16x16,format=rgba -f lavfi -i color=c=blue:s=8x8,format=rgba "
                     "-filter_complex '[0][1]overlay=format=rgb,format=rgba' -frames:v 1 '" + mixed + "'"));
  const std::u16string clearName(clear.begin(), clear.end()), mixedName(mixed.begin(), mixed.end());
  EXPECT_EQ(PixelAt(Run(clearName.c_str(), 1)[0], 3, 3).a, 255);
  src_.StubStop();
  const auto mixedFrames = Run(mixedName.c_str(), 1);
  EXPECT_EQ(PixelAt(mixedFrames[0], 2, 2).a, 255);
  // The blue square covers only the top left 8x8 pixels. This point lies outside it and stays
  // transparent, while (2,2) lies inside.
  EXPECT_EQ(PixelAt(mixedFrames[0], 12, 12).a, 0);
  src_.StubStop();
  Set(u"file::img.full_transparent", u"true");
  EXPECT_EQ(PixelAt(Run(clearName.c_str(), 1)[0], 3, 3).a, 0);
}

// Tone frequency by zero crossings and the RMS of channel 0 of 16-bit interleaved audio.
void ToneOf(const std::vector<SHORT>& s, int channels, double seconds, double* frequency, double* rms) {
  int crossings = 0;
  double sum = 0;
  // Samples per channel. With no samples the RMS becomes NaN, which fails a nearness check.
  const size_t n = s.size() / channels;
  for (size_t i = 0; i < n; ++i) {
    const double v = s[i * channels] / 32768.0;
    sum += v * v;
    // A sine changes sign twice per period, so the frequency is half the crossings per second:
    // 4000 crossings in 2 s are 1000 Hz. Zero counts as positive, so a sample of exactly 0 between
    // a negative and a positive one gives one crossing, not two.
    if (i && (s[(i - 1) * channels] < 0) != (s[i * channels] < 0)) ++crossings;
  }
  *frequency = crossings / 2.0 / seconds;
  *rms = std::sqrt(sum / n);
}

TEST_F(ImageSrcTest, ToneRunsOnAcrossFramesAtItsLevel) {
  Set(u"file::img.tone", u"1000");
  VX_AV_PROPS requested{};
  requested.audProps = VX_AUD_PROPS{2, 48000, 16, 0};
  const auto frames = Run(u"colorbars-pal", 50, &requested);  // 2 s at 25 frames per second
  ASSERT_EQ(frames.size(), 50u);
  std::vector<SHORT> samples;
  for (const Got& f : frames) {
    ASSERT_EQ(f.props.audProps.nSamplesPerSec, 48000);
    // 48000 samples per second over 25 frames are 1920 per frame, at 4 bytes for two 16-bit
    // channels.
    ASSERT_EQ(f.audio.size(), 1920u * 4);
    const SHORT* s = reinterpret_cast<const SHORT*>(f.audio.data());
    samples.insert(samples.end(), s, s + f.audio.size() / 2);
  }
  double frequency, rms;
  ToneOf(samples, 2, 2.0, &frequency, &rms);
  EXPECT_NEAR(frequency, 1000, 1);
  // The tone's peak is a tenth of full scale, and the RMS of a sine is its peak over the square
  // root of 2, here about 0.0707.
  EXPECT_NEAR(rms, 0.1 / std::sqrt(2.0), 0.002);
}

// The tone setting alone is enough to give the frames audio. Eight 16-bit channels take 16 bytes
// per sample, so a frame carries 1920 * 16 = 30720 bytes. The frequency also travels with the
// frame as a 4-byte integer under the IMGT side data.
TEST_F(ImageSrcTest, ToneWithoutAudioFormatMakesEightChannels) {
  Set(u"file::img.tone", u"1000");
  const auto frames = Run(u"colorbars-pal", 2);
  ASSERT_EQ(frames.size(), 2u);
  const VX_AUD_PROPS& a = frames[1].props.audProps;
  EXPECT_EQ(std::tie(a.nChannels, a.nSamplesPerSec, a.nBitsPerSample), std::make_tuple(8, 48000, 16));
  EXPECT_EQ(frames[1].audio.size(), 1920u * 16);
  LONG size = 0;
  const void* tone = SideDataDataGet(frames[1].frame, u"IMGT", &size);
  ASSERT_EQ(size, 4);
  EXPECT_EQ(*static_cast<const INT*>(tone), 1000);
}

TEST_F(ImageSrcTest, ToneIsWrittenOnlyInto16BitAudio) {
  Set(u"file::img.tone", u"1000");
  VX_AV_PROPS requested{};
  requested.audProps = VX_AUD_PROPS{2, 48000, 24, 0};
  const auto frames = Run(u"colorbars-pal", 2, &requested);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].props.audProps.nBitsPerSample, 24);
  ASSERT_EQ(frames[1].audio.size(), 1920u * 6);
  // The requested 24-bit format is kept and the tone is left out, so each byte of the audio is 0.
  EXPECT_EQ(std::count(frames[1].audio.begin(), frames[1].audio.end(), BYTE(0)), LONG(frames[1].audio.size()));
}

// Times are in units of 100 ns, so a frame at 25 per second lasts 400000. A length of 10 s holds
// frames 0 to 249. Frame 249, which ends exactly at 10 s, is marked as the last; the source goes
// on past the length, and each frame from 250 on carries the pause mark.
TEST_F(ImageSrcTest, ForwardPlayMarksTheLastFramesOfTheLength) {
  const auto frames = Run(u"colorbars-pal", 253, nullptr, 1.0, 10.0);
  ASSERT_EQ(frames.size(), 253u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const VX_TIME& t = frames[i].time;
    EXPECT_EQ(t.rtStartTime, LONGLONG(i) * 400000) << i;
    EXPECT_EQ(t.rtEndTime, t.rtStartTime + 400000);
    const LONG want = i == 0 ? eQvF_Break : i < 249 ? 0 : i == 249 ? eQvF_Last : eQvF_Last_Pause;
    EXPECT_EQ(LONG(t.eFFlags), want) << i;
    EXPECT_EQ(t.tcFrame.nExtraCounter, LONG(i));
  }
  // Frame 250 starts at exactly 10 s: the timecode keeps counting beyond the length instead of
  // holding at the last frame.
  EXPECT_EQ(frames[250].time.tcFrame.nSeconds, 10);
}

TEST_F(ImageSrcTest, StillAndReversePlay) {
  // At rate 0 the position does not advance, so each frame starts at 0 and carries the break flag.
  // The flag is masked out because others may be set beside it.
  auto frames = Run(u"colorbars-pal", 5, nullptr, 0.0);
  for (const Got& f : frames) {
    EXPECT_EQ(f.time.rtStartTime, 0);
    EXPECT_EQ(LONG(f.time.eFFlags) & eQvF_Break, eQvF_Break);
  }
  src_.StubStop();
  // Backwards from the end of a 0.2 s length: down to the frame that starts below 0 (its timecode
  // marked invalid), then one end of media per wake.
  receiver_ = HostReceiver::Make(100);
  src_.SetRate(-1);
  ASSERT_EQ(src_.StubStart(receiver_, u"colorbars-pal", nullptr, -1, 0.2, 0, u""), S_OK);
  ASSERT_TRUE(receiver_->WaitEnds(1));
  frames = receiver_->Frames();
  ASSERT_EQ(frames.size(), 6u);
  // 0.2 s are five frames, starting at 0.16 s and going down to 0 at index 4. The sixth starts at
  // -0.04 s. The receiver would take up to 100 frames, so six shows that the source stopped by
  // itself.
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].time.rtStartTime, 1600000 - LONGLONG(i) * 400000);
  EXPECT_EQ(frames[4].time.tcFrame.eTCFlags & eVxTCF_Invalid, 0);
  EXPECT_EQ(frames[5].time.tcFrame.eTCFlags, eVxTCF_Invalid);
  EXPECT_EQ(frames[5].time.tcFrame.nFrames, 0);
  Sleep(50);
  EXPECT_EQ(receiver_->Ends(), 1);  // no further pass without a wake
  src_.Wake();
  ASSERT_TRUE(receiver_->WaitEnds(2));
  // The wake brought another end of media but no further frame.
  EXPECT_EQ(receiver_->Frames().size(), 6u);
}

TEST_F(ImageSrcTest, SetPositionStartsTheNextFrameThereWithABreak) {
  Run(u"colorbars-pal", 3);
  receiver_->Clear();
  // The receiver is still blocking after its three frames. Seeking before it is allowed more keeps
  // the frames from before the seek to the one the source may already hold.
  src_.SetPos(3.0);
  receiver_->Allow(3);
  ASSERT_TRUE(receiver_->WaitFrames(3));
  const auto frames = receiver_->Frames();
  // A frame may have been computed before the seek; the first at 3 s carries the break.
  size_t at = 0;
  while (at < frames.size() && frames[at].time.rtStartTime != 30000000) ++at;
  // Fails if no frame starts at 3 s, and also guards the reads of that frame and the one after it.
  ASSERT_LT(at + 1, frames.size());
  EXPECT_EQ(LONG(frames[at].time.eFFlags), eQvF_Break);
  EXPECT_EQ(LONG(frames[at + 1].time.eFFlags), 0);
  EXPECT_EQ(frames[at + 1].time.rtStartTime, 30400000);
}

TEST_F(ImageSrcTest, NotRunningReceiverSuspendsTheThreadUntilWoken) {
  receiver_ = HostReceiver::Make();
  // Set before the start, so that even the first frame is refused.
  receiver_->m_hrReceive = static_cast<HRESULT>(0x80040226);
  src_.SetRate(1);
  ASSERT_EQ(src_.StubStart(receiver_, u"colorbars-pal", nullptr, -1, 10, 0, u""), S_OK);
  ASSERT_TRUE(receiver_->WaitFrames(1));
  // Longer than the 40 ms of one frame, so a source that kept running would have had time to
  // deliver a second one.
  Sleep(50);
  EXPECT_EQ(receiver_->Frames().size(), 1u);
  // A wake allows one more attempt. It is refused as well, so the thread suspends again with two
  // frames delivered in all.
  src_.Wake();
  ASSERT_TRUE(receiver_->WaitFrames(2));
  Sleep(20);
  EXPECT_EQ(receiver_->Frames().size(), 2u);
}

// The first call puts the new format in place before it returns. The second, with an equal
// request, reports S_FALSE to say that nothing changed.
TEST_F(ImageSrcTest, SameFormatTwiceDoesNotReload) {
  Run(u"colorbars-pal", 1);
  const VX_AV_PROPS requested = Requested(eQvCC_UYVY, 720, 576, 25);
  EXPECT_EQ(src_.SetFormat(&requested), S_OK);
  EXPECT_EQ(src_.PictureFormatGet().vidProps.fccType, eQvCC_UYVY);
  EXPECT_EQ(src_.SetFormat(&requested), S_FALSE);
}

// Asks for a single picture at a given time, apart from the frames sent to the receiver. It lasts
// one frame period from 2 s on and carries the break flag, as it continues no earlier frame.
TEST_F(ImageSrcTest, FrameGetGivesAnArgbPictureAtThePosition) {
  Run(u"colorbars-pal", 1);
  CComPtr<IVxFrame> frame;
  ASSERT_EQ(src_.FrameGet(2.0, &frame), S_OK);
  VX_TIME t{};
  frame->FrameTimeGet(&t);
  EXPECT_EQ(t.rtStartTime, 2 * kSecond);
  EXPECT_EQ(t.rtEndTime, 2 * kSecond + 400000);
  EXPECT_EQ(LONG(t.eFFlags), eQvF_Break);
  EXPECT_EQ(t.tcFrame.nSeconds, 2);
  VX_AV_PROPS av{};
  frame->FrameAVPropsGet(&av);
  EXPECT_EQ(av.vidProps.fccType, eQvCC_ARGB32);
}

}  // namespace
}  // namespace sourcestest

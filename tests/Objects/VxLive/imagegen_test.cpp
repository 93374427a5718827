// The no-signal picture generator: the moving bar measured on the pictures, the formats it
// chooses, its silent audio, a frame put over one not taken, a PNG as its picture against
// ffmpeg's own conversion, and the pictures it falls back from (bad bitmaps, missing files).
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "LogCapture.h"
#include "VxImageGen.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

// The expected output rate when the request names none, which the audio test asks for with rate 0.
constexpr double kRate2997 = 30000.0 / 1001.0;

// Fields not set here stay zero, so a request asks for no audio and gives no row size unless the
// test adds them.
VX_AV_PROPS Wanted(DWORD fcc, LONG w, LONG h, double rate = 25.0) {
  VX_AV_PROPS p{};
  p.vidProps.fccType = static_cast<eQvCC>(fcc);
  p.vidProps.nWidth = w;
  p.vidProps.nHeight = h;
  p.vidProps.dblRate = rate;
  p.vidProps.eInterlace = eVxI_Progressive;
  return p;
}

// The result check is non-fatal, because googletest's fatal checks cannot stand in a function that
// returns a value. Callers therefore test the frame for null before they use it.
CComPtr<IQvFrame> Next(VxImageGen& gen) {
  CComPtr<IQvFrame> frame;
  EXPECT_HR(S_OK, gen.ImageGen_Get(&frame, 20000000));
  return frame;
}

// The luma of one row of a packed 4:2:2 frame (UYVY and HDYC: Y in the odd bytes).
std::vector<int> LumaRow(IQvFrame* frame, LONG row) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  QV_VID_PTR planes{};
  frame->QvVideoGetBytesEx(&planes);
  // The row offset is computed as a signed value, so a negative row pitch also leads to the right
  // line. The frame must have its picture in memory; a GPU frame is cloned back before it comes
  // here.
  const BYTE* line = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) +
                     static_cast<ptrdiff_t>(row) * planes.cbVideoRowBytes[0];
  std::vector<int> y;
  // One pixel takes two bytes with its luma second: pixel 3 has its Y in byte 7.
  for (LONG x = 0; x < props.vidProps.nWidth; ++x) y.push_back(line[x * 2 + 1]);
  return y;
}

// The first column and the width of the brightened bar on a black picture.
std::pair<int, int> Bar(IQvFrame* frame) {
  const std::vector<int> y = LumaRow(frame, 10);
  int first = -1, count = 0;
  // Video black is about 16 in luma, so 40 separates the bar from the background. Bright pixels
  // are counted across the whole row, and a row without a bar gives {-1, 0}.
  for (size_t x = 0; x < y.size(); ++x)
    if (y[x] > 40) {
      if (first < 0) first = static_cast<int>(x);
      ++count;
    }
  return {first, count};
}

// The generator gets no timer here, so each get must give the next frame in turn; the positions
// are computed from the loop index and one skipped frame would fail them.
TEST(ImageGen, TheBarMovesAcrossAndWraps) {
  struct Case {
    LONG w, h;
    DWORD fcc;
    int width, step;
  };
  for (const Case& c : {Case{720, 576, eQvCC_UYVY, 8, 2}, Case{1920, 1080, eQvCC_HDYC, 16, 4}}) {
    SCOPED_TRACE(c.w);
    VxImageGen gen;
    const VX_AV_PROPS wanted = Wanted(c.fcc, c.w, c.h);
    ASSERT_HR(S_OK, gen.ImageGen_Start(nullptr, &wanted, CComBSTR(u"black"), nullptr, nullptr, nullptr, 1));
    EXPECT_EQ(static_cast<LONG>(c.fcc), gen.OutputPropsGet().vidProps.fccType);
    // Enough frames to pass the right edge and see the bar start again. For 720 columns and step 2
    // that is 363: frame 360 has the bar at 720, out of sight, frame 361 at 0 and frame 362 at 2.
    const int frames = c.w / c.step + 3;
    int wrapped = -1;
    for (int i = 0; i < frames; ++i) {
      CComPtr<IQvFrame> frame = Next(gen);
      ASSERT_TRUE(frame);
      const auto [first, count] = Bar(frame);
      // Position w itself is still used once before the wrap. With w 720 and step 2, frame 360
      // gives 720 and frame 361 gives (361 - 360 - 1) * 2 = 0.
      const int expected = i * c.step <= c.w ? i * c.step : (i - c.w / c.step - 1) * c.step;
      if (i * c.step > c.w && wrapped < 0) wrapped = i;
      // A picture without a bright column counts as a bar at w, just outside the picture.
      ASSERT_EQ(expected, first < 0 ? c.w : first) << i;
      // Near the right edge the bar is cut off, so its full width is checked only while it fits:
      // up to column 712 for the 8-pixel bar on 720 columns.
      if (expected + c.width <= c.w) {
        ASSERT_EQ(c.width, count) << i;
      }
    }
    EXPECT_EQ(c.w / c.step + 1, wrapped);
  }
}

// The bar on a GPU frame covers the columns it covers on the picture in memory, up to the right
// edge and no further, in about the same grey.
TEST(ImageGen, TheBarOnAGpuFrameLandsWhereItDoesInMemory) {
  struct Case {
    DWORD fcc;
    LONG w, h, bar;
    std::vector<LONG> lefts;
  };
  // The last three positions of each row test the right edge. With 720 columns and a bar of 8,
  // left 714 shows 6 columns, 716 shows 4 and 720 shows none.
  const Case cases[] = {{eQvCC_UYVY, 720, 576, 8, {0, 2, 356, 714, 716, 720}},
                        {eQvCC_HDYC, 1920, 1080, 16, {0, 4, 960, 1908, 1916, 1920}}};
  for (const Case& c : cases)
    for (const LONG left : c.lefts) {
      SCOPED_TRACE(testing::Message() << c.w << " at " << left);
      VX_AV_PROPS props = Wanted(c.fcc, c.w, c.h);
      VidPropsRowBytesFix(&props.vidProps, false, false);
      CComPtr<IUnknown> made, uploaded;
      ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &made, nullptr));
      CComQIPtr<IQvFrame> cpu(made);
      // The GPU copy is made before either bar is drawn, so both frames start from the same
      // picture.
      ASSERT_HR(S_OK, QvFactory_Get()->QvFrameClone(made, &uploaded, eQvC_Reference_ForceGPU, eQvCC_Default));
      CComQIPtr<IQvFrame> gpu(uploaded);
      // Without the query for the GPU interface the test could compare two frames in memory and
      // still pass.
      ASSERT_TRUE(cpu && CComQIPtr<IQvFrameGPU>(uploaded));
      // Read before the drawing below changes the frame. One row stands for the whole picture,
      // which has the same luma everywhere at this point.
      const std::vector<int> black = LumaRow(cpu, 10);
      ImageGenBarDraw(cpu, left, c.bar);
      ImageGenBarDraw(gpu, left, c.bar);
      CComPtr<IUnknown> back;
      // LumaRow needs a memory address, so the GPU picture is brought back as a full copy first.
      ASSERT_HR(S_OK, QvFactory_Get()->QvFrameClone(uploaded, &back, eQvC_Full, eQvCC_Default));
      CComQIPtr<IQvFrame> read(back);
      ASSERT_TRUE(read);
      for (const LONG row : {LONG{0}, LONG{1}, c.h / 2, c.h - 1}) {
        const std::vector<int> want = LumaRow(cpu, row), got = LumaRow(read, row);
        ASSERT_EQ(want.size(), got.size());
        for (size_t x = 0; x < want.size(); ++x) {
          const bool inBar = static_cast<LONG>(x) >= left && static_cast<LONG>(x) < left + c.bar;
          // The memory picture is checked exactly: every column inside the bar must change and no
          // column outside it. The GPU picture is then held to it within 2 levels, which leaves
          // room for rounding.
          ASSERT_EQ(inBar, want[x] != black[x]) << "column " << x << " row " << row;
          ASSERT_NEAR(want[x], got[x], 2) << "column " << x << " row " << row;
        }
      }
    }
}

TEST(ImageGen, TenBitAndRgbFormatsBecomeEightBit) {
  struct Case {
    DWORD wanted;
    LONG w, h;
    DWORD made;
  };
  // The size decides between the two 4:2:2 results: v210 becomes UYVY at 720x576 and HDYC at
  // 1920x1080. An RGB request stays RGB, and a compressed one gets an uncompressed picture.
  const Case cases[] = {{eQvCC_v210, 720, 576, eQvCC_UYVY},
                        {eQvCC_v210, 1920, 1080, eQvCC_HDYC},
                        {eQvCC_r210, 1920, 1080, static_cast<DWORD>(eQvCC_RGB32)},
                        {eQvCC_MJPG, 640, 480, eQvCC_UYVY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    VxImageGen gen;
    const VX_AV_PROPS wanted = Wanted(c.wanted, c.w, c.h);
    ASSERT_HR(S_OK, gen.ImageGen_Start(nullptr, &wanted, CComBSTR(u"blue"), nullptr, nullptr, nullptr, 0));
    CComPtr<IQvFrame> frame = Next(gen);
    ASSERT_TRUE(frame);
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(static_cast<LONG>(c.made), props.vidProps.fccType);
    EXPECT_EQ(c.w, props.vidProps.nWidth);
  }
}

// Silent audio without drift: 29.97 frames carry 1601 or 1602 samples at 48 kHz, 8008 per five
// frames; other rates of the 1000/1001 family and whole rates add up exactly as well.
TEST(ImageGen, SilentSamplesAddUpExactlyOverFrames) {
  struct Case {
    double rate;
    LONG sampleRate;
    std::vector<std::pair<int, LONG>> totals;  // after n frames
  };
  // Each total is taken where the exact sum is whole. At 30000/1001 a frame lasts 1601.6 samples,
  // so 5 frames make 8008; at 24000/1001 and 44100 Hz it lasts 1839.3375, which first adds up to a
  // whole number, 147147, after 80 frames.
  const Case cases[] = {
      {0.0, 48000, {{5, 8008}, {10, 16016}, {15, 24024}}},
      {60000.0 / 1001.0, 48000, {{5, 4004}, {10, 8008}}},
      {23.976, 44100, {{80, 147147}}},
      {25.0, 44100, {{1, 1764}, {4, 7056}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    VxImageGen gen;
    VX_AV_PROPS wanted = Wanted(eQvCC_UYVY, 64, 32, c.rate);
    wanted.audProps = {2, c.sampleRate, 16, 0};
    ASSERT_HR(S_OK, gen.ImageGen_Start(nullptr, &wanted, CComBSTR(u"black"), nullptr, nullptr, nullptr, 0));
    if (c.rate == 0) {
      EXPECT_NEAR(kRate2997, gen.OutputPropsGet().vidProps.dblRate, 1e-9);
    }
    // Uses the rate the generator settled on, because the requested one may be 0.
    const double perFrame = c.sampleRate / gen.OutputPropsGet().vidProps.dblRate;
    LONG total = 0;
    for (int i = 1; i <= c.totals.back().first; ++i) {
      CComPtr<IQvFrame> frame = Next(gen);
      ASSERT_TRUE(frame);
      VX_AV_PROPS props{};
      LONG samples = 0;
      frame->QvAVPropsGet(&props, &samples);
      total += samples;
      // Each frame may only round its share down or up, so an error cannot be hidden in one odd
      // frame while the total still fits. At a whole share such as 1764 both bounds are the same.
      EXPECT_TRUE(samples == LONG(std::floor(perFrame)) || samples == LONG(std::ceil(perFrame))) << samples;
      VX_TIME time{};
      frame->QvTimeGet(&time);
      EXPECT_EQ(i == 1, (time.eFFlags & eQvF_Break) != 0) << i;
      EXPECT_NE(0, time.eFFlags & eQvF_Live);
      LONG bytes = 0;
      LONGLONG address = 0;
      frame->QvAudioGetBytes(&bytes, &address);
      // Two channels of 16 bits make 4 bytes per sample.
      EXPECT_EQ(samples * 4, bytes);
      const BYTE* p = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
      for (LONG b = 0; p && b < bytes; ++b) ASSERT_EQ(0, p[b]);
      for (const auto& [frames, expected] : c.totals)
        if (frames == i) {
          EXPECT_EQ(expected, total) << "after " << i << " frames";
        }
    }
  }
}

TEST(ImageGen, RealClockAFramePutOverAnUntakenOneCarriesABreak) {
  corvane::test::LogCapture log;
  CComPtr<VxRateTimer> timer(new VxRateTimer);
  VxImageGen gen;
  const VX_AV_PROPS wanted = Wanted(eQvCC_UYVY, 64, 32, 50.0);
  ASSERT_HR(S_OK, gen.ImageGen_Start(timer, &wanted, CComBSTR(u"black"), nullptr, nullptr, nullptr, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // about ten frames at 50 per second
  CComPtr<IQvFrame> frame = Next(gen);
  ASSERT_TRUE(frame);
  VX_TIME time{};
  frame->QvTimeGet(&time);
  EXPECT_GT(time.rtStartTime, 0);  // not the first frame: the first ones were put over
  EXPECT_NE(0, time.eFFlags & eQvF_Break);
  EXPECT_FALSE(log.Matching(u"OVERWRITE").empty());
}

// Filled by the generator's callback and read by the test, hence the lock.
struct Delivered {
  std::mutex lock;
  std::vector<LONGLONG> starts;
};
void Deliver(void* user, IQvFrame* frame) {
  auto* d = static_cast<Delivered*>(user);
  VX_TIME time{};
  frame->QvTimeGet(&time);
  std::lock_guard lock(d->lock);
  d->starts.push_back(time.rtStartTime);
}

TEST(ImageGen, RealClockACallbackTakesFramesAtTheRateTimersPace) {
  CComPtr<VxRateTimer> timer(new VxRateTimer);
  VxImageGen gen;
  Delivered got;
  const VX_AV_PROPS wanted = Wanted(eQvCC_UYVY, 64, 32, 50.0);
  ASSERT_HR(S_OK, gen.ImageGen_Start(timer, &wanted, CComBSTR(u"black"), nullptr, &got, &Deliver, 0));
  CComPtr<IQvFrame> none;
  EXPECT_HR(E_ABORT, gen.ImageGen_Get(&none, 10000));  // no mailbox with a callback
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Stopped before the results are read and before they go out of scope: `got` is declared after
  // `gen`, so it is destroyed first, and a later callback would write into a dead object.
  gen.ImageGen_Stop();
  std::lock_guard lock(got.lock);
  ASSERT_GE(got.starts.size(), 5u);
  EXPECT_LE(got.starts.size(), 40u);  // paced, not as fast as it can
  // Start times count in 100 ns units, so 50 frames a second are 200000 apart. Starting at 0
  // without a gap also shows that no frame was dropped on the way to the callback.
  for (size_t i = 0; i < got.starts.size(); ++i) EXPECT_EQ(static_cast<LONGLONG>(i) * 200000, got.starts[i]);
}

TEST(ImageGen, APngIsThePictureAsFfmpegConvertsIt) {
  const auto dir = corvane::test::MakeTempDir("imagegen");
  const std::string png = (dir / "pic.png").string(), raw = (dir / "pic.uyvy").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240 -frames:v 1 " + png));
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -i " + png + " -pix_fmt uyvy422 -f rawvideo " + raw));
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(320u * 240 * 2, reference.size());
  VxImageGen gen;
  const VX_AV_PROPS wanted = Wanted(eQvCC_UYVY, 320, 240);
  // A caption is not drawn on a picture from a file.
  ASSERT_HR(S_OK, gen.ImageGen_Start(nullptr, &wanted, CComBSTR(corvane::win::ToUtf16(png).c_str()),
                                     CComBSTR(u"No Video"), nullptr, nullptr, 0));
  CComPtr<IQvFrame> frame = Next(gen);
  ASSERT_TRUE(frame);
  double error = 0;
  for (LONG row = 0; row < 240; ++row) {
    const std::vector<int> y = LumaRow(frame, row);
    for (LONG x = 0; x < 320; ++x) {
      // The reference bytes are plain char, which may be signed, so luma above 127 needs the cast
      // before the subtraction.
      const double d = y[static_cast<size_t>(x)] - static_cast<unsigned char>(reference[(static_cast<size_t>(row) * 320 + x) * 2 + 1]);
      error += d * d;
    }
  }
  const double mse = error / (320.0 * 240.0);
  // Identical pictures have no error to divide by and get a fixed 99 dB. The 40 dB limit below
  // allows a mean squared error of about 6.5, roughly 2.5 levels per pixel.
  const double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GT(psnr, 40.0);
}

// The luma sum of a picture of the colour, with or without the caption.
double LumaSum(const char16_t* picture, const char16_t* caption) {
  VxImageGen gen;
  const VX_AV_PROPS wanted = Wanted(eQvCC_UYVY, 320, 240);
  EXPECT_HR(S_OK, gen.ImageGen_Start(nullptr, &wanted, CComBSTR(picture), caption ? CComBSTR(caption) : CComBSTR(),
                                     nullptr, nullptr, 0));
  CComPtr<IQvFrame> frame = Next(gen);
  double sum = 0;
  // A missing frame gives the sum 0 instead of a crash.
  for (LONG row = 0; frame && row < 240; ++row)
    for (int y : LumaRow(frame, row)) sum += y;
  return sum;
}

TEST(ImageGen, TheCaptionIsDrawnOnAColourButNotOnLast) {
  EXPECT_GT(LumaSum(u"black", u"No Video"), LumaSum(u"black", nullptr) + 1000);
  EXPECT_EQ(LumaSum(u"last", nullptr), LumaSum(u"last", u"No Video"));
}

TEST(ImageGen, BitmapHeadersThatFailTheirChecks) {
  BITMAPINFOHEADER good{};
  good.biSize = 40;
  good.biWidth = 16;
  good.biHeight = 8;
  good.biPlanes = 1;
  good.biBitCount = 24;
  good.biCompression = BI_RGB;
  BITMAPINFOHEADER h = good;
  EXPECT_TRUE(BitmapInfoHeaderCheck(&h));
  // The size was 0 on entry. Rows of 16 * 3 = 48 bytes are already a multiple of 4, so no padding
  // adds to the 384 bytes.
  EXPECT_EQ(16u * 3 * 8, h.biSizeImage);  // corrected to the picture's size
  // Every call starts from a fresh copy of the good header, so a refusal is due to the one field
  // changed.
  const auto broken = [&](auto change) {
    BITMAPINFOHEADER b = good;
    change(b);
    return BitmapInfoHeaderCheck(&b);
  };
  EXPECT_FALSE(broken([](BITMAPINFOHEADER& b) { b.biSize = 39; }));
  EXPECT_FALSE(broken([](BITMAPINFOHEADER& b) { b.biPlanes = 2; }));
  EXPECT_FALSE(broken([](BITMAPINFOHEADER& b) { b.biBitCount = 7; }));
  EXPECT_FALSE(broken([](BITMAPINFOHEADER& b) { b.biWidth = 0; }));
  EXPECT_FALSE(broken([](BITMAPINFOHEADER& b) { b.biHeight = 0; }));
  EXPECT_FALSE(broken([](BITMAPINFOHEADER& b) { b.biClrUsed = 4; }));
  EXPECT_FALSE(broken([](BITMAPINFOHEADER& b) { b.biCompression = 0x12345678; }));
  EXPECT_FALSE(BitmapInfoHeaderCheck(nullptr));
}

TEST(ImageGen, PicturesThatCannotBeReadGiveAColourFrame) {
  const auto dir = corvane::test::MakeTempDir("imagegen");
  const std::string truncated = (dir / "cut.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x32 -frames:v 1 " + truncated));
  // The PNG signature and header chunk take 33 bytes, so the file still looks like a PNG but has
  // no complete picture data.
  std::filesystem::resize_file(truncated, 40);
  // "last" is asked of a new generator each time. "102" can be opened, as the next test shows;
  // here it must still come out in the requested size and format.
  const std::u16string pictures[] = {corvane::win::ToUtf16((dir / "missing.png").string()),
                                     corvane::win::ToUtf16(truncated), u"ftp://host/pic.png", u"99999", u"last",
                                     u"102"};
  corvane::test::LogCapture log;
  for (const std::u16string& picture : pictures) {
    SCOPED_TRACE(corvane::win::ToUtf8(picture));
    VxImageGen gen;
    const VX_AV_PROPS wanted = Wanted(eQvCC_UYVY, 64, 32);
    ASSERT_HR(S_OK, gen.ImageGen_Start(nullptr, &wanted, CComBSTR(picture.c_str()), nullptr, nullptr, nullptr, 0));
    CComPtr<IQvFrame> frame = Next(gen);
    ASSERT_TRUE(frame);
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(64, props.vidProps.nWidth);
    EXPECT_EQ(eQvCC_UYVY, props.vidProps.fccType);
  }
  // A URL of another protocol is not opened.
  EXPECT_EQ(1u, log.Matching(u"Picture 'ftp://host/pic.png': protocol not allowed").size());
}

// With no format requested, the output takes the picture's own size. The height is compared
// without its sign, since RGB pictures may use a negative one for their row order.
TEST(ImageGen, TheModulesPictureIs1920By1080) {
  VxImageGen gen;
  ASSERT_HR(S_OK, gen.ImageGen_Start(nullptr, nullptr, CComBSTR(u"102"), nullptr, nullptr, nullptr, 0));
  const VX_AV_PROPS out = gen.OutputPropsGet();
  EXPECT_EQ(1920, out.vidProps.nWidth);
  EXPECT_EQ(1080, std::abs(out.vidProps.nHeight));
  EXPECT_EQ(static_cast<LONG>(eQvCC_RGB32), out.vidProps.fccType);
}

TEST(ImageGen, AnUpdateRestartsOnlyForANewFormatOrCaption) {
  VxImageGen gen;
  VX_AV_PROPS wanted = Wanted(eQvCC_UYVY, 64, 32);
  ASSERT_HR(S_OK, gen.ImageGen_Start(nullptr, &wanted, CComBSTR(u"black"), CComBSTR(u"A"), nullptr, nullptr, 0));
  // Two frames are taken so that the index has moved on; otherwise the break and the zero start
  // time checked at the end would prove no restart.
  Next(gen);
  Next(gen);
  // Uses the generator's own output format, including whatever it filled in itself, so that only
  // the caption can cause a restart.
  VX_AV_PROPS same = gen.OutputPropsGet();
  // A null caption leaves the present one in place, and so does the same text given again; only
  // "B" restarts.
  EXPECT_FALSE(gen.ImageGen_Update(&same, nullptr));
  EXPECT_FALSE(gen.ImageGen_Update(&same, CComBSTR(u"A")));
  EXPECT_TRUE(gen.ImageGen_Update(&same, CComBSTR(u"B")));
  CComPtr<IQvFrame> frame = Next(gen);
  ASSERT_TRUE(frame);
  VX_TIME time{};
  frame->QvTimeGet(&time);
  EXPECT_NE(0, time.eFFlags & eQvF_Break);  // the frame index starts again
  EXPECT_EQ(0, time.rtStartTime);
}

}  // namespace

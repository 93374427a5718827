// The generator's frame roads on frames of the frame factory: in place or on a copy, without items,
// the output rectangle (background, squeezed video, titles under the video, transitions), the
// canvas of GPU frames, the direct road on memory and the overlay worker.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxFrameFactory.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "TypeLib/Internal.h"
#include "com/refcounted.h"
#include "wingdi.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::LogCapture;

// Copies the video bytes out of the frame, so a snapshot taken before Receive still holds the old
// picture when the generator draws in place. A null video pointer gives an empty vector. The frame
// has to offer IVxFrame_I, because the queried pointer is used without a check.
std::vector<uint8_t> Bytes(IUnknown* frame) {
  CComQIPtr<IVxFrame_I> f(frame);
  BYTE* video = nullptr;
  LONG size = 0;
  f->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, &video, &size);
  return video ? std::vector<uint8_t>(video, video + size) : std::vector<uint8_t>();
}

// Peak signal to noise ratio in dB, 10 * log10(255² / mean squared error). Equal buffers would
// divide by zero, so they give 99. If each byte differs by 1, sum equals n and the result is about
// 48.1. Both buffers must hold n bytes.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// A started generator for 64 x 32 UYVY.
void SetUp_VideoFor(CComObject<CCoCharGen>* cg, eCG_Interlace interlace) {
  // The format is set before MixingStart. The assertions sit in a helper, so a failing one leaves
  // the helper but not the test that called it.
  CComBSTR uyvy(u"UYVY");
  CG_VIDEO_PROPS video{25.0, uyvy, 64, 32, interlace, 0, 0};
  ASSERT_HR(S_OK, cg->SetVideoProperties(&video));
  ASSERT_HR(S_OK, cg->MixingStart());
}

// The fixture owns one reference to the generator through a raw pointer. Tests that need a fresh
// generator release cg_, create another and call AddRef again, so the one Release in TearDown
// still balances.
class CharGenMixTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    // CreateInstance hands back an object with a reference count of zero. Without the AddRef, the
    // first smart pointer to take and drop a reference, as in Set, would destroy the generator.
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
  }
  void TearDown() override {
    // cg_ is still null if CreateInstance failed, and TearDown runs even then. The generator goes
    // before the base class takes its environment down.
    if (cg_) cg_->Release();
    PrivateEnvTest::TearDown();
  }
  // Sets a property by name through IZrProperties, the way a client of the COM object would,
  // instead of reaching into members.
  void Set(const char16_t* name, const char16_t* value) {
    CComQIPtr<IZrProperties> props(cg_->GetUnknown());
    ASSERT_HR(S_OK, props->SetZrProps(CComBSTR(name), CComBSTR(value)));
  }
  // A frame of the factory holding `bytes` (or a UYVY grey picture).
  static CComPtr<IUnknown> Frame(LONG width, LONG height, eQvCC fcc = eQvCC_UYVY,
                                 const std::vector<uint8_t>* bytes = nullptr, REFERENCE_TIME start = 0,
                                 eVxInterlace interlace = eVxI_Progressive) {
    VX_AV_PROPS props{};
    props.vidProps.fccType = fcc;
    props.vidProps.nWidth = width;
    props.vidProps.nHeight = height;
    props.vidProps.eInterlace = interlace;
    props.vidProps.dblRate = 25.0;
    VidPropsRowBytesFix(&props.vidProps, false, false);
    CComPtr<IUnknown> frame;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the frame.
    EXPECT_HR(S_OK, FrameCreateSized(static_cast<INT>(VidPropsBufferSize(&props.vidProps)), &frame));
    CComQIPtr<IVxFrame_I> f(frame);
    f->FrameAVPropsSet(&props);
    // Times are in units of 100 ns: 400000 is 40 ms, one frame at the 25 frames per second set
    // above. A start of 800000 therefore reaches the callbacks as 0.08 s.
    VX_TIME time{start, start + 400000, {}, {}};
    f->FrameTimeSet(&time);
    BYTE* video = nullptr;
    LONG size = 0;
    f->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, &video, &size);
    if (bytes) {
      // The smaller size limits the copy, so a short vector leaves the tail of the buffer as the
      // factory made it and a long one is cut off.
      std::memcpy(video, bytes->data(), std::min<size_t>(bytes->size(), size));
    } else {
      // In UYVY the odd bytes are luma and the even ones chroma, where 128 is neutral. For another
      // format, such as v210, this is no grey but still a known byte pattern to compare with.
      for (LONG i = 0; i < size; ++i) video[i] = (i & 1) ? 60 : 128;  // UYVY grey
    }
    return frame;
  }
  // Makes a picture of one colour with ffmpeg and enters it as an item at x, y; the result is the
  // new item's id, or an empty string if none came back. The file name holds colour and width but
  // not height, so two pictures alike in both would overwrite each other's file.
  std::u16string AddPicture(const char* colour, int w, int h, double x, double y) {
    const std::string png = (Dir() / (std::string(colour) + std::to_string(w) + ".png")).string();
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) + ":s=" +
                                          std::to_string(w) + "x" + std::to_string(h) + ",format=rgba -frames:v 1 '" +
                                          png + "'"));
    CComBSTR id;
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(corvane::win::ToUtf16(png).c_str()), x, y, 0, 1, &id));
    return id.m_str ? std::u16string(id.m_str) : u"";
  }
  void SetUp_Video() { SetUp_VideoFor(cg_, eCGI_Progressive); }
  // The old result is released first: the call writes through the raw pointer, and a frame still
  // held there would leak. It also means that a result left over from an earlier call cannot pass
  // for a new one.
  HRESULT Receive(IUnknown* frame, CComPtr<IUnknown>& result) {
    result.Release();
    return cg_->OnMediaReceive(0, nullptr, frame, &result.p);
  }
  HRESULT ReceiveNoResult(IUnknown* frame) { return cg_->OnMediaReceive(0, nullptr, frame, nullptr); }
  // Two bytes per pixel with luma second, in rows without padding. For x 12, y 6 and width 64 the
  // index is (6 * 64 + 12) * 2 + 1 = 793.
  static uint8_t Luma(const std::vector<uint8_t>& uyvy, LONG width, LONG x, LONG y) {
    return uyvy[(static_cast<size_t>(y) * width + x) * 2 + 1];
  }

  CComObject<CCoCharGen>* cg_ = nullptr;
};

// S_FALSE counts as success under SUCCEEDED, so the exact codes are compared: a null frame is an
// error, while a foreign object or a frame without video is passed over. Receive clears the result
// before each call, so the last check speaks for the empty frame alone.
TEST_F(CharGenMixTest, FramesWithoutVideoOrInterfacePassUntouched) {
  CComPtr<IUnknown> result;
  EXPECT_HR(E_INVALIDARG, Receive(nullptr, result));
  EXPECT_HR(S_FALSE, Receive(cg_->GetUnknown(), result)) << "no frame interface";
  CComPtr<IUnknown> empty;
  ASSERT_HR(S_OK, FrameCreateSized(0, &empty));
  EXPECT_HR(S_FALSE, Receive(empty, result)) << "no video";
  EXPECT_FALSE(result);
}

// Counts the OnFrame notices.
class FrameCounter : public CRefCounted<FrameCounter, IZrCharGenCallback> {
 public:
  // Called on threads other than the test's, hence the atomics. The count is raised last, so a
  // test that sees the new count also sees the times stored before it.
  STDMETHOD(OnFrame)(LONGLONG, DOUBLE time, LONG, LONG) override {
    last = time;
    // Raises latest to the maximum without a lock. A failed exchange reloads seen, and the loop
    // ends once this time is stored or a later one is found: with 0.08 stored, a late notice for
    // 0.04 changes nothing.
    for (double seen = latest.load(); time > seen && !latest.compare_exchange_weak(seen, time);) {
    }
    ++frames;
    return S_OK;
  }
  STDMETHOD(OnEndOfClip)(LONGLONG, BSTR) override { return S_OK; }
  STDMETHOD(OnTransitionDone)(LONGLONG, BSTR, VARIANT_BOOL) override { return S_OK; }
  STDMETHOD(OnFlashCallback)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  std::atomic<int> frames{0};
  std::atomic<double> last{-1};  // the time of the last notice, in seconds
  // The latest time noticed: notices without a worker of their own come from the thread pool,
  // whose threads may run two of them in either order.
  std::atomic<double> latest{-1};
};

// With the overlay worker off and no items, the frame passes through as the same object with the
// same bytes, yet OnFrame is still sent. The notices arrive asynchronously, so the test polls for
// them.
TEST_F(CharGenMixTest, WithoutItemsTheSameFrameLeavesAndTheClockFollows) {
  Set(u"Overlay.Thread", u"0");
  CComPtr<FrameCounter> counter = FrameCounter::Make();
  ASSERT_HR(S_OK, cg_->AddCallback(counter, 1));
  CComPtr<IUnknown> frame = Frame(64, 32);
  const std::vector<uint8_t> before = Bytes(frame);
  CComPtr<IUnknown> result;
  ASSERT_HR(S_OK, Receive(frame, result));
  EXPECT_EQ(frame.p, result.p);
  EXPECT_EQ(before, Bytes(result));
  CG_VIDEO_PROPS video{};
  // SetVideoProperties was not called in this test; the size and colour space come from the frame
  // just received.
  ASSERT_HR(S_OK, cg_->GetVideoProperties(&video, nullptr));
  EXPECT_EQ(64, video.nWidth);
  EXPECT_EQ(32, video.nHeight);
  EXPECT_EQ(u"UYVY", std::u16string(video.bsColorSpace));
  // The colour space string is allocated for the caller, who has to free it.
  SysFreeString(video.bsColorSpace);
  ASSERT_HR(S_OK, Receive(Frame(64, 32), result));
  EXPECT_TRUE(corvane::test::Eventually([&] { return counter->frames.load() == 2; })) << "the clock ran for each frame";
  // This is the generator's own counter, not the callback class of the same name. It stays at 0
  // although two frames have passed.
  EXPECT_EQ(0, cg_->FrameCounter()) << "no items: no pass over them";
  ASSERT_HR(S_OK, cg_->RemoveCallback(counter));
}

// With the video over the titles and no output rectangle the video covers the whole frame: no
// title is drawn on it, and without a drawing the clock stays (it goes on only where it would with
// nothing to draw: no items and no overlay worker).
TEST_F(CharGenMixTest, TheVideoOnTopOfTheWholeFrameDrawsNothingAndHoldsTheClock) {
  struct Case {
    const char* label;
    const char16_t* overlayThread;
    bool items;
    int notices;  // OnFrame notices of the covered frame
  } cases[] = {
      {"titles on the overlay worker", u"1", true, 0},
      {"titles on the frame's thread", u"0", true, 0},
      {"no titles and no worker", u"0", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a new generator, so items, properties and the output rectangle of the case
    // before cannot change its count of notices.
    if (cg_) cg_->Release();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    SetUp_Video();
    Set(u"Overlay.Thread", c.overlayThread);
    if (c.items) AddPicture("white", 8, 8, 10, 4);
    CComPtr<FrameCounter> counter = FrameCounter::Make();
    ASSERT_HR(S_OK, cg_->AddCallback(counter, 1));
    // The fourth argument puts the video over the titles when it is 1; the second call below sets
    // it back to 0. Null rectangles leave the whole frame to the video.
    ASSERT_HR(S_OK, cg_->SetVideoOutputRectWithDelay(nullptr, nullptr, 0xFF000000, 1, 0, 0));
    CComPtr<IUnknown> covered = Frame(64, 32), result;
    const std::vector<uint8_t> before = Bytes(covered);
    ASSERT_HR(S_OK, Receive(covered, result));
    EXPECT_EQ(before, Bytes(result)) << "nothing drawn";
    // A frame with the titles on top again: its notice comes, and the covered frame's if it has one.
    ASSERT_HR(S_OK, cg_->SetVideoOutputRectWithDelay(nullptr, nullptr, 0xFF000000, 0, 0, 0));
    // The start of 0.08 s tells this frame's notice from that of the covered frame, which starts
    // at 0.
    ASSERT_HR(S_OK, Receive(Frame(64, 32, eQvCC_UYVY, nullptr, 800000), result));
    // Both conditions are needed. The notice for 0.08 may overtake the covered frame's, so the
    // time alone could end the wait too early, and the count alone would not show whose notice
    // came.
    EXPECT_TRUE(corvane::test::Eventually(
        [&] { return counter->latest.load() == 0.08 && counter->frames.load() >= c.notices + 1; }));
    // The wait accepts more notices than expected; this check does not. With titles the total is 0
    // + 1, without titles and worker 1 + 1.
    EXPECT_EQ(c.notices + 1, counter->frames.load());
    ASSERT_HR(S_OK, cg_->RemoveCallback(counter));
  }
}

TEST_F(CharGenMixTest, ExtraBufferModeDrawsOnACopyOrInPlace) {
  // With the worker off, the titles are drawn on the very frame that is passed in, so one Receive
  // is enough to see them.
  Set(u"Overlay.Thread", u"0");
  SetUp_Video();
  AddPicture("white", 8, 8, 10, 4);
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "in place");
    Set(u"ExtraBuffer.Mode", copy ? u"1" : u"0");
    CComPtr<IUnknown> frame = Frame(64, 32);
    const std::vector<uint8_t> before = Bytes(frame);
    CComPtr<IUnknown> result;
    ASSERT_HR(S_OK, Receive(frame, result));
    EXPECT_EQ(!copy, frame.p == result.p);
    EXPECT_EQ(copy, before == Bytes(frame)) << "the input keeps its pixels only with a copy";
    // The 8 x 8 title at 10, 4 covers columns 10 to 17 and rows 4 to 11. Pixel 12, 6 lies inside
    // and has the luma of studio range white, 235; pixel 30, 6 lies outside and keeps the grey 60.
    EXPECT_EQ(235, Luma(Bytes(result), 64, 12, 6)) << "the titles are on the result";
    EXPECT_EQ(60, Luma(Bytes(result), 64, 30, 6));
  }
}

TEST_F(CharGenMixTest, OutputRectangleSqueezesTheVideoOverTheBackground) {
  Set(u"Overlay.Thread", u"0");
  constexpr LONG W = 1920, H = 1080;
  // A picture as soft as camera video (the bare test pattern's hard colour edges measure the two
  // resamplers' filters more than the squeeze), scaled by libswscale as the generator's default
  // quality 2 does: bilinear.
  const std::string in = (Dir() / "in.yuv").string(), scaled = (Dir() / "scaled.yuv").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:d=1 -vf gblur=sigma=1.5 -frames:v 1 -pix_fmt "
                                        "uyvy422 -f rawvideo '" + in + "'"));
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i '" + in +
                                        "' -vf scale=640:360:flags=bilinear -f rawvideo '" + scaled + "'"));
  std::ifstream inFile(in, std::ios::binary), scaledFile(scaled, std::ios::binary);
  const std::vector<uint8_t> picture((std::istreambuf_iterator<char>(inFile)), {});
  const std::vector<uint8_t> reference((std::istreambuf_iterator<char>(scaledFile)), {});
  // The sizes are asserted before use, since Psnr reads as many bytes as the cut-out has and would
  // run past a short reference.
  ASSERT_EQ(size_t(W) * H * 2, picture.size());
  ASSERT_EQ(size_t(640) * 360 * 2, reference.size());

  // The rectangle is 640 x 360, a third of the frame each way and exactly the size of the ffmpeg
  // reference. Its left edge is even, so the cut-out below starts on a whole UYVY pair.
  const RECT target{100, 50, 740, 410};
  // In this colour the byte below alpha is blue, so 0xFFFF0000 means opaque blue and not red.
  ASSERT_HR(S_OK, cg_->SetVideoOutputRectWithDelay(nullptr, const_cast<RECT*>(&target), 0xFFFF0000, 0, 0, 0));
  CComPtr<IUnknown> frame = Frame(W, H, eQvCC_UYVY, &picture), result;
  ASSERT_HR(S_OK, Receive(frame, result));
  ASSERT_NE(frame.p, result.p);
  EXPECT_EQ(picture, Bytes(frame)) << "the input stays as it was";
  const std::vector<uint8_t> out = Bytes(result);
  // Opaque blue in BT.601 studio range: Y 41, U 240, V 110.
  for (const POINT p : {POINT{0, 0}, POINT{1900, 1000}, POINT{98, 300}, POINT{400, 412}}) {
    // Rounding x down to even finds the start of the pixel pair, which makes px[0] U, px[1] Y and
    // px[2] V. The points at x 98 and y 412 lie just outside the rectangle and would show a video
    // that spills over its edge.
    const uint8_t* px = &out[(static_cast<size_t>(p.y) * W + (p.x & ~1)) * 2];
    EXPECT_NEAR(240, px[0], 1) << p.x << "," << p.y;
    EXPECT_NEAR(41, px[1], 1);
    EXPECT_NEAR(110, px[2], 1);
  }
  std::vector<uint8_t> inside;
  // Cuts the rectangle out row by row, 1280 bytes each, so that the bytes line up with the tightly
  // packed reference.
  for (LONG y = 50; y < 410; ++y)
    inside.insert(inside.end(), out.begin() + (size_t(y) * W + 100) * 2, out.begin() + (size_t(y) * W + 740) * 2);
  // Two scalers never agree to the last bit, so a distance is allowed: 35 dB is a mean squared
  // error of about 20.6, or roughly 4.5 luma or chroma steps.
  EXPECT_GE(Psnr(inside.data(), reference.data(), inside.size()), 35.0);

  // With the video on top, a title inside the rectangle lies under the video, one outside over the blue.
  ASSERT_HR(S_OK, cg_->SetVideoOutputRectWithDelay(nullptr, const_cast<RECT*>(&target), 0xFFFF0000, 1, 0, 0));
  AddPicture("white", 16, 16, 200, 200);
  // The width of 17 gives this picture a file of its own beside the first one, which is 16 wide.
  AddPicture("white", 17, 16, 1000, 600);
  ASSERT_HR(S_OK, Receive(Frame(W, H, eQvCC_UYVY, &picture), result));
  const std::vector<uint8_t> topped = Bytes(result);
  // Pixel 205, 205 lies within the first title, yet has to show the same luma as in the output
  // made before any title existed.
  EXPECT_EQ(out[(size_t(205) * W + 205) * 2 + 1], topped[(size_t(205) * W + 205) * 2 + 1]) << "video over the title";
  EXPECT_EQ(235, topped[(size_t(605) * W + 1005) * 2 + 1]) << "the title over the background";
}

TEST_F(CharGenMixTest, OutputRectangleRefusals) {
  const RECT target{100, 50, 740, 410};
  // A delay, the fifth argument, is refused as a whole: the rectangle passed along with it is not
  // taken over either, as the next check shows.
  EXPECT_HR(E_NOTIMPL, cg_->SetVideoOutputRectWithDelay(nullptr, const_cast<RECT*>(&target), 0, 0, 500, 0));
  EXPECT_EQ(0, cg_->OutputTargetRect().right) << "a delay changes nothing";
  ASSERT_HR(S_OK, cg_->SetVideoOutputRectWithDelay(nullptr, const_cast<RECT*>(&target), 0xFFFF0000, 0, 0, 0));
  CComPtr<IUnknown> v210 = Frame(1920, 1080, eQvCC_v210), result;
  const std::vector<uint8_t> before = Bytes(v210);
  // With a rectangle in effect a v210 frame is passed over: no result is made and its bytes stay
  // as they were.
  EXPECT_HR(S_FALSE, Receive(v210, result));
  EXPECT_FALSE(result);
  EXPECT_EQ(before, Bytes(v210));
  // The rectangle set above is still in effect, so the output would be a separate frame, and
  // without a result pointer there is nowhere to return it.
  EXPECT_HR(E_POINTER, ReceiveNoResult(Frame(1920, 1080))) << "a new frame needs a place for it";
}

TEST_F(CharGenMixTest, TransitionsRunTheirFramesOrFields) {
  struct Case {
    eCG_Interlace interlace;
    LONG changeMs;
    LONG steps;
  };
  // A positive change time is in milliseconds: 1000 ms at 40 ms per frame is 25 steps. A negative
  // one counts frames: -10 is 10 steps, or 20 when interlaced, as each frame then has two fields.
  for (const Case& c : {Case{eCGI_Progressive, 1000, 25}, Case{eCGI_Progressive, -10, 10}, Case{eCGI_Field1First, -10, 20}}) {
    SCOPED_TRACE(std::to_string(c.changeMs) + (c.interlace == eCGI_Progressive ? " progressive" : " interlaced"));
    if (cg_) cg_->Release();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    SetUp_VideoFor(cg_, c.interlace);
    // Supplies the frame duration directly, as no frame has been received from which it could
    // come.
    cg_->OutputTimingSet(c.interlace, 400000);
    const RECT quarter{0, 0, 32, 16};
    ASSERT_HR(S_OK, cg_->SetVideoOutputRectWithDelay(nullptr, const_cast<RECT*>(&quarter), 0xFF000000, 0, 0, c.changeMs));
    EXPECT_EQ(c.steps, cg_->OutputTransitionSteps());
  }
  // Null rectangles with no change time: the whole frame at once.
  ASSERT_HR(S_OK, cg_->SetVideoOutputRectWithDelay(nullptr, nullptr, 0, 0, 0, 0));
  EXPECT_EQ(0, cg_->OutputTransitionSteps());
  // The generator left by the loop still had a transition to the 32 x 16 rectangle set up. This
  // call ends it at once, with the target at the full width of 64.
  EXPECT_EQ(64, cg_->OutputTargetRect().right);
  CComPtr<IUnknown> frame = Frame(64, 32), result;
  Set(u"Overlay.Thread", u"0");
  ASSERT_HR(S_OK, Receive(frame, result));
  EXPECT_EQ(frame.p, result.p) << "no rectangle in effect";
}

TEST_F(CharGenMixTest, ProgressiveTransitionMovesTheRectangleOverItsFrames) {
  Set(u"Overlay.Thread", u"0");
  SetUp_VideoFor(cg_, eCGI_Progressive);
  cg_->OutputTimingSet(eCGI_Progressive, 400000);
  const RECT quarter{0, 0, 32, 16};
  // Four frames take the right edge from 64 to 32, so it moves by (64 - 32) / 4 = 8 per frame.
  ASSERT_HR(S_OK, cg_->SetVideoOutputRectWithDelay(nullptr, const_cast<RECT*>(&quarter), 0xFF000000, 0, 0, -4));
  CComPtr<IUnknown> result;
  std::vector<LONG> rights;
  // Each frame makes its step before the edge is read, so the first value is 56 and not 64. The
  // fifth frame shows that the rectangle rests at its target.
  for (int n = 0; n < 5; ++n) {
    ASSERT_HR(S_OK, Receive(Frame(64, 32), result));
    rights.push_back(cg_->OutputTargetRect().right);
  }
  EXPECT_EQ((std::vector<LONG>{56, 48, 40, 32, 32}), rights);
}

TEST_F(CharGenMixTest, GpuCanvasFollowsTheWidthLimit) {
  struct Case {
    const char16_t* limit;
    bool gpu;
    LONG width, height;
  };
  VX_VID_PROPS uhd{};
  uhd.fccType = eQvCC_UYVY;
  uhd.nWidth = 3840;
  uhd.nHeight = 2160;
  // The limit applies to GPU frames wider than it and keeps the aspect: 3840 x 2160 at 1280 gives
  // 1280 x 720. A limit of 500 still gives a width of 736, with height 736 * 2160 / 3840 = 414.
  // Zero means no limit.
  for (const Case& c : {Case{u"1280", true, 1280, 720}, Case{u"500", true, 736, 414}, Case{u"0", true, 3840, 2160},
                        Case{u"1280", false, 3840, 2160}, Case{u"4000", true, 3840, 2160}}) {
    Set(u"gpu_pipeline.max_width", c.limit);
    VX_VID_PROPS canvas{};
    cg_->GpuCanvasPropsGet(canvas, uhd, c.gpu);
    EXPECT_EQ(c.width, canvas.nWidth) << corvane::test::Narrow(c.limit) << " gpu " << c.gpu;
    EXPECT_EQ(c.height, canvas.nHeight);
  }
}

TEST_F(CharGenMixTest, DirectRoadOnMemory) {
  std::vector<uint8_t> buffer(64 * 32 * 2);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = (i & 1) ? 16 : 128;
  // The buffer is valid here, so the error comes from the missing MixingStart alone.
  EXPECT_HR(VFW_E_NOT_RUNNING, cg_->DoMixingOnMemory(buffer.data(), 1, 0.0)) << "before MixingStart";
  SetUp_VideoFor(cg_, eCGI_Progressive);
  AddPicture("white", 8, 8, 10, 4);
  EXPECT_HR(E_POINTER, cg_->DoMixingOnMemory(nullptr, 1, 0.0));
  // The overlay worker was not switched off, yet the title is on the first buffer: this road draws
  // within the call instead of handing out an earlier rendering.
  ASSERT_HR(S_OK, cg_->DoMixingOnMemory(buffer.data(), 1, 0.04));
  EXPECT_EQ(235, Luma(buffer, 64, 12, 6));
  EXPECT_EQ(16, Luma(buffer, 64, 30, 6));
  std::vector<uint8_t> wide(128 * 32 * 2, 16);
  // The second argument is the row length in bytes, 128 pixels * 2 = 256, while the video format
  // stays 64 wide. The check below steps by 128 pixels per row; a drawing with rows of 64 would
  // put the title elsewhere.
  ASSERT_HR(S_OK, cg_->DoMixingOnMemoryAligned(wide.data(), 256, 1, 0.08)) << "rows of 128 pixels";
  EXPECT_EQ(235, wide[(6 * 128 + 12) * 2 + 1]);
}

// Overlay.Thread is left alone, so the worker is on by default. A frame takes the titles rendered
// so far and requests the next rendering, which is why the first one leaves bare.
TEST_F(CharGenMixTest, OverlayWorkerGivesEachFrameTheTitlesOfTheOneBefore) {
  Set(u"ExtraBuffer.Mode", u"0");
  SetUp_Video();
  AddPicture("white", 8, 8, 10, 4);
  CGItem* half = cg_->FindItem(AddPicture("white", 4, 4, 40, 4).c_str());
  // The sum is 60 + (235 - 60) * 128 / 255 = 147.8. The check at 41, 5 lies inside this 4 x 4
  // picture and allows 2 for rounding.
  half->m_cgProps.dblAlpha = 128;  // the canvas keeps straight alpha: half white over luma 60 is 148
  CComPtr<IUnknown> first = Frame(64, 32, eQvCC_UYVY, nullptr, 0), result;
  ASSERT_HR(S_OK, Receive(first, result));
  EXPECT_EQ(60, Luma(Bytes(result), 64, 12, 6)) << "the first frame has no titles yet";
  // The worker's rendering of each request is there before the next frame asks.
  ASSERT_TRUE(corvane::test::Eventually([&] { return cg_->OverlayRendered(); }));
  for (int n = 1; n < 4; ++n) {
    ASSERT_HR(S_OK, Receive(Frame(64, 32, eQvCC_UYVY, nullptr, n * 400000), result));
    EXPECT_EQ(235, Luma(Bytes(result), 64, 12, 6)) << "frame " << n;
    EXPECT_EQ(60, Luma(Bytes(result), 64, 30, 6));
    EXPECT_NEAR(148, Luma(Bytes(result), 64, 41, 5), 2);
    ASSERT_TRUE(corvane::test::Eventually([&] { return cg_->OverlayRendered(); }));
  }
}

// The overlay worker holds the items lock while it draws, which takes long for a large item: a
// frame meanwhile leaves with the titles last rendered instead of waiting for the lock.
TEST_F(CharGenMixTest, AFrameDoesNotWaitForTheItemsLockTheWorkerHoldsRealClock) {
  Set(u"ExtraBuffer.Mode", u"0");
  SetUp_Video();
  AddPicture("white", 8, 8, 10, 4);
  CComPtr<IUnknown> result;
  ASSERT_HR(S_OK, Receive(Frame(64, 32, eQvCC_UYVY, nullptr, 0), result));
  ASSERT_TRUE(corvane::test::Eventually([&] { return cg_->OverlayRendered(); }));
  std::atomic<bool> held{false}, release{false};
  // The lock is taken on a second thread because it is recursive: the test's own thread would
  // simply enter it again. The cap of 600 * 5 ms lets the test end even when Receive does wait,
  // and 3 s is then well over the limit of 1 s.
  std::thread drawing([&] {  // a long drawing: the lock held for 3 s at most
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    held = true;
    for (int i = 0; i < 600 && !release; ++i) Sleep(5);
  });
  while (!held) Sleep(1);
  const auto start = std::chrono::steady_clock::now();
  // The result is kept and checked after the join. An ASSERT here could leave the test while the
  // thread is still joinable, and destroying such a std::thread terminates the program.
  const HRESULT hr = Receive(Frame(64, 32, eQvCC_UYVY, nullptr, 400000), result);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  release = true;
  drawing.join();
  EXPECT_HR(S_OK, hr);
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(235, Luma(Bytes(result), 64, 12, 6)) << "the titles last rendered";
}

}  // namespace

namespace {

TEST_F(CharGenMixTest, DirectRoadOnBitmaps) {
  CComBSTR rgb32(u"RGB32");
  CG_VIDEO_PROPS video{25.0, rgb32, 64, 32, eCGI_Progressive, 0, 0};
  ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  const std::vector<UINT> grey(64 * 32, 0xFF404040);
  HBITMAP input = CreateBitmap(64, 32, 1, 32, grey.data());
  LONG output = 0;
  // GDI handles carry 32 significant bits even in a 64-bit process, so a LONG can hold one. Going
  // back, the value is widened through intptr_t, which extends the sign.
  const LONG handle = static_cast<LONG>(reinterpret_cast<intptr_t>(input));
  EXPECT_HR(VFW_E_NOT_RUNNING, cg_->DoMixingOnBitmap(handle, &output, 0, 0.0));
  ASSERT_HR(S_OK, cg_->MixingStart());
  EXPECT_HR(E_INVALIDARG, cg_->DoMixingOnBitmap(handle, nullptr, 0, 0.0));
  AddPicture("white", 8, 8, 10, 4);
  {
    LogCapture log;
    // The contents of this bitmap do not matter, its size is what has to be refused. The delete
    // flag of 1 is honoured on this failure too.
    HBITMAP wrong = CreateBitmap(32, 16, 1, 32, nullptr);
    EXPECT_HR(VFW_E_INVALID_MEDIA_TYPE, cg_->DoMixingOnBitmap(static_cast<LONG>(reinterpret_cast<intptr_t>(wrong)),
                                                              &output, 1, 0.0));
    EXPECT_EQ(1u, log.Matching(u"DIFFERENT SIZE [Image: 32 x 16 Input: 64 x 32]").size());
    BITMAP gone{};
    EXPECT_EQ(0, GetObjectW(wrong, sizeof gone, &gone)) << "deleted as asked";
  }
  // The order matters: the first pass must leave the input alive for the second, which then has it
  // deleted.
  for (const LONG deleteInput : {0, 1}) {
    SCOPED_TRACE(deleteInput);
    ASSERT_HR(S_OK, cg_->DoMixingOnBitmap(handle, &output, deleteInput, 0.04));
    HBITMAP drawn = reinterpret_cast<HBITMAP>(static_cast<intptr_t>(output));
    ASSERT_NE(input, drawn);
    BITMAP read{};
    ASSERT_EQ(static_cast<INT>(sizeof read), GetObjectW(drawn, sizeof read, &read));
    // bmBits is set for a DIB section, so the output's pixels can be read directly. The input came
    // from CreateBitmap and has no such pointer.
    const UINT* px = static_cast<const UINT*>(read.bmBits);
    EXPECT_EQ(0xFFFFFFFFu, px[6 * 64 + 12]) << "the title";
    EXPECT_EQ(0xFF404040u, px[6 * 64 + 30]) << "the input's picture";
    // The output is a new bitmap that belongs to the caller.
    EXPECT_TRUE(DeleteObject(drawn));
    BITMAP kept{};
    EXPECT_EQ(deleteInput ? 0 : static_cast<INT>(sizeof kept), GetObjectW(input, sizeof kept, &kept));
  }
}

}  // namespace

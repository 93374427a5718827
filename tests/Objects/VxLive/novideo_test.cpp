// The no-signal substitution over a scripted device source, on the test's counter and the wait
// clock's test wait: a time-out starts generated frames (1080 59.94i with the caption), a device
// frame while substituting is not handed out, early device frames after it are dropped until one
// falls in its slot and carries a break, the waits it gives the device, the frozen last frame and
// failures that do not start it.
#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

#include "AudioTest.h"
#include "Base/VxAverage.h"
#include "LogCapture.h"
#include "QvDeviceNoVideo.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace {

using corvane::test::LogCapture;
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);
constexpr LONGLONG kPeriod = 333667;  // of the generated 29.97 frames

std::atomic<LONGLONG> g_counter{1000000000ll};
LONGLONG ReadCounter(void*) { return g_counter.load(); }
// A slot wait lasts exactly as long as asked.
DWORD InstantWait(void*, DWORD count, const HANDLE*, DWORD timeoutMs) {
  g_counter += static_cast<LONGLONG>((static_cast<LONGLONG>(timeoutMs) - 1000) / 2) * 10000;
  return count ? count - 1 : WAIT_TIMEOUT;
}

// One answer of the device: a frame or a failure, moving the counter on by `advance` first.
struct Reply {
  HRESULT hr;
  LONGLONG advance = 0;
};

class FakeSource : public CRefCounted<FakeSource, IVxSource> {
 public:
  std::deque<Reply> script;
  std::vector<LONGLONG> waits;
  std::vector<LONG> flags;
  CComPtr<IQvFrame> picture;  // handed out instead of the plain frame when set
  STDMETHOD(SourceFrameGet)(LONGLONG, IVxFrame**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetEx)(LONGLONG*, LONGLONG wait, IVxFrame** frame, eFrameGetFlags f) override {
    waits.push_back(wait);
    flags.push_back(f);
    Reply a{kTimeout};
    if (!script.empty()) {
      a = script.front();
      script.pop_front();
    }
    g_counter += a.advance;
    if (FAILED(a.hr)) return a.hr;
    if (picture) return picture->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(frame));
    std::vector<SHORT> none(2 * 1920, 0);
    CComPtr<IQvFrame> made = corvane::test::audio::AudioFrame({2, 48000, 16, 0}, 1920, none.data(), 0, 400000);
    return made->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(frame));
  }
};

// The test's clocks, in place before the substitution's rate timer reads its counter frequency.
struct TestClocks {
  TestClocks() {
    CorvaneTestSetPerformanceCounter(&ReadCounter, nullptr);
    VzUzaroTimerTestSetWait(&InstantWait, nullptr);
  }
  ~TestClocks() {
    VzUzaroTimerTestSetWait(nullptr, nullptr);
    CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  }
};

class NoVideo : public ::testing::Test {
 protected:
  HRESULT Get(CComPtr<IQvFrame>& frame, INT* state, LONGLONG wait = 400000, const char16_t* picture = u"") {
    frame.Release();
    LONGLONG reader = 0;
    return subst.SourceFrameGetEx_NoVideo(static_cast<IVxSource*>(source), &reader, &frame, wait, 0, state,
                                          CComBSTR(u"Lost"), CComBSTR(picture), 0, 0);
  }
  static VX_AV_PROPS Props(IQvFrame* frame) {
    VX_AV_PROPS p{};
    frame->QvAVPropsGet(&p, nullptr);
    return p;
  }
  static LONG Flags(IQvFrame* frame) {
    VX_TIME t{};
    frame->QvTimeGet(&t);
    return t.eFFlags;
  }

  TestClocks clocks;
  CComPtr<FakeSource> source = FakeSource::Make();
  QvDevice_NoVideo subst;
};

TEST_F(NoVideo, SubstitutionStartsGoesOnAndEndsInStep) {
  LogCapture log;
  // A time-out with no earlier frame: the generated 1080 59.94i picture.
  CComPtr<IQvFrame> frame;
  INT state = 0;
  ASSERT_HR(S_OK, Get(frame, &state));
  EXPECT_EQ(eNVS_Started, state);
  VX_AV_PROPS p = Props(frame);
  EXPECT_EQ(1920, p.vidProps.nWidth);
  EXPECT_EQ(1080, std::abs(p.vidProps.nHeight));
  EXPECT_NEAR(30000.0 / 1001.0, p.vidProps.dblRate, 1e-6);
  EXPECT_EQ(1u, log.Matching(u"Qv_SourceFrameGetEx() FAILED hr=800705B4 DO START FAKE VIDEO").size());

  // Substituting: the device is polled without waiting; its frame is not handed out.
  state = 0;
  ASSERT_HR(S_OK, Get(frame, &state));
  EXPECT_EQ(eNVS_Continues, state);
  EXPECT_EQ(0, source->waits.back());
  EXPECT_EQ(static_cast<LONG>(eFGT_FlushBuffers), source->flags.back());
  source->script = {{S_OK}};
  ASSERT_HR(S_OK, Get(frame, &state));
  EXPECT_EQ(1920, Props(frame).vidProps.nWidth);  // still a generated frame in this slot
  EXPECT_EQ(1u, log.Matching(u"CANCEL FAKE (NEXT FRAME)").size());

  // Back to the device: an early frame is dropped, the one in its slot comes with a break.
  source->script = {{S_OK, 0}, {S_OK, kPeriod * 8 / 10}};
  state = 0;
  ASSERT_HR(S_OK, Get(frame, &state));
  EXPECT_EQ(eNVS_SignalBack, state);
  EXPECT_EQ(16, Props(frame).vidProps.nWidth);
  EXPECT_NE(0, Flags(frame) & eQvF_Break);
  EXPECT_EQ(1u, log.Matching(u"SKIP UNSYNC:").size());
  // Then plain device frames.
  source->script = {{S_OK}};
  state = 0;
  ASSERT_HR(S_OK, Get(frame, &state));
  EXPECT_EQ(eNVS_Normal, state);
  EXPECT_EQ(0, Flags(frame) & eQvF_Break);
}

TEST_F(NoVideo, AWaitOfOneBeforeAnySlotIs100Ms) {
  source->script = {{S_OK}};
  CComPtr<IQvFrame> frame;
  INT state = 0;
  ASSERT_HR(S_OK, Get(frame, &state, 1));
  EXPECT_EQ(1000000, source->waits.back());
  EXPECT_EQ(eNVS_Normal, state);
  // With the grid of that frame's slots the wait runs to the next slot plus a fifth of a period
  // (5 ms at most).
  source->script = {{S_OK}};
  ASSERT_HR(S_OK, Get(frame, &state, 1));
  EXPECT_NEAR(400000 + 50000, static_cast<double>(source->waits.back()), 2.0);
  // A negative wait gives the device 500 ms.
  source->script = {{S_OK}};
  ASSERT_HR(S_OK, Get(frame, &state, -1));
  EXPECT_EQ(5000000, source->waits.back());
}

TEST_F(NoVideo, TheLastFrameIsFrozenWhenAsked) {
  source->script = {{S_OK}};
  CComPtr<IQvFrame> frame;
  INT state = 0;
  ASSERT_HR(S_OK, Get(frame, &state));
  ASSERT_HR(S_OK, Get(frame, &state, 400000, u"LAST"));  // the device is silent now
  EXPECT_EQ(eNVS_Started, state);
  EXPECT_EQ(16, Props(frame).vidProps.nWidth);
  EXPECT_EQ(8, std::abs(Props(frame).vidProps.nHeight));
  ASSERT_HR(S_OK, Get(frame, &state));
  EXPECT_EQ(16, Props(frame).vidProps.nWidth);
}

// The frozen frame is repeated with its own picture, marked to be deinterlaced from its first
// field, whether it holds sound or not.
TEST_F(NoVideo, TheFrozenFrameIsDeinterlacedFromItsFirstField) {
  for (const LONG samples : {1920L, 0L}) {
    SCOPED_TRACE(samples);
    QvDevice_NoVideo fresh;
    VX_AV_PROPS props{};
    props.vidProps = {};
    props.vidProps.fccType = eQvCC_UYVY;
    props.vidProps.nWidth = 16;
    props.vidProps.nHeight = 8;
    props.vidProps.dblRate = 25.0;
    props.vidProps.eInterlace = eVxI_Field1First;
    if (samples) props.audProps = {2, 48000, 16, 0};
    std::vector<BYTE> picture(16 * 2 * 8);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<BYTE>(i * 7 + 3);
    std::vector<SHORT> sound(2 * 1920, 5);
    CComPtr<IUnknown> made;
    ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture.data()), samples,
                                                          reinterpret_cast<LONGLONG>(sound.data()), &made, nullptr));
    source->picture = CComQIPtr<IQvFrame>(made);
    source->script = {{S_OK}};
    CComPtr<IQvFrame> frame;
    INT state = 0;
    LONGLONG reader = 0;
    auto get = [&] {
      frame.Release();
      return fresh.SourceFrameGetEx_NoVideo(static_cast<IVxSource*>(source), &reader, &frame, 400000, 0, &state,
                                            CComBSTR(u"Lost"), CComBSTR(u"last"), 0, 0);
    };
    ASSERT_HR(S_OK, get());
    for (int i = 0; i < 2; ++i) {
      ASSERT_HR(S_OK, get());  // the device is silent now
      const VX_AV_PROPS got = Props(frame);
      EXPECT_EQ(eVxI_DeinterlaceF1, got.vidProps.eInterlace) << i;
      EXPECT_EQ(16, got.vidProps.nWidth);
      EXPECT_EQ(8, std::abs(got.vidProps.nHeight));
      EXPECT_EQ(static_cast<LONG>(eQvCC_UYVY), got.vidProps.fccType);
      LONG bytes = 0;
      LONGLONG address = 0;
      ASSERT_HR(S_OK, frame->QvVideoGetBytes(&bytes, &address));
      ASSERT_EQ(static_cast<LONG>(picture.size()), bytes);
      EXPECT_EQ(0, std::memcmp(picture.data(), reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), picture.size()));
    }
    source->picture.Release();
  }
}

// The force alone decides the moving bar, also on a captioned picture: off, every generated
// picture is the same; on, the bar moves from picture to picture.
TEST_F(NoVideo, TheForceAloneMovesTheBar) {
  for (const INT force : {0, 1}) {
    SCOPED_TRACE(force);
    QvDevice_NoVideo fresh;
    LONGLONG reader = 0;
    INT state = 0;
    std::vector<std::vector<BYTE>> pictures;
    for (int i = 0; i < 2; ++i) {
      CComPtr<IQvFrame> frame;
      ASSERT_HR(S_OK, fresh.SourceFrameGetEx_NoVideo(static_cast<IVxSource*>(source), &reader, &frame, 400000, 0,
                                                     &state, CComBSTR(u"Lost"), CComBSTR(u""), 0, force));
      LONG bytes = 0;
      LONGLONG address = 0;
      ASSERT_HR(S_OK, frame->QvVideoGetBytes(&bytes, &address));
      const auto* at = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
      pictures.emplace_back(at, at + bytes);
    }
    EXPECT_EQ(eNVS_Continues, state);
    EXPECT_EQ(force != 0, pictures[0] != pictures[1]);
  }
}

TEST_F(NoVideo, OtherFailuresStartNothingUnlessTheSignalJustCameBack) {
  LogCapture log;
  source->script = {{E_ACCESSDENIED}};
  CComPtr<IQvFrame> frame;
  INT state = 0;
  EXPECT_HR(E_ACCESSDENIED, Get(frame, &state));
  EXPECT_FALSE(frame);
  EXPECT_EQ(1u, log.Matching(u"Qv_SourceFrameGetEx() FAILED hr=80070005 DO NOT START FAKE VIDEO").size());
  // A retry after a get that reported the signal back starts substitution on such a failure.
  source->script = {{E_ACCESSDENIED}};
  state = eNVS_SignalBack;
  EXPECT_HR(S_OK, Get(frame, &state));
  EXPECT_EQ(eNVS_Started, state);
  EXPECT_TRUE(frame);
}

}  // namespace

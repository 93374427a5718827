// The composer's draw thread on llvmpipe: a start that finds no drawing context fails with the
// context's error and "start-error"; a running composer sends frames of its output format 40 ms
// apart from a break at 0, each carrying the time of the cycle that drew it, by the read-back
// depth.
#include <mutex>

#include "ComposerTest.h"
#include "SmallFrames.h"
#include "wgltesthooks.h"

namespace {
using namespace composer_test;

// A receiver of the composer's output that keeps the frames' times and sizes.
class Recorder : public CRefCounted<Recorder, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IQvFrame> f(frame);
    if (!f) return E_INVALIDARG;
    VX_TIME time{};
    f->QvTimeGet(&time);
    VX_AV_PROPS props{};
    f->QvAVPropsGet(&props, nullptr);
    std::lock_guard lock(m_lock);
    m_times.push_back(time);
    m_props.push_back(props.vidProps);
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  size_t Count() {
    std::lock_guard lock(m_lock);
    return m_times.size();
  }
  std::vector<VX_TIME> Times() {
    std::lock_guard lock(m_lock);
    return m_times;
  }
  VX_VID_PROPS First() {
    std::lock_guard lock(m_lock);
    return m_props.empty() ? VX_VID_PROPS{} : m_props.front();
  }

 private:
  std::mutex m_lock;
  std::vector<VX_TIME> m_times;
  std::vector<VX_VID_PROPS> m_props;
};

using ComposerDrawTest = ComposerTest;

VX_VID_PROPS Small320() { return SmallProps(eVxI_Progressive, 320, 180); }

TEST_F(ComposerDrawTest, ARefusedContextFailsTheStartWithItsError) {
  RegistryText(u"auto_start", u"false");
  const auto composer = MakeLogged();
  VX_VID_PROPS video = Small320();
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  ASSERT_HR(S_OK, composer->ObjectStart(nullptr));
  events->Taken();
  CorvaneTestWglFail(eCorvaneWglFail_CreateContext);
  const HRESULT hr = composer->FilePlayStart();
  CorvaneTestWglFail(eCorvaneWglFail_None);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(eVxS_Stopped, State(composer)) << "stopped again";
  WCHAR text[16];
  wsprintfW(text, u"0x%08X", static_cast<UINT>(hr));
  EXPECT_EQ(std::vector<std::u16string>{std::u16string(u"VxComposer:start-error(") + text + u")"}, events->Taken());
  EXPECT_FALSE(composer->DrawRunning());
  ASSERT_HR(S_OK, composer->FilePlayStart()) << "a later start finds the context";
  EXPECT_TRUE(composer->DrawRunning());
  composer->ObjectClose();
  EXPECT_FALSE(composer->DrawRunning()) << "the close ends the thread";
}

TEST_F(ComposerDrawTest, AClosedComposerWhoseOpenFailsReturnsTheFailure) {
  const auto composer = Make();  // "auto_start": the open plays it
  CorvaneTestWglFail(eCorvaneWglFail_CreateContext);
  const HRESULT hr = composer->FilePlayStart();
  CorvaneTestWglFail(eCorvaneWglFail_None);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(eVxS_Running, State(composer));
  EXPECT_FALSE(composer->DrawRunning());
}

TEST_F(ComposerDrawTest, FramesLeaveFortyMillisecondsApartWithTheTimeOfTheCycleThatDrewThem) {
  for (int steps : {0, 1, 2}) {
    SCOPED_TRACE(steps);
    RegistryDword(u"opengl.download_steps", static_cast<DWORD>(steps));
    const auto composer = Make();
    VX_VID_PROPS video = Small320();
    ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
    CComPtr<Recorder> recorder = Recorder::Make();
    INT sending = 0;
    ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                        ->SenderChannelAdd(recorder, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
    ASSERT_HR(S_OK, composer->FilePlayStart());
    ASSERT_TRUE(corvane::test::Eventually([&] { return recorder->Count() >= 6; }));
    composer->ObjectClose();
    const std::vector<VX_TIME> times = recorder->Times();
    for (size_t n = static_cast<size_t>(steps); n < 6; ++n) {
      EXPECT_EQ(static_cast<LONGLONG>(n - steps) * kFrame, times[n].rtStartTime) << n;
      EXPECT_EQ(static_cast<LONGLONG>(n - steps + 1) * kFrame, times[n].rtEndTime) << n;
    }
    EXPECT_TRUE(times[static_cast<size_t>(steps)].eFFlags & eQvF_Break) << "the first picture starts a stream";
    EXPECT_EQ(320, recorder->First().nWidth);
    EXPECT_EQ(180, std::abs(recorder->First().nHeight));
  }
}

}  // namespace

namespace {
using namespace composer_test;

TEST_F(ComposerDrawTest, PauseChangesHoldsRunsOrFreezesTheSceneTime) {
  struct Case {
    LPCWSTR rule;
    bool paused;
    bool advances;
  };
  const auto composer = Make();
  VX_VID_PROPS video = Small320();
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  CComPtr<Recorder> recorder = Recorder::Make();
  INT sending = 0;
  ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                      ->SenderChannelAdd(recorder, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
  ASSERT_HR(S_OK, composer->FilePlayStart());
  for (const Case& c : {Case{u"1", true, false}, Case{u"1", false, true}, Case{u"0", true, true},
                        Case{u"2", false, false}}) {
    SCOPED_TRACE(testing::Message() << corvane::test::Narrow(c.rule) << (c.paused ? " paused" : " running"));
    ASSERT_HR(S_OK, composer->PropsSet(CComBSTR(u"pause_changes"), CComBSTR(c.rule)));
    ASSERT_HR(S_OK, c.paused ? composer->FilePlayPause(1) : composer->FilePlayStart());
    // Two frames drawn under the rule before the count is taken, then three more.
    size_t seen = recorder->Count();
    ASSERT_TRUE(corvane::test::Eventually([&] { return recorder->Count() >= seen + 2; }));
    const LONG before = composer->FieldCounter();
    seen = recorder->Count();
    ASSERT_TRUE(corvane::test::Eventually([&] { return recorder->Count() >= seen + 3; }));
    EXPECT_EQ(c.advances, composer->FieldCounter() > before);
  }
  composer->ObjectClose();
}

}  // namespace

namespace {
using namespace composer_test;

TEST_F(ComposerDrawTest, OutputBuffersSendsOnTheDrawThreadOrThroughTheQueue) {
  for (DWORD buffers : {0u, 1u}) {
    SCOPED_TRACE(buffers);
    RegistryDword(u"output.buffers", buffers);
    const auto composer = Make();
    VX_VID_PROPS video = Small320();
    ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
    CComPtr<Recorder> recorder = Recorder::Make();
    INT sending = 0;
    ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                        ->SenderChannelAdd(recorder, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
    ASSERT_HR(S_OK, composer->FilePlayStart());
    ASSERT_TRUE(corvane::test::Eventually([&] { return recorder->Count() >= 3; })) << "frames arrive either way";
    EXPECT_EQ(buffers > 0, composer->DeqThreadRuns()) << "the queue's thread sends";
    composer->ObjectClose();
    EXPECT_FALSE(composer->DeqThreadRuns()) << "the close empties the queue";
  }
}

}  // namespace

namespace {
using namespace composer_test;

TEST_F(ComposerDrawTest, ARateChangeAtOneSizeStartsTheTimeAgainWithABreak) {
  RegistryDword(u"opengl.download_steps", 0);
  const auto composer = Make();
  VX_VID_PROPS video = Small320();
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  CComPtr<Recorder> recorder = Recorder::Make();
  INT sending = 0;
  ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                      ->SenderChannelAdd(recorder, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
  ASSERT_HR(S_OK, composer->FilePlayStart());
  ASSERT_TRUE(corvane::test::Eventually([&] { return recorder->Count() >= 4; }));
  video.dblRate = 50;
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  // The first frame at 50 frames a second starts at 0 with a break, the next 20 ms on.
  ASSERT_TRUE(corvane::test::Eventually([&] {
    const std::vector<VX_TIME> times = recorder->Times();
    for (size_t n = 4; n + 1 < times.size(); ++n)
      if (times[n].rtStartTime == 0 && times[n].rtEndTime == 200000) return true;
    return false;
  }));
  composer->ObjectClose();
  const std::vector<VX_TIME> times = recorder->Times();
  for (size_t n = 4; n + 1 < times.size(); ++n) {
    if (times[n].rtStartTime != 0 || times[n].rtEndTime != 200000) continue;
    EXPECT_TRUE(times[n].eFFlags & eQvF_Break);
    EXPECT_EQ(200000, times[n + 1].rtStartTime);
    EXPECT_FALSE(times[n + 1].eFFlags & eQvF_Break);
    break;
  }
}

}  // namespace

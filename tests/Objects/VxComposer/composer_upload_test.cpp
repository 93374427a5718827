// The upload before each field on llvmpipe: which inputs are waited for by the deadline rule (with
// a test clock and wait), the timecode of the chosen stream on the output, and the textures of
// removed streams freed on the draw side.
#include <atomic>
#include <chrono>

#include "ComposerTest.h"
#include "GLTestContext.h"
#include "LogCapture.h"
#include "SmallFrames.h"

namespace {
using namespace composer_test;

constexpr LONGLONG kField = kFrame;  // 25p

VX_VID_PROPS Output() { return SmallProps(); }

// A live frame `n` carrying the timecode 10:00:00:n.
CComPtr<IUnknown> LiveFrame(LONGLONG n, LONG flags = eQvF_Live) {
  SmallFrameSpec spec{flags};
  spec.timecode = {10, 0, 0, static_cast<LONG>(n), eVxTCF_Rate_25, 0};
  return SmallFrame(n, spec);
}

// Composers whose streams the test feeds itself: the streams' own inputs are closed once the
// composer runs, and frames come through the composer's receiver as the items' own.
class ComposerUploadTest : public ComposerTest {
 protected:
  void SetUp() override {
    ComposerTest::SetUp();
    ASSERT_EQ(S_OK, gltest::SharedContext().Context().MakeCurrent());
  }
  CComPtr<CComObject<CCoVxComposer>> Running(int streams) {
    auto composer = Make();
    for (int i = 0; i < streams; ++i) items.push_back(AddColour(composer, nullptr));
    EXPECT_HR(S_OK, composer->FilePlayStart());
    InputsTakenOver(composer, items);
    // The test's clock stands still unless a test moves it; its wait records its calls.
    composer->UploadTimingSet([this] { return now.load(); },
                              [this](DWORD count, const HANDLE*, LONGLONG due, DWORD ms) {
                                waits.push_back({count, due, ms});
                                return onWait ? onWait() : static_cast<DWORD>(WAIT_TIMEOUT);
                              });
    return composer;
  }
  // Hands a frame of the item to the composer as the item's input would.
  static HRESULT Put(CCoVxComposer* composer, IVxItem* item, IUnknown* frame) {
    return CComQIPtr<IVxReceiver_I>(composer->GetUnknown())->MediaReceive(nullptr, item, frame);
  }
  // Draws the current field of every stream, as the draw thread does after a field.
  static void FieldDrawn(CCoVxComposer* composer) { composer->InputsNextField_GL(); }

  struct Wait {
    DWORD count;
    LONGLONG due;
    DWORD ms;
  };
  std::vector<CComPtr<IVxItem>> items;
  std::atomic<LONGLONG> now{1000000000};
  std::vector<Wait> waits;
  std::function<DWORD()> onWait;
};

TEST_F(ComposerUploadTest, NoStreamsAndFileInputsWithoutANewPictureAreNotWaitedFor) {
  for (int streams : {0, 2}) {
    SCOPED_TRACE(streams);
    const auto composer = Running(streams);
    VX_TIME time{};
    ASSERT_HR(S_OK, composer->OnUploadInput_GL(Output(), &time));
    now += 5 * kField;  // late
    ASSERT_HR(S_OK, composer->OnUploadInput_GL(Output(), &time));
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(0, time.tcFrame.nHours) << "no timecode without a frame";
    composer->ObjectClose();
    items.clear();
  }
}

TEST_F(ComposerUploadTest, ALateLiveInputIsWaitedForByTheWaitLimit) {
  struct Case {
    const char* what;
    LPCWSTR waitLimit;
    LONGLONG lateBy;  // how far the clock moves between the two uploads
    std::vector<DWORD> waited;  // the milliseconds of each wait
  };
  const Case cases[] = {
      {"no limit: waited for until it comes", u"false", 0, {INFINITE}},
      {"limit with time left: not waited for", u"true", 0, {}},
      {"limit and late: twice the field at most", u"true", 3 * kField, {80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryText(u"file.wait_limit", c.waitLimit);
    const auto composer = Running(1);
    ASSERT_HR(S_OK, Put(composer, items[0], LiveFrame(0, eQvF_Live | eQvF_Break)));
    VX_TIME time{};
    corvane::test::LogCapture log;
    ASSERT_HR(S_OK, composer->OnUploadInput_GL(Output(), &time));
    EXPECT_TRUE(waits.empty()) << "the first picture was there";
    FieldDrawn(composer);
    now += c.lateBy;
    HRESULT late = E_FAIL;
    onWait = [&] {
      if (waits.size() > 3) return static_cast<DWORD>(WAIT_TIMEOUT);  // a guard: never more than one wait here
      late = Put(composer, items[0], LiveFrame(1));  // the late frame arrives while the upload waits
      return static_cast<DWORD>(WAIT_OBJECT_0);
    };
    ASSERT_HR(S_OK, composer->OnUploadInput_GL(Output(), &time));
    std::vector<DWORD> waited;
    for (const Wait& w : waits) waited.push_back(w.ms);
    EXPECT_EQ(c.waited, waited);
    if (!waits.empty()) {
      EXPECT_HR(S_OK, late);
      // The flags in the line's order: file pending, then live pending; the clock as a time.
      const auto lines = log.Matching(u"OnUploadInput_GL() WAIT:2 Live:0 File:1 LiveTime:");
      ASSERT_FALSE(lines.empty());
      const std::u16string clock = lines[0].substr(lines[0].find(u"LiveTime:") + 9);
      EXPECT_NE(std::u16string::npos, clock.find(u'.')) << "seconds and milliseconds, not 100 ns units";
    }
    if (!waits.empty() && c.lateBy > 0) {
      EXPECT_LT(waits[0].due, 0) << "the deadline ends it too";
    }
    onWait = nullptr;
    waits.clear();
    composer->ObjectClose();
    items.clear();
  }
}

TEST_F(ComposerUploadTest, TheUploadTimersRoutineEndsTheBoundedWait) {
  RegistryText(u"file.wait_limit", u"true");
  const auto composer = Running(1);
  composer->UploadTimingSet([this] { return now.load(); }, nullptr);  // the composer's own wait
  ASSERT_HR(S_OK, Put(composer, items[0], LiveFrame(0, eQvF_Live | eQvF_Break)));
  VX_TIME time{};
  ASSERT_HR(S_OK, composer->OnUploadInput_GL(Output(), &time));
  FieldDrawn(composer);
  now += 3 * kField;
  corvane::test::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, composer->OnUploadInput_GL(Output(), &time));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(1u, log.Matching(u"::TimerAPCProc() [MIX]").size()) << "no frame came: the timer ended the wait";
  composer->ObjectClose();
}

TEST_F(ComposerUploadTest, TheChosenStreamGivesTheOutputItsTimecode) {
  RegistryDword(u"timecode.source_idx", 1);
  const auto composer = Running(3);
  for (size_t i = 0; i < items.size(); ++i) ASSERT_HR(S_OK, Put(composer, items[i], LiveFrame(static_cast<LONGLONG>(i) + 5, eQvF_Live | eQvF_Break)));
  VX_TIME time{};
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, composer->OnUploadInput_GL(Output(), &time));
  EXPECT_EQ(1u, log.Matching(u"Update TIMECODE:00:00:00:00(Src time:0.240)->10:00:00:06 Stream:stream-001").size());
  EXPECT_EQ(10, time.tcFrame.nHours);
  EXPECT_EQ(6, time.tcFrame.nFrames) << "the second stream's";
  composer->ObjectClose();
}

TEST_F(ComposerUploadTest, AStreamsPictureIsAVideoInputOfTheSceneUntilItIsRemoved) {
  const auto composer = Running(2);
  for (size_t i = 0; i < items.size(); ++i)
    ASSERT_HR(S_OK, Put(composer, items[i], LiveFrame(static_cast<LONGLONG>(i), eQvF_Live | eQvF_Break)));
  VX_TIME time{};
  ASSERT_HR(S_OK, composer->OnUploadInput_GL(Output(), &time));
  GLTexArray* const second = composer->VideoInputGet(u"stream-001", -1);
  ASSERT_NE(nullptr, composer->VideoInputGet(u"stream-000", -1));
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(second, composer->VideoInputGet(nullptr, 1)) << "found by its position too";
  // A removed stream's texture leaves the store before the texture is freed.
  ASSERT_HR(S_OK, composer->StreamsRemove(items[0], 0.0));
  ASSERT_HR(S_OK, composer->OnUploadInput_GL(Output(), &time));
  EXPECT_EQ(nullptr, composer->VideoInputGet(u"stream-000", -1));
  EXPECT_EQ(second, composer->VideoInputGet(nullptr, 0)) << "the second stream now at position 0";
  composer->ObjectClose();
}

}  // namespace

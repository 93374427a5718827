// The file object playing clips that ffmpeg made, through the real decoder: every frame of a clip
// reaches a receiver on the object's output with continuous times and its sound, a loop starts the
// clip again, and a next clip follows the first one without a gap; another object's frames play
// through a sender reference, pushed and pulled.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "Base/VxModule.h"
#include "ClipReceiver.h"
#include "CoVxFile.h"
#include "FakeChain.h"
#include "LogCapture.h"
#include "PlayingFileTest.h"
#include "TypeLib/Quorvel.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using corvane::test::ClipReceiver;

constexpr LONGLONG kFrame = 400000;  // 25 fps

using corvane::test::WaitFor;

class FilePlayTest : public corvane::test::PlayingFileTest<ClipReceiver> {
 protected:
  // A clip of `seconds` at 25 fps in one colour with a 440 Hz stereo tone.
  std::u16string Clip(const char* name, const char* colour, int seconds) {
    return corvane::test::ColourClip(Dir(), name, colour, seconds);
  }
  bool HasEvent(const std::u16string& event) {
    const auto play = events_->Named({u"start", u"EOF"});
    return std::find(play.begin(), play.end(), event) != play.end();
  }
};

TEST_F(FilePlayTest, AClipPlaysEveryFrameWithContinuousTimesAndItsSound) {
  const std::u16string clip = Clip("red.mp4", "red", 5);
  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(clip.c_str()), nullptr));
  ASSERT_HR(S_OK, file_->FilePlayStart());
  ASSERT_TRUE(WaitFor([&] { return HasEvent(u"EOF/stop"); }));
  const auto frames = output_->Frames();
  ASSERT_EQ(125u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<LONGLONG>(i) * kFrame, frames[i].time.rtStartTime);
    EXPECT_EQ(static_cast<LONGLONG>(i + 1) * kFrame, frames[i].time.rtEndTime);
    EXPECT_EQ(1920, frames[i].samples);
    EXPECT_EQ('r', frames[i].colour);
  }
  EXPECT_EQ((std::vector<std::u16string>{u"start/", u"EOF/stop"}), events_->Named({u"start", u"EOF"}));
}

TEST_F(FilePlayTest, ALoopStartsTheClipAgain) {
  const std::u16string clip = Clip("green.mp4", "green", 1);
  Set(u"loop", u"true");
  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(clip.c_str()), nullptr));
  ASSERT_HR(S_OK, file_->FilePlayStart());
  ASSERT_TRUE(WaitFor([&] { return output_->Frames().size() >= 60; }));
  file_->FilePlayStop(0.0);
  const auto play = events_->Named({u"start", u"EOF"});
  ASSERT_GE(play.size(), 3u);
  EXPECT_EQ((std::vector<std::u16string>{u"start/", u"EOF/loop", u"start/loop"}),
            std::vector<std::u16string>(play.begin(), play.begin() + 3));
  const auto frames = output_->Frames();
  // The second pass begins at the clip's start again.
  EXPECT_EQ(0, frames[25].time.rtStartTime);
  for (const auto& f : frames) EXPECT_EQ('g', f.colour);
}

TEST_F(FilePlayTest, TheNextClipFollowsWithoutAGap) {
  const std::u16string a = Clip("a.mp4", "red", 2);
  const std::u16string b = Clip("b.mp4", "blue", 2);
  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(a.c_str()), nullptr));
  ASSERT_HR(S_OK, file_->FilePlayStart());
  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(b.c_str()), CComBSTR(u"change_type=next")));
  ASSERT_TRUE(WaitFor([&] { return output_->Frames().size() >= 100; }));
  const auto frames = output_->Frames();
  // One frame per delivered frame: 50 red, then 50 blue, each frame a frame after the one before.
  for (size_t i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i < 50 ? 'r' : 'b', frames[i].colour);
    EXPECT_EQ(static_cast<LONGLONG>(i % 50) * kFrame, frames[i].time.rtStartTime);
  }
  const auto play = events_->Named({u"start", u"EOF"});
  ASSERT_GE(play.size(), 3u);
  EXPECT_EQ((std::vector<std::u16string>{u"start/", u"EOF/next", u"start/next"}),
            std::vector<std::u16string>(play.begin(), play.begin() + 3));
  CComBSTR path;
  file_->FileNameGet(&path);
  EXPECT_EQ(b, std::u16string(path.m_str ? path.m_str : u""));
}

TEST_F(FilePlayTest, InAndOutPointsPlayOnlyTheFramesBetweenThem) {
  const std::u16string clip = Clip("points.mp4", "red", 3);
  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(clip.c_str()), CComBSTR(u"in=1.0 out=2.0")));
  ASSERT_HR(S_OK, file_->FilePlayStart());
  ASSERT_TRUE(WaitFor([&] { return HasEvent(u"EOF/stop"); }));
  const auto frames = output_->Frames();
  ASSERT_EQ(25u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(10000000 + static_cast<LONGLONG>(i) * kFrame, frames[i].time.rtStartTime);
  EXPECT_NE(0, frames.back().time.eFFlags & eVxFF_Last);
  double position = 0;
  file_->FilePosGet(&position);
  EXPECT_NEAR(1.96, position, 0.001);
}

// On the real clock: the receiver's pace keeps the main clip playing while the break is set.
TEST_F(FilePlayTest, ABreakClipPlaysAndTheInterruptedClipComesBackRealClock) {
  const std::u16string a = Clip("main.mp4", "red", 3);
  const std::u16string b = Clip("break.mp4", "blue", 1);
  output_->delayMs_ = 20;  // 1.5 s of main clip: still playing when the break comes
  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(a.c_str()), nullptr));
  ASSERT_HR(S_OK, file_->FilePlayStart());
  ASSERT_TRUE(WaitFor([&] { return output_->Frames().size() >= 10; }));
  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(b.c_str()), CComBSTR(u"change_type=break")));
  ASSERT_TRUE(WaitFor([&] { return HasEvent(u"start/break"); }));
  ASSERT_TRUE(WaitFor([&] {
    const auto frames = output_->Frames();
    return !frames.empty() && frames.back().colour == 'r' &&
           std::any_of(frames.begin(), frames.end(), [](const ClipReceiver::Got& g) { return g.colour == 'b'; });
  }));
  file_->FilePlayStop(0.0);
  const auto frames = output_->Frames();
  // Red, then the whole blue break, then red again.
  size_t i = 0;
  while (i < frames.size() && frames[i].colour == 'r') ++i;
  const size_t blueStart = i;
  while (i < frames.size() && frames[i].colour == 'b') ++i;
  EXPECT_GE(blueStart, 10u);
  // All of the break's 25 frames, its first one too: it comes right after the new chain's flush,
  // while the receiver still holds the main clip's last frame.
  EXPECT_EQ(25u, i - blueStart);
  ASSERT_LT(i, frames.size());
  EXPECT_EQ('r', frames[i].colour);
  const auto play = events_->Named({u"start", u"EOF"});
  ASSERT_GE(play.size(), 3u);
  EXPECT_EQ((std::vector<std::u16string>{u"start/", u"EOF/break", u"start/break"}),
            std::vector<std::u16string>(play.begin(), play.begin() + 3));
  CComBSTR path;
  file_->FileNameGet(&path);
  EXPECT_EQ(a, std::u16string(path.m_str ? path.m_str : u""));
}

}  // namespace

namespace {

// Another file object that plays a clip under its own name, entered in the running object table;
// the object under test plays it through "ts://<name>".
class FileSenderRefTest : public FilePlayTest {
 protected:
  void TearDown() override {
    if (source_) source_->ObjectClose();
    source_.Release();
    FilePlayTest::TearDown();
  }
  // The source opens a 2 s red clip and starts (which enters it in the table); `paced` makes it send
  // at the frame rate.
  void MakeSource(LPCWSTR name, bool paced) {
    CComObject<CCoVxFile>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
    source_ = made;
    for (const auto& [key, value] : {std::pair{u"internal_receiver", u"0"}, {u"active_frc", u"0"},
                                     {u"rate_control", paced ? u"1" : u"0"}, {u"object::external_access", u"true"}})
      ASSERT_HR(S_OK, source_->PropsSet(CComBSTR(key), CComBSTR(value)));
    ASSERT_HR(S_OK, source_->ObjectCallbackSet(sourceEvents_, 0));
    ASSERT_HR(S_OK, source_->ObjectNameSet(CComBSTR(name)));
    clip_ = Clip("source.mp4", "red", 2);
    ASSERT_HR(S_OK, source_->FileNameSet(CComBSTR(clip_.c_str()), nullptr));
    ASSERT_HR(S_OK, source_->ObjectStart(nullptr));
  }
  // The object under test plays "ts://srcA" (pulling unless `push`); the source then plays its
  // second half (in=1.0: its own frames start at 1 s), and after the 10th frame arrived the object
  // under test seeks to 10 s.
  void PlayWithSeek(bool push) {
    MakeSource(u"srcA", !push);
    Set(u"rate_control", push ? u"1" : u"0");
    ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(u"ts://srcA"), nullptr));
    ASSERT_HR(S_OK, file_->FilePlayStart());
    ASSERT_HR(S_OK, source_->FileNameSet(CComBSTR(clip_.c_str()), CComBSTR(u"in=1.0")));
    INT channels = -1;
    source_->SenderChannelGetCount(&channels);
    EXPECT_EQ(push ? 1 : 0, channels);
    EXPECT_EQ(push ? 0u : 1u, source_->ReaderCount());
    ASSERT_HR(S_OK, source_->FilePlayStart());
    ASSERT_TRUE(WaitFor([&] { return output_->Frames().size() >= 10; }));
    ASSERT_HR(S_OK, file_->FilePosSet(10.0, 0.0));
    ASSERT_TRUE(WaitFor([&] {
      const auto ended = sourceEvents_->Named({u"EOF"});
      return !ended.empty() && output_->Frames().size() >= 25;
    }));
  }
  // One frame line from 0, then, from the frame the seek reached on, one from 10 s.
  void ExpectOwnTimeLine(const std::vector<ClipReceiver::Got>& frames) {
    size_t seek = 0;
    while (seek < frames.size() && frames[seek].time.rtStartTime < 10 * 10000000LL) ++seek;
    ASSERT_GE(seek, 10u);
    ASSERT_LE(seek, 14u);
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      const LONGLONG start = i < seek ? LONGLONG(i) * kFrame : 10 * 10000000LL + LONGLONG(i - seek) * kFrame;
      EXPECT_EQ(start, frames[i].time.rtStartTime);
      EXPECT_EQ(start + kFrame, frames[i].time.rtEndTime);
      EXPECT_EQ('r', frames[i].colour);
      EXPECT_EQ(1920, frames[i].samples);
    }
  }

  CComPtr<CComObject<CCoVxFile>> source_;
  CComPtr<corvane::test::EventSink> sourceEvents_ = corvane::test::EventSink::Make();
  std::u16string clip_;
};

// On the real clock: the object under test paces its output, and the source sends as fast as it
// is taken. Every frame arrives, and the end of the source's clip ends the object's file.
TEST_F(FileSenderRefTest, PlaysAnotherObjectsPushedFramesOnItsOwnTimeLineRealClock) {
  PlayWithSeek(true);
  const auto frames = output_->Frames();
  EXPECT_EQ(25u, frames.size());
  ExpectOwnTimeLine(frames);
  for (const auto& f : frames) EXPECT_EQ(0, f.time.eFFlags & eQvF_Live);
  ASSERT_TRUE(WaitFor([&] { return HasEvent(u"EOF/stop"); }));
}

// On the real clock: the source paces itself and the object under test pulls its frames, which
// come as live frames; a frame that the reader dropped under load costs no gap in the time line.
TEST_F(FileSenderRefTest, PlaysAnotherObjectsPulledFramesOnItsOwnTimeLineRealClock) {
  PlayWithSeek(false);
  const auto frames = output_->Frames();
  EXPECT_GE(frames.size(), 20u);
  EXPECT_LE(frames.size(), 25u);
  ExpectOwnTimeLine(frames);
  for (const auto& f : frames) EXPECT_EQ(eQvF_Live, f.time.eFFlags & eQvF_Live);
}

// A file object whose sender reference names the object itself finds itself in the table, leaves
// itself out of its senders and has nothing to play.
TEST_F(FileSenderRefTest, AnObjectNeverReceivesFromItself) {
  MakeSource(u"loopy", false);
  corvane::test::LogCapture log;
  EXPECT_HR(static_cast<HRESULT>(0x80070002), source_->FileNameSet(CComBSTR(u"ts://loopy"), nullptr));
  // The scan of the empty directory and the one more that the missed name makes.
  const auto ignored = log.Matching(u"IsSourceObject('Corvane_VxSender");
  ASSERT_EQ(2u, ignored.size());
  for (const auto& line : ignored) EXPECT_NE(std::u16string::npos, line.find(u"(Name:loopy)) - IS SAME OBJ - IGNORE"));
  EXPECT_EQ(1u, log.Matching(u"loopy NOT FOUND (Map size:0)").size());
  EXPECT_EQ(0u, source_->ReaderCount());
}

}  // namespace

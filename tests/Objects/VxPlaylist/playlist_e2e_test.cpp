// The whole playlist against ffmpeg: three real clips (one played from its in to its out point)
// decoded by the file module and played into a recording output channel — every picture in order
// with ffmpeg's, one time line without gaps or repeats, a frame's worth of sound in every frame
// with each click at its sample, the events of the joins in order, and the loop back to the first
// clip.
#include <cmath>
#include <filesystem>
#include <map>

#include "MediaLevels.h"
#include "support/FrameMd5.h"

namespace {

using namespace play_test;

constexpr LONG kSamplesPerFrame = 1920;  // 48 kHz at 25 frames per second
constexpr LONG kClickOffset = 1000;      // each click lies this many samples into its second

// testsrc2 with PCM that clicks for one sample kClickOffset samples into every second.
bool MakeClickClip(const std::string& path, double seconds, const char* size = "320x240") {
  return MakeLavfiClip(path, seconds, std::string("testsrc2=size=") + size,
                       "aevalsrc=if(eq(mod(n\\,48000)\\," + std::to_string(kClickOffset) + ")\\,0.9\\,0):s=48000:c=stereo");
}

class PlaylistEndToEndTest : public LevelledPlaylist {
 protected:
  static void SetUpTestSuite() {
    ClipsFolderMake("ple2e");
    ASSERT_TRUE(MakeClickClip(Clip("A.mov"), 2.0));
    ASSERT_TRUE(MakeClickClip(Clip("B.mov"), 3.4));
    ASSERT_TRUE(MakeClickClip(Clip("C.mov"), 4.0));
    ASSERT_TRUE(MakeClickClip(Clip("long.mov"), 30.0, "160x120"));
  }
  // A, B, and C from its frame cIn to cOut (whole clip: 0 and 100).
  void AddClips() {
    AddFile(Clip("A.mov"));
    AddFile(Clip("B.mov"));
    CComPtr<CCoVxItem> c = AddFile(Clip("C.mov"));
    if (cIn_ > 0 || cOut_ < 100) {
      ASSERT_HR(S_OK, c->FileInOutSet(cIn_ / 25.0, cOut_ / 25.0));
    }
  }
  size_t Total() const { return 50 + 85 + (cOut_ - cIn_); }
  void Play() {
    ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
    ASSERT_HR(S_OK, playlist->FilePlayStart());
  }
  // ffmpeg's pictures of the played ranges, in order: all of A and B, C's range.
  std::vector<std::string> ExpectedMd5s() const {
    std::vector<std::string> all;
    for (const char* name : {"A.mov", "B.mov"})
      for (const std::string& md5 : corvane::test::FfmpegFrameMd5List(Clip(name))) all.push_back(md5);
    const std::vector<std::string> c = corvane::test::FfmpegFrameMd5List(Clip("C.mov"));
    if (c.size() >= static_cast<size_t>(cOut_)) all.insert(all.end(), c.begin() + cIn_, c.begin() + cOut_);
    return all;
  }
  // Checks one play of the list through to its end.
  void CheckWholePlay();
  void CheckLoopTurns();
  static std::u16string Path(const char* name) {
    const std::string path = Clip(name);
    return std::u16string(path.begin(), path.end());
  }
  int cIn_ = 0, cOut_ = 100;
};

void PlaylistEndToEndTest::CheckWholePlay() {
  Set(u"loop", u"false");
  AddClips();
  Play();
  ASSERT_TRUE(corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); }));
  const size_t total = Total();

  // Pictures: ffmpeg's, in order, on one time line.
  const std::vector<Frame> frames = output->Frames();
  const std::vector<std::string> expected = ExpectedMd5s();
  ASSERT_EQ(total, expected.size());
  std::vector<std::string> got;
  for (const Frame& f : frames) got.push_back(f.md5);
  EXPECT_EQ(expected, got);
  ASSERT_EQ(total, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(static_cast<LONGLONG>(i) * 400000, frames[i].listTime) << "frame " << i;
    if (i) {
      EXPECT_EQ(frames[i - 1].time.rtEndTime, frames[i].time.rtStartTime) << "frame " << i;
    }
    EXPECT_NE(eQvF_Dup, frames[i].time.eFFlags & eQvF_Dup) << "frame " << i;
    EXPECT_EQ(0, frames[i].time.eFFlags & eQvF_AddedFrame) << "frame " << i;
  }

  // Sound: one frame's worth in every frame, each click at the sample its clip time gives.
  const std::vector<MediaLevels::Level> sounds = levels_->Levels();
  ASSERT_EQ(total, sounds.size());
  std::map<size_t, LONG> clicks;  // frame index -> sample in the frame
  auto clickAt = [&](size_t firstFrame, LONG clipSampleStart, LONG samples) {
    for (LONG second = 0; second < 5; ++second) {
      const LONG at = second * 48000 + kClickOffset - clipSampleStart;
      if (at >= 0 && at < samples) clicks[firstFrame + at / kSamplesPerFrame] = at % kSamplesPerFrame;
    }
  };
  clickAt(0, 0, 50 * kSamplesPerFrame);
  clickAt(50, 0, 85 * kSamplesPerFrame);
  clickAt(135, cIn_ * kSamplesPerFrame, (cOut_ - cIn_) * kSamplesPerFrame);
  for (size_t i = 0; i < sounds.size(); ++i) {
    EXPECT_EQ(kSamplesPerFrame, sounds[i].samples) << "frame " << i;
    const auto found = clicks.find(i);
    const std::vector<LONG> want = found == clicks.end() ? std::vector<LONG>{} : std::vector<LONG>{found->second};
    EXPECT_EQ(want, sounds[i].clicks) << "frame " << i;
  }

  // Events: the switch to A and the start; at each join the clip's end, the switch from it and to
  // the next; at the end the last clip's end, the switch from it and the end of the list.
  // (The start's stop of the list comes first with a switch from the first item, which is not
  // part of this order.)
  std::vector<std::u16string> order;
  for (const Event& e : events->Events())
    if (e.name == u"EOF" || e.name == u"switch" || e.name == u"EOL" || e.name == u"start")
      order.push_back(e.name + u"(" + e.param + u")" + (e.name == u"EOF" ? u" " + e.channel : u""));
  if (!order.empty() && order.front() == u"switch(from)") order.erase(order.begin());
  const std::vector<std::u16string> expect = {
      u"switch(to)", u"start((null))",     u"EOF((null)) " + Path("A.mov"), u"switch(from)", u"switch(to)",
      u"EOF((null)) " + Path("B.mov"), u"switch(from)", u"switch(to)", u"EOF((null)) " + Path("C.mov"),
      u"switch(from)", u"EOL((null))"};
  std::string text;
  for (const std::u16string& e : order) text += corvane::test::Narrow(e) + "\n";
  std::string want;
  for (const std::u16string& e : expect) want += corvane::test::Narrow(e) + "\n";
  EXPECT_EQ(want, text);
}

TEST_F(PlaylistEndToEndTest, ThreeClipsPlayAsFfmpegDecodesThem) { CheckWholePlay(); }

// C played from 1.00 to 2.60: its first picture is the one at its in point, once, and its frames
// follow B's on the list's time line.
TEST_F(PlaylistEndToEndTest, AClipPlaysFromItsInToItsOutPoint) {
  cIn_ = 25;
  cOut_ = 65;
  CheckWholePlay();
}

// With loop: two whole turns and the start of a third, every picture once and in order (A and B
// are closed while C plays and opened again for their next turn, and so is C), and play goes on.
void PlaylistEndToEndTest::CheckLoopTurns() {
  Set(u"loop", u"true");
  AddClips();
  Play();
  const size_t total = Total(), count = 2 * total + 25;
  ASSERT_TRUE(corvane::test::Eventually([&] { return output->Count() >= count; }));
  const std::vector<Frame> frames = output->Frames();
  const std::vector<std::string> expected = ExpectedMd5s();
  ASSERT_EQ(total, expected.size());
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(expected[i % total], frames[i].md5) << "frame " << i % total << " of turn " << i / total;
  EXPECT_EQ(eVxS_Running, State());
}

TEST_F(PlaylistEndToEndTest, WithLoopTheFirstClipFollowsTheLast) { CheckLoopTurns(); }

TEST_F(PlaylistEndToEndTest, WithLoopAClipWithPointsComesBackFromItsInPoint) {
  cIn_ = 25;
  cOut_ = 65;
  CheckLoopTurns();
}

// Two clips with loop: each clip is rewound for its next turn and ends it again, so the list keeps
// switching between them.
TEST_F(PlaylistEndToEndTest, WithLoopTwoClipsTakeTurns) {
  Set(u"loop", u"true");
  AddFile(Clip("A.mov"));
  AddFile(Clip("B.mov"));
  Play();
  auto switchesTo = [&](const char* name) {
    size_t n = 0;
    for (const Event& e : events->Events()) n += e.name == u"switch" && e.param == u"to" && e.channel == Path(name);
    return n;
  };
  ASSERT_TRUE(corvane::test::Eventually([&] { return switchesTo("B.mov") >= 2; }))
      << switchesTo("A.mov") << " switches to A, " << output->Count() << " frames";
  EXPECT_GE(switchesTo("A.mov"), 2u);
  EXPECT_EQ(eVxS_Running, State());
}

// Ten minutes: twenty 30 s items, every frame with its frame's worth of sound and every click on
// its frame.
TEST_F(PlaylistEndToEndTest, TenMinutesStayInStep) {
  Set(u"loop", u"false");
  for (int i = 0; i < 20; ++i) AddFile(Clip("long.mov"));
  Play();
  bool ended = false;
  for (int i = 0; i < 12 && !ended; ++i) ended = corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); });
  ASSERT_TRUE(ended);
  const std::vector<MediaLevels::Level> sounds = levels_->Levels();
  ASSERT_EQ(15000u, sounds.size());
  size_t clicks = 0;
  for (size_t i = 0; i < sounds.size(); ++i) {
    EXPECT_EQ(kSamplesPerFrame, sounds[i].samples) << "frame " << i;
    const bool due = i % 25 == 0;
    EXPECT_EQ(due ? std::vector<LONG>{kClickOffset} : std::vector<LONG>{}, sounds[i].clicks) << "frame " << i;
    clicks += sounds[i].clicks.size();
  }
  EXPECT_EQ(600u, clicks);
}

}  // namespace

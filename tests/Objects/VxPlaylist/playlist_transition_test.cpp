// Switches that start item transitions in a playing list: the incoming clip's first second is
// mixed with the outgoing one at a rising weight and its sound fades in, after which its own
// pictures follow; a positioned switch cuts unless "setpos_transition" is set, with which it
// fades into the incoming clip at its new position.
#include <cmath>
#include <filesystem>

#include "MediaLevels.h"
#include "support/FrameMd5.h"

namespace {

using namespace play_test;

// A flat picture of the colour with a tone, `seconds` long.
bool MakeFlatClip(const std::string& path, double seconds, const char* colour) {
  return MakeLavfiClip(path, seconds, std::string("color=c=") + colour + ":size=320x240",
                       "sine=frequency=1000:sample_rate=48000");
}

class PlaylistTransitionTest : public LevelledPlaylist {
 protected:
  static void SetUpTestSuite() {
    ClipsFolderMake("pltrans");
    ASSERT_TRUE(MakeFlatClip(Clip("white.mov"), 1.0, "white"));
    ASSERT_TRUE(MakeFlatClip(Clip("black.mov"), 2.0, "black"));
  }
  // The black clip plays; after ten frames a switch positions the list in the white clip at
  // `seek`, which comes in with a fade of 0.4 s. The frames once the list has ended.
  std::vector<MediaLevels::Level> PositionedSwitch(LPCWSTR setposTransition, double seek) {
    Set(u"loop", u"false");
    Set(u"setpos_transition", setposTransition);
    AddFile(Clip("black.mov"));
    CComPtr<CCoVxItem> b = AddFile(Clip("white.mov"));
    EXPECT_HR(S_OK, b->PropsSet(CComBSTR(u"transition_in::time"), CComBSTR(u"0.4")));
    EXPECT_HR(S_OK, b->PropsSet(CComBSTR(u"transition_in::type"), CComBSTR(u"fade")));
    EXPECT_HR(S_OK, playlist->ObjectStart(nullptr));
    EXPECT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
    EXPECT_TRUE(corvane::test::Eventually([&] { return levels_->Levels().size() >= 10; }));
    EXPECT_HR(S_OK, playlist->SwitchToFile(CVxItemRef(b.p), CVxItemRef(), true, seek, u"test"));
    EXPECT_TRUE(corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); }));
    return levels_->Levels();
  }
};

TEST_F(PlaylistTransitionTest, ASwitchInPlayOrderFadesOverOneSecond) {
  Set(u"loop", u"false");
  CComPtr<CCoVxItem> a = AddFile(Clip("white.mov")), b = AddFile(Clip("black.mov"));
  ASSERT_HR(S_OK, a->PropsSet(CComBSTR(u"transition_out::time"), CComBSTR(u"1")));
  ASSERT_HR(S_OK, a->PropsSet(CComBSTR(u"transition_out::type"), CComBSTR(u"fade")));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
  ASSERT_TRUE(corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); }));

  const std::vector<MediaLevels::Level> levels = levels_->Levels();
  ASSERT_EQ(75u, levels.size());
  const double white = levels[24].luma, black = levels[74].luma;
  ASSERT_GT(white, black + 100);
  // The incoming clip's first 25 frames mix in the outgoing one's last picture at positions 0,
  // 1/25 ... 24/25: darker each frame; then the black clip's own pictures follow.
  EXPECT_NEAR(white, levels[25].luma, 1) << "position 0";
  for (size_t i = 26; i < 50; ++i) {
    EXPECT_LT(levels[i].luma, levels[i - 1].luma) << "frame " << i;
    EXPECT_NEAR(white - (white - black) * double(i - 25) / 25, levels[i].luma, 2) << "frame " << i;
  }
  for (size_t i = 50; i < 75; ++i) EXPECT_NEAR(black, levels[i].luma, 1) << "frame " << i;
  // The incoming sound comes up from silence over the second.
  EXPECT_LT(levels[25].peak, levels[45].peak / 4);
  EXPECT_GT(levels[60].peak, levels[45].peak / 2);
}

// A positioned switch while the black clip plays cuts without "setpos_transition".
TEST_F(PlaylistTransitionTest, APositionedSwitchCutsWithoutSetposTransition) {
  const std::vector<MediaLevels::Level> levels = PositionedSwitch(u"false", 0);
  ASSERT_FALSE(levels.empty());
  size_t mixed = 0;
  for (const MediaLevels::Level& level : levels)
    if (level.luma > levels.front().luma + 20 && level.luma < levels.back().luma - 20) ++mixed;
  EXPECT_EQ(0u, mixed);
}

// With "setpos_transition" a positioned switch while the black clip plays fades from its picture
// into the white clip at the position asked, over the incoming item's transition length; then the
// white clip plays alone to its end before the list ends.
TEST_F(PlaylistTransitionTest, APositionedSwitchWithSetposTransitionFadesIntoTheNewPosition) {
  const std::vector<MediaLevels::Level> levels = PositionedSwitch(u"true", 0.2);
  // The white clip from 0.2 s to its end is its last 20 frames: the first mixed at position 0,
  // the next nine at 0.1 ... 0.9, then its own pictures.
  ASSERT_GE(levels.size(), 30u);
  const size_t first = levels.size() - 20;
  const double black = levels.front().luma, white = levels.back().luma;
  ASSERT_GT(white, black + 100);
  for (size_t i = 0; i <= first; ++i) EXPECT_NEAR(black, levels[i].luma, 1) << "frame " << i << " (black)";
  for (size_t k = 1; k < 10; ++k) {
    EXPECT_NEAR(black + (white - black) * double(k) / 10, levels[first + k].luma, 2) << "position " << k / 10.0;
    EXPECT_GT(levels[first + k].luma, levels[first + k - 1].luma) << "position " << k / 10.0;
  }
  for (size_t i = first + 10; i < levels.size(); ++i) EXPECT_NEAR(white, levels[i].luma, 1) << "frame " << i << " (white)";
}

}  // namespace

// A positioned switch to the item prepared as the next one: that item's file already decoded its
// first picture and waits to hand it on; the first picture that leaves after the switch must be
// the one at the asked position, never the one it waited with.
#include <functional>

#include "MediaLevels.h"

namespace {

using namespace play_test;

// 25 frames a second whose luma counts the frame: 40 + 4 x frame number.
bool MakeRampClip(const std::string& path, double seconds) {
  return corvane::test::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"color=c=black:size=320x240:rate=25,format=yuv420p,"
      "geq=lum='40+4*N':cb=128:cr=128\" -f lavfi -i sine=frequency=1000:sample_rate=48000 -t " +
      std::to_string(seconds) + " -pix_fmt yuv420p -c:v libx264 -g 25 -c:a pcm_s16le -ac 2 '" + path + "'");
}

double RampLuma(int frame) { return 40 + 4 * frame; }

class PlaylistSetPosTest : public LevelledPlaylist {
 protected:
  static void SetUpTestSuite() {
    ClipsFolderMake("plsetpos");
    ASSERT_TRUE(MakeLavfiClip(Clip("black.mov"), 2.0, "color=c=black:size=320x240", "sine=frequency=1000:sample_rate=48000"));
    ASSERT_TRUE(MakeRampClip(Clip("ramp.mov"), 2.0));
  }
  // The black clip plays with the ramp clip prepared after it; after ten frames `position` moves
  // the list into the ramp clip. The frames once the list has ended.
  std::vector<MediaLevels::Level> PositionedSwitch(const std::function<void(CCoVxItem*)>& position) {
    Set(u"loop", u"false");
    Set(u"setpos_transition", u"false");
    AddFile(Clip("black.mov"));
    CComPtr<CCoVxItem> ramp = AddFile(Clip("ramp.mov"));
    EXPECT_HR(S_OK, playlist->ObjectStart(nullptr));
    EXPECT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
    EXPECT_TRUE(corvane::test::Eventually([&] { return levels_->Levels().size() >= 10; }));
    // The prepared clip's first picture waits in its file object (its last frame).
    EXPECT_TRUE(corvane::test::Eventually([&] { return ramp->Inner() != nullptr; }));
    CComPtr<IVxFrame> waiting;
    if (CComPtr<IVxObject> inner = ramp->Inner()) {
      EXPECT_HR(S_OK, inner->ObjectFrameGet(&waiting, CComBSTR(u"max_wait=5000 direct=true")));
    }
    position(ramp);
    EXPECT_TRUE(corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); }));
    return levels_->Levels();
  }
};

// The ramp clip from 0.6 s to its end, its frames 15 to 49, follows the black frames: its first
// picture is frame 15, none before it.
void ExpectRampFrom15(const std::vector<MediaLevels::Level>& levels) {
  ASSERT_GE(levels.size(), 45u);
  const double black = levels.front().luma;
  size_t first = 0;
  while (first < levels.size() && levels[first].luma < black + 12) ++first;
  ASSERT_LT(first, levels.size());
  EXPECT_NEAR(RampLuma(15), levels[first].luma, 2) << "the first picture after the switch";
  EXPECT_EQ(35u, levels.size() - first) << "pictures of the ramp clip";
  for (size_t i = first + 1; i < levels.size(); ++i)
    ASSERT_NEAR(levels[i - 1].luma + 4, levels[i].luma, 2) << "frame " << i - first << " after the switch";
}

TEST_F(PlaylistSetPosTest, ASwitchToThePreparedItemAtAPositionStartsWithThePictureThere) {
  ExpectRampFrom15(PositionedSwitch([&](CCoVxItem* ramp) {
    EXPECT_HR(S_OK, playlist->SwitchToFile(CVxItemRef(ramp), CVxItemRef(), true, 0.6, u"test"));
  }));
}

TEST_F(PlaylistSetPosTest, AListPositionInThePreparedItemStartsWithThePictureThere) {
  ExpectRampFrom15(PositionedSwitch([&](CCoVxItem*) { EXPECT_HR(S_OK, playlist->PlaylistPosSet(1, 0.6, 0)); }));
}

}  // namespace

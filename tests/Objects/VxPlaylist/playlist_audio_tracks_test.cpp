// The sound of a playing list passes the list's own audio tracks on its way out, unless
// "imaudio.enabled" is off.
#include <gtest/gtest.h>

#include "MediaLevels.h"
#include "support/Support.h"

namespace play_test {
namespace {

class PlaylistAudioTracksTest : public LevelledPlaylist {
 protected:
  static void SetUpTestSuite() {
    ClipsFolderMake("pltracks");
    ASSERT_TRUE(MakeLavfiClip(Clip("tone.mov"), 0.4, "color=c=gray:size=160x120", "sine=frequency=1000:sample_rate=48000"));
  }
  // The channel counts of the frames that reached the receiver once the list has ended.
  std::vector<LONG> ChannelsOut(LPCWSTR enabled, LONG channelsPerTrack) {
    Set(u"loop", u"false");
    Set(u"object::imaudio.enabled", enabled);
    EXPECT_HR(S_OK, playlist->AudioChannelsPerTrackSet(channelsPerTrack));
    AddFile(Clip("tone.mov"));
    EXPECT_HR(S_OK, playlist->ObjectStart(nullptr));
    EXPECT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
    EXPECT_TRUE(corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); }));
    std::vector<LONG> channels;
    LONG samples = 0;
    for (const MediaLevels::Level& level : levels_->Levels()) {
      if (level.samples > 0) channels.push_back(level.channels);
      samples += level.samples;
    }
    EXPECT_EQ(19200, samples) << "every sample of the clip, whatever its channels";
    return channels;
  }
};

TEST_F(PlaylistAudioTracksTest, OneChannelPerTrackFoldsTheStereoClipToMono) {
  const std::vector<LONG> channels = ChannelsOut(u"true", 1);
  ASSERT_EQ(10u, channels.size());
  for (LONG c : channels) EXPECT_EQ(1, c);
}

TEST_F(PlaylistAudioTracksTest, WithoutTrackProcessingTheClipKeepsItsChannels) {
  const std::vector<LONG> channels = ChannelsOut(u"false", 1);
  ASSERT_EQ(10u, channels.size());
  for (LONG c : channels) EXPECT_EQ(2, c);
}

}  // namespace
}  // namespace play_test

// The loudness record of the playlist's output: every frame that carries sound carries the levels
// of that sound, whatever the item is (a clip with sound, sound alone, a still or a picture
// without sound, which play silence), with and without an output format to convert to.
#include "MediaLevels.h"

namespace {

using namespace play_test;

struct Kind {
  const char* name;
  const char* clip;
  bool tone;  // the item's sound is a tone (else the list plays silence through it)
};
const Kind kKinds[] = {
    {"clip with sound", "sound.mp4", true},
    {"sound alone", "tone.wav", true},
    {"still", "still.png", false},
    {"picture without sound", "mute.mp4", false},
};

// Each kind after half a second of a clip with sound, into the list's own format or converted to
// a set one.
class PlaylistLevelsTest : public LevelledPlaylist, public ::testing::WithParamInterface<std::tuple<Kind, bool>> {
 protected:
  static void SetUpTestSuite() {
    ClipsFolderMake("pllevels");
    const std::string picture = "-f lavfi -i testsrc=size=160x120:rate=25 ";
    const std::string tone = "-f lavfi -i sine=f=440:r=48000 ";
    const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
    ASSERT_TRUE(corvane::test::RunCommand(ffmpeg + picture + tone + "-t 1 -ac 2 -pix_fmt yuv420p -c:v libx264 -c:a aac '" +
                                          Clip("sound.mp4") + "'"));
    ASSERT_TRUE(corvane::test::RunCommand(ffmpeg + tone + "-t 1 -ac 2 '" + Clip("tone.wav") + "'"));
    ASSERT_TRUE(corvane::test::RunCommand(ffmpeg + picture + "-frames:v 1 '" + Clip("still.png") + "'"));
    ASSERT_TRUE(
        corvane::test::RunCommand(ffmpeg + picture + "-t 1 -pix_fmt yuv420p -c:v libx264 '" + Clip("mute.mp4") + "'"));
  }
  // As the engine sets a list that plays to a card: a picture format and the card's sound.
  void Converted() {
    VX_VID_PROPS video{};
    video.dblRate = 25;
    video.eInterlace = eVxI_Progressive;
    video.nWidth = 320;
    video.nHeight = 240;
    ASSERT_HR(S_OK, playlist->FormatVideoSet(eVxFT_Convert, &video));
    VX_AUD_PROPS audio{2, 48000, 16, 0};
    ASSERT_HR(S_OK, playlist->FormatAudioSet(eVxFT_Convert, &audio));
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, PlaylistLevelsTest, ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Bool()),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param).name) +
                                              (std::get<1>(info.param) ? " converted" : " as it comes");
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

TEST_P(PlaylistLevelsTest, EveryFrameWithSoundCarriesItsLevels) {
  const auto& [kind, converted] = GetParam();
  Set(u"loop", u"false");
  if (converted) Converted();
  // The lead-in also gives the list its sound where no format is set: the sound played before.
  ASSERT_HR(S_OK, AddFile(Clip("sound.mp4"))->FileInOutSet(0, 0.5));
  ASSERT_HR(S_OK, AddFile(Clip(kind.clip))->FileInOutSet(0, 1.0));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  ASSERT_HR(S_OK, playlist->FilePlayStart());
  ASSERT_TRUE(corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); }, 60000));

  std::vector<MediaLevels::Level> got;
  for (const MediaLevels::Level& level : levels_->Levels())
    if (level.sound) got.push_back(level);
  ASSERT_GE(got.size(), 30u) << "a second and a half of sound";
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(got[i].metered, std::min<LONG>(got[i].channels, 32));
    // The lead-in's first frames and the kind's last ones: ffmpeg's sine at its default
    // amplitude, or silence (which reads -120 at the engine).
    const bool tone = i < 10 || (i + 15 >= got.size() && kind.tone);
    const bool silence = i + 15 >= got.size() && !kind.tone;
    if (tone) {
      EXPECT_NEAR(got[i].rms, -21.0, 3.0);
    }
    if (silence) {
      EXPECT_FALSE(got[i].rms >= -200) << got[i].rms;
    }
  }
}

}  // namespace

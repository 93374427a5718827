// The control's sound: its movie's sound track (or its script's tone) played through the wave-out
// calls of "Winmm.dll" into the default render endpoint.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ActiveControl.h"
#include "Flash/FlashSoundTrack.h"
#include "Flash/GeneratedTone.h"
#include "Flash/SwfMovie.h"
#include "support/AudioEndpoints.h"

namespace {

// Renders short movies with ffmpeg and holds the sound the kit produces against a reference. The
// first test lets the control play into an endpoint that writes a WAV file, then compares that
// file with ffmpeg's own decode of the movie. The second skips the control and reads a sound track
// directly, expecting the samples of the tone generator.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ControlSound : public corvane::test::AudioEndpointsTest {
 protected:
  // `seconds` of 25-frame video, with MP3 sound (44100 Hz, stereo) when `withSound`.
  std::string Movie(bool withSound, const char* seconds) {
    const std::string movie = (Dir() / (withSound ? "sound.swf" : "mute.swf")).string();
    const std::string sound =
        withSound ? " -f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*1000*t):s=44100\" -c:a libmp3lame" : "";
    // The -t comes after both inputs, so it limits the output and cuts picture and sound alike. A
    // failed run is reported with EXPECT because a fatal gtest assertion cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=25" + sound +
                                          " -t " + seconds + " -c:v flv -f swf " + movie));
    return movie;
  }
};

TEST_F(ControlSound, TheControlPlaysItsMoviesSoundIntoTheDefaultEndpointRealClock) {
  const std::u16string played = corvane::win::ToUtf16((Dir() / "played.wav").string());
  EndpointsSet(u"wavout|Speakers|" + played + u"|44100,2");
  const std::string movie = Movie(true, "2");
  const std::string pcm = (Dir() / "sound.raw").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -i " + movie + " -map 0:a -f s16le " + pcm));
  const std::vector<uint8_t> sound = ReadAll(pcm);

  WAVEFORMATEX format{};
  std::vector<BYTE> data;
  {
    corvane::test::ActiveControl control(movie);
    // The device plays in real time: a fifth of a second arrives soon.
    for (int waited = 0; waited < 5000; waited += 10) {
      // A frame is two 16-bit channels, 4 bytes, so 44100 * 4 / 5 = 35280 bytes are 8820 frames,
      // or 0.2 seconds.
      if (WavRead(played, &format, &data) && data.size() >= 44100 * 4 / 5) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Read once more after the control is destroyed: the loop may have run out of time, or the file
  // may have grown since its last look.
  ASSERT_TRUE(WavRead(played, &format, &data));
  EXPECT_EQ(44100u, format.nSamplesPerSec);
  EXPECT_EQ(2, format.nChannels);
  EXPECT_EQ(16, format.wBitsPerSample);
  ASSERT_GE(data.size(), 44100u * 4 / 5);
  ASSERT_LT(data.size(), sound.size());  // closed before the end: the device played in real time
  EXPECT_EQ(0, std::memcmp(sound.data(), data.data(), data.size()));
}

TEST_F(ControlSound, AMovieWithoutSoundHasTheGeneratedToneForItsTrackWhenOneIsAskedFor) {
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(corvane::flash::SwfMovieInflate(ReadAll(Movie(false, "0.2")), &image, &error)) << error;
  corvane::flash::FlashSoundTrack silent;
  EXPECT_FALSE(silent.Open(image, 0));
  corvane::flash::FlashSoundTrack tone;
  ASSERT_TRUE(tone.Open(image, 1000));
  ASSERT_EQ(44100, tone.Rate());
  ASSERT_EQ(2, tone.Channels());
  std::vector<int16_t> got(2 * 3000), want(2 * 3000);
  ASSERT_EQ(1000, tone.Read(got.data(), 1000));
  // Read counts frames while the buffer counts samples, so 1000 stereo frames end at sample 2000.
  // The second read must carry the tone on from there without a break, as the single fill of 3000
  // frames does.
  ASSERT_EQ(2000, tone.Read(got.data() + 2000, 2000));
  corvane::flash::GeneratedToneFill(1000, 44100, 2, 0, 3000, want.data());
  EXPECT_EQ(want, got);
}

}  // namespace

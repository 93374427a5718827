// Embedded video of a movie written by ffmpeg, decoded by the kit, held frame for frame against
// ffmpeg's own decode of the same file; the compressed form of the same movie decodes alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Flash/SwfMovie.h"
#include "Flash/SwfMedia.h"
#include "SwfFixture.h"
#include "support/FfmpegMd5.h"
#include "support/Support.h"

namespace {

using corvane::flash::SwfMovieInflate;
using corvane::flash::SwfMediaDecoder;
using corvane::test::Compress;
using corvane::test::Md5Hex;

// Makes small SWF and FLV files with ffmpeg, decodes them with the kit, and compares the results
// with ffmpeg's decode: pictures by MD5, sound by sample. A movie's bytes pass through
// SwfMovieInflate before OpenMovie, whether they were compressed or not, while an FLV file is
// opened by its path. A decoder serves one track, chosen when it is constructed, and is drained
// until it returns false. Rewinding must then give the same output again.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// All pictures of the decoder at the video's own size, as MD5s of their BGRA bytes.
std::vector<std::string> DecodeAll(SwfMediaDecoder* decoder) {
  const int w = decoder->Width(), h = decoder->Height();
  // One buffer serves every picture, with rows of w * 4 bytes and no padding, so the hash covers
  // pixels alone and can match ffmpeg's frame hashes.
  std::vector<uint8_t> bits(static_cast<size_t>(w) * h * 4);
  std::vector<std::string> out;
  while (decoder->NextFrame(bits.data(), w * 4, w, h)) out.push_back(Md5Hex(bits));
  return out;
}

TEST(FlashVideo, EmbeddedVideoEqualsFfmpegFrameForFrame) {
  const auto dir = corvane::test::MakeTempDir("swfv");
  for (const char* codec : {"flv", "mjpeg"}) {
    SCOPED_TRACE(codec);
    const std::string path = (dir / (std::string(codec) + ".swf")).string();
    ASSERT_TRUE(corvane::test::RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=r=44100 -t 0.8 "
        "-c:v " + std::string(codec) + " -c:a libmp3lame -f swf " + path));
    // Only the video stream is hashed, since the file also carries sound, and it is converted to
    // bgra to give the byte order that DecodeAll hashes.
    const std::vector<std::string> want = corvane::test::FfmpegFramemd5("-i " + path + " -map 0:v:0 -pix_fmt bgra");
    // 0.8 seconds at 25 frames a second are 20 pictures. Checking this first keeps two empty lists
    // from passing as equal.
    ASSERT_EQ(20u, want.size());

    const std::vector<uint8_t> plain = ReadFile(path);
    for (const auto& bytes : {plain, Compress(plain)}) {
      std::vector<uint8_t> image;
      std::string error;
      ASSERT_TRUE(SwfMovieInflate(bytes, &image, &error)) << error;
      SwfMediaDecoder decoder;
      ASSERT_TRUE(decoder.OpenMovie(image, &error)) << error;
      EXPECT_EQ(176, decoder.Width());
      EXPECT_EQ(144, decoder.Height());
      EXPECT_EQ(want, DecodeAll(&decoder));
      EXPECT_EQ(20, decoder.FramesRead());
      // After a rewind the same pictures come again.
      ASSERT_TRUE(decoder.Rewind());
      // The decoder has just run to its end, so this also shows that Rewind works from there.
      // Comparing whole lists catches a lost or repeated picture as well as a wrong one.
      EXPECT_EQ(want, DecodeAll(&decoder));
    }
  }
}

TEST(FlashVideo, FlashVideoFileEqualsFfmpeg) {
  const auto dir = corvane::test::MakeTempDir("flv");
  const std::string path = (dir / "clip.flv").string();
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -t 0.5 -c:v flv " + path));
  SwfMediaDecoder decoder;
  std::string error;
  ASSERT_TRUE(decoder.OpenUrl(path, &error)) << error;
  EXPECT_DOUBLE_EQ(30.0, decoder.FrameRate());
  // Half a second at 30 frames a second is 15 pictures; the tolerance of 0.05 seconds is one and a
  // half of them.
  EXPECT_NEAR(0.5, decoder.Duration(), 0.05);
  EXPECT_EQ(corvane::test::FfmpegFramemd5("-i " + path + " -pix_fmt bgra"), DecodeAll(&decoder));
}

TEST(FlashVideo, MoviesWithoutVideoAreRefused) {
  const auto dir = corvane::test::MakeTempDir("swfa");
  const std::string path = (dir / "sound.swf").string();
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=r=44100 -t 0.3 -c:a libmp3lame -f swf " + path));
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(SwfMovieInflate(ReadFile(path), &image, &error)) << error;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"sound only", image}, {"no movie", {'F', 'W', 'S', 1, 2, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwfMediaDecoder decoder;
    // Cleared so that the message checked below must come from this OpenMovie and not from an
    // earlier case.
    error.clear();
    EXPECT_FALSE(decoder.OpenMovie(c.bytes, &error));
    EXPECT_FALSE(error.empty());
    // Room for a 2 x 2 picture at 4 bytes a pixel, in rows of 8 bytes. After a refused open,
    // NextFrame must still answer false.
    std::vector<uint8_t> bits(16);
    EXPECT_FALSE(decoder.NextFrame(bits.data(), 8, 2, 2));
  }
  SwfMediaDecoder decoder;
  EXPECT_FALSE(decoder.OpenUrl((dir / "missing.flv").string(), &error));
}

}  // namespace

namespace {

// All the sound of a decoder as one run of interleaved samples.
std::vector<int16_t> SoundOf(SwfMediaDecoder* decoder) {
  // The same block is passed to each NextSound and appended whole, so the result is right only if
  // a call replaces the block's contents rather than adding to them.
  std::vector<int16_t> all, block;
  while (decoder->NextSound(&block)) all.insert(all.end(), block.begin(), block.end());
  return all;
}

TEST(FlashSound, MovieSoundEqualsFfmpegSampleForSample) {
  const auto dir = corvane::test::MakeTempDir("swfs");
  const std::string path = (dir / "movie.swf").string();
  const std::string pcm = (dir / "sound.raw").string();
  // The channels carry different tones, 440 Hz at 0.3 on the left and 1000 Hz at 0.2 on the right,
  // so swapped or mixed channels would fail the comparison.
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi -i "
      "\"aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*1000*t):s=44100\" -t 1 -c:v flv -c:a libmp3lame -f swf " + path));
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -i " + path + " -map 0:a -f s16le " + pcm));
  const std::vector<uint8_t> raw = ReadFile(pcm);
  // ffmpeg writes two bytes a sample, low byte first; copying them straight into int16_t relies on
  // a little-endian machine.
  std::vector<int16_t> want(raw.size() / 2);
  std::memcpy(want.data(), raw.data(), want.size() * 2);
  // One second of stereo at 44100 Hz is about 88200 samples. The lower bound allows for some
  // difference at the ends and rules out an empty reference.
  ASSERT_GT(want.size(), 80000u);

  for (const auto& bytes : {ReadFile(path), Compress(ReadFile(path))}) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(SwfMovieInflate(bytes, &image, &error)) << error;
    SwfMediaDecoder decoder(corvane::flash::SwfTrack::Sound);
    ASSERT_TRUE(decoder.OpenMovie(image, &error)) << error;
    EXPECT_EQ(44100, decoder.SampleRate());
    EXPECT_EQ(2, decoder.Channels());
    EXPECT_EQ(want, SoundOf(&decoder));
    ASSERT_TRUE(decoder.Rewind());
    EXPECT_EQ(want, SoundOf(&decoder));
    // A sound decoder hands out no pictures, and a picture decoder no sound.
    std::vector<uint8_t> bits(96 * 64 * 4);
    EXPECT_FALSE(decoder.NextFrame(bits.data(), 96 * 4, 96, 64));
    // Without an argument the decoder takes the picture track. It opens the same image, yet gives
    // no sound and reports a sample rate of 0.
    SwfMediaDecoder pictures;
    ASSERT_TRUE(pictures.OpenMovie(image, &error)) << error;
    std::vector<int16_t> block;
    EXPECT_FALSE(pictures.NextSound(&block));
    EXPECT_EQ(0, pictures.SampleRate());
  }
  SwfMediaDecoder silent(corvane::flash::SwfTrack::Sound);
  std::string error;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 -t 0.2 "
                                        "-c:v flv -f swf " + (dir / "mute.swf").string()));
  std::vector<uint8_t> image;
  ASSERT_TRUE(SwfMovieInflate(ReadFile((dir / "mute.swf").string()), &image, &error));
  // The movie itself is valid and inflates; the open fails because it has no sound track to give a
  // sound decoder.
  EXPECT_FALSE(silent.OpenMovie(image, &error));
}

}  // namespace

// Movie reading of the simulated Flash control: movies written by ffmpeg, hand-made movies with
// labels (plain and zlib-compressed), and movies that must be refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Flash/SwfMovie.h"
#include "SwfFixture.h"
#include "support/Support.h"

namespace {

using corvane::flash::SwfCompression;
using corvane::flash::SwfMovie;
using corvane::flash::SwfMovieRead;
using corvane::flash::SwfMovieReadFile;
using corvane::flash::SwfVideo;
using corvane::test::Compress;
using corvane::test::HandMadeMovie;

// Makes a one-second clip at 25 frames a second for each codec pair, so 25 shown frames are
// expected in both. It needs an ffmpeg that runs by name and has the flv, mjpeg and libmp3lame
// encoders.
TEST(FlashMovie, MoviesWrittenByFfmpegShowTheirVideoAndSound) {
  const auto dir = corvane::test::MakeTempDir("swf");
  struct Case {
    const char* codecs;
    SwfVideo video;
    int codec;
    bool sound;
    int declaredFrames;  // the count in the header, as ffmpeg writes it
  } cases[] = {
      {"-c:v flv -c:a libmp3lame", SwfVideo::Stream, 2, true, 25},
      {"-c:v mjpeg -an", SwfVideo::Jpeg, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codecs);
    const std::string path = (dir / "movie.swf").string();
    // Both cases write to one path, so a failed run must end the test here or the read below could
    // find the previous case's movie.
    ASSERT_TRUE(corvane::test::RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=r=44100 -t 1 " +
        std::string(c.codecs) + " -f swf " + path));
    SwfMovie movie;
    std::string error;
    ASSERT_TRUE(SwfMovieReadFile(path, &movie, &error)) << error;
    EXPECT_EQ(SwfCompression::None, movie.compression);
    EXPECT_EQ(176, movie.width);
    EXPECT_EQ(144, movie.height);
    EXPECT_DOUBLE_EQ(25.0, movie.frameRate);
    EXPECT_EQ(c.declaredFrames, movie.frameCount);
    // This count does not rest on the header: the mjpeg movie declares 0 frames and still shows
    // 25.
    EXPECT_EQ(25, movie.shownFrames);
    EXPECT_EQ(c.video, movie.video);
    EXPECT_EQ(c.codec, movie.videoCodec);
    EXPECT_EQ(c.sound, movie.hasSound);
  }
}

TEST(FlashMovie, HandMadeMovieReadsAlikePlainAndCompressed) {
  const std::vector<uint8_t> plain = HandMadeMovie();
  for (const auto& bytes : {plain, Compress(plain)}) {
    SwfMovie movie;
    std::string error;
    ASSERT_TRUE(SwfMovieRead(bytes, &movie, &error)) << error;
    EXPECT_EQ(bytes[0] == 'C' ? SwfCompression::Zlib : SwfCompression::None, movie.compression);
    EXPECT_EQ(10, movie.version);
    // The header's length is that of the uncompressed movie, so the compressed form is held to
    // plain.size() as well.
    EXPECT_EQ(plain.size(), movie.fileLength);
    EXPECT_EQ(550, movie.width);
    EXPECT_EQ(400, movie.height);
    EXPECT_DOUBLE_EQ(12.5, movie.frameRate);
    EXPECT_EQ(3, movie.frameCount);
    EXPECT_EQ(3, movie.shownFrames);
    EXPECT_TRUE(movie.hasBackground);
    EXPECT_EQ(0x123456u, movie.background);
    EXPECT_EQ(SwfVideo::None, movie.video);
    EXPECT_FALSE(movie.hasSound);
    // Label frames count from 0, so in a movie of three frames "loop" at 2 is the last one.
    const std::map<std::string, int> labels = {{"intro", 0}, {"loop", 2}};
    EXPECT_EQ(labels, movie.labels);
  }
}

TEST(FlashMovie, BrokenMoviesAreRefused) {
  const std::vector<uint8_t> good = HandMadeMovie();
  auto longer = good;
  // Byte 4 is the low byte of the little-endian length at offsets 4 to 7. Patching it alone works
  // while the new length does not carry into byte 5.
  longer[4] = static_cast<uint8_t>(good.size() + 1);
  auto cutTag = good;
  cutTag.resize(good.size() - 3);  // the long ShowFrame tag is intact, a later tag is not
  // The length is set to match the cut data, so the refusal has to come from the tag walk and not
  // from the length check.
  cutTag[4] = static_cast<uint8_t>(cutTag.size());
  auto badTag = good;
  // The tag word 0x007F splits into type 1 (0x7F >> 6) and length 63, which announces a 32-bit
  // length: 0x7FFFFFFF, or 2147483647. It goes in before the last two bytes, the end tag.
  badTag.insert(badTag.end() - 2, {0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0x7F});  // a ShowFrame claiming 2 GB
  badTag[4] = static_cast<uint8_t>(badTag.size());
  auto corrupt = Compress(good);
  // Starting at 10 keeps the 8-byte movie header and the two-byte zlib header, so the damage is
  // met while inflating.
  for (size_t i = 10; i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
  auto shortInflate = Compress(good);
  // The body still inflates without error but yields 16 bytes fewer than the header now declares.
  shortInflate[4] = static_cast<uint8_t>(good.size() + 16);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"seven bytes", {'F', 'W', 'S', 10, 8, 0, 0}},
      {"other signature", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}},
      {"unknown compression", {'Z', 'W', 'S', 13, 100, 0, 0, 0, 0, 0, 0, 0}},
      {"declared length past the end", longer},
      {"header only", {'F', 'W', 'S', 10, 8, 0, 0, 0}},
      {"tag cut short", cutTag},
      {"tag longer than the movie", badTag},
      {"corrupt zlib body", corrupt},
      {"inflates shorter than declared", shortInflate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwfMovie movie;
    std::string error;
    EXPECT_FALSE(SwfMovieRead(c.bytes, &movie, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace

// The movie side of the simulated control: the script table, flash variables, the playhead on the
// frame clock (loop, stop, labels, calls at frames), and the pictures it draws.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Flash/FlashPlayer.h"
#include "Flash/FlashScript.h"
#include "Flash/GeneratedPicture.h"
#include "SwfFixture.h"
#include "support/FfmpegMd5.h"
#include "support/Support.h"

namespace {

using corvane::flash::FlashMovieScript;
using corvane::flash::FlashPicture;
using corvane::flash::FlashPlayer;
using corvane::flash::FlashScriptFor;
using corvane::flash::FlashScriptParse;
using corvane::flash::FlashScriptTable;
using corvane::flash::FlashVarsParse;
using corvane::flash::GeneratedPictureAt;
using corvane::test::HandMadeMovie;

// Shared by the table test and the player fixture, so a changed number here shows up in several
// tests. The raw string hands the backslashes on to the JSON parser, which turns \" into a plain
// quote. The hand-made movie has frames 0 to 2, so the calls at 1 and 2 are reached while stopAt 5
// is not.
constexpr const char* kScript = R"({
  "movies": [
    {"movie": "Intro.SWF", "variables": {"title": "News", "videoProps.width": "853.4"},
     "functions": {"<invoke name=\"f\"/>": "<string>ok</string>"},
     "calls": [{"frame": 1, "script": "try { __flash__toXML(notify(\"a\",2)) ; } catch (e) { \"<undefined/>\"; }", "result": "answer"},
               {"frame": 2, "script": "two"}],
     "streamEOF": 2, "stopAt": 5, "tone": 1000},
    {"movie": "*", "tone": 440}
  ],
  "faults": {"create": 2}
})";

TEST(FlashScript, TableReadsEveryEntry) {
  FlashScriptTable table;
  std::string error;
  ASSERT_TRUE(FlashScriptParse(kScript, &table, &error)) << error;
  // Must stop the test on a wrong count, because movies[0] is used right after.
  ASSERT_EQ(2u, table.movies.size());
  const FlashMovieScript& m = table.movies[0];
  EXPECT_EQ("News", m.variables.at("title"));
  EXPECT_EQ("<string>ok</string>", m.functions.at("<invoke name=\"f\"/>"));
  ASSERT_EQ(2u, m.calls.size());
  EXPECT_EQ(1, m.calls[0].frame);
  EXPECT_EQ("answer", m.calls[0].resultVariable);
  // The second call names no result, which reads as an empty variable name and not as an error.
  EXPECT_EQ("", m.calls[1].resultVariable);
  EXPECT_EQ(2, m.streamEof);
  EXPECT_EQ(5, m.stopAt);
  EXPECT_EQ(1000, m.toneHz);
  EXPECT_EQ((std::map<std::string, int>{{"create", 2}}), table.faults);

  // The file name decides, without case; "*" serves the rest; no table, no script.
  EXPECT_EQ(1000, FlashScriptFor(table, "/clips/intro.swf").toneHz);
  // A backslash ends the directory part just as a slash does.
  EXPECT_EQ(1000, FlashScriptFor(table, "C:\\clips\\INTRO.swf").toneHz);
  // The whole file name has to match: "intro.swf.bak" merely starts like the entry, so it falls to
  // "*" and its 440.
  EXPECT_EQ(440, FlashScriptFor(table, "/clips/intro.swf.bak").toneHz);
  EXPECT_EQ(0, FlashScriptFor(FlashScriptTable{}, "/clips/intro.swf").toneHz);
}

// Every text is refused with a message and an empty table, whether the JSON breaks off, a field is
// missing or has the wrong type, or a number is out of range, such as 1e20 for a frame.
TEST(FlashScript, BadTablesLeaveTheEmptyTable) {
  const char* cases[] = {
      R"({"movies": [{"variables": {}}]})",                      // no movie name
      R"({"movies": [{"movie": "a.swf", "tone": -5}]})",          // tone out of range
      R"({"movies": [{"movie": "a.swf", "calls": [{"frame": "x", "script": "s"}]}]})",
      R"({"movies": [{"movie": "a.swf", "stopAt": 1e20}]})",
      R"({"faults": {"create": "often"}})",
      R"({"movies": [)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    FlashScriptTable table;
    std::string error;
    EXPECT_FALSE(FlashScriptParse(text, &table, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(table.movies.empty());
    EXPECT_TRUE(table.faults.empty());
  }
  // Blank text is accepted, unlike broken JSON, and a caller may pass no error string for it.
  FlashScriptTable table;
  EXPECT_TRUE(FlashScriptParse(" \n", &table, nullptr));
}

// Pairs are split at & and then decoded once. In "%41%2b+c" the escapes give A and a literal plus,
// while the bare plus becomes a space: "A+ c". An empty pair is skipped, a name without = gets an
// empty value, and incomplete or non-hex escapes stay as written.
TEST(FlashPlayer, FlashVarsAreSplitAndDecoded) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    const char* text;
    Vars want;
  } cases[] = {
      {"", {}},
      {"play_file=/clips/a b.flv", {{"play_file", "/clips/a b.flv"}}},
      {"a=1&b=%41%2b+c&&flag", {{"a", "1"}, {"b", "A+ c"}, {"flag", ""}}},
      {"x=%4&y=%zz", {{"x", "%4"}, {"y", "%zz"}}},
      {"rtmp_server=rtmp://host/app&rtmp_path=live/cam", {{"rtmp_server", "rtmp://host/app"}, {"rtmp_path", "live/cam"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, FlashVarsParse(c.text)) << c.text;
}

// Gives each test a fresh player attached to the parsed kScript table, with no movie loaded yet.
// The player is handed the table's address, so the table is declared first and is destroyed after
// the player.
class FlashPlayerMovie : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(FlashScriptParse(kScript, &table, &error)) << error;
    player.SetScriptTable(&table);
  }
  FlashScriptTable table;
  FlashPlayer player;
};

TEST_F(FlashPlayerMovie, PlayheadStepsLoopsStopsAndFollowsLabels) {
  // With an empty table not even the "*" entry applies, so the steps below come from the movie and
  // the player alone.
  FlashScriptTable none;
  player.SetScriptTable(&none);
  std::string error;
  ASSERT_TRUE(player.LoadBytes(HandMadeMovie(), "m.swf", "", &error)) << error;
  EXPECT_EQ(550, player.Width());
  EXPECT_EQ(400, player.Height());
  EXPECT_EQ(3, player.TotalFrames());
  EXPECT_EQ(FlashPicture::Generated, player.Picture());
  EXPECT_TRUE(player.Playing());

  // Loading leaves the playhead on 0 and playing, so four ticks give 1, 2, 0, 1. The wrap to 0
  // counts as a move too.
  bool moved = false;
  std::vector<int> frames;
  for (int i = 0; i < 4; ++i) {
    player.Tick(&moved);
    EXPECT_TRUE(moved);
    frames.push_back(player.Frame());
  }
  EXPECT_EQ((std::vector<int>{1, 2, 0, 1}), frames);

  // Without looping the movie stops on its last frame.
  player.SetLoop(false);
  // The playhead stands on 1 here: the first tick reaches 2, the second has nowhere to go, reports
  // no move and leaves the player stopped.
  player.Tick(&moved);
  player.Tick(&moved);
  EXPECT_FALSE(moved);
  EXPECT_EQ(2, player.Frame());
  EXPECT_FALSE(player.Playing());

  EXPECT_TRUE(player.GotoLabel("intro"));
  EXPECT_EQ(0, player.Frame());
  EXPECT_TRUE(player.GotoLabel("loop"));
  EXPECT_EQ(2, player.Frame());
  // Labels are compared with case, unlike movie file names, and a label that is not found leaves
  // the playhead where it was.
  EXPECT_FALSE(player.GotoLabel("Loop"));
  EXPECT_EQ(2, player.Frame());
  // Frames outside the movie are clamped: 99 becomes 2 and -1 becomes 0. Jumps do not resume
  // playing, which the last tick confirms.
  player.GotoFrame(99);
  EXPECT_EQ(2, player.Frame());
  player.GotoFrame(-1);
  EXPECT_EQ(0, player.Frame());
  // A stopped movie does not step.
  player.Tick(&moved);
  EXPECT_FALSE(moved);
}

TEST_F(FlashPlayerMovie, ScriptDrivesVariablesCallsAndStops) {
  std::string error;
  ASSERT_TRUE(player.LoadBytes(HandMadeMovie(), "/x/intro.swf", "title=Sport&mode=2", &error)) << error;
  std::string value;
  ASSERT_TRUE(player.GetVariable("title", &value));
  EXPECT_EQ("News", value);  // the script wins over the flash variables
  ASSERT_TRUE(player.GetVariable("mode", &value));
  EXPECT_EQ("2", value);
  // The variable does not exist until the playhead reaches the script's streamEOF frame, 2; after
  // the second tick below it reads "1".
  EXPECT_FALSE(player.GetVariable("streamEOF", &value));
  player.SetVariable("mode", "3");
  ASSERT_TRUE(player.GetVariable("mode", &value));
  EXPECT_EQ("3", value);

  std::string response;
  // The request XML itself is the key into the script's functions; one that is not listed returns
  // false.
  EXPECT_TRUE(player.CallFunction("<invoke name=\"f\"/>", &response));
  EXPECT_EQ("<string>ok</string>", response);
  EXPECT_FALSE(player.CallFunction("<invoke name=\"g\"/>", &response));

  bool moved = false;
  // Tick hands back the calls of the frame it has just entered, here frame 1, and leaves running
  // them to the caller.
  auto calls = player.Tick(&moved);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("answer", calls[0].resultVariable);
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test.
  EXPECT_EQ(0u, calls[0].script.rfind("try { __flash__toXML(", 0));
  calls = player.Tick(&moved);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("two", calls[0].script);
  ASSERT_TRUE(player.GetVariable("streamEOF", &value));
  EXPECT_EQ("1", value);
  // Looping back to frame 0 calls nothing; the script's stop frame lies past this movie's end.
  EXPECT_TRUE(player.Tick(&moved).empty());
  EXPECT_TRUE(player.Playing());
}

TEST_F(FlashPlayerMovie, StopFrameOfTheScriptEndsPlaying) {
  std::string error;
  // Changed after SetUp attached the table but before loading, and it counts because the player
  // reads the fixture's table through the pointer.
  table.movies[0].stopAt = 1;
  ASSERT_TRUE(player.LoadBytes(HandMadeMovie(), "intro.swf", "", &error)) << error;
  bool moved = false;
  player.Tick(&moved);
  EXPECT_EQ(1, player.Frame());
  EXPECT_FALSE(player.Playing());
  player.Tick(&moved);
  EXPECT_FALSE(moved);
  // Play leaves the stop frame behind: the next tick goes on to 2 and does not halt at 1 again.
  player.Play();
  player.Tick(&moved);
  EXPECT_EQ(2, player.Frame());
}

TEST_F(FlashPlayerMovie, GeneratedPictureOfTheCurrentFrame) {
  std::string error;
  ASSERT_TRUE(player.LoadBytes(HandMadeMovie(), "m.swf", "", &error)) << error;
  bool moved = false;
  player.Tick(&moved);
  player.Tick(&moved);
  const int w = player.Width(), h = player.Height();
  // Zeros mark untouched pixels. A generated pixel has an alpha of at least 128, for example 128 +
  // (0 + 390 + 2) mod 128 = 136 at x 0, y 390 in frame 2, so the two cannot be confused.
  std::vector<uint8_t> bits(static_cast<size_t>(w) * h * 4, 0);
  // A rectangle reaching outside the movie draws its inside part only.
  player.Draw(-10, 390, 20, 500, bits.data(), w * 4);
  // These rows and columns lie on both sides of the clipped edges: the drawn part is x 0 to 19 and
  // y 390 to 399.
  for (int y : {0, 389, 390, 399}) {
    for (int x : {0, 19, 20}) {
      const uint8_t* px = bits.data() + (static_cast<size_t>(y) * w + x) * 4;
      const auto want = GeneratedPictureAt(2, x, y);
      const bool inside = y >= 390 && x < 20;
      const std::vector<uint8_t> expected =
          inside ? std::vector<uint8_t>{want.b, want.g, want.r, want.a} : std::vector<uint8_t>(4, 0);
      EXPECT_EQ(expected, std::vector<uint8_t>(px, px + 4)) << x << "," << y;
    }
  }
}

// A play_file variable makes the clip replace the movie's own picture, size, rate and frame count:
// 160x120 at 10 frames a second for 0.6 s, so 6 frames. The path goes in undecorated, so it must
// hold no &, plus sign or percent escape.
TEST_F(FlashPlayerMovie, PlayFileShowsTheFlashVideoFrameByFrame) {
  const auto dir = corvane::test::MakeTempDir("pf");
  const std::string clip = (dir / "clip.flv").string();
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=10 -t 0.6 -c:v flv " + clip));
  // ffmpeg's own decoding to bgra is the reference, so the hashes also check the byte order that
  // Draw writes.
  const auto want = corvane::test::FfmpegFramemd5("-i " + clip + " -pix_fmt bgra");
  ASSERT_EQ(6u, want.size());
  std::string error;
  ASSERT_TRUE(player.LoadBytes(HandMadeMovie(), "flv.swf", "play_file=" + clip, &error)) << error;
  EXPECT_EQ(FlashPicture::Video, player.Picture());
  EXPECT_EQ(160, player.Width());
  EXPECT_EQ(120, player.Height());
  EXPECT_DOUBLE_EQ(10.0, player.FrameRate());
  EXPECT_EQ(6, player.TotalFrames());
  std::vector<uint8_t> bits(160 * 120 * 4);
  std::vector<std::string> got;
  // Frames 0..5, then 2 again after a jump back (the decoder starts over).
  bool moved = false;
  // Drawing comes before the tick, so rounds 0 to 5 show frames 0 to 5. There is no tick after
  // round 5, as looping would wrap to 0; round 6 jumps back to 2 instead.
  for (int i = 0; i < 7; ++i) {
    if (i == 6) player.GotoFrame(2);
    player.Draw(0, 0, 160, 120, bits.data(), 160 * 4);
    got.push_back(corvane::test::Md5Hex(bits));
    if (i < 5) player.Tick(&moved);
  }
  auto expected = want;
  expected.push_back(want[2]);
  EXPECT_EQ(expected, got);

  // A clip that cannot be opened fails the whole load, although the movie bytes are good.
  FlashPlayer missing;
  missing.SetScriptTable(&table);
  EXPECT_FALSE(missing.LoadBytes(HandMadeMovie(), "flv.swf", "play_file=" + (dir / "none.flv").string(), &error));
}

}  // namespace

// The control's saved state, and a movie spliced into a state saved without one, as a container
// that holds the movie in memory does it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Flash/FlashState.h"
#include "SwfFixture.h"

namespace {

using corvane::flash::FlashSavedState;
using corvane::flash::FlashStateLoad;
using corvane::flash::FlashStateSave;

// 0x66, S[1..3], L, the movie, S[4..]: the splice of a state S saved without a movie.
std::vector<uint8_t> Splice(const std::vector<uint8_t>& saved, const std::vector<uint8_t>& movie) {
  std::vector<uint8_t> out = {0x66, saved[1], saved[2], saved[3]};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(movie.size() >> (8 * i)));
  out.insert(out.end(), movie.begin(), movie.end());
  out.insert(out.end(), saved.begin() + 4, saved.end());
  return out;
}

TEST(FlashState, SavedStateTakesASplicedMovie) {
  FlashSavedState state;
  state.properties = {{"Movie", "C:\\Temp\\placeholder.swf"}, {"WMode", "transparent"}, {"Loop", ""}, {"Scale", "3"}};
  const std::vector<uint8_t> saved = FlashStateSave(state);
  FlashSavedState back;
  std::string error;
  ASSERT_TRUE(FlashStateLoad(saved, &back, &error)) << error;
  EXPECT_FALSE(back.hasMovie);
  EXPECT_EQ(state.properties, back.properties);

  const std::vector<uint8_t> movie = corvane::test::HandMadeMovie();
  ASSERT_TRUE(FlashStateLoad(Splice(saved, movie), &back, &error)) << error;
  EXPECT_TRUE(back.hasMovie);
  EXPECT_EQ(movie, back.movie);
  EXPECT_EQ(state.properties, back.properties);
  // A state saved with its movie is the splice itself.
  EXPECT_EQ(Splice(saved, movie), FlashStateSave(back));
}

TEST(FlashState, BrokenStatesAreRefused) {
  FlashSavedState state;
  state.properties = {{"Movie", "a.swf"}};
  const std::vector<uint8_t> good = FlashStateSave(state);
  auto cut = good;
  cut.resize(good.size() - 1);
  auto extra = good;
  extra.push_back(0);
  auto wrongMark = good;
  wrongMark[0] = 0x46;
  auto movieTooLong = Splice(good, {1, 2, 3});
  movieTooLong[4] = 200;
  auto manyProperties = good;
  manyProperties[7] = 0x7F;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},         {"cut short", cut},          {"bytes left over", extra},
      {"wrong mark", wrongMark}, {"movie past the end", movieTooLong}, {"count past the end", manyProperties},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashSavedState back;
    std::string error;
    EXPECT_FALSE(FlashStateLoad(c.bytes, &back, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace

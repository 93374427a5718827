// The list's position as it plays: nothing for an empty list, then the current and next index with
// the time in the item and in the list.
#include <chrono>
#include <filesystem>

#include "PlayingPlaylist.h"

namespace {

namespace fs = std::filesystem;
using namespace play_test;

struct Position {
  LONG index = -2, next = -2;
  double file = -1, list = -1;
};

class PlaylistPositionTest : public PlayingPlaylist {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(corvane::test::MakeTempDir("plpos"));
    ASSERT_TRUE(MakeClip(Clip("a.mov"), 1.0));
    ASSERT_TRUE(MakeClip(Clip("b.mov"), 0.8));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Clip(const char* name) { return (*dir_ / name).string(); }
  Position Get() {
    Position p;
    EXPECT_HR(S_OK, playlist->PlaylistPosGet(&p.index, &p.next, &p.file, &p.list));
    return p;
  }
  static fs::path* dir_;
};
fs::path* PlaylistPositionTest::dir_ = nullptr;

TEST_F(PlaylistPositionTest, IndexesAndTimesFollowThePlayingItem) {
  Set(u"loop", u"false");
  const Position empty = Get();
  EXPECT_EQ(-1, empty.index);
  EXPECT_EQ(-1, empty.next);
  EXPECT_EQ(0.0, empty.file);
  EXPECT_EQ(0.0, empty.list);
  EXPECT_HR(S_OK, playlist->PlaylistPosGet(nullptr, nullptr, nullptr, nullptr));
  // The first item added is current, at its start.
  AddFile(Clip("a.mov"));
  AddFile(Clip("b.mov"));
  const Position added = Get();
  EXPECT_EQ(0, added.index);
  EXPECT_EQ(1, added.next);
  EXPECT_EQ(0.0, added.list);

  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
  std::vector<Position> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!events->Has(u"EOL((null))") && std::chrono::steady_clock::now() < deadline) {
    seen.push_back(Get());
    Sleep(1);
  }
  ASSERT_TRUE(events->Has(u"EOL((null))"));
  bool first = false, second = false;
  for (const Position& p : seen) {
    if (p.index == 0) {
      first = true;
      EXPECT_EQ(1, p.next);
      EXPECT_DOUBLE_EQ(p.file, p.list);  // the first item starts the list
      EXPECT_LE(p.file, 1.0 + 1e-9);
    } else if (p.index == 1) {
      second = true;
      EXPECT_NEAR(1.0, p.list - p.file, 1e-6);  // the second starts where the first ended
      EXPECT_LE(p.file, 0.8 + 1e-9);
    }
    EXPECT_GE(p.file, 0.0);
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

}  // namespace

// Real clips played back to back through the playlist into an output channel: every picture, the
// list time across the join, the switch and end events, the rewind after the end.
#include <filesystem>

#include "PlayingPlaylist.h"

namespace {

namespace fs = std::filesystem;
using namespace play_test;

class PlaylistPlayTest : public PlayingPlaylist {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(corvane::test::MakeTempDir("plplay"));
    ASSERT_TRUE(MakeClip(Clip("a.mov"), 1.0));
    ASSERT_TRUE(MakeClip(Clip("b.mov"), 0.8));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Clip(const char* name) { return (*dir_ / name).string(); }
  static fs::path* dir_;
};
fs::path* PlaylistPlayTest::dir_ = nullptr;

TEST_F(PlaylistPlayTest, TwoClipsPlayBackToBackWithEveryPicture) {
  Set(u"loop", u"false");
  CComPtr<CCoVxItem> a = AddFile(Clip("a.mov")), b = AddFile(Clip("b.mov"));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
  const bool ended = corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); });
  ASSERT_TRUE(ended);

  std::vector<std::string> expected = FfmpegMd5s(Clip("a.mov"));
  const size_t join = expected.size();
  for (const std::string& md5 : FfmpegMd5s(Clip("b.mov"))) expected.push_back(md5);
  const std::vector<Frame> frames = output->Frames();
  std::vector<std::string> got;
  for (const Frame& f : frames) got.push_back(f.md5);
  EXPECT_EQ(expected, got);
  ASSERT_EQ(expected.size(), frames.size());
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(400000, frames[i].listTime - frames[i - 1].listTime) << "frame " << i;
  EXPECT_EQ(static_cast<LONGLONG>(join) * 400000, frames[join].listTime);

  // "EOF" of the first clip, then the switch from it to the second; the list ends after the second.
  std::vector<std::u16string> order;
  for (const Event& e : events->Events())
    if (e.name == u"EOF" || e.name == u"switch" || e.name == u"EOL") order.push_back(e.Text());
  const std::vector<std::u16string> expect = {u"switch(to)", u"EOF((null))", u"switch(from)", u"switch(to)",
                                              u"EOF((null))", u"switch(from)", u"EOL((null))"};
  EXPECT_EQ(expect, order);
  // With eol_rewind the first item is current again.
  EXPECT_TRUE(corvane::test::Eventually([&] { return playlist->CurrentItem_I().IsEqualObject(a.p); }));
  EXPECT_EQ(eVxS_Stopped, State());
}

}  // namespace

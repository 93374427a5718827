// Real clips played back to back through the playlist into an output channel: every picture, the
// list time across the join, the switch and end events, the rewind after the end.
#include <cmath>
#include <filesystem>

#include "LogCapture.h"
#include "PlayingPlaylist.h"
#include "support/FrameMd5.h"

namespace {

namespace fs = std::filesystem;
using namespace play_test;

// The clips are made once for the whole suite, since the tests only read them. At 25 frames a
// second their lengths are whole numbers of frames, 25, 20 and 33, so sums and joins come out
// exact.
class PlaylistPlayTest : public PlayingPlaylist {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(corvane::test::MakeTempDir("plplay"));
    ASSERT_TRUE(MakeClip(Clip("a.mov"), 1.0));
    ASSERT_TRUE(MakeClip(Clip("b.mov"), 0.8));
    ASSERT_TRUE(MakeClip(Clip("c.mov"), 1.32));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, while dir_ points to a path.
  static std::string Clip(const char* name) { return (*dir_ / name).string(); }
  static fs::path* dir_;
};
fs::path* PlaylistPlayTest::dir_ = nullptr;

TEST_F(PlaylistPlayTest, TwoClipsPlayBackToBackWithEveryPicture) {
  // The test waits for the list to end, so the list must not start over after its last item.
  Set(u"loop", u"false");
  CComPtr<CCoVxItem> a = AddFile(Clip("a.mov")), b = AddFile(Clip("b.mov"));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
  const bool ended = corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); });
  ASSERT_TRUE(ended);

  // The reference is ffmpeg's own decoding of the two files, one after the other. A picture that
  // is lost, repeated or changed at the join makes the lists differ.
  std::vector<std::string> expected = corvane::test::FfmpegFrameMd5List(Clip("a.mov"));
  // The number of pictures in the first clip, which is also the index of the second clip's first
  // picture.
  const size_t join = expected.size();
  for (const std::string& md5 : corvane::test::FfmpegFrameMd5List(Clip("b.mov"))) expected.push_back(md5);
  const std::vector<Frame> frames = output->Frames();
  std::vector<std::string> got;
  for (const Frame& f : frames) got.push_back(f.md5);
  EXPECT_EQ(expected, got);
  // Stops here on a wrong count, because frames[join] below needs the second clip's pictures to be
  // there.
  ASSERT_EQ(expected.size(), frames.size());
  // List time counts units of 100 nanoseconds, so 400000 is the 40 milliseconds of one frame at 25
  // a second. The step across the join must be the same as inside a clip.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(400000, frames[i].listTime - frames[i - 1].listTime) << "frame " << i;
  EXPECT_EQ(static_cast<LONGLONG>(join) * 400000, frames[join].listTime);

  // The start stops the list first (its first item hands over to no background), then "EOF" of the
  // first clip, the switch from it to the second; the list ends after the second.
  std::vector<std::u16string> order;
  // Other events are left out, so the check covers only the order of these three kinds.
  for (const Event& e : events->Events())
    if (e.name == u"EOF" || e.name == u"switch" || e.name == u"EOL") order.push_back(e.Text());
  const std::vector<std::u16string> expect = {u"switch(from)", u"switch(to)", u"EOF((null))", u"switch(from)", u"switch(to)",
                                              u"EOF((null))", u"switch(from)", u"EOL((null))"};
  EXPECT_EQ(expect, order);
  // With eol_rewind the first item is current again.
  EXPECT_TRUE(corvane::test::Eventually([&] { return playlist->CurrentItem_I().IsEqualObject(a.p); }));
  EXPECT_EQ(eVxS_Stopped, State());
}

// The whole frames ffprobe counts in a clip at 25 frames per second.
LONGLONG ProbedFrames(const std::string& clip) {
  std::string text;
  // A failed probe answers -1, which the caller's check for more than zero frames turns into a
  // test failure.
  if (!corvane::test::RunCommand("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + clip + "'", &text))
    return -1;
  // Rounded rather than cut off, since a decimal duration times 25 may land just below the whole
  // number; 1.32 has to give 33.
  return std::llround(std::stod(text) * 25);
}

TEST_F(PlaylistPlayTest, ListOffsetsAreTheSumsOfTheProbedDurationsInWholeFrames) {
  const char* names[] = {"a.mov", "b.mov", "c.mov"};
  std::vector<CComPtr<CCoVxItem>> items;
  for (const char* name : names) items.push_back(AddFile(Clip(name)));
  LONGLONG expected = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    // Compared before the item's own length is added, so an item's offset is the sum of those
    // ahead of it: 0 for the first, 25 * 400000 = 10000000 for the second and 18000000 for the
    // third.
    EXPECT_EQ(expected, items[i]->ListPosGet()) << names[i];
    const LONGLONG frames = ProbedFrames(Clip(names[i]));
    ASSERT_GT(frames, 0);
    expected += frames * 400000;
  }
}

TEST_F(PlaylistPlayTest, AFileItemHandsOutItsObjectAndReloadsAFreshOne) {
  CComPtr<CCoVxItem> a = AddFile(Clip("a.mov"));
  // Points set on the item before it hands out its object; the last checks look for them on the
  // fresh one.
  ASSERT_HR(S_OK, a->FileInOutSet(0.2, 0.6));
  const std::string clip = Clip("a.mov");
  // The second round asks again straight after the first, while the object from the first reload
  // may still be loading.
  for (int round = 0; round < 2; ++round) {
    CComPtr<IVxObject> old;
    ASSERT_HR(S_OK, a->StartTaskRun_I(&old));
    if (round == 1) {
      // The second call waited for the first reload: one reload task is left, and the object it
      // hands out came with its saved path.
      CComBSTR path;
      CComQIPtr<IVxFile>(old)->FileNameGet(&path.m_str);
      EXPECT_EQ(std::u16string(clip.begin(), clip.end()), std::u16string(path.m_str ? path.m_str : u""));
    }
    double in = -1, out = -1, length = 0;
    CComQIPtr<IVxFile>(old)->FileInOutGet(&in, &out, &length);
    // The object is handed out with its in and out points cleared. Both variables start at -1, so
    // the zeros must have been written by the call.
    EXPECT_EQ(0.0, in);
    EXPECT_EQ(0.0, out);
    EXPECT_FALSE(a->Inner().IsEqualObject(old));
    // The item already holds another object, so closing the one handed out does not touch it.
    old->ObjectClose();
  }
  CComQIPtr<IVxFile> fresh(a->Inner());
  // The reload goes on after StartTaskRun_I returns, so the path may not be there at first. Each
  // try uses a new CComBSTR because FileNameGet writes straight into its pointer and would lose a
  // string already held.
  ASSERT_TRUE(corvane::test::Eventually([&] {
    CComBSTR path;
    fresh->FileNameGet(&path.m_str);
    return path.Length() > 0;
  }));
  CComBSTR path;
  fresh->FileNameGet(&path.m_str);
  EXPECT_EQ(std::u16string(clip.begin(), clip.end()), std::u16string(path.m_str));
  double in = 0, out = 0, length = 0;
  // The points can arrive later than the path, so they get a wait of their own; an out point above
  // 0 shows that they are in place.
  ASSERT_TRUE(corvane::test::Eventually([&] {
    fresh->FileInOutGet(&in, &out, &length);
    return out > 0;
  }));
  EXPECT_NEAR(0.2, in, 1e-6);
  EXPECT_NEAR(0.6, out, 1e-6);
}

TEST_F(PlaylistPlayTest, ANestedPlaylistItemHandsOutItsPlaylistAndLetsTheFreshOneGo) {
  CCoVxItem* made = nullptr;
  const std::string clip = Clip("a.mov");
  const std::u16string text = u"<playlist><file path='" + std::u16string(clip.begin(), clip.end()) + u"'/></playlist>";
  ASSERT_HR(S_OK, playlist->CreateVxItem(nullptr, CComBSTR(text.c_str()), nullptr, false, &made));
  CComPtr<CCoVxItem> item;
  // Attach takes over the reference that came with the raw pointer and adds none. An extra one
  // would keep the item alive past its release below, and the final count depends on that release.
  item.Attach(made);
  CComPtr<IVxObject> old;
  CComPtr<IVxObject> before = item->Inner();
  ASSERT_HR(S_OK, item->StartTaskRun_I(&old));
  // The playlist that was inside the item is itself handed out, not a copy, and the item goes on
  // with a new one.
  EXPECT_TRUE(old.IsEqualObject(before));
  CComPtr<IVxObject> fresh = item->Inner();
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh.IsEqualObject(old));
  EXPECT_TRUE(corvane::test::Eventually([&] {
    LONG count = 0;
    CComQIPtr<IVxPlaylist>(fresh)->PlaylistGetCount(&count, nullptr);
    return count == 1;
  })) << "the saved list loaded into the fresh playlist";
  old->ObjectClose();
  old.Release();
  before.Release();
  item->ObjectClose();  // as the list closes an item it lets go
  item.Release();
  EXPECT_TRUE(corvane::test::Eventually([&] {
    // Release returns the count that is left, so this pair reads it without changing it. It is
    // tried repeatedly because a reference held by unfinished work may go a little later.
    fresh.p->AddRef();
    return fresh.p->Release() == 1;
  })) << "only the test holds the fresh playlist: it does not hold the item that held it";
}

TEST_F(PlaylistPlayTest, ItemsWithoutAFileToHandOutRefuse) {
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, CCoVxItem::CreateItem_I(nullptr, nullptr, &made));
  CComPtr<CCoVxItem> command;
  command.Attach(made);
  CComPtr<IVxObject> old;
  // An item made from nothing has no object to give: the call fails and leaves the pointer empty.
  EXPECT_HR(E_FAIL, command->StartTaskRun_I(&old));
  EXPECT_FALSE(old);
  CComPtr<CCoVxItem> live;
  ASSERT_HR(S_OK, playlist->CreateVxItem(nullptr, CComBSTR(u"cam1"), CComBSTR(u"live=true"), false, &made));
  live.Attach(made);
  const CComPtr<IVxObject> before = live->Inner();
  // A live item answers S_FALSE, which still counts as success to SUCCEEDED, so a caller has to
  // compare the code itself. The item keeps the object it had.
  EXPECT_HR(S_FALSE, live->StartTaskRun_I(&old));
  EXPECT_TRUE(live->Inner().IsEqualObject(before));
}

TEST_F(PlaylistPlayTest, TheRewindOfAClosingListIsCanceled) {
  class Rewind : public CRefCounted<Rewind, IVxCallback> {
   public:
    STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR, IUnknown*) override {
      // Asks for the rewind from inside the "stop" event, which ObjectClose raises, so the request
      // comes while the close is under way.
      if (name && std::u16string(name) == u"stop" && playlist) playlist->RewindStart_I();
      return S_OK;
    }
    STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
    // A plain pointer without a reference, so the callback does not keep alive the playlist it is
    // registered with. It is set before the registration and is null until then.
    CCoVxPlaylist* playlist = nullptr;
  };
  AddFile(Clip("a.mov"));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  CComPtr<Rewind> rewind = Rewind::Make();
  rewind->playlist = playlist;
  ASSERT_HR(S_OK, playlist->ObjectCallbackSet(rewind, 0));
  corvane::test::LogCapture log;
  playlist->ObjectClose();  // its stop starts a rewind; the close waits for it
  // The log shows both halves: the rewind was begun and canceled once, and it never reached the
  // call that would have moved the list.
  EXPECT_EQ(1u, log.Matching(u"- CANCELED (closing is in progress)").size());
  EXPECT_TRUE(log.Matching(u"pThis->PlaylistPosSet()").empty());
}

}  // namespace

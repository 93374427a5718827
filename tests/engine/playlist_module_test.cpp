// The Playlist family on the playlist of Corvane.Playlist.x64 with the real file object and frame
// factory, on clips made by ffmpeg: a new list's state, adds (also of a file that does not open),
// durations with in and out points, updates of a stopped and a running list, the format list and
// its search, and property round trips.
#include <filesystem>
#include <fstream>

#include "EngineTestSupport.h"
#include "PlaylistTestArgs.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::InProcessEngine;
namespace fs = std::filesystem;
using namespace corvane::test::playlist_args;

namespace {

class PlaylistModuleTest : public ::testing::Test {
 protected:
  // A 4 s clip (160 x 120 at 25 fps with stereo sound), and a text file named like a clip.
  static void SetUpTestSuite() {
    dir_ = new fs::path(corvane::test::MakeTempDir("engine-playlist"));
    clip_ = (*dir_ / "clip.mp4").string();
    ASSERT_TRUE(corvane::test::MakeClip(clip_, 4));
    notClip_ = (*dir_ / "text.mp4").string();
    std::ofstream(notClip_) << "not a clip\n";
    still_ = (*dir_ / "still.png").string();
    ASSERT_TRUE(corvane::test::RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120 -frames:v 1 '" + still_ + "'"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static InProcessEngine::Options Real() {
    InProcessEngine::Options options;
    options.fakePlaylists = false;
    options.fakeFiles = false;
    options.fakeFactory = false;
    return options;
  }
  static void Create(InProcessEngine& e) { ASSERT_TRUE(e.Call("PlaylistCreate", {T("Ident", "")}).ok); }
  static int32_t Add(InProcessEngine& e, int32_t id, const std::string& item, const std::string& params = "",
                     int32_t uid = 0, int32_t position = -1) {
    const CallResult r = e.Call("PlaylistItemAdd", {Id(id), T("Item", item), T("Params", params),
                                                    I("Position", position), I("UniqueID", uid)});
    return r.ok ? std::get<int32_t>(r.value) : -100;
  }
  static void Ok(InProcessEngine& e, const std::string& op, std::vector<NamedValue> values) {
    const CallResult r = e.Call(op, values);
    ASSERT_TRUE(r.ok) << op << ": " << r.error;
  }
  static double Duration(InProcessEngine& e, int32_t item) {
    const CallResult r = e.Call("PlaylistItemDurationGet", {Id(), I("TargetID", item)});
    return r.ok ? std::get<double>(r.value) : -100;
  }
  // The UniqueID of every item, in list order.
  static std::vector<std::string> UniqueIds(InProcessEngine& e, int32_t id) {
    std::vector<std::string> out;
    for (int32_t i = 0;; ++i) {
      const CallResult r = e.Call("PlaylistItemPropGet", {Id(id), I("TargetID", i), T("Key", "UniqueID")});
      if (!r.ok || Str(r).empty()) return out;
      out.push_back(Str(r));
    }
  }

  // The item on air (" Current=" of PlaylistStateGet), -1 while not playing.
  static int32_t Current(InProcessEngine& e, int32_t id) {
    const std::string state = Str(e.Call("PlaylistStateGet", {Id(id)}));
    const size_t at = state.find(" Current=");
    return at == std::string::npos ? -1 : std::stoi(state.substr(at + 9));
  }
  // A list of two stills of `first` and `second` seconds: the first one appended (UniqueID 10),
  // the second put before it (UniqueID 11).
  static void StillsAddedInFront(InProcessEngine& e, int32_t id, double first, double second) {
    ASSERT_EQ(0, Add(e, id, still_, "", 10, -1));
    ASSERT_EQ(0, Add(e, id, still_, "", 11, 0));
    Ok(e, "PlaylistItemDurationSet", {Id(id), I("TargetID", 1), D("Duration", first)});
    Ok(e, "PlaylistItemDurationSet", {Id(id), I("TargetID", 0), D("Duration", second)});
  }

  static fs::path* dir_;
  static std::string clip_;
  static std::string notClip_;
  static std::string still_;
};
fs::path* PlaylistModuleTest::dir_ = nullptr;
std::string PlaylistModuleTest::clip_;
std::string PlaylistModuleTest::notClip_;
std::string PlaylistModuleTest::still_;

}  // namespace

TEST_F(PlaylistModuleTest, StateAddsAndDurations) {
  InProcessEngine e(Real());
  Create(e);
  // The playlist object stays closed until it first plays.
  EXPECT_EQ(" State=0 Count=0 UniqueID-0=0 UniqueID-1=0 ", Str(e.Call("PlaylistStateGet", {Id()})));
  EXPECT_EQ(0, Add(e, 0, clip_, "", 10));
  EXPECT_EQ(1, Add(e, 0, clip_, "in=0.5 out=1.5", 11));
  EXPECT_EQ(" State=0 Count=2 UniqueID-0=10 UniqueID-1=11 ", Str(e.Call("PlaylistStateGet", {Id()})));
  // A file that does not open is taken out again: -1, and the list as it was.
  EXPECT_EQ(-1, Add(e, 0, notClip_, "", 12));
  EXPECT_EQ(-1, Add(e, 0, (*dir_ / "missing.mp4").string(), "", 13));
  EXPECT_EQ(UniqueIds(e, 0), (std::vector<std::string>{"10", "11"}));
  // Durations: the whole clip, its in/out span, and a new span.
  EXPECT_NEAR(4.0, Duration(e, 0), 0.05);
  EXPECT_NEAR(1.0, Duration(e, 1), 0.05);
  Ok(e, "PlaylistItemInOutSet", {Id(), I("TargetID", 0), D("CutIn", 1), D("CutOut", 3.5)});
  EXPECT_NEAR(2.5, Duration(e, 0), 0.05);
  EXPECT_EQ(0, Duration(e, 7));
  Ok(e, "PlaylistClose", {Id()});
}

// Seconds past what the items' time units hold are refused and leave the item as it was: a
// duration is not kept (nor read back), a seek is an error; an ordinary seek and duration still
// take.
TEST_F(PlaylistModuleTest, SecondsPastTheTimeUnitsLeaveTheItemAsItWas) {
  InProcessEngine e(Real());
  Create(e);
  ASSERT_EQ(0, Add(e, 0, clip_));
  for (const double bad : {1e308, 1e300, -1e300})
    EXPECT_FALSE(e.Call("PlaylistItemDurationSet", {Id(), I("TargetID", 0), D("Duration", bad)}).ok) << bad;
  EXPECT_NEAR(4.0, Duration(e, 0), 0.05);
  Ok(e, "PlaylistItemPlayPause", {Id(), I("TargetID", 0), D("Position", 0)});
  for (const double bad : {-1e300, 1e308, 1e300})
    EXPECT_FALSE(e.Call("PlaylistItemPositionSet", {Id(), D("Position", bad)}).ok) << bad;
  // " ... Position=<seconds in the item> ..."
  const auto position = [&] {
    const std::string state = Str(e.Call("PlaylistStateGet", {Id()}));
    const size_t at = state.find(" Position=");
    return at == std::string::npos ? -1.0 : std::stod(state.substr(at + 10));
  };
  Ok(e, "PlaylistItemPositionSet", {Id(), D("Position", 2)});
  EXPECT_NEAR(2.0, position(), 0.1);
  Ok(e, "PlaylistItemDurationSet", {Id(), I("TargetID", 0), D("Duration", 3)});
  EXPECT_NEAR(3.0, Duration(e, 0), 0.05);
  Ok(e, "PlaylistStop", {Id()});
  Ok(e, "PlaylistClose", {Id()});
}

TEST_F(PlaylistModuleTest, UpdateOfAStoppedAndARunningList) {
  InProcessEngine e(Real());
  Create(e);
  {
    // The update takes items out one by one, which this playlist may not do yet.
    CComPtr<IVxPlaylist> playlist = e.Server().Playlists().oTsPlaylist.Get(0);
    if (playlist->PlaylistRemove(nullptr) == E_NOTIMPL) GTEST_SKIP() << "the playlist removes no single item";
  }
  Ok(e, "PlaylistClose", {Id()});
  for (int32_t id = 1; id < 3; ++id) {
    Create(e);
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(i, Add(e, id, clip_, "", 10 + i));
  }
  auto update = [&](int32_t id) {
    const CallResult r = e.Call("PlaylistItemUpdate", {Id(id), T("Item", clip_), T("Params", ""), I("Position", 2),
                                                      I("UniqueID", 99)});
    return r.ok ? std::get<int32_t>(r.value) : -100;
  };
  // Stopped: only the new item stays.
  EXPECT_EQ(0, update(1));
  EXPECT_EQ(UniqueIds(e, 1), (std::vector<std::string>{"99"}));
  // Running on item 1: it stays on air, with the new item after it.
  Ok(e, "PlaylistItemPlay", {Id(2), I("TargetID", 1), D("Position", 0)});
  EXPECT_EQ(1, update(2));
  EXPECT_EQ(UniqueIds(e, 2), (std::vector<std::string>{"11", "99"}));
  EXPECT_THAT(Str(e.Call("PlaylistStateGet", {Id(2)})),
              testing::StartsWith(" State=3 Count=2 UniqueID-0=11 UniqueID-1=99 Current=0 "));
  Ok(e, "PlaylistStop", {Id(2)});
  Ok(e, "PlaylistClose", {Id(1)});
  Ok(e, "PlaylistClose", {Id(2)});
}

TEST_F(PlaylistModuleTest, FormatsAndProperties) {
  InProcessEngine e(Real());
  Create(e);
  const CallResult list = e.Call("PlaylistVideoFormatGetList", {Id()});
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_FALSE(std::get<TextList>(list.value).empty());
  const CallResult any = e.Call("PlaylistVideoFormatGet", {Id(), I("VideoWidth", -1), I("VideoHeight", -1),
                                                           I("VideoAspectX", -1), I("VideoAspectY", -1),
                                                           I("VideoInterlace", -1), D("VideoFrameRate", -1)});
  ASSERT_TRUE(any.ok) << any.error;
  EXPECT_EQ(1, std::get<int32_t>(any.value));
  // Settings of the list and of an item, read back as set.
  Ok(e, "PlaylistPropSet", {Id(), T("Key", "loop"), T("Value", "true")});
  EXPECT_EQ("true", Str(e.Call("PlaylistPropGet", {Id(), T("Key", "loop")})));
  Ok(e, "PlaylistPropSet", {Id(), T("Key", "custom::note"), T("Value", "a b")});
  EXPECT_EQ("a b", Str(e.Call("PlaylistPropGet", {Id(), T("Key", "custom::note")})));
  ASSERT_EQ(0, Add(e, 0, clip_, "", 5));
  Ok(e, "PlaylistItemPropSet", {Id(), I("TargetID", 0), T("Key", "x"), T("Value", "y")});
  Ok(e, "PlaylistItemPropSetMultiple", {Id(), I("TargetID", 0), T("Params", "a=1 b=2 c k=a=b")});
  EXPECT_EQ("y", Str(e.Call("PlaylistItemPropGet", {Id(), I("TargetID", 0), T("Key", "x")})));
  EXPECT_EQ("1", Str(e.Call("PlaylistItemPropGet", {Id(), I("TargetID", 0), T("Key", "a")})));
  EXPECT_EQ("2", Str(e.Call("PlaylistItemPropGet", {Id(), I("TargetID", 0), T("Key", "b")})));
  EXPECT_EQ("", Str(e.Call("PlaylistItemPropGet", {Id(), I("TargetID", 0), T("Key", "k")})));
  EXPECT_EQ("5", Str(e.Call("PlaylistItemPropGet", {Id(), I("TargetID", 0), T("Key", "UniqueID")})));
  Ok(e, "PlaylistClose", {Id()});
}

// A list that never played starts at its current item, the item first added (one put before it
// later does not move it); a stopped list starts from the top, and so does a new one that is
// started on item 0.
TEST_F(PlaylistModuleTest, WhereAListStarts) {
  InProcessEngine e(Real());
  for (int32_t id = 0; id < 2; ++id) {
    Create(e);
    StillsAddedInFront(e, id, 60, 50);
  }
  Ok(e, "PlaylistPlay", {Id(0)});
  EXPECT_EQ(1, Current(e, 0));
  Ok(e, "PlaylistStop", {Id(0)});
  Ok(e, "PlaylistPlay", {Id(0)});
  EXPECT_EQ(0, Current(e, 0));
  Ok(e, "PlaylistItemPlay", {Id(1), I("TargetID", 0), D("Position", 0)});
  EXPECT_EQ(0, Current(e, 1));
  for (int32_t id = 0; id < 2; ++id) Ok(e, "PlaylistClose", {Id(id)});
}

// Negative TargetIDs name the list's special positions: -1 and below -4 the item on air, -3 the
// same, -4 the next item, -2 what plays next; an operation that also seeks counts its position in
// the list then.
TEST_F(PlaylistModuleTest, NegativeTargetsNameTheSpecialPositions) {
  InProcessEngine e(Real());
  Create(e);
  StillsAddedInFront(e, 0, 60, 50);
  Ok(e, "PlaylistItemPlay", {Id(), I("TargetID", 0), D("Position", 0)});
  ASSERT_EQ(0, Current(e, 0));
  const struct {
    int32_t target;
    double duration;
  } cases[] = {{0, 50}, {1, 60}, {-1, 50}, {-3, 50}, {-5, 50}, {-50, 50}, {-4, 60}, {-2, 60}};
  for (const auto& c : cases) EXPECT_NEAR(c.duration, Duration(e, c.target), 0.05) << c.target;
  // Seeking operations: the position is list time. 55 s into the list is 5 s into item 1.
  Ok(e, "PlaylistItemPlay", {Id(), I("TargetID", -1), D("Position", 55)});
  EXPECT_EQ(1, Current(e, 0));
  Ok(e, "PlaylistItemCue", {Id(), I("TargetID", -1)});
  EXPECT_THAT(Str(e.Call("PlaylistStateGet", {Id()})), testing::StartsWith(" State=2 Count=2 "));
  EXPECT_EQ(0, Current(e, 0));
  Ok(e, "PlaylistClose", {Id()});
}

// Items made from what a caller passes and added to the playlist: the current and next item they
// become, the opening of a closed first item, commands that never become next, files added
// without opening, and the "playlist_add" event.
#include <string>
#include <vector>

#include <thread>

#include "CoVxPlaylist.h"
#include "LogCapture.h"
#include "PauseGate.h"
#include "ItemFakes.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using item_test::FakeInner;
using item_test::FakePlugin;
using item_test::ItemOn;

class PlaylistAddTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CComObject<CCoVxPlaylist>* made = nullptr;
    ASSERT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
    playlist = made;
    playlist->m_pXMLProps.Peek()->NodeGetByPath(object, u"object", true);
    object.Peek()->AttrBoolSet(u"on_event.sync", true, true);
    sink = FakePlugin::Make();
    ASSERT_HR(S_OK, playlist->ObjectCallbackSet(sink, 0));
  }
  void TearDown() override {
    if (playlist) playlist->ObjectClose();
    playlist.Release();
    PrivateEnvTest::TearDown();
  }
  // An item around a recording object in `state` that starts with `start`.
  CComPtr<CCoVxItem> Wrap(eVxState state, HRESULT start = S_OK) {
    CComPtr<FakeInner> inner = FakeInner::Make();
    inner->file = false;
    inner->state = state;
    inner->startResult = start;
    inners.push_back(inner);
    CCoVxItem* made = nullptr;
    EXPECT_HR(S_OK, playlist->CreateVxItem(static_cast<IVxObject*>(inner.p), nullptr, nullptr, false, &made));
    CComPtr<CCoVxItem> item;
    item.Attach(made);
    return item;
  }
  LONG Add(CCoVxItem* item, LONG at = -1) {
    EXPECT_HR(S_OK, playlist->PlaylistAdd_I(item, &at));
    return at;
  }
  bool Is(CVxItemRef& ref, CCoVxItem* item) { return ref.IsEqualObject(item); }

  CComPtr<CCoVxPlaylist> playlist;
  XMLNodePtr object;
  CComPtr<FakePlugin> sink;
  std::vector<CComPtr<FakeInner>> inners;
};

TEST_F(PlaylistAddTest, FirstOpenItemIsCurrentAndTheFollowingOneNext) {
  CComPtr<CCoVxItem> first = Wrap(eVxS_Stopped), second = Wrap(eVxS_Stopped), third = Wrap(eVxS_Stopped);
  EXPECT_EQ(1, inners[0]->objectStarts);  // a wrapped object is started when it is made
  EXPECT_EQ(0, Add(first));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), first));
  EXPECT_TRUE(playlist->NextItem_I().IsEmpty());
  EXPECT_EQ(1, Add(second));
  EXPECT_TRUE(Is(playlist->NextItem_I(), second));
  EXPECT_EQ(2, Add(third));  // not right after the current item: only re-timed
  EXPECT_TRUE(Is(playlist->NextItem_I(), second));
  EXPECT_EQ(1, Add(Wrap(eVxS_Stopped), 1));  // inserted right after the current one
  EXPECT_FALSE(Is(playlist->NextItem_I(), second));
  EXPECT_EQ(u"4", [&] {
    CComBSTR text;
    PropsGetStr(playlist->StatNodeGet(u"stat"), u"playlist.items", text);
    return std::u16string(text.m_str ? text.m_str : u"");
  }());
  const std::vector<std::u16string> expect = {u"playlist_add(-1)", u"playlist_add(-1)", u"playlist_add(-1)",
                                              u"playlist_add(1)"};
  EXPECT_EQ(expect, sink->events);
}

// Played backwards, the item that follows the current one is the one before it.
TEST_F(PlaylistAddTest, PlayingBackwardsAnItemAddedBeforeTheCurrentIsNext) {
  ASSERT_HR(S_OK, playlist->FileRateSet(-1.0));
  ASSERT_EQ(-1.0, playlist->RateGet_I());
  CComPtr<CCoVxItem> first = Wrap(eVxS_Stopped), last = Wrap(eVxS_Stopped), before = Wrap(eVxS_Stopped);
  Add(first);
  Add(last);  // after the current one: forwards it would be the next item
  EXPECT_EQ(0, Add(before, 0));
  EXPECT_TRUE(Is(playlist->NextItem_I(), before));
}

TEST_F(PlaylistAddTest, AClosedFirstItemIsOpenedThenCurrent) {
  CComPtr<FakeInner> inner = FakeInner::Make();  // a file whose state reads as closed
  inner->startResult = S_OK;
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, playlist->CreateVxItem(static_cast<IVxObject*>(inner.p), nullptr, nullptr, false, &made));
  CComPtr<CCoVxItem> closed;
  closed.Attach(made);
  EXPECT_EQ(0, inner->starts);
  Add(closed);
  EXPECT_EQ(1, inner->starts);  // its file was started when it was opened as current
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), closed));
}

TEST_F(PlaylistAddTest, AFailingOpenLeavesNoCurrentItemAndTellsIt) {
  CComPtr<FakeInner> inner = FakeInner::Make();  // no file to start
  inner->file = false;
  inner->state = eVxS_Closed;
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, CCoVxItem::CreateItem_I(static_cast<IVxObject*>(inner.p), nullptr, &made));
  CComPtr<CCoVxItem> item;
  item.Attach(made);
  inner->startResult = E_FAIL;
  Add(item);
  EXPECT_TRUE(playlist->CurrentItem_I().IsEmpty());
  const std::vector<std::u16string> expect = {u"file-open(error)", u"playlist_add(-1)"};
  EXPECT_EQ(expect, sink->events);
}

TEST_F(PlaylistAddTest, ACommandNeverBecomesNext) {
  CComPtr<CCoVxItem> first = Wrap(eVxS_Stopped);
  Add(first);
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, CCoVxItem::CreateItem_I(nullptr, nullptr, &made));
  CComPtr<CCoVxItem> command;
  command.Attach(made);
  ASSERT_TRUE(command->IsCommand());
  Add(command);
  EXPECT_TRUE(playlist->NextItem_I().IsEmpty());
  EXPECT_EQ(2u, playlist->List_I().Count());
}

TEST_F(PlaylistAddTest, AStartFailureOfAWrappedObjectIsTheResult) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  inner->startResult = E_ACCESSDENIED;
  CCoVxItem* made = nullptr;
  EXPECT_HR(E_ACCESSDENIED, playlist->CreateVxItem(static_cast<IVxObject*>(inner.p), nullptr, nullptr, false, &made));
  EXPECT_EQ(nullptr, made);
}

// The caller's object stays the caller's: the list's close lets go of it, and closes its own.
TEST_F(PlaylistAddTest, ClosingTheListLetsGoOfAnExternalObjectUnclosed) {
  CComPtr<FakeInner> external = FakeInner::Make(), own = FakeInner::Make();
  for (const auto& [inner, param] : {std::pair{external, u"external_object=true"}, std::pair{own, u""}}) {
    inner->file = false;
    inner->state = eVxS_Stopped;
    inner->startResult = S_OK;
    CCoVxItem* made = nullptr;
    ASSERT_HR(S_OK, playlist->CreateVxItem(static_cast<IVxObject*>(inner.p), nullptr, CComBSTR(param), false, &made));
    CComPtr<CCoVxItem> item;
    item.Attach(made);
    Add(item);
  }
  ASSERT_HR(S_OK, playlist->ObjectClose());
  EXPECT_EQ(0, external->objectCloses);
  EXPECT_EQ(0, external->closes);
  EXPECT_EQ(1, own->objectCloses + own->closes);
}

TEST_F(PlaylistAddTest, AFileIsAddedWithoutOpeningWhenNotCheckedAtAdd) {
  const std::string clip = (Dir() / "clip.mp4").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -pix_fmt "
                                        "yuv420p '" + clip + "'"));
  const std::u16string path(clip.begin(), clip.end());
  for (bool check : {false, true}) {
    object.Peek()->AttrBoolSet(u"file.check_at_add", check, true);
    CCoVxItem* made = nullptr;
    ASSERT_HR(S_OK, playlist->CreateVxItem(nullptr, CComBSTR(path.c_str()), nullptr, false, &made));
    CComPtr<CCoVxItem> item;
    item.Attach(made);
    CComPtr<IVxObject> inner = item->Inner();
    eVxState state = eVxS_Error;
    ASSERT_HR(S_OK, inner->ObjectStateGet(&state));
    EXPECT_EQ(check ? eVxS_Stopped : eVxS_Closed, state) << check;
    inner->ObjectClose();
  }
}

}  // namespace

namespace {

class PlaylistTaskTest : public PlaylistAddTest {
 protected:
  // An item around a file-like recording object, in the list.
  CComPtr<CCoVxItem> Listed(bool live = false) {
    CComPtr<FakeInner> inner = FakeInner::Make();
    inner->objectI = true;
    inner->device = live;
    inners.push_back(inner);
    CCoVxItem* made = nullptr;
    EXPECT_HR(S_OK, CCoVxItem::CreateItem_I(static_cast<IVxObject*>(inner.p), nullptr, &made));
    CComPtr<CCoVxItem> item;
    item.Attach(made);
    CRWSynchroLock lock(playlist->List_I().Lock(), true);
    playlist->List_I().Items().push_back(CVxItemRef(item.p));
    return item;
  }
  // Waits (bounded) until `done` holds.
  template <class F>
  static bool Eventually(F done) {
    for (int i = 0; i < 1000 && !done(); ++i) Sleep(10);
    return done();
  }
};

TEST_F(PlaylistTaskTest, AllItemsFailingToOpenRaiseOneErrorEach) {
  std::vector<CComPtr<CCoVxItem>> items;
  for (int i = 0; i < 3; ++i) {
    items.push_back(Listed());
    inners.back()->file = false;  // nothing to start
    inners.back()->objectI = false;
    inners.back()->state = eVxS_Closed;  // a source that does not run
  }
  EXPECT_TRUE(playlist->InitItem_I(CVxItemRef(items[0].p), true, 0).IsEmpty());
  const std::vector<std::u16string> expect(3, u"file-open(error)");
  EXPECT_EQ(expect, sink->events);
}

TEST_F(PlaylistTaskTest, UnusedItemsAreClosedLiveOnesStoppedAndKeptOpenWithInitNext2) {
  CComPtr<CCoVxItem> current = Listed(), file = Listed(), live = Listed(true);
  playlist->CurrentItem_I().Set(current);
  EXPECT_FALSE(playlist->CloseUnused(CVxItemRef(current.p), u"test", false));  // the current one stays
  playlist->CloseItems_I(CVxItemRef(file.p), CVxItemRef(live.p));
  EXPECT_TRUE(Eventually([&] { return inners[1]->closes == 1 && inners[2]->stops == 1; }));
  EXPECT_EQ(0, inners[2]->closes);  // a live item is only stopped

  object.Peek()->AttrIntSet(u"playlist.init_next", 2, true);  // items are kept open
  EXPECT_FALSE(playlist->CloseUnused(CVxItemRef(file.p), u"test", false));
  playlist->CloseItems_I(CVxItemRef(file.p), CVxItemRef());
  playlist->TasksReset_I();  // a close task, had one been started, has finished
  EXPECT_EQ(1, inners[1]->closes);
  playlist->m_pXMLProps.Peek()->AttrBoolSet(u"dynamic", true, true);  // unless the list is dynamic
  playlist->CloseItems_I(CVxItemRef(file.p), CVxItemRef());
  EXPECT_TRUE(Eventually([&] { return inners[1]->closes == 2; }));
  playlist->CurrentItem_I().Set(nullptr);
}

// The next item is prepared where it is still next; one that is neither current nor next any more
// is closed instead, and a later item that opens in place of a failing one becomes the next item.
TEST_F(PlaylistTaskTest, InitNextPreparesTheNextItemClosesAStrayOneAndTakesTheOneOpenedInstead) {
  CComPtr<CCoVxItem> current = Listed(), failing = Listed(), good = Listed(), stray = Listed();
  inners[1]->file = false;  // nothing to start
  inners[1]->objectI = false;
  inners[1]->state = eVxS_Closed;
  playlist->CurrentItem_I().Set(current);
  playlist->NextItem_I().Set(good);
  EXPECT_TRUE(playlist->InitNext(CVxItemRef(good.p)));
  EXPECT_EQ(0, inners[2]->closes);
  EXPECT_TRUE(playlist->InitNext(CVxItemRef(current.p))) << "the current item is left as it is";
  EXPECT_EQ(0, inners[0]->closes);

  EXPECT_FALSE(playlist->InitNext(CVxItemRef(stray.p)));
  EXPECT_EQ(1, inners[3]->closes) << "neither current nor next: closed, not prepared";

  playlist->NextItem_I().Set(failing);
  EXPECT_TRUE(playlist->InitNext(CVxItemRef(failing.p)));
  EXPECT_TRUE(playlist->NextItem_I().IsEqualObject(good.p)) << "the item opened in its place";
  const std::vector<std::u16string> error = {u"file-open(error)"};
  EXPECT_EQ(error, sink->events);

  object.Peek()->AttrBoolSet(u"playlist.init_next", false, true);  // no preparation: the next one closes
  EXPECT_FALSE(playlist->InitNext(CVxItemRef(good.p)));
  EXPECT_EQ(1, inners[2]->closes);
  playlist->NextItem_I().Set(nullptr);
  playlist->CurrentItem_I().Set(nullptr);
}

TEST_F(PlaylistTaskTest, TheLastReferenceDroppedByACloseTaskEndsWithoutHang) {
  CComPtr<CCoVxItem> item = Listed();
  playlist->CloseItems_I(CVxItemRef(item.p), CVxItemRef());
  playlist->ObjectClose();
  playlist.Release();  // the task may now hold the last reference
  auto others = [&] {
    item.p->AddRef();
    return item.p->Release() == 1;  // the list and the task have let go
  };
  EXPECT_TRUE(Eventually(others));
  EXPECT_EQ(1, inners[0]->closes);
}

}  // namespace

namespace {

class PlaylistSwitchTest : public PlaylistTaskTest {
 protected:
  void SetUp() override {
    PlaylistTaskTest::SetUp();
    ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  }
  CComPtr<CCoVxItem> File(double in = 1, double duration = 10) {
    CComPtr<CCoVxItem> item = Listed();
    inners.back()->in = in;
    inners.back()->duration = duration;
    return item;
  }
};

TEST_F(PlaylistSwitchTest, TheCurrentItemIsPositionedNotReopened) {
  CComPtr<CCoVxItem> a = File(1), b = File();
  playlist->CurrentItem_I().Set(a);
  ASSERT_HR(S_OK, playlist->SwitchToFile(CVxItemRef(a.p), CVxItemRef(), false, 2.0, u"test"));
  EXPECT_DOUBLE_EQ(3.0, inners[0]->pos);  // in point + 2 s
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), a));
  EXPECT_EQ(0, inners[0]->starts);
  EXPECT_EQ(S_FALSE, playlist->PlaylistPosSet_I(CVxItemRef(a.p), -1));  // made current: it is already
  CComPtr<CCoVxItem> stranger = ItemOn(static_cast<IVxObject*>(FakeInner::Make().p), nullptr);
  EXPECT_HR(static_cast<HRESULT>(0x80070585), playlist->PlaylistPosSet_I(CVxItemRef(stranger.p), 0));
}

// An item with a scheduled start under "stop" or "pause-out" is not switched to; "stop" does not
// stop a list without a background item (it pauses it, the same as "pause-out").
TEST_F(PlaylistSwitchTest, AWaitStartThatHoldsPausesAListWithoutBackground) {
  for (const char16_t* action : {u"stop", u"pause-out"}) {
    SCOPED_TRACE(action == std::u16string(u"stop") ? "stop" : "pause-out");
    CComPtr<CCoVxItem> a = File(), b = File();
    playlist->CurrentItem_I().Set(a);
    b->StartSet(eVxST_Specified, 0);
    b->Props().Peek()->AttrStringSet(u"schedule_waitstart", action, true);
    sink->events.clear();
    EXPECT_EQ(1, playlist->ScheduleWaitStart_I(CVxItemRef(b.p), false, -1.0, u"test"));
    EXPECT_TRUE(Is(playlist->CurrentItem_I(), a));
    for (const std::u16string& event : sink->events) EXPECT_NE(0u, event.rfind(u"stop", 0));  // not stopped
  }
}

// The "next" of on-screen graphics: the current item's media break still ahead comes before the
// next item; once the item has passed it, the next item is upcoming again.
TEST_F(PlaylistSwitchTest, TheUpcomingItemIsTheBreakStillAheadElseTheNextItem) {
  CComPtr<CCoVxItem> a = File(1, 10), b = File();
  playlist->CurrentItem_I().Set(a);
  playlist->NextItem_I().Set(b);
  CComPtr<FakeInner> clip = FakeInner::Make();
  CComPtr<IVxItem> brk;
  ASSERT_HR(S_OK, a->BreaksAdd(5.0, static_cast<IVxObject*>(clip.p), nullptr, nullptr, &brk));
  struct Case {
    double position;  // of the current item's media, seconds
    bool breakAhead;
  } cases[] = {{1.0, true}, {6.0, true}, {8.0, false}};  // the break sits at in point + 5 = 6 s
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    ASSERT_HR(S_OK, a->FilePosSet_I(c.position, true));
    const CVxItemRef upcoming = playlist->UpcomingItemGet_I();
    if (c.breakAhead)
      EXPECT_TRUE(upcoming.IsEqualObject(brk.p));
    else
      EXPECT_TRUE(upcoming.IsEqualObject(b.p));
  }
}

// While a break plays, the upcoming item is the break that follows it within one frame, and
// without one the item the break returns to.
TEST_F(PlaylistSwitchTest, DuringABreakTheAdjacentBreakElseTheItemIsUpcoming) {
  CComPtr<CCoVxItem> a = File(1, 10), b = File();
  playlist->CurrentItem_I().Set(a);
  playlist->NextItem_I().Set(b);
  CComPtr<FakeInner> first = FakeInner::Make(), second = FakeInner::Make();
  CComPtr<IVxItem> playing, adjacent;
  ASSERT_HR(S_OK, a->BreaksAdd(5.0, static_cast<IVxObject*>(first.p), nullptr, nullptr, &playing));
  ASSERT_TRUE(a->Breaks_SetActive(CVxItemRef(static_cast<CCoVxItem*>(playing.p))));
  EXPECT_TRUE(playlist->UpcomingItemGet_I().IsEqualObject(a.p));
  ASSERT_HR(S_OK, a->BreaksAdd(5.01, static_cast<IVxObject*>(second.p), nullptr, nullptr, &adjacent));
  EXPECT_TRUE(playlist->UpcomingItemGet_I().IsEqualObject(adjacent.p));
}

// An item whose break plays from its start is switched to with that break entered.
TEST_F(PlaylistSwitchTest, AWaitStartSwitchEntersTheBreakAtTheItemsStart) {
  CComPtr<CCoVxItem> a = File(), b = File(0, 10);
  playlist->CurrentItem_I().Set(a);
  CComPtr<FakeInner> clip = FakeInner::Make();
  clip->duration = 3;
  CComPtr<IVxItem> opening;
  ASSERT_HR(S_OK, b->BreaksAdd(0.0, static_cast<IVxObject*>(clip.p), nullptr, nullptr, &opening));
  ASSERT_HR(S_OK, playlist->ScheduleWaitStart_I(CVxItemRef(b.p), false, -1.0, u"test"));
  EXPECT_TRUE(playlist->CurrentItem_I().IsEqualObject(b.p));
  EXPECT_TRUE(b->Breaks_CurrentMediaGet().IsEqualObject(opening.p));
}

TEST_F(PlaylistSwitchTest, ATwoItemLoopRewindsTheItemLeft) {
  CComPtr<CCoVxItem> a = File(1), b = File(0);
  playlist->CurrentItem_I().Set(a);
  inners[0]->pos = 7;
  ASSERT_HR(S_OK, playlist->SwitchToFile(CVxItemRef(b.p), CVxItemRef(), false, -1.0, u"test"));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), b));
  EXPECT_TRUE(Is(playlist->NextItem_I(), a));
  EXPECT_EQ(1, inners[1]->starts);  // the new item was opened once
  EXPECT_EQ(0, inners[0]->starts);  // the old one is rewound for its next turn, not reopened
  EXPECT_DOUBLE_EQ(1.0, inners[0]->pos);
  playlist->TasksReset_I();  // the switch's tasks have finished
  EXPECT_EQ(0, inners[0]->closes);
}

TEST_F(PlaylistSwitchTest, ADynamicListDropsTheItemLeft) {
  playlist->m_pXMLProps.Peek()->AttrBoolSet(u"dynamic", true, true);
  CComPtr<CCoVxItem> a = File(), b = File(), c = File();
  playlist->CurrentItem_I().Set(a);
  ASSERT_HR(S_OK, playlist->SwitchToFile(CVxItemRef(b.p), CVxItemRef(), false, -1.0, u"test"));
  EXPECT_EQ(2u, playlist->List_I().Count());
  EXPECT_EQ(-1, playlist->List_I().ItemIndexGet_I(CVxItemRef(a.p)));
  EXPECT_TRUE(Is(playlist->NextItem_I(), c));
  EXPECT_TRUE(Eventually([&] { return inners[0]->closes == 1; }));
  EXPECT_TRUE(Eventually([&] { return inners[2]->starts == 1; }));  // the next item is prepared
}

TEST_F(PlaylistSwitchTest, NothingOpensGivesEFail) {
  CComPtr<CCoVxItem> a = Listed(), b = Listed();
  for (auto& inner : inners) {
    inner->file = false;
    inner->objectI = false;
    inner->state = eVxS_Closed;
  }
  EXPECT_HR(E_FAIL, playlist->SwitchToFile(CVxItemRef(a.p), CVxItemRef(), false, -1.0, u"test"));
  EXPECT_TRUE(playlist->CurrentItem_I().IsEmpty());
  EXPECT_EQ(2u, sink->events.size());
}

}  // namespace

namespace {

TEST_F(PlaylistSwitchTest, ALoginInAnAddressIsNotLoggedInClear) {
  corvane::test::LogCapture log;
  object.Peek()->AttrBoolSet(u"file.check_at_add", false, true);
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, playlist->CreateVxItem(nullptr, CComBSTR(u"rtsp://user:secret@127.0.0.1:9/live"),
                                         CComBSTR(u"url=rtsp://user:secret@127.0.0.1:9/b"), false, &made));
  CComPtr<CCoVxItem> item;
  item.Attach(made);
  ASSERT_FALSE(log.Matching(u"IVxPlaylistImpl2::CreateVxItem(").empty());
  EXPECT_TRUE(log.Matching(u"secret").empty());
  item->Inner()->ObjectClose();
}

TEST_F(PlaylistSwitchTest, APreparationDelayIsWaitedOutFirst) {
  corvane::test::LogCapture log;
  object.Peek()->AttrIntSet(u"playlist.init_next_delay", 100, true);
  play_test::PauseGate delay(playlist, 100, true);  // the delay lasts until the test ends it
  CComPtr<CCoVxItem> a = File();
  playlist->NextTaskStart_I(CVxItemRef(a.p));
  ASSERT_TRUE(delay.Seen()) << "the preparation pauses for the delay";
  EXPECT_EQ(0, inners[0]->starts);  // still waiting
  EXPECT_TRUE(log.Matching(u"DELAY DONE").empty());
  delay.Release();
  EXPECT_TRUE(Eventually([&] { return inners[0]->starts == 1; }));
  EXPECT_EQ(1u, log.Matching(u"DELAY DONE").size());
  playlist->TasksReset_I();
}

TEST_F(PlaylistSwitchTest, AddsAndSwitchesFromFourThreads) {
  // The fakes record without locks: only calls that leave them alone run on several threads
  // (no internal interface to close through, no formats to hand over).
  for (int i = 0; i < 4; ++i) File();
  playlist->CurrentItem_I().Set(Listed());
  for (auto& inner : inners) inner->objectI = false;
  ASSERT_HR(S_OK, playlist->ObjectCallbackSet(nullptr, 0));  // the recording sink is not thread-safe
  std::vector<CComPtr<CCoVxItem>> made(inners.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 25; ++i) {
        if ((i + t) % 2 == 0) {
          CComPtr<FakeInner> inner = FakeInner::Make();
          inner->duration = 5;
          CCoVxItem* item = nullptr;
          if (SUCCEEDED(CCoVxItem::CreateItem_I(static_cast<IVxObject*>(inner.p), nullptr, &item))) {
            LONG at = -1;
            playlist->PlaylistAdd_I(item, &at);
            item->Release();
          }
        } else {
          CVxItemRef target;
          {
            CRWSynchroLock lock(playlist->List_I().Lock(), false);
            auto& items = playlist->List_I().Items();
            if (!items.empty()) target = items[static_cast<size_t>(i * 7 + t) % items.size()];
          }
          if (!target.IsEmpty()) playlist->SwitchToFile(target, CVxItemRef(), false, -1.0, u"stress");
        }
      }
      CoUninitialize();
    });
  for (auto& thread : threads) thread.join();
  CRWSynchroLock lock(playlist->List_I().Lock(), false);
  EXPECT_EQ(55u, playlist->List_I().Count());  // 5 listed and 50 added
  EXPECT_FALSE(playlist->CurrentItem_I().IsEmpty());
  EXPECT_FALSE(playlist->CurrentItem_I().IsEqualObject(playlist->NextItem_I()));
}

}  // namespace

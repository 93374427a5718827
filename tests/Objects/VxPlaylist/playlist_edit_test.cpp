// Editing the list while it plays (ranges removed, an item removed wherever it stands, elements
// moved), the background item, the position queries and the list as one file, on recording items.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxModule.h"
#include "FakeListTest.h"
#include "LogCapture.h"
#include "PauseGate.h"

namespace {

using namespace play_test;
// Wrapped Win32 error, expected when an index lies outside the list. An index equal to the count
// already gets it.
constexpr HRESULT kNoSuchIndex = static_cast<HRESULT>(0x80070585);
// Expected from a removal on an empty list, whether it goes by index or by item.
constexpr HRESULT kEmptyList = static_cast<HRESULT>(0x800710D2);
// Same value as HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); here it means that the item to remove
// stands nowhere in the list.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);

// Fixture that keeps its own references to the items it made. An item removed from the list
// therefore stays alive and can still be compared with the current or next one.
class EditTest : public FakeListTest {
 protected:
  // Items named "0", "1", ... of `seconds` each.
  void Fill(int count, double seconds = 10) {
    // A name is one character counted up from '0', so the names stay digits for a count of up to
    // 10. Entry i of items is the item named i, wherever the list later moves it.
    for (int i = 0; i < count; ++i) items.push_back(Item(std::u16string(1, static_cast<char16_t>(u'0' + i)).c_str(), seconds));
  }
  // The names of the listed items in order.
  std::u16string Names() {
    std::u16string out;
    for (const CVxItemRef& ref : playlist->List_I().Items()) {
      CComBSTR name;
      ref.Peek()->FileNameGet(&name.m_str);
      // An item without a name shows up as "?", so it still takes its place in the string and the
      // order of the others stays readable.
      out += name.m_str ? name.m_str : u"?";
    }
    return out;
  }
  std::u16string NameOf(CVxItemRef& ref) {
    if (ref.IsEmpty()) return u"<none>";
    CComBSTR name;
    ref.Peek()->FileNameGet(&name.m_str);
    return name.m_str ? name.m_str : u"";
  }
  // The index counts in order of creation, not in list positions: after a removal or a move,
  // Face(2) is still the item named "2".
  IVxItem* Face(size_t i) { return static_cast<IVxItem*>(items[i].p); }
  std::vector<CComPtr<CCoVxItem>> items;
};

// The second argument says how many more elements go, after the index if positive and before it if
// negative. With ten elements, (2, -5) would reach back to -3 and is held at 0, giving [0..2]; (8,
// 5) would reach 13 and is held at 9, giving [8..9]. Index -1 is the last element, so (-1, -2)
// gives [7..9]. The pair (0, -1) stands apart: it takes the whole list, not [0..0].
TEST_F(EditTest, RangesCountFromEitherEndAndAreClamped) {
  struct Case {
    LONG index, extra;
    const char16_t* left;
    const char16_t* param;
  } cases[] = {
      {-1, 0, u"012345678", u"[9..9]"}, {-1, -2, u"0123456", u"[7..9]"}, {2, -5, u"3456789", u"[0..2]"},
      {8, 5, u"01234567", u"[8..9]"},   {0, -1, u"", u"[0..9]"},         {3, 1, u"01256789", u"[3..4]"},
  };
  for (const Case& c : cases) {
    // Every row starts from a fresh list of ten. The current and next items are emptied as well,
    // so no item of the previous row is left in either place when the range is removed.
    playlist->List_I().Items().clear();
    playlist->CurrentItem_I() = CVxItemRef();
    playlist->NextItem_I() = CVxItemRef();
    items.clear();
    Fill(10);
    // The recorded events pile up over the rows, so the row is checked by one more event than
    // before and by the text of the last one.
    const size_t before = events->Named(u"playlist_remove").size();
    EXPECT_HR(S_OK, playlist->PlaylistRemoveByIndex(c.index, c.extra)) << (&c - cases);
    EXPECT_EQ(c.left, Names()) << (&c - cases);
    const std::vector<std::u16string> removed = events->Named(u"playlist_remove");
    ASSERT_EQ(before + 1, removed.size());
    EXPECT_EQ(std::u16string(u"playlist_remove(") + c.param + u")", removed.back());
  }
  // The last row leaves eight elements, so the list is emptied by hand. Taking "everything" out of
  // an empty list is then a success with nothing done, S_FALSE, while naming an element or an item
  // is an error.
  playlist->List_I().Items().clear();
  playlist->CurrentItem_I() = CVxItemRef();
  EXPECT_HR(S_FALSE, playlist->PlaylistRemoveByIndex(0, -1)) << "nothing to remove";
  EXPECT_HR(kEmptyList, playlist->PlaylistRemoveByIndex(0, 0));
  EXPECT_HR(kEmptyList, playlist->PlaylistRemove(nullptr));
}

TEST_F(EditTest, RemovingThePlayingItemHandsOverOrStops) {
  Fill(3);
  Start();
  ASSERT_TRUE(Is(playlist->CurrentItem_I(), items[0]));
  // The list is now "1", "2": the item that followed takes over as current while the list keeps
  // running, and the one after it is prepared as next.
  ASSERT_HR(S_OK, playlist->PlaylistRemoveByIndex(0, 0));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), items[1])) << "the following element plays";
  EXPECT_EQ(eVxS_Running, State());
  EXPECT_TRUE(Is(playlist->NextItem_I(), items[2]));

  // The last element playing: with loop the one now last takes over.
  ASSERT_HR(S_OK, playlist->PlaylistPosSet(1, 0, 0));
  ASSERT_TRUE(Is(playlist->CurrentItem_I(), items[2]));
  Set(u"loop", u"true");
  // Appended to the list but not to items, so the list is "1", "2", "3" while items still ends
  // with "2".
  Item(u"3");
  ASSERT_HR(S_OK, playlist->PlaylistPosSet(2, 0, 0));
  // The playing "3" goes and nothing follows it. Loop does not lead back to the first element
  // here: "2", now last at index 1, becomes current.
  ASSERT_HR(S_OK, playlist->PlaylistRemoveByIndex(-1, 0));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), items[2])) << "the element now last";

  // Without loop the list stops: "playlist_remove", then "EOL" before and after the streams end.
  Set(u"loop", u"false");
  ASSERT_HR(S_OK, playlist->PlaylistPosSet(1, 0, 0));
  // Marks where the events of this removal begin, since earlier steps have recorded removals of
  // their own.
  const size_t seen = events->Events().size();
  // The list is "1", "2" with "2" playing, so again nothing follows; without loop no item takes
  // over and the current one ends up empty.
  ASSERT_HR(S_OK, playlist->PlaylistRemoveByIndex(1, 0));
  EXPECT_TRUE(playlist->CurrentItem_I().IsEmpty());
  EXPECT_EQ(eVxS_Stopped, State());
  std::vector<std::u16string> after;
  const std::vector<Event> all = events->Events();
  for (size_t i = seen; i < all.size(); ++i)
    if (all[i].name == u"playlist_remove" || all[i].name == u"EOL") after.push_back(all[i].Text());
  // The order matters, not just the presence: the removal is reported first, then both EOL events,
  // which carry no parameter. Events with other names may stand between them and are left out of
  // the comparison.
  EXPECT_EQ((std::vector<std::u16string>{u"playlist_remove([1..1])", u"EOL((null))", u"EOL((null))"}), after);
}

TEST_F(EditTest, RemovingThePreparedNextItemPreparesTheOneAfterTheCurrent) {
  Fill(4);
  Start();
  ASSERT_TRUE(Is(playlist->NextItem_I(), items[1]));
  // The current item is untouched by this removal; only the prepared one is gone, so "2", which
  // now follows "0", has to be prepared in its place.
  ASSERT_HR(S_OK, playlist->PlaylistRemove(Face(1)));
  EXPECT_TRUE(Is(playlist->NextItem_I(), items[2]));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), items[0]));
  EXPECT_EQ(u"023", Names());
  // A removal by item reports the item's name, where a removal by index reports a range such as
  // [1..1].
  EXPECT_EQ(u"playlist_remove(1)", events->Named(u"playlist_remove").back());
}

TEST_F(EditTest, RemoveByItemTakesEveryPlaceItStandsAndNothingElse) {
  Fill(3);
  LONG at = -1;
  // With -1 as the position the same item is appended a second time, so one item stands at both
  // index 2 and index 3.
  ASSERT_HR(S_OK, playlist->PlaylistAdd_I(items[2], &at));
  ASSERT_EQ(u"0122", Names());
  CComPtr<CCoVxItem> stranger = Item(u"x");
  // Item() listed the stranger at the end, so this first removal succeeds. It makes the second one
  // a removal of an item that was in the list once but is no longer.
  ASSERT_HR(S_OK, playlist->PlaylistRemove(static_cast<IVxItem*>(stranger.p)));
  const size_t before = events->Named(u"playlist_remove").size();
  EXPECT_HR(kNotFound, playlist->PlaylistRemove(static_cast<IVxItem*>(stranger.p))) << "no longer listed";
  EXPECT_EQ(before, events->Named(u"playlist_remove").size()) << "and no event";
  ASSERT_HR(S_OK, playlist->PlaylistRemove(Face(2)));
  EXPECT_EQ(u"01", Names()) << "both places";
  EXPECT_EQ(u"playlist_remove(2)", events->Named(u"playlist_remove").back());
  LONG count = 0;
  EXPECT_HR(S_OK, playlist->PlaylistGetCount(&count, nullptr));
  EXPECT_EQ(2, count);
}

TEST_F(EditTest, ReorderMovesOneElementAndTheNextItemFollows) {
  Fill(5);
  Start();
  // The second argument is a distance, not a target index: a move by 0 changes nothing and answers
  // S_FALSE.
  EXPECT_HR(S_FALSE, playlist->PlaylistReorder(2, 0));
  // The distance is held to the list: "0" moves by 100 but stops at the last place, giving
  // "12340". It is still the current item, so its follower is found by wrapping to "1".
  ASSERT_HR(S_OK, playlist->PlaylistReorder(0, 100));
  EXPECT_EQ(u"12340", Names());
  EXPECT_TRUE(Is(playlist->NextItem_I(), items[1])) << "after the current item, wrapping";
  ASSERT_HR(S_OK, playlist->PlaylistReorder(-1, -1));
  EXPECT_EQ(u"12304", Names());
  // "1" and "2" change places. The current "0" stands at index 3, so "4" at index 4 is its
  // follower now.
  ASSERT_HR(S_OK, playlist->PlaylistReorder(0, 1));
  EXPECT_EQ(u"21304", Names());
  EXPECT_TRUE(Is(playlist->NextItem_I(), items[4]));
  DOUBLE offset = -1;
  // Four elements of 10 s stand before index 4, hence the offset of 40.
  ASSERT_HR(S_OK, playlist->PlaylistGetByIndex(4, &offset, nullptr, nullptr));
  EXPECT_DOUBLE_EQ(40, offset) << "the list is timed again";
}

// A removal that leaves no prepared next item tells the current one that it may rewind fast: its
// inner object, or for a command item the frame factory's global settings; never with
// "experimental.fast_rewind" off or while a next item is prepared.
TEST_F(EditTest, TheFastRewindHintGoesToTheCurrentObjectOrTheFrameFactory) {
  CComQIPtr<IVxProps> global(QvFactory_Get());
  ASSERT_TRUE(global);
  // Reads the hint and sets it back to "false", so each call tells whether a hint came since the
  // previous call on the same object.
  const auto hinted = [&](IVxProps* props) {
    CComBSTR value;
    props->PropsGet(CComBSTR(u"_fast_rewind_"), &value.m_str);
    props->PropsSet(CComBSTR(u"_fast_rewind_"), CComBSTR(u"false"));
    return std::u16string(value.m_str ? value.m_str : u"") == u"true";
  };
  // The factory's settings are shared beyond this playlist, so a hint left there earlier is
  // cleared before the first check.
  hinted(global);
  Fill(4);
  CComPtr<IVxItem> made;
  LONG at = -1;
  ASSERT_HR(S_OK, playlist->PlaylistCommandAdd(CComBSTR(u"stop"), nullptr, nullptr, &at, &made));
  const CVxItemRef command(static_cast<CCoVxItem*>(made.p));
  // The inner object of items[0]. The hint for a file item is looked up here, not on the item.
  IVxProps* file = inners[0];

  // Current and next are set by hand instead of by Start(), so the test decides whether a next
  // item is prepared at the moment of a removal.
  playlist->CurrentItem_I() = CVxItemRef(items[0].p);
  playlist->NextItem_I() = CVxItemRef(items[2].p);
  ASSERT_HR(S_OK, playlist->PlaylistRemoveByIndex(1, 0));
  EXPECT_FALSE(hinted(file)) << "a next item is prepared";
  playlist->NextItem_I() = CVxItemRef();
  // Same removal as before in kind, but with the next item empty: the hint now goes to the current
  // file's inner object and leaves the factory alone.
  ASSERT_HR(S_OK, playlist->PlaylistRemove(Face(2)));
  EXPECT_TRUE(hinted(file)) << "the file item's own settings";
  EXPECT_FALSE(hinted(global));

  playlist->CurrentItem_I() = command;
  ASSERT_HR(S_OK, playlist->PlaylistRemoveByIndex(0, 0));
  EXPECT_TRUE(hinted(global)) << "a command item has no object: the factory takes the hint";
  // The previous check has reset the factory's value, so a "true" found after this point could
  // only come from the removal below.
  Set(u"object::experimental.fast_rewind", u"false");
  Item(u"x");
  // The next item is emptied again after the addition, so that the attribute alone is left to hold
  // the hint back.
  playlist->NextItem_I() = CVxItemRef();
  ASSERT_HR(S_OK, playlist->PlaylistRemoveByIndex(-1, 0));
  EXPECT_FALSE(hinted(global));
}

// Seeks take the edit lock as the edits do: seeks, removals with additions and rewinds from three
// threads all finish, and the list stays whole.
TEST_F(EditTest, SeeksEditsAndRewindsRacingAllFinish) {
  Fill(4);
  Start();
  std::atomic<bool> stop{false};
  std::thread seeker([&] {
    // The result is not checked: between a removal and its addition the list has three elements,
    // and index 3 may not be there.
    for (int i = 0; i < 300; ++i) playlist->PlaylistPosSet(i % 4, 0.5, 0);
  });
  std::thread rewinder([&] {
    // Runs for as long as the seeks and edits do, so rewinds keep asking for the lock during both;
    // the last rewind is dropped before the thread ends.
    while (!stop.load()) {
      playlist->RewindStart_I();
      Sleep(1);
    }
    playlist->RewindDrop_I();
  });
  for (int i = 0; i < 150; ++i) {
    // This thread is the only one that changes the number of elements. The list holds four again
    // at the top of each pass, so i % 4 is a valid index, and the final count must be 4.
    ASSERT_HR(S_OK, playlist->PlaylistRemoveByIndex(i % 4, 0));
    Item(u"n");
  }
  // The seeker ends by itself after 300 seeks, while the rewinder runs until stop is set. Joining
  // the rewinder before setting it would never return.
  seeker.join();
  stop = true;
  rewinder.join();
  LONG count = 0;
  playlist->PlaylistGetCount(&count, nullptr);
  EXPECT_EQ(4, count);
}

// A command that a seek runs (the seek holds the edit lock) starts a rewind and replaces it at once:
// the first rewind, waiting for the lock, gives up instead of holding the seek up for ever.
TEST_F(EditTest, ACommandOfASeekMayReplaceARewindThatWaitsForTheLock) {
  Fill(2);
  corvane::test::LogCapture log;
  // The rewind pauses 1 ms between two tries of the edit lock: its first pause shows it waits.
  PauseGate retries(playlist, 1, false);
  CComPtr<item_test::FakeInner> target = item_test::FakeInner::Make();
  // Runs inside the PlaylistPosSet call below, while that seek holds the edit lock. The first
  // rewind therefore cannot get the lock, and the second start must not wait for the first to
  // finish its work, or the seek would never go on.
  target->onCommand = [&] {
    playlist->RewindStart_I();
    EXPECT_TRUE(retries.Seen()) << "the first rewind now waits for the lock";
    playlist->RewindStart_I();
  };
  CComPtr<IVxItem> command;
  LONG at = -1;
  ASSERT_HR(S_OK, playlist->PlaylistCommandAdd(CComBSTR(u"cue"), nullptr, item_test::Face(target), &at, &command));
  Start();
  // Index 2 is the command, added behind the two files; reaching it runs onCommand.
  playlist->PlaylistPosSet(2, 0, 0);
  EXPECT_EQ(1u, target->handedObjects.size()) << "the command ran once";
  // The replacing rewind is dropped too before the log is read, and one CANCELED line is expected,
  // that of the first.
  playlist->RewindDrop_I();
  EXPECT_EQ(1u, log.Matching(u"- CANCELED (dropped)").size()) << "the waiting rewind gave up";
}

TEST_F(EditTest, WhileABreakPlaysTheCurrentIsTheBreakAndMinusThreeTheElement) {
  Fill(2);
  CComPtr<item_test::FakeInner> clip = item_test::FakeInner::Make();
  clip->duration = 1;
  clip->name = u"brk";
  CComPtr<IVxItem> brk;
  // The break sits 1 s into the second element and lasts 1 s.
  ASSERT_HR(S_OK, items[1]->BreaksAdd(1.0, item_test::Face(clip), nullptr, nullptr, &brk));
  Start();
  ASSERT_HR(S_OK, playlist->PlaylistPosSet(1, 0, 0));
  // 10000000 is 1 s in units of 100 ns, the place of the break in the file. It is turned into a
  // play position, the break there is looked up and then made active by hand, so the test need not
  // play up to it.
  ASSERT_TRUE(items[1]->Breaks_SetActive(items[1]->Breaks_GetByPlaylistPos(items[1]->Breaks_FileToPlayPos(10000000))));
  struct Case {
    LONG index;
    const char16_t* path;
    // While the break is active, -1 gives the break, which has no list offset and answers -1.
    // Index -3 gives the element that holds it, "1", which starts at 10 s. Another negative value,
    // -9, is answered like -1.
    double offset;
  } cases[] = {{-1, u"brk", -1}, {-3, u"1", 10}, {-9, u"brk", -1}};
  for (const Case& c : cases) {
    CComBSTR path;
    // A start value that no row expects, so an offset left unwritten would fail the check.
    double offset = 7;
    ASSERT_HR(S_OK, playlist->PlaylistGetByIndex(c.index, &offset, &path.m_str, nullptr));
    EXPECT_EQ(c.path, std::u16string(path.m_str ? path.m_str : u"")) << c.index;
    EXPECT_DOUBLE_EQ(c.offset, offset) << c.index;
  }
  EXPECT_HR(kNoSuchIndex, playlist->PlaylistGetByIndex(2, nullptr, nullptr, nullptr)) << "index = count";
}

// A break whose file gives an out point of 1e308 s lasts the 1e7 s its held out point leaves: a
// list position inside an element past the break's start lands in the break.
TEST_F(EditTest, AListPositionPastTheStartOfAHugeBreakLandsInTheBreak) {
  Fill(2);
  CComPtr<item_test::FakeInner> clip = BreakClip();
  // In units of 100 ns such a time is far beyond a 64-bit integer, while 1e7 s makes 1e14 units
  // and fits.
  clip->out = 1e308;
  ASSERT_HR(S_OK, items[1]->BreaksAdd(0.0, item_test::Face(clip), nullptr, nullptr, nullptr));
  Start();
  // The break starts at 0, so 5 s into the element is past its start and well before its end at
  // 1e7 s.
  ASSERT_HR(S_OK, playlist->PlaylistPosSet(1, 5, 0));
  CComBSTR path;
  double offset = 7;
  ASSERT_HR(S_OK, playlist->PlaylistGetByIndex(-1, &offset, &path.m_str, nullptr));
  EXPECT_EQ(u"break.mov", std::u16string(path.m_str ? path.m_str : u""));
  EXPECT_DOUBLE_EQ(-1, offset) << "a break has no offset in the list";
}

TEST_F(EditTest, AnEmptyBackgroundPathRemovesTheBackground) {
  Fill(1);
  CComPtr<item_test::FakeInner> inner = item_test::FakeInner::Make();
  inner->name = u"bg";
  inner->startResult = S_OK;
  CComPtr<IVxItem> background;
  // The path given here is kept in the attribute object::background as well; both the query and
  // the attribute are checked, since removing the background has to clear the two together.
  ASSERT_HR(S_OK, playlist->PlaylistBackgroundSet(item_test::Face(inner), CComBSTR(u"bg"), nullptr, &background));
  ASSERT_TRUE(background);
  CComBSTR path, attribute;
  CComPtr<IVxItem> got;
  EXPECT_HR(S_OK, playlist->PlaylistBackgroundGet(&path.m_str, &got));
  // Compared by COM identity, through IUnknown, because two interface pointers to one object need
  // not be equal.
  EXPECT_TRUE(CComPtr<IUnknown>(got).IsEqualObject(background));
  PropsGetStr(playlist->m_pXMLProps, u"object::background", attribute);
  EXPECT_EQ(u"bg", std::u16string(attribute.m_str ? attribute.m_str : u""));

  ASSERT_HR(S_OK, playlist->PlaylistBackgroundSet(nullptr, CComBSTR(u""), nullptr, nullptr));
  // The out parameters are emptied first: the query is then seen to leave them null, and no
  // earlier string or reference is overwritten without being freed.
  path.Empty();
  got.Release();
  EXPECT_HR(S_FALSE, playlist->PlaylistBackgroundGet(&path.m_str, &got));
  EXPECT_FALSE(path.m_str);
  EXPECT_FALSE(got);
  attribute.Empty();
  PropsGetStr(playlist->m_pXMLProps, u"object::background", attribute);
  EXPECT_EQ(u"", std::u16string(attribute.m_str ? attribute.m_str : u""));
}

// Offsets count from the in point at 10 s, not from the start of the list. An offset of 15 is list
// time 25, which is 5 s into the element at index 2. An offset of 20 is list time 30, the end
// itself, and -11 is list time -1; both are refused.
TEST_F(EditTest, TheItemAtAListOffsetFromTheInPoint) {
  Fill(3);
  LONG at = -1;
  ASSERT_HR(S_OK, playlist->PlaylistCommandAdd(CComBSTR(u"stop"), nullptr, nullptr, &at, nullptr));
  Set(u"in", u"10");
  struct Case {
    double offset;
    HRESULT result;
    LONG index;
    double inItem;
    const char16_t* path;
  } cases[] = {
      {0, S_OK, 1, 0, u"1"},
      {4.5, S_OK, 1, 4.5, u"1"},
      {15, S_OK, 2, 5, u"2"},
      {20, E_INVALIDARG, -1, 0, u""},  // the end of the list (the command item takes no time)
      {-11, E_INVALIDARG, -1, 0, u""},
  };
  for (const Case& c : cases) {
    // The start values of 7 show that a refused offset still writes its outputs: index -1 and time
    // 0.
    LONG index = 7;
    double inItem = 7;
    CComBSTR path;
    EXPECT_HR(c.result, playlist->PlaylistGetByOffset(c.offset, &index, &inItem, &path.m_str, nullptr)) << c.offset;
    EXPECT_EQ(c.index, index) << c.offset;
    EXPECT_DOUBLE_EQ(c.inItem, inItem) << c.offset;
    EXPECT_EQ(c.path, std::u16string(path.m_str ? path.m_str : u"")) << c.offset;
  }
}

TEST_F(EditTest, ListTimeCountsThePassesOfTheList) {
  Fill(3);
  // One pass of the list takes 30 s; an out point at 100 leaves room for further passes.
  Set(u"out", u"100");
  Start();
  // Index -1 makes 45 a time in the whole list: one pass of 30 s, then 15 s, which is 5 s into the
  // element at index 1.
  ASSERT_HR(S_OK, playlist->PlaylistPosSet(-1, 45, 0));
  LONG index = -1, next = -1;
  double inItem = -1, listTime = -1;
  ASSERT_HR(S_OK, playlist->PlaylistPosGet(&index, &next, &inItem, &listTime));
  EXPECT_EQ(1, index);
  EXPECT_EQ(2, next);
  // The time in the item comes from the call itself, so the check covers the sum and not the exact
  // place reached.
  EXPECT_DOUBLE_EQ(30 + 10 + inItem, listTime) << "one pass of 30 s, the element's offset and the time in it";
  ASSERT_HR(S_OK, playlist->PlaylistPosSet(0, 0, 0));
  ASSERT_HR(S_OK, playlist->PlaylistPosGet(&index, nullptr, &inItem, &listTime));
  EXPECT_DOUBLE_EQ(inItem, listTime) << "a seek by index starts the passes again";
  double position = -1;
  ASSERT_HR(S_OK, playlist->FilePosGet(&position));
  EXPECT_DOUBLE_EQ(listTime, position);
}

TEST_F(EditTest, AContainerStartOnlyStartsTheCurrentItemAndPositionsAnother) {
  Fill(3);
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  CComQIPtr<IVxContainer_I> holder(playlist->GetUnknown());
  // Item 0 is already the current one, so it is started where it stands.
  ASSERT_HR(S_OK, holder->ContainerFilePlayStart(Face(0)));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), items[0]));
  EXPECT_EQ(eVxS_Running, State());
  // A position other than 0, so that the 0 found afterwards proves a seek to the item's start.
  inners[2]->pos = 7;
  ASSERT_HR(S_OK, holder->ContainerFilePlayStart(Sender(2)));
  EXPECT_TRUE(Is(playlist->CurrentItem_I(), items[2])) << "found by its inner object";
  EXPECT_DOUBLE_EQ(0, inners[2]->pos) << "positioned at its start";
  EXPECT_EQ(eVxS_Running, State());
}

TEST_F(EditTest, TheListAsOneFile) {
  Fill(2);
  Start();
  // FileInOutSet seeks to a new in point that lies after the list time only.
  struct Case {
    // The new in point is 5 s. A list time of 2 lies before it, so the first item is moved to 5; a
    // list time of 7 already lies inside 5 to 20 and stays.
    double listTime;
    bool seeks;
  } cases[] = {{2, true}, {7, false}};
  for (const Case& c : cases) {
    // Takes back the range set by the previous row, so both rows start without limits and from the
    // first element.
    ASSERT_HR(S_OK, playlist->FileInOutSet(0, 0));
    ASSERT_HR(S_OK, playlist->PlaylistPosSet(0, 0, 0));
    ASSERT_HR(S_OK, SendRun(Sender(0), static_cast<LONGLONG>(c.listTime * 1e7), 1));
    // A mark that no seek leaves behind: a position of 5 afterwards can only come from
    // FileInOutSet.
    inners[0]->pos = -1;
    ASSERT_HR(S_OK, playlist->FileInOutSet(5, 20));
    EXPECT_EQ(c.seeks, inners[0]->pos == 5) << c.listTime;
  }
  double in = 0, out = 0, duration = 0;
  ASSERT_HR(S_OK, playlist->FileInOutGet(&in, &out, &duration));
  // The duration is that of the whole list, two elements of 10 s, not the 15 s between the in and
  // out points.
  EXPECT_EQ((std::vector<double>{5, 20, 20}), (std::vector<double>{in, out, duration}));

  // A seek cancels a timed stop.
  ASSERT_HR(S_OK, playlist->FilePlayStop(5));
  ASSERT_HR(S_OK, playlist->FilePosSet(6, 0));
  double left = -1;
  eVxState state = eVxS_Error;
  playlist->FileStateGet_I(&state, &left);
  EXPECT_LE(left, 0) << "no stop is pending";

  // A mixer item starts a stopped list when it is positioned.
  ASSERT_HR(S_OK, playlist->FilePlayStop(0));
  ASSERT_EQ(eVxS_Stopped, State());
  Set(u"mixer_item", u"true");
  ASSERT_HR(S_OK, playlist->FilePosSet(1, 0));
  EXPECT_EQ(eVxS_Running, State());

  CComBSTR name;
  ASSERT_HR(S_OK, playlist->FileNameGet(&name.m_str));
  EXPECT_EQ(playlist->ChannelIdGet_I(), std::u16string(name.m_str));
}

TEST_F(EditTest, FileNameSetReplacesTheListOnlyWhenTheNewItemIsMade) {
  Fill(2);
  XMLNodePtr object;
  playlist->m_pXMLProps.Peek()->NodeGetByPath(object, u"object", true);
  // With this attribute a missing file fails when its item is made, not later when it should play,
  // which gives FileNameSet an error to stop on before it touches the list.
  object.Peek()->AttrBoolSet(u"file.check_at_add", true, true);
  const std::string missing = (Dir() / "missing.mp4").string();
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            playlist->FileNameSet(CComBSTR(std::u16string(missing.begin(), missing.end()).c_str()), nullptr));
  EXPECT_EQ(u"01", Names()) << "the list stays";
  // Playlist XML is accepted in place of a file name. Now the new item can be made, so the two
  // files give way to a single element.
  ASSERT_HR(S_OK, playlist->FileNameSet(CComBSTR(u"<playlist><command>stop</command></playlist>"), nullptr));
  LONG count = 0;
  playlist->PlaylistGetCount(&count, nullptr);
  EXPECT_EQ(1, count);
}

}  // namespace

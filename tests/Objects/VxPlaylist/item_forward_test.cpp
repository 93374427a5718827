// Calls an item passes to its inner object: the owner first where it handles them for its items,
// names of live and command items, the playlist calls of a nested playlist, the format fallback of
// a packed source, closing, rates and starts.
#include <chrono>
#include <thread>

#include "CoVxItem.h"
#include "FakeLive.h"
#include "ItemFakes.h"
#include "support/Support.h"

namespace {

using item_test::FakeContainer;
using item_test::FakeInner;
using item_test::Attr;
using item_test::Face;
using item_test::ItemOn;

// The owner returns this code to leave a call to the item. With any other answer tried here, the
// owner's result is the item's result and the inner object is not called.
constexpr HRESULT kNotHandled = static_cast<HRESULT>(0x80040203);
// Expected when the kind of the inner object does not fit the call: background calls on a nested
// playlist, or a rate on a live or command item.
constexpr HRESULT kNotForThisItem = static_cast<HRESULT>(0x8007000C);

// Each test puts an item on a fake inner object with ItemOn, with or without a fake owner, makes
// one kind of call, and then reads what the fakes recorded.
class ItemForwardTest : public corvane::test::PrivateEnvTest {};

TEST_F(ItemForwardTest, TheOwnerAnswersFirstUnlessItLeavesTheCallToTheItem) {
  // Each row pairs an item call with the owner method that must receive it. The lambdas capture
  // nothing, so they convert to plain function pointers and one loop body serves every row.
  const struct {
    const char* what;
    HRESULT (*call)(CCoVxItem*);
    const char16_t* ownerCall;
  } cases[] = {
      {"FilePlayStart", [](CCoVxItem* i) { return i->FilePlayStart(); }, u"ContainerFilePlayStart"},
      {"FilePlayPause", [](CCoVxItem* i) { return i->FilePlayPause(1.0); }, u"ContainerFilePlayPause"},
      {"FilePlayStop", [](CCoVxItem* i) { return i->FilePlayStop(1.0); }, u"ContainerFilePlayStop"},
      {"FileStateGet",
       [](CCoVxItem* i) {
         eVxState state{};
         double remaining = 0;
         return i->FileStateGet(&state, &remaining);
       },
       u"ContainerFileStateGet"},
      {"ObjectFrameGet",
       [](CCoVxItem* i) {
         CComPtr<IVxFrame> frame;
         return i->ObjectFrameGet(&frame, nullptr);
       },
       u"ContainerFrameGet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<FakeInner> inner = FakeInner::Make();
    CComPtr<FakeContainer> owner = FakeContainer::Make();
    CComPtr<CCoVxItem> item = ItemOn(Face(inner), owner);
    // This item shares the inner object but has no owner, so its calls show what the inner object
    // alone answers.
    CComPtr<CCoVxItem> alone = ItemOn(Face(inner), nullptr);
    // The inner fake answers these with E_NOTIMPL, but starts (S_OK) and counts them.
    const HRESULT innerAnswer = std::u16string(c.ownerCall) == u"ContainerFilePlayStart" ? S_OK : E_NOTIMPL;

    // S_FALSE differs from both answers the inner fake can give, S_OK and E_NOTIMPL, so getting it
    // back proves that the result came from the owner.
    owner->answer = S_FALSE;
    EXPECT_HR(S_FALSE, c.call(item));
    ASSERT_EQ(1u, owner->calls.size());
    EXPECT_EQ(c.ownerCall, owner->calls[0]);
    EXPECT_EQ(0, inner->starts);

    // The owner now declines, and the same item must give the inner object's answer.
    owner->answer = kNotHandled;
    EXPECT_HR(innerAnswer, c.call(item));
    EXPECT_HR(innerAnswer, c.call(alone));
    // One start comes from the owned item after the owner declined and one from the item without
    // owner. The first round, answered by the owner, added none.
    if (innerAnswer == S_OK) {
      EXPECT_EQ(2, inner->starts);
    }
  }
}

TEST_F(ItemForwardTest, NamesOfLiveAndCommandItems) {
  CComPtr<IVxObject> live;
  ASSERT_HR(S_OK, live.CoCreateInstance(CLSID_TestFakeLive));
  ASSERT_HR(S_OK, live->ObjectNameSet(CComBSTR(u"camera 1")));
  CComPtr<CCoVxItem> item = ItemOn(live, nullptr);
  CComBSTR name;
  ASSERT_HR(S_OK, item->FileNameGet(&name));
  EXPECT_EQ(u"camera 1", std::u16string(name.m_str));

  // A live item splits the two arguments: the name goes to the live object, while the property
  // pairs become attributes of the item's own tree.
  ASSERT_HR(S_OK, item->FileNameSet(CComBSTR(u"camera 2"), CComBSTR(u"device=x y=1")));
  name.Empty();
  ASSERT_HR(S_OK, live->ObjectNameGet(&name));
  EXPECT_EQ(u"camera 2", std::u16string(name.m_str));
  EXPECT_EQ(u"x", Attr(item, u"device"));
  EXPECT_EQ(u"1", Attr(item, u"y"));
  CComQIPtr<IVxProps> record(live);
  CComBSTR calls;
  ASSERT_HR(S_OK, record->PropsGet(CComBSTR(u"_calls"), &calls));
  // The first entry is the test's own call and the second came through the item, so reading the
  // name or setting the pairs renamed nothing.
  EXPECT_EQ(u"ObjectNameSet(camera 1)\nObjectNameSet(camera 2)\n", std::u16string(calls.m_str));

  CComPtr<CCoVxItem> command = ItemOn(nullptr, nullptr);
  name.Empty();
  EXPECT_HR(E_NOINTERFACE, command->FileNameGet(&name));
  // Even the failing call leaves an allocated empty string rather than a null pointer, so a caller
  // may read the name without checking the result first.
  ASSERT_TRUE(name.m_str);
  EXPECT_EQ(u"", std::u16string(name.m_str));
  EXPECT_HR(E_NOINTERFACE, command->FileNameSet(CComBSTR(u"a.mp4"), nullptr));
}

TEST_F(ItemForwardTest, ANestedPlaylistsListChangesTellTheOwnerButItsBackgroundIsOutOfReach) {
  CComPtr<FakeInner> nested = FakeInner::Make();  // a playlist plays as a file too
  nested->playlist = true;
  nested->duration = 20;
  CComPtr<FakeContainer> owner = FakeContainer::Make();
  CComPtr<CCoVxItem> item = ItemOn(Face(nested), owner);
  // Play times count in units of 100 ns, so 20 s is 200,000,000.
  EXPECT_EQ(20 * 10000000LL, item->TimesGet().rtPlayTime);
  // Taken after the item is attached, so that changes reported during the attachment do not count.
  const int before = owner->changes;
  EXPECT_HR(S_OK, item->PlaylistAdd(nullptr, CComBSTR(u"b.mp4"), nullptr, nullptr, nullptr)) << "its S_FALSE is a success";
  EXPECT_EQ(before + 1, owner->changes);
  // The length grows from 20 s to 30 s without the test asking for a refresh, so an add to the
  // nested list must also renew the item's own play time.
  EXPECT_EQ(30 * 10000000LL, item->TimesGet().rtPlayTime);

  EXPECT_HR(kNotForThisItem, item->PlaylistBackgroundSet(nullptr, CComBSTR(u"bg.png"), nullptr, nullptr));
  EXPECT_HR(kNotForThisItem, item->PlaylistBackgroundGet(nullptr, nullptr));
  EXPECT_TRUE(nested->calls.empty());
}

TEST_F(ItemForwardTest, APackedSourceWithoutFormatsTakesTheFrameRateAsItsSetting) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<CCoVxItem> item = ItemOn(Face(inner), nullptr);
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_HD1080_25p;
  video.dblRate = 25.0;
  // The inner object offers no format interface and is not marked as packed yet, so the missing
  // interface is reported.
  EXPECT_HR(E_NOINTERFACE, item->FormatVideoSet(eVxFT_Convert, &video));
  inner->props[u"qvpacker"] = u"true";
  // Without a record there is no rate to take over, so the fallback does not apply even to a
  // packed source.
  EXPECT_HR(E_NOINTERFACE, item->FormatVideoSet(eVxFT_Convert, nullptr));
  // S_FALSE is still a success and tells this path from a real format call. The rate 25.0 arrives
  // at the inner object as the text "25.0".
  EXPECT_HR(S_FALSE, item->FormatVideoSet(eVxFT_Convert, &video));
  EXPECT_EQ(u"25.0", inner->props[u"qvpacker.fps"]);
  EXPECT_EQ(25.0, video.dblRate) << "the caller's record is left as it was";
}

TEST_F(ItemForwardTest, ClosingTheItemClosesItsObjectAndTellsTheOwner) {
  CComPtr<CCoVxItem> command = ItemOn(nullptr, nullptr);
  // A command item has no inner object, so there is nothing to close.
  EXPECT_HR(E_NOINTERFACE, command->ObjectClose());
  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<FakeContainer> owner = FakeContainer::Make();
  CComPtr<CCoVxItem> item = ItemOn(Face(inner), owner);
  ASSERT_HR(S_OK, item->ObjectClose());
  EXPECT_EQ(1, inner->objectCloses);
  ASSERT_EQ(1u, owner->calls.size());
  // The owner learns of the close as a stop of the file, and it gets that single call.
  EXPECT_EQ(u"ContainerFilePlayStop", owner->calls[0]);
  EXPECT_EQ(Face(inner), static_cast<IUnknown*>(item->Inner().p)) << "the item keeps its closed object";
}

TEST_F(ItemForwardTest, TheRateIsTheItemsOwnFactorOfFileItemsOnly) {
  CComPtr<IVxObject> live;
  ASSERT_HR(S_OK, live.CoCreateInstance(CLSID_TestFakeLive));
  EXPECT_HR(kNotForThisItem, ItemOn(live, nullptr)->FileRateSet(2.0));
  EXPECT_HR(kNotForThisItem, ItemOn(nullptr, nullptr)->FileRateSet(2.0));
  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<FakeContainer> owner = FakeContainer::Make();
  CComPtr<CCoVxItem> item = ItemOn(Face(inner), owner);
  ASSERT_HR(S_OK, item->FileRateSet(2.0));
  double rate = 0;
  ASSERT_HR(S_OK, item->FileRateGet(&rate));
  EXPECT_EQ(2.0, rate);
  EXPECT_EQ(2.0, item->ItemRateGet_I());
  // Only the setter reaches the owner; both ways of reading the rate leave its record alone.
  ASSERT_EQ(1u, owner->calls.size());
  EXPECT_EQ(u"ContainerFileRateSet", owner->calls[0]);
}

TEST_F(ItemForwardTest, StartingAnObjectThatRunsOnItsOwnLooksOnlyAtItsState) {
  CComPtr<FakeInner> source = FakeInner::Make();
  // Without the file interface the item cannot start the source, so the source's state alone
  // decides the result.
  source->file = false;
  CComPtr<CCoVxItem> item = ItemOn(Face(source), nullptr);
  EXPECT_HR(S_OK, item->FilePlayPause_I(false, -1));
  for (eVxState state : {eVxS_Closed, eVxS_Error}) {
    source->state = state;
    EXPECT_HR(static_cast<HRESULT>(0x80040227), item->FilePlayPause_I(false, -1));
  }
  EXPECT_HR(E_NOINTERFACE, ItemOn(nullptr, nullptr)->FilePlayPause_I(false, -1));
}

// A closed file that a start opens again stands at its start, not where the item last played it.
TEST_F(ItemForwardTest, AStartThatOpensTheClosedFileTakesTheFilesPosition) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  inner->fileState = true;
  CComPtr<CCoVxItem> item = ItemOn(Face(inner), nullptr);
  // The first three states must keep the item's own 2.5 s, and only the closed one may take the
  // file's 1.0 s.
  for (eVxState state : {eVxS_Stopped, eVxS_Paused, eVxS_Running, eVxS_Closed}) {
    // The seek comes before the fake's state and position are written, so whatever it passes on to
    // the fake, the file still reports 1.0 when the start reads it.
    ASSERT_HR(S_OK, item->FilePosSet_I(2.5, true));
    inner->state = state;
    inner->pos = 1.0;  // where the file will start
    EXPECT_HR(S_OK, item->FilePlayPause_I(false, -1));
    double pos = 0;
    item->FilePosGet(&pos);
    EXPECT_EQ(state == eVxS_Closed ? 1.0 : 2.5, pos) << "state " << state;
  }
}

TEST_F(ItemForwardTest, AQueuedStartRunsOnTheThreadPool) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<CCoVxItem> item = ItemOn(Face(inner), nullptr);
  EXPECT_HR(S_OK, item->FilePlayPause_I(true, -1));
  // The deadline turns a start that never runs into failed expectations below instead of a test
  // that hangs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both conditions are needed: the start may already be counted while the pool thread still holds
  // its reference. Two references remain at rest, the test's and the item's.
  while ((inner->starts == 0 || inner->Refs() != 2) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(1, inner->starts);
  // The work item held its own reference on the file.
  EXPECT_EQ(2u, inner->Refs());
}

}  // namespace

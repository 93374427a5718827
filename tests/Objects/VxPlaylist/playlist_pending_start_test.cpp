// An item whose end moves the list on into a transition has not yet ended at the output: the move
// to the next item, and the end of the list into the background item, answer 0x00040237 while the
// item now playing still enters through the transition from the ended one; an end with the flag
// then hands that transition the ended item's end and the newest picture of the frame path.
#include <memory>

#include "FakeListTest.h"

namespace {

using namespace play_test;

constexpr HRESULT kIntermediate = static_cast<HRESULT>(0x00040237);

class PendingStartTest : public FakeListTest {
 protected:
  // Item "a", a live source (its own object feeds the transition), that fades out over `fade`
  // seconds (none for 0).
  CComPtr<CCoVxItem> Leaving(const char16_t* fade) {
    CComPtr<CCoVxItem> a = Item(u"a");
    inners.back()->device = true;
    EXPECT_HR(S_OK, a->PropsSet(CComBSTR(u"transition_out::time"), CComBSTR(fade)));
    EXPECT_HR(S_OK, a->PropsSet(CComBSTR(u"transition_out::type"), CComBSTR(u"fade")));
    return a;
  }
};

TEST_F(PendingStartTest, TheNextItemEnteringThroughATransitionIsStillStarting) {
  const struct {
    const char16_t* fade;
    HRESULT result;
  } cases[] = {{u"1", kIntermediate}, {u"0", S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.fade));
    Renew();
    Leaving(c.fade);
    CComPtr<CCoVxItem> b = Item(u"b");
    Start();
    EXPECT_HR(c.result, playlist->Playlist_Next(Sender(0), false));
    EXPECT_TRUE(Is(playlist->CurrentItem_I(), b));
    EXPECT_EQ(c.result == kIntermediate, b->StartPending_I());
    // Once the transition is over, b's own end finds nothing pending.
    b->Transition_Stop(true);
    EXPECT_FALSE(b->StartPending_I());
  }
}

// The flag of the end asks for the ended item's end to reach the transition that leaves it: its
// last picture (the newest of the frame path) is kept for the mix and its end is marked.
TEST_F(PendingStartTest, AnEndWithTheFlagGoesOnToTheTransitionThatLeavesTheEndedItem) {
  for (const INT flag : {1, 0}) {
    SCOPED_TRACE(flag);
    Renew();
    Leaving(u"1");
    CComPtr<CCoVxItem> b = Item(u"b");
    Start();
    CComPtr<IQvFrame> last;
    ASSERT_HR(S_OK, Send(Sender(0), 0, 400000, 0, 0, std::addressof(last)));
    EXPECT_HR(kIntermediate, playlist->MediaEnd(CComBSTR(u"ch"), Sender(0), flag));
    ASSERT_TRUE(Is(playlist->CurrentItem_I(), b));
    ASSERT_TRUE(b->StartPending_I());
    EXPECT_EQ(flag != 0, b->Transition_OutgoingEnded());
    if (flag) {
      EXPECT_TRUE(b->Transition_LastFrameGet().IsEqualObject(last.p));
    } else {
      EXPECT_TRUE(b->Transition_LastFrameGet() == nullptr);
    }
    EXPECT_EQ(1u, events->Named(u"EOF").size());
    EXPECT_TRUE(events->Named(u"EOL").empty());
  }
}

// The last item ends and the background item takes over: "EOL" is raised, and while the
// background fades in from the ended item the end answers 0x00040237 (its flag hands the
// background's transition the end) in place of the media path's answer, which comes back after
// a cut.
TEST_F(PendingStartTest, TheEndOfTheListIntoABackgroundTransitionIsNotYetTheEnd) {
  const struct {
    const char16_t* fade;
    bool pending;
  } cases[] = {{u"1", true}, {u"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.fade));
    Renew();
    Set(u"loop", u"false");
    Set(u"background_transition", u"false");  // the start cuts from the background
    Leaving(c.fade);
    Background();
    CComPtr<CCoVxItem> background;
    background.Attach(playlist->BackgroundItem_I().Get());
    Start();
    Set(u"background_transition", u"true");
    ASSERT_HR(S_OK, Send(Sender(0), 0, 400000));
    const HRESULT hr = playlist->MediaEnd(CComBSTR(u"ch"), Sender(0), 1);
    EXPECT_EQ(c.pending, hr == kIntermediate) << corvane::test::HrName(hr);
    EXPECT_EQ(eVxS_Stopped, State());
    EXPECT_EQ(1u, events->Named(u"EOL").size());
    EXPECT_EQ(c.pending, background->StartPending_I());
    EXPECT_EQ(c.pending, background->Transition_OutgoingEnded());
  }
}

}  // namespace

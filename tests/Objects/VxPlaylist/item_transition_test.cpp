// The transition state of an item: which side a frame or an end of media belongs to, the end of
// the outgoing side, and the stop that closes the outgoing object on the thread pool unless a
// keep flag holds it.
#include <string>

#include "CoVxItem.h"
#include "ItemFakes.h"
#include "support/Support.h"

namespace {

using item_test::Face;
using item_test::FakeContainer;
using item_test::FakeInner;

// Returned while no transition is armed, which covers the time before the start as well as the
// time after the stop.
constexpr HRESULT kWrongState = static_cast<HRESULT>(0x80040227);
// Returned while a transition is armed but the object passed in is neither of its two sides.
constexpr HRESULT kNotThisItem = static_cast<HRESULT>(0x80040203);

// Release returns the count that remains once the extra AddRef is undone, so the result includes
// the caller's own pointer and leaves out this probe.
ULONG Refs(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

class ItemTransitionTest : public item_test::PoolSerialTest {
 protected:
  void SetUp() override {
    PoolSerialTest::SetUp();
    media_ = FakeInner::Make();
    from_ = FakeInner::Make();
    from_->objectI = true;
    item_ = item_test::ItemOn(Face(media_), FakeContainer::Make(25.0));
  }
  // Arms the transition from from_ into the item. A failing ASSERT leaves just this function, so
  // the calling test would run on after it.
  void Start() {
    XMLNodePtr settings;
    ASSERT_HR(S_OK, CoXMLNode::CreateNamed(settings, u"transition_in", nullptr));
    XMLParse::PropsStringSet(settings, u"time", u"1.0", true, false);
    ASSERT_HR(S_OK, item_->TransitionStart(Face(from_), settings, 1));
    ASSERT_TRUE(item_->Transition_IsActive());
  }
  // Searches the calls recorded on the current from_ since it was made or its list was last
  // cleared.
  bool Disconnected() const {
    for (const std::u16string& call : from_->calls)
      if (call == u"SetInterface(null,1)") return true;
    return false;
  }

  CComPtr<FakeInner> media_, from_;
  CComPtr<CCoVxItem> item_;
};

TEST_F(ItemTransitionTest, FramesOfNoSideOrAfterTheStopAreRefused) {
  CComPtr<FakeInner> stranger = FakeInner::Make();
  CComPtr<IQvFrame> out;
  // from_ is a valid side once Start has run, so the refusal here comes from the state and not
  // from the object.
  EXPECT_HR(kWrongState, item_->Transition_OnMedia(Face(from_), Face(stranger), &out, nullptr)) << "nothing armed";
  Start();
  EXPECT_HR(kNotThisItem, item_->Transition_OnMedia(Face(stranger), Face(stranger), &out, nullptr));
  EXPECT_HR(kNotThisItem, item_->Transition_OnEnd(Face(stranger), nullptr));
  item_->Transition_Stop(true);
  EXPECT_FALSE(item_->Transition_IsActive());
  EXPECT_HR(kWrongState, item_->Transition_OnMedia(Face(from_), Face(stranger), &out, nullptr));
  EXPECT_HR(kWrongState, item_->Transition_OnEnd(Face(from_), nullptr));
  // One pointer went through all the refused calls, so this shows that none of them handed out a
  // frame.
  EXPECT_EQ(nullptr, out.p);
}

TEST_F(ItemTransitionTest, TheOutgoingEndIsMarkedAndDisconnectsItByDefault) {
  for (const bool disconnect : {true, false}) {
    SCOPED_TRACE(disconnect);
    // Both passes share from_; without the clear, the disconnect recorded in the first pass would
    // make the second one fail.
    from_->calls.clear();
    Start();
    item_->Transition_DisconnectSet(disconnect);
    CComPtr<FakeInner> last = FakeInner::Make();
    // S_FALSE reports that one side ended while the transition goes on; the end of the incoming
    // side gives S_OK instead.
    EXPECT_HR(S_FALSE, item_->Transition_OnEnd(Face(from_), Face(last)));
    EXPECT_TRUE(item_->Transition_OutgoingEnded());
    EXPECT_TRUE(item_->Transition_LastFrameGet().IsEqualObject(Face(last)));
    EXPECT_EQ(disconnect, Disconnected());
    EXPECT_TRUE(item_->Transition_IsActive()) << "the incoming side goes on";
    item_->Transition_Stop(true);
    EXPECT_FALSE(item_->Transition_OutgoingEnded());
    EXPECT_TRUE(item_->Transition_LastFrameGet() == nullptr);
    // The stop leaves its closing work to the pool. It has to finish before the next pass arms the
    // same object again.
    Drain();
  }
}

TEST_F(ItemTransitionTest, TheStopClosesTheOutgoingObjectUnlessAKeepFlagHoldsIt) {
  struct Case {
    const char* what;
    bool disconnect;
    int keep;  // -1 none, else the flag set
    bool closed;
  } cases[] = {
      {"no keep flag", true, -1, true},
      {"the first keep flag", true, 0, false},
      {"the second keep flag", true, 1, false},
      {"without disconnect only the second flag keeps", false, 0, true},
      {"without disconnect the second flag", false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case starts with no closes and no recorded calls, so the counts below
    // belong to this case alone.
    from_ = FakeInner::Make();
    from_->objectI = true;
    Start();
    item_->Transition_DisconnectSet(c.disconnect);
    if (c.keep >= 0) item_->Transition_KeepSet(c.keep, true);
    item_->Transition_Stop(true);
    // The close runs on the pool, so the counter can be read only after the pool is drained.
    Drain();
    EXPECT_EQ(c.closed ? 1 : 0, from_->closes);
    // No end of media was reported here, so the stop itself disconnects the outgoing object,
    // whatever the keep flags say.
    EXPECT_EQ(c.disconnect, Disconnected());
    // The one reference left is from_ itself: a keep flag prevents the close but not the release
    // by the item.
    EXPECT_EQ(1u, Refs(Face(from_))) << "released either way";
  }
}

TEST_F(ItemTransitionTest, TheIncomingEndStopsTheTransition) {
  Start();
  // The item's own identity names the incoming side. Its end stops the transition without a call
  // to Transition_Stop.
  EXPECT_HR(S_OK, item_->Transition_OnEnd(item_->GetUnknown(), nullptr));
  EXPECT_FALSE(item_->Transition_IsActive());
  Drain();
  EXPECT_EQ(1, from_->closes);
  // The item's own inner object stands for the item as well.
  Start();
  EXPECT_HR(S_OK, item_->Transition_OnEnd(Face(media_), nullptr));
  EXPECT_FALSE(item_->Transition_IsActive());
}

TEST_F(ItemTransitionTest, ALinkStandingForTheNextBreakIsReleased) {
  CComPtr<FakeInner> next = FakeInner::Make(), other = FakeInner::Make();
  item_->ItemObjectSet(Face(other));
  EXPECT_FALSE(item_->TransLinkReleaseIf_I(Face(next)));
  // The detach also empties the link, which leaves the item ready for the second half of the test.
  EXPECT_TRUE(item_->ItemObjectDetach_I().IsEqualObject(Face(other))) << "kept";
  // A link that is an item stands for its inner object.
  CComPtr<CCoVxItem> linkItem = item_test::ItemOn(Face(next), nullptr);
  item_->ItemObjectSet(linkItem->GetUnknown());
  EXPECT_TRUE(item_->TransLinkReleaseIf_I(Face(next)));
  EXPECT_TRUE(item_->ItemObjectDetach_I() == nullptr);
}

}  // namespace

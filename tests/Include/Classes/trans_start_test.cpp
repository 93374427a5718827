// The companions of a transition: the start from an item's description and the search for the
// next item by time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/VxTransStart.h"
#include "XML/XMLNode.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/sync.h"
#include "win/threadpool.h"

namespace {

class Thing final : public CRefCounted<Thing, IUnknown> {
 public:
  // The extra AddRef is undone by the Release whose return value is handed back, so the result is
  // the count without this probe.
  ULONG Refs() {
    AddRef();
    return Release();
  }
};

// Stands in for the playlist: it logs each call so that a case can check which side was asked for
// and whether a transition was begun.
class TestPlaylist final : public IVxTransPlaylist {
 public:
  XMLNodePtr TransitionDescriptionGet(IUnknown* item, bool outgoing) override {
    asked.push_back(outgoing);
    return outgoing ? out : in;
  }
  HRESULT TransitionBegin(IUnknown* item, INT mode, XMLNodePtr description) override {
    begun.push_back(mode);
    begunWith = description;
    return beginResult;
  }
  // No case fills `in`, so a question about the incoming side always gets a null description.
  XMLNodePtr in, out, begunWith;
  std::vector<bool> asked;
  std::vector<INT> begun;
  HRESULT beginResult = S_OK;
};

TEST(TransitionStart, TheItemsDescriptionChoosesWhetherATransitionStarts) {
  XMLNodePtr fadeOut = XMLParse::XMLNodeNew(u"transition_out");
  struct Case {
    const char* name;
    bool outgoing;
    bool withDescription;
    // What TransitionBegin answers. It matters only in the cases with a description, since without
    // one the call has to end in 1 (S_FALSE) and leave `begun` empty.
    HRESULT begin;
    HRESULT expected;
  } cases[] = {
      {"no transition_in", false, false, S_OK, 1},
      {"no transition_out", true, false, S_OK, 1},
      {"transition_out started", true, true, S_OK, S_OK},
      {"the playlist's failure passes", true, true, E_FAIL, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPlaylist playlist;
    if (c.withDescription) playlist.out = fadeOut;
    playlist.beginResult = c.begin;
    CComPtr<Thing> item = Thing::Make();
    // The temporary pointer adds a second reference to the item. The count of 1 checked below
    // holds only if that one is gone after the call.
    EXPECT_HR(c.expected, TransitionStart_I(&playlist, CComPtr<IUnknown>(item), 2, c.outgoing));
    EXPECT_EQ(std::vector<bool>{c.outgoing}, playlist.asked);
    // The braces make a list with the single mode 2, so a second begin would fail here as well as
    // a missing one.
    EXPECT_EQ(c.withDescription ? std::vector<INT>{2} : std::vector<INT>{}, playlist.begun);
    if (c.withDescription) {
      EXPECT_TRUE(playlist.begunWith.Peek() == fadeOut.Peek());
    }
    EXPECT_EQ(1u, item->Refs()) << "the item's reference is consumed";
  }
  TestPlaylist playlist;
  EXPECT_HR(E_POINTER, TransitionStart_I(&playlist, nullptr, 0, true));
}

TEST(ItemAtTimeFind, FindsTheNextReadyEntryByTimeOrWithinAFrameOfTheCurrent) {
  CComPtr<Thing> a = Thing::Make(), b = Thing::Make(), c = Thing::Make(), d = Thing::Make();
  CComPtr<Thing> stranger = Thing::Make();
  CVxItemTimeMap map;
  // Times are in 100 ns units: 300000 is 30 ms, and a frame at 25 fps lasts 400000.
  map.EntrySet(0, a, true);
  map.EntrySet(200000, b, false);  // not ready: passed over
  map.EntrySet(300000, c, true);
  map.EntrySet(1000000, d, true);
  struct Case {
    const char* name;
    // Either -1 with a current item, or a start time with a null item. Only the first form is
    // bound to one frame: from c, d is 700000 away and refused, yet a search from 300001 finds it.
    LONGLONG time;
    IUnknown* current;
    double rate;
    IUnknown* expected;
  } cases[] = {
      {"after a, within 40 ms", -1, a, 25.0, c},
      {"after a, within the 29.97 duration of rate 0", -1, a, 0.0, c},
      {"after a, 300000 is not within 16.7 ms", -1, a, 59.94, nullptr},
      {"after c, d is 70 ms later", -1, c, 25.0, nullptr},
      {"the last entry has no next", -1, d, 25.0, nullptr},
      {"an object not in the map", -1, stranger, 25.0, nullptr},
      {"at a ready entry's start", 300000, nullptr, 25.0, c},
      {"at a not ready entry's start", 200000, nullptr, 25.0, c},
      {"between entries", 300001, nullptr, 25.0, d},
      {"from 0", 0, nullptr, 25.0, a},
      {"after the last", 1000001, nullptr, 25.0, nullptr},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    CComPtr<IUnknown> found = map.ItemAtTimeFind_I(t.time, t.current, t.rate);
    EXPECT_EQ(t.expected, static_cast<IUnknown*>(found));
  }
  map.EntryRemove(300000);
  EXPECT_EQ(static_cast<IUnknown*>(d), static_cast<IUnknown*>(map.ItemAtTimeFind_I(250000, nullptr, 25.0)));
  map.Clear();
  // Only the local pointer is left, so neither the cleared map nor the earlier searches that
  // returned this item still hold a reference.
  EXPECT_EQ(1u, a->Refs());
}

}  // namespace

// Compositions: names, files, the display with its timers on frame times the test chooses, and
// the apply that makes, updates, fills and removes a composition's items.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CharGenTestHelpers.h"
#include "LogCapture.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "XML/XMLMarkup.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

// A null BSTR reads as empty text, because std::u16string may not be built from a null pointer.
// Tests can so compare an output that was left unset with u"".
std::u16string Str(BSTR text) { return text ? std::u16string(text) : u""; }

// Keeps the OnCGEvent calls; the marker composition's display tells that the tasks before it ran.
class Events : public CGEventsCallback<Events> {
 public:
  // Calls may come from the test's own thread or from the task thread, so the lock guards both the
  // list and the counter. Marker events are only counted, which keeps them out of what Take()
  // returns.
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR id, BSTR type, BSTR param) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Str(id) == u"marker") {
      ++markers_;
    } else {
      events_.push_back(Str(id) + u"|" + Str(type) + u"|" + Str(param));
    }
    changed_.notify_all();
    return S_OK;
  }
  // The count is a running total since the object was made, not a number of new events. The
  // predicate is checked before waiting, so a marker that arrived earlier is not missed; false
  // means that 10 s passed without it.
  bool WaitMarkers(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return markers_ >= count; });
  }
  // Hands over the events kept so far and leaves the list empty, so the next call returns only
  // later ones. The marker total is not reset, since WaitMarkers() counts from the start.
  std::vector<std::u16string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::u16string> events_;
  int markers_ = 0;
};

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// An unknown composition gives this code when its items are counted, while displaying, saving,
// removing or scheduling one gives kNotFound. The tests keep the two apart.
constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);

class CharGenCompositionsTest : public CharGenSyncTest {
 protected:
  // The callback and the marker composition must both be there before a test calls Settle(). The
  // marker also takes index 0 in the composition list, so a test's own compositions start at index
  // 1. The 800x400 frame is what the expected output rectangle in TheTwoFlags is worked out from.
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(800, 400);
    ASSERT_HR(S_OK, cg_->AddCallback(events_, 7));
    Load(u"<cg-composition name='marker'/>");
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, so cg_ may still be null here.
    // The callback is taken off before the base class tears the rest down.
    if (cg_) cg_->RemoveCallback(events_);
    CharGenSyncTest::TearDown();
  }
  std::u16string Load(const std::u16string& xml) {
    CComBSTR name;
    EXPECT_HR(S_OK, cg_->CompositionsLoadOne(CComBSTR(xml.c_str()), &name));
    return Str(name);
  }
  // Returns void because the ASSERT macros need it. A failure therefore ends only this helper, and
  // the calling test goes on.
  void Add(const char16_t* desc, const char16_t* id, LONG show = 1) {
    CComBSTR name(id);
    ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc), 0, 0, 0, show, &name));
  }
  // The lock ends with this call, but the pointer lives on. A test that reads fields while the
  // task thread may be at work takes ItemsLock() itself around the call, which works because the
  // mutex is recursive.
  CGItem* Item(const char16_t* id) {
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    return cg_->FindItem(id);
  }
  // False stands for a hidden item as well as for a missing one. Tests that must tell a fading
  // item from a removed one also check Item().
  bool Shown(const char16_t* id) {
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    CGItem* item = cg_->FindItem(id);
    return item && item->Shown();
  }
  // Waits until the task thread ran what the frames queued.
  void Settle() {
    CGTask marker;  // an exit: one event, raised once the tasks before it ran
    marker.bsComposition = u"marker";
    marker.dblIntro = -1;
    cg_->AddTask(marker);
    // This counter goes up by one with each Settle(), in step with the total kept by Events. It
    // holds only as long as nothing else raises an event for "marker": an extra one would let a
    // later wait end too early.
    ASSERT_TRUE(events_->WaitMarkers(++markers_)) << "the task thread did not run the marker";
  }
  // The tests count on 40 ms a frame, so 1 s is 25 frames and 0.5 s is 12.5, which takes 13.
  // Frames alone do not wait for the task thread; Settle() does that.
  void Frames(int count) {
    for (int i = 0; i < count; ++i) Frame();
  }
  // Gives the text without its markup, and an empty string when the item or its text element is
  // missing. The lock is held throughout because the node belongs to the live item.
  std::u16string TextOf(const char16_t* id) {
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    XMLNodePtr text;
    std::u16string plain;
    CGItem* item = cg_->FindItem(id);
    if (item && item->Node()->NodeGetByPath(text, u"text", false) && text.Peek()) XMLParse::MarkupToText(text.Peek(), plain);
    return plain;
  }
  // A composition "lower" of one text item "title", taken from the live item, which then goes.
  void LowerThird() {
    Add(u"<cg-item><text>Title</text></cg-item>", u"title");
    CComBSTR name(u"lower");
    ASSERT_HR(S_OK, cg_->CompositionsAddItems(CComBSTR(u"title"), 0, nullptr, &name));
    ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"title"), 0));
    // The removed item must really be gone before the test goes on. Otherwise the first display
    // would update the live "title" instead of making it from the composition.
    Frame();
    ASSERT_EQ(nullptr, Item(u"title"));
  }

  CComPtr<Events> events_ = Events::Make();
  // How many markers Settle() has asked for so far, not how many have arrived.
  int markers_ = 0;
};

// Follows two automatically named compositions through lookup, renaming and item removal, with the
// error for each kind of bad argument. Names and item identifiers match without regard to case:
// "COMPOSITION-000", "promo" for "Promo", and "A" for the item "a".
TEST_F(CharGenCompositionsTest, NamesAndTheirErrors) {
  Add(u"<cg-item><text>A</text></cg-item>", u"a");
  // A null name asks for an automatic one, numbered from 000. The third is a wanted name, refused
  // for the space in it.
  CComBSTR first, second, bad(u"lower third");
  // A null item list takes all live items, here just "a", which is why each of the two
  // compositions holds one item.
  ASSERT_HR(S_OK, cg_->CompositionsAddItems(nullptr, 0, CComBSTR(u"note"), &first));
  ASSERT_HR(S_OK, cg_->CompositionsAddItems(nullptr, 0, nullptr, &second));
  EXPECT_EQ(u"composition-000", Str(first));
  EXPECT_EQ(u"composition-001", Str(second));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), cg_->CompositionsAddItems(nullptr, 0, nullptr, &bad));

  LONG count = 0;
  ASSERT_HR(S_OK, cg_->CompositionsGetCount(&count));
  EXPECT_EQ(3, count) << "the marker and the two";
  CComBSTR name, comment;
  ASSERT_HR(S_OK, cg_->CompositionsGetByIndex(1, &name, &comment));
  EXPECT_EQ(u"composition-000", Str(name));
  EXPECT_EQ(u"note", Str(comment));
  // With three compositions the valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_HR(E_INVALIDARG, cg_->CompositionsGetByIndex(3, nullptr, nullptr));

  ASSERT_HR(S_OK, cg_->CompositionsGetItemsCount(CComBSTR(u"COMPOSITION-000"), &count));
  EXPECT_EQ(1, count);
  CComBSTR id, xml;
  ASSERT_HR(S_OK, cg_->CompositionsGetItem(CComBSTR(u"composition-000"), 0, &id, &xml));
  EXPECT_EQ(u"a", Str(id));
  EXPECT_NE(std::u16string::npos, Str(xml).find(u"A</text>"));
  EXPECT_HR(E_INVALIDARG, cg_->CompositionsGetItem(CComBSTR(u"composition-000"), -1, &id, &xml));
  EXPECT_HR(kPathNotFound, cg_->CompositionsGetItemsCount(CComBSTR(u"none"), &count));

  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
            cg_->CompositionsChangeName(CComBSTR(u"composition-001"), CComBSTR(u"composition-000"), nullptr));
  ASSERT_HR(S_OK, cg_->CompositionsChangeName(CComBSTR(u"composition-001"), CComBSTR(u"Promo"), CComBSTR(u"c")));
  ASSERT_HR(S_OK, cg_->CompositionsGetItemsCount(CComBSTR(u"promo"), &count));
  EXPECT_HR(kNotFound, cg_->CompositionsRemoveItem(CComBSTR(u"promo"), CComBSTR(u"b")));
  EXPECT_HR(S_OK, cg_->CompositionsRemoveItem(CComBSTR(u"promo"), CComBSTR(u"A")));
  ASSERT_HR(S_OK, cg_->CompositionsGetItemsCount(CComBSTR(u"promo"), &count));
  // A composition that lost its last item still exists: the count succeeds with 0 instead of
  // failing with kPathNotFound.
  EXPECT_EQ(0, count);
  EXPECT_HR(kNotFound, cg_->CompositionsDisplay(CComBSTR(u"none"), nullptr, 0, 0, 0));
  EXPECT_HR(kNotFound, cg_->CompositionsRemove(CComBSTR(u"none")));
}

// One file loaded twice by name of the file, all of a document by the names inside (replaced in
// place); a picture path saved relative to the file resolves from the file's folder again.
TEST_F(CharGenCompositionsTest, FilesLoadOneByTheFilesNameAllByTheirOwn) {
  const std::u16string dir = corvane::win::ToUtf16(Dir().string());
  const std::u16string png = Png("red", 8);
  Add((u"<cg-item><img path='" + png + u"'/></cg-item>").c_str(), u"logo");
  CComBSTR name(u"intro");
  ASSERT_HR(S_OK, cg_->CompositionsAddItems(CComBSTR(u"logo"), 0, nullptr, &name));
  const std::u16string file = dir + u"/intro.zr-cgs";
  ASSERT_HR(S_OK, cg_->CompositionsSaveToFile(CComBSTR(u"intro"), CComBSTR(file.c_str())));
  EXPECT_HR(kNotFound, cg_->CompositionsSaveToFile(CComBSTR(u"none"), CComBSTR(file.c_str())));
  CComBSTR saved;
  ASSERT_HR(S_OK, cg_->CompositionsSaveToString(CComBSTR(u"intro"), &saved));
  EXPECT_NE(std::u16string::npos, Str(saved).find(png)) << "a text keeps the paths as they are";

  // Loading the same file again adds a composition beside "intro" rather than replacing it. The
  // base name comes from intro.zr-cgs, and the number goes up with each load.
  for (const char16_t* expected : {u"intro-000", u"intro-001"}) {
    CComBSTR loaded;
    ASSERT_HR(S_OK, cg_->CompositionsLoadOne(CComBSTR(file.c_str()), &loaded));
    EXPECT_EQ(expected, Str(loaded));
  }
  CComBSTR copy;
  // The check uses a loaded composition because "intro" itself was made from the live item and so
  // had the full path without ever passing through the file.
  ASSERT_HR(S_OK, cg_->CompositionsSaveToString(CComBSTR(u"intro-001"), &copy));
  EXPECT_NE(std::u16string::npos, Str(copy).find(png)) << "the relative path resolved from the file's folder";

  const std::u16string all = dir + u"/all.zr-cgs";
  // A null name saves every composition: the marker, "intro", "intro-000" and "intro-001". An
  // unchanged count after loading them back rules out both duplicates and losses, for either value
  // of the last argument.
  ASSERT_HR(S_OK, cg_->CompositionsSaveToFile(nullptr, CComBSTR(all.c_str())));
  LONG before = 0, after = 0;
  ASSERT_HR(S_OK, cg_->CompositionsGetCount(&before));
  ASSERT_HR(S_OK, cg_->CompositionsLoadAll(CComBSTR(all.c_str()), 0));
  ASSERT_HR(S_OK, cg_->CompositionsGetCount(&after));
  EXPECT_EQ(before, after) << "every composition replaced in place";
  ASSERT_HR(S_OK, cg_->CompositionsLoadAll(CComBSTR(all.c_str()), 1));
  ASSERT_HR(S_OK, cg_->CompositionsGetCount(&after));
  EXPECT_EQ(before, after);

  // The code for XML that parses but holds no composition; text that breaks off inside a tag fails
  // with the parser's own error instead. The cast is there because the literal does not fit a
  // signed 32-bit value.
  const HRESULT invalid = static_cast<HRESULT>(0x8004022F);
  CComBSTR none;
  EXPECT_HR(invalid, cg_->CompositionsLoadOne(CComBSTR(u"<zr-chargen><cg-items/></zr-chargen>"), &none));
  EXPECT_HR(invalid, cg_->CompositionsLoadAll(CComBSTR(u"<zr-chargen/>"), 0));
  EXPECT_HR(E_INVALIDARG, cg_->CompositionsLoadAll(nullptr, 0));
  EXPECT_TRUE(FAILED(cg_->CompositionsLoadOne(CComBSTR(u"<cg-composition"), &none))) << "the parser's error";
}

// Display 0.5, 3, 1: shown over 0.5 s at once, 3.5 s of frames later it leaves over 1 s.
TEST_F(CharGenCompositionsTest, DisplayShowsThenExitsByItsTimer) {
  LowerThird();
  // Drops what the set-up raised, so the comparison below sees only this display's event. That
  // event is read without Settle(), so it has to be raised before the call returns. Whole seconds
  // are written with a decimal, 3 as '3.0'.
  events_->Take();
  ASSERT_HR(S_OK, cg_->CompositionsDisplay(CComBSTR(u"lower"), CComBSTR(u"title::text=Hi"), 0.5, 3, 1));
  EXPECT_EQ((std::vector<std::u16string>{
                u"lower|ScheduleCompositionsDisplay| params='title::text=Hi' intro-time='0.5' show-time='3.0' exit-time='1.0'"}),
            events_->Take());
  ASSERT_NE(nullptr, Item(u"title"));
  EXPECT_TRUE(Shown(u"title"));
  EXPECT_EQ(u"Hi", TextOf(u"title"));
  Frames(13);  // the 0.5 s intro
  {
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    EXPECT_FALSE(Item(u"title")->m_transition.running) << "the intro took 0.5 s of frames";
  }
  // 13 + 75 = 88 frames, and 3.5 s is 87.5 frames of 40 ms, rounded up.
  Frames(75);  // 88 frames after the display: its exit is due once the counter passes them
  // Without this wait the next check could pass merely because the task thread had not yet got to
  // a due exit.
  Settle();
  EXPECT_TRUE(Shown(u"title")) << "3.5 s not passed yet";
  Frames(2);
  Settle();
  EXPECT_FALSE(Shown(u"title")) << "the exit started";
  ASSERT_NE(nullptr, Item(u"title")) << "over 1 s";
  // The 1 s fade takes 25 frames, and two more leave room for the item to be removed.
  Frames(27);
  EXPECT_EQ(nullptr, Item(u"title"));
}

// A second display with other parameters updates in place with intro 0 and no exit time, and
// first fades the current content out with intro 0.5.
TEST_F(CharGenCompositionsTest, SecondDisplayUpdatesOrFadesOutFirst) {
  LowerThird();
  ASSERT_HR(S_OK, cg_->CompositionsDisplay(CComBSTR(u"lower"), CComBSTR(u"title::text=One"), 0, 0, 0));
  CGItem* first = Item(u"title");
  // The same item address before and after shows that the display changed the item's text and did
  // not remove and remake it.
  ASSERT_HR(S_OK, cg_->CompositionsDisplay(CComBSTR(u"lower"), CComBSTR(u"title::text=Two"), 0, 0, 0));
  EXPECT_EQ(first, Item(u"title")) << "updated in place";
  EXPECT_EQ(u"Two", TextOf(u"title"));

  ASSERT_HR(S_OK, cg_->CompositionsDisplay(CComBSTR(u"lower"), CComBSTR(u"title::text=Three"), 0.5, 0, 1));
  // The fade now runs over the 1 s exit time given with "Three", not over a time from this call.
  // That makes 25 frames, so the new display falls due after 26 and the 28 frames below are
  // enough.
  ASSERT_HR(S_OK, cg_->CompositionsDisplay(CComBSTR(u"lower"), CComBSTR(u"title::text=Four"), 0.5, 0, 1));
  EXPECT_FALSE(Shown(u"title")) << "the current content fades out over the previous exit time";
  Frames(28);  // the new display is due once the counter passes the fade's 25 frames and one
  Settle();
  EXPECT_TRUE(Shown(u"title")) << "shown again after the fade";
  EXPECT_EQ(u"Four", TextOf(u"title"));
}

// Displayed in one layer, then with an exit time in another: the old layer's items go.
TEST_F(CharGenCompositionsTest, AnotherLayerRemovesTheOldLayersItems) {
  LowerThird();
  Add(u"<layer/>", u"one");
  Add(u"<layer/>", u"two");
  ASSERT_HR(S_OK, cg_->CompositionsDisplayInLayer(CComBSTR(u"lower"), nullptr, CComBSTR(u"one"), 0, 0, 1));
  ASSERT_NE(nullptr, Item(u"one:title")) << "Compositions.CorrectIDs puts the layer before the identifier";
  ASSERT_HR(S_OK, cg_->CompositionsDisplayInLayer(CComBSTR(u"lower"), nullptr, CComBSTR(u"two"), 0, 0, 1));
  // The old layer's items leave over 1 s, which is 25 frames. Settle() lets the task thread finish
  // what fell due, and the two frames after it let the removal take effect.
  Frames(28);
  Settle();
  Frames(2);
  EXPECT_EQ(nullptr, Item(u"one:title"));
  ASSERT_NE(nullptr, Item(u"two:title"));
  EXPECT_TRUE(Shown(u"two:title"));
  // Held across both lookups and the read of the group. Item() locks again inside, which the
  // recursive mutex allows.
  std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
  EXPECT_EQ(Item(u"two"), Item(u"two:title")->m_pItemGroup);
}

// A negative intro with a 2 s delay exits 2 s of frames later; show -1 changes nothing; removing
// the composition leaves its items.
TEST_F(CharGenCompositionsTest, DelayedExitShowMinusOneAndRemoval) {
  LowerThird();
  ASSERT_HR(S_OK, cg_->CompositionsDisplay(CComBSTR(u"lower"), nullptr, 0, 0, 0));
  // The 2.0 is the delay and the negative intro asks for an exit. 2 s is 50 frames, and the exit
  // is due only once the counter passes them, so the item still shows at 50 and the exit has begun
  // by 53.
  ASSERT_HR(S_OK, cg_->CompositionsDisplay_Int(u"lower", nullptr, nullptr, 2.0, -0.5, 0, 0));
  Frames(50);
  Settle();
  EXPECT_TRUE(Shown(u"title"));
  Frames(3);
  Settle();
  Frames(2);
  EXPECT_EQ(nullptr, Item(u"title")) << "gone after 2 s with the least fade";

  ASSERT_HR(S_OK, cg_->CompositionsDisplay(CComBSTR(u"lower"), nullptr, 0, -1, 0));
  EXPECT_EQ(nullptr, Item(u"title")) << "show -1 does nothing";
  // The item is gone by now, so this display makes it again. Removing the composition afterwards
  // then has a live item to leave alone.
  ASSERT_HR(S_OK, cg_->CompositionsDisplay(CComBSTR(u"lower"), nullptr, 0, 0, 0));
  ASSERT_HR(S_OK, cg_->CompositionsRemove(CComBSTR(u"lower")));
  Frames(2);
  EXPECT_TRUE(Shown(u"title")) << "the items stay";
}

// The basic schedule of a composition: displayed after its delay with its parameters, taken off
// by a hide, its pending display dropped by a cancel, and shown or taken off at once by one; in
// the layer its parameters name, where a cancel finds it again.
TEST_F(CharGenCompositionsTest, ScheduleBasicDisplaysAfterItsDelayAndCancelActsAtOnce) {
  LowerThird();
  // The first value is the delay in seconds and the second the intro. The last one picks the
  // action: -1 hides, while 0 and 1 both display here.
  CG_SCHEDULE_TIMES later{1.0, 0, 0, 0, 0}, hide{0, 0.5, 0, 0, -1}, now{0, 0, 0, 0, 1};
  ASSERT_HR(S_OK, cg_->ScheduleBasic(CComBSTR(u"Lower"), 0, CComBSTR(u"title::text=Sched"), &later));
  // 20 frames are 0.8 s, short of the 1 s delay; the 8 further down bring it to 1.12 s.
  Frames(20);
  Settle();
  EXPECT_EQ(nullptr, Item(u"title")) << "not before its 1 s";
  Frames(8);
  Settle();
  ASSERT_TRUE(Shown(u"title"));
  EXPECT_EQ(u"Sched", TextOf(u"title"));
  ASSERT_HR(S_OK, cg_->ScheduleBasic(CComBSTR(u"lower"), 0, nullptr, &hide));
  Frames(2);
  EXPECT_EQ(nullptr, Item(u"title")) << "a hide with a positive intro still exits";

  // The last argument of a cancel says what happens besides dropping pending displays: 1 shows the
  // composition at once, -1 takes it off, and 0 does nothing more.
  ASSERT_HR(S_OK, cg_->ScheduleBasicCancel(CComBSTR(u"lower"), 0, 1));
  EXPECT_TRUE(Shown(u"title")) << "shown at once";
  ASSERT_HR(S_OK, cg_->CompositionsDisplay(CComBSTR(u"lower"), CComBSTR(u"title::text=Next"), 0.5, 0, 1));
  EXPECT_FALSE(Shown(u"title")) << "on screen since the cancel: other parameters first take it off";
  ASSERT_HR(S_OK, cg_->ScheduleBasicCancel(CComBSTR(u"lower"), 0, -1));
  Frames(2);
  EXPECT_EQ(nullptr, Item(u"title"));

  ASSERT_HR(S_OK, cg_->ScheduleBasic(CComBSTR(u"lower"), 0, nullptr, &later));
  ASSERT_HR(S_OK, cg_->ScheduleBasicCancel(CComBSTR(u"lower"), 0, 0));
  // 30 frames are 1.2 s, past the 1 s delay, so a display that was still pending would have
  // appeared by now.
  Frames(30);
  Settle();
  EXPECT_EQ(nullptr, Item(u"title")) << "the pending displays were dropped";

  Add(u"<layer/>", u"lay");
  ASSERT_HR(S_OK, cg_->ScheduleBasic(CComBSTR(u"lower"), 0, CComBSTR(u"layer-id=lay"), &now));
  ASSERT_TRUE(Shown(u"lay:title"));
  ASSERT_HR(S_OK, cg_->ScheduleBasicCancel(CComBSTR(u"lower"), 0, -1));
  Frames(2);
  EXPECT_EQ(nullptr, Item(u"lay:title")) << "taken off in the layer it was shown in";

  EXPECT_HR(kNotFound, cg_->ScheduleBasic(CComBSTR(u"none"), 0, nullptr, &now));
  EXPECT_HR(kNotFound, cg_->ScheduleBasicCancel(CComBSTR(u"none"), 0, 1));
}

// ---- the apply ----

class CharGenApplyTest : public CharGenCompositionsTest {
 protected:
  // Calls the apply directly on the test's thread, so no Settle() is needed before checking. The
  // time t is in seconds: 0 acts at once, a positive value is the length of the change, and a
  // negative one removes the items.
  HRESULT Apply(const std::u16string& xml, LPCWSTR params, double t, CGItem* layer = nullptr) {
    XMLNodePtr element = XMLParse::XMLNodeNew(u"cg-composition");
    EXPECT_HR(S_OK, element.Peek()->ParseElement(xml.c_str(), nullptr, false));
    return cg_->ApplyXMLComposition(element.Peek(), params, u"test", t, nullptr, layer, nullptr);
  }
  // The structure starts zeroed, so a failed read marks the test as failed and still returns
  // defined values.
  CG_ITEM_PROPS Props(const char16_t* id) {
    CG_ITEM_PROPS props{};
    CComBSTR desc;
    EXPECT_HR(S_OK, cg_->GetItemBaseProps(CComBSTR(id), &desc, &props));
    return props;
  }
};

// The first apply makes two items, and the second, naming only "box", moves the existing one. The
// child without an id takes its element name, "title", which is also how the parameter addresses
// it.
TEST_F(CharGenApplyTest, MakesUpdatesAndNamesItems) {
  const std::u16string xml =
      u"<cg-composition><cg-items><title><text>Plain</text></title>"
      u"<cg-item id='box'><cg-props pos-x='10' pos-y='20' show='yes'/><text>Box</text></cg-item>"
      u"</cg-items></cg-composition>";
  ASSERT_HR(S_OK, Apply(xml, u"title::text=Hello", 0));
  EXPECT_EQ(u"Hello", TextOf(u"title")) << "a child without id is the item title";
  EXPECT_TRUE(Shown(u"title")) << "an element other than cg-item shows by default";
  EXPECT_TRUE(Shown(u"box"));
  CGItem* box = Item(u"box");

  const std::u16string moved =
      u"<cg-composition><cg-items>"
      u"<cg-item id='box'><cg-props pos-x='110' pos-y='60' show='yes'/><text>Box</text></cg-item>"
      u"</cg-items></cg-composition>";
  ASSERT_HR(S_OK, Apply(moved, nullptr, 1.0));
  EXPECT_EQ(box, Item(u"box")) << "nothing made anew";
  // 12 frames are 0.48 s of the 1 s move. Only the bounds are checked, so the test does not depend
  // on how the speed runs between them; after 26 frames, 1.04 s, the end place must be exact.
  Frames(12);
  const CG_ITEM_PROPS half = Props(u"box");
  EXPECT_GT(half.ptPos.x, 10);
  EXPECT_LT(half.ptPos.x, 110) << "it moves over 1 s";
  Frames(14);
  EXPECT_EQ(110, Props(u"box").ptPos.x);
  EXPECT_EQ(60, Props(u"box").ptPos.y);
}

// Fractions are taken of the layer and not of the 800x400 frame: 0.5 of 800 is 400 and 0.25 of the
// layer's 200 is 50, where the frame's height would have given 100.
TEST_F(CharGenApplyTest, LayerPrefixAndFractionsOfTheLayer) {
  Add(u"<layer/>", u"lay");
  CGItem* layer = Item(u"lay");
  CG_ITEM_PROPS props = Props(u"lay");
  props.szItem = {800, 200};
  ASSERT_HR(S_OK, cg_->SetItemBaseProps(CComBSTR(u"lay"), &props, 0));
  const std::u16string xml =
      u"<cg-composition><cg-items><cg-item id='logo' pos-x='0.5' pos-y='0.25'><cg-props show='yes'/>"
      u"<text>L</text></cg-item></cg-items></cg-composition>";
  ASSERT_HR(S_OK, Apply(xml, nullptr, 0, layer));
  // The item is there from the first apply, so this one has to find "lay:logo" from the plain name
  // "logo", both in the composition and in the parameter.
  ASSERT_HR(S_OK, Apply(xml, u"logo::text=Hello", 0, layer));
  ASSERT_NE(nullptr, Item(u"lay:logo"));
  EXPECT_EQ(u"Hello", TextOf(u"lay:logo")) << "parameters name the item as the composition does";
  ASSERT_HR(S_OK, Apply(xml, u"lay:logo::text=Again", 0, layer));
  EXPECT_EQ(u"Again", TextOf(u"lay:logo")) << "and by its identifier in the layer";
  EXPECT_EQ(nullptr, Item(u"lay:lay:logo")) << "the prefix goes on once";
  {
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    EXPECT_EQ(layer, Item(u"lay:logo")->m_pItemGroup) << "made in the layer";
    EXPECT_EQ(1u, layer->Members().size()) << "and once";
  }
  EXPECT_EQ(400, Props(u"lay:logo").ptPos.x);
  EXPECT_EQ(50, Props(u"lay:logo").ptPos.y);
}

// A new item shows over its own "on-show-time", not over the apply's time: at once without one.
TEST_F(CharGenApplyTest, ANewItemShowsOverItsOwnShowTime) {
  const std::u16string xml =
      u"<cg-composition><cg-items>"
      u"<cg-item id='plain'><cg-props show='yes'/><text>P</text></cg-item>"
      u"<cg-item id='timed' on-show-time='0.5'><cg-props show='yes'/><text>T</text></cg-item>"
      u"</cg-items></cg-composition>";
  // The 2 s given here would leave both items in transition if it were used for new items; "plain"
  // standing still shows that it is not.
  ASSERT_HR(S_OK, Apply(xml, nullptr, 2.0));
  ASSERT_TRUE(Shown(u"plain"));
  ASSERT_TRUE(Shown(u"timed"));
  EXPECT_FALSE(Item(u"plain")->m_transition.running) << "shown at once";
  EXPECT_TRUE(Item(u"timed")->m_transition.running) << "comes in over its show time";
}

// A place or a size given as fractions moves or sizes an item that is there already; the rest of
// its place stays as the item has it, not as the child's "cg-props" stored it.
TEST_F(CharGenApplyTest, AFractionalPlaceKeepsTheRestOfTheItemsCurrentPlace) {
  Add(u"<layer/>", u"lay");
  CGItem* layer = Item(u"lay");
  CG_ITEM_PROPS area = Props(u"lay");
  area.szItem = {800, 200};
  ASSERT_HR(S_OK, cg_->SetItemBaseProps(CComBSTR(u"lay"), &area, 0));
  struct Case {
    const char16_t* given;
    POINT pos;
    SIZE size;
  };
  const Case cases[] = {
      {u"pos-x='0.5' pos-y='0.25'", {400, 50}, {300, 100}},
      {u"size-x='0.25' size-y='0.5'", {30, 20}, {200, 100}},
  };
  const std::u16string made =
      u"<cg-composition><cg-items><cg-item id='box'><cg-props show='yes'/><text>B</text></cg-item>"
      u"</cg-items></cg-composition>";
  for (const Case& c : cases) {
    // Makes the box in the first round and finds it in the second. The place is then set by hand,
    // so each case starts from the same values whatever the one before left.
    ASSERT_HR(S_OK, Apply(made, nullptr, 0, layer));
    CG_ITEM_PROPS now = Props(u"lay:box");
    now.ptPos = {30, 20};
    now.szItem = {300, 100};
    ASSERT_HR(S_OK, cg_->SetItemBaseProps(CComBSTR(u"lay:box"), &now, 0));
    // The stored 7, 9, 50 and 40 differ from all the expected values, so any of them turning up
    // would mean that "cg-props" had won over the item's current place.
    const std::u16string xml = u"<cg-composition><cg-items><cg-item id='box' " + std::u16string(c.given) +
                               u"><cg-props pos-x='7' pos-y='9' width='50' height='40' show='yes'/><text>B</text>"
                               u"</cg-item></cg-items></cg-composition>";
    ASSERT_HR(S_OK, Apply(xml, nullptr, 0, layer));
    const CG_ITEM_PROPS props = Props(u"lay:box");
    EXPECT_EQ(c.pos.x, props.ptPos.x) << "case " << (&c - cases);
    EXPECT_EQ(c.pos.y, props.ptPos.y);
    EXPECT_EQ(c.size.cx, props.szItem.cx);
    EXPECT_EQ(c.size.cy, props.szItem.cy);
  }
}

// t = -1: an item with exit-delay 2 goes after 2 s with a 1 s fade, a grouped one with its group.
TEST_F(CharGenApplyTest, NegativeTimeRemovesAfterTheExitDelay) {
  const std::u16string xml =
      u"<cg-composition><cg-items>"
      u"<cg-item id='late' exit-delay='2'><cg-props show='yes'/><text>Late</text></cg-item>"
      u"<cg-item id='now'><cg-props show='yes'/><text>Now</text></cg-item>"
      u"</cg-items></cg-composition>";
  ASSERT_HR(S_OK, Apply(xml, nullptr, 0));
  Frames(2);
  ASSERT_HR(S_OK, Apply(xml, nullptr, -1));
  // 26 frames are 1.04 s, enough for the 1 s fade of "now". After 52 frames, 2.08 s, "late" is
  // past its delay and fading, and after 78, 3.12 s, its own fade is over too.
  Frames(26);
  EXPECT_EQ(nullptr, Item(u"now"));
  EXPECT_TRUE(Shown(u"late"));
  Frames(26);
  EXPECT_FALSE(Shown(u"late")) << "fading";
  ASSERT_NE(nullptr, Item(u"late"));
  Frames(26);
  EXPECT_EQ(nullptr, Item(u"late"));
}

// The same parameter takes either form: a path to an existing file becomes the content's path
// attribute and the old inline items go, while other text is put in as the content itself.
TEST_F(CharGenApplyTest, TickerContentFromAFileOrInline) {
  const std::u16string file = corvane::win::ToUtf16((Dir() / "news.txt").string());
  {
    // The inner block closes the stream, so the text is on disk before the apply looks for the
    // file.
    std::ofstream out(Dir() / "news.txt");
    out << "From the file\n";
  }
  const std::u16string xml =
      u"<cg-composition><cg-items><cg-item id='news'><cg-props show='yes'/>"
      u"<ticker><content><content-item>Old</content-item></content></ticker></cg-item>"
      u"</cg-items></cg-composition>";
  ASSERT_HR(S_OK, Apply(xml, (u"news::content=\"" + file + u"\"").c_str(), 0));
  ASSERT_NE(nullptr, Item(u"news"));
  {
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    const std::u16string desc = Saved(Item(u"news")->Node());
    EXPECT_NE(std::u16string::npos, desc.find(u"path='" + file + u"'")) << corvane::test::Narrow(desc);
    EXPECT_EQ(std::u16string::npos, desc.find(u"Old"));
  }
  // Removed, with a frame to complete it, so that the second apply builds the ticker from the
  // composition again instead of updating the one that reads the file.
  ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"news"), 0));
  Frames(1);
  ASSERT_HR(S_OK, Apply(xml, u"news::content='Inline words'", 0));
  std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
  ASSERT_NE(nullptr, Item(u"news"));
  const std::u16string desc = Saved(Item(u"news")->Node());
  EXPECT_NE(std::u16string::npos, desc.find(u"Inline words")) << corvane::test::Narrow(desc);
}

// An item that cannot be made (a place past the bounds) is logged and passed over as one that was
// there; the apply goes on with the others.
TEST_F(CharGenApplyTest, AnItemThatCannotBeMadeCountsAsExisting) {
  const std::u16string xml =
      u"<cg-composition><cg-items>"
      u"<cg-item id='far'><cg-props pos-x='2000000' show='yes'/><text>F</text></cg-item>"
      u"<cg-item id='near'><cg-props show='yes'/><text>N</text></cg-item>"
      u"</cg-items></cg-composition>";
  // Made before the apply, so that it catches the lines the apply writes.
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, Apply(xml, nullptr, 0));
  EXPECT_EQ(nullptr, Item(u"far"));
  EXPECT_TRUE(Shown(u"near"));
  const std::vector<std::u16string> existed = log.Matching(u"EXISTED Item:");
  ASSERT_EQ(1u, existed.size());
  // Position 0 means that the line begins with this text. The zero pointer in it shows that no
  // item stands behind the "existing" one.
  EXPECT_EQ(0u, existed[0].find(u"CCoCharGen::ApplyXMLComposition() EXISTED Item:far Ptr:00000000 pItemXML:"))
      << corvane::test::Narrow(existed[0]);
  EXPECT_EQ(1u, log.Matching(u"NEW Item:near").size());
}

// Each flag is tried on the same composition: one keeps its video output from being applied, the
// other clears the live items first.
TEST_F(CharGenApplyTest, TheTwoFlags) {
  Add(u"<cg-item><text>Other</text></cg-item>", u"other");
  const std::u16string xml =
      u"<cg-composition><video-output><output-rect left='0' top='0' right='50%' bottom='50%'/></video-output>"
      u"<cg-items><cg-item id='box'><cg-props show='yes'/><text>B</text></cg-item></cg-items></cg-composition>";
  ASSERT_HR(S_OK, Apply(xml, u"--ignore-video-output", 0));
  RECT input{}, output{};
  ASSERT_HR(S_OK, cg_->GetVideoOutputRect(&input, &output, nullptr, nullptr));
  EXPECT_EQ(0, output.right) << "the video output stays";
  ASSERT_HR(S_OK, Apply(xml, nullptr, 0));
  ASSERT_HR(S_OK, cg_->GetVideoOutputRect(&input, &output, nullptr, nullptr));
  // Half of the 800x400 frame gives a right edge of 400 and a bottom of 200. The same composition
  // without the flag sets them, so the 0 above came from the flag and not from an unreadable
  // rectangle.
  EXPECT_EQ(400, output.right) << "50% of the frame";
  EXPECT_EQ(200, output.bottom);
  Frames(2);
  // "box" is there from the earlier applies and is removed along with "other", so finding it
  // afterwards means that it was made again. 0.5 s is 12.5 frames, which the 14 below pass.
  ASSERT_HR(S_OK, Apply(xml, u"--remove-items", 0.5));
  Frames(14);
  EXPECT_EQ(nullptr, Item(u"other")) << "every item removed over 500 ms";
  ASSERT_NE(nullptr, Item(u"box")) << "the composition's items made anew";
}

}  // namespace

// The item methods by identifier: lookups and results, the base-property setters, anchors, rate,
// blinking, movement, playback position, the Flash player's calls and the output rectangle.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "FlashPlayerStub.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
// Two cases share this code: an identifier that names no item, and an item being removed when the
// method leaves such items out. SetItemBaseProps also gives it for a null or empty identifier.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// A null BSTR becomes an empty string, so a result can be compared without a null check first. The
// price is that an expectation through Str cannot tell null from empty.
std::u16string Str(BSTR text) { return text ? std::u16string(text) : u""; }

// Make builds a new generator and item, and may run many times in one test; GivePlayer then turns
// the current item into a Flash item. item_ is a plain pointer into the current generator, so a
// copy taken before another Make must not be used after it.
class CharGenMethodsTest : public CharGenSyncTest {
 protected:
  // The generator at a format (none for an empty name) with one text item "title".
  void Make(const char16_t* format = u"UYVY", LONG width = 1920, LONG height = 1080, double fps = 25.0) {
    // The table tests call Make once for each row, so the generator of the row before is given up
    // here.
    if (cg_) cg_->Release();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    // CreateInstance returns an object with a reference count of zero; this reference is the one
    // that the Release above gives back.
    cg_->AddRef();
    // Only a null pointer leaves the format unset; an empty string would still go to
    // SetVideoProperties.
    if (format) {
      CComBSTR name(format);
      CG_VIDEO_PROPS video{fps, name, width, height, eCGI_Progressive, 0, 0};
      ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
      // The frame duration is in units of 100 ns, cut to a whole number: 25 frames a second give
      // 400000, 50 give 200000.
      cg_->OutputTimingSet(eCGI_Progressive, static_cast<LONGLONG>(10000000 / fps));
    }
    CComBSTR id(u"title");
    ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"Title"), 10, 20, 0, 1, &id));
    item_ = cg_->FindItem(u"title");
  }
  // Makes the item a Flash item with the recording player.
  void GivePlayer() {
    item_->KindSet(eCGIT_Flash);
    // No movie is loaded: the kind and this pointer are all that changes. The cast picks the
    // interface the item holds, and player_ keeps a reference of its own for as long as the
    // fixture lives.
    item_->m_pFlash = static_cast<IFlashProperties*>(player_.p);
  }

  CGItem* item_ = nullptr;
  CComPtr<FlashPlayerStub> player_ = FlashPlayerStub::Make();
};

// Every method by identifier: letter case does not matter, an empty or unknown identifier fails,
// an item on its way out is found by some only, and some mark the generator modified.
TEST_F(CharGenMethodsTest, LookupsAndResultsOfEachMethod) {
  using Call = std::function<HRESULT(CCoCharGen*, BSTR)>;
  // One row of expectations: removingFound says whether the call still succeeds once the item is
  // marked for removal, modifies whether it leaves the generator dirty, and empty which error a
  // null or empty identifier gives.
  struct Case {
    const char* name;
    Call call;
    bool removingFound;
    bool modifies;
    HRESULT empty = E_INVALIDARG;
  };
  // The lambdas in the table capture these by reference, so they must outlive the loop, and a
  // value assigned inside the loop is the one the next call sees.
  SIZE size;
  CG_ITEM_PROPS props{};
  CG_AUTO_BLEND blend{0, 400, 1000, 0, 1, 0};
  CG_ITEM_MOVEMENT movement{1.5, -2};
  LONG count = 0, flag = 0;
  double rate = 0;
  eCG_Align anchors[2];
  // Changing an item and marking the generator modified are separate things: RewindItem,
  // SetPlayingFrame, FlashSetVariable, SetAutoBlend and SetItemMovement act on the item yet are
  // expected to leave the generator unmodified. A new method by identifier needs a row here with
  // both answers.
  const Case cases[] = {
      {"GetItemBaseProps", [&](CCoCharGen* g, BSTR id) { return g->GetItemBaseProps(id, nullptr, &props); }, true, false},
      {"GetItemOriginalSize", [&](CCoCharGen* g, BSTR id) { return g->GetItemOriginalSize(id, &size); }, true, false},
      {"SetItemBaseProps", [&](CCoCharGen* g, BSTR id) { return g->SetItemBaseProps(id, &props, 0); }, false, true,
       kNotFound},
      {"SetItemPos", [](CCoCharGen* g, BSTR id) { return g->SetItemPos(id, 1, 2, 0, 0); }, false, true},
      {"SetItemAlpha", [](CCoCharGen* g, BSTR id) { return g->SetItemAlpha(id, 10, 0); }, false, true},
      {"SetItemSize", [](CCoCharGen* g, BSTR id) { return g->SetItemSize(id, 5, 6, 0, 0); }, false, true},
      {"SetItemBackground", [](CCoCharGen* g, BSTR id) { return g->SetItemBackground(id, 0x11223344, 0); }, false,
       true},
      {"SetItemAnchorPos", [](CCoCharGen* g, BSTR id) { return g->SetItemAnchorPos(id, eCGA_Center, eCGA_Bottom); },
       true, true},
      {"GetItemAnchorPos", [&](CCoCharGen* g, BSTR id) { return g->GetItemAnchorPos(id, &anchors[0], &anchors[1]); },
       true, false},
      {"PauseItem", [](CCoCharGen* g, BSTR id) { return g->PauseItem(id, 5); }, true, true},
      {"RewindItem", [](CCoCharGen* g, BSTR id) { return g->RewindItem(id); }, false, false},
      {"SetPlayingFrame", [](CCoCharGen* g, BSTR id) { return g->SetPlayingFrame(id, 3); }, true, false},
      {"GetPlayingFrame", [&](CCoCharGen* g, BSTR id) { return g->GetPlayingFrame(id, &count, nullptr); }, true, false},
      {"FlashGetClipInfo", [&](CCoCharGen* g, BSTR id) { return g->FlashGetClipInfo(id, &count, &rate); }, true, false},
      {"FlashSetVariable", [](CCoCharGen* g, BSTR id) { return g->FlashSetVariable(id, CComBSTR(u"a"), nullptr); },
       true, false},
      {"FlashGetVariablesCount", [&](CCoCharGen* g, BSTR id) { return g->FlashGetVariablesCount(id, &count); }, true,
       false},
      {"SetAutoBlend", [&](CCoCharGen* g, BSTR id) { return g->SetAutoBlend(id, &blend); }, false, false},
      {"GetAutoBlend", [&](CCoCharGen* g, BSTR id) { return g->GetAutoBlend(id, &blend); }, false, false},
      {"SetItemMovement", [&](CCoCharGen* g, BSTR id) { return g->SetItemMovement(id, &movement); }, false, false},
      {"GetItemMovement", [&](CCoCharGen* g, BSTR id) { return g->GetItemMovement(id, &movement); }, false, false},
      {"SetItemRate", [](CCoCharGen* g, BSTR id) { return g->SetItemRate(id, 0, 2.0); }, true, true},
      {"GetItemRate", [&](CCoCharGen* g, BSTR id) { return g->GetItemRate(id, &flag, &rate); }, true, false},
      {"SetItemPlayParams",
       [](CCoCharGen* g, BSTR id) { return g->SetItemPlayParams(id, eCGS_NoScale, false, eCGI_Field1First); }, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new generator for each row, because the dirty state and the removal mark set below would
    // otherwise carry over into the next one.
    Make();
    // SetItemBaseProps gets the new item's own properties, so the record it is handed is a valid
    // one.
    props = CGPropsToPublic(item_->m_cgProps);
    // S_FALSE means unmodified. This also shows that adding the item in Make does not count as a
    // modification, without which the check after the call would prove nothing.
    ASSERT_HR(S_FALSE, cg_->IsDirty());
    // Success is tested rather than S_OK, since some calls rightly answer S_FALSE here:
    // FlashGetVariablesCount does so for an item without variables.
    EXPECT_TRUE(SUCCEEDED(c.call(cg_, CComBSTR(u"TiTlE")))) << "letter case names the same item";
    EXPECT_HR(c.modifies ? S_OK : S_FALSE, cg_->IsDirty());
    EXPECT_HR(c.empty, c.call(cg_, nullptr));
    EXPECT_HR(c.empty, c.call(cg_, CComBSTR(u"")));
    EXPECT_HR(kNotFound, c.call(cg_, CComBSTR(u"nobody")));
    // The mark is set by hand, so the item is still in the generator's list and only the method's
    // own treatment of it decides the result.
    item_->m_bRemove = true;
    const HRESULT removing = c.call(cg_, CComBSTR(u"title"));
    EXPECT_TRUE(c.removingFound ? SUCCEEDED(removing) : removing == kNotFound) << std::hex << removing;
    // Checked after successful and refused calls alike, so an early return that kept its hold on
    // the item would show up as a count above zero.
    EXPECT_EQ(0, item_->m_nLocked.load()) << "every hold is given back";
  }
}

// SetAutoBlend is not among the refused calls because a null record has a meaning there: it
// switches the blinking off.
TEST_F(CharGenMethodsTest, NullOutputsAreRefused) {
  Make();
  CComBSTR id(u"title");
  EXPECT_HR(E_POINTER, cg_->GetItemOriginalSize(id, nullptr));
  EXPECT_HR(E_POINTER, cg_->SetItemBaseProps(id, nullptr, 0));
  EXPECT_HR(E_POINTER, cg_->GetAutoBlend(id, nullptr));
  EXPECT_HR(E_POINTER, cg_->SetItemMovement(id, nullptr));
  EXPECT_HR(E_POINTER, cg_->GetItemMovement(id, nullptr));
  EXPECT_HR(E_POINTER, cg_->GetPlayingFrame(id, nullptr, nullptr));
  EXPECT_HR(E_POINTER, cg_->FlashGetVariablesCount(id, nullptr));
  EXPECT_HR(E_POINTER, cg_->FlashGetVariableName(id, 0, nullptr));
  EXPECT_HR(S_OK, cg_->GetItemRate(id, nullptr, nullptr)) << "optional outputs are skipped";
  EXPECT_HR(S_OK, cg_->GetItemBaseProps(id, nullptr, nullptr));
}

// Positions and sizes land on whole pixels of the output (1920 x 1080 while no format is known).
TEST_F(CharGenMethodsTest, PositionsAndSizesRelativeToTheOutput) {
  struct Case {
    const char* name;
    const char16_t* format;
    LONG width, height;
    double x, y;
    bool relative;
    LONG expectX, expectY;
  };
  // Relative values are fractions of the output: 0.5 of 720 is 360 and 0.25 of 576 is 144. The
  // last row needs both numbers to fix the rounding: 10.5 to 11 rules out rounding to even, and
  // -3.5 to -4 rules out adding a half and rounding down, which would give -3.
  const Case cases[] = {
      {"relative on 1920 x 1080", u"UYVY", 1920, 1080, 0.5, 0.25, true, 960, 270},
      {"relative before the format is known", nullptr, 0, 0, 0.5, 0.25, true, 960, 270},
      {"relative on a bottom-up 720 x 576", u"RGB32", 720, 576, 0.5, 0.25, true, 360, 144},
      {"absolute values are rounded half away", u"UYVY", 1920, 1080, 10.5, -3.5, false, 11, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.format, c.width, c.height);
    CComBSTR id(u"title");
    ASSERT_HR(S_OK, cg_->SetItemPos(id, c.x, c.y, c.relative, 0));
    // The same pair serves as position and size, so the last row also shows that a negative height
    // is stored as given, as -4.
    ASSERT_HR(S_OK, cg_->SetItemSize(id, c.x, c.y, c.relative, 0));
    CG_ITEM_PROPS props{};
    ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, nullptr, &props));
    EXPECT_EQ(c.expectX, props.ptPos.x);
    EXPECT_EQ(c.expectY, props.ptPos.y);
    EXPECT_EQ(c.expectX, item_->m_cgProps.szItem.cx);
    EXPECT_EQ(c.expectY, item_->m_cgProps.szItem.cy);
  }
}

TEST_F(CharGenMethodsTest, SettersWithTheValueInForceChangeNothing) {
  Make();
  CComBSTR id(u"title");
  // A new item has alpha 255, so this asks for what is already there; S_FALSE reports success
  // without a change.
  EXPECT_HR(S_FALSE, cg_->SetItemAlpha(id, 255, 0));
  EXPECT_HR(S_OK, cg_->SetItemAlpha(id, 128, 0));
  EXPECT_EQ(128.0, item_->m_cgProps.dblAlpha);
  // The colour has its top bit set and does not fit a positive LONG, hence the cast, here and in
  // the comparison below.
  EXPECT_HR(S_OK, cg_->SetItemBackground(id, static_cast<LONG>(0x80FF0000u), 0));
  EXPECT_HR(S_FALSE, cg_->SetItemBackground(id, static_cast<LONG>(0x80FF0000u), 0));
  CG_ITEM_PROPS props{};
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, nullptr, &props));
  EXPECT_EQ(static_cast<LONG>(0x80FF0000u), props.nBackColor);
  EXPECT_EQ(128, props.nAlpha);
  // Make placed the item at 10, 20, so this is the position in force and still gives S_OK, unlike
  // alpha and background.
  EXPECT_HR(S_OK, cg_->SetItemPos(id, 10, 20, 0, 0)) << "a position always applies";
}

// Blinking durations: positive milliseconds at the input's rate, -n as n frames at any rate.
TEST_F(CharGenMethodsTest, AutoBlendInFramesAndBack) {
  struct Case {
    double fps;
    CG_AUTO_BLEND in;
    LONG ramp, on, off, counter;
    CG_AUTO_BLEND out;
  };
  // At 25 frames a second a frame lasts 40 ms: the start of 200 ms is 5 frames and sets the
  // counter to -5, 400 ms is a ramp of 10 and 2000 ms is 50. The -10 stays ten frames at either
  // rate, so it reads back as 400 ms at 25 and as 200 ms at 50.
  const Case cases[] = {
      {25, {200, 400, 2000, -10, 1, 0}, 10, 50, 10, -5, {200, 400, 2000, 400, 1, 0}},
      {50, {200, 400, 2000, -10, 0, 1}, 20, 100, 10, -10, {200, 400, 2000, 200, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    Make(u"UYVY", 1920, 1080, c.fps);
    CComBSTR id(u"title");
    CG_AUTO_BLEND in = c.in;
    ASSERT_HR(S_OK, cg_->SetAutoBlend(id, &in));
    // A reference, not a copy, so the checks after the second SetAutoBlend see the item's state at
    // that time.
    const CGItem::AutoBlend& blend = item_->m_autoBlend;
    EXPECT_TRUE(blend.bEnabled);
    EXPECT_EQ(c.ramp, blend.nRamp);
    EXPECT_EQ(c.on, blend.nOn);
    EXPECT_EQ(c.off, blend.nOff) << "-10 is ten frames";
    EXPECT_EQ(c.counter, blend.nCounter) << "the cycle starts after the start time";
    CG_AUTO_BLEND out{};
    ASSERT_HR(S_OK, cg_->GetAutoBlend(id, &out));
    EXPECT_EQ(0, std::memcmp(&c.out, &out, sizeof out));
    ASSERT_HR(S_OK, cg_->SetAutoBlend(id, nullptr));
    EXPECT_FALSE(blend.bEnabled) << "no record switches it off";
    EXPECT_EQ(0, blend.nRamp + blend.nOn + blend.nOff);
  }
}

TEST_F(CharGenMethodsTest, AnchorsRateMovementAndPauseAreKeptAndWritten) {
  Make();
  CComBSTR id(u"title");
  ASSERT_HR(S_OK, cg_->SetItemAnchorPos(id, eCGA_BottomRight, eCGA_SafeBottom));
  ASSERT_HR(S_OK, cg_->SetItemRate(id, 0, 0.0));
  CG_ITEM_MOVEMENT movement{2.5, -1};
  ASSERT_HR(S_OK, cg_->SetItemMovement(id, &movement));
  ASSERT_HR(S_OK, cg_->PauseItem(id, 7));
  eCG_Align anchors[2];
  // Starts at 1 so that the 0 expected below can only come from GetItemRate.
  LONG original = 1;
  double speed = 0;
  CG_ITEM_MOVEMENT back{};
  ASSERT_HR(S_OK, cg_->GetItemAnchorPos(id, &anchors[0], &anchors[1]));
  ASSERT_HR(S_OK, cg_->GetItemRate(id, &original, &speed));
  ASSERT_HR(S_OK, cg_->GetItemMovement(id, &back));
  EXPECT_EQ(eCGA_BottomRight, anchors[0]);
  EXPECT_EQ(eCGA_SafeBottom, anchors[1]);
  EXPECT_EQ(0, original);
  EXPECT_EQ(1.0, speed) << "speed 0 stores 1";
  EXPECT_EQ(2.5, back.dblXSpeed);
  EXPECT_EQ(1, item_->m_cgProps.bPauseItem);
  // Has the item bring its XML node up to date before the attributes are read from it. Flags
  // appear there as yes or no, and numbers keep a decimal part, as in 1.0.
  ASSERT_HR(S_OK, item_->XMLPropsUpdate());
  CComBSTR text;
  EXPECT_EQ(u"no", Str(XMLParse::PropsGetStr(item_->Node(), u"rate::original", text)));
  EXPECT_EQ(u"1.0", Str(XMLParse::PropsGetStr(item_->Node(), u"rate::speed", text)));
  EXPECT_EQ(u"-1.0", Str(XMLParse::PropsGetStr(item_->Node(), u"movement::speed-y", text)));
  EXPECT_EQ(u"yes", Str(XMLParse::PropsGetStr(item_->Node(), u"cg-props::pause", text)));
}

TEST_F(CharGenMethodsTest, DescriptionOfEachKind) {
  Make();
  CComBSTR desc;
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(CComBSTR(u"title"), &desc, nullptr));
  // A text item gives back the plain text it was added with, not an XML description.
  EXPECT_EQ(u"Title", Str(desc));
  CComBSTR id(u"art");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<graphics><rect/></graphics>"), 0, 0, 0, 1, &id));
  // The call writes a new string through the address of desc, so the old one is freed first or it
  // would leak.
  desc.Empty();
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, &desc, nullptr));
  // Position 0 means the description begins with this element; the attributes that follow are left
  // open.
  EXPECT_EQ(0u, Str(desc).find(u"<graphics")) << corvane::test::Narrow(Str(desc));
  CGItem* group = cg_->FindItem(u"art");
  // The text item is made a member by this pointer alone. The group bit is then added to the
  // graphics kind in the reported type and does not replace it.
  item_->m_pItemGroup = group;
  CG_ITEM_PROPS props{};
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, nullptr, &props));
  EXPECT_EQ(eCGIT_Graphics | eCGIT_Group, props.eType) << "an item with members is a group";
  item_->m_pItemGroup = nullptr;
}

// The Flash calls reach the item's player; without one they answer E_NOINTERFACE, a media item
// takes a frame to go to as its seek frame.
TEST_F(CharGenMethodsTest, FlashCallsGoToThePlayer) {
  Make();
  CComBSTR id(u"title"), value;
  EXPECT_HR(E_NOINTERFACE, cg_->FlashGetVariable(id, CComBSTR(u"score"), &value));
  EXPECT_HR(E_NOINTERFACE, cg_->FlashGoToLabel(id, CComBSTR(u"/"), CComBSTR(u"intro")));
  // The variable is stored with the item, which is why it counts as a success where the two calls
  // above fail.
  EXPECT_HR(S_OK, cg_->FlashSetVariable(id, CComBSTR(u"team"), CComBSTR(u"red"))) << "kept without a player";
  item_->KindSet(eCGIT_MediaFile);
  EXPECT_HR(S_OK, cg_->FlashGoToFrame(id, nullptr, 12));
  EXPECT_EQ(12, item_->m_nSeekFrame);

  // This also turns the kind back from media file to Flash, so the calls below go to the player
  // and no longer to the seek frame.
  GivePlayer();
  EXPECT_HR(S_OK, cg_->FlashSetVariable(id, CComBSTR(u"team"), CComBSTR(u"blue")));
  EXPECT_HR(S_OK, cg_->FlashGetVariable(id, CComBSTR(u"score"), &value));
  EXPECT_HR(S_OK, cg_->FlashGoToLabel(id, CComBSTR(u"/"), CComBSTR(u"intro")));
  EXPECT_HR(S_OK, cg_->FlashGoToFrame(id, CComBSTR(u"/"), 4));
  CComBSTR response;
  EXPECT_HR(S_OK, cg_->FlashCallFunction(id, CComBSTR(u"<invoke/>"), &response));
  EXPECT_EQ(u"re:<invoke/>", Str(response));
  // The list has no entry for team=red: a value stored before the player was there is not sent to
  // it afterwards. The function call is seen only through its response.
  EXPECT_EQ((std::vector<std::u16string>{u"set team=blue", u"get score", u"label / intro", u"frame / 4"}),
            player_->calls);

  LONG count = 0;
  EXPECT_HR(S_OK, cg_->FlashGetVariablesCount(id, &count));
  // The two are team, at index 0, and score, at index 1, which was listed by reading it alone.
  EXPECT_EQ(2, count) << "a variable read is listed";
  CComBSTR name;
  EXPECT_HR(S_OK, cg_->FlashGetVariableName(id, 1, &name));
  EXPECT_EQ(u"score", Str(name));
  name.Empty();
  // Indexes start at 0, so the count itself is the first one out of range.
  EXPECT_HR(E_INVALIDARG, cg_->FlashGetVariableName(id, count, &name));
  CComBSTR kept;
  // The later value has replaced red under the same name, so setting a variable twice keeps one
  // entry.
  EXPECT_EQ(u"blue", Str(XMLParse::PropsGetStr(item_->Node(), u"flash-vars::team", kept)));

  ASSERT_HR(S_OK, cg_->SetPlayingFrame(id, -3));
  LONG frame = -1;
  ASSERT_HR(S_OK, cg_->GetPlayingFrame(id, &frame, nullptr));
  EXPECT_EQ(0, frame) << "a negative frame counts as 0";
  LONG total = -1;
  double rate = 0;
  ASSERT_HR(S_OK, cg_->FlashGetClipInfo(id, &total, &rate));
  EXPECT_EQ(0, total);
  EXPECT_DOUBLE_EQ(25.0, rate) << "the generator's rate without the player's";
}

TEST_F(CharGenMethodsTest, NoFlashVariablesGiveSFalse) {
  Make();
  LONG count = -1;
  EXPECT_HR(S_FALSE, cg_->FlashGetVariablesCount(CComBSTR(u"title"), &count));
  // The count is written even though the result is S_FALSE; it started at -1 to show that.
  EXPECT_EQ(0, count);
  CComBSTR name;
  EXPECT_HR(E_INVALIDARG, cg_->FlashGetVariableName(CComBSTR(u"title"), 0, &name));
}

// A client that answers a movie's call from its synchronous handler gives the movie that reply.
class Answering : public CRefCounted<Answering, IZrCharGenCallback> {
 public:
  // The generator is held without a reference, so it must outlive this client; in the test the
  // fixture's cg_ does.
  explicit Answering(CCoCharGen* generator) : generator_(generator) {}
  STDMETHOD(OnFrame)(LONGLONG, DOUBLE, LONG, LONG) override { return S_OK; }
  STDMETHOD(OnEndOfClip)(LONGLONG, BSTR) override { return S_OK; }
  STDMETHOD(OnTransitionDone)(LONGLONG, BSTR, VARIANT_BOOL) override { return S_OK; }
  STDMETHOD(OnFlashCallback)(LONGLONG, BSTR, BSTR method, BSTR) override {
    // This calls back into the generator while it is still inside its own callback, so the
    // generator has to allow that re-entry.
    return generator_->FlashSetReturnValueCB(CComBSTR((u"answer to " + Str(method)).c_str()));
  }
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }

 private:
  CCoCharGen* generator_;
};

TEST_F(CharGenMethodsTest, ReplyFromTheHandlerBecomesTheMoviesReturnValue) {
  Make();
  CComPtr<Answering> client = Answering::Make(cg_);
  ASSERT_HR(S_OK, cg_->AddCallback(client, 3));
  // The reply is checked right after this returns, so the handler must have run, and its answer
  // reached the player, within the call.
  ASSERT_HR(S_OK, cg_->CallExternal(CComBSTR(u"getScore"), CComBSTR(u"<args/>"), CComBSTR(u"title"), player_));
  EXPECT_EQ(u"answer to getScore", player_->reply);
  ASSERT_HR(S_OK, cg_->RemoveCallback(client));
}

TEST_F(CharGenMethodsTest, OutputRectangleReadsBackWhatWasSet) {
  Make();
  // The target is 640 x 360 at 100, 50. Its right and bottom are edges, not a width and height, so
  // 740 and 410 must come back unchanged.
  RECT source{0, 0, 1920, 1080}, target{100, 50, 740, 410};
  ASSERT_HR(S_OK, cg_->SetVideoOutputRect(&source, &target, static_cast<LONG>(0xFF0000FFu), 1));
  RECT src{}, dst{};
  LONG colour = 0, top = 0;
  ASSERT_HR(S_OK, cg_->GetVideoOutputRect(&src, &dst, &colour, &top));
  EXPECT_EQ(100, dst.left);
  EXPECT_EQ(410, dst.bottom);
  EXPECT_EQ(1920, src.right);
  EXPECT_EQ(static_cast<LONG>(0xFF0000FFu), colour);
  EXPECT_EQ(1, top);
  // Each output is optional, and leaving out all four is still a success.
  EXPECT_HR(S_OK, cg_->GetVideoOutputRect(nullptr, nullptr, nullptr, nullptr));
}

}  // namespace

// Timed changes on frame times the tests choose: steps per frame or field, the move types, shows
// and hides with their effects, the opposite item, delayed shows and the transition events.
#include <cmath>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CharGenTestHelpers.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

class Transitions : public CRefCounted<Transitions, IZrCharGenCallback> {
 public:
  STDMETHOD(OnFrame)(LONGLONG, DOUBLE, LONG, LONG) override { return S_OK; }
  STDMETHOD(OnEndOfClip)(LONGLONG, BSTR) override { return S_OK; }
  STDMETHOD(OnTransitionDone)(LONGLONG, BSTR id, VARIANT_BOOL show) override {
    heard.push_back(std::u16string(id) + (show ? u":1" : u":0"));
    return S_OK;
  }
  STDMETHOD(OnFlashCallback)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  std::vector<std::u16string> heard;
};

class CharGenChangeTest : public CharGenSyncTest {
 protected:
  // 25 frames a second on a 200 x 100 output, progressive or field 1 first.
  void Output(eCG_Interlace interlace) { Start(200, 100, interlace); }
  CGItem* Add(const char16_t* id, LONG show, const char16_t* desc = u"Text") {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc), 10, 20, 0, show, &name));
    return cg_->FindItem(id);
  }
  // Frames until the item's change has ended (at most `limit`).
  int FramesUntilDone(CGItem* item, int limit = 200) {
    for (int n = 1; n <= limit; ++n) {
      Frame();
      if (!item->m_transition.running) return n;
    }
    return -1;
  }
};

// The steps of a change: one per frame, or one per field of an interlaced output.
TEST_F(CharGenChangeTest, StepsPerFrameOrField) {
  struct Case {
    const char* name;
    eCG_Interlace output;
    LONG showMs, moveMs;
    int showFrames, moveFrames;  // frames until the change has ended
  };
  const Case cases[] = {
      {"progressive", eCGI_Progressive, 500, -1, 13, 1},
      {"interlaced: two steps a frame", eCGI_Field1First, 500, -1, 13, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (cg_) cg_->Release();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    Output(c.output);
    CGItem* item = Add(u"title", 0);
    Frame();
    ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"title"), 1, c.showMs));
    EXPECT_TRUE(item->Shown());
    EXPECT_EQ(0.0, item->m_cgProps.dblAlpha) << "a show without an entry effect fades in";
    const LONG steps = c.output == eCGI_Progressive ? 13 : 26;
    EXPECT_NEAR(255.0 / steps, item->m_transition.step.dblAlpha, 1e-9) << "500 ms: 12.5 frames, 13 steps a frame";
    EXPECT_EQ(c.showFrames, FramesUntilDone(item));
    EXPECT_EQ(255.0, item->m_cgProps.dblAlpha);
    ASSERT_HR(S_OK, cg_->SetItemPos(CComBSTR(u"title"), 50, 20, 0, c.moveMs));
    EXPECT_EQ(CGItem::kStill, item->m_transition.step.ptPos.y) << "an axis that does not move";
    EXPECT_EQ(c.moveFrames, FramesUntilDone(item));
    EXPECT_EQ(50.0, item->m_cgProps.ptPos.x);
  }
}

// The move types over 10 steps from 0 to 100: where the first step lands and that the last one
// lands on the target.
TEST_F(CharGenChangeTest, MoveTypesEndOnTheTarget) {
  struct Case {
    eCG_MoveType move;
    double firstStep;
  };
  // accel-stop starts at twice the mean speed: its first step is 20 less half a step of slowing.
  const Case cases[] = {{eCGMT_Linear, 10}, {eCGMT_AccelStop, 19}, {eCGMT_AccelStart, 1}, {eCGMT_AccelBoth, 2}};
  Output(eCGI_Progressive);
  CGItem* item = Add(u"mover", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    item->m_cgProps.ptPos = {0, 0};
    item->m_cgProps.eMoveType = c.move;
    CG_ITEM_PROPS_INT target = item->m_cgProps;
    target.ptPos.x = 100;
    ASSERT_HR(S_OK, cg_->SetItemProps_Int(item, target, -10));
    Frame();
    EXPECT_NEAR(c.firstStep, item->m_cgProps.ptPos.x, 1e-9);
    std::vector<double> path{item->m_cgProps.ptPos.x};
    while (item->m_transition.running && path.size() < 40) {
      Frame();
      path.push_back(item->m_cgProps.ptPos.x);
    }
    EXPECT_EQ(100.0, path.back());
    EXPECT_LE(path.size(), 11u) << "ten steps, one more at most for accel-both's turn";
    for (size_t i = 1; i < path.size(); ++i) EXPECT_GE(path[i], path[i - 1]) << "never back";
  }
}

// A hide to the left slides out and leaves the item hidden where it was: a later show brings it
// back in place; the opposite item goes the other way; the events tell the end of each.
TEST_F(CharGenChangeTest, HideWithAnEdgeAndShowBackInPlace) {
  Output(eCGI_Progressive);
  CComPtr<Transitions> events = Transitions::Make();
  ASSERT_HR(S_OK, cg_->AddCallback(events, 1));
  CGItem* item = Add(u"title", 1);
  CGItem* other = Add(u"other", 0);
  XMLParse::PropsStringSet(item->Node(), u"on-hide", u"left", true, false);
  XMLParse::PropsStringSet(item->Node(), u"opposite-id", u"other", true, false);
  Frame();
  events->heard.clear();
  item->m_cgProps.eMoveType = eCGMT_Linear;
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"title"), 0, -4));
  EXPECT_FALSE(item->Shown());
  EXPECT_TRUE(other->Shown()) << "the opposite item shows";
  EXPECT_HR(S_FALSE, cg_->ShowItem(CComBSTR(u"title"), 0, 0)) << "already on its way out";
  Frame();
  Frame();
  EXPECT_LT(item->m_cgProps.ptPos.x, 10.0);
  EXPECT_EQ(255.0, item->m_cgProps.dblAlpha) << "an edge slides without fading";
  EXPECT_EQ(2, FramesUntilDone(item)) << "four steps in all";
  EXPECT_EQ(0, item->m_cgProps.bShowItem);
  EXPECT_EQ(10.0, item->m_cgProps.ptPos.x) << "hidden where it was";
  EXPECT_EQ((std::vector<std::u16string>{u"title:0", u"other:1"}), events->heard);
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"title"), 1, 0));
  EXPECT_EQ(1, item->m_cgProps.bShowItem);
  EXPECT_EQ(10.0, item->m_cgProps.ptPos.x);
  EXPECT_EQ(0, other->m_cgProps.bShowItem) << "a show at once hides the opposite item at once";
  Frame();
  EXPECT_EQ((std::vector<std::u16string>{u"title:0", u"other:1", u"title:1", u"other:0"}), events->heard);
  ASSERT_HR(S_OK, cg_->RemoveCallback(events));
}

TEST_F(CharGenChangeTest, DelayedShowAndResults) {
  Output(eCGI_Progressive);
  CGItem* item = Add(u"later", 0);
  Frame();
  ASSERT_HR(S_OK, cg_->ShowItemWithDelay(CComBSTR(u"later"), 1, 1000, 0));
  int frames = 0;
  while (!item->Shown() && frames < 40) {
    Frame();
    ++frames;
  }
  EXPECT_EQ(25, frames) << "one second at 25 frames a second";
  EXPECT_HR(S_FALSE, cg_->ShowItemWithDelay(CComBSTR(u"later"), 1, 1000, 0));
  EXPECT_HR(S_FALSE, cg_->ShowItem(CComBSTR(u"later"), 1, 0));
  EXPECT_HR(E_INVALIDARG, cg_->ShowItem(nullptr, 1, 0));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), cg_->ShowItemWithDelay(CComBSTR(u""), 1, 10, 0));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), cg_->ShowItem(CComBSTR(u"nobody"), 1, 0));
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"later"), 0, 0));
  item->m_bRemove = true;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), cg_->ShowItem(CComBSTR(u"later"), 1, 0)) << "on its way out";
}

// Anchored positions and the frame: the anchor point's offset from the area's, right and bottom
// measured inward, inside the safe margin when asked; there and back gives the same corner.
TEST_F(CharGenChangeTest, AnchoredPositionsAndTheScreen) {
  struct Case {
    const char* name;
    eCG_Align item, screen;
    CGRect area;
    CG_DPOINT corner, anchored;
  };
  const CGRect hd{{0, 0, 1920, 1080}};
  const Case cases[] = {
      {"right item anchor, safe bottom-right screen", eCGA_Right, static_cast<eCG_Align>(eCGA_Safe | eCGA_BottomRight),
       hd, {1700, 926}, {-76, 50}},
      {"an automatic item anchor follows the screen's", eCGA_Auto, eCGA_BottomRight, hd, {1700, 926}, {20, 54}},
      {"top-left is the corner itself", eCGA_Auto, eCGA_TopLeft, hd, {15, 25}, {15, 25}},
      {"centred on both axes", eCGA_Center, eCGA_Center, hd, {860, 490}, {0, 0}},
      {"an empty area leaves the point", eCGA_Right, eCGA_BottomRight, CGRect{{0, 0, 0, 0}}, {7, 8}, {7, 8}},
  };
  CGItem* item = Add(u"anchored", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    item->m_eItemAnchor = c.item;
    item->m_eScreenAnchor = c.screen;
    const CG_DSIZE size{200, 100};
    const CG_DPOINT anchored = item->AnchorConvert(c.area, true, c.corner, size);
    EXPECT_NEAR(c.anchored.x, anchored.x, 1e-9);
    EXPECT_NEAR(c.anchored.y, anchored.y, 1e-9);
    const CG_DPOINT back = item->AnchorConvert(c.area, false, anchored, size);
    EXPECT_NEAR(c.corner.x, back.x, 1e-9);
    EXPECT_NEAR(c.corner.y, back.y, 1e-9);
  }
}

// An entry from the left edge of an item anchored bottom-right starts outside the frame on
// screen, so its stored (anchored) start is the frame's width from the right; it ends where it was.
TEST_F(CharGenChangeTest, EdgeEffectOnAnAnchoredItem) {
  Output(eCGI_Progressive);
  CGItem* item = Add(u"corner", 0);
  Frame();
  item->m_eScreenAnchor = eCGA_BottomRight;
  item->m_cgProps.eMoveType = eCGMT_Linear;
  const CG_DPOINT place = item->m_cgProps.ptPos;
  XMLParse::PropsStringSet(item->Node(), u"on-show", u"left", true, false);
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"corner"), 1, -4));
  const double width = item->m_cgProps.szItem.cx;
  const CGRect frame{{0, 0, 200, 100}};
  const CG_DPOINT onScreen = item->AnchorConvert(frame, false, item->m_cgProps.ptPos, item->m_cgProps.szItem);
  EXPECT_NEAR(-width, onScreen.x, 1e-9) << "just outside the left edge";
  EXPECT_NEAR(200.0, item->m_cgProps.ptPos.x, 1e-9);
  EXPECT_EQ(place.y, item->m_cgProps.ptPos.y) << "the axis the effect left keeps its anchored value";
  EXPECT_EQ(4, FramesUntilDone(item));
  EXPECT_EQ(place.x, item->m_cgProps.ptPos.x);
}

// The words of an entry or exit: each edge word places its own axis ("top" and "bottom" with
// "left" or "right" too), a fade or no placing word at all starts or ends at opacity 0, and an edge
// runs a show with accel-start and a hide with accel-stop unless the item moves linearly.
TEST_F(CharGenChangeTest, EntryAndExitWords) {
  enum Place { Stay, Before, After };  // the axis keeps its place, or lies before or after the frame
  struct Case {
    const char16_t* effect;
    bool show;
    eCG_MoveType own;
    Place x, y;
    bool faded;
    eCG_MoveType runs;
  };
  const Case cases[] = {
      {u"left", true, eCGMT_AccelBoth, Before, Stay, false, eCGMT_AccelStart},
      {u"Top Left", true, eCGMT_AccelBoth, Before, Before, false, eCGMT_AccelStart},
      {u"right, bottom", false, eCGMT_AccelBoth, After, After, false, eCGMT_AccelStop},
      {u"BOTTOM", false, eCGMT_AccelStart, Stay, After, false, eCGMT_AccelStop},
      {u"right fade", true, eCGMT_Linear, After, Stay, true, eCGMT_Linear},
      {u"squeeze", false, eCGMT_AccelBoth, Stay, Stay, false, eCGMT_AccelBoth},
      {u"", true, eCGMT_AccelStop, Stay, Stay, true, eCGMT_AccelStop},
      {u"group", true, eCGMT_AccelBoth, Stay, Stay, true, eCGMT_AccelBoth},
  };
  Output(eCGI_Progressive);
  CGItem* item = Add(u"word", 1);
  Frame();
  const CG_DPOINT place = item->m_cgProps.ptPos;
  const CG_DSIZE size = item->m_cgProps.szItem;
  const auto expected = [](Place p, double here, double extent, double frame) {
    return p == Stay ? here : p == Before ? -extent : frame;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.effect) + (c.show ? " show" : " hide"));
    item->m_cgProps.eMoveType = c.own;
    if (c.show) {
      ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"word"), 0, 0));
    }
    XMLParse::PropsStringSet(item->Node(), c.show ? u"on-show" : u"on-hide", c.effect, true, false);
    ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"word"), c.show ? 1 : 0, -4));
    // A show starts from the effect's record; a hide runs to it.
    const CG_ITEM_PROPS_INT& effect = c.show ? item->m_cgProps : item->m_transition.target;
    EXPECT_EQ(expected(c.x, place.x, size.cx, 200), effect.ptPos.x);
    EXPECT_EQ(expected(c.y, place.y, size.cy, 100), effect.ptPos.y);
    EXPECT_EQ(c.faded ? 0.0 : 255.0, effect.dblAlpha);
    EXPECT_EQ(c.runs, item->m_transition.move);
    FramesUntilDone(item);
    EXPECT_EQ(c.own, item->m_cgProps.eMoveType) << "the item's own move type after the change";
    if (!c.show) {
      ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"word"), 1, 0));
    }
    XMLParse::PropsRemove(item->Node(), c.show ? u"on-show" : u"on-hide");
  }
}

// The parse answers the text from "fade" on, in its own letter case, and tells whether an edge
// word placed the record.
TEST_F(CharGenChangeTest, EffectWordsAnswerTheFade) {
  struct Case {
    const char16_t* effect;
    const char16_t* fade;
    bool positioned;
  };
  const Case cases[] = {{u"left, Fade", u"Fade", true}, {u"top", u"", true}, {u"blur-x", u"", false},
                        {u"FADE squeeze", u"FADE squeeze", false}, {u"", u"", false}};
  Output(eCGI_Progressive);
  CGItem* item = Add(u"words", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.effect));
    CG_ITEM_PROPS_INT record = item->m_cgProps;
    bool positioned = !c.positioned;
    EXPECT_EQ(std::u16string(c.fade), cg_->TransitionKeywordsParse(c.effect, item, record, false, &positioned));
    EXPECT_EQ(c.positioned, positioned);
  }
}

// A blurred entry or exit gives the item an automatic blur on the axes it names, gone when the
// change ends; the item's own blur stays.
TEST_F(CharGenChangeTest, AutomaticBlurOfAnEffect) {
  struct Case {
    const char16_t* effect;
    double level;
    const char16_t* sizeAttr;
  };
  const Case cases[] = {{u"blur", 50, u"effects::blur::size"},
                        {u"blur-x", 100, u"effects::blur::size-x"},
                        {u"blur-y", 100, u"effects::blur::size-y"}};
  Output(eCGI_Progressive);
  CGItem* item = Add(u"soft", 1);
  Frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.effect));
    XMLParse::PropsStringSet(item->Node(), u"on-hide", c.effect, true, false);
    ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"soft"), 0, -3));
    EXPECT_EQ(c.level, item->m_transition.target.dblEffectBlur);
    EXPECT_EQ(1.0, XMLParse::PropsDoubleGet(item->Node(), c.sizeAttr, 0));
    EXPECT_TRUE(XMLParse::PropsBoolGet(item->Node(), u"effects::blur::auto", 0));
    EXPECT_TRUE(XMLParse::PropsBoolGet(item->Node(), u"effects::have-auto", 0));
    FramesUntilDone(item);
    XMLNodePtr effects;
    EXPECT_FALSE(item->Node()->NodeGetByPath(effects, u"effects", false) && effects.Peek()) << "cleared at the end";
    ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"soft"), 1, 0));
  }
  XMLParse::PropsStringSet(item->Node(), u"effects::blur::size", u"7", true, false);
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"soft"), 0, -3));
  FramesUntilDone(item);
  EXPECT_EQ(7.0, XMLParse::PropsDoubleGet(item->Node(), u"effects::blur::size", 0)) << "the item's own blur";
}

// A table's new height is a whole number of even rows, counted up to the last live row.
TEST_F(CharGenChangeTest, TableRowsGetEvenHeights) {
  struct Case {
    const char* name;
    int rows;
    bool lastRemoved;
    double height, expected;
  };
  const Case cases[] = {
      {"three rows", 3, false, 100, 102},
      {"a leaving last row does not count", 3, true, 101, 100},
      {"already even rows", 2, false, 60, 60},
  };
  Output(eCGI_Progressive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGItem* table = Add(u"table", 1);
    XMLParse::PropsStringSet(table->Node(), u"table::rows", u"1", true, false);
    std::vector<CGItem*> rows;
    for (int i = 0; i < c.rows; ++i) {
      rows.push_back(Add((u"row-" + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str(), 1));
      rows.back()->m_pItemGroup = table;
    }
    rows.back()->m_bRemove = c.lastRemoved;
    ASSERT_HR(S_OK, cg_->SetItemSize(CComBSTR(u"table"), 80, c.height, 0, 0));
    EXPECT_EQ(c.expected, table->m_cgProps.szItem.cy);
    for (CGItem* row : rows) row->m_pItemGroup = nullptr;
    ASSERT_HR(S_OK, cg_->RemoveItem(nullptr, 0));
  }
  CGItem* plain = Add(u"plain", 1);
  ASSERT_HR(S_OK, cg_->SetItemSize(CComBSTR(u"plain"), 80, 101, 0, 0));
  EXPECT_EQ(101.0, plain->m_cgProps.szItem.cy) << "not a table";
}

// The first reference of an item resizes the item itself (the others draw it at that size);
// a later reference's size stays its own.
TEST_F(CharGenChangeTest, FirstReferenceResizesItsItem) {
  Output(eCGI_Progressive);
  CGItem* logo = Add(u"logo", 1);
  CGItem* first = Add(u"first", 1);
  CGItem* second = Add(u"second", 1);
  first->SetRefItem(logo);
  second->SetRefItem(logo);
  ASSERT_HR(S_OK, cg_->SetItemSize(CComBSTR(u"first"), 50, 40, 0, -2));
  EXPECT_EQ(50.0, logo->m_transition.target.szItem.cx) << "over the same change time";
  FramesUntilDone(first);
  EXPECT_EQ(50.0, logo->m_cgProps.szItem.cx);
  EXPECT_EQ(40.0, logo->m_cgProps.szItem.cy);
  ASSERT_HR(S_OK, cg_->SetItemSize(CComBSTR(u"second"), 30, 30, 0, 0));
  EXPECT_EQ(30.0, second->m_cgProps.szItem.cx);
  EXPECT_EQ(50.0, logo->m_cgProps.szItem.cx) << "not the first reference";
  first->ResetRefItem();
  second->ResetRefItem();
}

// An item on its way out that is hidden at once goes at once, without waiting for a frame.
TEST_F(CharGenChangeTest, LeavingItemHiddenAtOnceGoesNow) {
  Output(eCGI_Progressive);
  Add(u"leaving", 1);
  Frame();
  ASSERT_HR(S_OK, cg_->RemoveItemWithDelay(CComBSTR(u"leaving"), 1000, 500));
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"leaving"), 0, 0));
  EXPECT_EQ(nullptr, cg_->FindItem(u"leaving", true));
}

// A group with "items" as its entry effect hides its members at once and shows them in turn: the
// first after the change time, the next ones a line delay apart (half the change time unless the
// content gives one).
TEST_F(CharGenChangeTest, GroupMembersAppearInTurn) {
  struct Case {
    const char* name;
    const char16_t* lineDelay;  // seconds, null: none
    std::vector<int> frames;    // frames until each member is shown
  };
  const Case cases[] = {
      {"half the change time apart", nullptr, {10, 15, 20, 25}},
      {"the content's line delay", u"0.08", {10, 12, 14, 16}},
  };
  Output(eCGI_Progressive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGItem* group = Add(u"group", 0);
    XMLParse::PropsStringSet(group->Node(), u"on-show", u"items", true, false);
    if (c.lineDelay) XMLParse::PropsStringSet(group->Node(), u"text::line-delay", c.lineDelay, true, false);
    std::vector<CGItem*> members;
    for (const char16_t* id : {u"m0", u"m1", u"m2", u"m3"}) {
      members.push_back(Add(id, 1));
      members.back()->m_pItemGroup = group;
    }
    Frame();
    ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"group"), 1, 400));
    EXPECT_TRUE(group->Shown());
    for (CGItem* member : members) EXPECT_FALSE(member->Shown()) << "hidden at once";
    std::vector<int> shownAt(members.size(), -1);
    for (int n = 1; n <= 40; ++n) {
      Frame();
      for (size_t i = 0; i < members.size(); ++i)
        if (shownAt[i] < 0 && members[i]->Shown()) shownAt[i] = n;
    }
    EXPECT_EQ(c.frames, shownAt);
    for (CGItem* member : members) member->m_pItemGroup = nullptr;
    ASSERT_HR(S_OK, cg_->RemoveItem(nullptr, 0));
  }
}

// A group with "items" as its exit effect lets its members go in turn from the last; the group
// stays shown until the last has gone and then fades itself.
TEST_F(CharGenChangeTest, GroupMembersLeaveInTurn) {
  Output(eCGI_Progressive);
  CGItem* group = Add(u"group", 1);
  XMLParse::PropsStringSet(group->Node(), u"on-hide", u"items", true, false);
  const std::vector<const char16_t*> ids{u"m0", u"m1", u"m2"};
  for (const char16_t* id : ids) Add(id, 1)->m_pItemGroup = group;
  Frame();
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"group"), 0, 400));
  EXPECT_TRUE(group->Shown()) << "the group waits for its members";
  std::vector<int> goneAt(ids.size(), -1);
  int groupHidden = -1;
  for (int n = 1; n <= 60; ++n) {
    Frame();
    for (size_t i = 0; i < ids.size(); ++i)
      if (goneAt[i] < 0 && !cg_->FindItem(ids[i], true)) goneAt[i] = n;
    if (groupHidden < 0 && !group->Shown()) groupHidden = n;
  }
  // Removals 0, 200 and 400 ms after the hide, each fading over 400 ms (10 frames); the group's
  // own hide is due after 400 + 400 ms and a frame.
  EXPECT_EQ((std::vector<int>{20, 15, 10}), goneAt);
  EXPECT_EQ(21, groupHidden);
  ASSERT_GT(FramesUntilDone(group), 0);
  EXPECT_EQ(0, group->m_cgProps.bShowItem);
  EXPECT_NE(nullptr, cg_->FindItem(u"group")) << "the group itself stays";
}

// "ungroup" as a group's exit effect: each member leaves the group where it stands on screen,
// with the group's exit effect as its own, and goes; a view area's members keep their values.
TEST_F(CharGenChangeTest, UngroupedMembersLeaveWhereTheyStand) {
  struct Case {
    const char* name;
    const char16_t* groupType;
    CG_DPOINT place;
  };
  const Case cases[] = {{"a plain group", u"", {60, 50}}, {"a view area", u"view-area", {10, 20}}};
  Output(eCGI_Progressive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGItem* group = Add(u"group", 1);
    group->m_cgProps.ptPos = {50, 30};
    XMLParse::PropsStringSet(group->Node(), u"on-hide", u"ungroup", true, false);
    XMLParse::PropsStringSet(group->Node(), u"group-hide", u"right", true, false);
    if (*c.groupType) XMLParse::PropsStringSet(group->Node(), u"group-type", c.groupType, true, false);
    CGItem* first = Add(u"first", 1);
    CGItem* last = Add(u"last", 1);
    first->m_pItemGroup = last->m_pItemGroup = group;
    Frame();
    ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"group"), 0, -4));
    for (CGItem* member : {first, last}) {
      EXPECT_EQ(nullptr, member->m_pItemGroup);
      EXPECT_EQ(c.place.x, member->m_cgProps.ptPos.x);
      EXPECT_EQ(c.place.y, member->m_cgProps.ptPos.y);
      CComBSTR exit;
      XMLParse::PropsGetStr(member->Node(), u"on-hide", exit);
      EXPECT_EQ(std::u16string(u"right"), std::u16string(exit.m_str ? exit.m_str : u""));
      EXPECT_TRUE(member->m_bRemove);
    }
    EXPECT_EQ(0, last->m_delayedShow.llDueFrame >= 0 ? 1 : 0) << "the last member leaves first, at once";
    EXPECT_EQ(frame_ + 2, first->m_delayedShow.llDueFrame) << "half the change time later";
    EXPECT_TRUE(group->Shown());
    for (int n = 0; n < 20; ++n) Frame();
    EXPECT_EQ(nullptr, cg_->FindItem(u"first", true));
    EXPECT_EQ(nullptr, cg_->FindItem(u"last", true));
    EXPECT_FALSE(group->Shown());
    ASSERT_HR(S_OK, cg_->RemoveItem(nullptr, 0));
  }
}

// A white title on the 200 x 100 output, each frame drawn on black.
class CharGenShowBackTest : public CharGenChangeTest {
 protected:
  static constexpr LONG W = 200, H = 100;
  static constexpr LONG kFadeMs = 400;  // ten frames
  void SetUp() override {
    CharGenChangeTest::SetUp();
    Output(eCGI_Progressive);
  }
  CGItem* AddTitle(const char16_t* id, const char16_t* text) {
    TextRecord record(text, 16);
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewTextItem(&record, 10, 20, 0, 1, &name));
    return cg_->FindItem(id);
  }
  // The next frame's picture: black UYVY with the items drawn over it.
  std::vector<uint8_t> Picture() {
    std::vector<uint8_t> picture(static_cast<size_t>(W) * H * 2, 16);
    for (size_t i = 0; i < picture.size(); i += 2) picture[i] = 128;
    EXPECT_HR(S_OK, cg_->OnSampleTime(frame_ * 400000));
    EXPECT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), picture.data(), frame_ * 400000, 0, nullptr, nullptr));
    ++frame_;
    return picture;
  }
  // How much of the title a picture holds: its luma above black, summed.
  static long Light(const std::vector<uint8_t>& picture) {
    long sum = 0;
    for (size_t i = 1; i < picture.size(); i += 2) sum += picture[i] - 16;
    return sum;
  }
  // The bytes in which two pictures differ.
  static size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) count += a[i] != b[i];
    return count;
  }
  HRESULT Show(bool show, LONG ms) { return cg_->ShowItem(CComBSTR(u"title"), show ? 1 : 0, ms); }
  // The item's visibility as the generator answers it.
  bool Visible() {
    CG_ITEM_PROPS props{};
    EXPECT_HR(S_OK, cg_->GetItemBaseProps(CComBSTR(u"title"), nullptr, &props));
    return props.bShowItem == 1;
  }
  // Frames of the hide's fade, each darker than the one before; the light of the last.
  long FadeOut(int frames, long from) {
    for (int n = 0; n < frames; ++n) {
      const long light = Light(Picture());
      EXPECT_LT(light, from) << "fade frame " << n;
      from = light;
    }
    return from;
  }
};

// A show while a hide fades the title out brings it back: at once for no fade time, else from
// where the fade has got to, within the fade time; the title stays on the picture afterwards and
// hides and shows again, and the visibility answer matches what is drawn.
TEST_F(CharGenShowBackTest, AShowDuringAFadeOutBringsTheTitleBack) {
  struct Case {
    const char* name;
    int framesIntoFade;
    LONG showMs;
  };
  const Case cases[] = {
      {"shown at once straight after the hide", 0, 0},
      {"shown at once half way through the fade", 5, 0},
      {"shown with a fade straight after the hide", 0, kFadeMs},
      {"shown with a fade half way through the fade", 5, kFadeMs},
  };
  ASSERT_TRUE(AddTitle(u"title", u"Third line"));
  Picture();
  const std::vector<uint8_t> shown = Picture();
  ASSERT_GT(Light(shown), 0) << "the title is drawn";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"title"), 0));
    ASSERT_TRUE(AddTitle(u"title", u"Third line"));
    ASSERT_EQ(0u, Differing(shown, Picture()));
    ASSERT_HR(S_OK, Show(false, kFadeMs));
    long before = FadeOut(c.framesIntoFade, Light(shown));
    ASSERT_HR(S_OK, Show(true, c.showMs));
    int frames = 1;
    std::vector<uint8_t> picture = Picture();
    for (; picture != shown && frames <= 12; picture = Picture(), ++frames) {
      EXPECT_GE(Light(picture), before) << "frame " << frames << " after the show: on its way back";
      before = Light(picture);
    }
    EXPECT_EQ(0u, Differing(shown, picture)) << "back in full";
    EXPECT_LE(frames, c.showMs == 0 ? 1 : 11) << "within the show's fade time";
    for (int n = 0; n < 15; ++n) Picture();
    EXPECT_EQ(0u, Differing(shown, Picture())) << "the title stays";
    EXPECT_TRUE(Visible());
    ASSERT_HR(S_OK, Show(false, 0));
    EXPECT_EQ(0, Light(Picture()));
    EXPECT_FALSE(Visible());
    ASSERT_HR(S_OK, Show(true, 0));
    EXPECT_EQ(0u, Differing(shown, Picture())) << "a hide and a show at once";
  }
}

// A text changed while the title fades out, then shown at once: the title is back with the new
// text at its new size, drawn as a title made with that text.
TEST_F(CharGenShowBackTest, ATextChangedDuringAFadeOutIsShownWithTheTitle) {
  CGItem* title = AddTitle(u"title", u"Late");
  ASSERT_TRUE(title);
  Picture();
  const long before = Light(Picture());
  ASSERT_HR(S_OK, Show(false, kFadeMs));
  FadeOut(2, before);
  TextRecord changed(u"Late news 23:00", 16);
  ASSERT_HR(S_OK, cg_->TextSetProps(CComBSTR(u"title"), &changed, 1, 0));
  Picture();
  EXPECT_LT(title->m_cgProps.dblAlpha, 200.0) << "the fade goes on";
  ASSERT_HR(S_OK, Show(true, 0));
  Picture();
  const std::vector<uint8_t> shown = Picture();
  EXPECT_TRUE(Visible());
  EXPECT_EQ(1, title->m_cgProps.bShowItem);
  EXPECT_EQ(255.0, title->m_cgProps.dblAlpha);
  const CG_DSIZE size = title->m_cgProps.szItem;
  ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"title"), 0));
  CGItem* fresh = AddTitle(u"fresh", u"Late news 23:00");
  ASSERT_TRUE(fresh);
  Picture();
  EXPECT_EQ(fresh->m_cgProps.szItem.cx, size.cx);
  EXPECT_EQ(fresh->m_cgProps.szItem.cy, size.cy);
  EXPECT_EQ(0u, Differing(shown, Picture()));
}

}  // namespace

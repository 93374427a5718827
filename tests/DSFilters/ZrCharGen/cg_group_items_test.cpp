// Groups through IZrCharGen: new and existing groups, references, loops, listing, taking members
// out and dissolving a group with its members kept on screen; the composition's group order; and
// the editing interface: picking by point and rectangle, absolute rectangles and the selection.
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

// A null BSTR is a valid empty string, but building a std::u16string from a null pointer is not
// allowed, hence the test.
std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

class CharGenGroupItemsTest : public CharGenSyncTest {
 protected:
  // The base class is set up before Start. The frame size matters to the tests: a view-area group
  // is expected to fill exactly 1920 x 1080.
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(1920, 1080);
  }
  // A filled rectangle of that size at (x, y) under the identifier.
  CGItem* Rect(const char16_t* id, int width, int height, double x, double y) {
    // The identifier goes in and comes back through the same string. Failures are recorded with
    // EXPECT because ASSERT cannot be used in a function that returns a value; callers check the
    // returned pointer instead.
    CComBSTR name(id);
    const std::u16string desc = u"<graphics type='rect' color='red' width='" + Num(width) + u"' height='" +
                                Num(height) + u"'/>";
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc.c_str()), x, y, 0, 1, &name));
    return cg_->FindItem(id);
  }
  // The fraction is cut off, so 100.7 becomes "100". Widening char by char is enough because the
  // text holds just digits and perhaps a minus sign.
  static std::u16string Num(double value) {
    std::string text = std::to_string(static_cast<long long>(value));
    return std::u16string(text.begin(), text.end());
  }
  // Adds the item to the group (none: a new one) and returns the group's identifier.
  std::u16string Add(const char16_t* item, const char16_t* group, const char16_t* type, bool reference = false,
                     HRESULT want = S_OK) {
    // The string is both input and output: it carries the wanted group in and the identifier of
    // the group really used out. An empty one asks for a new group.
    CComBSTR id(group);
    EXPECT_HR(want, cg_->GroupAddItem(CComBSTR(item), reference, CComBSTR(type), &id));
    return Text(id);
  }
  // Lists the members in group order. A result other than S_OK gives an empty list, so an empty
  // group, a plain item and an unknown identifier look alike here; tests that care check
  // GroupItemsCount directly.
  std::vector<std::u16string> Members(const char16_t* group) {
    LONG count = 0;
    std::vector<std::u16string> ids;
    if (cg_->GroupItemsCount(CComBSTR(group), &count) != S_OK) return ids;
    for (LONG i = 0; i < count; ++i) {
      // A new string for each turn: the call writes a fresh BSTR through the pointer, and reusing
      // a filled one would leak the earlier text.
      CComBSTR id;
      EXPECT_HR(S_OK, cg_->GroupGetItem(CComBSTR(group), i, &id));
      ids.push_back(Text(id));
    }
    return ids;
  }
  // A failed call is recorded and the zeroed rectangle is returned, so the comparison that follows
  // works on defined values.
  RECT OnScreen(const char16_t* id) {
    RECT rect{};
    EXPECT_HR(S_OK, cg_->EditItemAbsoluteRectGet(CComBSTR(id), &rect));
    return rect;
  }
  static void ExpectRect(const RECT& want, const RECT& got) {
    EXPECT_EQ(want.left, got.left);
    EXPECT_EQ(want.top, got.top);
    EXPECT_EQ(want.right, got.right);
    EXPECT_EQ(want.bottom, got.bottom);
  }
};

// ---- groups ----

TEST_F(CharGenGroupItemsTest, ANewGroupIsNamedByItsTypeAndHoldsTheItem) {
  ASSERT_TRUE(Rect(u"title", 100, 40, 50, 60));
  ASSERT_TRUE(Rect(u"logo", 40, 40, 400, 60));
  // With type "line" the name is built from the item, the type and a counter: "title" + "line" +
  // "000".
  EXPECT_EQ(u"title-line-000", Add(u"title", u"", u"line"));
  EXPECT_EQ(std::vector<std::u16string>{u"title"}, Members(u"title-line-000"));
  CComBSTR group;
  EXPECT_HR(S_OK, cg_->GroupGetItemGroup(CComBSTR(u"title"), &group));
  EXPECT_EQ(u"title-line-000", Text(group));
  CGItem* line = cg_->FindItem(u"title-line-000");
  ASSERT_TRUE(line);
  EXPECT_EQ(u"line", std::u16string(XMLParse::PropsStrGetBuf(line->Node(), u"group-type", u"")));
  EXPECT_TRUE(cg_->FindItem(u"title")->m_cgProps.bShowItem) << "the member stays shown";
  CComBSTR first;
  // Index 0 is the bottom of the item order. The title was added before the logo, and the group
  // takes over its index.
  ASSERT_HR(S_OK, cg_->GetItem(0, &first));
  EXPECT_EQ(u"title-line-000", Text(first)) << "the group in its member's place, below the logo";

  // The identifier of an existing group adds to it, one that names no item starts a group of it.
  EXPECT_EQ(u"title-line-000", Add(u"logo", u"title-line-000", u""));
  EXPECT_EQ((std::vector<std::u16string>{u"title", u"logo"}), Members(u"title-line-000"));
  ASSERT_TRUE(Rect(u"clock", 40, 40, 0, 0));
  // No item is called "lower", so the text serves as the base of a new name and gets the counter:
  // "lower-000".
  EXPECT_EQ(u"lower-000", Add(u"clock", u"lower", u""));
  ASSERT_TRUE(Rect(u"bug", 40, 40, 0, 0));
  // A view-area group is named by its type alone, without the item's identifier in front as for
  // "line".
  EXPECT_EQ(u"view-area-000", Add(u"bug", u"", u"view-area"));
  // Its rectangle is the whole frame rather than the bounds of its 40 x 40 member.
  ExpectRect({0, 0, 1920, 1080}, OnScreen(u"view-area-000"));

  // Counts and groups of items that have none.
  LONG count = 7;
  // S_FALSE means the item exists but has no members. The count is not written then, so a caller
  // must set it beforehand or look at the result first.
  EXPECT_HR(S_FALSE, cg_->GroupItemsCount(CComBSTR(u"title"), &count));
  EXPECT_EQ(7, count) << "left as it was";
  // Emptied before reuse, because the next call may write over the pointer without freeing the old
  // text.
  group.Empty();
  EXPECT_HR(S_FALSE, cg_->GroupGetItemGroup(CComBSTR(u"title-line-000"), &group));
  CComBSTR member;
  // The group holds title and logo, so 0 and 1 are valid indexes and 2 is the first past the end.
  EXPECT_HR(E_INVALIDARG, cg_->GroupGetItem(CComBSTR(u"title-line-000"), 2, &member));
  EXPECT_HR(E_INVALIDARG, cg_->GroupGetItem(CComBSTR(u"title-line-000"), -1, &member));
  EXPECT_HR(ZR_E_NO_ITEM, cg_->GroupItemsCount(CComBSTR(u"nothing"), &count));
  EXPECT_HR(E_POINTER, cg_->GroupItemsCount(CComBSTR(u"title"), nullptr));
}

TEST_F(CharGenGroupItemsTest, AReferenceJoinsTheGroupAndTheItemStaysWhereItIs) {
  ASSERT_TRUE(Rect(u"title", 100, 40, 50, 60));
  ASSERT_TRUE(Rect(u"logo", 40, 40, 400, 60));
  // With neither a name nor a type the new group is called "group" plus the counter.
  const std::u16string group = Add(u"logo", u"", u"");
  EXPECT_EQ(u"group-000", group);
  // With the reference flag the group receives a new item that shows the title, under an
  // identifier of its own, instead of the title itself.
  Add(u"title", group.c_str(), u"", true);
  const std::vector<std::u16string> members = Members(group.c_str());
  ASSERT_EQ(2u, members.size());
  EXPECT_EQ(u"logo", members[0]);
  EXPECT_NE(u"title", members[1]);
  CGItem* reference = cg_->FindItem(members[1].c_str());
  ASSERT_TRUE(reference);
  EXPECT_EQ(cg_->FindItem(u"title"), reference->RefItem());
  CComBSTR holder;
  EXPECT_HR(S_FALSE, cg_->GroupGetItemGroup(CComBSTR(u"title"), &holder)) << "the item itself stays top-level";
  // The reference covers the title's own rectangle, 50 + 100 by 60 + 40, even though the group
  // began at the logo's place, x = 400.
  ExpectRect({50, 60, 150, 100}, OnScreen(members[1].c_str()));
}

TEST_F(CharGenGroupItemsTest, GroupsRefuseLoopsReferencesAndBadIdentifiers) {
  ASSERT_TRUE(Rect(u"a", 40, 40, 0, 0));
  ASSERT_TRUE(Rect(u"b", 40, 40, 100, 0));
  const std::u16string outer = Add(u"a", u"", u"");
  const std::u16string inner = Add(u"b", u"", u"");
  // The nesting is now outer holding a and inner, and inner holding b.
  Add(inner.c_str(), outer.c_str(), u"");
  // The outer group into the group it holds: refused, nothing moves.
  Add(outer.c_str(), inner.c_str(), u"", false, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  // Here the target is the plain item b. Turning it into a holder of outer would close the loop
  // outer, inner, b, outer, so the check must follow the whole chain of parents and not just the
  // direct one.
  Add(outer.c_str(), u"b", u"", false, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  CComBSTR group;
  EXPECT_HR(S_FALSE, cg_->GroupGetItemGroup(CComBSTR(outer.c_str()), &group));
  EXPECT_EQ((std::vector<std::u16string>{u"a", inner}), Members(outer.c_str()));
  EXPECT_EQ(std::vector<std::u16string>{u"b"}, Members(inner.c_str()));

  // A reference cannot hold members.
  ASSERT_TRUE(Rect(u"c", 40, 40, 200, 0));
  CComBSTR ref;
  // The flag 1 makes a reference to c; 0 would make an independent copy.
  ASSERT_HR(S_OK, cg_->CloneItem(CComBSTR(u"c"), 1, &ref));
  // A second string is used because GroupAddItem can write to its last argument, which would lose
  // the identifier in ref.
  CComBSTR into(ref);
  EXPECT_HR(E_INVALIDARG, cg_->GroupAddItem(CComBSTR(u"a"), 0, CComBSTR(u""), &into));

  // The space is what makes this identifier unacceptable, and the error differs from that for an
  // item that cannot be found.
  CComBSTR bad(u"a group");
  EXPECT_HR(ZR_E_BAD_IDENTIFIER, cg_->GroupAddItem(CComBSTR(u"a"), 0, CComBSTR(u""), &bad));
  CComBSTR none;
  EXPECT_HR(ZR_E_NO_ITEM, cg_->GroupAddItem(CComBSTR(u"missing"), 0, CComBSTR(u""), &none));
  EXPECT_HR(E_INVALIDARG, cg_->GroupAddItem(nullptr, 0, CComBSTR(u""), &none));
  EXPECT_HR(E_POINTER, cg_->GroupAddItem(CComBSTR(u"a"), 0, CComBSTR(u""), nullptr));
}

TEST_F(CharGenGroupItemsTest, MembersKeepTheirPlaceOnScreenInAndOutOfTheirGroup) {
  ASSERT_TRUE(Rect(u"a", 100, 40, 100, 50));
  ASSERT_TRUE(Rect(u"b", 60, 20, 300, 200));
  const std::u16string group = Add(u"a", u"", u"");
  // A new group takes the bounds of its first member, so its origin is (100, 50).
  ExpectRect({100, 50, 200, 90}, OnScreen(group.c_str()));
  Add(u"b", group.c_str(), u"");
  ExpectRect({100, 50, 200, 90}, OnScreen(u"a"));
  ExpectRect({300, 200, 360, 220}, OnScreen(u"b"));
  ExpectRect({100, 50, 360, 220}, OnScreen(group.c_str()));  // the group grows to hold them
  // On screen b is at x = 300 and the group at 100, so the stored position becomes 300 - 100 =
  // 200. Positions of members are relative to their group.
  EXPECT_DOUBLE_EQ(200, cg_->FindItem(u"b")->m_cgProps.ptPos.x) << "relative to the group";

  // "not-correct-pos" keeps the position as given, relative to the group now.
  ASSERT_TRUE(Rect(u"c", 10, 10, 20, 30));
  // The type argument also carries options separated by commas. The position (20, 30) is kept and
  // now counts from the group's origin: 100 + 20 = 120 and 50 + 30 = 80.
  Add(u"c", group.c_str(), u"not-correct-pos, not-show");
  ExpectRect({120, 80, 130, 90}, OnScreen(u"c"));
  EXPECT_FALSE(cg_->FindItem(u"c")->m_cgProps.bShowItem);

  // Taken out one by one, and ungrouped: each where it was on screen.
  EXPECT_HR(S_OK, cg_->GroupRemoveItem(CComBSTR(group.c_str()), CComBSTR(u"c")));
  ExpectRect({120, 80, 130, 90}, OnScreen(u"c"));
  // The item c still exists but is no longer a member, which is reported with the same code as an
  // unknown item.
  EXPECT_HR(ZR_E_NO_ITEM, cg_->GroupRemoveItem(CComBSTR(group.c_str()), CComBSTR(u"c")));
  // Ungrouping frees the members and keeps the group, unlike eCGRT_RemoveOnlyGroup further down,
  // which deletes it.
  EXPECT_HR(S_OK, cg_->GroupRemoveAll(CComBSTR(group.c_str()), eCGRT_Ungroup));
  ExpectRect({100, 50, 200, 90}, OnScreen(u"a"));
  ExpectRect({300, 200, 360, 220}, OnScreen(u"b"));
  EXPECT_TRUE(cg_->FindItem(group.c_str())) << "the empty group stays";
  LONG count = 0;
  EXPECT_HR(S_FALSE, cg_->GroupItemsCount(CComBSTR(group.c_str()), &count));
  // On an empty group the two modes differ: ungrouping is an error, while removing the items
  // merely reports S_FALSE.
  EXPECT_HR(E_INVALIDARG, cg_->GroupRemoveAll(CComBSTR(group.c_str()), eCGRT_Ungroup)) << "nothing to dissolve";
  EXPECT_HR(S_FALSE, cg_->GroupRemoveAll(CComBSTR(group.c_str()), eCGRT_RemoveOnlyItems));
  EXPECT_HR(E_INVALIDARG, cg_->GroupUpdateLayout(group.c_str())) << "no members to lay out";
  EXPECT_HR(ZR_E_NO_ITEM, cg_->GroupUpdateLayout(u"nothing"));

  // Dissolved with the group: the members stay, the group and the references to it go.
  Add(u"a", group.c_str(), u"");
  CComBSTR ref;
  // This reference to the group is made so that the removal below has one to take along; it could
  // show nothing once the group is gone.
  ASSERT_HR(S_OK, cg_->CloneItem(CComBSTR(group.c_str()), 1, &ref));
  EXPECT_HR(S_OK, cg_->GroupRemoveAll(CComBSTR(group.c_str()), eCGRT_RemoveOnlyGroup));
  EXPECT_FALSE(cg_->FindItem(group.c_str()));
  EXPECT_FALSE(cg_->FindItem(ref));
  ExpectRect({100, 50, 200, 90}, OnScreen(u"a"));

  // The members removed with the group kept.
  const std::u16string second = Add(u"a", u"", u"");
  Add(u"b", second.c_str(), u"");
  // This mode deletes the members themselves: a and b can no longer be found, while after
  // ungrouping they lived on as top-level items.
  EXPECT_HR(S_OK, cg_->GroupRemoveAll(CComBSTR(second.c_str()), eCGRT_RemoveOnlyItems));
  EXPECT_FALSE(cg_->FindItem(u"a"));
  EXPECT_FALSE(cg_->FindItem(u"b"));
  EXPECT_TRUE(cg_->FindItem(second.c_str()));
}

TEST_F(CharGenGroupItemsTest, AGroupDissolvedWhileHeldIsDeletedOnceGivenBack) {
  ASSERT_TRUE(Rect(u"a", 40, 40, 0, 0));
  const std::u16string group = Add(u"a", u"", u"");
  const std::u16string outer = Add(group.c_str(), u"", u"");
  // The lock keeps the group object alive for as long as the test holds it, whatever happens to
  // its place in the composition.
  CCGItemLock hold(cg_->FindItem(group.c_str()));
  ASSERT_TRUE(hold);
  // The removal succeeds in spite of the lock. The group disappears from lookups and from its
  // parent at once, and just the end of the object waits for the holder.
  EXPECT_HR(S_OK, cg_->GroupRemoveAll(CComBSTR(group.c_str()), eCGRT_RemoveOnlyGroup));
  EXPECT_FALSE(cg_->FindItem(group.c_str()));
  EXPECT_EQ(std::vector<std::u16string>{}, Members(outer.c_str())) << "it left its own group";
  // Read through the lock, since FindItem no longer returns the group.
  EXPECT_TRUE(hold->m_cbsItemID.m_str) << "still valid for its holder";
  hold.Release();
}

// OrderGroupNodes is called directly on hand-made nodes, so the order can be checked without
// loading a composition.
TEST_F(CharGenGroupItemsTest, CompositionGroupsComeAfterTheGroupsThatHoldThem) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, std::u16string>> elements;  // id, group-id
    std::vector<std::u16string> want;
  } cases[] = {
      {"a member group listed before its parent, and a third level below it",
       {{u"m1", u"inner"}, {u"inner", u"outer"}, {u"deep", u"inner"}, {u"outer", u""}, {u"m2", u"deep"}, {u"free", u""}},
       {u"m1", u"outer", u"inner", u"deep", u"m2", u"free"}},
      {"a group naming a group that is not listed is top-level",
       {{u"x", u"g"}, {u"g", u"elsewhere"}}, {u"x", u"g"}},
      {"groups holding each other keep every element",
       {{u"p", u"q"}, {u"q", u"p"}, {u"z", u""}}, {u"z", u"p", u"q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<XMLNodePtr> elements, ordered;
    for (const auto& [id, group] : c.elements) {
      XMLNodePtr node = XMLParse::XMLNodeNew(u"cg-item");
      XMLParse::PropsStringSet(node.Peek(), u"id", id.c_str(), true, false);
      // Top-level elements get no group-id at all instead of an empty one.
      if (!group.empty()) XMLParse::PropsStringSet(node.Peek(), u"group-id", group.c_str(), true, false);
      elements.push_back(node);
    }
    CCoCharGen::OrderGroupNodes(elements, ordered);
    std::vector<std::u16string> got;
    for (const XMLNodePtr& node : ordered) got.push_back(XMLParse::PropsStrGetBuf(node.Peek(), u"id", u""));
    EXPECT_EQ(c.want, got);
  }
}

// ---- group effects, order and clones through the group interface ----

TEST_F(CharGenGroupItemsTest, GroupsMadeByTheInterfaceTakeTheirEffectsOrderAndClones) {
  for (const char16_t* id : {u"m0", u"m1", u"m2", u"m3"}) ASSERT_TRUE(Rect(id, 20, 20, 0, 0));
  const std::u16string group = Add(u"m0", u"", u"");
  for (const char16_t* id : {u"m1", u"m2", u"m3"}) Add(id, group.c_str(), u"");
  CGItem* holder = cg_->FindItem(group.c_str());
  ASSERT_TRUE(holder);
  // Hidden with a time of 0, so that the show below starts from a group that is fully off.
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(group.c_str()), 0, 0));

  // Under a hidden group a member's hide is immediate.
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"m3"), 0, 400));
  EXPECT_FALSE(cg_->FindItem(u"m3")->m_transition.running);
  EXPECT_FALSE(cg_->FindItem(u"m3")->Shown());
  // m3 is switched on again, otherwise it would not take part in the group's staggered show.
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"m3"), 1, 0));

  // "items": the members one after the other, 400, 600, 800 and 1000 ms after the show.
  XMLParse::PropsStringSet(holder->Node(), u"on-show", u"items", true, false);
  Frame();
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(group.c_str()), 1, 400));
  // Holds for each member the number of the first frame, counted from 1, in which it was seen
  // shown; -1 means not yet.
  std::vector<int> shownAt(4, -1);
  // Thirty frames reach past the last expected start at frame 25, so a member that comes late is
  // recorded with its number and not as -1.
  for (int n = 1; n <= 30; ++n) {
    Frame();
    for (int i = 0; i < 4; ++i) {
      const std::u16string id = u"m" + Num(i);
      if (shownAt[static_cast<size_t>(i)] < 0 && cg_->FindItem(id.c_str())->Shown()) shownAt[static_cast<size_t>(i)] = n;
    }
  }
  // A frame lasts 40 ms here: 400 / 40 = 10, 600 / 40 = 15, 800 / 40 = 20 and 1000 / 40 = 25.
  EXPECT_EQ((std::vector<int>{10, 15, 20, 25}), shownAt);

  // A member moved back by 5 comes first among its group's members.
  ASSERT_HR(S_OK, cg_->ChangeItemZOrder(CComBSTR(u"m2"), -5));
  EXPECT_EQ((std::vector<std::u16string>{u"m2", u"m0", u"m1", u"m3"}), Members(group.c_str()));

  // A copy of the group: a member that showed another member shows that member's copy.
  CComBSTR ref;
  ASSERT_HR(S_OK, cg_->CloneItem(CComBSTR(u"m0"), 1, &ref));
  // The reference to m0 joins as the fifth member, so its counterpart is expected at index 4 of
  // the copy.
  Add(Text(ref).c_str(), group.c_str(), u"");
  CComBSTR copy;
  ASSERT_HR(S_OK, cg_->CloneItem(CComBSTR(group.c_str()), 0, &copy));
  const std::vector<std::u16string> copies = Members(Text(copy).c_str());
  ASSERT_EQ(5u, copies.size());
  CGItem* copiedRef = cg_->FindItem(copies[4].c_str());
  ASSERT_TRUE(copiedRef && copiedRef->RefItem());
  // The copied reference must point at the copy of m0 inside the new group. If it still pointed at
  // the original m0, later changes to the first group would show up in the copy.
  EXPECT_EQ(cg_->FindItem(Text(copy).c_str()), copiedRef->RefItem()->m_pItemGroup) << "the copy's own member";
  EXPECT_NE(cg_->FindItem(u"m0"), copiedRef->RefItem());
}

// ---- editing ----

TEST_F(CharGenGroupItemsTest, ItemsArePickedByPointAndRectangleInItemOrder) {
  ASSERT_TRUE(Rect(u"back", 200, 100, 100, 100));
  ASSERT_TRUE(Rect(u"front", 50, 50, 250, 150));
  ASSERT_TRUE(Rect(u"member", 20, 20, 500, 500));
  ASSERT_TRUE(Rect(u"other", 20, 20, 540, 500));
  // The group takes its member's place in the order, and from here on the two small rectangles are
  // picked at the top level through it.
  const std::u16string group = Add(u"member", u"", u"");
  Add(u"other", group.c_str(), u"");
  struct Case {
    const char16_t* group;
    LONG x, y;
    HRESULT hr;
    std::u16string want;
  } points[] = {
      {u"", 260, 160, S_OK, u"back, front"},
      {u"", 300, 200, S_OK, u"back, front"},  // edges count
      {u"", 120, 110, S_OK, u"back"},
      {u"", 10, 10, S_FALSE, u""},
      {u"", 510, 510, S_OK, u"group-000"},  // a member only through its group
      {u"group-000", 510, 510, S_OK, u"member"},
      {u"nothing", 510, 510, ZR_E_NO_ITEM, u""},
  };
  for (const Case& c : points) {
    CComBSTR ids;
    EXPECT_HR(c.hr, cg_->EditItemGetByPoint(CComBSTR(c.group), c.x, c.y, &ids)) << c.x << "," << c.y;
    EXPECT_EQ(c.want, Text(ids)) << c.x << "," << c.y;
  }
  CComBSTR ids;
  // Put in order, the area is 505 to 560 across and 505 to 530 down. It covers just part of both
  // members, so overlapping is enough to be picked.
  EXPECT_HR(S_OK, cg_->EditItemsGetByRect(CComBSTR(u"group-000"), 560, 530, 505, 505, &ids)) << "corners swapped";
  EXPECT_EQ(u"member, other", Text(ids));
  ids.Empty();
  // The area ends at 150, which reaches into back, starting at 100, but not front, starting at
  // 250.
  EXPECT_HR(S_OK, cg_->EditItemsGetByRect(CComBSTR(u""), 0, 0, 150, 150, &ids));
  EXPECT_EQ(u"back", Text(ids));
  EXPECT_HR(E_POINTER, cg_->EditItemGetByPoint(CComBSTR(u""), 0, 0, nullptr));
  EXPECT_HR(E_POINTER, cg_->EditItemsGetByRect(CComBSTR(u""), 0, 0, 1, 1, nullptr));
}

TEST_F(CharGenGroupItemsTest, AbsoluteRectanglesRoundTripThroughGroups) {
  ASSERT_TRUE(Rect(u"a", 100, 40, 100, 50));
  ASSERT_TRUE(Rect(u"b", 60, 20, 300, 200));
  const std::u16string group = Add(u"a", u"", u"");
  Add(u"b", group.c_str(), u"");
  // The target changes the size as well as the place: b goes from 60 x 20 to 80 x 30, and the
  // rectangle read back must match on all four edges.
  RECT wanted{400, 300, 480, 330};
  EXPECT_HR(S_OK, cg_->EditItemAbsoluteRectSet(CComBSTR(u"b"), &wanted));
  ExpectRect(wanted, OnScreen(u"b"));
  // The group's origin stays at x = 100, so the absolute 400 is stored as 400 - 100 = 300.
  EXPECT_DOUBLE_EQ(300, cg_->FindItem(u"b")->m_cgProps.ptPos.x) << "in the group's coordinates";
  RECT rect{};
  EXPECT_HR(ZR_E_NO_ITEM, cg_->EditItemAbsoluteRectGet(CComBSTR(u"missing"), &rect));
  EXPECT_HR(ZR_E_NO_ITEM, cg_->EditItemAbsoluteRectSet(CComBSTR(u"missing"), &rect));
  EXPECT_HR(E_POINTER, cg_->EditItemAbsoluteRectGet(CComBSTR(u"a"), nullptr));
  EXPECT_HR(E_POINTER, cg_->EditItemAbsoluteRectSet(CComBSTR(u"a"), nullptr));
}

TEST_F(CharGenGroupItemsTest, TheSelectionKeepsItsOrderColoursAndWidths) {
  // Spaces and tabs around the identifier are dropped. The second text holds a colour, with its
  // alpha in brackets, and after the comma a line width.
  EXPECT_HR(S_OK, cg_->EditSelectionAdd(CComBSTR(u" title\t"), CComBSTR(u"Blue(128), 3"), 0));
  // Without a colour text the entry becomes opaque red with width 1.
  EXPECT_HR(S_OK, cg_->EditSelectionAdd(CComBSTR(u"logo"), nullptr, 0));
  EXPECT_HR(S_OK, cg_->EditSelectionAdd(CComBSTR(u"clock"), CComBSTR(u"#102030"), 0));
  LONG count = 0;
  EXPECT_HR(S_OK, cg_->EditSelectionGetCount(&count));
  EXPECT_EQ(3, count);
  // A null count pointer is accepted here, while GroupItemsCount answers it with E_POINTER.
  EXPECT_HR(S_OK, cg_->EditSelectionGetCount(nullptr));
  struct Want {
    std::u16string id, colour;
    DWORD value;
    // The value is 0xAABBGGRR: Blue(128) has alpha 0x80 and blue in the third byte, giving
    // 0x80FF0000, and #102030 has its red and blue swapped to 0xFF302010. The colour text comes
    // back without the width.
    LONG width;
  } wants[] = {{u"title", u"Blue(128)", 0x80FF0000, 3}, {u"logo", u"Red", 0xFF0000FF, 1}, {u"clock", u"#102030", 0xFF302010, 1}};
  for (LONG i = 0; i < 3; ++i) {
    CComBSTR id, colour;
    EXPECT_HR(S_OK, cg_->EditSelectionGetByIndex(i, &id, &colour));
    EXPECT_EQ(wants[i].id, Text(id));
    EXPECT_EQ(wants[i].colour, Text(colour));
    DWORD value = 0;
    LONG width = 0;
    // Looks the entry up by identifier and returns the parsed colour and width, while the call by
    // index returns the texts.
    EXPECT_TRUE(cg_->EditSelectionGet(wants[i].id.c_str(), value, width));
    EXPECT_EQ(wants[i].value, value);
    EXPECT_EQ(wants[i].width, width);
  }
  // Both outputs are optional, so a null pair merely tests whether the index exists; with three
  // entries, 3 is the first that does not.
  EXPECT_HR(S_OK, cg_->EditSelectionGetByIndex(0, nullptr, nullptr));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_INDEX), cg_->EditSelectionGetByIndex(3, nullptr, nullptr));

  // Adding again replaces the entry in its place; removing, clearing.
  EXPECT_HR(S_OK, cg_->EditSelectionAdd(CComBSTR(u"title"), CComBSTR(u"Green"), 0));
  CComBSTR id, colour;
  EXPECT_HR(S_OK, cg_->EditSelectionGetByIndex(0, &id, &colour));
  EXPECT_EQ(u"title", Text(id));
  EXPECT_EQ(u"Green", Text(colour));
  EXPECT_HR(ZR_E_NO_ITEM, cg_->EditSelectionRemove(CComBSTR(u"nothing")));
  EXPECT_HR(S_OK, cg_->EditSelectionRemove(CComBSTR(u"logo")));
  EXPECT_HR(S_OK, cg_->EditSelectionGetCount(&count));
  EXPECT_EQ(2, count);
  // The last argument 1 clears the selection before adding, so title and clock go and one entry is
  // left.
  EXPECT_HR(S_OK, cg_->EditSelectionAdd(CComBSTR(u"only"), CComBSTR(u"Red"), 1));
  EXPECT_HR(S_OK, cg_->EditSelectionGetCount(&count));
  EXPECT_EQ(1, count) << "cleared first";
  // An empty identifier removes the whole selection, whereas an unknown one is an error.
  EXPECT_HR(S_OK, cg_->EditSelectionRemove(CComBSTR(u"")));
  EXPECT_HR(S_OK, cg_->EditSelectionGetCount(&count));
  EXPECT_EQ(0, count);
}

}  // namespace

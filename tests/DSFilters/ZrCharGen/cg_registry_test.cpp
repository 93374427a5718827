// The generator's item registry: free identifiers in each mode (the galloping skip over runs of
// taken numbers, an exact identifier taken back from an item on its way out), entering and
// finding items in any case, and holds taken while other threads look items up and close them.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CoZrCharGen.h"
#include "LogCapture.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::Narrow;

// Each test gets its own generator and fills its item list by hand. Enter puts bare items in
// through AddToMap, so the tests control exactly which identifiers are taken, and Free asks for an
// identifier without entering anything. The tests then read the result back through the
// generator's lookups and through each item's lock count, links and XML node.
class CharGenRegistryTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    // CreateInstance returns an object with a reference count of zero. This AddRef keeps it alive
    // until the Release in TearDown.
    cg_->AddRef();
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp has failed, and cg_ may then still be null.
    if (cg_) cg_->Release();
    PrivateEnvTest::TearDown();
  }
  // A bare item entered under the identifier.
  CGItem* Enter(const std::u16string& id) {
    auto* item = new CGItem(cg_);
    item->m_cbsItemID = id.c_str();
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    // A refused item never entered the list, so it is still ours to delete. The null result is how
    // a test sees that the identifier was taken.
    if (!cg_->AddToMap(item)) {
      delete item;
      return nullptr;
    }
    return item;
  }
  // GetFreeItemID rewrites the string it is given, so base is taken by value and returned as the
  // answer. The string alone does not tell success from failure; that is what ok is for.
  std::u16string Free(std::u16string base, CCoCharGen::eFreeIdMode mode, bool* ok = nullptr) {
    const bool done = cg_->GetFreeItemID(base, mode);
    if (ok) *ok = done;
    return base;
  }

  CComObject<CCoCharGen>* cg_ = nullptr;
};

TEST_F(CharGenRegistryTest, FreeIdentifiersByMode) {
  using M = CCoCharGen::eFreeIdMode;
  Enter(u"ticker-000");
  Enter(u"text");
  Enter(u"a");
  for (const char16_t* id : {u"a-000", u"a-001", u"a-002", u"a-003", u"a-004", u"a-005", u"a-006", u"a-007", u"a-008", u"a-009",
                             u"a-010", u"a-011"})
    Enter(id);
  // Asking reserves nothing: the first and fifth cases both get item-000. A base of 251 characters
  // is dropped for "item" in the numbered and base-first modes, while the exact mode keeps even
  // 300. Base-first returns the base when it is free and numbers it otherwise, so "new" stays as
  // it is and "TEXT" becomes text-000.
  struct Case {
    std::u16string base;
    M mode;
    std::u16string id;
  } cases[] = {
      {u"", CCoCharGen::eFID_NumberedDash, u"item-000"},
      {u"Ticker", CCoCharGen::eFID_NumberedDash, u"ticker-001"},
      {u"a", CCoCharGen::eFID_NumberedColon, u"a:000"},
      {std::u16string(251, u'x'), CCoCharGen::eFID_BaseFirst, u"item"},
      {std::u16string(251, u'x'), CCoCharGen::eFID_NumberedDash, u"item-000"},
      {u"new", CCoCharGen::eFID_BaseFirst, u"new"},
      {u"TEXT", CCoCharGen::eFID_BaseFirst, u"text-000"},
      {u"a", CCoCharGen::eFID_BaseFirst, u"a-012"},  // past a-000 .. a-011 by a skip of ten
      {std::u16string(300, u'y'), CCoCharGen::eFID_Exact, std::u16string(300, u'y')},  // taken as it is
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(c.id, Free(c.base, c.mode, &ok)) << Narrow(c.base);
    EXPECT_TRUE(ok) << Narrow(c.base);
  }
}

TEST_F(CharGenRegistryTest, TheSkipGallopsOverLongRuns) {
  for (int i = 0; i < 1200; ++i) {
    char name[16];
    // The three digits are a minimum width: 7 gives r-007 and 1000 gives r-1000. The answer after
    // r-1199 is therefore r-1200, with no change of pattern at the thousand.
    std::snprintf(name, sizeof name, "r-%03d", i);
    Enter(std::u16string(name, name + std::strlen(name)));
  }
  EXPECT_EQ(u"r-1200", Free(u"r", CCoCharGen::eFID_NumberedDash));
  // The skip lands past a free number: g-000 is free, but g-010 taken sends the search past it.
  Enter(u"g");
  for (const char16_t* id : {u"g-001", u"g-002", u"g-003", u"g-004", u"g-005", u"g-006", u"g-007", u"g-008", u"g-009",
                             u"g-010"})
    Enter(id);
  // The bare g had to be entered above, because base-first would otherwise return it and never
  // reach the numbers.
  EXPECT_EQ(u"g-011", Free(u"g", CCoCharGen::eFID_BaseFirst));
}

TEST_F(CharGenRegistryTest, AnExactIdentifierIsTakenBackFromAnItemOnItsWayOut) {
  CGItem* live = Enter(u"logo");
  bool ok = true;
  {
    corvane::test::LogCapture log;
    // The refused call still returns the string unchanged, so a caller that ignores the result
    // would go on with an identifier that is in use.
    EXPECT_EQ(u"logo", Free(u"logo", CCoCharGen::eFID_Exact, &ok));
    EXPECT_EQ((std::vector<std::u16string>{u"FindByID(logo) - EXIST\n", u"FindByID(logo, Exact) - EXIST\n"}),
              log.Matching(u"FindByID(logo"));
  }
  EXPECT_FALSE(ok) << "a live item keeps its identifier";

  live->m_bRemove = true;  // fading out after a removal
  // The identifier is freed by renaming the departing item, not by deleting it. The same object is
  // then found under its new name and the old name finds nothing.
  EXPECT_EQ(u"logo", Free(u"logo", CCoCharGen::eFID_Exact, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::u16string(u"logo.rm-addnew"), live->m_cbsItemID.m_str);
  EXPECT_EQ(live, cg_->FindItem(u"logo.rm-addnew"));
  EXPECT_EQ(-1, cg_->FindItemIndex(u"logo"));

  CGItem* second = Enter(u"logo");
  ASSERT_NE(nullptr, second);
  second->m_bRemove = true;
  EXPECT_EQ(u"logo", Free(u"logo", CCoCharGen::eFID_Exact, &ok));
  // The first item still has logo.rm-addnew, so the second departing item gets a numbered form of
  // that name.
  EXPECT_EQ(std::u16string(u"logo.rm-addnew-000"), second->m_cbsItemID.m_str);
  EXPECT_EQ(1, cg_->FindItemIndex(u"logo.rm-addnew-000")) << "it keeps its place in the list";
}

TEST_F(CharGenRegistryTest, IdentifiersOfAnyCaseAreOneItem) {
  CGItem* item = Enter(u"Logo");
  ASSERT_NE(nullptr, item);
  // Enter deletes the refused item itself, so the first one stays the sole owner of the name.
  EXPECT_EQ(nullptr, Enter(u"LOGO")) << "the second AddToMap";
  EXPECT_EQ(item, cg_->FindItem(u"logo"));
  EXPECT_EQ(item, cg_->FindItem(u"lOgO"));
  EXPECT_TRUE(cg_->ItemExists(u"LOGO"));
  EXPECT_FALSE(cg_->ItemExists(nullptr));
  EXPECT_EQ(-1, cg_->FindItemIndex(nullptr));
  // A count of -1 marks an item as closed, 0 is idle, and a positive count means somebody holds
  // it.
  item->m_nLocked = -1;  // closed by a removal
  EXPECT_EQ(nullptr, cg_->FindItem(u"logo")) << "closed items are not found";
  item->m_nLocked = 0;
}

// Frame-thread holds, client lookups and closes by compare-exchange on the same items: a close
// succeeds only on an item nobody holds, and a hold is never taken on a closed item.
TEST_F(CharGenRegistryTest, HoldsLookupsAndClosesRaceCleanly) {
  constexpr int kItems = 16, kRounds = 4000;
  std::vector<CGItem*> items;
  // The identifiers run from h-a to h-p. The vector is complete before the threads start and is
  // only read by them, so it needs no lock.
  for (int i = 0; i < kItems; ++i) items.push_back(Enter(u"h-" + std::u16string(1, static_cast<char16_t>(u'a' + i))));
  std::atomic<int> heldClosed{0};
  std::atomic<bool> stop{false};
  const auto holder = [&] {
    for (int r = 0; r < kRounds; ++r) {
      CCGItemLock hold;
      // Attach may fail while the closer has the item at -1, and that is no error. Once it
      // succeeds, the count includes this hold and must be at least 1, so 0 or less counts as a
      // violation.
      if (hold.Attach(items[r % kItems]) && hold->m_nLocked.load() <= 0) ++heldClosed;
    }
  };
  const auto client = [&] {
    for (int r = 0; r < kRounds; ++r) {
      std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
      // The lookup gives null while the item is closed, so the hold must accept null. It is
      // declared after the lock and so is given back first, with the list still locked.
      CCGItemLock hold(cg_->FindItem((u"h-" + std::u16string(1, static_cast<char16_t>(u'a' + r % kItems))).c_str()));
    }
  };
  const auto closer = [&] {
    for (int r = 0; r < kRounds && !stop; ++r) {
      CGItem* item = items[r % kItems];
      // A failed exchange writes the current count into idle. It has to be set to 0 again in each
      // round, or the next exchange could succeed on an item that is held.
      LONG idle = 0;
      if (item->m_nLocked.compare_exchange_strong(idle, -1)) item->m_nLocked.store(0);  // closed, then reopened
    }
  };
  std::thread a(holder), b(holder), c(client), d(closer);
  a.join();
  b.join();
  c.join();
  // The closer has no more to race against once the other three have finished, so it may stop
  // before its rounds are done.
  stop = true;
  d.join();
  EXPECT_EQ(0, heldClosed.load());
  for (CGItem* item : items) EXPECT_EQ(0, item->m_nLocked.load()) << "every hold given back";
}

TEST_F(CharGenRegistryTest, LinksThatWouldLoopAreRefusedAndChangeNothing) {
  CGItem* a = Enter(u"a");
  CGItem* b = Enter(u"b");
  CGItem* c = Enter(u"c");
  EXPECT_FALSE(a->SetRefItem(a)) << "itself";
  ASSERT_TRUE(b->SetRefItem(c));
  ASSERT_TRUE(a->SetRefItem(b));
  // With a showing b and b showing c, this link would close the circle c, a, b, c. The check has
  // to follow the chain, as c and a are not linked directly. The refusal must leave both the
  // pointer and the "ref-id" attribute untouched.
  EXPECT_FALSE(c->SetRefItem(a)) << "through b";
  EXPECT_EQ(nullptr, c->RefItem());
  EXPECT_EQ(std::u16string(u"(absent)"), XMLParse::PropsStrGetBuf(c->Node(), u"ref-id", u"(absent)"));
  // False here means that nothing changed; the existing link and its attribute stay.
  EXPECT_FALSE(a->SetRefItem(b)) << "the same source again";
  EXPECT_EQ(std::u16string(u"b"), XMLParse::PropsStrGetBuf(a->Node(), u"ref-id", u"(absent)"));
  EXPECT_TRUE(a->SetRefItem(nullptr));
  EXPECT_EQ(std::u16string(u"(absent)"), XMLParse::PropsStrGetBuf(a->Node(), u"ref-id", u"(absent)"));

  CGItem* group = Enter(u"g");
  CGItem* member = Enter(u"m");
  EXPECT_FALSE(group->SetGroup(group)) << "its own group";
  ASSERT_TRUE(member->SetGroup(group));
  EXPECT_FALSE(group->SetGroup(member)) << "a member of its own member";
  EXPECT_EQ(nullptr, group->m_pItemGroup);
  EXPECT_EQ(std::u16string(u"(absent)"), XMLParse::PropsStrGetBuf(group->Node(), u"group-id", u"(absent)"));
  EXPECT_EQ(std::u16string(u"g"), XMLParse::PropsStrGetBuf(member->Node(), u"group-id", u"(absent)"));
}

TEST_F(CharGenRegistryTest, ARealMemberGoesBeforeTheHiddenSources) {
  CGItem* group = Enter(u"g");
  CGItem* first = Enter(u"g:000");
  ASSERT_TRUE(first->SetGroup(group));
  std::vector<CGItem*> hidden;
  for (const char16_t* id : {u"src-1", u"src-2"}) {
    CGItem* source = Enter(id);
    // The mark is set before the item joins the group. It is what later lets a real member be
    // placed ahead of this one.
    source->OrgItemMark();
    ASSERT_TRUE(source->SetGroup(group));
    hidden.push_back(source);
  }
  CGItem* real = Enter(u"g:001");
  ASSERT_TRUE(real->SetGroup(group));
  // The second real member was entered last, yet it moves up behind the first one, and the hidden
  // sources keep their own order.
  EXPECT_EQ((std::vector<CGItem*>{first, real, hidden[0], hidden[1]}), cg_->MembersOf(group));
  EXPECT_EQ(2, group->GetRealItemsCount());
  EXPECT_EQ(real, group->GetLastRealItem());
  EXPECT_EQ(real, cg_->FindItem(u"g:001")) << "the index follows the move";
}

TEST_F(CharGenRegistryTest, SettingsInheritedFromTheGroups) {
  CGItem* table = Enter(u"t");
  ASSERT_HR(S_OK, table->Node()->ParseElement(
                      u"<cg-item><table row-show='left' cell-show='fade'/></cg-item>", nullptr, false));
  CGItem* row = Enter(u"t:000");
  CGItem* cell = Enter(u"t:001");
  row->SetGroup(table);
  cell->SetGroup(row);
  CGItem* outer = Enter(u"outer");
  XMLParse::PropsStringSet(outer->Node(), u"group-show", u"top", true, false);
  CGItem* plain = Enter(u"plain");
  CGItem* item = Enter(u"item");
  plain->SetGroup(outer);
  item->SetGroup(plain);
  // The attribute depends on the depth below the table. The cell reaches it through the row and
  // gets cell-show, while the row is a direct member and gets row-show.
  EXPECT_EQ(u"fade", cell->TableShowHideGet(true));
  EXPECT_EQ(u"left", row->TableShowHideGet(true));
  EXPECT_EQ(u"top", item->TableShowHideGet(true)) << "the first group-show up the chain";
  // The group-show value serves showing only, so hiding finds nothing and gives an empty string.
  EXPECT_EQ(u"", item->TableShowHideGet(false));
  XMLParse::PropsStringSet(cell->Node(), u"on-show", u"squeeze", true, false);
  EXPECT_EQ(u"squeeze", cell->TableShowHideGet(true)) << "its own first";

  EXPECT_EQ(cg_->Settings().Text(u"Font.Default"), item->FontGet()) << "no font anywhere";
  XMLParse::PropsStringSet(outer->Node(), u"line::font", u"Verdana", true, false);
  // The font is set two groups up and reaches the item through plain, which has none of its own.
  EXPECT_EQ(u"Verdana", item->FontGet());
  EXPECT_EQ(cg_->Settings().Text(u"Font.Default"), outer->FontGet()) << "its own node is not read";
}

}  // namespace

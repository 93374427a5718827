// Items made from bitmaps, renamed and removed: identifiers, what goes with a removed item, fades,
// delays, and items that someone still holds when they are removed.
#include <string>
#include <thread>
#include <vector>

#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "support/Support.h"
#include "wingdi.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::LogCapture;
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

class CharGenRemoveTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(64, 32);
  }
  CGItem* Add(const char16_t* id, LONG show = 1) {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"Text"), 0, 0, 0, show, &name));
    return cg_->FindItem(id);
  }
  bool Has(const char16_t* id) { return cg_->FindItem(id, true) != nullptr; }
};

// What goes with a removed item: the members of a group (and theirs), the references that mirror
// it (and references of those); a member's removal leaves its group.
TEST_F(CharGenRemoveTest, RemovalTakesMembersAndReferencesAlong) {
  struct Case {
    const char* name;
    const char16_t* removed;
    std::vector<const char16_t*> gone, kept;
    std::vector<std::u16string> collected;  // the collect lines' ends, in their order
  };
  const Case cases[] = {
      {"a group with its members, at any depth", u"group", {u"group", u"sub", u"member", u"deep"}, {u"logo", u"ref", u"refref"},
       {u"('group') - COLLECT GROUP ITEMS:2", u"('sub') - COLLECT GROUP ITEMS:1", u"('sub') - COLLECT GROUP ITEMS DONE:3",
        u"('group') - COLLECT GROUP ITEMS DONE:4"}},
      {"an item with the references to it", u"logo", {u"logo", u"ref", u"refref"}, {u"group", u"sub", u"member", u"deep"},
       {u"('logo') - COLLECT REF ITEMS:1", u"('ref') - COLLECT REF ITEMS:1", u"('ref') - COLLECT REF ITEMS DONE:3",
        u"('logo') - COLLECT REF ITEMS DONE:3"}},
      {"a member alone", u"member", {u"member"}, {u"group", u"sub", u"deep", u"logo", u"ref", u"refref"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGItem* group = Add(u"group");
    CGItem* sub = Add(u"sub");
    CGItem* member = Add(u"member");
    CGItem* deep = Add(u"deep");
    sub->m_pItemGroup = group;
    member->m_pItemGroup = group;
    deep->m_pItemGroup = sub;
    CGItem* logo = Add(u"logo");
    CGItem* ref = Add(u"ref");
    CGItem* refref = Add(u"refref");
    ref->SetRefItem(logo);
    refref->SetRefItem(ref);
    {
      LogCapture log;
      ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(c.removed), 0));
      std::vector<std::u16string> collected;
      for (std::u16string line : log.Matching(u" ITEMS")) {
        line = line.substr(line.find(u"('"));
        collected.push_back(line.substr(0, line.find_last_not_of(u"\n") + 1));
      }
      EXPECT_EQ(c.collected, collected);
    }
    for (const char16_t* id : c.gone) EXPECT_FALSE(Has(id)) << corvane::test::Narrow(id);
    for (const char16_t* id : c.kept) EXPECT_TRUE(Has(id)) << corvane::test::Narrow(id);
    ASSERT_HR(S_OK, cg_->RemoveItem(nullptr, 0)) << "the rest, top-level items first";
    LONG count = -1;
    ASSERT_HR(S_OK, cg_->GetItemsCount(&count));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(cg_->Items().empty()) << "members and references went with their items";
  }
  EXPECT_HR(S_FALSE, cg_->RemoveItem(CComBSTR(u""), 0)) << "no items";
  EXPECT_HR(S_FALSE, cg_->RemoveItemWithDelay(nullptr, 100, 0));
  EXPECT_HR(kNotFound, cg_->RemoveItem(CComBSTR(u"nobody"), 0));
}

// A fade takes a shown item away once the pass has hidden it; a hidden item goes at once. While it
// fades, only the methods that find items on their way out answer for it.
TEST_F(CharGenRemoveTest, FadeRemovesOnceHidden) {
  Add(u"shown", 1);
  Add(u"hidden", 0);
  Frame();
  ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"hidden"), 500));
  EXPECT_FALSE(Has(u"hidden")) << "a fade on a hidden item removes it at once";
  ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"shown"), 500));
  EXPECT_TRUE(Has(u"shown"));
  CG_ITEM_PROPS props{};
  EXPECT_HR(S_OK, cg_->GetItemBaseProps(CComBSTR(u"shown"), nullptr, &props));
  EXPECT_HR(kNotFound, cg_->SetItemPos(CComBSTR(u"shown"), 1, 1, 0, 0));
  // Its identifier may be taken at once: the fading item goes on under another.
  CComBSTR again(u"shown");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"New"), 0, 0, 0, 1, &again));
  CGItem* fading = cg_->FindItem(u"shown.rm-addnew", true);
  ASSERT_TRUE(fading);
  EXPECT_TRUE(fading->m_bRemove);
  // 500 ms at 25 frames a second: 13 steps to alpha 0.
  for (int n = 0; n < 12; ++n) Frame();
  EXPECT_TRUE(Has(u"shown.rm-addnew")) << "still fading";
  EXPECT_GT(fading->m_cgProps.dblAlpha, 0.0);
  Frame();
  EXPECT_FALSE(Has(u"shown.rm-addnew")) << "gone once hidden";
  EXPECT_TRUE(Has(u"shown"));
  // A second fade on an item already fading out takes it at once.
  ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"shown"), 500));
  Frame();
  ASSERT_TRUE(Has(u"shown"));
  ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"shown"), 500));
  EXPECT_FALSE(Has(u"shown"));
}

// A group and its member both due in one pass: the group's removal takes the member along, and
// the member's own removal then finds nothing (it is looked up by name, not by a freed pointer).
TEST_F(CharGenRemoveTest, GroupAndMemberDueInOnePass) {
  CGItem* group = Add(u"group", 0);
  CGItem* member = Add(u"member", 0);
  member->m_pItemGroup = group;
  group->m_bRemove = member->m_bRemove = true;
  Frame();
  EXPECT_FALSE(Has(u"group"));
  EXPECT_FALSE(Has(u"member"));
  EXPECT_TRUE(cg_->Items().empty());
}

TEST_F(CharGenRemoveTest, DelayedRemovalHidesAtItsFrame) {
  Add(u"later");
  Frame();
  ASSERT_HR(S_OK, cg_->RemoveItemWithDelay(CComBSTR(u"later"), 80, 0));  // two frames
  EXPECT_HR(kNotFound, cg_->RemoveItemWithDelay(CComBSTR(u"nobody"), 80, 0));
  Frame();
  EXPECT_TRUE(Has(u"later"));
  Frame();
  Frame();
  EXPECT_FALSE(Has(u"later"));
}

// An item someone holds is hidden and leaves on the next frame; a hold that lasts past that keeps
// it alive, out of the list, until it is given back.
TEST_F(CharGenRemoveTest, HeldItemIsDeletedOnceReleased) {
  LogCapture log;
  CGItem* item = Add(u"held");
  CCGItemLock hold(item);
  ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"held"), 0));
  EXPECT_EQ(1u, log.Matching(u"RemoveItem_Int('held', 0) - END (LOCKED)").size());
  EXPECT_TRUE(Has(u"held"));
  EXPECT_EQ(0, item->m_cgProps.bShowItem);
  Frame();
  EXPECT_FALSE(Has(u"held")) << "out of the list";
  EXPECT_EQ(u"held", std::u16string(hold->m_cbsItemID)) << "still there for its holder";
  EXPECT_TRUE(log.Matching(u"ThreadDeleteSet() DELETE: 'held'").empty());
  hold.Release();
  EXPECT_TRUE(corvane::test::Eventually([&] { return log.Matching(u"ThreadDeleteSet() DELETE: 'held'").size() == 1; }));
}

TEST_F(CharGenRemoveTest, PicturesFromBitmapHandles) {
  CComBSTR id;
  const LONG first = Bitmap(6, 4);
  ASSERT_HR(S_OK, cg_->AddImageByHandle(first, 0.5, 0.25, 1, 1, &id));
  EXPECT_EQ(u"image-handle-000", std::u16string(id));
  CGItem* item = cg_->FindItem(id);
  EXPECT_EQ(6 + 2 * CGItem::kBorder, item->Picture().nWidth);
  EXPECT_EQ(32.0, item->m_cgProps.ptPos.x) << "relative to the 64 x 32 output";
  EXPECT_EQ(8.0, item->m_cgProps.ptPos.y);
  CComBSTR desc;
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, &desc, nullptr));
  EXPECT_EQ(0u, std::u16string(desc).find(u"Image Handle: 0x"));
  EXPECT_HR(S_OK, cg_->IsDirty());

  EXPECT_HR(E_INVALIDARG, cg_->AddImageByHandle(0, 0, 0, 0, 1, &id));
  for (const char16_t* bad : {u"a:b", u"a b"}) {
    CComBSTR name(bad);
    EXPECT_HR(ZR_E_BAD_IDENTIFIER, cg_->AddImageByHandle(Bitmap(2, 2), 0, 0, 0, 1, &name)) << corvane::test::Narrow(bad);
  }
  // A taken identifier refuses the picture, and the bitmap goes with it.
  const LONG second = Bitmap(2, 2);
  CComBSTR taken(u"IMAGE-HANDLE-000");
  EXPECT_HR(ZR_E_IDENTIFIER_IN_USE, cg_->AddImageByHandle(second, 0, 0, 0, 1, &taken));
  BITMAP info{};
  EXPECT_EQ(0, GetObjectW(reinterpret_cast<HANDLE>(static_cast<intptr_t>(second)), sizeof info, &info));
  // The item owns its bitmap: removing it deletes it.
  ASSERT_HR(S_OK, cg_->RemoveItem(id, 0));
  EXPECT_EQ(0, GetObjectW(reinterpret_cast<HANDLE>(static_cast<intptr_t>(first)), sizeof info, &info));
}

TEST_F(CharGenRemoveTest, ChangeItemIdKeepsOneLowerCaseName) {
  Add(u"old");
  Add(u"other");
  struct Case {
    const char16_t* from;
    const char16_t* to;
    HRESULT result;
  };
  const Case cases[] = {
      {u"old", u"NEW", S_OK},
      {u"new", u"Other", ZR_E_IDENTIFIER_IN_USE},
      {u"new", u"a b", ZR_E_BAD_IDENTIFIER},
      {u"new", u"x'y", ZR_E_BAD_IDENTIFIER},
      {u"new", u"group:1", S_OK},
      {u"old", u"again", kNotFound},
      {u"", u"again", E_INVALIDARG},
      {u"other", nullptr, E_INVALIDARG},
  };
  for (const Case& c : cases)
    EXPECT_HR(c.result, cg_->ChangeItemID(CComBSTR(c.from), CComBSTR(c.to)))
        << corvane::test::Narrow(c.from) << " -> " << (c.to ? corvane::test::Narrow(c.to) : "null");
  CGItem* renamed = cg_->FindItem(u"GROUP:1");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(u"group:1", std::u16string(renamed->m_cbsItemID));
  EXPECT_FALSE(cg_->FindItem(u"new"));
  CComBSTR text;
  EXPECT_EQ(u"group:1", std::u16string(XMLParse::PropsGetStr(renamed->Node(), u"id", text)));
}

}  // namespace

// Clones (copies, references, groups with their members) and the drawing order.
#include <cstdint>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

class CharGenCloneTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(64, 32);
  }
  CGItem* Add(const char16_t* id, LONG show = 1, const char16_t* desc = u"Text") {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc), 5, 6, 0, show, &name));
    return cg_->FindItem(id);
  }
  // The identifiers in drawing order.
  std::vector<std::u16string> Order() {
    std::vector<std::u16string> ids;
    for (const CGItem* item : cg_->Items()) ids.emplace_back(item->m_cbsItemID.m_str);
    return ids;
  }
  static std::u16string Attr(CGItem* item, const char16_t* path) {
    CComBSTR value;
    XMLParse::PropsGetStr(item->Node(), path, value);
    return value.m_str ? std::u16string(value.m_str) : std::u16string();
  }
  // The item drawn at (x, y) over a grey UYVY frame of the output's size.
  std::vector<uint8_t> DrawnAt(CGItem* item, double x, double y) {
    const PIC_PROPS format = cg_->DrawingFormat();
    std::vector<uint8_t> frame(static_cast<size_t>(format.nWidth) * std::abs(format.nHeight) * 2, 0x80);
    item->m_cgProps.ptPos = {x, y};
    EXPECT_HR(S_OK, item->OverlayItem_Complex(frame.data(), &format, &scratch_, nullptr, -1));
    return frame;
  }
  std::u16string Clone(const char16_t* id, LONG reference, const char16_t* wanted = nullptr) {
    CComBSTR name(wanted);
    EXPECT_HR(S_OK, cg_->CloneItem(CComBSTR(id), reference, &name));
    return name.m_str ? std::u16string(name.m_str) : std::u16string();
  }
};

// Copies are named after their source and go right above it; they are items of their own with
// the source's look and place.
TEST_F(CharGenCloneTest, CopiesGoRightAboveTheirSource) {
  CGItem* logo = Add(u"logo", 1, u"<text font-size='20'>Logo</text>");
  Add(u"top");
  EXPECT_EQ(u"logo.clone-000", Clone(u"logo", 0));
  EXPECT_EQ(u"logo.clone-001", Clone(u"logo", 0));
  EXPECT_EQ((std::vector<std::u16string>{u"logo", u"logo.clone-001", u"logo.clone-000", u"top"}), Order());
  CGItem* copy = cg_->FindItem(u"logo.clone-000");
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(nullptr, copy->RefItem());
  EXPECT_FALSE(copy->m_bIgnore) << "complete";
  EXPECT_EQ(logo->m_cgProps.ptPos.x, copy->m_cgProps.ptPos.x);
  EXPECT_EQ(logo->m_cgProps.szItem.cx, copy->m_cgProps.szItem.cx);
  EXPECT_EQ(logo->Picture().nWidth, copy->Picture().nWidth) << "drawn from the same description";
  EXPECT_EQ(u"own", Clone(u"logo", 0, u"own"));
  CComBSTR taken(u"own");
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), cg_->CloneItem(CComBSTR(u"logo"), 0, &taken));
  EXPECT_HR(E_INVALIDARG, cg_->CloneItem(CComBSTR(u""), 0, &taken));
  EXPECT_HR(kNotFound, cg_->CloneItem(CComBSTR(u"nobody"), 0, &taken));
}

// A reference of a reference refers to the item with content; a copy of a reference is a
// reference too.
TEST_F(CharGenCloneTest, ReferencesNameTheItemWithContent) {
  CGItem* logo = Add(u"logo");
  XMLParse::PropsStringSet(logo->Node(), u"on-show", u"left", true, false);
  const std::u16string ref = Clone(u"logo", 1);
  EXPECT_EQ(u"logo.ref-000", ref);
  const std::u16string refref = Clone(ref.c_str(), 1);
  const std::u16string copied = Clone(ref.c_str(), 0);
  for (const std::u16string& id : {ref, refref, copied}) {
    SCOPED_TRACE(corvane::test::Narrow(id.c_str()));
    CGItem* item = cg_->FindItem(id.c_str());
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(logo, item->RefItem());
    EXPECT_EQ(u"logo", Attr(item, u"ref-id"));
    EXPECT_EQ(u"left", Attr(item, u"on-show")) << "the effects come along";
    EXPECT_NE(0, item->m_eType & eCGIT_Reference);
  }
  ASSERT_HR(S_OK, cg_->RemoveItem(CComBSTR(u"logo"), 0));
  EXPECT_TRUE(cg_->Items().empty()) << "the references go with their item";
}

// A copied group copies its members; a member that referred to another member refers to that
// member's copy.
TEST_F(CharGenCloneTest, GroupCopyRemapsInnerReferences) {
  CGItem* group = Add(u"group");
  CGItem* a = Add(u"a");
  CGItem* b = Add(u"b", 0);
  a->m_pItemGroup = b->m_pItemGroup = group;
  CComBSTR refId;
  CCGItemLock hold(b);
  CCGItemLock mirror;
  ASSERT_HR(S_OK, cg_->CloneItem_Int(std::move(hold), true, nullptr, true, false, nullptr, &mirror, group, -1));
  mirror->SetRefItem(a);  // a member mirroring its neighbour
  XMLParse::PropsStringSet(mirror->Node(), u"ref-id", u"a", true, false);
  const CGItem* mirrorSource = mirror.Get();
  mirror.Release();
  const std::u16string copy = Clone(u"group", 0);
  CGItem* made = cg_->FindItem(copy.c_str());
  ASSERT_NE(nullptr, made);
  std::vector<CGItem*> members = cg_->MembersOf(made);
  ASSERT_EQ(3u, members.size());
  CGItem* copyOfA = nullptr;
  for (CGItem* member : members)
    if (!member->RefItem() && member->m_cgProps.bShowItem) copyOfA = member;
  ASSERT_NE(nullptr, copyOfA);
  int mirrors = 0;
  for (CGItem* member : members) {
    if (!member->RefItem()) continue;
    ++mirrors;
    EXPECT_EQ(copyOfA, member->RefItem()) << "the copied mirror shows the copied member";
    EXPECT_EQ(std::u16string(copyOfA->m_cbsItemID.m_str), Attr(member, u"ref-id"));
  }
  EXPECT_EQ(1, mirrors);
  EXPECT_EQ(a, mirrorSource->RefItem()) << "the source tree is left alone";
  for (CGItem* item : cg_->Items()) item->m_pItemGroup = nullptr;
}

// Steps in the drawing order: nothing for 0, the top stays the top, a large step ends at the top
// or the bottom; a member moves among its group's members only.
TEST_F(CharGenCloneTest, ZOrderSteps) {
  struct Case {
    const char* name;
    const char16_t* id;
    LONG change;
    HRESULT hr;
    std::vector<std::u16string> order;
  };
  const Case cases[] = {
      {"no change", u"a", 0, S_FALSE, {u"a", u"b", u"c"}},
      {"the top item up", u"c", 1, S_OK, {u"a", u"b", u"c"}},
      {"far up ends at the top", u"a", 100, S_OK, {u"b", u"c", u"a"}},
      {"far down ends at the bottom", u"c", -100, S_OK, {u"c", u"a", u"b"}},
      {"one step", u"a", 1, S_OK, {u"b", u"a", u"c"}},
      {"unknown", u"nobody", 1, kNotFound, {u"a", u"b", u"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char16_t* id : {u"a", u"b", u"c"}) Add(id);
    EXPECT_HR(c.hr, cg_->ChangeItemZOrder(CComBSTR(c.id), c.change));
    EXPECT_EQ(c.order, Order());
    ASSERT_HR(S_OK, cg_->RemoveItem(nullptr, 0));
  }
  EXPECT_HR(E_INVALIDARG, cg_->ChangeItemZOrder(nullptr, 1));

  CGItem* group = Add(u"group");
  CGItem* outside = Add(u"outside");
  for (const char16_t* id : {u"m0", u"m1", u"m2"}) Add(id)->m_pItemGroup = group;
  EXPECT_HR(S_OK, cg_->ChangeItemZOrder(CComBSTR(u"m2"), -5));
  EXPECT_EQ((std::vector<std::u16string>{u"group", u"outside", u"m2", u"m0", u"m1"}), Order())
      << "first among the members; the list keeps the others";
  EXPECT_HR(S_OK, cg_->ChangeItemZOrder(CComBSTR(u"outside"), 1));
  EXPECT_EQ(u"outside", Order().back()) << "members are stepped over";
  (void)outside;
  for (CGItem* item : cg_->Items()) item->m_pItemGroup = nullptr;
}

// An item being built (its ignore flag set, as a clone is until complete) is left out of the
// public list but can be moved; one marked for removal is refused.
TEST_F(CharGenCloneTest, ItemBeingBuiltIsUnlistedButMoves) {
  for (const char16_t* id : {u"a", u"b", u"c"}) Add(id);
  CGItem* building = cg_->FindItem(u"a");
  building->m_bIgnore = true;
  LONG count = 0;
  ASSERT_HR(S_OK, cg_->GetItemsCount(&count));
  EXPECT_EQ(2, count);
  CComBSTR first;
  ASSERT_HR(S_OK, cg_->GetItem(0, &first));
  EXPECT_EQ(u"b", std::u16string(first.m_str)) << "the public list skips it";
  EXPECT_HR(S_OK, cg_->ChangeItemZOrder(CComBSTR(u"a"), 1));
  EXPECT_EQ((std::vector<std::u16string>{u"b", u"a", u"c"}), Order());
  building->m_bIgnore = false;

  CGItem* leaving = cg_->FindItem(u"c");
  leaving->m_bRemove = true;
  EXPECT_HR(kNotFound, cg_->ChangeItemZOrder(CComBSTR(u"c"), -1));
  leaving->m_bRemove = false;
}

// A reference hidden over a change time is hidden at once and leaves a copy of itself fading out
// in its place, which goes when it has faded.
TEST_F(CharGenCloneTest, HiddenReferenceLeavesAFadingCopy) {
  Add(u"logo");
  const std::u16string ref = Clone(u"logo", 1);
  CGItem* item = cg_->FindItem(ref.c_str());
  ASSERT_NE(nullptr, item);
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(ref.c_str()), 0, -4));
  EXPECT_EQ(0, item->m_cgProps.bShowItem) << "hidden at once";
  EXPECT_FALSE(item->m_transition.running);
  CGItem* fading = nullptr;
  for (CGItem* other : cg_->Items())
    if (other != item && other->RefItem()) fading = other;
  ASSERT_NE(nullptr, fading);
  EXPECT_TRUE(fading->m_bRemove);
  EXPECT_TRUE(fading->m_transition.running);
  EXPECT_EQ(CGItem::eCS_Hiding, fading->m_transition.state);
  const std::u16string fadingId(fading->m_cbsItemID.m_str);
  for (int n = 0; n < 6; ++n) {
    ASSERT_HR(S_OK, cg_->OnSampleTime(n * 400000));
    ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), nullptr, n * 400000, 0, nullptr, nullptr));
  }
  EXPECT_EQ(nullptr, cg_->FindItem(fadingId.c_str(), true)) << "gone once faded";
  EXPECT_EQ(item, cg_->FindItem(ref.c_str())) << "the reference stays, hidden";
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"logo"), 0, -4));
  EXPECT_EQ(2u, cg_->Items().size()) << "an item with content fades itself";
}

// A reference draws its item's picture with its own place: the same pixels as the item there.
TEST_F(CharGenCloneTest, ReferenceDrawsItsItemsPicture) {
  CGItem* logo = Add(u"logo", 0, Png("red", 6).c_str());
  ASSERT_NE(nullptr, logo);
  CGItem* mirror = cg_->FindItem(Clone(u"logo", 1).c_str());
  ASSERT_NE(nullptr, mirror);
  mirror->m_cgProps.bShowItem = 1;
  const std::vector<uint8_t> grey(DrawnAt(mirror, 40, 10).size(), 0x80);
  const std::vector<uint8_t> byReference = DrawnAt(mirror, 40, 10);
  EXPECT_NE(grey, byReference) << "the reference draws something";
  logo->m_cgProps.bShowItem = 1;  // the source the reference hid: a hidden item draws nothing
  EXPECT_EQ(DrawnAt(logo, 40, 10), byReference);
  EXPECT_EQ(logo->Picture().nWidth, mirror->Picture().nWidth);
}

// A copy takes the source's state as it stands, with fast cloning on (the default) even a
// picture that no file holds; with it off the copy is loaded again from the description.
TEST_F(CharGenCloneTest, FastCopyTakesTheStateAsItStands) {
  struct Case {
    const char* name;
    const char16_t* fast;
    bool fromHandle;       // the source's picture came from a bitmap handle
    LONG copiedWidth;      // the copy's picture width with the border, 0 for none
    const char16_t* startPos;
  };
  const Case cases[] = {
      {"fast, a picture from a handle", u"1", true, 6 + 2 * CGItem::kBorder, u"-1"},
      {"fast, a picture file", u"1", false, 4 + 2 * CGItem::kBorder, u"-1"},
      {"loaded again, a picture file", u"0", false, 4 + 2 * CGItem::kBorder, u""},
  };
  const std::u16string png = Png("green", 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cg_->Settings().Set(u"Items.fast-clone", c.fast));
    CComBSTR id(u"pic");
    if (c.fromHandle) {
      ASSERT_HR(S_OK, cg_->AddImageByHandle(Bitmap(6, 4), 3, 2, 0, 1, &id));
    } else {
      ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(png.c_str()), 3, 2, 0, 1, &id));
    }
    CGItem* source = cg_->FindItem(u"pic");
    ASSERT_NE(nullptr, source);
    source->m_dblSpeed = 2.0;
    CGItem* copy = cg_->FindItem(Clone(u"pic", 0).c_str());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(c.copiedWidth, copy->Picture().nWidth);
    EXPECT_EQ(eCGIT_Image, copy->Kind());
    EXPECT_EQ(source->m_cgProps.ptPos.x, copy->m_cgProps.ptPos.x);
    if (c.fast[0] == u'1') {
      EXPECT_EQ(2.0, copy->m_dblSpeed) << "the playback values as they stand";
    }
    EXPECT_EQ(c.startPos, Attr(copy, u"internal::start_pos"));
    EXPECT_EQ(std::u16string(copy->m_cbsItemID.m_str), Attr(copy, u"id"));
    ASSERT_HR(S_OK, cg_->RemoveItem(nullptr, 0));
    Frame();
  }
}

}  // namespace

// An item's lifecycle: closing keeps its state in its description and lets the next frame draw
// it again; a copy takes the source's state deeply but none of its links; references are listed
// on their source and undone with either item, also when the generator lets all of them go.
#include <memory>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::LogCapture;

class CharGenModelLifecycleTest : public CharGenSyncTest {
 protected:
  CGItem* Add(const char16_t* id, const char16_t* desc) {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc), 5, 6, 0, 1, &name));
    return cg_->FindItem(id);
  }
  // A bare item entered last in the list.
  CGItem* Enter(const char16_t* id) {
    auto* item = new CGItem(cg_);
    item->m_cbsItemID = id;
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    EXPECT_TRUE(cg_->AddToMap(item));
    return item;
  }
  static std::u16string Attr(const CGItem* item, const char16_t* path) {
    CComBSTR value;
    XMLParse::PropsGetStr(item->Node(), path, value);
    return value.m_str ? std::u16string(value.m_str) : u"(absent)";
  }
};

TEST_F(CharGenModelLifecycleTest, CloseKeepsTheStateAndTheNextFrameDrawsAgain) {
  Start(64, 32);
  CGItem* text = Add(u"title", u"<text font-size='10'>Ab</text>");
  ASSERT_NE(nullptr, text);
  CComBSTR handleId(u"logo");
  ASSERT_HR(S_OK, cg_->AddImageByHandle(Bitmap(6, 4), 1, 2, 0, 1, &handleId));
  ASSERT_TRUE(cg_->Settings().Set(u"Items.fast-clone", u"1"));
  CComBSTR copyId;
  ASSERT_HR(S_OK, cg_->CloneItem(CComBSTR(u"logo"), 0, &copyId));
  CGItem* logo = cg_->FindItem(u"logo");
  CGItem* copy = cg_->FindItem(copyId);
  ASSERT_TRUE(logo && copy);
  Frame();
  ASSERT_FALSE(text->PictureBytes().empty());
  text->m_cgProps.ptPos = {7, 8};
  text->m_cgProps.szItem = {40, 20};

  LogCapture log;
  for (int round = 0; round < 2; ++round) {  // a second close does no harm
    for (CGItem* item : {text, logo, copy}) item->Close(u"test");
    EXPECT_TRUE(text->PictureBytes().empty()) << round;
    EXPECT_TRUE(logo->PictureBytes().empty()) << "made again from its bitmap";
    EXPECT_FALSE(copy->PictureBytes().empty()) << "a copy's picture has no other source";
    EXPECT_EQ(u"7", Attr(text, u"cg-props::pos-x"));
    EXPECT_EQ(u"8", Attr(text, u"cg-props::pos-y"));
    EXPECT_EQ(u"40", Attr(text, u"cg-props::width"));
  }
  EXPECT_EQ(2u, log.Matching(u"CCGItem::Close('title') - CLOSE (test) Ref Items:0 \n").size());

  // A fresh item of the saved description stands where the closed one stood.
  CGItem fresh(cg_);
  XMLNodePtr node;
  ASSERT_HR(S_OK, text->Node()->CloneDeep(node));
  fresh.m_xmlItem = node;
  ASSERT_HR(S_OK, fresh.Init(true, nullptr)) << "its state read from the description first";
  EXPECT_DOUBLE_EQ(7, fresh.m_cgProps.ptPos.x);
  EXPECT_DOUBLE_EQ(8, fresh.m_cgProps.ptPos.y);
  EXPECT_DOUBLE_EQ(40, fresh.m_cgProps.szItem.cx);
  EXPECT_DOUBLE_EQ(20, fresh.m_cgProps.szItem.cy);
  EXPECT_FALSE(fresh.PictureBytes().empty());

  Frame();
  EXPECT_FALSE(text->PictureBytes().empty()) << "the next frame draws the text again";
  EXPECT_EQ(4 + 2 * CGItem::kBorder, logo->Picture().nHeight) << "and the bitmap's picture";
}

TEST_F(CharGenModelLifecycleTest, CopyTakesTheStateDeeplyAndNoLinks) {
  CGItem* group = Enter(u"group");
  CGItem* source = Enter(u"source");
  CGItem* shown = Enter(u"shown");
  ASSERT_TRUE(source->SetGroup(group));
  ASSERT_TRUE(source->SetRefItem(shown));
  source->m_bGroupEOS = true;
  source->m_cgProps.szItem = {30, 10};
  CG_ITEM_PROPS_INT target = source->m_cgProps;
  target.ptPos = {100, 0};
  source->TransitionSetup(target, 4, eCGMT_Linear);
  source->m_arrImageFrames.push_back({u"a.png", {1, 2, 3, 4}, {1, 1}});
  source->m_rtAvgFrame = 400000;
  source->m_nImgIn = 3;
  XMLParse::PropsStringSet(source->Node(), u"text::face", u"Arial", true, false);

  CGItem copy(cg_);
  copy.m_cbsItemID = u"copy";
  copy.CopyFrom(*source);
  EXPECT_EQ(u"copy", Attr(&copy, u"id"));
  EXPECT_EQ(u"Arial", Attr(&copy, u"text::face"));
  EXPECT_NE(source->Node(), copy.Node()) << "a description of its own";
  EXPECT_TRUE(copy.m_transition.running);
  EXPECT_DOUBLE_EQ(100, copy.m_transition.target.ptPos.x);
  EXPECT_DOUBLE_EQ(25, copy.m_transition.step.ptPos.x);
  ASSERT_EQ(1u, copy.m_arrImageFrames.size());
  copy.m_arrImageFrames[0].pixels[0] = 9;
  EXPECT_EQ(1, source->m_arrImageFrames[0].pixels[0]) << "the frames' pixels are copies";
  EXPECT_EQ(3, copy.m_nImgIn);
  EXPECT_EQ(400000, copy.m_rtAvgFrame);
  EXPECT_FALSE(copy.m_bGroupEOS);
  EXPECT_EQ(nullptr, copy.m_pItemGroup);
  EXPECT_EQ(nullptr, copy.RefItem());
  EXPECT_EQ(1u, shown->ReferencedItems().size()) << "the copy shows nothing of its own";
  EXPECT_EQ(0, copy.m_nLocked.load());
}

// A fast clone of an item in the middle of its show goes on with the change and ends where its
// source ends.
TEST_F(CharGenModelLifecycleTest, AFastCloneGoesOnWithTheChangeOfItsSource) {
  Start(64, 32);
  ASSERT_TRUE(cg_->Settings().Set(u"Items.fast-clone", u"1"));
  CComBSTR logo(u"logo");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"Logo"), 5, 6, 0, 0, &logo));
  ASSERT_HR(S_OK, cg_->ShowItem(logo, 1, -4));
  Frame();
  CGItem* source = cg_->FindItem(u"logo");
  ASSERT_TRUE(source->m_transition.running);
  const double halfway = source->m_cgProps.dblAlpha;
  ASSERT_LT(halfway, 255.0);
  CComBSTR copyId;
  ASSERT_HR(S_OK, cg_->CloneItem(logo, 0, &copyId));
  CGItem* copy = cg_->FindItem(copyId);
  ASSERT_NE(nullptr, copy);
  EXPECT_TRUE(copy->m_transition.running);
  for (int i = 0; i < 6; ++i) Frame();
  EXPECT_FALSE(copy->m_transition.running);
  EXPECT_DOUBLE_EQ(source->m_cgProps.dblAlpha, copy->m_cgProps.dblAlpha);
  EXPECT_DOUBLE_EQ(source->m_cgProps.ptPos.x, copy->m_cgProps.ptPos.x);
}

TEST_F(CharGenModelLifecycleTest, ReferencesAreListedOnTheirSourceAndUndoneWithEitherItem) {
  CGItem* a = Enter(u"a");
  auto b = std::make_unique<CGItem>(cg_);
  auto c = std::make_unique<CGItem>(cg_);
  b->m_cbsItemID = u"b";
  c->m_cbsItemID = u"c";
  ASSERT_TRUE(b->SetRefItem(a));
  ASSERT_TRUE(c->SetRefItem(a));
  EXPECT_EQ((std::vector<CGItem*>{b.get(), c.get()}), a->ReferencedItems());
  ASSERT_TRUE(c->SetRefItem(b.get()));
  EXPECT_EQ((std::vector<CGItem*>{b.get()}), a->ReferencedItems()) << "c left a for b";
  EXPECT_EQ((std::vector<CGItem*>{c.get()}), b->ReferencedItems());
  EXPECT_EQ(u"b", Attr(c.get(), u"ref-id"));

  b.reset();  // the source of c and a reference of a
  EXPECT_TRUE(a->ReferencedItems().empty());
  EXPECT_EQ(nullptr, c->RefItem());
  EXPECT_EQ(u"(absent)", Attr(c.get(), u"ref-id"));
  ASSERT_TRUE(c->SetRefItem(a));
  EXPECT_TRUE(c->ResetRefItem());
  EXPECT_FALSE(c->ResetRefItem());
  EXPECT_TRUE(a->ReferencedItems().empty());
}

// The generator's release closes every item while the items it links to are still there: a
// reference listed before its source, a member before its group.
TEST_F(CharGenModelLifecycleTest, ReleaseClosesEveryItemWithItsLinksInPlace) {
  CGItem* reference = Enter(u"reference");
  CGItem* member = Enter(u"member");
  CGItem* source = Enter(u"source");
  CGItem* group = Enter(u"group");
  ASSERT_TRUE(reference->SetRefItem(source));
  ASSERT_TRUE(member->SetGroup(group));
  LogCapture log;
  cg_->Release();
  cg_ = nullptr;
  EXPECT_EQ(1u, log.Matching(u"CCGItem::Close('source') - CLOSE (ItemsRelease) Ref Items:1 \n").size());
  for (const std::u16string id : {u"reference", u"member", u"group"})
    EXPECT_EQ(1u, log.Matching(u"CCGItem::Close('" + id + u"') - CLOSE (ItemsRelease)").size())
        << corvane::test::Narrow(id);
}

}  // namespace

// Properties by name through the public methods: the cross-fade of a new look and the answers of
// GetItemProperties.
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

class CharGenPropsTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(200, 100);
  }
  CGItem* Add(const char16_t* id, LONG show, const char16_t* desc) {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc), 10, 20, 0, show, &name));
    return cg_->FindItem(id);
  }
  // The temporary copy of the item's old look, or null.
  CGItem* FadingCopy(const CGItem* item) {
    for (CGItem* other : cg_->Items())
      if (other != item && other->m_bRemove) return other;
    return nullptr;
  }
};

// A new text over 500 ms on a shown item: the old text fades out as a copy while the item fades
// in with the new one, at the same time or, with "wait", once the old one has gone.
TEST_F(CharGenPropsTest, NewTextCrossFades) {
  struct Case {
    const char* name;
    const char16_t* changeType;
    int fadeInStarts;  // frames after the call until the item's alpha rises
  };
  const Case cases[] = {{"together", u"", 1}, {"wait", u"wait", 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGItem* item = Add(u"news", 1, u"<text>Old</text>");
    Frame();
    ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"news"), CComBSTR(u"text"), CComBSTR(u"New"),
                                           CComBSTR(c.changeType), 500));
    CGItem* old = FadingCopy(item);
    ASSERT_NE(nullptr, old) << "the old look as a copy";
    EXPECT_TRUE(old->m_transition.running && old->m_transition.state == CGItem::eCS_Hiding);
    const std::u16string oldId(old->m_cbsItemID.m_str);
    CComBSTR oldText, newText;
    ASSERT_HR(S_OK, cg_->GetItemProperties(CComBSTR(oldId.c_str()), CComBSTR(u"text"), &oldText));
    ASSERT_HR(S_OK, cg_->GetItemProperties(CComBSTR(u"news"), CComBSTR(u"text"), &newText));
    EXPECT_NE(std::u16string::npos, std::u16string(oldText.m_str).find(u"Old"));
    EXPECT_NE(std::u16string::npos, std::u16string(newText.m_str).find(u"New"));
    EXPECT_TRUE(item->m_cgProps.bShowItem == 0 || item->m_cgProps.dblAlpha == 0) << "the new look starts unseen";
    int rises = -1;
    for (int n = 1; n <= 40 && rises < 0; ++n) {
      Frame();
      if (item->m_cgProps.bShowItem && item->m_cgProps.dblAlpha > 0) rises = n;
    }
    EXPECT_EQ(c.fadeInStarts, rises);
    for (int n = 0; n < 20; ++n) Frame();
    EXPECT_EQ(nullptr, cg_->FindItem(oldId.c_str(), true)) << "the copy has gone";
    EXPECT_EQ(255.0, item->m_cgProps.dblAlpha);
    ASSERT_HR(S_OK, cg_->RemoveItem(nullptr, 0));
  }
}

// Changes that do not cross-fade: a hidden item, no change time, another property.
TEST_F(CharGenPropsTest, NoCrossFadeWithoutALookOnScreen) {
  CGItem* shown = Add(u"shown", 1, u"<text>Old</text>");
  CGItem* hidden = Add(u"hidden", 0, u"<text>Old</text>");
  Frame();
  ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"hidden"), CComBSTR(u"text"), CComBSTR(u"New"), nullptr, 500));
  ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"shown"), CComBSTR(u"text"), CComBSTR(u"New"), nullptr, 0));
  ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"shown"), CComBSTR(u"cg-props::alpha"), CComBSTR(u"128"), nullptr,
                                         1000));
  EXPECT_EQ(nullptr, FadingCopy(shown));
  EXPECT_EQ(2u, cg_->Items().size());
  EXPECT_EQ(0, hidden->m_cgProps.bShowItem);
  EXPECT_NEAR(128.0, shown->m_transition.target.dblAlpha, 1e-9) << "base properties move over time";
  EXPECT_HR(kNotFound, cg_->SetItemProperties(CComBSTR(u"nobody"), CComBSTR(u"text"), CComBSTR(u"x"), nullptr, 0));
}

// What GetItemProperties answers by name.
TEST_F(CharGenPropsTest, PropertiesReadByName) {
  CGItem* item = Add(u"title", 1, u"<text font='Arial'>Hello</text>");
  ASSERT_NE(nullptr, item);
  struct Case {
    const char16_t* name;
    HRESULT hr;
    const char16_t* starts;  // the answer's beginning
  };
  const Case cases[] = {
      {u"cg-full", S_OK, u"<cg-item"}, {u"CG-FULL", S_OK, u"<cg-item"}, {u"", S_OK, u"<cg-item"},
      {u"text::font", S_OK, u"Arial"}, {u"text", S_OK, u"<text"},       {u"no::such", E_INVALIDARG, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.name));
    CComBSTR answer;
    EXPECT_HR(c.hr, cg_->GetItemProperties(CComBSTR(u"title"), CComBSTR(c.name), &answer));
    if (c.starts) {
      ASSERT_NE(nullptr, answer.m_str);
      EXPECT_EQ(0u, std::u16string(answer.m_str).find(c.starts)) << corvane::test::Narrow(answer.m_str);
    }
  }
  CComBSTR answer;
  EXPECT_HR(E_POINTER, cg_->GetItemProperties(CComBSTR(u"title"), CComBSTR(u"text"), nullptr));
  EXPECT_HR(E_INVALIDARG, cg_->GetItemProperties(CComBSTR(u""), CComBSTR(u"text"), &answer));
  EXPECT_HR(kNotFound, cg_->GetItemProperties(CComBSTR(u"nobody"), CComBSTR(u"text"), &answer));
}

}  // namespace

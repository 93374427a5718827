// Properties by name through the public methods: the cross-fade of a new look and the answers of
// GetItemProperties.
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "XML/XMLMarkup.h"
#include "support/Support.h"
#include "win/utf.h"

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
  // The answer of GetItemProperties, "<none>" when there is none.
  std::u16string Prop(const char16_t* id, const char16_t* name) {
    CComBSTR answer;
    if (FAILED(cg_->GetItemProperties(CComBSTR(id), CComBSTR(name), &answer)) || !answer.m_str) return u"<none>";
    return std::u16string(answer.m_str);
  }
  static std::u16string PlainText(CGItem* item) {
    XMLNodePtr text;
    if (!item->Node()->NodeGetByPath(text, u"text", false) || !text.Peek()) return u"<none>";
    std::u16string plain;
    XMLParse::MarkupToText(text.Peek(), plain);
    return plain;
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

// What a value does to the description by its form: text with markup, XML, the whole item, an
// empty value, attribute pairs for one element, and a new kind of content.
TEST_F(CharGenPropsTest, ValuesChangeTheDescriptionByTheirForm) {
  const std::u16string png = Png("red", 6);
  const std::u16string pngXml = u"<img path='" + png + u"'/>";
  struct Case {
    const char* name;
    const char16_t* desc;
    const char16_t* prop;
    const char16_t* value;
    const char16_t* path;      // read back with GetItemProperties, null for none
    const char16_t* expected;  // its answer ("<none>" for none)
    const char16_t* plain;     // the plain text of the text element ("<none>" for none)
    eCG_ItemType kind;
  };
  const Case cases[] = {
      {"markup inside words is wrapped as a text", u"<text>Old</text>", u"text", u"Breaking <b>news</b> today",
       u"text::b", u"<b>news</b>", u"Breaking news today", eCGIT_Text},
      {"a value that begins with a tag is parsed as it is", u"<text>Old</text>", u"",
       u"<text color='red'>Hi</text>", u"text::color", u"red", u"Hi", eCGIT_Text},
      {"the whole description, the identifier kept", u"<text>Old</text>", u"",
       u"<cg-item><text>Whole</text></cg-item>", u"id", u"item", u"Whole", eCGIT_Text},
      {"an empty value removes the attribute", u"<text font='Arial'>Hi</text>", u"text::font", u"", u"text::font",
       u"<none>", u"Hi", eCGIT_Text},
      {"an empty value removes the element", u"<cg-item><text>Hi</text><effects blur='1'/></cg-item>", u"effects",
       u"", u"effects", u"<none>", u"Hi", eCGIT_Text},
      {"pairs become attributes of the named element", u"<text>Hi</text>", u"effects", u"blur=2 fade='yes'",
       u"effects::fade", u"yes", u"Hi", eCGIT_Text},
      {"a picture path replaces the text", u"<text>Hi</text>", u"img::path", png.c_str(), u"img::path", png.c_str(),
       u"<none>", eCGIT_Image},
      {"a picture element replaces the text", u"<text>Hi</text>", u"img", pngXml.c_str(), u"img::path", png.c_str(),
       u"<none>", eCGIT_Image},
      {"a text replaces the picture", pngXml.c_str(), u"text", u"Now text", u"img::path", u"<none>", u"Now text",
       eCGIT_Text},
      {"graphics replace the text", u"<text>Hi</text>", u"graphics", u"<graphics><rect/></graphics>",
       u"graphics::rect", u"<rect/>", u"<none>", eCGIT_Graphics},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGItem* item = Add(u"item", 1, c.desc);
    ASSERT_NE(nullptr, item);
    ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"item"), CComBSTR(c.prop), CComBSTR(c.value), nullptr, 0));
    EXPECT_EQ(corvane::test::Narrow(c.expected), corvane::test::Narrow(Prop(u"item", c.path)));
    EXPECT_EQ(corvane::test::Narrow(c.plain), corvane::test::Narrow(PlainText(item)));
    EXPECT_EQ(c.kind, item->Kind());
    if (c.kind == eCGIT_Image) {
      EXPECT_EQ(6 + 2 * CGItem::kBorder, item->Picture().nWidth) << "the picture is loaded";
    }
    ASSERT_HR(S_OK, cg_->RemoveItem(nullptr, 0));
    Frame();
  }
}

// A line of pairs: the text goes last, after what it is drawn with; "content" gives the rows.
TEST_F(CharGenPropsTest, ParameterLineSetsTheTextLast) {
  const std::u16string png = Png("blue", 4);
  CGItem* item = Add(u"news", 1, u"<text>Old</text>");
  ASSERT_NE(nullptr, item);
  const std::u16string line = u"text=News img::path='" + png + u"' speed=2";
  ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"news"), CComBSTR(u""), CComBSTR(line.c_str()), nullptr, 0));
  EXPECT_EQ(eCGIT_Text, item->Kind()) << "the picture came first, the text replaced it";
  EXPECT_EQ(u"News", PlainText(item));
  EXPECT_EQ(u"2", Prop(u"news", u"speed"));
  // "content" (also as a pair) becomes the item's rows.
  EXPECT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"news"), CComBSTR(u"content"), CComBSTR(u"a;b"), nullptr, 0));
  EXPECT_EQ(1, item->GetRealItemsCount());
  EXPECT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"news"), CComBSTR(u""), CComBSTR(u"content='a\nb' text=c"), nullptr, 0));
  EXPECT_EQ(2, item->GetRealItemsCount());
}

// Base properties in a line of pairs move together, over the change time, as one change.
TEST_F(CharGenPropsTest, BasePropertyPairsMoveTogether) {
  CGItem* item = Add(u"logo", 1, u"<text>Logo</text>");
  ASSERT_NE(nullptr, item);
  Frame();
  ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"logo"), CComBSTR(u""),
                                         CComBSTR(u"cg-props::alpha=128 cg-props::pos-x=50"), nullptr, 1000));
  ASSERT_TRUE(item->m_transition.running);
  EXPECT_NEAR(128.0, item->m_transition.target.dblAlpha, 1e-9);
  EXPECT_NEAR(50.0, item->m_transition.target.ptPos.x, 1e-9);
  Frame();
  EXPECT_GT(item->m_cgProps.dblAlpha, 128.0) << "over time, not at once";
  for (int n = 0; n < 30; ++n) Frame();
  EXPECT_NEAR(128.0, item->m_cgProps.dblAlpha, 1e-9);
  EXPECT_NEAR(50.0, item->m_cgProps.ptPos.x, 1e-9);
}

// A delayed new look: the old one stays for the delay, then goes as the new one comes.
TEST_F(CharGenPropsTest, DelayedChangeKeepsTheOldLookForTheDelay) {
  CGItem* item = Add(u"news", 1, u"<text>Old</text>");
  Frame();
  ASSERT_HR(S_OK, cg_->SetItemProperties_Int(item, u"text", u"New", nullptr, 0, 400));
  CGItem* old = FadingCopy(item);
  ASSERT_NE(nullptr, old);
  const std::u16string oldId(old->m_cbsItemID.m_str);
  EXPECT_EQ(u"New", PlainText(item));
  for (int n = 0; n < 8; ++n) Frame();
  EXPECT_NE(nullptr, cg_->FindItem(oldId.c_str(), true)) << "the old look stays for the delay";
  EXPECT_EQ(0, item->m_cgProps.bShowItem);
  for (int n = 0; n < 4; ++n) Frame();
  EXPECT_EQ(nullptr, cg_->FindItem(oldId.c_str(), true));
  EXPECT_EQ(1, item->m_cgProps.bShowItem);
}

// With the group flag the members go before the change.
TEST_F(CharGenPropsTest, GroupFlagRemovesTheMembers) {
  CGItem* group = Add(u"box", 1, u"<group/>");
  CGItem* member = Add(u"part", 1, u"<text>Part</text>");
  ASSERT_TRUE(group && member);
  member->m_pItemGroup = group;
  ASSERT_HR(S_OK, cg_->SetItemProperties_Int(group, u"text", u"Alone", nullptr, 0, 0, true));
  Frame();
  EXPECT_EQ(nullptr, cg_->FindItem(u"part", true));
  EXPECT_EQ(u"Alone", PlainText(group));
}

// "ref-id" makes the item a reference of the item with content at the end of the chain, and an
// empty value makes it an item of its own again.
TEST_F(CharGenPropsTest, RefIdMakesAReference) {
  const std::u16string png = Png("red", 6);
  CGItem* logo = Add(u"logo", 1, (u"<img path='" + png + u"'/>").c_str());
  CComBSTR mirrorId(u"mirror");
  ASSERT_HR(S_OK, cg_->CloneItem(CComBSTR(u"logo"), 1, &mirrorId));
  CGItem* other = Add(u"other", 1, u"<text>Other</text>");
  ASSERT_TRUE(logo && other);
  ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"other"), CComBSTR(u"ref-id"), CComBSTR(u"mirror"), nullptr, 0));
  EXPECT_EQ(logo, other->RefItem());
  EXPECT_TRUE(other->m_eType & eCGIT_Reference);
  EXPECT_EQ(u"logo", Prop(u"other", u"ref-id"));
  ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"other"), CComBSTR(u"ref-id"), CComBSTR(u""), nullptr, 0));
  EXPECT_EQ(nullptr, other->RefItem());
  EXPECT_FALSE(other->m_eType & eCGIT_Reference);
  EXPECT_EQ(u"<none>", Prop(u"other", u"ref-id"));
}

}  // namespace

// Item initialisation: text and graphics items measured and drawn by the generator's drawing (their
// kind, frame values and sizes, the inherited font, wrapping, the GDI switch, a description that
// cannot be drawn).
#include <cmath>
#include <string>

#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

class CharGenItemInitTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, 1920, 1080, eCGI_Auto, 16, 9};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  }
  void TearDown() override {
    if (cg_) cg_->Release();
    PrivateEnvTest::TearDown();
  }
  CGItem* Add(const std::u16string& desc) {
    CComBSTR id;
    if (cg_->AddNewItem(CComBSTR(desc.c_str()), 0, 0, 0, 1, &id) != S_OK) return nullptr;
    return cg_->FindItem(id.m_str);
  }
  static std::u16string Attr(CGItem* item, const char16_t* path) {
    CComBSTR text;
    XMLParse::PropsGetStr(item->Node(), path, text);
    return text.m_str ? std::u16string(text.m_str) : u"(absent)";
  }
  static LONG Inked(const CGItem* item) {
    LONG inked = 0;
    for (size_t i = 3; i < item->PictureBytes().size(); i += 4) inked += item->PictureBytes()[i] > 128;
    return inked;
  }
  static LONG ContentWidth(const CGItem* item) { return item->Picture().nWidth - 2 * CGItem::kBorder; }
  static LONG ContentHeight(const CGItem* item) { return std::abs(item->Picture().nHeight) - 2 * CGItem::kBorder; }

  CComObject<CCoCharGen>* cg_ = nullptr;
};

// Both kinds go through the one drawing: one still frame and the kind by the element. An item
// without a size takes its drawing's and the indent; one with a size is drawn into its inner box.
TEST_F(CharGenItemInitTest, TextsAndGraphicsAreOneStillFrameSizedByTheirDrawing) {
  struct Case {
    const char* what;
    std::u16string desc;
    eCG_ItemType kind;
    LONG pictureX, pictureY;  // the picture's size inside its border; 0: measured
    LONG indentX, indentY;
  };
  const std::u16string rect = u"<graphics type='rect' color='Red'/>";
  const Case cases[] = {
      {"a text", u"<text face='DejaVu Sans' font-size='20'>Corvane</text>", eCGIT_Text, 0, 0, 0, 0},
      {"a text with an indent",
       u"<cg-item><cg-props><indent left='3' top='4' right='5' bottom='6'/></cg-props>"
       u"<text face='DejaVu Sans' font-size='20'>Corvane</text></cg-item>",
       eCGIT_Text, 0, 0, 8, 10},
      {"a rectangle", rect, eCGIT_Graphics, 0, 0, 0, 0},
      {"a rectangle of a size", u"<cg-item><cg-props width='60' height='30'/>" + rect + u"</cg-item>",
       eCGIT_Graphics, 60, 30, 0, 0},
      {"a rectangle of a size with an indent",
       u"<cg-item><cg-props width='60' height='30'><indent left='3' top='4' right='5' bottom='6'/></cg-props>" +
           rect + u"</cg-item>",
       eCGIT_Graphics, 52, 20, 8, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CGItem* item = Add(c.desc);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(c.kind, item->Kind());
    EXPECT_EQ(1, item->m_nFrames);
    EXPECT_EQ(0, item->m_rtAvgFrame);
    EXPECT_EQ(0.0, item->m_dblFps);
    EXPECT_EQ(-1, item->m_nPictureIndex);
    EXPECT_GT(Inked(item), 100) << "drawn";
    if (c.pictureX) {
      EXPECT_EQ(c.pictureX, ContentWidth(item));
      EXPECT_EQ(c.pictureY, ContentHeight(item));
      EXPECT_EQ(60, std::lround(item->m_cgProps.szItem.cx)) << "the size given stays";
      EXPECT_EQ(30, std::lround(item->m_cgProps.szItem.cy));
    } else {
      EXPECT_EQ(ContentWidth(item) + c.indentX, std::lround(item->m_cgProps.szItem.cx));
      EXPECT_EQ(ContentHeight(item) + c.indentY, std::lround(item->m_cgProps.szItem.cy));
    }
  }
}

// A description that is neither text nor graphics cannot be drawn: an empty item, S_FALSE.
TEST_F(CharGenItemInitTest, NothingToDrawMakesAnEmptyItem) {
  CGItem* item = Add(u"<text face='DejaVu Sans'>x</text>");
  ASSERT_NE(nullptr, item);
  CGItem::DescriptionChildRemove(item->Node(), u"text");
  EXPECT_HR(E_INVALIDARG, item->UpdateGraphics_or_Text(false, nullptr));
  EXPECT_HR(S_FALSE, item->InitGraphics_or_Text(nullptr));
  EXPECT_EQ(eCGIT_Empty, item->Kind());
  EXPECT_EQ(1, item->m_nFrames);
}

// A text without a face of its own is measured in the font its parent names; the face is lent for
// the measurement only. (The item keeps the size its first drawing gave it.)
TEST_F(CharGenItemInitTest, ATextWithoutAFaceTakesTheInheritedFont) {
  CGItem* parent = Add(u"<cg-item><block font='DejaVu Serif'/><text>x</text></cg-item>");
  CGItem* own = Add(u"<text face='DejaVu Serif' font-size='30'>Wide Words</text>");
  CGItem* plain = Add(u"<text face='DejaVu Sans Mono' font-size='30'>Wide Words</text>");
  CGItem* inheriting = Add(u"<text font-size='30'>Wide Words</text>");
  ASSERT_TRUE(parent && own && plain && inheriting);
  ASSERT_EQ(u"DejaVu Serif", parent->FontGet(parent));
  ASSERT_NE(ContentWidth(own), ContentWidth(plain)) << "the faces differ in width";
  ASSERT_HR(S_OK, inheriting->InitGraphics_or_Text(parent));
  EXPECT_EQ(own->m_szOriginal.cx, inheriting->m_szOriginal.cx) << "measured in the parent's face";
  EXPECT_EQ(u"(absent)", Attr(inheriting, u"text::face"));
}

// A wrapping text is measured at its item's inner width; "text.force_gdi" marks the description.
TEST_F(CharGenItemInitTest, WrappingAtTheItemWidthAndTheGdiSwitch) {
  const std::u16string words = u"face='DejaVu Sans' font-size='20'>one two three four five six seven eight</text>";
  CGItem* line = Add(u"<text " + words);
  CGItem* wrapped = Add(u"<cg-item><cg-props width='200' height='300' scale='no-scale'>"
                        u"<indent left='10' right='10'/></cg-props><text format=' WB ' " + words + u"</cg-item>");
  ASSERT_TRUE(line && wrapped);
  EXPECT_LE(wrapped->m_szOriginal.cx, 181) << "measured at the inner width (and a pixel of rounding)";
  EXPECT_GT(wrapped->m_szOriginal.cy, 2 * ContentHeight(line));
  EXPECT_EQ(200, std::lround(wrapped->m_cgProps.szItem.cx)) << "a size given stays";

  ASSERT_TRUE(cg_->Settings().Set(u"text.force_gdi", u"true"));
  ASSERT_HR(S_OK, line->InitGraphics_or_Text(nullptr));
  EXPECT_EQ(u"1", Attr(line, u"text::force_gdi"));
  EXPECT_GT(Inked(line), 100);
}

}  // namespace

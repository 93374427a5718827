// An item's state through its description: saved, loaded into a fresh item, saved again; and the
// element a composition keeps of it. xmllint is the outside check of both texts.
#include <fstream>
#include <string>

#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::Narrow;

// Items are built on a generator, so the fixture keeps one alive for the whole test. Its video
// format matters too: sizes and positions in a composition are written as shares of this 1920 by
// 1080 output.
class CharGenModelXmlTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    // CreateInstance hands out the object with a count of zero. This reference makes the fixture
    // the owner until TearDown gives it back.
    cg_->AddRef();
    CComBSTR uyvy(u"UYVY");
    // The structure carries the bare string pointer of uyvy, so uyvy has to outlive the call
    // below.
    CG_VIDEO_PROPS video{25.0, uyvy, 1920, 1080, eCGI_Auto, 16, 9};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
    dir_ = corvane::test::MakeTempDir("cgxml");
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed ASSERT, so cg_ may still be null here. The
    // generator goes before the base class takes its environment down.
    if (cg_) cg_->Release();
    PrivateEnvTest::TearDown();
  }
  // A null string counts as empty text, so a save that gave nothing shows up as a failed
  // comparison and not as a crash.
  static std::u16string Xml(CoXMLNode* node) {
    CComBSTR xml;
    EXPECT_HR(S_OK, node->NodeSaveXML(&xml));
    return xml.m_str ? std::u16string(xml.m_str) : u"";
  }
  // xmllint's verdict on the text; the message on failure.
  ::testing::AssertionResult WellFormed(const std::u16string& xml) {
    // The counter gives each call a file of its own (x0.xml, x1.xml and so on), as one test checks
    // many texts.
    const std::string file = (dir_ / ("x" + std::to_string(files_++) + ".xml")).string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // xmllint opens the file.
    std::ofstream(file) << Narrow(xml);
    std::string out;
    // Error output is merged into the captured text, and the text must be empty as well. A warning
    // that leaves the exit code at zero therefore fails too.
    if (corvane::test::RunCommand("xmllint --noout '" + file + "' 2>&1", &out) && out.empty())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << out << "\n" << Narrow(xml);
  }
  // Every saved setting at a value other than its default.
  static void StateSet(CGItem& item) {
    // The members are written directly, past any setter. The item's node knows nothing of them
    // until XMLPropsUpdate runs.
    CG_ITEM_PROPS_INT& p = item.m_cgProps;
    p.ptPos = {12, -7};
    p.szItem = {200, 100};
    p.dblAlpha = 128;
    // The channels become 40, 41, 42 and 43, all different, so two swapped channels cannot compare
    // equal. The indents below differ on each side for the same reason.
    for (int i = 0; i < 4; ++i) p.clrBack[i] = 40 + i;
    p.eAlign = eCGA_Right;
    p.eScale = eCGS_ExactFit;
    p.ePlayingMode = eCGPM_OneTime;
    p.eInterlace = eCGI_Field2First;
    p.eMoveType = eCGMT_AccelStop;
    p.nEdgesSmooth = 2;
    p.bPauseItem = 1;
    p.dblPixelAR = 1.25;
    p.rcIndent = {1, 2, 3, 4};
    p.rcGroupIndent = {5, 6, 7, 8};
    p.bIndentForBg = 1;
    item.m_eItemAnchor = eCGA_Right;
    item.m_eScreenAnchor = eCGA_SafeBottomRight;
    item.m_bOriginalRate = false;
    item.m_dblSpeed = 2.5;
    // Filled by position: reordering the members of this structure would silently change what the
    // test sets.
    item.m_autoBlend = {true, 1, 2, 3, 4, true, false, 0};
    item.m_ptMovement = {1.5, -2};
  }
  // Most of the base record is compared in its public form, as CGPropsToPublic gives it. The move
  // type, the background flag and the group indent are read from the internal record. The checks
  // do not stop at the first difference, and "what" names the case in each message.
  static void ExpectSameState(const CGItem& a, const CGItem& b, const std::string& what) {
    const CG_ITEM_PROPS pa = CGPropsToPublic(a.m_cgProps), pb = CGPropsToPublic(b.m_cgProps);
    EXPECT_TRUE(pa.ptPos.x == pb.ptPos.x && pa.ptPos.y == pb.ptPos.y && pa.szItem.cx == pb.szItem.cx &&
                pa.szItem.cy == pb.szItem.cy)
        << what;
    EXPECT_TRUE(pa.rcIndent.left == pb.rcIndent.left && pa.rcIndent.top == pb.rcIndent.top &&
                pa.rcIndent.right == pb.rcIndent.right && pa.rcIndent.bottom == pb.rcIndent.bottom)
        << what;
    EXPECT_EQ(pa.nAlpha, pb.nAlpha) << what;
    EXPECT_EQ(pa.nBackColor, pb.nBackColor) << what;
    EXPECT_EQ(pa.nEdgesSmooth, pb.nEdgesSmooth) << what;
    EXPECT_EQ(pa.dblPixelAR, pb.dblPixelAR) << what;
    EXPECT_EQ(pa.bShowItem, pb.bShowItem) << what;
    EXPECT_EQ(pa.bPauseItem, pb.bPauseItem) << what;
    EXPECT_EQ(pa.ePlayingMode, pb.ePlayingMode) << what;
    EXPECT_EQ(pa.eInterlace, pb.eInterlace) << what;
    EXPECT_EQ(pa.eScale, pb.eScale) << what;
    EXPECT_EQ(pa.eAlign, pb.eAlign) << what;
    EXPECT_EQ(a.m_cgProps.eMoveType, b.m_cgProps.eMoveType) << what;
    EXPECT_EQ(a.m_cgProps.bIndentForBg, b.m_cgProps.bIndentForBg) << what;
    // Walks the four sides through member pointers, so each side gets its own check and message.
    for (double CG_DRECT::*side : {&CG_DRECT::left, &CG_DRECT::top, &CG_DRECT::right, &CG_DRECT::bottom})
      EXPECT_DOUBLE_EQ(a.m_cgProps.rcGroupIndent.*side, b.m_cgProps.rcGroupIndent.*side) << what;
    EXPECT_EQ(a.m_eItemAnchor, b.m_eItemAnchor) << what;
    EXPECT_EQ(a.m_eScreenAnchor, b.m_eScreenAnchor) << what;
    EXPECT_EQ(a.m_bOriginalRate, b.m_bOriginalRate) << what;
    EXPECT_DOUBLE_EQ(a.m_dblSpeed, b.m_dblSpeed) << what;
    const auto& x = a.m_autoBlend;
    const auto& y = b.m_autoBlend;
    EXPECT_TRUE(x.nStart == y.nStart && x.nRamp == y.nRamp && x.nOn == y.nOn && x.nOff == y.nOff &&
                x.bRepeat == y.bRepeat && x.bRewind == y.bRewind)
        << what;
    EXPECT_DOUBLE_EQ(a.m_ptMovement.x, b.m_ptMovement.x) << what;
    EXPECT_DOUBLE_EQ(a.m_ptMovement.y, b.m_ptMovement.y) << what;
  }

  // Holds one counted reference, taken in SetUp and released in TearDown.
  CComObject<CCoCharGen>* cg_ = nullptr;
  std::filesystem::path dir_;
  int files_ = 0;
};

// Item a gets its state from C++ and writes it out; item b knows just the saved text. Comparing
// the two covers saving and loading together, and a second save from b shows that the text is
// stable.
TEST_F(CharGenModelXmlTest, EveryKindKeepsItsStateThroughTheDescription) {
  struct Case {
    const char16_t* content;  // inside "cg-item"
    const char16_t* composition;  // the element BasePropsSave names
    eCG_ItemType kind;
  } cases[] = {
      {u"<text font='Arial'>Hello &amp; bye</text>", u"text", eCGIT_Text},
      {u"<graphics type='rect' color='Red'/>", u"graphics", eCGIT_Graphics},
      {u"<img path='a.png'/>", u"img", eCGIT_Image},
      {u"<img path='m.SWF'/>", u"img", eCGIT_Flash},
      {u"<ticker type='crawl'/>", u"ticker", eCGIT_Empty},
      {u"<table rows='2'/>", u"table", eCGIT_Empty},
      {u"<line/>", u"line", eCGIT_Empty},
      {u"<block/>", u"block", eCGIT_Empty},
      {u"", u"layer", eCGIT_Empty},
  };
  for (const Case& c : cases) {
    const std::string what = Narrow(c.composition);
    CGItem a(cg_);
    a.m_cbsItemID = u"item-1";
    ASSERT_HR(S_OK, a.Node()->ParseElement((u"<cg-item>" + std::u16string(c.content) + u"</cg-item>").c_str(), nullptr,
                                           false));
    // Has to come before XMLPropsUpdate, which carries the members into the node that is saved
    // next.
    StateSet(a);
    ASSERT_HR(S_OK, a.XMLPropsUpdate());
    const std::u16string saved = Xml(a.Node());
    EXPECT_TRUE(WellFormed(saved)) << what;

    CGItem b(cg_);
    ASSERT_HR(S_OK, b.Node()->ParseElement(saved.c_str(), nullptr, false));
    ASSERT_HR(S_OK, b.LoadFromNode());
    // The kind follows from the content: "a.png" makes an image, while "m.SWF" in the same img
    // element makes a Flash item, capitals included. The ticker, table, line, block and missing
    // content all report eCGIT_Empty here.
    EXPECT_EQ(c.kind, b.Kind()) << what;
    ExpectSameState(a, b, what);
    ASSERT_HR(S_OK, b.XMLPropsUpdate());
    // Comparing the whole text also catches a lost attribute or a changed order that
    // ExpectSameState has no check for.
    EXPECT_EQ(saved, Xml(b.Node())) << what << ": loaded and saved again, the same bytes";

    // The name "any" is a placeholder. BasePropsSave must rename the element after the content, or
    // to "layer" when the item has none.
    XMLNodePtr composition = XMLParse::XMLNodeNew(u"any");
    ASSERT_HR(S_OK, a.BasePropsSave(composition.Peek(), true));
    EXPECT_EQ(std::u16string(c.composition), composition.Peek()->NameRef());
    EXPECT_TRUE(WellFormed(Xml(composition.Peek()))) << what;
  }
}

TEST_F(CharGenModelXmlTest, DefaultsLeaveTheirElementsOut) {
  CGItem item(cg_);
  // The text carries a rate and a movement, but LoadFromNode is not called, so the members keep
  // their defaults. The update must therefore remove elements that are already in the node, not
  // merely refrain from adding them.
  ASSERT_HR(S_OK, item.Node()->ParseElement(u"<cg-item><text>x</text><rate speed='2'/><movement speed-x='1'/></cg-item>",
                                            nullptr, false));
  item.m_autoBlend.nStart = 12;  // a start alone does not blink
  ASSERT_HR(S_OK, item.XMLPropsUpdate());
  const std::u16string xml = Xml(item.Node());
  for (const char16_t* gone : {u"<rate", u"<movement", u"<auto-blend", u"<anchor"})
    EXPECT_EQ(std::u16string::npos, xml.find(gone)) << Narrow(gone) << " in " << Narrow(xml);
}

// The first and last picture shown are kept in seconds while the frame time is known, and come
// back to the same indexes (the last one through its slack at 29.97 frames a second).
TEST_F(CharGenModelXmlTest, PictureRangeInSecondsWhileTheFrameTimeIsKnown) {
  struct Case {
    // Frame time in units of 100 ns. 400000 is 40 ms, so pictures 5 and 10 lie at 0.2 and 0.4 s.
    // 333667 is 33.3667 ms: picture 10 lies at 0.333667 s, written 0.334, and picture 11 at
    // 0.367034 s, written 0.367. Reading back, 0.367 s divided by the frame time is 10.999, so
    // plain truncation would give 10 and not 11.
    REFERENCE_TIME average;
    LONG in, out;
    const char16_t *inText, *outText;
  } cases[] = {{400000, 5, 10, u"0.2", u"0.4"}, {333667, 10, 11, u"0.334", u"0.367"}, {400000, 0, 0, u"0.0", u"0.0"}};
  for (const Case& c : cases) {
    CGItem item(cg_);
    // Needed before the update, which turns indexes into seconds with it.
    item.m_rtAvgFrame = c.average;
    item.m_nImgIn = c.in;
    item.m_nImgOut = c.out;
    ASSERT_HR(S_OK, item.XMLPropsUpdate());
    EXPECT_EQ(std::u16string(c.inText), XMLParse::PropsStrGetBuf(item.Node(), u"img::in", u"(absent)")) << c.in;
    EXPECT_EQ(std::u16string(c.outText), XMLParse::PropsStrGetBuf(item.Node(), u"img::out", u"(absent)")) << c.out;
    CGItem back(cg_);
    // The reader needs the same frame time before it loads, or the seconds could not become
    // indexes again.
    back.m_rtAvgFrame = c.average;
    XMLNodePtr node;
    // A deep copy gives the second item a tree of its own, apart from the one the first item
    // holds.
    ASSERT_HR(S_OK, item.Node()->CloneDeep(node));
    back.m_xmlItem = node;
    ASSERT_HR(S_OK, back.LoadFromNode());
    EXPECT_EQ(c.in, back.m_nImgIn) << c.average;
    EXPECT_EQ(c.out, back.m_nImgOut) << c.average;
  }
  CGItem unknown(cg_);
  unknown.m_nImgIn = 4;
  ASSERT_HR(S_OK, unknown.XMLPropsUpdate());
  // Without a fallback argument the lookup answers null for a missing attribute.
  EXPECT_EQ(nullptr, XMLParse::PropsStrGetBuf(unknown.Node(), u"img::in")) << "no frame time, no range";
  CGItem later(cg_);
  // The 4 is a marker: the text says 9, so a 4 after loading proves that the attribute was passed
  // over. The top-field attribute of the same element is still read, as it needs no frame time.
  later.m_nImgIn = 4;
  ASSERT_HR(S_OK, later.Node()->ParseElement(u"<cg-item><img in='9' top-field='1'/></cg-item>", nullptr, false));
  ASSERT_HR(S_OK, later.LoadFromNode());
  EXPECT_EQ(4, later.m_nImgIn) << "read only while the frame time is known";
  EXPECT_EQ(1, later.m_nTopField);
}

TEST_F(CharGenModelXmlTest, TheContentsSettingsWinOverTheBaseRecord) {
  CGItem item(cg_);
  ASSERT_HR(S_OK, item.Node()->ParseElement(
                      u"<cg-item><cg-props align='left' scale='no-scale'/>"
                      u"<text align='bottom-right' indent='10%' anchor='safe-top' item-anchor='center' on-show='x'>t</text>"
                      u"<anchor item='right' screen='bottom'/></cg-item>",
                      nullptr, false));
  // The percentage indent is taken from this size: 10% of 200 gives 20 on the left and 10% of 100
  // gives 10 at the top.
  item.m_cgProps.szItem = {200, 100};
  // The same size goes into the cg-props element, so the node and the member agree when the load
  // runs.
  XMLParse::PropsStringSet(item.Node(), u"cg-props::width", u"200", true, false);
  XMLParse::PropsStringSet(item.Node(), u"cg-props::height", u"100", true, false);
  ASSERT_HR(S_OK, item.LoadFromNode());
  EXPECT_EQ(eCGA_BottomRight, item.m_cgProps.eAlign) << "the content's align replaces cg-props'";
  EXPECT_EQ(eCGS_NoScale, item.m_cgProps.eScale) << "what the content lacks stays";
  EXPECT_DOUBLE_EQ(20.0, item.m_cgProps.rcIndent.left);
  EXPECT_DOUBLE_EQ(10.0, item.m_cgProps.rcIndent.top);
  EXPECT_EQ(eCGA_SafeTop, item.m_eScreenAnchor) << "the content's anchor wins over the anchor element";
  EXPECT_EQ(eCGA_Center, item.m_eItemAnchor);
  // The attribute was given on the text element but is looked up on the item's own element, where
  // loading must have put it.
  EXPECT_EQ(std::u16string(u"x"), XMLParse::PropsStrGetBuf(item.Node(), u"on-show", u"(absent)"));
}

TEST_F(CharGenModelXmlTest, CompositionElementIsRelativeToTheOutput) {
  CGItem item(cg_);
  item.m_cbsItemID = u"logo";
  // The ratio has to be carried over to the composition element, while the width of 5 must give
  // way to the one worked out from the item's size.
  ASSERT_HR(S_OK, item.Node()->ParseElement(u"<cg-item><text ratio='16:9' width='5'>x</text></cg-item>", nullptr, false));
  // Against the 1920 by 1080 output, 960 and 270 become 50% and 25%, and the size of 480 by 540
  // becomes 25% and 50%.
  item.m_cgProps.ptPos = {960, 270};
  item.m_cgProps.szItem = {480, 540};
  item.m_cgProps.bShowItem = 0;
  // 51 of 255 is 20%.
  item.m_cgProps.dblAlpha = 51;
  item.m_cgProps.nEdgesSmooth = 3;
  // The indent is a share of the item's own size, not of the output: 10 of 480 is 2.083% and 5 of
  // 540 is 0.926%.
  item.m_cgProps.rcIndent = {10, 5, 10, 5};
  // The item anchor is left at its default, so the screen anchor alone is expected in the element.
  item.m_eScreenAnchor = eCGA_Center;
  XMLNodePtr out = XMLParse::XMLNodeNew(u"x");
  ASSERT_HR(S_OK, item.BasePropsSave(out.Peek(), true));
  struct Want {
    const char16_t* name;
    const char16_t* value;
  } wants[] = {
      {u"id", u"logo"},           {u"show", u"no"},         {u"width", u"25.000%"}, {u"height", u"50.000%"},
      {u"h-pos", u"50.000%"},     {u"v-pos", u"25.000%"},   {u"ratio", u"16:9"},    {u"anchor", u"center"},
      {u"item-anchor", u"(absent)"}, {u"alpha", u"20.000%"}, {u"scale", u"fit-ar"}, {u"smooth", u"(absent)"},
      {u"indent", u"2.083%,0.926%,0.926%"},     {u"play-mode", u"(absent)"},
  };
  // The fallback "(absent)" lets the same comparison check values and missing attributes alike.
  for (const Want& w : wants)
    EXPECT_EQ(std::u16string(w.value), XMLParse::PropsStrGetBuf(out.Peek(), w.name, u"(absent)")) << Narrow(w.name);
  EXPECT_EQ(std::u16string(u"x"), out.Peek()->NameRef()[0] ? std::u16string(u"x") : u"") << "named";
  EXPECT_HR(E_POINTER, item.BasePropsSave(nullptr, true));
}

}  // namespace

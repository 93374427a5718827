// Group layouts: sizes completed from the content, blocks and lines of members, the re-layout of
// a resized group and a group fitted around its members, on items made through AddNewItem and
// joined with SetGroup.
#include <cmath>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "Items/CGItem.h"
#include "Items/CGItemLayout.h"
#include "XML/XMLProps.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

// Fixture for the layout tests. The helpers add items to a running generator and hand out raw
// pointers to them. The tests then write m_cgProps directly and call one layout method by hand, so
// each expectation depends on that call and on the properties set just before it.
class CharGenGroupsTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(1920, 1080);
  }
  // Returns null when AddNewItem fails, so a test must check the pointer before using it. The item
  // is looked up by the id that AddNewItem gave back.
  CGItem* Add(const std::u16string& desc) {
    CComBSTR id;
    if (cg_->AddNewItem(CComBSTR(desc.c_str()), 0, 0, 0, 1, &id) != S_OK) return nullptr;
    return cg_->FindItem(id.m_str);
  }
  // A filled rectangle of that size: its "graphics" element names the width, so a line keeps it.
  CGItem* Rect(int width, int height) {
    return Add(u"<graphics type='rect' color='red' width='" + Num(width) + u"' height='" + Num(height) + u"'/>");
  }
  // A group of that type and size with the members joined in order.
  CGItem* Group(const std::u16string& type, double width, double height, const std::vector<CGItem*>& members,
                const std::u16string& content = {}) {
    // The type becomes the "group-type" attribute, and `content` goes inside the same cg-item,
    // which is how a test passes an element such as "<block spacing='0.5'/>" with its layout
    // settings.
    CGItem* group = Add(u"<cg-item group-type='" + type + u"'>" + content + u"</cg-item>");
    EXPECT_NE(nullptr, group);
    if (!group) return nullptr;
    // The size is written straight into the properties and not into the markup, and it is set
    // before any member joins. A 0 leaves that side free.
    group->m_cgProps.szItem = {width, height};
    // A null member fails the expectation here instead of being dereferenced, so tests may pass
    // Rect or Picture results without checking them first.
    for (CGItem* member : members) EXPECT_TRUE(member && member->SetGroup(group));
    return group;
  }
  static std::u16string Num(double value) {
    // std::to_string writes six decimals, so 200 arrives as "200.000000". Cutting the trailing
    // zeros leaves "200.", and the dot goes next. The dot also protects the zeros of the whole
    // part: 0 becomes "0" and 57.5 stays "57.5".
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return std::u16string(text.begin(), text.end());
  }
  static void Set(CGItem* item, const char16_t* path, const std::u16string& value) {
    XMLParse::PropsStringSet(item->Node(), path, value.c_str(), true, false);
  }
  // A PNG of that size in the test's folder, as a picture item.
  CGItem* Picture(int width, int height, const std::u16string& extra = {}) {
    // The size is part of the file name, so pictures of different sizes in one test do not
    // overwrite each other. The same size asked for twice is simply written again, because ffmpeg
    // runs with -y.
    const std::string path = (Dir() / ("p" + std::to_string(width) + "x" + std::to_string(height) + ".png")).string();
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=blue:s=" + std::to_string(width) +
                                          "x" + std::to_string(height) + " -frames:v 1 '" + path + "'"));
    // `extra` lands among the attributes of the img element. A test passes "height='0'" here to
    // leave the picture's height to the layout.
    return Add(u"<cg-item><img path='" + corvane::win::ToUtf16(path) + u"' " + extra + u"/></cg-item>");
  }
  PIC_PROPS Format() { return cg_->DrawingFormat(); }
  static XMLNodePtr Element(const std::u16string& xml) {
    // The XML is parsed into a node made without a name. The returned pointer keeps that node
    // alive, so a call such as Element(...).Peek() may be used only within the same full
    // expression.
    XMLNodePtr node = XMLParse::XMLNodeNew(u"");
    EXPECT_HR(S_OK, node.Peek()->ParseElement(xml.c_str(), nullptr, false));
    return node;
  }
  // A text cell.
  CGItem* Cell(const std::u16string& text) { return Add(u"<text face='DejaVu Sans' font-size='12'>" + text + u"</text>"); }
  // A row of `cells` text cells.
  CGItem* Row(int cells) {
    std::vector<CGItem*> members;
    for (int i = 0; i < cells; ++i) members.push_back(Cell(u"c" + Num(i)));
    // The row is made 0 x 0 on purpose: the sizes the table tests read can then only come from the
    // table's layout.
    return Group(u"line", 0, 0, members, u"<line/>");
  }
  // A table of the size with its "table" element's inside and `rows` rows of `cells` cells.
  CGItem* Table(double width, double height, const std::u16string& table, int rows, int cells,
                std::vector<CGItem*>* made = nullptr) {
    std::vector<CGItem*> members;
    for (int i = 0; i < rows; ++i) members.push_back(Row(cells));
    // Hands the rows back in the order they joined, so that a test can index them as the table
    // does.
    if (made) *made = members;
    return Group(u"table", width, height, members, table);
  }
};

// ---- sizes ----

TEST_F(CharGenGroupsTest, ContentSizeCompletesTheFreeSideFromTheContent) {
  CGItem* item = Picture(400, 100);
  ASSERT_NE(nullptr, item);
  // The cases below rest on this 4:1 content, so the test stops here if the picture was not read
  // at its full size.
  ASSERT_EQ(400, item->m_szOriginal.cx);
  ASSERT_EQ(100, item->m_szOriginal.cy);
  // Each case gives the asked size and the size wanted. With an indent of 5 and a width of 200 the
  // content gets 190, which is 47.5 high at 4:1, and the two indents make it 57.5. With 1 x 1 and
  // an indent of 2, each side becomes 2 + 2 + 2 = 6.
  struct Case {
    const char16_t* ratio;
    double cx, cy, indent;
    double wantX, wantY;
  } cases[] = {
      {nullptr, 200, 0, 0, 200, 50},    // the aspect of the content
      {u"2", 200, 0, 0, 200, 100},      // the content's ratio
      {u"4:1", 0, 30, 0, 120, 30},      // a ratio as a:b, from the height
      {nullptr, 0, 50, 0, 200, 50},     // from the height
      {nullptr, 1, 1, 2, 6, 6},         // both given: at least the indents and 2 pixels
      {nullptr, 200, 0, 5, 200, 57.5},  // the indents around the content
  };
  for (const Case& c : cases) {
    // All cases share one item, so a case without a ratio has to remove the attribute that an
    // earlier case may have left on the node.
    if (c.ratio)
      Set(item, u"img::ratio", c.ratio);
    else
      XMLParse::PropsRemove(item->Node(), u"img::ratio");
    // A copy of the properties, because ContentSizeGet writes the completed size back into the
    // record it is given. The width check at the end of the loop relies on that.
    CG_ITEM_PROPS_INT props = item->m_cgProps;
    props.szItem = {c.cx, c.cy};
    props.rcIndent = {c.indent, c.indent, c.indent, c.indent};
    const CG_DSIZE size = item->ContentSizeGet(props);
    EXPECT_DOUBLE_EQ(c.wantX, size.cx) << c.cx << " x " << c.cy << " indent " << c.indent;
    EXPECT_DOUBLE_EQ(c.wantY, size.cy) << c.cx << " x " << c.cy << " indent " << c.indent;
    EXPECT_DOUBLE_EQ(size.cx, props.szItem.cx);
  }
  // Nothing asked: the content size, or "content::width" / "content::height" instead.
  CG_ITEM_PROPS_INT props = item->m_cgProps;
  // The last case removed the ratio, so the width of 400 is the picture's own, while
  // "content::height" replaces only the height of 100.
  props.szItem = {0, 0};
  Set(item, u"content::height", u"80");
  const CG_DSIZE natural = item->ContentSizeGet(props);
  EXPECT_DOUBLE_EQ(400, natural.cx);
  EXPECT_DOUBLE_EQ(80, natural.cy);
}

TEST_F(CharGenGroupsTest, AWrappingTextIsMeasuredAtTheWidthAskedAndNarrowsAsItGrowsTaller) {
  const std::u16string desc =
      u"<text face='DejaVu Sans' font-size='30' word-break='yes'>one two three four five six seven eight</text>";
  CGItem* text = Add(desc);
  ASSERT_NE(nullptr, text);
  const SIZE natural = text->m_szOriginal;
  ASSERT_GT(natural.cx, 400) << "wider than the width asked";
  ASSERT_TRUE(text->HasWordBreak());

  // The same text drawn wrapped in a 200 pixel item is as high as the measurement.
  CGItem* drawn = Add(desc);
  ASSERT_NE(nullptr, drawn);
  // Only the width is fixed. Drawing the text then wraps it at 200 pixels and leaves the wrapped
  // height in m_szOriginal, which gives an independent value to hold the measurement against.
  drawn->m_cgProps.szItem = {200, 0};
  ASSERT_HR(S_OK, drawn->UpdateGraphics_or_Text(false, nullptr));
  ASSERT_GT(drawn->m_szOriginal.cy, 2 * natural.cy) << "at least three lines";
  CG_ITEM_PROPS_INT props = text->m_cgProps;
  props.szItem = {200, 0};
  EXPECT_DOUBLE_EQ(200, text->ContentSizeGet(props).cx);
  // The measured height is read from props.szItem, where the call left it, and not from the
  // returned size.
  EXPECT_DOUBLE_EQ(drawn->m_szOriginal.cy, props.szItem.cy);

  // Asked for twice its height it takes half its width, unless a ticker carries it.
  props.szItem = {0, 2.0 * natural.cy};
  // Wrapping text keeps its area roughly constant: twice the height goes with half the width.
  // Content that keeps its aspect would become twice as wide instead, which is what the same
  // request gives once the text is in a ticker.
  EXPECT_DOUBLE_EQ(natural.cx / 2.0, text->ContentSizeGet(props).cx);
  CGItem* ticker = Group(u"ticker", 800, 100, {text}, u"<ticker type='crawl'/>");
  ASSERT_NE(nullptr, ticker);
  ASSERT_TRUE(text->FindParentTicker());
  EXPECT_EQ(ticker, text->FindParentTicker().Get());
  // The free width has to be set to 0 again, because the call before wrote its result into props
  // and a width already given would not be worked out anew.
  props.szItem = {0, 2.0 * natural.cy};
  EXPECT_DOUBLE_EQ(2.0 * natural.cx, text->ContentSizeGet(props).cx) << "the aspect of its content";
}

// ---- blocks ----

TEST_F(CharGenGroupsTest, ABlockStacksItsMembersWithTheSpacingOfTheFirstMember) {
  // The first member is 20 high, so a spacing of 0.5 gives a gap of 10 and each member starts 30
  // below the one before. With the top indent of 4 the positions are 4, 34 and 64.
  CGItem* a = Rect(100, 20);
  CGItem* b = Rect(80, 20);
  CGItem* c = Rect(60, 20);
  CGItem* block = Group(u"block", 300, 200, {a, b, c}, u"<block spacing='0.5'/>");
  ASSERT_TRUE(block);
  block->m_cgProps.rcGroupIndent = {3, 4, 0, 0};
  block->m_cgProps.eAlign = eCGA_TopLeft;
  block->UpdateTextBlock(Format(), nullptr, false, 1);
  const double want[] = {4, 34, 64};
  int i = 0;
  for (CGItem* member : {a, b, c}) {
    EXPECT_DOUBLE_EQ(want[i++], member->m_cgProps.ptPos.y);
    EXPECT_DOUBLE_EQ(3, member->m_cgProps.ptPos.x) << "the left group indent";
    EXPECT_EQ(eCGA_TopLeft, member->m_eScreenAnchor);
  }
  // A member added to the block lies below the last one; the block grows around it.
  block->m_cgProps.szItem = {50, 50};
  CGItem* d = Rect(120, 30);
  ASSERT_TRUE(d);
  // The new member is passed in without having joined the group, and it is placed after the
  // members the block already has: 64 + 20 + 10 = 94. The block then needs 3 + 120 = 123 in width
  // and 94 + 30 = 124 in height, and its content size follows.
  block->UpdateTextBlock(Format(), d, false, 1);
  EXPECT_DOUBLE_EQ(94, d->m_cgProps.ptPos.y);
  EXPECT_DOUBLE_EQ(123, block->m_cgProps.szItem.cx) << "indents and the widest member";
  EXPECT_DOUBLE_EQ(124, block->m_cgProps.szItem.cy);
  EXPECT_EQ(124, block->m_szOriginal.cy);
}

// A group with a drawn background keeps the content size its layout gave when the background is
// measured again; a plain item takes the measured one.
TEST_F(CharGenGroupsTest, RemeasuredBackgroundKeepsTheLayoutsContentSize) {
  CGItem* block = Group(u"block", 0, 0, {Rect(100, 30), Rect(120, 30)},
                        u"<block/><text face='DejaVu Sans' font-size='12'>x</text>");
  ASSERT_TRUE(block);
  // A size that the one-letter background text cannot measure to, so a kept size and a measured
  // one cannot be confused. The assertion on the plain item's width below makes sure of the same
  // there.
  block->m_szOriginal = {400, 300};  // as a layout of its members gives it
  ASSERT_HR(S_OK, block->UpdateGraphics_or_Text(true, nullptr));
  EXPECT_EQ(400, block->m_szOriginal.cx);
  EXPECT_EQ(300, block->m_szOriginal.cy);

  CGItem* plain = Cell(u"x");
  ASSERT_TRUE(plain);
  const SIZE measured = plain->m_szOriginal;
  ASSERT_LT(measured.cx, 400);
  plain->m_szOriginal = {400, 300};
  ASSERT_HR(S_OK, plain->UpdateGraphics_or_Text(true, nullptr));
  EXPECT_EQ(measured.cx, plain->m_szOriginal.cx) << "no members: the measured size";
  EXPECT_EQ(measured.cy, plain->m_szOriginal.cy);
}

TEST_F(CharGenGroupsTest, BlockAlignmentGivesTheMembersTheirOffsetAndAnchor) {
  // Left indent 10, right indent 4. A right alignment is offset by the right indent, a left one by
  // the left indent, and a centred one by half their difference, (10 - 4) / 2 = 3. The vertical
  // part of the alignment is dropped in favour of the top, from which a block stacks.
  const CG_DRECT indent{10, 0, 4, 0};
  struct Case {
    eCG_Align align, want;
    double offset;
  } cases[] = {
      {eCGA_BottomRight, eCGA_TopRight, 4}, {eCGA_Left, eCGA_TopLeft, 10}, {eCGA_Center, eCGA_Top, 3}};
  for (const Case& c : cases) {
    // The function takes the alignment by reference and overwrites it with the members' anchor, so
    // it works on a copy and the case stays as written.
    eCG_Align align = c.align;
    EXPECT_DOUBLE_EQ(c.offset, CGItem::GroupAlignOffsetGet(align, indent));
    EXPECT_EQ(c.want, align);
  }
}

TEST_F(CharGenGroupsTest, ABlockScalesItsFreeMembersToFillItsHeight) {
  // Two pictures without a height of their own in a block 100 high: 30 and 20 become 60 and 40.
  CGItem* a = Picture(100, 30, u"height='0'");
  CGItem* b = Picture(100, 20, u"height='0'");
  CGItem* block = Group(u"block", 100, 100, {a, b}, u"<block/>");
  ASSERT_TRUE(block);
  // At the block's width of 100 the pictures are 30 and 20 high, 50 together. The factor is 100 /
  // 50 = 2, and the second picture starts where the first, now 60 high, ends.
  block->UpdateTextBlock(Format(), nullptr, true, 0);
  EXPECT_NEAR(60, a->m_cgProps.szItem.cy, 1e-9);
  EXPECT_NEAR(40, b->m_cgProps.szItem.cy, 1e-9);
  EXPECT_DOUBLE_EQ(0, a->m_cgProps.ptPos.y);
  EXPECT_NEAR(60, b->m_cgProps.ptPos.y, 1e-9) << "stacked without a gap";

  // Wrapping members keep their width and grow with the square of the factor: a block twice as high
  // as their heights gives the factor sqrt(2), their heights doubled.
  const std::u16string words = u"<text face='DejaVu Sans' font-size='20' word-break='yes' height='0'>";
  CGItem* c = Add(words + u"alpha beta gamma delta epsilon</text>");
  CGItem* d = Add(words + u"one two three four five six seven</text>");
  ASSERT_TRUE(c && d);
  // The height of 1 is only a start value. The real one depends on how the texts wrap at a width
  // of 200 and is set once they have been measured.
  CGItem* wrapped = Group(u"block", 200, 1, {c, d}, u"<block/>");
  ASSERT_TRUE(wrapped);
  // The heights at the block's width, measured as the block does.
  double heights[2];
  int i = 0;
  for (CGItem* member : {c, d}) {
    // Measured on a copy, so the members still have their free heights when the block is laid out.
    CG_ITEM_PROPS_INT props = member->m_cgProps;
    props.szItem = {200, 0};
    heights[i++] = member->ContentSizeGet(props).cy;
  }
  wrapped->m_cgProps.szItem.cy = 2 * (heights[0] + heights[1]);
  wrapped->UpdateTextBlock(Format(), nullptr, true, 0);
  EXPECT_NEAR(2 * heights[0], c->m_cgProps.szItem.cy, 1e-6);
  EXPECT_NEAR(2 * heights[1], d->m_cgProps.szItem.cy, 1e-6);
  EXPECT_NEAR(2 * heights[0], d->m_cgProps.ptPos.y, 1e-6);
}

// A group in no group is laid out by its type when it is initialised: a block's size update stacks
// its members (without the spacing, which only the placement of members uses).
TEST_F(CharGenGroupsTest, AGroupIsLaidOutByItsTypeWhenItIsInitialised) {
  CGItem* a = Rect(100, 20);
  CGItem* b = Rect(80, 20);
  CGItem* block = Group(u"block", 300, 200, {a, b}, u"<block spacing='0.5'/>");
  ASSERT_TRUE(block);
  XMLParse::PropsStringSet(block->Node(), u"group-type", u"block", true, false);
  // Starts both members at a position the layout does not produce. Otherwise the zeros expected
  // below could be left over from their creation.
  a->m_cgProps.ptPos = b->m_cgProps.ptPos = {7, 7};
  block->Init(false, nullptr);
  EXPECT_DOUBLE_EQ(0, a->m_cgProps.ptPos.y);
  // The second member lies at 20, directly below the first. With the spacing of 0.5 it would have
  // been at 30.
  EXPECT_DOUBLE_EQ(20, b->m_cgProps.ptPos.y);
  EXPECT_DOUBLE_EQ(0, b->m_cgProps.ptPos.x);
}

// ---- lines ----

TEST_F(CharGenGroupsTest, ALineSetsItsMembersSideBySideWithTheSpacingOfItsHeight) {
  // The gap is 30 x 0.2 = 6, taken from the line's height and not from a member's. The second
  // member starts at 50 + 6 = 56, and the place for a next one is 56 + 40 + 6 = 102.
  CGItem* a = Rect(50, 30);
  CGItem* b = Rect(40, 30);
  CGItem* line = Group(u"line", 400, 30, {a, b}, u"<line spacing='0.2'/>");
  ASSERT_TRUE(line);
  line->m_cgProps.eAlign = eCGA_TopLeft;
  line->UpdateTextLine(Format(), nullptr, true, 0);
  EXPECT_DOUBLE_EQ(0, a->m_cgProps.ptPos.x);
  EXPECT_DOUBLE_EQ(56, b->m_cgProps.ptPos.x) << "30 x 0.2 apart";
  EXPECT_DOUBLE_EQ(30, b->m_cgProps.szItem.cy) << "the line's inner height";
  // NextMemberPosGet returns the x position and also fills in the record it is given, here with
  // the line's height for the next member.
  CG_ITEM_PROPS_INT next{};
  EXPECT_DOUBLE_EQ(102, line->NextMemberPosGet(&next));
  EXPECT_DOUBLE_EQ(30, next.szItem.cy);

  // One member added after the last: placed 6 after it, free in width at the line's height; the line
  // ends at its right edge.
  CGItem* c = Picture(60, 20);
  ASSERT_TRUE(c);
  // Given a member, the call places that one at the next position. The 60 x 20 picture is 90 wide
  // at a height of 30, so the line ends at 102 + 90 = 192, although it was made 400 wide.
  line->UpdateTextLine(Format(), c, false, 1);
  EXPECT_DOUBLE_EQ(102, c->m_cgProps.ptPos.x);
  EXPECT_DOUBLE_EQ(90, c->m_cgProps.szItem.cx) << "its aspect at the height of 30";
  EXPECT_DOUBLE_EQ(30, c->m_cgProps.szItem.cy);
  EXPECT_DOUBLE_EQ(192, line->m_cgProps.szItem.cx);
  EXPECT_EQ(u"yes", std::u16string(XMLParse::PropsStrGetBuf(c->Node(), u"cg-props::show", u"")));
}

TEST_F(CharGenGroupsTest, ALineThatIsNoTableRowAlignsItsMembers) {
  // Three members of 50 leave 50 of the 200 free: centred they move by 25, right-aligned by 50,
  // left-aligned not at all. The whole run moves, so the distances between members stay the same.
  struct Case {
    eCG_Align align;
    double shift;
  } cases[] = {{eCGA_Top, 25}, {eCGA_TopRight, 50}, {eCGA_TopLeft, 0}};
  for (const Case& c : cases) {
    std::vector<CGItem*> members{Rect(50, 20), Rect(50, 20), Rect(50, 20)};
    CGItem* line = Group(u"line", 200, 20, members, u"<line/>");
    ASSERT_TRUE(line);
    line->m_cgProps.eAlign = c.align;
    line->UpdateTextLine(Format(), nullptr, true, 0);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(50.0 * i + c.shift, members[i]->m_cgProps.ptPos.x) << c.align;
  }
  // A row of a table keeps its cells where they are.
  std::vector<CGItem*> cells{Rect(50, 20), Rect(50, 20)};
  CGItem* row = Group(u"line", 200, 20, cells, u"<line/>");
  // Being a member of a table is what turns the line into a row, so it has to join before the line
  // is laid out. Centred as a free line, its cells would move by 50 and the second would lie at
  // 100.
  CGItem* table = Group(u"table", 200, 20, {row}, u"<table><columns><column/></columns></table>");
  ASSERT_TRUE(row && table);
  row->m_cgProps.eAlign = eCGA_Top;
  row->UpdateTextLine(Format(), nullptr, true, 0);
  EXPECT_DOUBLE_EQ(50, cells[1]->m_cgProps.ptPos.x);
}

TEST_F(CharGenGroupsTest, LinesAndBlocksAreMeasuredFromTheirMembers) {
  CGItem* a = Picture(50, 20);
  CGItem* b = Picture(70, 30);
  CGItem* line = Group(u"line", 0, 0, {a, b}, u"<line/>");
  ASSERT_TRUE(line);
  line->m_cgProps.rcGroupIndent = {2, 1, 3, 4};
  // At a height of 30 the 50 x 20 picture becomes 75 wide and the 70 x 30 one keeps its 70. The
  // left and right indents are added, but the top and bottom ones do not reduce the height the
  // members are scaled to.
  const CG_DSIZE lineSize = line->LineContentSizeGet(0, 30);
  EXPECT_DOUBLE_EQ(2 + 3 + 75 + 70, lineSize.cx) << "the members side by side at the line's height";
  EXPECT_DOUBLE_EQ(30, lineSize.cy);
  CGItem* c = Picture(50, 20);
  CGItem* d = Picture(70, 30);
  CGItem* block = Group(u"block", 0, 0, {c, d}, u"<block/>");
  ASSERT_TRUE(block);
  block->m_cgProps.rcGroupIndent = {2, 1, 3, 4};
  const CG_DSIZE blockSize = block->BlockContentSizeGet(0, 0);
  EXPECT_DOUBLE_EQ(block->m_szOriginal.cx, blockSize.cx) << "nothing asked: the content size";
  // The pictures count with their own heights of 20 and 30. They are not enlarged to the asked
  // width of 100, and the height is completed with the top and bottom indents to 55.
  const CG_DSIZE free = block->BlockContentSizeGet(100, 0);
  EXPECT_DOUBLE_EQ(100, free.cx);
  EXPECT_DOUBLE_EQ(1 + 4 + 20 + 30, free.cy) << "the members stacked";
}

// ---- re-layout ----

TEST_F(CharGenGroupsTest, APlainGroupScalesItsMembersWithItsSize) {
  // `from` is the size before the change and `to` the size the group already has when UpdateGroup
  // runs. The factor is taken per side: from {0, 50} to {200, 100} the x values stay as they are
  // and the y values double. A change from 100 to 100.3 rounds to the same 100 and moves nothing.
  struct Case {
    const char16_t* type;
    CG_DSIZE from, to;
    CG_DPOINT pos;
    CG_DSIZE size;
  } cases[] = {
      {u"group", {100, 50}, {200, 100}, {20, 20}, {40, 20}},      // doubled
      {u"group", {100, 50}, {100.3, 50.2}, {10, 10}, {20, 10}},   // the same rounded size
      {u"view-area", {100, 50}, {200, 100}, {10, 10}, {20, 10}},  // members keep the area's coordinates
      {u"group", {0, 50}, {200, 100}, {10, 20}, {20, 20}},        // no factor from a side of 0
  };
  for (const Case& c : cases) {
    CGItem* member = Rect(20, 10);
    ASSERT_TRUE(member);
    member->m_cgProps.ptPos = {10, 10};
    CGItem* group = Group(c.type, c.to.cx, c.to.cy, {member});
    ASSERT_TRUE(group);
    // The old size is passed in, while the new one is read from the group itself, so the group's
    // size must be set before this call.
    group->UpdateGroup(&c.from, Format());
    EXPECT_DOUBLE_EQ(c.pos.x, member->m_cgProps.ptPos.x) << corvane::test::Narrow(c.type) << " " << c.to.cx;
    EXPECT_DOUBLE_EQ(c.pos.y, member->m_cgProps.ptPos.y) << corvane::test::Narrow(c.type) << " " << c.to.cx;
    EXPECT_DOUBLE_EQ(c.size.cx, member->m_cgProps.szItem.cx) << corvane::test::Narrow(c.type) << " " << c.to.cx;
    EXPECT_DOUBLE_EQ(c.size.cy, member->m_cgProps.szItem.cy) << corvane::test::Narrow(c.type) << " " << c.to.cx;
  }
}

TEST_F(CharGenGroupsTest, ABackgroundGroupFitsAroundItsMembersWhichStayOnTheFrame) {
  CGItem* a = Rect(20, 10);
  CGItem* b = Rect(30, 30);
  CGItem* group = Group(u"background", 400, 300, {a, b});
  ASSERT_TRUE(group);
  // The members span x from 10 to 80 and y from 20 to 70, which is 70 x 50. The group takes that
  // area plus its indents, and its own position moves by the members' top left corner less the
  // indents.
  group->m_cgProps.ptPos = {100, 50};
  group->m_cgProps.rcGroupIndent = {5, 6, 7, 8};
  a->m_cgProps.ptPos = {10, 20};
  b->m_cgProps.ptPos = {50, 40};
  // Since the group moves, its members' positions must change the opposite way to stay put. Their
  // areas on the frame are therefore recorded before the call and compared side by side after it.
  const CGRect before[] = {a->ViewAreaGet(Format()), b->ViewAreaGet(Format())};
  group->UpdateGroup(nullptr, Format());
  EXPECT_DOUBLE_EQ(5 + 70 + 7, group->m_cgProps.szItem.cx);
  EXPECT_DOUBLE_EQ(6 + 50 + 8, group->m_cgProps.szItem.cy);
  EXPECT_DOUBLE_EQ(100 + 10 - 5, group->m_cgProps.ptPos.x);
  EXPECT_DOUBLE_EQ(50 + 20 - 6, group->m_cgProps.ptPos.y);
  int i = 0;
  for (CGItem* member : {a, b}) {
    const CGRect after = member->ViewAreaGet(Format());
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(before[i].v[k], after.v[k]) << i << " side " << k;
    ++i;
  }
}

// ---- tables ----

TEST_F(CharGenGroupsTest, CellAttributesReadOverTheirBase) {
  // One indent value serves all sides, two are horizontal then vertical, three are horizontal,
  // top, bottom, and four follow the order of RECT. For the grid, "horz" gives 1 and "all" gives
  // 3, while the list "Vert,Horz" gives 2 and not 3.
  struct Case {
    const char16_t* attributes;
    RECT indent;
    LONG grid;
  } cases[] = {
      {u"cell-indent='4'", {4, 4, 4, 4}, 0},         {u"cell-indent='4,2'", {4, 2, 4, 2}, 0},
      {u"cell-indent='1,2,3'", {1, 2, 1, 3}, 0},     {u"cell-indent='1,2,3,4' grid='Vert,Horz'", {1, 2, 3, 4}, 2},
      {u"grid='horz'", {0, 0, 0, 0}, 1},             {u"grid='all'", {0, 0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    const XMLNodePtr node = Element(u"<column " + std::u16string(c.attributes) + u"/>");
    CG_ITEM_PROPS_INT props{};
    TableCellPropsRead(node.Peek(), &props, nullptr);
    const RECT got = RectRound(props.rcIndent);
    EXPECT_EQ(c.indent.left, got.left) << corvane::test::Narrow(c.attributes);
    EXPECT_EQ(c.indent.top, got.top) << corvane::test::Narrow(c.attributes);
    EXPECT_EQ(c.indent.right, got.right) << corvane::test::Narrow(c.attributes);
    EXPECT_EQ(c.indent.bottom, got.bottom) << corvane::test::Narrow(c.attributes);
    EXPECT_EQ(c.grid, props.nOutlineSides) << corvane::test::Narrow(c.attributes);
    EXPECT_EQ(eCGA_Left, props.eAlign);
    EXPECT_EQ(0xFFFFFFFFu, props.clrContent) << "no colour";
  }
  // Over a base: what the element lacks comes from the base.
  const XMLNodePtr base = Element(u"<table cell-indent='3' grid='horz' width='40' align='right' color='red'/>");
  const XMLNodePtr over = Element(u"<column width='50'/>");
  CG_ITEM_PROPS_INT record{}, props{};
  // The base is read first, because the second call takes the finished record and not the element
  // as its base.
  TableCellPropsRead(base.Peek(), &record, nullptr);
  TableCellPropsRead(over.Peek(), &props, &record);
  EXPECT_DOUBLE_EQ(3, props.rcIndent.top);
  EXPECT_EQ(1, props.nOutlineSides);
  EXPECT_DOUBLE_EQ(50, props.szItem.cx);
  CG_ITEM_PROPS_INT far{};
  // A rejected width behaves like a missing one, so the base's 40 shows through.
  TableCellPropsRead(Element(u"<column width='1e300'/>").Peek(), &far, &record);
  EXPECT_DOUBLE_EQ(40, far.szItem.cx) << "a width past the side bound is left out";
  EXPECT_EQ(eCGA_Right, props.eAlign);
  EXPECT_EQ(record.clrContent, props.clrContent);
  EXPECT_NE(0xFFFFFFFFu, props.clrContent);
}

TEST_F(CharGenGroupsTest, ColumnRecordsComeFromTheTableAndItsColumns) {
  CGItem* plain = Add(u"<text>x</text>");
  ASSERT_TRUE(plain);
  std::vector<CG_ITEM_PROPS_INT> records;
  // The item is no table either, so this also fixes the order of the checks: a null argument is
  // reported before the wrong kind of item.
  EXPECT_HR(E_INVALIDARG, plain->TableColumnsPropsGet(nullptr));
  EXPECT_HR(E_UNEXPECTED, plain->TableColumnsPropsGet(&records));
  CGItem* table = Table(200, 40, u"<table color='red'><columns><column width='20'/><column color='blue'/></columns></table>", 1, 2);
  ASSERT_TRUE(table);
  ASSERT_HR(S_OK, table->TableColumnsPropsGet(&records));
  // Record 0 is the table's own and the columns follow from index 1, so two columns give three
  // records.
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ(records[0].clrContent, records[1].clrContent) << "the table's colour";
  EXPECT_NE(records[0].clrContent, records[2].clrContent);
  EXPECT_DOUBLE_EQ(20, records[1].szItem.cx);
  CGItem* bare = Table(200, 40, u"<table/>", 1, 1);
  ASSERT_TRUE(bare);
  // The vector still holds the three records of the first table. A size of 1 shows that they are
  // replaced and not added to.
  ASSERT_HR(S_OK, bare->TableColumnsPropsGet(&records));
  ASSERT_EQ(1u, records.size()) << "a columns element is made";
  EXPECT_EQ(0xFFFFFFFFu, records[0].clrContent);
}

TEST_F(CharGenGroupsTest, ATableSizesItsRowsEvenAndItsCellsByTheColumns) {
  std::vector<CGItem*> rows;
  CGItem* table = Table(300, 100,
                        u"<table cell-indent='2' grid='all'><columns><column width='101'/><column width='100.9'/>"
                        u"<column width='98' cell-indent='1,2,3'/></columns>"
                        u"<rows><row bg-color='blue'/><row cell-bg='green'/><row/></rows></table>",
                        3, 3, &rows);
  ASSERT_TRUE(table);
  table->UpdateGroupTable(Format(), nullptr, -1);
  // Widths are made even, so 101 becomes 102 and 100.9 becomes 100, and each x is the sum of the
  // widths before it. The row height of 33.3 goes down to 32, so the three rows cover 96 of the
  // table's 100.
  const double widths[] = {102, 100, 98}, xs[] = {0, 102, 202};
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_DOUBLE_EQ(32, rows[r]->m_cgProps.szItem.cy) << "100 / 3 made even";
    EXPECT_DOUBLE_EQ(32.0 * r, rows[r]->m_cgProps.ptPos.y);
    const std::vector<CGItem*> cells = rows[r]->Members();
    ASSERT_EQ(3u, cells.size());
    for (size_t j = 0; j < 3; ++j) {
      const CG_ITEM_PROPS_INT& p = cells[j]->m_cgProps;
      EXPECT_DOUBLE_EQ(widths[j], p.szItem.cx) << j;
      EXPECT_DOUBLE_EQ(xs[j], p.ptPos.x) << j;
      EXPECT_DOUBLE_EQ(32, p.szItem.cy) << j;
      EXPECT_EQ(3, p.nOutlineSides) << j;
      EXPECT_EQ(1, p.bIndentForBg) << j;
      EXPECT_DOUBLE_EQ(j == 2 ? 3 : 2, p.rcIndent.bottom) << j;
      EXPECT_DOUBLE_EQ(p.rcIndent.left, p.rcGroupIndent.left) << j;
    }
  }
  // The row element's "bg-color" colours the row; its cell attributes (or only having attributes)
  // re-read the cells over the columns.
  EXPECT_DOUBLE_EQ(255, rows[0]->m_cgProps.clrBack[2]);
  // "cell-bg" colours the cells and leaves the row itself clear: index 3 of clrBack stays 0 here,
  // but is 255 for its cell below.
  EXPECT_DOUBLE_EQ(0, rows[1]->m_cgProps.clrBack[3]);
  EXPECT_DOUBLE_EQ(0, rows[0]->Members()[0]->m_cgProps.clrBack[3]);
  EXPECT_DOUBLE_EQ(255, rows[1]->Members()[0]->m_cgProps.clrBack[3]) << "cell-bg of the row";
  EXPECT_DOUBLE_EQ(0, rows[2]->Members()[0]->m_cgProps.clrBack[3]);
  EXPECT_DOUBLE_EQ(2, rows[0]->Members()[0]->m_cgProps.rcIndent.top) << "re-read: the column's";
}

TEST_F(CharGenGroupsTest, ARowAddedToATableLiesBelowTheOthersAndTheTableGrows) {
  std::vector<CGItem*> rows;
  CGItem* table = Table(200, 100, u"<table><columns><column width='60'/><column width='80'/></columns></table>", 2, 2,
                        &rows);
  ASSERT_TRUE(table);
  table->UpdateGroupTable(Format(), nullptr, -1);
  ASSERT_DOUBLE_EQ(50, rows[1]->m_cgProps.ptPos.y);
  CGItem* added = Row(2);
  ASSERT_TRUE(added && added->SetGroup(table));
  // The added row was made 0 x 0 and had joined the table before this call. It takes its height of
  // 50 and its column widths from the existing layout and starts at 2 x 50 = 100, so the table
  // must grow to 150.
  table->UpdateGroupTable(Format(), added, 1);
  EXPECT_DOUBLE_EQ(100, added->m_cgProps.ptPos.y) << "below the last row";
  EXPECT_DOUBLE_EQ(50, added->m_cgProps.szItem.cy) << "the template row's cells";
  EXPECT_DOUBLE_EQ(60, added->Members()[0]->m_cgProps.szItem.cx);
  EXPECT_DOUBLE_EQ(60, added->Members()[1]->m_cgProps.ptPos.x);
  EXPECT_DOUBLE_EQ(150, table->m_cgProps.szItem.cy) << "the table grows to hold it";
  EXPECT_DOUBLE_EQ(0, rows[0]->m_cgProps.ptPos.y) << "the other rows stay";
}

TEST_F(CharGenGroupsTest, ATableDrawsCellBackgroundsInsideTheIndentsAndGridLinesAlongTheCellEdges) {
  constexpr LONG W = 200, H = 100;
  CComBSTR rgb(u"RGB32");
  CG_VIDEO_PROPS video{25.0, rgb, W, H, eCGI_Progressive, 0, 0};
  ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  std::vector<CGItem*> rows;
  // The cells' own graphics are fully transparent, so the colours found in the frame come from the
  // table's drawing.
  const std::u16string cell = u"<cg-item><graphics type='rect' color='#00000000'/></cg-item>";
  for (int r = 0; r < 3; ++r) {
    std::vector<CGItem*> cells;
    for (int j = 0; j < 3; ++j) cells.push_back(Add(cell));
    rows.push_back(Group(u"line", 0, 0, cells, u"<line/>"));
  }
  CGItem* table = Group(u"table", 120, 60, rows,
                        u"<table cell-indent='3' cell-bg='blue' grid='all' grid-color='lime'><columns>"
                        u"<column width='40'/><column width='40'/><column width='40'/></columns></table>");
  ASSERT_TRUE(table);
  table->m_cgProps.ptPos = {10, 20};
  table->UpdateGroupTable(Format(), nullptr, -1);
  // The negative height gives the row order in which the first row of the buffer is the top one,
  // as the pixel lookup below assumes. The buffer is filled with 0x80 so that untouched pixels can
  // be told from drawn ones.
  PIC_PROPS props{static_cast<DWORD>(eQvCC_RGB32), W, -H, W};
  std::vector<uint8_t> frame(size_t(W) * H * 4, 0x80);
  Frame();  // the cells drawn afresh at their sizes
  EXPECT_HR(S_OK, table->OverlayItem_Complex(frame.data(), &props, &scratch_, nullptr, -1));
  const auto pixel = [&](LONG x, LONG y) {
    const uint8_t* p = &frame[(size_t(y) * W + x) * 4];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const std::vector<int> blue{255, 0, 0}, lime{0, 255, 0}, clip{0x80, 0x80, 0x80};
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 3; ++j) {
      // The top left corner of the cell: the table lies at 10, 20 and its cells are 40 x 20. With
      // an indent of 3 the background covers x + 3 to x + 36 and y + 3 to y + 16, and the checks
      // below take pixels on both sides of those limits.
      const LONG x = 10 + 40 * j, y = 20 + 20 * r;
      SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(j));
      EXPECT_EQ(lime, pixel(x + 20, y)) << "the top edge";
      EXPECT_EQ(lime, pixel(x, y + 10)) << "the left edge";
      EXPECT_EQ(blue, pixel(x + 3, y + 3)) << "inside the indent";
      EXPECT_EQ(blue, pixel(x + 36, y + 16));
      EXPECT_EQ(clip, pixel(x + 2, y + 10)) << "the indent";
      EXPECT_EQ(clip, pixel(x + 37, y + 10));
      EXPECT_EQ(clip, pixel(x + 20, y + 17));
    }
  EXPECT_EQ(clip, pixel(131, 30)) << "beside the table";
}

}  // namespace

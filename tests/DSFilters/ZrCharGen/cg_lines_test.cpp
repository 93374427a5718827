// Lines, blocks and tables built from their XML, rows updated cell by cell with their fades and
// delays, and table rows replaced row by row or rebuilt, run on frames the test steps.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

// A null BSTR reads as an empty string here, since building a std::u16string from a null pointer
// is undefined.
std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Fixture that drives the generator's line, block and table calls directly. A test builds a group
// from XML with Build, changes it with UpdateLineGroup_Int or TableRowsUpdate, and reads the
// result back through the item tree. Time moves only where the test calls Frame(), so delays are
// checked as exact frame counts rather than by waiting.
class CharGenLinesTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(1920, 1080);
  }
  // The returned XMLNodePtr holds the node, so Element(...).Peek() written as an argument stays
  // valid until the end of that full expression. Storing only the peeked pointer would leave it
  // dangling.
  static XMLNodePtr Element(const std::u16string& xml) {
    XMLNodePtr node = XMLParse::XMLNodeNew(u"");
    EXPECT_HR(S_OK, node.Peek()->ParseElement(xml.c_str(), nullptr, false));
    return node;
  }
  // A group of the element's kind built at top level under the base identifier.
  CGItem* Build(const std::u16string& xml, const char16_t* base, CGItem* parent = nullptr, LPCWSTR basePath = nullptr) {
    // The element's own name chooses the kind of group, so line, block and table all go through
    // this one helper. A failed creation is only recorded as a test failure here and the pointer
    // may be null, which is why callers assert it before use. The lock ends with this function,
    // and the tests that call TableRowsUpdate take one of their own on the item.
    XMLNodePtr element = Element(xml);
    CCGItemLock group;
    const std::u16string kind = element.Peek()->NameRef();
    EXPECT_HR(S_OK, cg_->CreateLineGroup_Int(element.Peek(), &group, nullptr, base, false, basePath, nullptr, parent,
                                             kind.c_str(), false));
    return group.Get();
  }
  // The text a text member shows.
  std::u16string TextOf(const CGItem* item) {
    CComBSTR value;
    // Any result other than S_OK reads as an empty string, so a missing text shows up as a failed
    // comparison in the caller.
    if (cg_->GetItemProperties(item->m_cbsItemID, CComBSTR(u"text"), &value) != S_OK) return {};
    std::u16string xml = Text(value);
    // Takes what lies between the first '>' and the last '<': "<text size='2'>A</text>" gives "A",
    // and markup inside the text is kept. For "<text/>" the last '<' is at 0 and the first '>' at
    // 6, so close is not past open and the whole element is returned. That is how a test tells an
    // empty text apart.
    const size_t open = xml.find(u'>'), close = xml.rfind(u'<');
    return open != std::u16string::npos && close > open ? xml.substr(open + 1, close - open - 1) : xml;
  }
  // Follows the order of Members(), which also lists fading copies, so the result is the plain row
  // of texts only while no member is fading.
  std::vector<std::u16string> Texts(const CGItem* group) {
    std::vector<std::u16string> texts;
    for (const CGItem* member : group->Members()) texts.push_back(TextOf(member));
    return texts;
  }
  // The item made as the fading copy of `id`, or null.
  CGItem* FadingCopy(const std::u16string& id) { return cg_->FindItem((id + u".clone-000").c_str(), true); }
  // Counted in frames from the present one, so read it straight after the update, before the next
  // Frame(). It has a meaning only for an item whose show is still pending.
  LONGLONG DueIn(const CGItem* item) { return item->m_delayedShow.llDueFrame - cg_->FrameCounter(); }
  // A table of `rows` rows of two cells ("rN" and "vN"), its "table" element's attributes given.
  static std::u16string TableXml(int rows, const std::u16string& attributes, const std::u16string& columns = {}) {
    std::u16string xml = u"<table " + attributes + u">" + columns + u"<rows>";
    for (int i = 1; i <= rows; ++i) {
      // One character holds the number, so rows must be at most 9; a tenth row would be named with
      // ':', the character after '9'. Two rows give the cells r1, v1 and r2, v2.
      const std::u16string n(1, static_cast<char16_t>(u'0' + i));
      xml += u"<row><text>r" + n + u"</text><text>v" + n + u"</text></row>";
    }
    return xml + u"</rows></table>";
  }
};

// ---- building ----

TEST_F(CharGenLinesTest, ALineHoldsItsTextsInOrderAndRightToLeftReversed) {
  CGItem* line = Build(u"<line><text>A</text><text>B</text><text>C</text></line>", u"news");
  ASSERT_TRUE(line);
  // The group's identifier is the base with a three-digit number after a dash. A member without an
  // id of its own adds a colon and its number to that, starting at 000.
  EXPECT_EQ(u"news-000", std::u16string(line->m_cbsItemID.m_str));
  EXPECT_EQ((std::vector<std::u16string>{u"A", u"B", u"C"}), Texts(line));
  EXPECT_EQ(u"news-000:000", std::u16string(line->Members()[0]->m_cbsItemID.m_str));
  EXPECT_FALSE(line->m_bIgnore) << "built";
  EXPECT_GT(line->m_cgProps.szItem.cx, 0);
  // The format words that reverse a line, and a spelling that does not.
  for (const auto& [format, reverses] : {std::pair{u"rtl", true}, std::pair{u"bold RTL", true},
                                         std::pair{u"Rignt-To-Left", true}, std::pair{u"right-to-left", false}}) {
    SCOPED_TRACE(corvane::test::Narrow(format));
    CGItem* built = Build(u"<line><default-text format='" + std::u16string(format) +
                              u"'/><text>A</text><text>B</text><text>C</text></line>",
                          u"dir");
    ASSERT_TRUE(built);
    // The reversal is in the member list itself, not only in the positions on screen: with a
    // reversing format Members()[0] is the text C.
    const std::vector<std::u16string> inOrder{u"A", u"B", u"C"}, reversedOrder{u"C", u"B", u"A"};
    EXPECT_EQ(reverses ? reversedOrder : inOrder, Texts(built));
  }
  CGItem* reversed =
      Build(u"<line><default-text format='rtl' font-size='20'/><text>A</text><text>B</text><text>C</text></line>", u"news");
  ASSERT_TRUE(reversed);
  CComBSTR text;
  // Members()[0] is the text C, reversed to the front. Its own element carries no font-size, so
  // the 20 can only have come from default-text.
  ASSERT_HR(S_OK, cg_->GetItemProperties(reversed->Members()[0]->m_cbsItemID, CComBSTR(u"text::font-size"), &text));
  EXPECT_EQ(u"20", Text(text)) << "the default text's attributes";
  // A line without children is one text; an empty one an empty text.
  CGItem* plain = Build(u"<line>Hello</line>", u"plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::vector<std::u16string>{u"Hello"}, Texts(plain));
  // A ticker member takes the content its description holds.
  CGItem* withTicker = Build(u"<line><ticker type='roll'><content><content-item value='news'/></content></ticker></line>",
                             u"tk");
  ASSERT_TRUE(withTicker);
  // The text sits two levels below the ticker: the content item becomes a group in the ticker, and
  // that group holds the text "news".
  CGItem* ticker = withTicker->Members()[0];
  ASSERT_TRUE(ticker->IsTicker());
  ASSERT_EQ(1, ticker->GetRealItemsCount());
  EXPECT_EQ(std::vector<std::u16string>{u"news"}, Texts(ticker->Members()[0]));
}

// A cell whose text is too wide for any picture stays an empty text. Before, that empty member was
// drawn as well (glyph by glyph in the generator's default face, which no installed family names:
// 15 ms each, and a table of such cells took a minute). It is measured now and not drawn: its
// picture is clear at the size of an empty text, and no drawing is placed for it.
TEST_F(CharGenLinesTest, AnEmptyMemberIsMeasuredButNotDrawn) {
  const std::u16string wide = u"<line><text face='DejaVu Sans' font-size='40'>" + std::u16string(1000, u'W') +
                              u"</text></line>";
  // The drawing's trace line of the placement, which measuring leaves out.
  const auto placements = [](corvane::test::LogCapture& log) { return log.Matching(u" MOVE ").size(); };
  // The control case: it proves that a drawn text does leave a " MOVE " line in the log. Without
  // it, the count of zero for the wide text below would also pass if the wording of the trace
  // changed.
  corvane::test::LogCapture drawn;
  CGItem* shown = Build(u"<line><text face='DejaVu Sans' font-size='40'>W</text></line>", u"short");
  ASSERT_TRUE(shown);
  EXPECT_EQ(1u, placements(drawn)) << "a member with a text is drawn";

  corvane::test::LogCapture log;
  CGItem* line = Build(wide, u"wide");
  ASSERT_TRUE(line);
  ASSERT_EQ(1u, line->Members().size());
  CGItem* empty = line->Members()[0];
  EXPECT_EQ(eCGIT_Text, empty->Kind());
  EXPECT_EQ(u"<text/>", TextOf(empty)) << "an empty text";
  EXPECT_EQ(0u, placements(log)) << "the empty member is not drawn";
  EXPECT_GT(empty->m_cgProps.szItem.cx, 0);
  EXPECT_GT(empty->m_cgProps.szItem.cy, 10) << "a line high";
  const PIC_PROPS picture = empty->ItemPicture();
  ASSERT_NE(empty->ItemARGB(), nullptr);
  EXPECT_GE(picture.nWidth, CGRound(empty->m_cgProps.szItem.cx));
  const BYTE* pixels = empty->ItemARGB();
  // nRowWidth counts pixels, hence the factor of 4 bytes, and the height may be negative for a
  // picture stored the other way up, hence the abs. All four bytes of each pixel must be zero, so
  // the alpha is clear as well as the colour.
  EXPECT_TRUE(std::all_of(pixels, pixels + static_cast<size_t>(picture.nRowWidth) * std::abs(picture.nHeight) * 4,
                          [](BYTE b) { return b == 0; }));
}

TEST_F(CharGenLinesTest, MembersWithIdentifiersAreNamedInTheirParentAndBuiltAgainAsReferences) {
  CGItem* block = Build(u"<block><line id='top'><text>A</text></line><line><text>B</text></line></block>", u"b");
  ASSERT_TRUE(block);
  const std::vector<CGItem*> lines = block->Members();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(u"b-000:top", std::u16string(lines[0]->m_cbsItemID.m_str));
  // The second line is numbered 000, not 001: the named line before it uses no number, so the
  // number is not the member's position.
  EXPECT_EQ(u"b-000:000", std::u16string(lines[1]->m_cbsItemID.m_str));
  EXPECT_GT(lines[1]->m_cgProps.ptPos.y, lines[0]->m_cgProps.ptPos.y) << "stacked";
  // The block already has a member named "top", so building that name again with the block as
  // parent gives a separate item that refers to the existing line, and the block is its group.
  CGItem* again = Build(u"<line id='top'><text>X</text></line>", u"b", block);
  ASSERT_TRUE(again);
  EXPECT_EQ(lines[0], again->RefItem());
  EXPECT_EQ(block, again->m_pItemGroup);
}

TEST_F(CharGenLinesTest, ASourceMemberIsAPictureWithAnAbsolutePath) {
  const std::u16string png = Png("blue", 8);
  // The folder keeps its trailing slash. The src in the XML is a bare file name, so it can be
  // found only through this base path, and the absolute result is read from img::path.
  const std::u16string folder = png.substr(0, png.rfind(u'/') + 1);
  CGItem* line = Build(u"<line><img src='blue8.png'/><text>T</text></line>", u"pic", nullptr, folder.c_str());
  ASSERT_TRUE(line);
  CGItem* picture = line->Members()[0];
  EXPECT_EQ(eCGIT_Image, picture->Kind());
  EXPECT_EQ(png, std::u16string(XMLParse::PropsStrGetBuf(picture->Node(), u"img::path", u"")));
}

TEST_F(CharGenLinesTest, ALineWithoutMembersGivesNothingToUpdate) {
  XMLNodePtr element = Element(u"<line/>");
  CCGItemLock group;
  ASSERT_HR(S_OK, cg_->CreateLineGroup_Int(element.Peek(), &group, nullptr, u"e", false, nullptr, nullptr, nullptr,
                                           u"line", false));
  ASSERT_EQ(1u, group->Members().size()) << "an empty text";
  // Even an empty line is given one text, so the members have to be removed to reach the case
  // under test. The group itself stays.
  EXPECT_HR(S_OK, cg_->GroupRemoveAll(group->m_cbsItemID, eCGRT_RemoveOnlyItems));
  // The row element is put in by hand, as a table's row would have it, so that the members are
  // what this group lacks.
  XMLParse::PropsStringSet(group->Node(), u"row::id", u"r", true, false);
  double delay = 0;
  // S_FALSE is a success code that reports no change, so the exact value is compared; a SUCCEEDED
  // check could not tell it from S_OK.
  EXPECT_HR(S_FALSE, cg_->UpdateLineGroup_Int(group.Get(), Element(u"<row><text>x</text></row>").Peek(), nullptr,
                                              nullptr, 500, delay, 0.1, false, nullptr));
}

// ---- row updates ----

TEST_F(CharGenLinesTest, AChangedCellFadesAloneAndAKeyColumnCrossFadesTheRow) {
  CGItem* table = Build(TableXml(1, u"", u"<columns><column key='true'/><column/></columns>"), u"t");
  ASSERT_TRUE(table);
  CGItem* row = table->Members()[0];
  // The identifiers are copied now because the row and its cells keep them through the updates,
  // while the fading copies get the same name with a suffix.
  const std::u16string rowId = row->m_cbsItemID.m_str;
  const std::u16string valueId = row->Members()[1]->m_cbsItemID.m_str;
  ASSERT_TRUE(CGItem::DescriptionChildGet(row->Node(), u"row").Peek()) << "the row keeps the element it was built from";

  double delay = 0;
  ASSERT_HR(S_OK, cg_->UpdateLineGroup_Int(row, Element(u"<row><text>r1</text><text>v2</text></row>").Peek(), nullptr,
                                           nullptr, 500, delay, 0.1, false, table));
  EXPECT_TRUE(FadingCopy(valueId)) << "the changed cell fades";
  EXPECT_FALSE(FadingCopy(row->Members()[0]->m_cbsItemID.m_str)) << "the key cell stays";
  EXPECT_FALSE(FadingCopy(rowId)) << "the row stays";
  EXPECT_EQ(u"v2", TextOf(cg_->FindItem(valueId.c_str())));
  // The delay is passed in and out, and each changed cell adds one cell step. Here r1 is unchanged
  // and v1 becomes v2, so it goes from 0 to 0.1.
  EXPECT_DOUBLE_EQ(0.1, delay);

  // Reset so that the check further down sees only what the second update adds, which is nothing
  // when the whole row changes at once.
  delay = 0;
  ASSERT_HR(S_OK, cg_->UpdateLineGroup_Int(row, Element(u"<row><text>r2</text><text>v3</text></row>").Peek(), nullptr,
                                           nullptr, 500, delay, 0.1, false, table));
  CGItem* copy = FadingCopy(rowId);
  ASSERT_TRUE(copy) << "a key change cross-fades the whole row";
  // It is the copy with the old look that goes away. The row item stays in place under its
  // identifier, so pointers and identifiers taken before the update still serve.
  EXPECT_TRUE(copy->m_bRemove);
  EXPECT_TRUE(row->Shown()) << "shown again over the change";
  EXPECT_EQ(u"v3", TextOf(cg_->FindItem(valueId.c_str()))) << "cells changed at once";
  EXPECT_DOUBLE_EQ(0, delay);
  // The same row again changes nothing.
  EXPECT_HR(S_FALSE, cg_->UpdateLineGroup_Int(row, Element(u"<row><text>r2</text><text>v3</text></row>").Peek(),
                                              nullptr, nullptr, 500, delay, 0.1, false, table));
}

TEST_F(CharGenLinesTest, ChangedCellsStartOneCellStepApart) {
  CGItem* line = Build(u"<line><text>a</text><text>b</text><text>c</text></line>", u"l");
  ASSERT_TRUE(line);
  XMLNodePtr kept;
  // A line built outside a table gets its row element here, filled with the cells as they stand.
  // The update then has a, b and c to set against x, y and z, and finds all three changed.
  ASSERT_TRUE(line->Node()->NodeGetByPath(kept, u"row", true) && kept.Peek());
  for (const char16_t* cell : {u"<text>a</text>", u"<text>b</text>", u"<text>c</text>"})
    kept.Peek()->ChildAppend(Element(cell));
  double delay = 0;
  ASSERT_HR(S_OK, cg_->UpdateLineGroup_Int(line, Element(u"<row><text>x</text><text>y</text><text>z</text></row>").Peek(),
                                           nullptr, nullptr, 500, delay, 0.1, false, nullptr));
  std::vector<CGItem*> cells;
  for (CGItem* member : line->Members())
    if (member->IsRealItem()) cells.push_back(member);  // the fading copies are members too
  ASSERT_EQ(3u, cells.size());
  EXPECT_TRUE(cells[0]->Shown()) << "at once";
  // 0.1 s at 25 frames a second is 2.5 frames, which rounds to 3. The next cell is due at 0.2 s,
  // exactly 5 frames, so the gaps between cells may differ by a frame.
  EXPECT_EQ(3, DueIn(cells[1])) << "100 ms at 25 frames a second";
  EXPECT_EQ(5, DueIn(cells[2])) << "200 ms";
  // Three changed cells add 0.1 each. The sum is built up in floating point, so it is compared
  // with a tolerance.
  EXPECT_NEAR(0.3, delay, 1e-9);
}

// ---- table rows ----

TEST_F(CharGenLinesTest, FewerRowsGoFromTheLastOneRowDelayApart) {
  // The update type and row delay stand on the table as built. The table passed to the update
  // carries neither, so the pace comes from the existing item.
  CGItem* table = Build(TableXml(5, u"update-type='rows' row-delay='0.2'"), u"t");
  ASSERT_TRUE(table);
  const std::vector<CGItem*> rows = table->Members();
  ASSERT_EQ(5u, rows.size());
  // Copies of the identifiers, since the row items themselves may be gone once the update has run
  // and must not be read then.
  const CComBSTR fourth = rows[3]->m_cbsItemID, fifth = rows[4]->m_cbsItemID;
  CCGItemLock hold(table);
  ASSERT_HR(S_OK, cg_->TableRowsUpdate(table, Element(TableXml(3, u"")).Peek(), nullptr, nullptr, 0));
  EXPECT_FALSE(cg_->FindItem(fifth)) << "the last row at once";
  // The delay of 0.2 s is 5 frames. The test looks after 4 and again after 6, so it holds the
  // removal to the right moment without depending on which side of the fifth frame it falls.
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_TRUE(cg_->FindItem(fourth, true)) << "the fourth row 0.2 s later";
  for (int i = 0; i < 2; ++i) Frame();
  EXPECT_FALSE(cg_->FindItem(fourth, true));
  EXPECT_EQ(3, table->GetRealItemsCount());
}

TEST_F(CharGenLinesTest, MoreRowsShowRowDelayApart) {
  CGItem* table = Build(TableXml(5, u"update-type='rows' row-delay='0.2'"), u"t");
  ASSERT_TRUE(table);
  const double height = table->m_cgProps.szItem.cy;
  CCGItemLock hold(table);
  ASSERT_HR(S_OK, cg_->TableRowsUpdate(table, Element(TableXml(7, u"")).Peek(), nullptr, nullptr, 0));
  const std::vector<CGItem*> rows = table->Members();
  // Both new rows are members as soon as the call returns, in their final order. Only their
  // showing is delayed, so the seventh can be read before it is visible.
  ASSERT_EQ(7u, rows.size());
  EXPECT_TRUE(rows[5]->Shown()) << "the first new row at once";
  EXPECT_FALSE(rows[6]->Shown());
  EXPECT_EQ(u"r7", TextOf(rows[6]->Members()[0]));
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_FALSE(rows[6]->Shown());
  for (int i = 0; i < 2; ++i) Frame();
  EXPECT_TRUE(rows[6]->Shown()) << "0.2 s later";
  EXPECT_GT(table->m_cgProps.szItem.cy, height) << "the table grows with its rows";
  EXPECT_GT(rows[6]->m_cgProps.ptPos.y, rows[5]->m_cgProps.ptPos.y);
}

TEST_F(CharGenLinesTest, ATableWithoutRowsIsRebuiltWithTheOldContentFadingOut) {
  CComBSTR id(u"board");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<text>Old</text>"), 10, 10, 0, 1, &id));
  CGItem* item = cg_->FindItem(u"board");
  ASSERT_TRUE(item);
  CCGItemLock hold(item);
  // The item is a plain text with no rows to update, so its content is rebuilt in place. The same
  // item under the same identifier turns into a table, while the old text lives on in the copy.
  ASSERT_HR(S_OK, cg_->TableRowsUpdate(item, Element(TableXml(2, u"")).Peek(), nullptr, nullptr, 500));
  CGItem* copy = FadingCopy(u"board");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->m_bRemove) << "the old content fades out";
  EXPECT_TRUE(item->Shown());
  EXPECT_TRUE(item->m_transition.running) << "the new content fades in";
  // The fading copy stands beside the item under its own name and not inside it, so just the two
  // new rows are counted.
  EXPECT_EQ(2u, item->Members().size());
  EXPECT_EQ(u"table", std::u16string(XMLParse::PropsStrGetBuf(item->Node(), u"group-type", u"")));
  // "content" by name takes the same road.
  EXPECT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"board"), CComBSTR(u"content"), CComBSTR(u"one\ntwo\nthree"),
                                         nullptr, 0));
  // Each line of the text becomes one item. Real items are counted, so copies still fading from
  // the earlier content cannot change the result.
  EXPECT_EQ(3, item->GetRealItemsCount());
}

TEST_F(CharGenLinesTest, RowsThatCannotLoadLeaveTheTable) {
  CGItem* table = Build(TableXml(2, u""), u"t");
  ASSERT_TRUE(table);
  CCGItemLock hold(table);
  // The file is never created, so loading the rows must fail.
  const std::u16string missing = corvane::win::ToUtf16((Dir() / "missing.csv").string());
  EXPECT_HR(E_UNEXPECTED, cg_->TableRowsUpdate(table, Element(u"<table><rows path='" + missing + u"'/></table>").Peek(),
                                               nullptr, nullptr, 0));
  // Both rows are still there after the failure, so the new rows have to be loaded before any old
  // row is removed. Keep that order when changing the update.
  EXPECT_EQ(2, table->GetRealItemsCount());
}

}  // namespace

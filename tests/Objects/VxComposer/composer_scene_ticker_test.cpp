// The ticker: its content from a text file's lines, an XML text or a folder mask, the slots it
// fills period by period in each update mode, a display time of 0, a control slot, a touched source
// restarting at the first item, the "on_ticker_next" reaction, named parts of items, and the
// static use by a matrix with "src".
#include <filesystem>
#include <fstream>

#include "Base/VxPaths.h"
#include "SceneKindsTest.h"

namespace {

using namespace scene_kinds;

// Copies unit by unit, so a character outside ASCII would lose its value; the texts compared here
// are plain ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// "<items><text>i0</text>...</items>" for items i0 .. i(n-1).
std::u16string Items(int n, const char16_t* prefix = u"i") {
  // Items(3) gives i0, i1 and i2, so the number in a shown text is also the item's index in the
  // list.
  std::u16string xml = u"<items>";
  for (int i = 0; i < n; ++i) {
    const std::string number = std::to_string(i);
    xml += u"<text>" + std::u16string(prefix) + std::u16string(number.begin(), number.end()) + u"</text>";
  }
  return xml + u"</items>";
}

// The text a content node shows, "-" for none.
std::string Shown(CoElement* slot, const char16_t* node = u"dynamic_item") {
  // The false asks for the node without creating it, so looking at a slot never changes it.
  const ElementPtr content = slot->ElementNodeGet(node, false);
  CComBSTR text;
  // A node that is absent, has no value or holds an empty text gives "-" in each case, so an empty
  // text item looks the same as a slot that got nothing.
  if (content.IsEmpty() || !content.Peek()->NodeValueGetStr(text) || !text.Length()) return "-";
  return Narrow(text.m_str);
}

// Builds one ticker with a row of slots under the background layer and reads the slots back frame
// by frame. m_slots keeps plain pointers in the order of creation, and At prints them in that
// order.
class TickerTest : public SceneKindsTest {
 protected:
  CoElement* Ticker(const std::u16string& props, int slots, const std::u16string& src) {
    CoElement* ticker = Add(Layer(u"background"), u"t", u"ticker", props.c_str());
    // The source is set by path, not inside the props string, because an XML source brings quotes
    // of its own.
    ticker->ElementSetByPath(u"src", src.c_str(), true);
    for (int i = 0; i < slots; ++i) {
      const std::string id = "s" + std::to_string(i);
      // Slots are appended to those already there, so a test that builds a second ticker must
      // clear m_slots first.
      m_slots.push_back(Add(ticker, std::u16string(id.begin(), id.end()).c_str(), u"ticker_item", u""));
    }
    return ticker;
  }
  // The slots' items after a frame at t, joined by spaces.
  std::string At(double t) {
    // Drawing the frame is what moves the ticker on, and its state carries over from call to call,
    // so calls for one ticker go in rising t.
    Frame(Layer(u"background"), t);
    Finish();
    std::string out;
    for (CoElement* slot : m_slots) out += (out.empty() ? "" : " ") + Shown(slot);
    return out;
  }
  std::vector<CoElement*> m_slots;
};

// With no fades and no delay a slot shows its new item in the very frame that begins the period.
// The trailing space lets a test append further attributes.
constexpr const char16_t* kNoFades = u"in_time=0 out_time=0 item_delay=0 ";

// Each row plays a fresh ticker of three slots from t = 0 and compares the slots at every listed
// time.
TEST_F(TickerTest, EachUpdateModeChangesItsSlotsPeriodByPeriod) {
  struct Case {
    const char16_t* props;
    std::vector<double> times;
    std::vector<std::string> shown;
    // Ten items unless a row says otherwise; the last row takes five to reach the end of the list
    // early.
    int items = 10;
  };
  // Per period, "all" steps by the three slots: t = 3 starts at i9 and wraps to i0 i1. "shift"
  // steps by one item. "one" changes a single slot, left to right, and returns to the first with
  // i3; "one_rev" goes from the first slot to the last and then backwards. With a display time of
  // 0 each later frame is a new period. With five items the third "all" period would start at 6,
  // and it starts at i0, not at 6 modulo 5.
  const Case cases[] = {
      {u"display_time=1 item_update=all", {0, 0.5, 1, 2, 3}, {"i0 i1 i2", "i0 i1 i2", "i3 i4 i5", "i6 i7 i8", "i9 i0 i1"}},
      {u"display_time=1 item_update=shift", {0, 1, 2, 3}, {"i0 i1 i2", "i1 i2 i3", "i2 i3 i4", "i3 i4 i5"}},
      {u"display_time=1 item_update=one", {0, 1, 2, 3}, {"i0 - -", "i0 i1 -", "i0 i1 i2", "i3 i1 i2"}},
      {u"display_time=1 item_update=one_rev", {0, 1, 2, 3}, {"i0 - -", "i0 - i1", "i0 i2 i1", "i3 i2 i1"}},
      {u"display_time=1 item_update=1", {0, 1}, {"i0 i1 i2", "i1 i2 i3"}},  // the mode by its value
      {u"display_time=0 item_update=shift", {0, 0.0011, 0.0021}, {"i0 i1 i2", "i1 i2 i3", "i2 i3 i4"}},
      // A period that would start past the end starts again at the first item.
      {u"display_time=1 item_update=all", {0, 1, 2}, {"i0 i1 i2", "i3 i4 i0", "i0 i1 i2"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.props));
    CoElement* ticker = Ticker(kNoFades + std::u16string(c.props), 3, Items(c.items));
    for (size_t i = 0; i < c.times.size(); ++i) EXPECT_EQ(c.shown[i], At(c.times[i])) << "t " << c.times[i];
    // Without the removal and the clear, the next row's At would print the old slots in front of
    // the new ones.
    Layer(u"background")->ChildRemove(ticker);
    m_slots.clear();
  }
}

TEST_F(TickerTest, AControlSlotConsumesAnItemWithoutShowingIt) {
  Ticker(std::u16string(kNoFades) + u"display_time=1", 3, Items(10));
  // The control slot uses up i0 and then i3, so its neighbours show the same items as they would
  // beside an ordinary slot.
  m_slots[0]->ElementSetByPath(u"control", true, true);
  EXPECT_EQ("- i1 i2", At(0));
  EXPECT_EQ("- i4 i5", At(1));
}

TEST_F(TickerTest, TouchingTheSourceReloadsItAndStartsAgainAtTheFirstItem) {
  const auto path = Dir() / "lines.txt";
  // One line ends in CR LF to check that the CR does not stay in the item. The temporary stream
  // closes at the end of the statement, so the file is complete before the next frame.
  std::ofstream(path) << "a0\na1\r\na2\na3\na4\n";
  Ticker(std::u16string(kNoFades) + u"display_time=1 item_update=shift", 3, path.u16string());
  EXPECT_EQ("a0 a1 a2", At(0));
  EXPECT_EQ("a1 a2 a3", At(1));
  std::ofstream(path) << "b0\nb1\nb2\n";
  // Moves the file time on by two seconds, so the change shows even if both writes got the same
  // time stamp.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  // The reload comes in the middle of a period and takes effect at once. The new period counts
  // from 1.5, so 2.5 is the next step, and its third slot wraps to b0.
  EXPECT_EQ("b0 b1 b2", At(1.5));
  EXPECT_EQ("b1 b2 b0", At(2.5));
}

TEST_F(TickerTest, ASourceThatCannotBeReadLeavesNoContentAndIsTriedAgain) {
  const auto path = Dir() / "later.txt";
  CoElement* ticker = Ticker(std::u16string(kNoFades) + u"display_time=1", 2, path.u16string());
  EXPECT_EQ("- -", At(0));
  EXPECT_EQ(nullptr, CoTickerContent::Of(ticker));
  std::ofstream(path) << "x0\nx1\n";
  // Still within the first display time of 1, so the retry does not wait for a period to end.
  EXPECT_EQ("x0 x1", At(0.5));
  ASSERT_NE(nullptr, CoTickerContent::Of(ticker));
  EXPECT_EQ(2, CoTickerContent::Of(ticker)->ItemCount());
}

TEST_F(TickerTest, SourcesGiveTheirItems) {
  const auto lines = Dir() / "three.txt";
  std::ofstream(lines) << "one\ntwo #logo# end\nthree";
  // The upper case extension must still be read as XML.
  const auto xml = Dir() / "list.XML";
  std::ofstream(xml) << "<list><img src='a.png'/><text>t</text></list>";
  const auto folder = Dir() / "pictures";
  std::filesystem::create_directory(folder);
  // Created out of order, with one name the mask must leave out; the items are expected sorted by
  // name.
  for (const char* name : {"b.png", "A.png", "c.png", "skip.txt"}) std::ofstream(folder / name) << "x";
  const std::u16string mask = folder.u16string() + u"\\*.png";
  struct Case {
    std::u16string source;
    HRESULT hr;
    std::vector<std::string> items;  // type and text or "src"
  };
  // The last line of the text file counts without a line end. "#logo#" becomes an img child, and
  // the item's value is only the text before it, "two ". Failed loads leave no items.
  const Case cases[] = {
      {lines.u16string(), S_OK, {"text:one", "text:two <img>", "text:three"}},
      {xml.u16string(), S_OK, {"img:a.png", "text:t"}},
      {u"<a><text>p</text><text>q</text></a>", S_OK, {"text:p", "text:q"}},
      {mask, S_OK, {"img:A.png", "img:b.png", "img:c.png"}},
      {(Dir() / "missing.txt").u16string(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), {}},
      {u"", E_INVALIDARG, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.source));
    CAutoObj<CoTickerContent> made;
    ASSERT_EQ(S_OK, CoTickerContent::Create(&made));
    CoTickerContent* content = made.Peek();
    EXPECT_TRUE(content->State()->NameIs(u"ticker"));
    EXPECT_EQ(c.hr, content->Load(c.source.c_str()));
    ASSERT_EQ(static_cast<int>(c.items.size()), content->ItemCount());
    for (const std::string& want : c.items) {
      const ElementPtr item = content->NextItem(nullptr, true);
      ASSERT_FALSE(item.IsEmpty());
      CComBSTR type, text, src;
      item.Peek()->ElementTypeGet(type);
      item.Peek()->NodeValueGetStr(text);
      std::string got = Narrow(type.m_str) + ":" + (text.Length() ? Narrow(text.m_str) : "");
      if (item.Peek()->ElementNodeGet(u"img", false).Peek()) got += "<img>";
      // A folder mask may give whole paths; only the file name is compared, so the result does not
      // depend on the test's directory.
      if (item.Peek()->ElementStringGet(u"src", src) && src.Length())
        got += Narrow(PathFindFileNameW2(src.m_str));
      EXPECT_EQ(want, got);
    }
  }
  EXPECT_EQ(E_POINTER, CoTickerContent::Create(nullptr));
}

TEST_F(TickerTest, ASecondRequestForAPartMovesToTheNextItem) {
  CAutoObj<CoTickerContent> made;
  ASSERT_EQ(S_OK, CoTickerContent::Create(&made));
  CoTickerContent* content = made.Peek();
  ASSERT_EQ(S_OK, content->Load(u"<l><item><title>T0</title><pic/></item><item><title>T1</title></item></l>"));
  const auto title = [&](bool advance) {
    CComBSTR text;
    const ElementPtr part = content->NextItem(u"title", advance);
    if (!part.IsEmpty()) part.Peek()->NodeValueGetStr(text);
    return text.Length() ? Narrow(text.m_str) : std::string("-");
  };
  // Without advance the title is only looked at and does not count as taken, so the next call
  // still gets T0.
  EXPECT_EQ("T0", title(false));
  EXPECT_EQ("T0", title(true));
  EXPECT_FALSE(content->NextItem(u"pic", true).IsEmpty()) << "another part of the same item";
  EXPECT_EQ(0, content->NextIndex());
  // The title of item 0 was taken, so this request moves on to item 1. That item comes back whole,
  // and as it has no text of its own the result is "-".
  EXPECT_EQ("-", title(true)) << "the next item whole";
  EXPECT_EQ(1, content->NextIndex());
  // With two items, index 5 goes to 0, not to 5 modulo 2.
  EXPECT_TRUE(content->SetNext(5));
  EXPECT_EQ(0, content->NextIndex()) << "an index past the end wraps to the first item";
  content->ClearItems();
  EXPECT_FALSE(content->SetNext(1));
  EXPECT_TRUE(content->NextItem(nullptr, true).IsEmpty());
}

TEST_F(TickerTest, OnTickerNextAnimatesTheTickerToItsNewValuesOverItsTime) {
  // A display time of 10 keeps the second step away until the first change has long ended.
  CoElement* ticker = Ticker(std::u16string(kNoFades) + u"display_time=10 x=0.2", 1, Items(3));
  CoElement* reaction = ticker->ElementNodeGet(u"on_ticker_next", true).Peek();
  reaction->ElementSetByPath(u"time", 1.0, true);
  reaction->ElementSetByPath(u"add::x", 0.1, true);
  reaction->ElementSetByPath(u"set::alpha", 0.5, true);
  At(0);  // the first period: the change begins
  At(0.5);  // and starts its clock
  At(1.0);
  // The clock started at 0.5 and runs for 1, so t = 1 is halfway: 0.2 + 0.1 / 2 = 0.25.
  EXPECT_NEAR(0.25, ticker->ElementValueAt(u"x", 0, 1.0, 0, 25), 1e-3);
  At(2.0);
  EXPECT_NEAR(0.3, ticker->ElementValueAt(u"x", 0, 2.0, 0, 25), 1e-6);
  EXPECT_NEAR(0.5, ticker->ElementDoubleGet(u"alpha", 1), 1e-9);
  At(10);  // the next period steps on from there
  At(10.5);
  At(11.5);
  // "add" builds on the value reached, 0.3 + 0.1, once the second change has run from 10.5 to
  // 11.5.
  EXPECT_NEAR(0.4, ticker->ElementValueAt(u"x", 0, 11.5, 0, 25), 1e-6);
  // The values before the first step, for the scene to put back when it is left.
  const ElementPtr saved = ticker->ElementObjectGet(u"_ticker_next_restore_");
  // Holds 0.2 and not 0.3: the second step must not overwrite what the first one saved.
  ASSERT_FALSE(saved.IsEmpty());
  EXPECT_NEAR(0.2, saved.Peek()->ElementDoubleGet(u"x", 0), 1e-9);
  EXPECT_FALSE(saved.Peek()->ElementHasAttribute(u"alpha")) << "the ticker had none";
}

TEST_F(TickerTest, ASlotWithFadesHidesTheOldItemInACopyAndShowsTheNewOne) {
  Ticker(u"display_time=1 in_time=0.2 out_time=0.2 item_delay=0", 1, Items(3));
  EXPECT_EQ("i0", At(0));
  // This pointer is used again after later periods: the slot keeps its content node and only
  // changes the node's text and copy.
  CoElement* node = m_slots[0]->ElementNodeGet(u"dynamic_item", false).Peek();
  EXPECT_FALSE(node->ElementNodeGet(u"clone", false).Peek()) << "nothing to hide at first";
  EXPECT_EQ("i1", At(1));
  const ElementPtr clone = node->ElementNodeGet(u"clone", false);
  ASSERT_FALSE(clone.IsEmpty());
  CComBSTR old;
  clone.Peek()->NodeValueGetStr(old);
  EXPECT_EQ("i0", Narrow(old.m_str));
  // Marks the copy as one to be taken away once it has been hidden.
  EXPECT_TRUE(clone.Peek()->ElementBoolGet(u"_remove_", false));
  EXPECT_EQ("i2", At(2));
  EXPECT_EQ("i1", Shown(node, u"clone")) << "the copy of the last item replaces the one before";
  EXPECT_EQ(2, node->ChildCount()) << "its text and one copy";
}

TEST_F(TickerTest, APictureItemIsDrawnInItsSlotWithTheSlotsPlace) {
  Input(u"red_stream", 255, 0, 0);
  Input(u"green_stream", 0, 255, 0);
  Ticker(std::u16string(kNoFades) + u"display_time=1 w=1 h=1", 1,
         u"<l><img src='red_stream'/><img src='green_stream'/></l>");
  // Half the width and height, centred, reaches 0.5 each way in the coordinates of Pixel, so 0.8
  // lies outside the slot.
  m_slots[0]->ElementSetByPath(u"w", 0.5, true);
  m_slots[0]->ElementSetByPath(u"h", 0.5, true);
  for (const double t : {0.0, 1.0}) {
    Frame(Layer(u"background"), t);
    // Pixels are read between Frame and Finish, as in the other drawing tests.
    const auto centre = Pixel(0, 0), outside = Pixel(0.8, 0.8);
    Finish();
    EXPECT_EQ(t == 0 ? 255 : 0, centre[0]) << t;
    EXPECT_EQ(t == 0 ? 0 : 255, centre[1]) << t;
    EXPECT_EQ(0, outside[3]) << t;
  }
}

TEST_F(TickerTest, ATextItemIsDrawnInItsSlot) {
  Ticker(std::u16string(kNoFades) + u"display_time=1 w=1 h=1", 1,
         u"<l><text face='DejaVu Sans'>WWWW</text><text face='DejaVu Sans'/></l>");
  m_slots[0]->ElementSetByPath(u"w", 0.8, true);
  m_slots[0]->ElementSetByPath(u"h", 0.4, true);
  for (const double t : {0.0, 1.0}) {
    Frame(Layer(u"background"), t);
    // The slot reaches 0.4 from the centre, so the patch around 0.8 must stay dark.
    const int inside = Lit(0, 0, 0.4), outside = Lit(0, 0.8, 0.15);
    Finish();
    if (t == 0) {
      // A loose lower bound, since the exact number of lit pixels depends on how the font is
      // rendered.
      EXPECT_GT(inside, 10) << "the first item's letters";
    } else {
      EXPECT_EQ(0, inside) << "the second item is empty";
    }
    EXPECT_EQ(0, outside) << t;
  }
}

TEST_F(TickerTest, AMatrixWithSrcFillsItsNinePositionsOnceThroughOneCell) {
  CoElement* layer = Layer(u"background");
  CoElement* matrix = Add(layer, u"m", u"matrix", u"w=1 h=1 rows=3 cols=3");
  matrix->ElementSetByPath(u"src", Items(12).c_str(), true);
  // The matrix has one cell element that serves all nine positions, so the single slot keeps a
  // content node for each position.
  CoElement* cell = matrix->ElementNodeGet(u"cell", true).Peek();
  CoElement* slot = Add(cell, u"slot", u"ticker_item", u"in_time=0 out_time=0");
  // The second frame is five seconds later and must show the same items: here the source is dealt
  // out once and does not step.
  for (int frame = 0; frame < 2; ++frame) {
    Frame(layer, frame * 5.0);
    Finish();
    std::string shown;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // The name has the column first and then the row, while items run along the rows: i1 is in
        // "cell.1.0" and i3 in "cell.0.1". Items i9 to i11 find no position.
        const std::string name = "cell." + std::to_string(c) + "." + std::to_string(r);
        shown += Shown(slot, std::u16string(name.begin(), name.end()).c_str()) + " ";
      }
    EXPECT_EQ("i0 i1 i2 i3 i4 i5 i6 i7 i8 ", shown) << frame;
  }
  // The second frame reused the nine nodes and added none.
  EXPECT_EQ(9, slot->ChildCount());
}

}  // namespace

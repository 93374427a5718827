// The item model's value encodings: indents and rectangles as texts, numbers against a percent
// base, the enumeration names, colours of the base record, and the steps of transitions.
#include <string>

#include "Items/CGItemProps.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

CG_DRECT Sides(double l, double t, double r, double b) { return {l, t, r, b}; }

// The checks do not stop the test, so one run reports every wrong side, each labelled with the
// text of its case.
void ExpectSides(const CG_DRECT& want, const CG_DRECT& got, const std::string& what) {
  EXPECT_DOUBLE_EQ(want.left, got.left) << what;
  EXPECT_DOUBLE_EQ(want.top, got.top) << what;
  EXPECT_DOUBLE_EQ(want.right, got.right) << what;
  EXPECT_DOUBLE_EQ(want.bottom, got.bottom) << what;
}

// The writer uses one value when all sides agree, three (left, top, bottom) when only left and
// right agree, and otherwise four. It does not shorten 10,5,10,5 to the two-value form, although
// the parser accepts that form. With a reference size, sides are compared as shares of it, not as
// lengths.
TEST(CharGenModelEncodings, IndentTextsWriteTheFewestValuesAndReadBackEverySide) {
  struct Case {
    CG_DRECT sides;
    CG_DSIZE reference;
    const char16_t* text;
  } cases[] = {
      {Sides(10, 5, 10, 5), {0, 0}, u"10,5,5"},
      {Sides(10, 10, 10, 10), {0, 0}, u"10"},
      {Sides(1, 2, 3, 4), {0, 0}, u"1,2,3,4"},
      {Sides(2.5, 0, 2.5, 0), {0, 0}, u"2.5,0,0"},
      // Relative to the item: 20 of 200 and 10 of 100 are the same share, one value.
      {Sides(20, 10, 20, 10), {200, 100}, u"10.000%"},
      {Sides(20, 20, 20, 20), {200, 100}, u"10.000%,20.000%,20.000%"},
      {Sides(20, 10, 40, 10), {200, 100}, u"10.000%,10.000%,20.000%,10.000%"},
  };
  for (const Case& c : cases) {
    const std::string what = corvane::test::Narrow(c.text);
    EXPECT_EQ(std::u16string(c.text), IndentToText(c.sides, c.reference)) << what;
    // The sides start at -1, which no case uses, so a side the parser forgets to fill is noticed.
    CG_DRECT back{-1, -1, -1, -1};
    ASSERT_HR(S_OK, IndentTextParse(c.text, back, c.reference)) << what;
    // The same reference size is needed in both directions: 10.000% turns back into 20 and 10 only
    // against 200 x 100.
    ExpectSides(c.sides, back, what);
  }
}

// One value serves all sides, two are left and right then top and bottom, and in three the last is
// the bottom alone. Percentages of left and right refer to the width, those of top and bottom to
// the height: against 200 x 100, 10%,20%,50% gives 20, 20, 20, 50.
TEST(CharGenModelEncodings, IndentTextsByTheCountOfValues) {
  struct Case {
    const char16_t* text;
    CG_DSIZE reference;
    HRESULT hr;
    CG_DRECT sides;
  } cases[] = {
      {u"7", {0, 0}, S_OK, Sides(7, 7, 7, 7)},
      {u"7, 3", {0, 0}, S_OK, Sides(7, 3, 7, 3)},
      {u"7,3,1", {0, 0}, S_OK, Sides(7, 3, 7, 1)},
      {u"10%", {200, 100}, S_OK, Sides(20, 10, 20, 10)},
      {u"10%,20%,50%", {200, 100}, S_OK, Sides(20, 20, 20, 50)},
      {u"10%", {0, 0}, S_OK, Sides(10, 10, 10, 10)},  // no size yet: the number itself
      {u"", {0, 0}, E_INVALIDARG, Sides(-1, -1, -1, -1)},
      {u"left", {0, 0}, E_INVALIDARG, Sides(-1, -1, -1, -1)},
      {nullptr, {0, 0}, E_INVALIDARG, Sides(-1, -1, -1, -1)},
  };
  for (const Case& c : cases) {
    const std::string what = c.text ? corvane::test::Narrow(c.text) : "(null)";
    // For the texts that are refused, the -1 has to be still there afterwards: a failed parse
    // leaves the caller's sides as they were.
    CG_DRECT got{-1, -1, -1, -1};
    EXPECT_HR(c.hr, IndentTextParse(c.text, got, c.reference)) << what;
    ExpectSides(c.sides, got, what);
  }
  RECT r{};
  // The four numbers are left, top, right and bottom, each rounded to a whole number: 1.5 becomes
  // 2 and -4.5 becomes -5.
  ASSERT_HR(S_OK, IntRectParse(u"1.5,2,3,-4.5", r));
  EXPECT_EQ(2, r.left);
  EXPECT_EQ(-5, r.bottom) << "half away from zero";
  // A text of blanks alone counts as having no values and is an error, not an empty rectangle.
  EXPECT_HR(E_INVALIDARG, IntRectParse(u" ", r));
}

TEST(CharGenModelEncodings, PercentBaseReadsBesideTheCoreRule) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"cg-props");
  XMLParse::PropsStringSet(node.Peek(), u"share", u"10%", true, false);
  XMLParse::PropsStringSet(node.Peek(), u"plain", u"12.5", true, false);
  XMLParse::PropsStringSet(node.Peek(), u"junk", u"wide", true, false);
  // The third argument is the default and the last is the base of percentages. A negative base
  // gives a negative result: 10% of -100 is -10.
  EXPECT_DOUBLE_EQ(-10.0, CGPropsDoubleGet(node.Peek(), u"share", -100.0, nullptr, -100.0));
  EXPECT_DOUBLE_EQ(192.0, CGPropsDoubleGet(node.Peek(), u"share", -100.0, nullptr, 1920.0));
  // A base of 0 means that there is nothing to relate to, so the number before the percent sign is
  // returned as it stands.
  EXPECT_DOUBLE_EQ(10.0, CGPropsDoubleGet(node.Peek(), u"share", -100.0, nullptr, 0.0));
  // The base touches percentages only; a plain number passes through unchanged.
  EXPECT_DOUBLE_EQ(12.5, CGPropsDoubleGet(node.Peek(), u"plain", -100.0, nullptr, -100.0));
  BYTE found = 0;
  // The found flag tells whether the attribute is there, not whether it could be read: "wide"
  // yields the default and still sets the flag, while the absent attribute below clears it.
  EXPECT_DOUBLE_EQ(-100.0, CGPropsDoubleGet(node.Peek(), u"junk", -100.0, &found, -100.0));
  EXPECT_EQ(1, found);
  EXPECT_DOUBLE_EQ(-100.0, CGPropsDoubleGet(node.Peek(), u"absent", -100.0, &found, -100.0));
  EXPECT_EQ(0, found);
  EXPECT_EQ(-10, CGPropsIntGet(node.Peek(), u"share", -100, nullptr, -100.0));
  // 10% of 575 is 57.5, and the whole-number reader rounds it only after applying the percentage.
  EXPECT_EQ(58, CGPropsIntGet(node.Peek(), u"share", -100, nullptr, 575.0)) << "57.5, half away from zero";
  EXPECT_DOUBLE_EQ(0.1, XMLParse::PropsDoubleGet(node.Peek(), u"share", 0.0)) << "the core divides by 100";
}

TEST(CharGenModelEncodings, EnumerationNamesReadWithoutCaseAndUnknownNamesKeepTheValue) {
  struct Case {
    eCGNames table;
    const char16_t* text;
    LONG before, after;
  } cases[] = {
      {eCGNames::PlayMode, u"ONETIME-hide", 0, 2},
      {eCGNames::PlayMode, u"forever", 1, 1},
      {eCGNames::Align, u"DEFAULT", 5, 27},
      {eCGNames::Align, u"safe-bottom-right", 5, 26},
      {eCGNames::Align, u"!!! unused", 5, 5},
      {eCGNames::TextType, u"accel-stop", 7, 7},  // a move-type name is no text type
      {eCGNames::TextType, u"Stopwatch", 0, 9},
      {eCGNames::MoveType, u"accel-start", 0, 2},
      {eCGNames::Interlace, u"progressive", 0, 3},
      {eCGNames::Scale, u"text-scale", 0, 6},
  };
  for (const Case& c : cases) {
    // The value goes in as well as out, because an unknown name must leave it alone. Where a name
    // is expected to match, the starting value differs from the result, so a lookup that does
    // nothing is caught.
    LONG value = c.before;
    CGEnumFromName(c.table, c.text, value);
    EXPECT_EQ(c.after, value) << corvane::test::Narrow(c.text);
  }
  // The alignments have no gaps from 0 to 27: even a value such as 23, whose name is marked with
  // exclamation marks, yields a text and not null.
  for (LONG v = 0; v <= 27; ++v) EXPECT_NE(nullptr, CGEnumName(eCGNames::Align, v)) << v;
  EXPECT_EQ(std::u16string(u"!!! top-right-left"), CGEnumName(eCGNames::Align, 23));
  EXPECT_EQ(std::u16string(u"auto"), CGEnumName(eCGNames::Align, 15));
}

TEST(CharGenModelEncodings, BaseRecordInCgProps) {
  // Colours: a named one, the same with alpha, and one without a name.
  struct Colour {
    // The lowest byte is red and the highest is alpha: 0x40563412 holds 12, 34, 56 and 40, which
    // is written as #123456 with alpha 64. An alpha of 255 is left out of the text.
    DWORD value;
    const char16_t* text;
  } colours[] = {{0xFF0000FF, u"Red"}, {0x800000FF, u"Red(128)"}, {0x40563412, u"#123456(64)"}, {0xFF563412, u"#123456"}};
  for (const Colour& c : colours) {
    CG_ITEM_PROPS_INT props;
    // Unpacks the value from its lowest byte up, so the record's components stand in the order
    // red, green, blue, alpha.
    for (int i = 0; i < 4; ++i) props.clrBack[i] = (c.value >> (8 * i)) & 0xFF;
    XMLNodePtr node = XMLParse::XMLNodeNew(u"cg-props");
    CGPropsWrite(props, node.Peek());
    CComBSTR text;
    XMLParse::PropsGetStr(node.Peek(), u"bg-color", text);
    EXPECT_EQ(std::u16string(c.text), std::u16string(text.m_str));
    // Reading into a fresh record shows that the text alone carries all four components, including
    // an alpha the text leaves out.
    CG_ITEM_PROPS_INT back;
    CGPropsRead(node.Peek(), back);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(props.clrBack[i], back.clrBack[i]) << i;
  }

  // Indents: the text wins over the element and is relative to the item's size; a text that does
  // not parse falls back to the element.
  struct Indent {
    const char16_t* text;  // null: none
    double width, height;
    CG_DRECT want;
  } indents[] = {
      {u"10%", 200, 100, Sides(20, 10, 20, 10)},
      {u"10%", 0, 0, Sides(10, 10, 10, 10)},
      {u"3,4", 0, 0, Sides(3, 4, 3, 4)},
      {u"", 0, 0, Sides(1, 2, 3, 4)},
      {nullptr, 0, 0, Sides(1, 2, 3, 4)},
  };
  for (const Indent& c : indents) {
    XMLNodePtr node = XMLParse::XMLNodeNew(u"cg-props");
    // A size of 0 in the table means that no attribute is written at all, which is how 10% comes
    // to be read as the number 10.
    if (c.width) XMLParse::PropsStringSet(node.Peek(), u"width", CGNumberText(c.width).c_str(), true, false);
    if (c.height) XMLParse::PropsStringSet(node.Peek(), u"height", CGNumberText(c.height).c_str(), true, false);
    // An empty text is written as an attribute and so differs from null; both end at the element's
    // values, one by failing to parse and one by being absent.
    if (c.text) XMLParse::PropsStringSet(node.Peek(), u"indent", c.text, true, false);
    XMLNodePtr element = XMLParse::XMLNodeNew(u"indent");
    // Every case gets the element with 1, 2, 3, 4, so a result other than these can only come from
    // the text.
    for (auto [name, value] : {std::pair{u"left", u"1"}, {u"top", u"2"}, {u"right", u"3"}, {u"bottom", u"4"}})
      XMLParse::PropsStringSet(node.Peek(), (std::u16string(u"indent::") + name).c_str(), value, true, false);
    CG_ITEM_PROPS_INT props;
    CGPropsRead(node.Peek(), props);
    ExpectSides(c.want, props.rcIndent, c.text ? corvane::test::Narrow(c.text) : "(none)");
  }

  // Unknown names keep the field; the rest goes through the public record (whole numbers).
  XMLNodePtr node = XMLParse::XMLNodeNew(u"cg-props");
  XMLParse::PropsStringSet(node.Peek(), u"play-mode", u"sometimes", true, false);
  XMLParse::PropsStringSet(node.Peek(), u"align", u"DEFAULT", true, false);
  XMLParse::PropsStringSet(node.Peek(), u"pos-x", u"-12", true, false);
  CG_ITEM_PROPS_INT props;
  // The fields are given values before the read, since the read updates an existing record and
  // does not start from defaults.
  props.ePlayingMode = eCGPM_OneTime_n_Hide;
  props.ptPos.y = 7.4;
  CGPropsRead(node.Peek(), props);
  EXPECT_EQ(eCGPM_OneTime_n_Hide, props.ePlayingMode);
  EXPECT_EQ(27, props.eAlign);
  EXPECT_DOUBLE_EQ(-12.0, props.ptPos.x);
  EXPECT_DOUBLE_EQ(7.0, props.ptPos.y) << "absent, but back through the public record";
}

TEST(CharGenModelSteps, ValuesStepTowardTheirTargetsAndStopThere) {
  double cur[4] = {0, 10, 5, 5}, step[4] = {3, -4, 0, 1}, target[4] = {7, 0, 5, 6};
  bool changed = false;
  // True means that at least one value is still on its way. After this call the values are 3, 6,
  // 5, 6, and the fourth has its step cleared on arrival.
  EXPECT_TRUE(Doubles4StepToward(cur, step, target, &changed));
  EXPECT_TRUE(changed);
  EXPECT_DOUBLE_EQ(3, cur[0]);
  EXPECT_DOUBLE_EQ(6, cur[1]);
  EXPECT_DOUBLE_EQ(6, cur[3]) << "reached";
  EXPECT_DOUBLE_EQ(0, step[3]);
  EXPECT_TRUE(Doubles4StepToward(cur, step, target, &changed));
  EXPECT_DOUBLE_EQ(2, cur[1]);
  // Full steps would lead to 9 and -2, so both values are set to their targets, and nothing is
  // left to move.
  EXPECT_FALSE(Doubles4StepToward(cur, step, target, &changed)) << "7 passed by 9, 0 passed by -2";
  EXPECT_DOUBLE_EQ(7, cur[0]);
  EXPECT_DOUBLE_EQ(0, cur[1]);
  EXPECT_FALSE(Doubles4StepToward(cur, step, target, &changed));
  // The flag was true after the first call, so it has to be written on every call and not only
  // when something moves.
  EXPECT_FALSE(changed);

  // A colour whose middle components alone move keeps stepping until both arrive.
  double colour[4] = {10, 0, 0, 255}, colourStep[4] = {0, 50, 100, 0}, colourTarget[4] = {10, 100, 250, 255};
  // Counts the calls that still had something to do. Green goes 50, 100 and blue goes 100, 200,
  // 250, cut from 300; the third call returns false, which leaves 2. The limit of 10 ends the loop
  // if the colour never arrives.
  int frames = 0;
  while (ColorStepToward(colour, colourStep, colourTarget) && frames < 10) ++frames;
  EXPECT_EQ(2, frames);
  EXPECT_DOUBLE_EQ(100, colour[1]);
  EXPECT_DOUBLE_EQ(250, colour[2]);
}

}  // namespace

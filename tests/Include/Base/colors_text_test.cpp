/*
 * Checks the conversion between colour values and their text in both directions, and the small
 * helpers that rearrange digits and bytes. Tables drive the parser and the writer, and the
 * writer's output goes back through the parser to prove that the two agree.
 */
#include "Base/VxColors.h"
#include "support/Support.h"

namespace {

using corvane::test::Narrow;
using corvane::test::U16Eq;

TEST(Colors, FromStrReadsNamesHexAndAlpha) {
  struct Case {
    const char16_t* text;
    // Returned when the text is not recognised, and also the base for "Default(64)": 0xFF123456
    // keeps its lower three bytes and takes alpha 64, giving 0x40123456.
    DWORD defaultColor;
    // From the high byte down the value holds alpha, blue, green and red, while the text puts red
    // first: "#FF8000" becomes 0xFF0080FF.
    DWORD expected;
  } cases[] = {
      {u"Red", 0, 0xFF0000FF},
      {u"red(128)", 0, 0x800000FF},
      {u"Red(0)", 0, 0x000000FF},
      {u"RED(0.5)", 0, 0x000000FF},  // the "." cuts the text: alpha 0
      {u"Red(300)", 0, 0xFF0000FF},
      {u"Red(-4)", 0, 0x000000FF},
      {u"Red(0x80)", 0, 0x000000FF},  // the alpha is decimal
      {u"#FF8000", 0, 0xFF0080FF},
      {u"#80FF8000", 0, 0x800080FF},  // eight digits keep their own alpha
      {u"#F80", 0, 0xFF0088FF},
      {u"#FF8000(128)", 0, 0x800080FF},
      {u"FF8000", 0, 0xFF0080FF},    // two leading hexadecimal digits read as hexadecimal
      {u"Default(64)", 0xFF123456, 0x40123456},
      {u"(64)", 0xFF123456, 0x40123456},
      {u"default", 0x12345678, 0x12345678},
      {u"Transparent", 7, 0},
      {u"Transparent(200)", 7, 0},
      {u"cyan", 0, 0xFFFFFF00},
      {u"zrl", 0, 0xFFB29000},
      {u"ZrLight", 0, 0xFFB29000},
      {u"corvane", 0, 0xFF8A5406},
      {u"corvane-light", 0, 0xFF8A5406},  // cut at "-"
      {u"OrangeRed(255)", 0, 0xFF0045FF},
      {u"xyz", 0x11223344, 0x11223344},
      {u"", 0x11223344, 0x11223344},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, ColorFromStr(c.text, c.defaultColor)) << Narrow(c.text);
  EXPECT_EQ(0x55u, ColorFromStr(nullptr, 0x55));
  EXPECT_EQ(0u, ColorFromName(u"xyz"));
  EXPECT_EQ(0xFFFF0000u, ColorFromName(u"blue", 5));
}

TEST(Colors, ToStrWritesNamesOrHexWithAlpha) {
  struct Case {
    DWORD color;
    const char16_t* text;
  } cases[] = {
      {0xFF00A5FF, u"Orange"}, {0x8000A5FF, u"Orange(128)"}, {0xFF123456, u"#563412"},
      {0x10123456, u"#563412(16)"}, {0x00000000, u"Black(0)"}, {0xFF8A5406, u"Zr"},
  };
  for (const auto& c : cases) {
    WCHAR buffer[VX_COLOR_TEXT_MAX];
    EXPECT_THAT(ColorToStr(c.color, buffer), U16Eq(c.text)) << std::hex << c.color;
    // Every text reads back as the same colour.
    EXPECT_EQ(c.color, ColorFromStr(ColorToStr(c.color, buffer), 0)) << std::hex << c.color;
  }
  WCHAR buffer[VX_COLOR_TEXT_MAX];
  // The lookup ignores alpha, and an opaque named colour comes back as a pointer into the table.
  // Callers must therefore use the returned pointer, not the buffer.
  EXPECT_EQ(ColorName(0x0000A5FF), ColorToStr(0xFF00A5FF, buffer));  // the table's own text
  EXPECT_EQ(nullptr, ColorName(0xFF123456));
}

TEST(Colors, ExpandAndSwapWorkOnTheDigitsAndBytes) {
  EXPECT_EQ(0xFF8800u, ColorExpand12(0xF80));
  EXPECT_EQ(0x112233u, ColorExpand12(0xABC123));  // only the three lowest digits count
  // 0x12 and 0x56 trade places; 0x34 and the alpha 0x80 stay.
  EXPECT_EQ(0x80563412u, ColorSwapRB(0x80123456));
}

}  // namespace

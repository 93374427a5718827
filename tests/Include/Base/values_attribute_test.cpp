#include "Base/VxClock.h"
#include "XML/XMLValue.h"
#include "support/Support.h"

namespace {

using corvane::test::Narrow;
using corvane::test::U16Eq;
using XMLParse::XMLAttribute;

// A fresh attribute held by the test.
struct Attr {
  Attr() { EXPECT_HR(S_OK, XMLAttribute::CreateInstance(&p)); }
  ~Attr() { p->Release(); }
  XMLAttribute* operator->() const { return p; }
  XMLAttribute* p = nullptr;
};

TEST(Values, NewAttributeIsAnEmptyText) {
  EXPECT_HR(E_POINTER, XMLAttribute::CreateInstance(nullptr));
  Attr a;
  EXPECT_EQ(XMLParse::eXAT_Text, a->TypeGet());
  EXPECT_EQ(nullptr, a->TextGet());
  EXPECT_FALSE(a->TextIsCurrent());
  EXPECT_EQ(0, a->IntGet());  // an empty text reads as zero of any kind
  EXPECT_EQ(XMLParse::eXAT_Int, a->TypeGet());
}

TEST(Values, TypedValuesRenderLazilyAndKeepTheirText) {
  Attr a;
  a->IntSet(5);
  EXPECT_FALSE(a->TextIsCurrent());
  EXPECT_THAT(a->TextGet(), U16Eq(u"5"));
  EXPECT_EQ(5.0, a->DoubleValue());
  EXPECT_EQ(XMLParse::eXAT_Double, a->TypeGet());
  EXPECT_THAT(a->TextGet(), U16Eq(u"5"));  // conversion leaves the text
  a->DoubleSet(5.0);
  EXPECT_THAT(a->TextGet(), U16Eq(u"5.0"));

  a->TextSet(u"abc");
  EXPECT_EQ(0, a->IntGet());
  EXPECT_EQ(XMLParse::eXAT_Int, a->TypeGet());
  EXPECT_THAT(a->TextGet(), U16Eq(u"abc"));
}

TEST(Values, RenderingFollowsTheKind) {
  Attr a;
  struct Case {
    void (*store)(XMLAttribute*);
    const char16_t* text;
  } cases[] = {
      {[](XMLAttribute* x) { x->BoolSet(true); }, u"true"},
      {[](XMLAttribute* x) { x->BoolSet(false); }, u"false"},
      {[](XMLAttribute* x) { x->IntSet(-42); }, u"-42"},
      {[](XMLAttribute* x) { x->HexSet(0x1F); }, u"0x0000001F"},
      {[](XMLAttribute* x) { x->Int64Set(-5000000000ll); }, u"-5000000000"},
      {[](XMLAttribute* x) { x->Hex64Set(0xABCull); }, u"0x0000000000000ABC"},
      {[](XMLAttribute* x) { x->MeasureSet(50, eXMU_Percent); }, u"50.000%"},
      {[](XMLAttribute* x) { x->MeasureSet(12.5, eXMU_Pixels); }, u"13px"},
      {[](XMLAttribute* x) { x->MeasureSet(-12.5, eXMU_Points); }, u"-13pt"},
      {[](XMLAttribute* x) { x->MeasureSet(1.234, eXMU_Plain); }, u"1.23"},
      {[](XMLAttribute* x) { x->DoubleSet(1.5); }, u"1.5"},
      {[](XMLAttribute* x) { x->GUIDSet(GUID{0x01234567, 0x89AB, 0xCDEF, {1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}); },
       u"{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {[](XMLAttribute* x) { x->FourCCSet(0x32595559); }, u"YUY2"},
      {[](XMLAttribute* x) { x->ColorSet(0x8000A5FF); }, u"Orange(128)"},
      {[](XMLAttribute* x) { x->DateTimeSet(SYSTEMTIME{2024, 3, 0, 1, 12, 34, 56, 789}); }, u"2024-03-01 12:34:56.789"},
      {[](XMLAttribute* x) { x->DateTimeSet(SYSTEMTIME{0, 0, 0, 0, 7, 5, 0, 0}); }, u"07:05:00"},
  };
  for (const auto& c : cases) {
    c.store(a.p);
    EXPECT_THAT(a->TextGet(), U16Eq(c.text));
    EXPECT_TRUE(a->TextIsCurrent()) << Narrow(c.text);
  }
}

TEST(Values, TextsParseAsEachKind) {
  Attr a;
  struct IntCase {
    const char16_t* text;
    INT value;
  } ints[] = {
      {u"0x1F", 31}, {u"010", 8}, {u"2K", 2000}, {u"3k", 3}, {u"true", 1}, {u"TRUE", 1}, {u"-7M", -7000000},
      {u"0xFFFFFFFF", -1}, {u"4G", static_cast<INT>(4000000000u)},
      {u"5G", 0},  // the suffix overflows 32 bits: a failed conversion, not a wrapped number
      {u"  12", 12}, {u"K", 0},
  };
  for (const auto& c : ints) {
    a->TextSet(c.text);
    EXPECT_EQ(c.value, a->IntGet()) << Narrow(c.text);
    EXPECT_EQ(XMLParse::eXAT_Int, a->TypeGet());
    a->TextSet(c.text);
    a->ConvertTo(XMLParse::eXAT_Hex);
    EXPECT_EQ(static_cast<DWORD>(c.value), a->ValueGet().u) << Narrow(c.text);
  }

  struct Int64Case {
    const char16_t* text;
    LONGLONG value;
  } int64s[] = {{u"2T", 2000000000000ll}, {u"1.5T", 1}, {u"5G", 5000000000ll}, {u"10000000T", 0}};
  for (const auto& c : int64s) {
    a->TextSet(c.text);
    a->ConvertTo(XMLParse::eXAT_Int64);
    EXPECT_EQ(c.value, a->ValueGet().ll) << Narrow(c.text);
  }
  a->TextSet(u"0xFFFFFFFFFFFFFFFF");
  a->ConvertTo(XMLParse::eXAT_Hex64);
  EXPECT_EQ(~0ull, a->ValueGet().ull);

  struct DoubleCase {
    const char16_t* text;
    double value;
  } doubles[] = {{u"50%", 0.5}, {u"true", 1.0}, {u"2.5e2", 250.0}, {u"x", 0.0}, {u"-0.25", -0.25}};
  for (const auto& c : doubles) {
    a->TextSet(c.text);
    EXPECT_EQ(c.value, a->DoubleValue()) << Narrow(c.text);
  }

  struct MeasureCase {
    const char16_t* text;
    double value;
    LONG unit;
  } measures[] = {{u"50%", 50, eXMU_Percent}, {u"12px", 12, eXMU_Pixels},
                  {u"9.5pt", 9.5, eXMU_Points}, {u"3 px", 3, eXMU_Plain}};
  for (const auto& c : measures) {
    a->TextSet(c.text);
    a->ConvertTo(XMLParse::eXAT_Measure);
    EXPECT_EQ(c.value, a->ValueGet().measure.value) << Narrow(c.text);
    EXPECT_EQ(c.unit, a->ValueGet().measure.unit) << Narrow(c.text);
  }

  for (const char16_t* text : {u"yes", u"on", u"2"}) {
    a->TextSet(text);
    EXPECT_TRUE(a->BoolValue()) << Narrow(text);
  }
  for (const char16_t* text : {u"no", u"off", u"-1", u"maybe"}) {
    a->TextSet(text);
    EXPECT_FALSE(a->BoolValue()) << Narrow(text);
  }
  a->TextSet(u"YUY2");
  EXPECT_EQ(0x32595559u, a->FourCCValue());
  a->TextSet(u"#FF8000");
  EXPECT_EQ(0xFF0080FFu, a->ColorValue());
  a->TextSet(u"xyz");
  EXPECT_EQ(0u, a->ColorValue());
}

TEST(Values, GuidTextsNeedAllThirtyTwoDigits) {
  const GUID expected{0x01234567, 0x89AB, 0xCDEF, {1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  for (const char16_t* text : {u"{01234567-89AB-CDEF-0123-456789ABCDEF}", u"0123456789abcdef0123456789ABCDEF",
                               u"0123456789ABCDEF0123456789ABCDEF77"}) {
    EXPECT_TRUE(IsEqualGUID(expected, GUIDFromStr(text))) << Narrow(text);
  }
  EXPECT_TRUE(IsEqualGUID(GUID{}, GUIDFromStr(u"{01234567-89AB-CDEF-0123-456789ABCDE}")));
  EXPECT_TRUE(IsEqualGUID(GUID{}, GUIDFromStr(nullptr)));

  Attr a;
  a->GUIDSet(expected);
  const std::u16string text(a->TextGet());
  a->TextSet(text.c_str());
  a->ConvertTo(XMLParse::eXAT_GUID);
  EXPECT_TRUE(IsEqualGUID(expected, a->ValueGet().guid));
}

TEST(Values, DateTimeTextsReadTimeBackwardsAndDateForwards) {
  struct Case {
    const char16_t* text;
    WORD year, month, day, hour, minute, second, ms;
  } cases[] = {
      {u"2024-03-01 12:34:56.789", 2024, 3, 1, 12, 34, 56, 789},
      {u"01.03.2024 07:05", 2024, 3, 1, 7, 5, 0, 0},
      {u"02/04/2023 1:2:3", 2023, 4, 2, 1, 2, 3, 0},
      {u"10:30", 0, 0, 0, 10, 30, 0, 0},
      {u"10:30:15", 0, 0, 0, 10, 30, 15, 0},
      {u"5", 0, 0, 0, 0, 5, 0, 0},
      {u"30.5", 0, 0, 0, 0, 0, 30, 500},
      {u"1h30m", 0, 0, 0, 1, 30, 0, 0},
      {u"25:00:00", 0, 0, 0, 1, 0, 0, 0},
      {u"abc", 0, 0, 0, 0, 0, 0, 0},
      {u"word 10:30", 0, 0, 0, 10, 30, 0, 0},
  };
  for (const auto& c : cases) {
    SYSTEMTIME t{};
    t.wDayOfWeek = 6;
    EXPECT_HR(S_OK, DateTimeFromStr(c.text, &t));
    const SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(c.year, t.wYear);
    EXPECT_EQ(c.month, t.wMonth);
    EXPECT_EQ(c.day, t.wDay);
    EXPECT_EQ(c.hour, t.wHour);
    EXPECT_EQ(c.minute, t.wMinute);
    EXPECT_EQ(c.second, t.wSecond);
    EXPECT_EQ(c.ms, t.wMilliseconds);
    EXPECT_EQ(6, t.wDayOfWeek);
  }
  SYSTEMTIME t{};
  EXPECT_HR(E_POINTER, DateTimeFromStr(nullptr, &t));
  EXPECT_HR(E_POINTER, DateTimeFromStr(u"5", nullptr));

  Attr a;
  a->TextSet(u"2024-03-01 12:34:56.789");
  a->ChangeType(XMLParse::eXAT_DateTime);
  a->DateTimeSet(a->ValueGet().time);
  EXPECT_THAT(a->TextGet(), U16Eq(u"2024-03-01 12:34:56.789"));
}

// The module clock held at a time the test sets.
class ValuesClock : public ::testing::Test {
 protected:
  void SetUp() override { VzUzaroModule().FixedTimeSet(100 * VX_TIME_SECOND); }
  void TearDown() override { VzUzaroModule().FixedTimeSet(VX_TIME_NONE); }
};

TEST_F(ValuesClock, ElapsedRendersTheAgeOnEveryRead) {
  Attr a;
  EXPECT_EQ(100 * VX_TIME_SECOND, a->TimeStampGet());
  a->TextSet(u"gone");
  EXPECT_EQ(99 * VX_TIME_SECOND, a->ElapsedSet(-VX_TIME_SECOND));
  EXPECT_EQ(XMLParse::eXAT_Elapsed, a->TypeGet());
  EXPECT_THAT(a->TextGet(), U16Eq(u"1.0"));
  VzUzaroModule().FixedTimeSet(101 * VX_TIME_SECOND + VX_TIME_SECOND / 2);
  EXPECT_THAT(a->TextGet(), U16Eq(u"2.5"));
  EXPECT_EQ(2, a->IntGet());
  EXPECT_EQ(XMLParse::eXAT_Elapsed, a->TypeGet());  // reading as a kind keeps the elapsed type
  VzUzaroModule().FixedTimeSet(109 * VX_TIME_SECOND);
  EXPECT_EQ(10, a->IntGet());

  a->IntSet(3);  // typed stores keep the stamp; Reset takes a new one
  EXPECT_EQ(99 * VX_TIME_SECOND, a->TimeStampGet());
  a->Reset();
  EXPECT_EQ(109 * VX_TIME_SECOND, a->TimeStampGet());
  EXPECT_EQ(XMLParse::eXAT_Text, a->TypeGet());
  EXPECT_EQ(nullptr, a->TextGet());
}

TEST(Values, BstrTextKeepsEmbeddedZeros) {
  Attr a;
  const char16_t raw[] = {u'a', 0, u'b'};
  BSTR text = SysAllocStringLen(raw, 3);
  a->TextSetBstr(text);
  SysFreeString(text);
  EXPECT_EQ(3u, SysStringLen(a->TextGet()));
  EXPECT_EQ(u'b', a->TextGet()[2]);
  a->TextSet(u"");
  EXPECT_EQ(nullptr, a->TextGet());
  EXPECT_TRUE(a->TextIsCurrent());
}

TEST(Values, DoubleToStrTrimsZerosWithDefaultOrManyDecimals) {
  struct Case {
    double value;
    INT decimals;
    const char16_t* text;
  } cases[] = {
      {1.5, -1, u"1.5"},     {2.0, -1, u"2.0"},     {-1.0, 3, u"-1.0"},  {0.125, 3, u"0.125"},
      {2.5, 3, u"2.5"},      {1.5, 2, u"1.50"},     {1.0, 0, u"1"},      {100.0, 3, u"100.0"},
      {0.1234567, -1, u"0.123457"}, {1e20, -1, u"100000000000000000000.0"},
  };
  for (const auto& c : cases) {
    WCHAR buffer[XML_VALUE_TEXT_MAX];
    EXPECT_THAT(DoubleToStr(c.value, buffer, c.decimals), U16Eq(c.text)) << c.value << " " << c.decimals;
  }
  WCHAR big[XML_VALUE_TEXT_MAX];
  // The longest "%f" fits: a sign, 309 digits, the point and the one zero kept.
  EXPECT_EQ(312u, wcslen(DoubleToStr(-1.7976931348623157e308, big)));
  EXPECT_THAT(big + 308, U16Eq(u"68.0"));
}

}  // namespace

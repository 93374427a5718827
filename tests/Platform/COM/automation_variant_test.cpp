// VARIANT clear/copy rules and VariantChangeType conversions.
#include <atomic>
#include <charconv>
#include <string>
#include <vector>

#include "com/refcounted.h"
#include "objbase.h"
#include "support/Support.h"

using corvane::test::Narrow;
using corvane::test::U16Eq;

namespace {

// A counted object that can also answer for IDispatch.
class Counted : public CRefCounted<Counted, IDispatch> {
 public:
  // With the default, the object refuses IDispatch although it derives from it, which lets a test
  // see a failing query.
  explicit Counted(bool dispatch = false) : dispatch_(dispatch) {}
  void FinalRelease() override {}  // lives on the test's stack
  // Objects to IDispatch alone, and just when the flag is off; S_OK for other identifiers means no
  // objection.
  HRESULT QueryRefuse(REFIID riid) override { return riid == IID_IDispatch && !dispatch_ ? E_NOINTERFACE : S_OK; }
  // This and the three methods below are stubs, since the tests count references and query
  // interfaces but never invoke.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 private:
  bool dispatch_;
};

// VariantInit sets just the type, so the value is zeroed through its 8-byte member; a string or
// interface not filled in afterwards is null.
VARIANT Make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.llVal = 0;
  return v;
}
VARIANT I4(LONG x) {
  VARIANT v = Make(VT_I4);
  v.lVal = x;
  return v;
}
VARIANT I8(LONGLONG x) {
  VARIANT v = Make(VT_I8);
  v.llVal = x;
  return v;
}
VARIANT UI4(ULONG x) {
  VARIANT v = Make(VT_UI4);
  v.ulVal = x;
  return v;
}
// The type is a parameter because a date is stored as a double too, so Date can reuse this with
// another tag.
VARIANT R8(double x, VARTYPE vt = VT_R8) {
  VARIANT v = Make(vt);
  v.dblVal = x;
  return v;
}
VARIANT R4(float x) {
  VARIANT v = Make(VT_R4);
  v.fltVal = x;
  return v;
}
VARIANT Date(double x) { return R8(x, VT_DATE); }
// Takes ten-thousandths, the unit of a currency value: 25000 stands for 2.5.
VARIANT Cy(LONGLONG units) {
  VARIANT v = Make(VT_CY);
  v.cyVal.int64 = units;
  return v;
}
VARIANT Bool(bool b) {
  VARIANT v = Make(VT_BOOL);
  // VARIANT_TRUE is -1, not 1, hence the BOOL:-1 in the tables.
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
// The variant owns the new string and has to be cleared; for table rows RunConversions does it.
VARIANT Str(const char16_t* s) {
  VARIANT v = Make(VT_BSTR);
  v.bstrVal = SysAllocString(s);
  return v;
}
VARIANT Error(SCODE sc) {
  VARIANT v = Make(VT_ERROR);
  v.scode = sc;
  return v;
}

// "TYPE:value" of a variant (numbers in their shortest exact form), for comparing results in tables.
std::string Describe(const VARIANT& v) {
  char buf[64];
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    // The cast makes the byte signed even where plain char is unsigned, so -128 does not print as
    // 128.
    case VT_I1: return "I1:" + std::to_string(static_cast<int>(static_cast<int8_t>(v.cVal)));
    case VT_UI1: return "UI1:" + std::to_string(v.bVal);
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_INT: return "INT:" + std::to_string(v.intVal);
    case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
    case VT_UINT: return "UINT:" + std::to_string(v.uintVal);
    case VT_I8: return "I8:" + std::to_string(v.llVal);
    case VT_UI8: return "UI8:" + std::to_string(v.ullVal);
    // to_chars writes no terminator; the string is built from the range up to the returned end.
    case VT_R4: return "R4:" + std::string(buf, std::to_chars(buf, buf + sizeof buf, v.fltVal).ptr);
    case VT_R8: return "R8:" + std::string(buf, std::to_chars(buf, buf + sizeof buf, v.dblVal).ptr);
    case VT_DATE: return "DATE:" + std::string(buf, std::to_chars(buf, buf + sizeof buf, v.date).ptr);
    case VT_CY: return "CY:" + std::to_string(v.cyVal.int64);
    case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    case VT_ERROR: return "ERROR:" + std::to_string(v.scode);
    // The length comes from the string's own prefix, so embedded zeros survive and a null string
    // reads as empty.
    case VT_BSTR: return "BSTR:" + Narrow(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
    default: return "vt " + std::to_string(v.vt);
  }
}

// One row of a conversion table: source, target type, flags, and the outcome. Rows that must fail
// carry a null expected text, which is never read.
struct Conversion {
  VARIANT from;
  VARTYPE to;
  USHORT flags;
  HRESULT hr;
  const char* expected;  // result on success
};

// The variants are copied bit by bit into the table, so a string has several pointers to it but
// one owner: the copy cleared at the end of its turn. A row can therefore be used once.
void RunConversions(std::vector<Conversion> table) {
  for (Conversion& c : table) {
    // Taken before the call so that messages can name the source whatever happens to it.
    const std::string source = Describe(c.from);
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = VariantChangeType(&out, &c.from, c.flags, c.to);
    EXPECT_HR(c.hr, hr) << source << " -> vt " << c.to;
    // Both must have succeeded, since a row that expects failure has no text to compare with.
    if (SUCCEEDED(hr) && SUCCEEDED(c.hr)) {
      EXPECT_EQ(c.expected, Describe(out)) << source << " -> vt " << c.to;
    }
    if (FAILED(hr)) {
      // out was just initialised as empty, and a failing call may not have touched it.
      EXPECT_EQ(VT_EMPTY, out.vt) << "a failed conversion leaves the destination alone";
    }
    // The result may own a string, and so may the source.
    VariantClear(&out);
    VariantClear(&c.from);
  }
}

TEST(ComVariant, IntegerToTextAndTextToDouble) {
  VARIANT v = I4(5), out;
  VariantInit(&out);
  ASSERT_HR(S_OK, VariantChangeType(&out, &v, 0, VT_BSTR));
  ASSERT_EQ(VT_BSTR, out.vt);
  EXPECT_THAT(out.bstrVal, U16Eq(u"5"));
  VariantClear(&out);

  VARIANT s = Str(u"1.5");
  ASSERT_HR(S_OK, VariantChangeType(&out, &s, 0, VT_R8));
  ASSERT_EQ(VT_R8, out.vt);
  EXPECT_EQ(1.5, out.dblVal);
  VariantClear(&s);
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -3.5 gives -4. Currency follows
// the same rule, but 15001 is 1.5001, just over the half, and gives 2.
TEST(ComVariant, NumbersRoundHalfToEvenAndOverflowOutsideTheRange) {
  // The range is checked after rounding: 2147483647.5 becomes 2^31 and overflows, while
  // -2147483648.5 becomes -2^31 and fits. Negative values overflow in unsigned types instead of
  // wrapping, and NaN counts as overflow. To currency, 1.23456 is scaled to 12345.6 and rounded to
  // 12346.
  RunConversions({
      {R8(2.5), VT_I4, 0, S_OK, "I4:2"},
      {R8(3.5), VT_I4, 0, S_OK, "I4:4"},
      {R8(-2.5), VT_I4, 0, S_OK, "I4:-2"},
      {R8(-3.5), VT_I2, 0, S_OK, "I2:-4"},
      {R8(2.6), VT_UI1, 0, S_OK, "UI1:3"},
      {R8(-0.5), VT_I4, 0, S_OK, "I4:0"},
      {R4(1.5f), VT_I8, 0, S_OK, "I8:2"},
      {Date(1.5), VT_I4, 0, S_OK, "I4:2"},
      {Cy(25000), VT_I4, 0, S_OK, "I4:2"},   // 2.5
      {Cy(-35000), VT_I4, 0, S_OK, "I4:-4"},  // -3.5
      {Cy(15001), VT_I4, 0, S_OK, "I4:2"},
      {I4(300), VT_UI1, 0, DISP_E_OVERFLOW, nullptr},
      {I4(255), VT_UI1, 0, S_OK, "UI1:255"},
      {I4(-1), VT_UI4, 0, DISP_E_OVERFLOW, nullptr},
      {I4(-129), VT_I1, 0, DISP_E_OVERFLOW, nullptr},
      {I4(-128), VT_I1, 0, S_OK, "I1:-128"},
      {I8(2147483648LL), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
      {I8(2147483648LL), VT_UINT, 0, S_OK, "UINT:2147483648"},
      {UI4(0xFFFFFFFFu), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
      {UI4(0xFFFFFFFFu), VT_INT, 0, DISP_E_OVERFLOW, nullptr},
      {I8(-1), VT_UI8, 0, DISP_E_OVERFLOW, nullptr},
      {R8(2147483647.5), VT_I4, 0, DISP_E_OVERFLOW, nullptr},  // rounds to 2^31
      {R8(-2147483648.5), VT_I4, 0, S_OK, "I4:-2147483648"},
      {R8(1e300), VT_R4, 0, DISP_E_OVERFLOW, nullptr},
      {R8(1e300), VT_I8, 0, DISP_E_OVERFLOW, nullptr},
      {R8(0.0 / 0.0), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
      {I4(7), VT_R4, 0, S_OK, "R4:7"},
      {I4(-3), VT_CY, 0, S_OK, "CY:-30000"},
      {R8(1.23456), VT_CY, 0, S_OK, "CY:12346"},
      {R8(1e16), VT_CY, 0, DISP_E_OVERFLOW, nullptr},
      {Cy(15000), VT_R8, 0, S_OK, "R8:1.5"},
      {I4(45000), VT_DATE, 0, S_OK, "DATE:45000"},
      {R8(1e7), VT_DATE, 0, DISP_E_OVERFLOW, nullptr},
  });
}

// The whole text must be one number. Blanks around it, a sign, an exponent and a missing leading
// digit are accepted; trailing letters, a comma, a bare sign or an unfinished exponent are a type
// mismatch.
TEST(ComVariant, TextParsesInvariantNumbers) {
  // 9007199254740993 is 2^53 + 1, which a double would turn into ...992, so integer text needs its
  // own path. Too large a value is an overflow, but one too small, 1e-400, becomes 0. Empty text
  // is a mismatch, unlike an empty variant, which converts to 0.
  RunConversions({
      {Str(u"2.5"), VT_I4, 0, S_OK, "I4:2"},
      {Str(u" 42 "), VT_I4, 0, S_OK, "I4:42"},
      {Str(u"+7"), VT_I2, 0, S_OK, "I2:7"},
      {Str(u"-7"), VT_I2, 0, S_OK, "I2:-7"},
      {Str(u"1e3"), VT_I4, 0, S_OK, "I4:1000"},
      {Str(u".5"), VT_R8, 0, S_OK, "R8:0.5"},
      {Str(u"-1.25E-2"), VT_R8, 0, S_OK, "R8:-0.0125"},
      {Str(u"18446744073709551615"), VT_UI8, 0, S_OK, "UI8:18446744073709551615"},
      {Str(u"9007199254740993"), VT_I8, 0, S_OK, "I8:9007199254740993"},  // exact, not through a double
      {Str(u"99999999999"), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
      {Str(u"1e400"), VT_R8, 0, DISP_E_OVERFLOW, nullptr},
      {Str(u"1e-400"), VT_R8, 0, S_OK, "R8:0"},
      {Str(u"1.5"), VT_CY, 0, S_OK, "CY:15000"},
      {Str(u"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u"12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u"1,5"), VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u"1e"), VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u"inf"), VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u"-"), VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
  });
}

// Fifteen digits hide binary noise: 0.1 + 0.2 would need seventeen to be exact but prints as 0.3.
// The float 0.1f is likewise 0.1 and does not show the digits it has as a double.
TEST(ComVariant, NumbersToTextUseTheShortestFormWithFifteenDigits) {
  // Plain notation ends at fifteen digits, so 123456789012345 stays plain while 1e15 becomes
  // 1E+15; on the small side 0.0001 is plain and 1e-5 is 1E-05, with at least two exponent digits.
  // Negative zero loses its sign. The smallest I8 is written as a subtraction because its
  // magnitude does not fit a signed literal.
  RunConversions({
      {I4(-5), VT_BSTR, 0, S_OK, "BSTR:-5"},
      {I8(-9223372036854775807LL - 1), VT_BSTR, 0, S_OK, "BSTR:-9223372036854775808"},
      {UI4(4000000000u), VT_BSTR, 0, S_OK, "BSTR:4000000000"},
      {R8(1.5), VT_BSTR, 0, S_OK, "BSTR:1.5"},
      {R8(0.1), VT_BSTR, 0, S_OK, "BSTR:0.1"},
      {R8(0.1 + 0.2), VT_BSTR, 0, S_OK, "BSTR:0.3"},
      {R8(1.0 / 3), VT_BSTR, 0, S_OK, "BSTR:0.333333333333333"},
      {R8(-2.0), VT_BSTR, 0, S_OK, "BSTR:-2"},
      {R8(-0.0), VT_BSTR, 0, S_OK, "BSTR:0"},
      {R8(1e20), VT_BSTR, 0, S_OK, "BSTR:1E+20"},
      {R8(1e15), VT_BSTR, 0, S_OK, "BSTR:1E+15"},
      {R8(123456789012345.0), VT_BSTR, 0, S_OK, "BSTR:123456789012345"},
      {R8(1e-5), VT_BSTR, 0, S_OK, "BSTR:1E-05"},
      {R8(0.0001), VT_BSTR, 0, S_OK, "BSTR:0.0001"},
      {R8(1.5e-300), VT_BSTR, 0, S_OK, "BSTR:1.5E-300"},
      {R4(0.1f), VT_BSTR, 0, S_OK, "BSTR:0.1"},
      {Cy(15000), VT_BSTR, 0, S_OK, "BSTR:1.5"},
      {Cy(-1), VT_BSTR, 0, S_OK, "BSTR:-0.0001"},
      {Cy(20000), VT_BSTR, 0, S_OK, "BSTR:2"},
  });
}

// True is -1 in numbers and, by default, in text; VARIANT_ALPHABOOL selects the words. In a UI1 it
// becomes 255, all bits set, where an ordinary -1 to an unsigned type overflows.
TEST(ComVariant, BoolConversions) {
  // Towards bool the test is nonzero without rounding: 0.1 and a currency of 0.0001 are true
  // although both would round to the integer 0. Text may be one of the two words in any case or a
  // number, so yes is a mismatch.
  RunConversions({
      {Bool(true), VT_BSTR, 0, S_OK, "BSTR:-1"},
      {Bool(false), VT_BSTR, 0, S_OK, "BSTR:0"},
      {Bool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "BSTR:True"},
      {Bool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "BSTR:False"},
      {Bool(true), VT_I4, 0, S_OK, "I4:-1"},
      {Bool(true), VT_UI1, 0, S_OK, "UI1:255"},
      {Bool(true), VT_R8, 0, S_OK, "R8:-1"},
      {Bool(true), VT_CY, 0, S_OK, "CY:-10000"},
      {I4(0), VT_BOOL, 0, S_OK, "BOOL:0"},
      {I4(2), VT_BOOL, 0, S_OK, "BOOL:-1"},
      {R8(0.1), VT_BOOL, 0, S_OK, "BOOL:-1"},
      {Cy(1), VT_BOOL, 0, S_OK, "BOOL:-1"},
      {Str(u"TRUE"), VT_BOOL, 0, S_OK, "BOOL:-1"},
      {Str(u"false"), VT_BOOL, 0, S_OK, "BOOL:0"},
      {Str(u"2"), VT_BOOL, 0, S_OK, "BOOL:-1"},
      {Str(u"0.0"), VT_BOOL, 0, S_OK, "BOOL:0"},
      {Str(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, nullptr},
  });
}

// Empty acts as zero, false or empty text. Null has no value to give, so it converts just to empty
// and to itself, and an error code likewise stays an error code; the number shown is
// DISP_E_PARAMNOTFOUND, 0x80020004, as a signed value.
TEST(ComVariant, EmptyNullAndErrorConversions) {
  // Two refusals are told apart: a known type without a conversion, such as VT_DECIMAL here, is a
  // mismatch, while an unknown type number or a by-reference target is a bad type.
  RunConversions({
      {Make(VT_NULL), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Make(VT_NULL), VT_BSTR, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Make(VT_NULL), VT_BOOL, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Make(VT_NULL), VT_EMPTY, 0, S_OK, "EMPTY"},
      {Make(VT_NULL), VT_NULL, 0, S_OK, "NULL"},
      {Make(VT_EMPTY), VT_I4, 0, S_OK, "I4:0"},
      {Make(VT_EMPTY), VT_BSTR, 0, S_OK, "BSTR:"},
      {Make(VT_EMPTY), VT_BOOL, 0, S_OK, "BOOL:0"},
      {Make(VT_EMPTY), VT_R8, 0, S_OK, "R8:0"},
      {Make(VT_EMPTY), VT_NULL, 0, S_OK, "NULL"},
      {I4(3), VT_NULL, 0, DISP_E_TYPEMISMATCH, nullptr},
      {I4(3), VT_EMPTY, 0, S_OK, "EMPTY"},
      {Str(u"x"), VT_EMPTY, 0, S_OK, "EMPTY"},
      {Error(DISP_E_PARAMNOTFOUND), VT_ERROR, 0, S_OK, "ERROR:-2147352572"},
      {Error(DISP_E_PARAMNOTFOUND), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Error(DISP_E_PARAMNOTFOUND), VT_BSTR, 0, DISP_E_TYPEMISMATCH, nullptr},
      {I4(1), VT_ERROR, 0, DISP_E_TYPEMISMATCH, nullptr},
      {I4(1), VT_DECIMAL, 0, DISP_E_TYPEMISMATCH, nullptr},
      {I4(1), static_cast<VARTYPE>(15), 0, DISP_E_BADVARTYPE, nullptr},
      {I4(1), VT_I4 | VT_BYREF, 0, DISP_E_BADVARTYPE, nullptr},
  });
}

// A date counts days from 12/30/1899, with the time of day as its fraction. Day 0 prints the time
// alone, and a midnight prints the date alone. The fraction of a negative date still runs forward:
// -1.25 is one day back, then 06:00.
TEST(ComVariant, DatesUseOneInvariantTextForm) {
  // Days 60 and 61 are February 28 and March 1, as 1900 had no leap day. The rows for the years
  // 100 and 9999 are the ends of the range. Text needs a day that exists, a four-digit year and a
  // 24-hour clock; seconds may be left out, and a plain number is not a date.
  RunConversions({
      {Date(0), VT_BSTR, 0, S_OK, "BSTR:00:00:00"},
      {Date(2), VT_BSTR, 0, S_OK, "BSTR:01/01/1900"},
      {Date(0.75), VT_BSTR, 0, S_OK, "BSTR:18:00:00"},
      {Date(45000.5), VT_BSTR, 0, S_OK, "BSTR:03/15/2023 12:00:00"},
      {Date(45000 + 0.99999999), VT_BSTR, 0, S_OK, "BSTR:03/16/2023"},  // rounds to the next day
      {Date(-1.25), VT_BSTR, 0, S_OK, "BSTR:12/29/1899 06:00:00"},
      {Date(60.0), VT_BSTR, 0, S_OK, "BSTR:02/28/1900"},
      {Date(61.0), VT_BSTR, 0, S_OK, "BSTR:03/01/1900"},
      {Date(2958465.0), VT_BSTR, 0, S_OK, "BSTR:12/31/9999"},
      {Date(-657434.0), VT_BSTR, 0, S_OK, "BSTR:01/01/0100"},
      {Str(u"03/15/2023 12:00:00"), VT_DATE, 0, S_OK, "DATE:45000.5"},
      {Str(u"3/15/2023"), VT_DATE, 0, S_OK, "DATE:45000"},
      {Str(u"12/29/1899 06:00:00"), VT_DATE, 0, S_OK, "DATE:-1.25"},
      {Str(u"18:00"), VT_DATE, 0, S_OK, "DATE:0.75"},
      {Str(u"02/29/2024"), VT_DATE, 0, S_OK, "DATE:45351"},
      {Str(u"02/29/2023"), VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u"13/01/2023"), VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u"01/01/23"), VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u"24:00:00"), VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u"12:00:00 PM"), VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Str(u"1.5"), VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr},
      {Bool(true), VT_DATE, 0, S_OK, "DATE:-1"},
      {Date(45000.5), VT_R8, 0, S_OK, "R8:45000.5"},
  });
  // Every second of a day survives the round trip through text.
  for (int s = 0; s < 86400; s += 7) {
    // The times are whole seconds because the text form has nothing finer.
    VARIANT d = Date(44000 + s / 86400.0), text, back;
    VariantInit(&text);
    VariantInit(&back);
    ASSERT_HR(S_OK, VariantChangeType(&text, &d, 0, VT_BSTR));
    ASSERT_HR(S_OK, VariantChangeType(&back, &text, 0, VT_DATE));
    // 1e-9 of a day is under a tenth of a millisecond: room for the rounding of the division, but
    // far less than one second of error.
    EXPECT_NEAR(d.date, back.date, 1e-9) << Describe(text);
    VariantClear(&text);
  }
}

TEST(ComVariant, ChangeTypeInPlaceReplacesTheSourceOnlyOnSuccess) {
  VARIANT v = Str(u"12");
  // Source and destination are the same variant, so the text must be read before it is freed.
  ASSERT_HR(S_OK, VariantChangeType(&v, &v, 0, VT_I4));
  EXPECT_EQ("I4:12", Describe(v));
  ASSERT_HR(S_OK, VariantChangeType(&v, &v, 0, VT_BSTR));
  EXPECT_EQ("BSTR:12", Describe(v));
  ASSERT_HR(S_OK, VariantChangeType(&v, &v, 0, VT_BSTR));  // same type: a copy
  EXPECT_EQ("BSTR:12", Describe(v));

  VARIANT bad = Str(u"x");
  EXPECT_HR(DISP_E_TYPEMISMATCH, VariantChangeType(&bad, &bad, 0, VT_I4));
  // After the failure the variant must still own its text, which the next conversion uses as a
  // source.
  EXPECT_EQ("BSTR:x", Describe(bad));

  // The old destination is cleared only when the conversion succeeded.
  Counted obj;
  VARIANT dest = Make(VT_UNKNOWN);
  dest.punkVal = &obj;
  // The reference that dest owns; with the object's initial one the count is 2.
  obj.AddRef();
  // Still 2 afterwards: releasing the old value before the text was parsed would lose it for
  // nothing.
  EXPECT_HR(DISP_E_TYPEMISMATCH, VariantChangeType(&dest, &bad, 0, VT_I4));
  EXPECT_EQ(2u, obj.Refs());
  VARIANT five = I4(5);
  // Now the conversion works, so the interface is released, 2 to 1, and the string takes its
  // place.
  ASSERT_HR(S_OK, VariantChangeType(&dest, &five, 0, VT_BSTR));
  EXPECT_EQ(1u, obj.Refs());
  EXPECT_EQ("BSTR:5", Describe(dest));
  VariantClear(&dest);
  VariantClear(&bad);
  VariantClear(&v);
}

TEST(ComVariant, ChangeTypeReadsThroughAReference) {
  LONG value = 42;
  // A by-reference variant points at the caller's variable and owns nothing, so it needs no
  // clearing.
  VARIANT ref = Make(VT_I4 | VT_BYREF);
  ref.plVal = &value;
  VARIANT out;
  VariantInit(&out);
  ASSERT_HR(S_OK, VariantChangeType(&out, &ref, 0, VT_BSTR));
  EXPECT_EQ("BSTR:42", Describe(out));
  // Even with the same base type the result is a plain value, not another reference.
  ASSERT_HR(S_OK, VariantChangeType(&out, &ref, 0, VT_I4));
  EXPECT_EQ("I4:42", Describe(out));

  VARIANT inner = Str(u"2.5");
  // Here the reference leads to a whole variant, whose text is then parsed as if passed directly.
  VARIANT vref = Make(VT_VARIANT | VT_BYREF);
  vref.pvarVal = &inner;
  ASSERT_HR(S_OK, VariantChangeType(&out, &vref, 0, VT_R8));
  EXPECT_EQ("R8:2.5", Describe(out));
  VariantClear(&inner);
}

TEST(ComVariant, InterfacesConvertByQueryInterfaceOnly) {
  Counted both(true), plain(false);
  VARIANT unk = Make(VT_UNKNOWN), out;
  // Borrowed without AddRef, so unk must not be cleared; the count starts at 1.
  unk.punkVal = &both;
  VariantInit(&out);
  // The query adds the reference that out owns, 1 to 2.
  ASSERT_HR(S_OK, VariantChangeType(&out, &unk, 0, VT_DISPATCH));
  EXPECT_EQ(VT_DISPATCH, out.vt);
  EXPECT_EQ(static_cast<IDispatch*>(&both), out.pdispVal);
  EXPECT_EQ(2u, both.Refs());
  // In place, the new reference is taken and the old one dropped, which leaves the count at 2.
  ASSERT_HR(S_OK, VariantChangeType(&out, &out, 0, VT_UNKNOWN));
  EXPECT_EQ(VT_UNKNOWN, out.vt);
  EXPECT_EQ(2u, both.Refs());
  ASSERT_HR(S_OK, VariantClear(&out));
  EXPECT_EQ(1u, both.Refs());

  unk.punkVal = &plain;
  // The object's own refusal comes back unchanged, whereas text and numbers are a mismatch without
  // any query being possible.
  EXPECT_HR(E_NOINTERFACE, VariantChangeType(&out, &unk, 0, VT_DISPATCH));
  EXPECT_HR(DISP_E_TYPEMISMATCH, VariantChangeType(&out, &unk, 0, VT_BSTR));
  EXPECT_HR(DISP_E_TYPEMISMATCH, VariantChangeType(&out, &unk, 0, VT_I4));
  EXPECT_EQ(1u, plain.Refs());

  // A null interface has nothing to query; it converts to a null of the other type.
  VARIANT none = Make(VT_DISPATCH);
  none.pdispVal = nullptr;
  ASSERT_HR(S_OK, VariantChangeType(&out, &none, 0, VT_UNKNOWN));
  EXPECT_EQ(VT_UNKNOWN, out.vt);
  EXPECT_EQ(nullptr, out.punkVal);
  VARIANT five = I4(5);
  EXPECT_HR(DISP_E_TYPEMISMATCH, VariantChangeType(&out, &five, 0, VT_UNKNOWN));
}

TEST(ComVariant, ClearFreesOwnedValuesButNotReferences) {
  Counted obj;
  VARIANT v = Make(VT_UNKNOWN);
  v.punkVal = &obj;
  obj.AddRef();
  ASSERT_HR(S_OK, VariantClear(&v));
  EXPECT_EQ(VT_EMPTY, v.vt);
  EXPECT_EQ(1u, obj.Refs());

  IUnknown* p = &obj;
  VARIANT ref = Make(VT_UNKNOWN | VT_BYREF);
  // Clearing a reference just forgets the pointer. Releasing through it would take the object's
  // last count, which the test still holds.
  ref.ppunkVal = &p;
  ASSERT_HR(S_OK, VariantClear(&ref));
  EXPECT_EQ(VT_EMPTY, ref.vt);
  EXPECT_EQ(1u, obj.Refs());

  VARIANT bad = Make(static_cast<VARTYPE>(15));
  EXPECT_HR(DISP_E_BADVARTYPE, VariantClear(&bad));
  // A refused clear leaves the type as it was, so the variant is not mistaken for an empty one.
  EXPECT_EQ(15, bad.vt);
  // The array flag needs a valid element type, and empty is none.
  VARIANT badArray = Make(VT_ARRAY | VT_EMPTY);
  EXPECT_HR(DISP_E_BADVARTYPE, VariantClear(&badArray));
  EXPECT_HR(E_INVALIDARG, VariantClear(nullptr));
}

TEST(ComVariant, CopyIsDeep) {
  Counted obj;
  VARIANT src = Make(VT_UNKNOWN), dest;
  src.punkVal = &obj;
  // The counts from here: 1 for the object itself, 2 with src, 3 once dest has its copy.
  obj.AddRef();
  VariantInit(&dest);
  ASSERT_HR(S_OK, VariantCopy(&dest, &src));
  EXPECT_EQ(&obj, dest.punkVal);
  EXPECT_EQ(3u, obj.Refs());

  // Copying over dest releases what it held.
  VARIANT text = Make(VT_BSTR);
  // SysAllocString would stop at the embedded zero; with an explicit length the copy has to keep
  // all three characters.
  text.bstrVal = SysAllocStringLen(u"a\0b", 3);
  ASSERT_HR(S_OK, VariantCopy(&dest, &text));
  // Back from 3 to 2, as dest gave up the interface for the string.
  EXPECT_EQ(2u, obj.Refs());
  ASSERT_EQ(VT_BSTR, dest.vt);
  EXPECT_NE(text.bstrVal, dest.bstrVal);
  EXPECT_EQ(std::u16string_view(u"a\0b", 3), std::u16string_view(dest.bstrVal, SysStringLen(dest.bstrVal)));

  // Copying onto itself must not free the string first and then read it.
  ASSERT_HR(S_OK, VariantCopy(&dest, &dest));
  EXPECT_EQ(VT_BSTR, dest.vt);

  VARIANT nullText = Make(VT_BSTR);
  nullText.bstrVal = nullptr;
  // A null string stays null and is not turned into an allocated empty one.
  ASSERT_HR(S_OK, VariantCopy(&dest, &nullText));
  EXPECT_EQ(VT_BSTR, dest.vt);
  EXPECT_EQ(nullptr, dest.bstrVal);

  SAFEARRAY* sa = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  LONG i = 1;
  // The array takes its own reference for element 1, 2 to 3; element 0 stays null.
  ASSERT_HR(S_OK, SafeArrayPutElement(sa, &i, &obj));
  VARIANT arr = Make(VT_ARRAY | VT_UNKNOWN);
  arr.parray = sa;
  // A new array with a reference of its own for the element, 3 to 4.
  ASSERT_HR(S_OK, VariantCopy(&dest, &arr));
  EXPECT_NE(sa, dest.parray);
  EXPECT_EQ(4u, obj.Refs());
  // Clearing an array variant destroys the array and releases its elements, so the two clears
  // bring 4 back to 2.
  ASSERT_HR(S_OK, VariantClear(&dest));
  ASSERT_HR(S_OK, VariantClear(&arr));
  EXPECT_EQ(2u, obj.Refs());

  VARIANT bad = Make(static_cast<VARTYPE>(15));
  EXPECT_HR(DISP_E_BADVARTYPE, VariantCopy(&dest, &bad));
  VariantClear(&text);
  VariantClear(&src);
  EXPECT_EQ(1u, obj.Refs());
}

TEST(ComVariant, CopyIndFollowsOneReference) {
  BSTR text = SysAllocString(u"ref");
  VARIANT ref = Make(VT_BSTR | VT_BYREF), out;
  ref.pbstrVal = &text;
  VariantInit(&out);
  // out gets a string of its own, and text remains the caller's to free at the end.
  ASSERT_HR(S_OK, VariantCopyInd(&out, &ref));
  ASSERT_EQ(VT_BSTR, out.vt);
  EXPECT_NE(text, out.bstrVal);
  EXPECT_THAT(out.bstrVal, U16Eq(u"ref"));
  VariantClear(&out);

  double d = 2.25;
  VARIANT dref = Make(VT_R8 | VT_BYREF);
  dref.pdblVal = &d;
  // The double must be fetched through the pointer before the variant that holds the pointer is
  // overwritten.
  ASSERT_HR(S_OK, VariantCopyInd(&dref, &dref));  // in place
  EXPECT_EQ("R8:2.25", Describe(dref));

  VARIANT inner = I4(9);
  VARIANT vref = Make(VT_VARIANT | VT_BYREF);
  vref.pvarVal = &inner;
  ASSERT_HR(S_OK, VariantCopyInd(&out, &vref));
  EXPECT_EQ("I4:9", Describe(out));

  // Points to a variant that is itself a reference to a variant; a second step of that kind is
  // refused.
  VARIANT refToRef = Make(VT_VARIANT | VT_BYREF);
  refToRef.pvarVal = &vref;
  EXPECT_HR(E_INVALIDARG, VariantCopyInd(&out, &refToRef));

  VARIANT plain = I4(3);
  // Without a reference it works as an ordinary copy.
  ASSERT_HR(S_OK, VariantCopyInd(&out, &plain));
  EXPECT_EQ("I4:3", Describe(out));
  SysFreeString(text);
}

// The direct functions follow the same rules as the tables above: blanks, exact limits, any letter
// case for the words, and halves to even.
TEST(ComVariant, SingleConversionCalls) {
  LONG l = 0;
  EXPECT_HR(S_OK, VarI4FromStr(u"  -12 ", LOCALE_USER_DEFAULT, 0, &l));
  EXPECT_EQ(-12, l);
  // 2^31, one above the largest LONG.
  EXPECT_HR(DISP_E_OVERFLOW, VarI4FromStr(u"2147483648", LOCALE_USER_DEFAULT, 0, &l));
  // Missing text counts as text that does not parse; a missing place for the result is an invalid
  // argument.
  EXPECT_HR(DISP_E_TYPEMISMATCH, VarI4FromStr(nullptr, LOCALE_USER_DEFAULT, 0, &l));
  EXPECT_HR(E_INVALIDARG, VarI4FromStr(u"1", LOCALE_USER_DEFAULT, 0, nullptr));
  ULONG ul = 0;
  EXPECT_HR(S_OK, VarUI4FromStr(u"4294967295", LOCALE_USER_DEFAULT, 0, &ul));
  EXPECT_EQ(0xFFFFFFFFu, ul);
  LONGLONG ll = 0;
  EXPECT_HR(S_OK, VarI8FromStr(u"-9223372036854775808", LOCALE_USER_DEFAULT, 0, &ll));
  EXPECT_EQ(INT64_MIN, ll);
  double d = 0;
  EXPECT_HR(S_OK, VarR8FromStr(u"1.5", LOCALE_INVARIANT, 0, &d));
  EXPECT_EQ(1.5, d);
  VARIANT_BOOL b = VARIANT_FALSE;
  EXPECT_HR(S_OK, VarBoolFromStr(u"tRuE", LOCALE_USER_DEFAULT, 0, &b));
  EXPECT_EQ(VARIANT_TRUE, b);
  EXPECT_HR(S_OK, VarI4FromR8(-2.5, &l));
  EXPECT_EQ(-2, l);

  BSTR s = nullptr;
  EXPECT_HR(S_OK, VarBstrFromR8(1.5, LOCALE_USER_DEFAULT, 0, &s));
  EXPECT_THAT(s, U16Eq(u"1.5"));
  // Freed before every reuse of s, because the next call overwrites the pointer without looking at
  // it.
  SysFreeString(s);
  EXPECT_HR(S_OK, VarBstrFromI4(-5, LOCALE_USER_DEFAULT, 0, &s));
  EXPECT_THAT(s, U16Eq(u"-5"));
  SysFreeString(s);
  EXPECT_HR(S_OK, VarBstrFromBool(VARIANT_TRUE, LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, &s));
  EXPECT_THAT(s, U16Eq(u"True"));
  SysFreeString(s);
  // A quarter of a day is 06:00. The text is kept for the parse below, which must give exactly the
  // same date, and freed after it.
  EXPECT_HR(S_OK, VarBstrFromDate(45000.25, LOCALE_USER_DEFAULT, 0, &s));
  EXPECT_THAT(s, U16Eq(u"03/15/2023 06:00:00"));
  DATE date = 0;
  EXPECT_HR(S_OK, VarDateFromStr(s, LOCALE_USER_DEFAULT, 0, &date));
  EXPECT_EQ(45000.25, date);
  SysFreeString(s);
  // s still holds the old address here, so the null expected next shows that a failing call clears
  // its output.
  EXPECT_HR(E_INVALIDARG, VarBstrFromDate(1e9, LOCALE_USER_DEFAULT, 0, &s));
  EXPECT_EQ(nullptr, s);
  EXPECT_HR(E_INVALIDARG, VarBstrFromI4(1, LOCALE_USER_DEFAULT, 0, nullptr));
}

}  // namespace

// The typed attribute value of the property tree: a text and, optionally, a typed value of one of
// twelve kinds, each converted to the other on demand. Values stay in the form their writer used;
// a typed value is rendered to text only when somebody reads the text, and a text is parsed only
// when somebody reads it as a kind. The attribute has no lock: its owning node guards it.
#pragma once
#include "Base/VxAutoObj.h"
#include "XML/XMLValueText.h"

namespace XMLParse {

// Type codes of an attribute.
enum XMLAttrType : LONG {
  eXAT_Destroyed = -1,
  eXAT_Text = 0,
  eXAT_Bool = 1,
  eXAT_Int = 2,       // 32-bit signed, "%d"
  eXAT_Hex = 3,       // 32-bit, "0x%08X"
  eXAT_Int64 = 4,     // "%I64d"
  eXAT_Hex64 = 5,     // "0x%016I64X"
  eXAT_Measure = 6,   // double and unit (XMLMeasureUnit)
  eXAT_Double = 7,
  eXAT_GUID = 8,
  eXAT_FourCC = 9,
  eXAT_Color = 10,    // alpha on top of a COLORREF
  eXAT_DateTime = 11, // SYSTEMTIME
  eXAT_Elapsed = 12,  // seconds since the time stamp
};

// The 16 value bytes, read by the type code. XMLAttrValue{} zeroes them all (the initialiser of
// `bytes`): an empty union initialiser sets only the first member, one byte, under clang.
union XMLAttrValue {
  BYTE b;
  INT i;
  DWORD u;
  LONGLONG ll;
  ULONGLONG ull;
  double dbl;
  struct {
    double value;
    LONG unit;
  } measure;
  GUID guid;
  SYSTEMTIME time;
  BYTE bytes[16] = {};
};
static_assert(sizeof(XMLAttrValue) == 16);

struct XMLAttributeMembers {
  BSTR m_bstrText = nullptr;    // null when empty
  bool m_bTextCurrent = false;  // the text matches the typed value
  LONG m_nType = eXAT_Text;
  XMLAttrValue m_Value{};
  LONGLONG m_llTimeStamp = 0;   // module clock (VzUzaroModule), 100-ns units
};

class XMLAttribute : public AutoObjBase<XMLAttribute, IUnknown>, public XMLAttributeMembers {
 public:
  XMLAttribute();
  ~XMLAttribute() override;

  // A new text attribute with one reference for the caller; E_POINTER for a null out-pointer.
  static HRESULT CreateInstance(XMLAttribute** out);

  // Back to a new attribute: no text, type 0, zero value, a new time stamp.
  void Reset();

  // A copy of the text (null gives none) as type 0, text current. The BSTR form keeps the
  // string's length, embedded zeros included.
  void TextSet(LPCWSTR text);
  void TextSetBstr(BSTR text);
  // The text of `length` characters at `text` (not zero-terminated).
  void TextSetCounted(LPCWSTR text, size_t length);

  // Typed stores: the value and its type; the text becomes stale. The time stamp stays.
  void BoolSet(bool value);
  void IntSet(INT value);
  void HexSet(DWORD value);
  void Int64Set(LONGLONG value);
  void Hex64Set(ULONGLONG value);
  void MeasureSet(double value, LONG unit);
  void DoubleSet(double value);
  void GUIDSet(REFGUID value);
  void FourCCSet(DWORD value);
  void ColorSet(DWORD value);
  void DateTimeSet(const SYSTEMTIME& value);
  // Type 12 with the time stamp at the module clock's time plus `offset` (100-ns units); the text
  // is dropped. Returns the new stamp.
  LONGLONG ElapsedSet(LONGLONG offset);

  // Renders the typed value into the text (types 1 to 12); the text is then current, except for
  // type 12, whose text is rendered afresh on every read.
  void ValueToStr();
  // Parses the text as the kind and makes it the attribute's type (type 12 keeps its code). A
  // text that does not parse yields a zero value. The text and its flag are not touched.
  void ConvertTo(LONG type);
  // ConvertTo after rendering a stale text.
  void ChangeType(LONG type);

  // The value as a kind: the stored value when the attribute has that kind, else the (rendered)
  // text parsed, which makes the kind the attribute's type (type 12 stays).
  const XMLAttrValue& ValueAs(LONG type);
  bool BoolValue() { return ValueAs(eXAT_Bool).b != 0; }
  INT IntGet() { return ValueAs(eXAT_Int).i; }
  INT IntValue() { return IntGet(); }
  double DoubleValue() { return ValueAs(eXAT_Double).dbl; }
  DWORD FourCCValue() { return ValueAs(eXAT_FourCC).u; }
  DWORD ColorValue() { return ValueAs(eXAT_Color).u; }

  // The text, rendered first when stale; owned by the attribute (null when empty).
  // Whether TextGet returns the text as it stands, changing nothing (no stale typed value to
  // render first).
  bool TextCurrent() const { return m_nType == eXAT_Text || m_bTextCurrent; }
  BSTR TextGet();

  LONG TypeGet() const { return m_nType; }
  bool TextIsCurrent() const { return m_bTextCurrent; }
  LONGLONG TimeStampGet() const { return m_llTimeStamp; }
  const XMLAttrValue& ValueGet() const { return m_Value; }

 private:
  void TextReplace(LPCWSTR text, size_t length);
  void Store(LONG type, const XMLAttrValue& value);
};

}  // namespace XMLParse

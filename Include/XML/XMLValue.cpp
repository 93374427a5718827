/*
 * Keeps an attribute as a text and a typed value, and derives one from the other when it is read.
 * A setter fills one side: the text setters mark the text current, while the typed ones go through
 * Store and leave the old text stale. A read as another kind goes from ValueAs through ChangeType,
 * which renders a stale text, to ConvertTo, which parses it and usually changes the attribute's
 * type. Reads therefore modify the object, so the owner's lock has to cover them too. An elapsed
 * time is the exception: it is computed from the time stamp and its text never counts as current.
 */
#include "XML/XMLValue.h"

#include <new>

#include "Base/VxClock.h"
#include "Base/VxColors.h"
#include "Base/VxFourCC.h"
#include "Base/VxStrUtil.h"
#include "windows.h"

namespace XMLParse {

namespace {

LONGLONG Now() { return VzUzaroModule().TimeGet(); }

// An empty text is represented by null, so a refused allocation has to be told apart by throwing
// E_OUTOFMEMORY as an HRESULT; XMLCaughtResult hands such a value back unchanged.
BSTR AllocText(LPCWSTR text, size_t length) {
  if (!text || length == 0) return nullptr;
  BSTR copy = SysAllocStringLen(text, static_cast<UINT>(length));
  if (!copy) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return copy;
}

// value x scale when it lies within [min, max]; false when it does not.
template <class T>
bool Scaled(T value, T scale, T min, T max, T* out) {
  T product{};
  // The overflow test comes first because a wrapped product could land inside the range by chance.
  // On failure the caller's value is not written.
  if (__builtin_mul_overflow(value, scale, &product) || product < min || product > max) return false;
  *out = product;
  return true;
}

// The size suffix after an integer: K, M, G (and T for 64 bits), upper case only.
ULONGLONG SuffixScale(char16_t c, bool wide) {
  // Any other character, the terminator included, scales by 1, so "12px" reads as 12. Without
  // `wide` a T is ignored in the same way: "2T" gives 2 as a 32-bit number.
  switch (c) {
    case u'K': return 1000ull;
    case u'M': return 1000000ull;
    case u'G': return 1000000000ull;
    case u'T': return wide ? 1000000000000ull : 1;
    default: return 1;
  }
}

// A 32-bit integer text. A size suffix whose product does not fit 32 bits (signed or unsigned,
// e.g. "5G") is a failed conversion and gives 0 rather than a wrapped number; a number without a
// suffix keeps its low 32 bits ("0xFFFFFFFF" reads as all bits set).
DWORD ParseInt32(LPCWSTR text) {
  LPWSTR end = nullptr;
  // Base 0 takes the notation from the text: "0x10" is 16 and "010" is octal 8.
  LONGLONG value = _wcstoi64(text, &end, 0);
  if (value == 0 && _wcsicmp(text, u"true") == 0) value = 1;
  const LONGLONG scale = static_cast<LONGLONG>(SuffixScale(*end, false));
  // The bounds span both signed and unsigned 32-bit numbers: "3G" passes as 3000000000, while
  // "-3G" lies below INT32_MIN and gives 0.
  if (scale != 1 && !Scaled<LONGLONG>(value, scale, INT32_MIN, UINT32_MAX, &value)) return 0;
  return static_cast<DWORD>(value);
}

// A 64-bit integer text, likewise: a suffix product beyond 64 bits gives 0.
ULONGLONG ParseInt64(LPCWSTR text, bool isUnsigned) {
  LPWSTR end = nullptr;
  // The unsigned path is separate because values above INT64_MAX would be clamped by the signed
  // conversion.
  if (isUnsigned) {
    ULONGLONG value = _wcstoui64(text, &end, 0);
    if (value == 0 && _wcsicmp(text, u"true") == 0) value = 1;
    const ULONGLONG scale = SuffixScale(*end, true);
    if (scale != 1 && !Scaled<ULONGLONG>(value, scale, 0, UINT64_MAX, &value)) return 0;
    return value;
  }
  LONGLONG value = _wcstoi64(text, &end, 0);
  if (value == 0 && _wcsicmp(text, u"true") == 0) value = 1;
  const LONGLONG scale = static_cast<LONGLONG>(SuffixScale(*end, true));
  if (scale != 1 && !Scaled<LONGLONG>(value, scale, INT64_MIN, INT64_MAX, &value)) return 0;
  return static_cast<ULONGLONG>(value);
}

}  // namespace

XMLAttribute::XMLAttribute() { m_llTimeStamp = Now(); }

XMLAttribute::~XMLAttribute() {
  SysFreeString(m_bstrText);
  m_bstrText = nullptr;
  // This code lies outside the range that ValueToStr renders.
  m_nType = eXAT_Destroyed;
}

HRESULT XMLAttribute::CreateInstance(XMLAttribute** out) {
  if (!out) return E_POINTER;
  // The non-throwing form lets a refused allocation reach the caller as a result code, with the
  // out-pointer set to null.
  auto* attribute = new (std::nothrow) XMLAttribute;
  *out = attribute;
  if (!attribute) return E_OUTOFMEMORY;
  attribute->AddRef();
  return S_OK;
}

void XMLAttribute::Reset() {
  SysFreeString(m_bstrText);
  m_bstrText = nullptr;
  m_bTextCurrent = false;
  m_nType = eXAT_Text;
  m_Value = XMLAttrValue{};
  m_llTimeStamp = Now();
}

// The copy is made before the old text is freed. That way `text` may point into the current text,
// and a throw from AllocText leaves the attribute as it was.
void XMLAttribute::TextReplace(LPCWSTR text, size_t length) {
  BSTR copy = AllocText(text, length);
  SysFreeString(m_bstrText);
  m_bstrText = copy;
}

void XMLAttribute::TextSet(LPCWSTR text) {
  TextReplace(text, text ? wcslen(text) : 0);
  m_nType = eXAT_Text;
  m_bTextCurrent = true;
}

void XMLAttribute::TextSetBstr(BSTR text) {
  TextReplace(text, SysStringLen(text));
  m_nType = eXAT_Text;
  m_bTextCurrent = true;
}

void XMLAttribute::TextSetCounted(LPCWSTR text, size_t length) {
  TextReplace(text, length);
  m_nType = eXAT_Text;
  m_bTextCurrent = true;
}

// The old text stays allocated although it is stale, so that ValueToStr can compare the new
// rendering with it.
void XMLAttribute::Store(LONG type, const XMLAttrValue& value) {
  m_Value = value;
  m_nType = type;
  m_bTextCurrent = false;
}

void XMLAttribute::BoolSet(bool value) {
  XMLAttrValue v{};
  v.b = value ? 1 : 0;
  Store(eXAT_Bool, v);
}
void XMLAttribute::IntSet(INT value) {
  XMLAttrValue v{};
  v.i = value;
  Store(eXAT_Int, v);
}
void XMLAttribute::HexSet(DWORD value) {
  XMLAttrValue v{};
  v.u = value;
  Store(eXAT_Hex, v);
}
void XMLAttribute::Int64Set(LONGLONG value) {
  XMLAttrValue v{};
  v.ll = value;
  Store(eXAT_Int64, v);
}
void XMLAttribute::Hex64Set(ULONGLONG value) {
  XMLAttrValue v{};
  v.ull = value;
  Store(eXAT_Hex64, v);
}
void XMLAttribute::MeasureSet(double value, LONG unit) {
  XMLAttrValue v{};
  v.measure.value = value;
  v.measure.unit = unit;
  Store(eXAT_Measure, v);
}
void XMLAttribute::DoubleSet(double value) {
  XMLAttrValue v{};
  v.dbl = value;
  Store(eXAT_Double, v);
}
void XMLAttribute::GUIDSet(REFGUID value) {
  XMLAttrValue v{};
  v.guid = value;
  Store(eXAT_GUID, v);
}
void XMLAttribute::FourCCSet(DWORD value) {
  XMLAttrValue v{};
  v.u = value;
  Store(eXAT_FourCC, v);
}
void XMLAttribute::ColorSet(DWORD value) {
  XMLAttrValue v{};
  v.u = value;
  Store(eXAT_Color, v);
}
void XMLAttribute::DateTimeSet(const SYSTEMTIME& value) {
  XMLAttrValue v{};
  v.time = value;
  Store(eXAT_DateTime, v);
}

// A negative offset puts the start in the past: with minus five times VX_TIME_SECOND the first
// reading is about 5 seconds. The value bytes are not used for this kind, so they are left alone.
LONGLONG XMLAttribute::ElapsedSet(LONGLONG offset) {
  SysFreeString(m_bstrText);
  m_bstrText = nullptr;
  m_nType = eXAT_Elapsed;
  m_bTextCurrent = false;
  m_llTimeStamp = Now() + offset;
  return m_llTimeStamp;
}

void XMLAttribute::ValueToStr() {
  if (m_nType < eXAT_Bool || m_nType > eXAT_Elapsed) return;
  WCHAR buffer[XML_VALUE_TEXT_MAX];
  LPCWSTR text = buffer;
  buffer[0] = 0;
  switch (m_nType) {
    case eXAT_Bool: text = m_Value.b ? u"true" : u"false"; break;
    case eXAT_Int: IntToStr(m_Value.i, buffer, XML_VALUE_TEXT_MAX); break;
    case eXAT_Hex: HexToStr(m_Value.u, buffer, XML_VALUE_TEXT_MAX); break;
    case eXAT_Int64: swprintf_s(buffer, XML_VALUE_TEXT_MAX, u"%I64d", m_Value.ll); break;
    case eXAT_Hex64: Hex64ToStr(m_Value.ull, buffer, XML_VALUE_TEXT_MAX); break;
    case eXAT_Measure: MeasureToStr(m_Value.measure.value, m_Value.measure.unit, buffer, XML_VALUE_TEXT_MAX); break;
    case eXAT_Double: DoubleToStr(m_Value.dbl, buffer, XML_VALUE_TEXT_MAX); break;
    case eXAT_GUID: StringFromGUID2(m_Value.guid, buffer, 64); break;
    case eXAT_FourCC: FourCCToStr(m_Value.u, buffer, XML_VALUE_TEXT_MAX); break;
    case eXAT_Color: text = ColorToStr(m_Value.u, buffer, XML_VALUE_TEXT_MAX); break;
    case eXAT_DateTime: DateTimeToStr(&m_Value.time, buffer, XML_VALUE_TEXT_MAX); break;
    case eXAT_Elapsed:
      // The result grows with each read and is negative while the stamp still lies ahead of the
      // clock.
      DoubleToStr(static_cast<double>(Now() - m_llTimeStamp) / VX_TIME_SECOND, buffer, XML_VALUE_TEXT_MAX);
      break;
  }
  const size_t length = wcslen(text);
  const std::u16string_view held(m_bstrText ? m_bstrText : u"", SysStringLen(m_bstrText));
  // An unchanged rendering keeps the existing string, so a pointer handed out by TextGet stays
  // valid across it. A different rendering frees that string.
  if (held != std::u16string_view(text, length)) TextReplace(text, length);
  m_bTextCurrent = m_nType != eXAT_Elapsed;
}

// Works on the text alone, so a typed value whose text is stale must be rendered first, as
// ChangeType does.
void XMLAttribute::ConvertTo(LONG type) {
  const LPCWSTR text = m_bstrText;
  if (!text || !*text) {
    m_Value = XMLAttrValue{};  // an empty text is zero of every kind
  } else if (type >= eXAT_Bool && type <= eXAT_DateTime) {
    XMLAttrValue v{};
    LPWSTR end = nullptr;
    switch (type) {
      case eXAT_Bool: v.b = StrIsTrue(text) ? 1 : 0; break;
      // Both kinds share the same four bytes, so the text "-1" read as Hex holds 0xFFFFFFFF.
      case eXAT_Int:
      case eXAT_Hex: v.u = ParseInt32(text); break;
      case eXAT_Int64: v.ull = ParseInt64(text, false); break;
      case eXAT_Hex64: v.ull = ParseInt64(text, true); break;
      case eXAT_Measure:
        v.measure.value = wcstod(text, &end);
        // The unit must follow the number directly: "12px" gives 12 pixels, but "12 px" gives a
        // plain 12. A percentage keeps its number here, so "50%" is 50 with the percent unit.
        v.measure.unit = end[0] == u'%'                    ? eXMU_Percent
                         : end[0] == u'p' && end[1] == u'x' ? eXMU_Pixels
                         : end[0] == u'p' && end[1] == u't' ? eXMU_Points
                                                            : eXMU_Plain;
        break;
      case eXAT_Double:
        v.dbl = wcstod(text, &end);
        // As a plain double a percentage becomes a fraction: "50%" gives 0.5.
        if (*end == u'%') v.dbl /= 100;
        if (v.dbl == 0 && _wcsicmp(text, u"true") == 0) v.dbl = 1.0;
        break;
      case eXAT_GUID: v.guid = GUIDFromStr(text); break;
      case eXAT_FourCC: v.u = FourCCFromName(text); break;
      case eXAT_Color: v.u = ColorFromName(text); break;
      case eXAT_DateTime: DateTimeFromStr(text, &v.time); break;
    }
    m_Value = v;
  }  // other codes change the type code alone
  // Keeping the elapsed code lets later reads go on following the clock. Since the type then never
  // equals the requested kind, ValueAs renders and parses anew on each such read.
  if (m_nType != eXAT_Elapsed) m_nType = type;
}

// The text survives the change of type. A text "2.75" read as Int stores the value 2 and type Int,
// yet TextGet still returns "2.75", because the text is still marked current.
void XMLAttribute::ChangeType(LONG type) {
  if (m_nType != eXAT_Text && !m_bTextCurrent) ValueToStr();
  ConvertTo(type);
}

// The reference points at the attribute's own storage, so a later store or a read as another kind
// overwrites what it shows.
const XMLAttrValue& XMLAttribute::ValueAs(LONG type) {
  if (m_nType != type) ChangeType(type);
  return m_Value;
}

// The caller must not free the result, and must copy it if it has to outlast the next change of
// the text.
BSTR XMLAttribute::TextGet() {
  if (m_nType != eXAT_Text && !m_bTextCurrent) ValueToStr();
  return m_bstrText;
}

}  // namespace XMLParse

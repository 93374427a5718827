// GUIDs and the identifiers attached to interface and class types.
#pragma once
#include <cstring>
#include <type_traits>

#include "win/base.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using FMTID = GUID;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFFMTID = const FMTID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#define InlineIsEqualGUID IsEqualGUID

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

namespace corvane::com {

constexpr uint32_t HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? static_cast<uint32_t>(c - '0')
         : (c >= 'a' && c <= 'f') ? static_cast<uint32_t>(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? static_cast<uint32_t>(c - 'A' + 10)
                                  : throw "bad hex digit in GUID text";
}
constexpr uint32_t HexField(const char* s, int digits) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) v = (v << 4) | HexDigit(s[i]);
  return v;
}

// A GUID from its text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces, at compile time.
consteval GUID GuidFromText(const char* s) {
  if (s[0] == '{') ++s;
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "bad GUID text";
  GUID g{};
  g.Data1 = HexField(s, 8);
  g.Data2 = static_cast<uint16_t>(HexField(s + 9, 4));
  g.Data3 = static_cast<uint16_t>(HexField(s + 14, 4));
  g.Data4[0] = static_cast<uint8_t>(HexField(s + 19, 2));
  g.Data4[1] = static_cast<uint8_t>(HexField(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(HexField(s + 24 + 2 * i, 2));
  return g;
}

// The identifier attached to a type with CORVANE_UUID; unspecialised for types without one.
template <class T>
struct UuidOf;

}  // namespace corvane::com

// Attaches an identifier to an interface or class type, in place of __declspec(uuid):
//   CORVANE_UUID(IVxNode, "4F366002-473F-4AD5-A5C2-428FE0C8E03E")
// after the type's declaration. __uuidof(Type) then gives it.
#define CORVANE_UUID(Type, text)                                          \
  template <>                                                             \
  struct corvane::com::UuidOf<Type> {                                     \
    static constexpr GUID value = ::corvane::com::GuidFromText(text);     \
  }

#define __uuidof(Type) (::corvane::com::UuidOf<std::remove_cv_t<std::remove_pointer_t<std::remove_cvref_t<Type>>>>::value)

// Declares both the attached identifier and the IID_/CLSID_ constant of the Windows headers:
//   CORVANE_INTERFACE_ID(IVxNode, "4F366002-...")  ->  IID_IVxNode, __uuidof(IVxNode)
#define CORVANE_INTERFACE_ID(Type, text) \
  CORVANE_UUID(Type, text);              \
  inline constexpr IID IID_##Type = ::corvane::com::GuidFromText(text)
#define CORVANE_CLASS_ID(Name, text) inline constexpr CLSID CLSID_##Name = ::corvane::com::GuidFromText(text)
#define CORVANE_GUID(Name, text) inline constexpr GUID Name = ::corvane::com::GuidFromText(text)


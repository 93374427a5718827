// BSTR layout and calls, VarBstrCmp/VarBstrCat, task memory.
#include <algorithm>
#include <cstring>
#include <string>

#include "objbase.h"
#include "support/Support.h"

using corvane::test::U16Eq;

namespace {

// The byte length as stored in the 4 bytes before the text.
uint32_t Prefix(BSTR b) {
  uint32_t n;
  std::memcpy(&n, reinterpret_cast<const BYTE*>(b) - 4, 4);
  return n;
}

struct Bstr {
  BSTR p;
  explicit Bstr(BSTR b) : p(b) {}
  ~Bstr() { SysFreeString(p); }
};

TEST(ComBstr, LengthPrefixCountsEmbeddedZerosAndIsFollowedByATerminator) {
  Bstr b(SysAllocStringLen(u"ab\0cd", 5));
  ASSERT_NE(nullptr, b.p);
  EXPECT_EQ(10u, Prefix(b.p));
  EXPECT_EQ(5u, SysStringLen(b.p));
  EXPECT_EQ(10u, SysStringByteLen(b.p));
  EXPECT_EQ(u'\0', b.p[2]);
  EXPECT_EQ(u'd', b.p[4]);
  EXPECT_EQ(u'\0', b.p[5]);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b.p) % alignof(char16_t));

  Bstr s(SysAllocString(u"hello"));
  EXPECT_EQ(10u, Prefix(s.p));
  EXPECT_THAT(s.p, U16Eq(u"hello"));
}

TEST(ComBstr, ByteLengthKeepsOddLengthsExact) {
  Bstr odd(SysAllocStringByteLen("abc", 3));
  ASSERT_NE(nullptr, odd.p);
  EXPECT_EQ(3u, Prefix(odd.p));
  EXPECT_EQ(3u, SysStringByteLen(odd.p));
  EXPECT_EQ(1u, SysStringLen(odd.p));  // whole characters
  const auto* bytes = reinterpret_cast<const char*>(odd.p);
  EXPECT_EQ(0, std::memcmp(bytes, "abc", 3));
  EXPECT_EQ(0, bytes[3]);
  EXPECT_EQ(0, bytes[4]);  // the 16-bit terminator right after the bytes

  Bstr zeros(SysAllocStringByteLen("a\0b\0c", 5));
  EXPECT_EQ(5u, SysStringByteLen(zeros.p));
  EXPECT_EQ(0, std::memcmp(zeros.p, "a\0b\0c", 5));

  // Without a source: room of that length, terminated.
  Bstr room(SysAllocStringByteLen(nullptr, 7));
  ASSERT_NE(nullptr, room.p);
  EXPECT_EQ(7u, SysStringByteLen(room.p));
  EXPECT_EQ(0, reinterpret_cast<const char*>(room.p)[7]);
  EXPECT_EQ(0, reinterpret_cast<const char*>(room.p)[8]);
  Bstr chars(SysAllocStringLen(nullptr, 4));
  EXPECT_EQ(4u, SysStringLen(chars.p));
  EXPECT_EQ(u'\0', chars.p[4]);
}

TEST(ComBstr, NullIsTheEmptyTextForLengthsAndFreeing) {
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ(0u, SysStringByteLen(nullptr));
  SysFreeString(nullptr);
  Bstr empty(SysAllocString(u""));
  ASSERT_NE(nullptr, empty.p);
  EXPECT_EQ(0u, SysStringLen(empty.p));
  EXPECT_EQ(u'\0', empty.p[0]);
  EXPECT_EQ(nullptr, SysAllocStringLen(u"x", 0x80000000u));  // more than a BSTR can hold
}

TEST(ComBstr, ReAllocReplacesAlsoFromItsOwnText) {
  BSTR b = SysAllocString(u"abcdef");
  ASSERT_TRUE(SysReAllocString(&b, u"xy"));
  EXPECT_THAT(b, U16Eq(u"xy"));
  EXPECT_EQ(2u, SysStringLen(b));

  ASSERT_TRUE(SysReAllocString(&b, u"0123456789"));
  ASSERT_TRUE(SysReAllocStringLen(&b, b + 3, 4));  // source inside the old text
  EXPECT_THAT(b, U16Eq(u"3456"));
  EXPECT_EQ(4u, SysStringLen(b));

  // Without a source the old text is kept and the rest is zero.
  ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 6));
  EXPECT_EQ(6u, SysStringLen(b));
  EXPECT_EQ(std::u16string_view(u"3456\0\0", 6), std::u16string_view(b, 6));
  ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 2));
  EXPECT_THAT(b, U16Eq(u"34"));

  BSTR fresh = nullptr;
  ASSERT_TRUE(SysReAllocString(&fresh, u"new"));
  EXPECT_THAT(fresh, U16Eq(u"new"));
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
  SysFreeString(fresh);
  SysFreeString(b);
}

// Growing and cutting a text without a source, over sizes the heap serves in different ways
// (in place, moved, mapped): the kept text survives every step and the terminator follows it;
// what the text gains reads as zeros unless the caller asked to leave it unset.
TEST(ComBstr, ReAllocWithoutSourceKeepsTextAtEverySize) {
  const UINT steps[] = {100, 3u << 20, (3u << 20) + 5000, 300000, 6u << 20, 10, 1u << 20, 0, 200};
  for (const bool unset : {false, true}) {
    SCOPED_TRACE(unset ? "unset" : "zeroed");
    BSTR b = nullptr;
    ASSERT_TRUE(unset ? SysReAllocStringLenUnset(&b, 0) : SysReAllocStringLen(&b, u"", 0));
    UINT kept = 0;  // b[i] is i % 251 + 1 below `kept`
    for (const UINT length : steps) {
      SCOPED_TRACE(length);
      ASSERT_TRUE(unset ? SysReAllocStringLenUnset(&b, length) : SysReAllocStringLen(&b, nullptr, length));
      ASSERT_EQ(length, SysStringLen(b));
      EXPECT_EQ(u'\0', b[length]);
      kept = std::min(kept, length);
      UINT wrong = 0;
      for (UINT i = 0; i < kept; ++i) wrong += b[i] != static_cast<char16_t>(i % 251 + 1);
      for (UINT i = kept; i < length && !unset; ++i) wrong += b[i] != u'\0';
      EXPECT_EQ(0u, wrong);
      for (UINT i = kept; i < length; ++i) b[i] = static_cast<char16_t>(i % 251 + 1);
      kept = length;
    }
    SysFreeString(b);
  }
  BSTR fresh = nullptr;
  ASSERT_TRUE(SysReAllocStringLenUnset(&fresh, 3));
  EXPECT_EQ(std::u16string_view(u"\0\0\0", 4), std::u16string_view(fresh, 4));  // a new text is zeroed
  EXPECT_FALSE(SysReAllocStringLenUnset(&fresh, 0x80000000u));  // more than a BSTR can hold
  EXPECT_EQ(3u, SysStringLen(fresh));
  SysFreeString(fresh);
  EXPECT_FALSE(SysReAllocStringLenUnset(nullptr, 3));
}

TEST(ComBstr, CompareOrdersByCodeUnitWithOptionalAsciiCaseFolding) {
  struct Case {
    const char16_t* left;
    UINT leftLen;
    const char16_t* right;
    UINT rightLen;
    ULONG flags;
    HRESULT expected;
  };
  const Case cases[] = {
      {nullptr, 0, nullptr, 0, 0, VARCMP_EQ},
      {nullptr, 0, u"", 0, 0, VARCMP_EQ},  // null equals empty
      {u"", 0, nullptr, 0, 0, VARCMP_EQ},
      {nullptr, 0, u"a", 1, 0, VARCMP_LT},
      {u"a", 1, nullptr, 0, 0, VARCMP_GT},
      {u"abc", 3, u"abc", 3, 0, VARCMP_EQ},
      {u"abc", 3, u"abd", 3, 0, VARCMP_LT},
      {u"ab", 2, u"abc", 3, 0, VARCMP_LT},
      {u"external_audio.10", 17, u"external_audio.2", 16, 0, VARCMP_LT},
      {u"abc", 3, u"ABC", 3, 0, VARCMP_GT},  // case counts without the flag
      {u"abc", 3, u"ABC", 3, NORM_IGNORECASE, VARCMP_EQ},
      {u"Abc", 3, u"abD", 3, NORM_IGNORECASE, VARCMP_LT},
      {u"\u00e9", 1, u"\u00c9", 1, NORM_IGNORECASE, VARCMP_GT},  // only ASCII is folded
      {u"a\0b", 3, u"a\0c", 3, 0, VARCMP_LT},                    // embedded zeros compare too
      {u"a\0", 2, u"a", 1, 0, VARCMP_GT},
  };
  for (const Case& c : cases) {
    BSTR l = c.left ? SysAllocStringLen(c.left, c.leftLen) : nullptr;
    BSTR r = c.right ? SysAllocStringLen(c.right, c.rightLen) : nullptr;
    EXPECT_EQ(c.expected, VarBstrCmp(l, r, LOCALE_USER_DEFAULT, c.flags))
        << corvane::test::Narrow(std::u16string_view(c.left ? c.left : u"(null)")) << " vs "
        << corvane::test::Narrow(std::u16string_view(c.right ? c.right : u"(null)")) << " flags " << c.flags;
    SysFreeString(l);
    SysFreeString(r);
  }
}

TEST(ComBstr, CatJoinsBytesAndAlwaysGivesANewString) {
  BSTR out = nullptr;
  ASSERT_HR(S_OK, VarBstrCat(nullptr, nullptr, &out));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(0u, SysStringLen(out));
  SysFreeString(out);

  Bstr a(SysAllocStringLen(u"a\0b", 3)), c(SysAllocString(u"cd"));
  ASSERT_HR(S_OK, VarBstrCat(a.p, c.p, &out));
  EXPECT_EQ(std::u16string_view(u"a\0bcd", 5), std::u16string_view(out, SysStringLen(out)));
  EXPECT_EQ(u'\0', out[5]);
  SysFreeString(out);

  ASSERT_HR(S_OK, VarBstrCat(nullptr, c.p, &out));
  EXPECT_THAT(out, U16Eq(u"cd"));
  EXPECT_NE(c.p, out);
  SysFreeString(out);

  Bstr odd1(SysAllocStringByteLen("xyz", 3)), odd2(SysAllocStringByteLen("uvw", 3));
  ASSERT_HR(S_OK, VarBstrCat(odd1.p, odd2.p, &out));
  EXPECT_EQ(6u, SysStringByteLen(out));
  EXPECT_EQ(0, std::memcmp(out, "xyzuvw", 6));
  SysFreeString(out);

  EXPECT_HR(E_INVALIDARG, VarBstrCat(a.p, c.p, nullptr));
}

TEST(ComTaskMemory, ReallocKeepsContentAndZeroSizeFrees) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(nullptr, p);
  std::memcpy(p, "abcd", 4);
  p = static_cast<char*>(CoTaskMemRealloc(p, 1 << 20));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, std::memcmp(p, "abcd", 4));
  EXPECT_EQ(nullptr, CoTaskMemRealloc(p, 0));
  void* q = CoTaskMemRealloc(nullptr, 8);  // null block: a new one
  EXPECT_NE(nullptr, q);
  CoTaskMemFree(q);
  CoTaskMemFree(nullptr);
  void* zero = CoTaskMemAlloc(0);
  EXPECT_NE(nullptr, zero);
  CoTaskMemFree(zero);
}

}  // namespace

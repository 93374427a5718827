// GUID text in both directions, the ProgID lookup of CLSIDFromString, and new GUIDs.
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "objbase.h"
#include "support/Support.h"

using corvane::test::U16Eq;

namespace {

constexpr GUID kSample = corvane::com::GuidFromText("4F366002-473F-4AD5-A5C2-428FE0C8E03E");
constexpr char16_t kSampleText[] = u"{4F366002-473F-4AD5-A5C2-428FE0C8E03E}";

TEST(ComGuidText, StringFromGuid2WritesTheBracedUpperCaseForm) {
  char16_t buf[39];
  ASSERT_EQ(39, StringFromGUID2(kSample, buf, 39));
  EXPECT_THAT(buf, U16Eq(kSampleText));
  constexpr GUID low = corvane::com::GuidFromText("0000000c-0000-0000-c000-000000000046");
  char16_t big[64];
  ASSERT_EQ(39, StringFromGUID2(low, big, 64));
  EXPECT_THAT(big, U16Eq(u"{0000000C-0000-0000-C000-000000000046}"));
  buf[0] = u'x';
  EXPECT_EQ(0, StringFromGUID2(kSample, buf, 38));
  EXPECT_EQ(u'x', buf[0]);  // too small: nothing written

  LPOLESTR text = nullptr;
  ASSERT_HR(S_OK, StringFromCLSID(kSample, &text));
  EXPECT_THAT(text, U16Eq(kSampleText));
  CoTaskMemFree(text);
  ASSERT_HR(S_OK, StringFromIID(IID_IStream, &text));
  EXPECT_THAT(text, U16Eq(u"{0000000C-0000-0000-C000-000000000046}"));
  CoTaskMemFree(text);
}

TEST(ComGuidText, TextRoundTripsInEitherCase) {
  for (int i = 0; i < 50; ++i) {
    GUID g;
    ASSERT_HR(S_OK, CoCreateGuid(&g));
    char16_t buf[39];
    ASSERT_EQ(39, StringFromGUID2(g, buf, 39));
    GUID back{}, iid{};
    ASSERT_HR(S_OK, CLSIDFromString(buf, &back));
    EXPECT_EQ(g, back);
    for (char16_t& c : buf)
      if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c + 32);
    ASSERT_HR(S_OK, IIDFromString(buf, &iid));
    EXPECT_EQ(g, iid);
  }
}

TEST(ComGuidText, BadTextIsRefused) {
  const char16_t* bad[] = {
      u"",
      u"4F366002-473F-4AD5-A5C2-428FE0C8E03E",     // no braces
      u"{4F366002-473F-4AD5-A5C2-428FE0C8E03E",    // no closing brace
      u"{4F366002-473F-4AD5-A5C2-428FE0C8E03}",    // one digit short
      u"{4F366002-473F-4AD5-A5C2-428FE0C8E03EE}",  // one digit more
      u"{4F366002-473F-4AD5-A5C2-428FE0C8E03E} ",  // something after it
      u"{4F366002-473F-4AD5-A5C2-428FE0C8E0G3}",   // not hex
      u"{4F366002-473F4-AD5-A5C2-428FE0C8E03E}",   // dash misplaced
      u"{4F366002 473F-4AD5-A5C2-428FE0C8E03E}",
      u"{+F366002-473F-4AD5-A5C2-428FE0C8E03E}",
      u"{",
      u"Some.ProgId",
  };
  for (const char16_t* text : bad) {
    GUID g = kSample;
    EXPECT_HR(CO_E_CLASSSTRING, CLSIDFromString(text, &g)) << corvane::test::Narrow(text);
    EXPECT_HR(E_INVALIDARG, IIDFromString(text, &g)) << corvane::test::Narrow(text);
  }
  GUID g = kSample;
  ASSERT_HR(S_OK, CLSIDFromString(nullptr, &g));  // no text: the null class
  EXPECT_EQ(GUID_NULL, g);
  EXPECT_HR(E_INVALIDARG, CLSIDFromString(kSampleText, nullptr));
  EXPECT_HR(E_INVALIDARG, IIDFromString(kSampleText, nullptr));
}

HRESULT SampleLookup(LPCOLESTR progId, CLSID* clsid) {
  if (std::u16string_view(progId) != u"Sample.Thing.1") return REGDB_E_CLASSNOTREG;
  *clsid = kSample;
  return S_OK;
}

TEST(ComGuidText, TextThatIsNotAGuidGoesToTheProgIdLookup) {
  const corvane::com::ProgIdLookup previous = corvane::com::SetProgIdLookup(&SampleLookup);
  GUID g{};
  EXPECT_HR(S_OK, CLSIDFromString(u"Sample.Thing.1", &g));
  EXPECT_EQ(kSample, g);
  EXPECT_HR(CO_E_CLASSSTRING, CLSIDFromString(u"Other.Thing", &g));
  EXPECT_HR(CO_E_CLASSSTRING, CLSIDFromString(u"{bad}", &g));  // braced text is never a ProgID
  EXPECT_HR(E_INVALIDARG, IIDFromString(u"Sample.Thing.1", &g));
  corvane::com::SetProgIdLookup(nullptr);
  EXPECT_HR(CO_E_CLASSSTRING, CLSIDFromString(u"Sample.Thing.1", &g));
  corvane::com::SetProgIdLookup(previous);  // the runtime's own lookup again, for later tests
}

TEST(ComGuidText, NewGuidsAreRandomVersionFour) {
  std::set<std::tuple<uint32_t, uint16_t, uint16_t, uint64_t>> seen;
  for (int i = 0; i < 1000; ++i) {
    GUID g;
    ASSERT_HR(S_OK, CoCreateGuid(&g));
    EXPECT_EQ(0x4000, g.Data3 & 0xF000);
    EXPECT_EQ(0x80, g.Data4[0] & 0xC0);
    uint64_t tail;
    std::memcpy(&tail, g.Data4, 8);
    seen.emplace(g.Data1, g.Data2, g.Data3, tail);
  }
  EXPECT_EQ(1000u, seen.size());
  EXPECT_HR(E_INVALIDARG, CoCreateGuid(nullptr));
}

}  // namespace

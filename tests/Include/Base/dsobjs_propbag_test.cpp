// The core's property bag: entry order, conversions on read, and its refusals.
#include <string>

#include "Base/VxPropertyBag.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;

// The tests write and read through the IPropertyBag interface and look at the entries and the
// modified flag through Bag(), which casts the same pointer to its class. Each test has a new,
// empty bag with one reference.
class PropertyBagTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_HR(S_OK, CreatePropertyBag(&m_bag)); }
  void TearDown() override {
    if (m_bag) m_bag->Release();
  }
  CCoPropertyBag* Bag() { return static_cast<CCoPropertyBag*>(m_bag); }
  // `value` is freed when this helper returns, so it relies on the bag taking a copy.
  HRESULT Write(const char16_t* name, CComVariant value) { return m_bag->Write(name, &value); }

  IPropertyBag* m_bag = nullptr;
};

TEST_F(PropertyBagTest, ARewriteKeepsOneEntryWithTheNewValueAtTheEnd) {
  EXPECT_FALSE(Bag()->m_bModified);
  ASSERT_HR(S_OK, Write(u"Duration", CComVariant(5)));
  ASSERT_HR(S_OK, Write(u"Direction", CComVariant(u"left")));
  EXPECT_TRUE(Bag()->m_bModified);
  // The old entry is removed and the new one appended. Duration, Direction thus becomes Direction,
  // Duration, still with two entries.
  ASSERT_HR(S_OK, Write(u"Duration", CComVariant(7)));
  ASSERT_EQ(2, Bag()->m_Entries.GetSize());
  EXPECT_THAT(Bag()->m_Entries.GetKeyAt(0).m_str, U16Eq(u"Direction"));
  EXPECT_THAT(Bag()->m_Entries.GetKeyAt(1).m_str, U16Eq(u"Duration"));
  CComVariant read;
  ASSERT_HR(S_OK, m_bag->Read(u"Duration", &read, nullptr));
  EXPECT_EQ(VT_I4, read.vt);
  EXPECT_EQ(7, read.lVal);
}

TEST_F(PropertyBagTest, TheBagKeepsItsOwnCopyOfAWrittenValue) {
  CComVariant text(u"abc");
  ASSERT_HR(S_OK, m_bag->Write(u"Text", &text));
  // Changes the caller's string in place after the write; a bag that shared the BSTR would now
  // return "Xbc".
  text.bstrVal[0] = u'X';
  // The second pass matters: `read` frees its string at the end of the first, which would ruin the
  // stored value if the bag had handed out its own.
  for (int i = 0; i < 2; ++i) {  // a read hands out a copy, the stored value stays
    CComVariant read;
    ASSERT_HR(S_OK, m_bag->Read(u"Text", &read, nullptr));
    ASSERT_EQ(VT_BSTR, read.vt);
    EXPECT_THAT(read.bstrVal, U16Eq(u"abc"));
  }
}

// The type the caller's variant has on entry selects the conversion; an empty one receives the
// value in its stored type.
TEST_F(PropertyBagTest, AReadConvertsToTheCallersTypeUnlessItIsEmpty) {
  ASSERT_HR(S_OK, Write(u"n", CComVariant(42)));
  ASSERT_HR(S_OK, Write(u"s", CComVariant(u"abc")));
  {
    CComVariant asText(u"old");  // a BSTR the read must free and replace
    ASSERT_HR(S_OK, m_bag->Read(u"n", &asText, nullptr));
    ASSERT_EQ(VT_BSTR, asText.vt);
    EXPECT_THAT(asText.bstrVal, U16Eq(u"42"));
  }
  {
    CComVariant any;
    ASSERT_HR(S_OK, m_bag->Read(u"n", &any, nullptr));
    EXPECT_EQ(VT_I4, any.vt);
    EXPECT_EQ(42, any.lVal);
  }
  {
    CComVariant asDouble(1.5);
    ASSERT_HR(S_OK, m_bag->Read(u"n", &asDouble, nullptr));
    EXPECT_EQ(VT_R8, asDouble.vt);
    EXPECT_EQ(42.0, asDouble.dblVal);
  }
  {
    CComVariant asInt(7);  // "abc" is no number: the caller's value stays
    EXPECT_HR(E_FAIL, m_bag->Read(u"s", &asInt, nullptr));
    EXPECT_EQ(VT_I4, asInt.vt);
    EXPECT_EQ(7, asInt.lVal);
  }
}

TEST_F(PropertyBagTest, AMissingNameGivesInvalidArgWithTheCallersValueUntouched) {
  ASSERT_HR(S_OK, Write(u"Name", CComVariant(1)));
  // Apart from an unknown name these are another case, a prefix and the empty string, so a name
  // has to match exactly.
  for (const char16_t* name : {u"Other", u"NAME", u"Nam", u""}) {
    CComVariant value(u"keep");
    EXPECT_HR(E_INVALIDARG, m_bag->Read(name, &value, nullptr)) << corvane::test::Narrow(name);
    ASSERT_EQ(VT_BSTR, value.vt);
    EXPECT_THAT(value.bstrVal, U16Eq(u"keep"));
  }
}

TEST_F(PropertyBagTest, NullArgumentsAreReportedAndRefused) {
  // Must exist before the calls below so that their log lines are captured.
  corvane::test::LogCapture log;
  CComVariant value(3);
  EXPECT_HR(E_POINTER, m_bag->Read(nullptr, &value, nullptr));
  EXPECT_HR(E_POINTER, m_bag->Read(u"x", nullptr, nullptr));
  EXPECT_HR(E_POINTER, m_bag->Write(nullptr, &value));
  EXPECT_HR(E_POINTER, m_bag->Write(u"x", nullptr));
  EXPECT_HR(E_POINTER, CreatePropertyBag(nullptr));
  EXPECT_EQ(0, Bag()->m_Entries.GetSize());
  EXPECT_FALSE(Bag()->m_bModified);

  // A read writes its key to the log before its arguments are checked, so both refused reads
  // appear, the first with a marker in place of the null key.
  const auto reads = log.Matching(u"IPropertyBag::Read");
  ASSERT_EQ(2u, reads.size());
  EXPECT_EQ(u"CCoPropertyBag: IPropertyBag::Read( Key= !!! NULL )\n", reads[0]);
  EXPECT_EQ(u"CCoPropertyBag: IPropertyBag::Read( Key=x )\n", reads[1]);
  const auto asserts = log.Matching(u"###Err###");
  // One assertion for each of the five refused calls, in call order: 0 and 1 from Read, 2 and 3
  // from Write, 4 from CreatePropertyBag.
  ASSERT_EQ(5u, asserts.size());
  EXPECT_NE(std::u16string::npos, asserts[0].find(u"Include\\WinAPI\\Persist(934): ASSERT( \"pszPropName && pVar\" )"));
  EXPECT_NE(std::u16string::npos, asserts[2].find(u"(988): ASSERT( \"pszPropName && pVar\" )"));
  EXPECT_NE(std::u16string::npos, asserts[4].find(u"(1019): ASSERT( \"ppPropertyBag != 0\" )"));
}

TEST(PropertyBag, TheBagAnswersItsErrorLogAndFreesTheModuleWhenReleased) {
  const LONG locks = ATL::AtlModule().GetLockCount();
  IPropertyBag* bag = nullptr;
  ASSERT_HR(S_OK, CreatePropertyBag(&bag));
  EXPECT_EQ(locks + 1, ATL::AtlModule().GetLockCount());
  IErrorLog* errors = nullptr;
  ASSERT_HR(S_OK, bag->QueryInterface(IID_IErrorLog, reinterpret_cast<void**>(&errors)));
  EXCEPINFO info{};
  EXPECT_HR(S_OK, errors->AddError(u"x", &info));
  // `errors` and `bag` are two interfaces of one object with a common count. The 1 left is the
  // reference held through `bag`, and the next release destroys the object.
  EXPECT_EQ(1u, errors->Release());  // CreatePropertyBag handed out exactly one reference
  EXPECT_EQ(0u, bag->Release());
  EXPECT_EQ(locks, ATL::AtlModule().GetLockCount());
}

// PropertyBagCreateObject returns the class itself, so its members can be used without a cast,
// while PropertyBagCreate returns the interface. A release that gives 0 shows for both that
// exactly one reference was handed out.
TEST(PropertyBag, TheObjectCreatorHandsOutTheObjectWithOneReference) {
  EXPECT_HR(E_POINTER, PropertyBagCreateObject(nullptr));
  CComObject<CCoPropertyBag>* bag = nullptr;
  ASSERT_HR(S_OK, PropertyBagCreateObject(&bag));
  ASSERT_NE(nullptr, bag);
  CComVariant value(7);
  EXPECT_HR(S_OK, bag->Write(u"n", &value));
  EXPECT_TRUE(bag->m_bModified);
  IPropertyBag* face = nullptr;
  ASSERT_HR(S_OK, PropertyBagCreate(&face));
  EXPECT_EQ(0u, face->Release());
  EXPECT_EQ(0u, bag->Release());
}

}  // namespace

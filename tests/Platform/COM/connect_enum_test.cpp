// CComEnum over an array: Next, Skip, Reset and Clone, copied and shared data, and the copy
// policies.
#include <string>

#include "atlconnect.h"
#include "support/Support.h"

namespace {

// Runs a CComEnum over an array of VARIANT texts and calls the element copy policies directly.
// SetUp fills three BSTR values, Make wraps them in an enumerator under the chosen ownership flag,
// and NextText turns the current position into a text that a test can compare. Each element handed
// out by Next belongs to the caller, so successful reads are followed by VariantClear. Reference
// counts on a plain stream object show who holds the shared array's owner.
struct IEnumTestValues : IUnknown {
  STDMETHOD(Next)(ULONG celt, VARIANT* rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumTestValues** ppEnum) PURE;
};

}  // namespace

// Has to come before the CComEnumValues alias, which takes the address of IID_IEnumTestValues as a
// template argument.
CORVANE_INTERFACE_ID(IEnumTestValues, "6D1F2B20-4C8E-4F32-8B75-1E3A7C9D2F02");

namespace {

using corvane::test::U16Eq;
using CComEnumValues = CComEnum<IEnumTestValues, &IID_IEnumTestValues, VARIANT, ATL::_Copy<VARIANT>>;

// Release returns the count left after undoing the AddRef, which is the count before the call. The
// caller's own pointer is included, so a solely owned object gives 1.
ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// An enumerator over three texts, copied (the source array is gone after Init) or shared.
class Enumerators : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      values_[i].vt = VT_BSTR;
      values_[i].bstrVal = SysAllocString(kTexts[i]);
    }
  }
  // Runs after the test body, so enumerators held in its local variables are gone before the array
  // they may share is cleared.
  void TearDown() override {
    for (VARIANT& v : values_) VariantClear(&v);
  }
  CComPtr<IEnumTestValues> Make(ATL::CComEnumFlags flags, IUnknown* keeper = nullptr) {
    CComObject<CComEnumValues>* e = nullptr;
    EXPECT_HR(S_OK, CComObject<CComEnumValues>::CreateInstance(&e));
    // CreateInstance leaves the count at zero. Taking the first reference before Init keeps the
    // object alive through any AddRef and Release pair made there.
    CComPtr<IEnumTestValues> result(e);
    // The range is half open: values_ + 3 is one past the last element.
    EXPECT_HR(S_OK, e->Init(values_, values_ + 3, keeper, flags));
    return result;
  }
  // The next element's text; "" at the end.
  static std::u16string NextText(IEnumTestValues* e) {
    VARIANT v;
    // One element is asked for, so 9 can never be a real answer; a zero at the end shows that Next
    // wrote the count.
    ULONG fetched = 9;
    const HRESULT hr = e->Next(1, &v, &fetched);
    if (hr != S_OK) {
      EXPECT_EQ(0u, fetched);
      return u"";
    }
    std::u16string text(v.bstrVal);
    VariantClear(&v);
    return text;
  }

  static constexpr const char16_t* kTexts[3] = {u"a", u"b", u"c"};
  VARIANT values_[3];
};

TEST_F(Enumerators, NextHandsOutCopiesAndTellsWhenFewerWereLeft) {
  auto e = Make(ATL::AtlFlagCopy);
  VARIANT got[4];
  ULONG fetched = 0;
  ASSERT_HR(S_OK, e->Next(2, got, &fetched));
  ASSERT_EQ(2u, fetched);
  EXPECT_THAT(got[0].bstrVal, U16Eq(u"a"));
  EXPECT_THAT(got[1].bstrVal, U16Eq(u"b"));
  EXPECT_NE(values_[0].bstrVal, got[0].bstrVal);  // the caller's own copy
  VariantClear(&got[0]);
  VariantClear(&got[1]);

  // One element is left of the four asked for, so the call gives "c", a count of 1 and S_FALSE.
  ASSERT_HR(S_FALSE, e->Next(4, got, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_THAT(got[0].bstrVal, U16Eq(u"c"));
  VariantClear(&got[0]);
  EXPECT_HR(S_FALSE, e->Next(1, got, nullptr));  // at the end
  EXPECT_HR(S_FALSE, e->Next(2, got, &fetched));
  EXPECT_EQ(0u, fetched);
}

TEST_F(Enumerators, NextArgumentRules) {
  auto e = Make(ATL::AtlFlagCopy);
  VARIANT got[2];
  ULONG fetched = 9;
  EXPECT_HR(E_INVALIDARG, e->Next(2, got, nullptr));  // more than one needs the count
  EXPECT_HR(E_POINTER, e->Next(1, nullptr, &fetched));
  // The count went from 9 to 0 although the call failed, so it is written even when the array
  // pointer is refused.
  EXPECT_EQ(0u, fetched);
  EXPECT_HR(S_OK, e->Next(0, got, &fetched));
  EXPECT_EQ(0u, fetched);
  // None of these moved the position.
  EXPECT_HR(S_OK, e->Next(1, got, nullptr));
  EXPECT_THAT(got[0].bstrVal, U16Eq(u"a"));
  VariantClear(&got[0]);
}

TEST_F(Enumerators, SkipAndReset) {
  auto e = Make(ATL::AtlFlagCopy);
  struct Step {
    ULONG skip;
    HRESULT expected;
    const char16_t* next;  // what Next gives afterwards
  } steps[] = {
      {0, S_OK, u"a"}, {1, S_OK, u"b"},   {2, S_OK, u"c"},
      {3, S_OK, u""},  {4, S_FALSE, u""},  // past the end: stops there
  };
  // Reset makes the rows independent, since NextText moves the position too. Skipping 3 of 3 still
  // succeeds although nothing follows; only 4 asks for more than there is.
  for (const Step& s : steps) {
    EXPECT_HR(S_OK, e->Reset());
    EXPECT_HR(s.expected, e->Skip(s.skip)) << s.skip;
    EXPECT_THAT(NextText(e), U16Eq(s.next)) << s.skip;
  }
  EXPECT_HR(S_OK, e->Reset());
  EXPECT_THAT(NextText(e), U16Eq(u"a"));
}

TEST_F(Enumerators, CloneGoesOnFromTheSamePlaceOnItsOwn) {
  auto e = Make(ATL::AtlFlagCopy);
  EXPECT_THAT(NextText(e), U16Eq(u"a"));
  CComPtr<IEnumTestValues> clone;
  ASSERT_HR(S_OK, e->Clone(&clone));
  EXPECT_HR(E_POINTER, e->Clone(nullptr));
  EXPECT_THAT(NextText(clone), U16Eq(u"b"));
  EXPECT_THAT(NextText(clone), U16Eq(u"c"));
  EXPECT_THAT(NextText(e), U16Eq(u"b"));  // the original did not move

  // The clone shares the copied data and keeps its owner alive for it.
  e.Release();
  clone->Reset();
  EXPECT_THAT(NextText(clone), U16Eq(u"a"));
  CComPtr<IEnumTestValues> second;
  // The clone has read "a", so its own clone starts at "b". That read works with both earlier
  // enumerators released, so ownership of the data passes along the chain.
  ASSERT_HR(S_OK, clone->Clone(&second));
  clone.Release();
  EXPECT_THAT(NextText(second), U16Eq(u"b"));
}

// The keeper's count is 1 for this test, 2 with the enumerator and 3 with its clone, and returns
// to 1 when both are gone.
TEST_F(Enumerators, SharedDataIsKeptAliveByTheGivenObject) {
  CComPtr<IStream> keeper;  // any object will do
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &keeper));
  auto e = Make(ATL::AtlFlagNoCopy, keeper);
  EXPECT_EQ(2u, RefCount(keeper));
  CComPtr<IEnumTestValues> clone;
  ASSERT_HR(S_OK, e->Clone(&clone));
  EXPECT_EQ(3u, RefCount(keeper));

  // No copy was made: the caller's array shows through.
  SysReAllocString(&values_[1].bstrVal, u"changed");
  e->Skip(1);
  EXPECT_THAT(NextText(e), U16Eq(u"changed"));
  e.Release();
  clone.Release();
  EXPECT_EQ(1u, RefCount(keeper));
}

TEST(EnumeratorCopyPolicies, CopiesTakeReferencesAndDestroyDropsThem) {
  CComPtr<IStream> object;
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &object));

  // pUnk is a plain pointer, so filling from adds no reference. The count of 2 below is therefore
  // the stream's own holder plus the copy.
  CONNECTDATA from{object, 7}, to{};
  ATL::_Copy<CONNECTDATA>::init(&to);
  EXPECT_HR(S_OK, ATL::_Copy<CONNECTDATA>::copy(&to, &from));
  EXPECT_EQ(7u, to.dwCookie);
  EXPECT_EQ(2u, RefCount(object));
  ATL::_Copy<CONNECTDATA>::destroy(&to);
  EXPECT_EQ(1u, RefCount(object));

  IStream* src = object;
  IStream* dst = nullptr;
  ATL::_CopyInterface<IStream>::init(&dst);
  EXPECT_HR(S_OK, ATL::_CopyInterface<IStream>::copy(&dst, &src));
  EXPECT_EQ(src, dst);
  EXPECT_EQ(2u, RefCount(object));
  ATL::_CopyInterface<IStream>::destroy(&dst);
  EXPECT_EQ(1u, RefCount(object));

  CComVariant text(u"deep");
  VARIANT copy;
  // copy is raw stack memory until init gives it a valid type; copying into it first could clear a
  // garbage value.
  ATL::_Copy<VARIANT>::init(&copy);
  EXPECT_HR(S_OK, ATL::_Copy<VARIANT>::copy(&copy, &text));
  EXPECT_NE(text.bstrVal, copy.bstrVal);
  EXPECT_THAT(copy.bstrVal, U16Eq(u"deep"));
  ATL::_Copy<VARIANT>::destroy(&copy);
  EXPECT_EQ(VT_EMPTY, copy.vt);
}

TEST(EnumeratorOfNothing, HasNoElements) {
  CComObject<CComEnumValues>* e = nullptr;
  ASSERT_HR(S_OK, CComObject<CComEnumValues>::CreateInstance(&e));
  CComPtr<IEnumTestValues> hold(e);
  // Equal begin and end pointers describe an empty range, and null serves for both.
  ASSERT_HR(S_OK, e->Init(nullptr, nullptr, nullptr, ATL::AtlFlagCopy));
  VARIANT v;
  ULONG fetched = 5;
  EXPECT_HR(S_FALSE, hold->Next(1, &v, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_HR(S_FALSE, hold->Skip(1));
  // Zero elements asked for and zero skipped counts as complete, unlike the Skip(1) above.
  EXPECT_HR(S_OK, hold->Skip(0));
  CComPtr<IEnumTestValues> clone;
  EXPECT_HR(S_OK, hold->Clone(&clone));
  EXPECT_HR(S_FALSE, clone->Next(1, &v, nullptr));
}

}  // namespace

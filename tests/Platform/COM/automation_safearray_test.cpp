// SAFEARRAY bounds, layout, element copy rules, locking, resizing and destruction.
#include <atomic>
#include <string>

#include "com/refcounted.h"
#include "objbase.h"
#include "support/Support.h"

using corvane::test::U16Eq;

namespace {

class Counted : public CRefCounted<Counted, IUnknown> {
 public:
  void FinalRelease() override {}  // lives on the test's stack
};

TEST(ComSafeArray, BoundsAndLayoutOfTwoDimensions) {
  // Dimension 1 (left-most): 3 elements from 1; dimension 2: 2 elements from 10.
  SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, 10}};
  SAFEARRAY* sa = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(nullptr, sa);
  EXPECT_EQ(2u, SafeArrayGetDim(sa));
  EXPECT_EQ(4u, SafeArrayGetElemsize(sa));
  EXPECT_EQ(2u, sa->rgsabound[0].cElements);  // the record keeps the right-most dimension first
  LONG lb = 0, ub = 0;
  ASSERT_HR(S_OK, SafeArrayGetLBound(sa, 1, &lb));
  ASSERT_HR(S_OK, SafeArrayGetUBound(sa, 1, &ub));
  EXPECT_EQ(1, lb);
  EXPECT_EQ(3, ub);
  ASSERT_HR(S_OK, SafeArrayGetLBound(sa, 2, &lb));
  ASSERT_HR(S_OK, SafeArrayGetUBound(sa, 2, &ub));
  EXPECT_EQ(10, lb);
  EXPECT_EQ(11, ub);
  EXPECT_HR(DISP_E_BADINDEX, SafeArrayGetLBound(sa, 0, &lb));
  EXPECT_HR(DISP_E_BADINDEX, SafeArrayGetUBound(sa, 3, &ub));

  // Indices list the right-most dimension first; the left-most varies fastest in memory.
  for (LONG i = 1; i <= 3; ++i)
    for (LONG j = 10; j <= 11; ++j) {
      LONG idx[2] = {j, i};
      LONG value = i * 100 + j;
      ASSERT_HR(S_OK, SafeArrayPutElement(sa, idx, &value));
    }
  LONG* data = nullptr;
  ASSERT_HR(S_OK, SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)));
  EXPECT_EQ(110, data[0]);
  EXPECT_EQ(210, data[1]);
  EXPECT_EQ(310, data[2]);
  EXPECT_EQ(111, data[3]);
  ASSERT_HR(S_OK, SafeArrayUnaccessData(sa));

  LONG value = 0;
  LONG idx[2] = {11, 2};
  ASSERT_HR(S_OK, SafeArrayGetElement(sa, idx, &value));
  EXPECT_EQ(211, value);
  const LONG outside[][2] = {{12, 1}, {9, 1}, {10, 0}, {10, 4}};
  for (const auto& o : outside) {
    LONG bad[2] = {o[0], o[1]};
    EXPECT_HR(DISP_E_BADINDEX, SafeArrayGetElement(sa, bad, &value)) << o[0] << "," << o[1];
    EXPECT_HR(DISP_E_BADINDEX, SafeArrayPutElement(sa, bad, &value)) << o[0] << "," << o[1];
  }
  EXPECT_HR(S_OK, SafeArrayDestroy(sa));
}

TEST(ComSafeArray, CreateKnowsElementTypesAndRefusesOthers) {
  struct Case {
    VARTYPE vt;
    UINT size;
  };
  const Case cases[] = {{VT_UI1, 1}, {VT_I2, 2},  {VT_BOOL, 2},    {VT_I4, 4},       {VT_R4, 4},
                        {VT_R8, 8},  {VT_CY, 8},  {VT_DATE, 8},    {VT_I8, 8},       {VT_BSTR, 8},
                        {VT_UNKNOWN, 8}, {VT_DISPATCH, 8}, {VT_VARIANT, 24}, {VT_DECIMAL, 16}};
  for (const Case& c : cases) {
    SAFEARRAY* sa = SafeArrayCreateVector(c.vt, -2, 3);
    ASSERT_NE(nullptr, sa) << c.vt;
    VARTYPE vt = VT_EMPTY;
    EXPECT_HR(S_OK, SafeArrayGetVartype(sa, &vt));
    EXPECT_EQ(c.vt, vt);
    EXPECT_EQ(c.size, SafeArrayGetElemsize(sa)) << c.vt;
    LONG ub = 0;
    EXPECT_HR(S_OK, SafeArrayGetUBound(sa, 1, &ub));
    EXPECT_EQ(0, ub);
    EXPECT_HR(S_OK, SafeArrayDestroy(sa));
  }
  for (VARTYPE vt : {VT_EMPTY, VT_NULL, VT_VOID, VT_LPWSTR}) EXPECT_EQ(nullptr, SafeArrayCreateVector(vt, 0, 1)) << vt;
  SAFEARRAYBOUND b{1, 0};
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_I4, 0, &b));
  SAFEARRAY* empty = SafeArrayCreateVector(VT_BSTR, 0, 0);
  ASSERT_NE(nullptr, empty);
  LONG ub = 0;
  EXPECT_HR(S_OK, SafeArrayGetUBound(empty, 1, &ub));
  EXPECT_EQ(-1, ub);
  EXPECT_HR(S_OK, SafeArrayDestroy(empty));
  EXPECT_HR(S_OK, SafeArrayDestroy(nullptr));
  EXPECT_EQ(0u, SafeArrayGetDim(nullptr));
}

TEST(ComSafeArray, ElementsAreCopiedInAndOutByType) {
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
  BSTR s = SysAllocStringLen(u"a\0b", 3);
  LONG i = 0;
  ASSERT_HR(S_OK, SafeArrayPutElement(texts, &i, s));  // the BSTR itself, copied
  BSTR* cells = static_cast<BSTR*>(texts->pvData);
  EXPECT_NE(s, cells[0]);
  EXPECT_EQ(3u, SysStringLen(cells[0]));
  SysFreeString(s);
  BSTR got = nullptr;
  ASSERT_HR(S_OK, SafeArrayGetElement(texts, &i, &got));
  EXPECT_NE(cells[0], got);
  EXPECT_EQ(std::u16string_view(u"a\0b", 3), std::u16string_view(got, SysStringLen(got)));
  SysFreeString(got);
  s = SysAllocString(u"replaced");
  ASSERT_HR(S_OK, SafeArrayPutElement(texts, &i, s));  // frees the old element
  SysFreeString(s);
  EXPECT_THAT(cells[0], U16Eq(u"replaced"));
  i = 1;
  ASSERT_HR(S_OK, SafeArrayGetElement(texts, &i, &got));  // an unset element is a null BSTR
  EXPECT_EQ(nullptr, got);
  EXPECT_HR(S_OK, SafeArrayDestroy(texts));

  Counted obj;
  SAFEARRAY* unks = SafeArrayCreateVector(VT_UNKNOWN, 0, 3);
  for (i = 0; i < 3; ++i) ASSERT_HR(S_OK, SafeArrayPutElement(unks, &i, &obj));
  EXPECT_EQ(4u, obj.Refs());
  IUnknown* out = nullptr;
  i = 1;
  ASSERT_HR(S_OK, SafeArrayGetElement(unks, &i, &out));
  EXPECT_EQ(&obj, out);
  EXPECT_EQ(5u, obj.Refs());
  out->Release();
  ASSERT_HR(S_OK, SafeArrayPutElement(unks, &i, nullptr));  // a null interface is allowed
  EXPECT_EQ(3u, obj.Refs());
  SAFEARRAY* copy = nullptr;
  ASSERT_HR(S_OK, SafeArrayCopy(unks, &copy));
  EXPECT_EQ(5u, obj.Refs());
  EXPECT_HR(S_OK, SafeArrayDestroy(copy));
  EXPECT_HR(S_OK, SafeArrayDestroy(unks));
  EXPECT_EQ(1u, obj.Refs());

  SAFEARRAY* vars = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = &obj;
  i = 0;
  ASSERT_HR(S_OK, SafeArrayPutElement(vars, &i, &v));
  EXPECT_EQ(2u, obj.Refs());
  VARIANT back;
  ASSERT_HR(S_OK, SafeArrayGetElement(vars, &i, &back));
  EXPECT_EQ(VT_UNKNOWN, back.vt);
  EXPECT_EQ(3u, obj.Refs());
  VariantClear(&back);
  i = 1;
  ASSERT_HR(S_OK, SafeArrayGetElement(vars, &i, &back));
  EXPECT_EQ(VT_EMPTY, back.vt);  // zeroed elements are empty variants
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 15;
  EXPECT_HR(DISP_E_BADVARTYPE, SafeArrayPutElement(vars, &i, &bad));
  EXPECT_HR(E_INVALIDARG, SafeArrayPutElement(vars, &i, nullptr));
  // Destroying the array clears its variants; so does clearing a variant that holds it.
  VARIANT holder;
  VariantInit(&holder);
  holder.vt = VT_ARRAY | VT_VARIANT;
  holder.parray = vars;
  ASSERT_HR(S_OK, VariantClear(&holder));
  EXPECT_EQ(1u, obj.Refs());
}

TEST(ComSafeArray, CopyIsDeepAndKeepsBounds) {
  SAFEARRAYBOUND bounds[2] = {{2, 5}, {2, -1}};
  SAFEARRAY* sa = SafeArrayCreate(VT_BSTR, 2, bounds);
  LONG idx[2] = {0, 6};
  BSTR corner = SysAllocString(u"corner");
  ASSERT_HR(S_OK, SafeArrayPutElement(sa, idx, corner));
  SysFreeString(corner);
  SAFEARRAY* copy = nullptr;
  ASSERT_HR(S_OK, SafeArrayCopy(sa, &copy));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(2u, SafeArrayGetDim(copy));
  LONG lb = 0;
  ASSERT_HR(S_OK, SafeArrayGetLBound(copy, 1, &lb));
  EXPECT_EQ(5, lb);
  ASSERT_HR(S_OK, SafeArrayGetLBound(copy, 2, &lb));
  EXPECT_EQ(-1, lb);
  BSTR a = nullptr, b = nullptr;
  ASSERT_HR(S_OK, SafeArrayGetElement(sa, idx, &a));
  ASSERT_HR(S_OK, SafeArrayGetElement(copy, idx, &b));
  EXPECT_THAT(b, U16Eq(u"corner"));
  EXPECT_NE(static_cast<BSTR*>(sa->pvData)[3], static_cast<BSTR*>(copy->pvData)[3]);
  SysFreeString(a);
  SysFreeString(b);
  EXPECT_HR(S_OK, SafeArrayDestroy(copy));

  ASSERT_HR(S_OK, SafeArrayLock(sa));
  ASSERT_HR(S_OK, SafeArrayCopy(sa, &copy));
  EXPECT_EQ(0u, copy->cLocks);  // a copy of a locked array is not locked
  EXPECT_HR(S_OK, SafeArrayDestroy(copy));
  ASSERT_HR(S_OK, SafeArrayUnlock(sa));
  EXPECT_HR(S_OK, SafeArrayDestroy(sa));

  SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
  ASSERT_HR(S_OK, SafeArrayCopy(nullptr, &none));
  EXPECT_EQ(nullptr, none);
}

TEST(ComSafeArray, LockedArraysCannotBeDestroyedOrResized) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, 4);
  void* data = nullptr;
  ASSERT_HR(S_OK, SafeArrayAccessData(sa, &data));
  EXPECT_EQ(sa->pvData, data);
  ASSERT_HR(S_OK, SafeArrayLock(sa));
  EXPECT_EQ(2u, sa->cLocks);
  SAFEARRAYBOUND b{8, 0};
  EXPECT_HR(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(sa));
  EXPECT_HR(DISP_E_ARRAYISLOCKED, SafeArrayRedim(sa, &b));
  ASSERT_HR(S_OK, SafeArrayUnlock(sa));
  EXPECT_HR(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(sa));
  ASSERT_HR(S_OK, SafeArrayUnaccessData(sa));
  EXPECT_HR(E_UNEXPECTED, SafeArrayUnlock(sa));

  // A variant holding a locked array cannot be cleared either, and keeps it.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_R8;
  v.parray = sa;
  ASSERT_HR(S_OK, SafeArrayLock(sa));
  EXPECT_HR(DISP_E_ARRAYISLOCKED, VariantClear(&v));
  EXPECT_EQ(VT_ARRAY | VT_R8, v.vt);
  ASSERT_HR(S_OK, SafeArrayUnlock(sa));
  EXPECT_HR(S_OK, VariantClear(&v));
}

TEST(ComSafeArray, RedimChangesTheRightMostDimension) {
  Counted obj;
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UNKNOWN, 0, 4);
  for (LONG i = 0; i < 4; ++i) ASSERT_HR(S_OK, SafeArrayPutElement(sa, &i, &obj));
  EXPECT_EQ(5u, obj.Refs());
  SAFEARRAYBOUND smaller{2, 0};
  ASSERT_HR(S_OK, SafeArrayRedim(sa, &smaller));
  EXPECT_EQ(3u, obj.Refs());  // dropped elements are released
  SAFEARRAYBOUND larger{5, 1};
  ASSERT_HR(S_OK, SafeArrayRedim(sa, &larger));
  LONG lb = 0, ub = 0;
  SafeArrayGetLBound(sa, 1, &lb);
  SafeArrayGetUBound(sa, 1, &ub);
  EXPECT_EQ(1, lb);
  EXPECT_EQ(5, ub);
  IUnknown* out = reinterpret_cast<IUnknown*>(1);
  LONG i = 5;
  ASSERT_HR(S_OK, SafeArrayGetElement(sa, &i, &out));
  EXPECT_EQ(nullptr, out);  // new elements start empty
  i = 2;
  ASSERT_HR(S_OK, SafeArrayGetElement(sa, &i, &out));
  EXPECT_EQ(&obj, out);
  out->Release();
  EXPECT_HR(S_OK, SafeArrayDestroy(sa));
  EXPECT_EQ(1u, obj.Refs());

  // In two dimensions only the outer one changes; the inner layout stays.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
  SAFEARRAY* grid = SafeArrayCreate(VT_I4, 2, bounds);
  LONG idx[2] = {1, 1};
  LONG value = 7;
  ASSERT_HR(S_OK, SafeArrayPutElement(grid, idx, &value));
  SAFEARRAYBOUND outer{4, 0};
  ASSERT_HR(S_OK, SafeArrayRedim(grid, &outer));
  ASSERT_HR(S_OK, SafeArrayGetUBound(grid, 2, &ub));
  EXPECT_EQ(3, ub);
  ASSERT_HR(S_OK, SafeArrayGetUBound(grid, 1, &ub));
  EXPECT_EQ(1, ub);
  value = 0;
  ASSERT_HR(S_OK, SafeArrayGetElement(grid, idx, &value));
  EXPECT_EQ(7, value);
  EXPECT_HR(S_OK, SafeArrayDestroy(grid));
}

}  // namespace

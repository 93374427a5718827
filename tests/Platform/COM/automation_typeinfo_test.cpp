// The type information an object gives of its class: identifier, kind and version, its name and
// description, creating the class through it, and what only a type library could answer.
#include "TestComModule.h"
#include "atlcom.h"
#include "support/Support.h"

namespace {

// Checks the ITypeInfo a class gives of itself, reached once through ATL's IProvideClassInfoImpl
// and once through CoClassTypeInfoCreate. This class hands the template its identifier as an
// argument and its name and description through static functions, and the first test expects all
// of them back. The identifier belongs to another class, so creating through the type information
// yields that class and not this one.
class ATL_NO_VTABLE CDescribed : public CComObjectRootEx<CComMultiThreadModel>,
                                 public IProvideClassInfoImpl<CDescribed, &CLSID_TestComPlain, &GUID_NULL> {
 public:
  BEGIN_COM_MAP(CDescribed)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  END_COM_MAP()
  static LPCOLESTR ClassInfoName_I() { return u"Plain"; }
  static LPCOLESTR ClassInfoDoc_I() { return u"The plain test class"; }
};

TEST(ClassTypeInfo, NamesTheClassAndCreatesIt) {
  CComObject<CDescribed>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CDescribed>::CreateInstance(&made));
  // CreateInstance returns an object with no references; this pointer takes the first and so owns
  // it.
  CComPtr<IProvideClassInfo> provide(made);
  CComPtr<ITypeInfo> info;
  ASSERT_HR(S_OK, provide->GetClassInfo(&info));
  ASSERT_TRUE(info);

  TYPEATTR* attr = nullptr;
  ASSERT_HR(S_OK, info->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(CLSID_TestComPlain, attr->guid));
  EXPECT_EQ(TKIND_COCLASS, attr->typekind);
  EXPECT_EQ(1, attr->wMajorVerNum);
  EXPECT_EQ(MEMBERID_NIL, attr->memidConstructor);
  EXPECT_NE(0, attr->wTypeFlags & TYPEFLAG_FCANCREATE);
  // The attributes belong to the type information and go back to it, after the last use of attr.
  info->ReleaseTypeAttr(attr);

  CComBSTR name, doc;
  // Both start as nonzero values, so the 0 and null expected below must have been written by the
  // call.
  DWORD context = 7;
  BSTR help = reinterpret_cast<BSTR>(1);
  ASSERT_HR(S_OK, info->GetDocumentation(MEMBERID_NIL, &name, &doc, &context, &help));
  EXPECT_EQ(u"Plain", std::u16string(name.m_str));
  EXPECT_EQ(u"The plain test class", std::u16string(doc.m_str));
  EXPECT_EQ(0u, context);
  EXPECT_EQ(nullptr, help);
  EXPECT_HR(S_OK, info->GetDocumentation(MEMBERID_NIL, nullptr, nullptr, nullptr, nullptr));

  CComPtr<ITestComValue> value;
  ASSERT_HR(S_OK, info->CreateInstance(nullptr, IID_ITestComValue, reinterpret_cast<void**>(&value)));
  LONG v = 0;
  ASSERT_HR(S_OK, value->GetValue(&v));
  EXPECT_EQ(1, v);
}

TEST(ClassTypeInfo, RefusesWhatOnlyATypeLibraryKnows) {
  CComPtr<ITypeInfo> info;
  // Name and description may be null; the name is then an empty string, not an error.
  ASSERT_HR(S_OK, CoClassTypeInfoCreate(CLSID_TestComPlain, nullptr, nullptr, &info));
  EXPECT_HR(E_POINTER, CoClassTypeInfoCreate(CLSID_TestComPlain, nullptr, nullptr, nullptr));
  CComBSTR name;
  ASSERT_HR(S_OK, info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, name.Length());
  // Member 1 does not exist: the information describes the class itself, under MEMBERID_NIL.
  EXPECT_HR(TYPE_E_ELEMENTNOTFOUND, info->GetDocumentation(1, &name, nullptr, nullptr, nullptr));
  // A pointer that is never followed, there to show that the failing call sets it to null.
  ITypeLib* library = reinterpret_cast<ITypeLib*>(1);
  UINT index = 0;
  EXPECT_HR(TYPE_E_LIBNOTREGISTERED, info->GetContainingTypeLib(&library, &index));
  EXPECT_EQ(nullptr, library);
  EXPECT_HR(E_NOTIMPL, info->GetFuncDesc(0, nullptr));
  EXPECT_HR(E_POINTER, info->GetTypeAttr(nullptr));
}

}  // namespace

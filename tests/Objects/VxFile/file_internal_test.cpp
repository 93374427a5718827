// The file object's internal objects: its delay plug-in by type, objects of registered classes by
// identifier, and what other texts answer.
#include "CoVxFile.h"
#include "TypeLib/TESSALYLib.h"
#include "support/Support.h"

namespace {

class FileInternalTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VxFile, nullptr, CLSCTX_INPROC_SERVER, IID_IVxObject,
                                     reinterpret_cast<void**>(&object)));
  }
  CComPtr<IVxObject> object;
};

TEST_F(FileInternalTest, DelayTypeAnswersNoInterfaceWithoutAPlugin) {
  CComPtr<IUnknown> got;
  EXPECT_HR(E_NOINTERFACE, object->ObjectGetInternal(CComBSTR(u"DELAY"), &got));
  EXPECT_EQ(nullptr, got.p);
}

TEST_F(FileInternalTest, RegisteredClassGivesANewObjectEachCall) {
  CComBSTR clsid(u"{34CE4E44-20ED-4811-A3A2-80738A171F20}");
  CComPtr<IUnknown> first, second;
  ASSERT_HR(S_OK, object->ObjectGetInternal(clsid, &first));
  ASSERT_HR(S_OK, object->ObjectGetInternal(clsid, &second));
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first.IsEqualObject(second));
  EXPECT_FALSE(first.IsEqualObject(object));
  CComQIPtr<IVxObject> made(first);
  EXPECT_TRUE(made);

  CComPtr<IUnknown> none;
  const HRESULT hr = object->ObjectGetInternal(CComBSTR(u"{5E11A001-0B1E-4C7A-9E00-00000000FFFF}"), &none);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(nullptr, none.p);
}

TEST_F(FileInternalTest, OtherTexts) {
  IUnknown* untouched = reinterpret_cast<IUnknown*>(0x1234);
  EXPECT_HR(S_FALSE, object->ObjectGetInternal(CComBSTR(u"delay2"), &untouched));
  EXPECT_EQ(reinterpret_cast<IUnknown*>(0x1234), untouched);
  EXPECT_HR(E_NOTIMPL, object->ObjectGetInternal(CComBSTR(u""), &untouched));
  EXPECT_HR(E_NOTIMPL, object->ObjectGetInternal(nullptr, &untouched));
}

}  // namespace

// The file object's internal objects: its delay plug-in by type, objects of registered classes by
// identifier, and what other texts answer.
#include "CoVxFile.h"
#include "Base/FrameLocal.h"
#include "FramesTest.h"
#include "TypeLib/TESSALYLib.h"
#include "VxFileInternal.h"
#include "support/Support.h"

namespace {

// Each test gets its own file object, created through the class identifier and called through
// IVxObject. If creation fails, the fatal assertion in SetUp keeps the test body from running.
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
  // Both results stay referenced until the comparison, so the second object cannot land on a freed
  // address of the first and look like the same one.
  CComPtr<IUnknown> first, second;
  ASSERT_HR(S_OK, object->ObjectGetInternal(clsid, &first));
  ASSERT_HR(S_OK, object->ObjectGetInternal(clsid, &second));
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first.IsEqualObject(second));
  EXPECT_FALSE(first.IsEqualObject(object));
  CComQIPtr<IVxObject> made(first);
  EXPECT_TRUE(made);

  CComPtr<IUnknown> none;
  // A well-formed identifier that cannot be created must return a failure code, not S_FALSE, and
  // leave the out pointer null.
  const HRESULT hr = object->ObjectGetInternal(CComBSTR(u"{5E11A001-0B1E-4C7A-9E00-00000000FFFF}"), &none);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(nullptr, none.p);
}

TEST_F(FileInternalTest, OtherTexts) {
  // A raw pointer holds this marker because a CComPtr would call Release on the bogus address when
  // it goes. Any write to the out parameter, even of null, would change it.
  IUnknown* untouched = reinterpret_cast<IUnknown*>(0x1234);
  // S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK before using the pointer.
  EXPECT_HR(S_FALSE, object->ObjectGetInternal(CComBSTR(u"delay2"), &untouched));
  EXPECT_EQ(reinterpret_cast<IUnknown*>(0x1234), untouched);
  EXPECT_HR(E_NOTIMPL, object->ObjectGetInternal(CComBSTR(u""), &untouched));
  EXPECT_HR(E_NOTIMPL, object->ObjectGetInternal(nullptr, &untouched));
}

TEST_F(FileInternalTest, InternalFileObjectsAreOwnedByTheCaller) {
  EXPECT_HR(E_POINTER, CCoVxFile::CreateInternal_I(nullptr, 0));
  CComPtr<IVxObject> first, second;
  ASSERT_HR(S_OK, CCoVxFile::CreateInternal_I(&first, 0));
  ASSERT_HR(S_OK, CCoVxFile::CreateInternal_I(&second, 1));
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first.IsEqualObject(second));
  CComBSTR name;
  ASSERT_HR(S_OK, first->ObjectNameGet(&name));
  EXPECT_EQ(std::u16string(u"VxFile"), std::u16string(name.m_str));
  // The only reference is the caller's.
  IVxObject* raw = first.Detach();
  // Detach gave up the pointer without releasing it, so this call drops the reference that
  // CreateInternal_I handed out.
  EXPECT_EQ(0u, raw->Release());
}

TEST(FrameVxFrameGet, LocalAndForeignFrames) {
  using namespace corvane::test::frames;
  CComPtr<IVxFrame_I> got;
  EXPECT_HR(E_INVALIDARG, Frame_VxFrameGet(nullptr, &got));

  CComPtr<IQvFrame> local = MakeFrame();
  ASSERT_HR(S_OK, Frame_VxFrameGet(local, &got));
  EXPECT_TRUE(got.IsEqualObject(local));
  // Emptied before its address is passed again, or the reference it holds could be overwritten
  // without a Release.
  got.Release();

  CComPtr<IQvFrame> foreign;
  {
    // Lives only while the frame is made, so the lookup below runs after it has gone.
    ForeignPid pid;
    foreign = MakeFrame();
  }
  ASSERT_HR(S_OK, Frame_VxFrameGet(foreign, &got));
  EXPECT_FALSE(got.IsEqualObject(foreign));  // a local copy
  EXPECT_TRUE(Frame_IsLocalProcess(got));
  got.Release();

  CComPtr<IUnknown> plain = PlainObject::Make();
  // An object that is no frame is refused; got was emptied above, so the null check concerns this
  // call alone.
  EXPECT_TRUE(FAILED(Frame_VxFrameGet(plain, &got)));
  EXPECT_EQ(nullptr, got.p);
}

}  // namespace

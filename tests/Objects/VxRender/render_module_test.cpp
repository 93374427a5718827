// The module Corvane.Renderer.x64: its exports, and the renderer object made by its class
// identifier through the program's manifest.
#include <gtest/gtest.h>

#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"
#include "objbase.h"
#include "support/Support.h"

namespace {

// Checks the built renderer library from outside: one test compares its dynamic symbols with a
// fixed list, the other creates the object through COM, checks its identity and closes it. The
// symbols are sorted first, so one added or missing export fails the comparison whatever order the
// linker chose.
TEST(RendererModule, ExportsTheEntryPointsAndTheVersionRecordOnly) {
  std::string out;
  const auto file = corvane::test::ProgramDir() / "libs" / "Corvane.Renderer.x64.so";
  ASSERT_TRUE(corvane::test::RunCommand("nm -D --defined-only '" + file.string() + "' | awk '{print $3}' | sort", &out));
  EXPECT_EQ("CorvaneVersionRecord\nDllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n", out);
}

TEST(RendererModule, MakesTheRendererObjectByItsClassIdentifier) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // The inner block ends before CoUninitialize, so the smart pointers release the object while
    // COM is still up.
    CComPtr<IVxObject> object;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VxRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IVxObject,
                                     reinterpret_cast<void**>(&object.p)));
    CComPtr<IUnknown> identity;
    ASSERT_HR(S_OK, object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)));
    EXPECT_EQ(static_cast<IUnknown*>(object.p), identity.p);  // IVxObject is the identity
    CComQIPtr<IProvideClassInfo> info(object);
    EXPECT_TRUE(info);
    EXPECT_HR(S_OK, object->ObjectClose());
  }
  CoUninitialize();
}

}  // namespace

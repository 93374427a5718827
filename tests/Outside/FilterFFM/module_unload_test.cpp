// The filter module unloads when nothing holds it any more (no thread exit handler of its own
// keeps it) and gives back the frame factory reference that its filters took.
#include <gtest/gtest.h>

#include "Base/VxModule.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using corvane::test::RefCount;

TEST(FilterModuleUnload, GivesBackItsFrameFactoryReference) {
  constexpr const char16_t* kModule = u"Corvane.FilterFFM.x64.dll";
  CComPtr<IUnknown> factory(QvFactory_Get());
  ASSERT_TRUE(factory);
  CoFreeUnusedLibraries();
  ASSERT_EQ(nullptr, GetModuleHandleW(kModule));
  const ULONG before = RefCount(factory);
  {
    CComPtr<IVxPlugin> plugin;
    ASSERT_HR(S_OK, plugin.CoCreateInstance(CLSID_VxFilterFFM, nullptr, CLSCTX_INPROC_SERVER));
    CComQIPtr<IVxProps> props(plugin);
    ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"vfilter"), CComBSTR(u"hflip")));
    VX_AV_PROPS format{};
    format.vidProps.fccType = eQvCC_I420;
    format.vidProps.nWidth = 16;
    format.vidProps.nHeight = 8;
    format.vidProps.dblRate = 25.0;
    CComPtr<IUnknown> frame;
    ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&format, 0, 0, 0, &frame, nullptr));
    CComPtr<IUnknown> filtered;
    ASSERT_HR(S_OK, plugin->OnMediaReceive(0, nullptr, frame, &filtered));
    ASSERT_TRUE(filtered);
  }
  ASSERT_NE(nullptr, GetModuleHandleW(kModule));
  EXPECT_GT(RefCount(factory), before);  // the module keeps its own reference

  CoFreeUnusedLibraries();
  EXPECT_EQ(nullptr, GetModuleHandleW(kModule));
  EXPECT_EQ(before, RefCount(factory));
}

}  // namespace

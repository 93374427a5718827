// What the shared core gives back when its module unloads: the video processors with their
// collector thread, and the frame factory reference with its frames interface.
#include <gtest/gtest.h>

#include "Base/VxModule.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXModuleShutdown.h"
#include "support/Support.h"

namespace {

using corvane::test::RefCount;

TEST(ModuleShutdown, GivesBackTheProcessorsAndTheFrameFactoryOnce) {
  ASSERT_TRUE(DXV11ProcessorGet(u"before shutdown").Peek());
  const DWORD collector = DXV11ProcessorMap().m_Collector.ThreadId();
  ASSERT_TRUE(corvane::test::ThreadAlive(collector));
  ASSERT_NE(nullptr, FactoryFramesGet());
  EXPECT_EQ(FactoryFramesGet(), FactoryFramesGet());  // asked for once and kept
  CComPtr<IUnknown> factory(QvFactory_Get());
  ASSERT_TRUE(factory);
  const ULONG held = RefCount(factory);

  VxModuleShutdown();
  EXPECT_TRUE(corvane::test::ThreadGone(collector));
  {
    CRWSynchroLock read(DXV11ProcessorMap().m_Lock, false);
    EXPECT_EQ(0, DXV11ProcessorMap().m_Entries.GetSize());
  }
  const ULONG after = RefCount(factory);
  EXPECT_LT(after, held);
  VxModuleShutdown();  // nothing more to give back
  EXPECT_EQ(after, RefCount(factory));

  // A later use asks for both anew.
  EXPECT_NE(nullptr, QvFactory_Get());
  EXPECT_NE(nullptr, FactoryFramesGet());
  FactoryFramesRelease();
  FactoryFramesRelease();
  EXPECT_NE(nullptr, QvFactory_Get());
}

}  // namespace

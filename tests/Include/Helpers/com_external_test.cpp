// The holder of an object made in the host program or in process: a host that ends at once or
// never announces itself gives its error and is ended; Create then makes the object in process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "Base/VxModule.h"
#include "Helpers/VxComExternal.h"
#include "TypeLib/Quorvel.h"
#include "support/Support.h"

namespace {
// The outside decoder's file class, which answers IVxFile.
const CLSID kDecoderFile = {0xD6FC798C, 0xB43E, 0x43EB, {0xB1, 0x35, 0x5F, 0x87, 0xCF, 0x93, 0xB9, 0x84}};

class ComExternal : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = QvFactory_Get();
    ASSERT_TRUE(runtime_);
    ASSERT_HR(S_OK, runtime_->PropsSet(CComBSTR(u"__vxserver_path_"), CComBSTR(VXSERVER_TEST_HOST_U)));
  }
  void TearDown() override {
    runtime_->PropsRemove(CComBSTR(u"__vxserver_path_"));
    unsetenv("VXSERVER_TEST_HOST");
  }
  CComQIPtr<IQvProps> runtime_;
};

TEST_F(ComExternal, HostThatEndsAtOnceIsReportedAborted) {
  setenv("VXSERVER_TEST_HOST", "exit", 1);
  CComExternal<IVxFile> external;
  EXPECT_HR(static_cast<HRESULT>(0x8007042B), external.CreateExternal(kDecoderFile, 5000));
  EXPECT_TRUE(external.IsEmpty());
  EXPECT_EQ(0u, external.HostPid());
}

TEST_F(ComExternal, SilentHostTimesOutIsEndedAndCreateFallsBackInProcess) {
  CComExternal<IVxFile> external;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), external.CreateExternal(kDecoderFile, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // the host was ended
  EXPECT_EQ(0u, external.HostPid());
  EXPECT_TRUE(external.IsEmpty());

  setenv("VXSERVER_TEST_HOST", "exit", 1);
  EXPECT_HR(S_OK, external.Create(kDecoderFile, true));
  EXPECT_TRUE(external.IsHeld());
  EXPECT_EQ(0u, external.HostPid());
  EXPECT_EQ(0u, external.Destroy(1000));  // no host to end
  EXPECT_TRUE(external.IsEmpty());
}

}  // namespace

/*
 * Checks that GUID text is parsed into its fields at compile time, and that an interface's type,
 * its pointer type and IID_PPV_ARGS give the same identifier.
 */
#include "objbase.h"
#include "support/Support.h"

struct ITestThing : IUnknown {};
CORVANE_INTERFACE_ID(ITestThing, "4F366002-473F-4AD5-A5C2-428FE0C8E03E");

TEST(ComGuid, TextAtCompileTimeGivesTheFields) {
  constexpr GUID g = corvane::com::GuidFromText("{4F366002-473F-4AD5-A5C2-428FE0C8E03E}");
  static_assert(g.Data1 == 0x4F366002 && g.Data2 == 0x473F && g.Data3 == 0x4AD5);
  static_assert(g.Data4[0] == 0xA5 && g.Data4[1] == 0xC2 && g.Data4[7] == 0x3E);
  EXPECT_TRUE(IsEqualGUID(g, __uuidof(ITestThing)));
  EXPECT_TRUE(IsEqualGUID(IID_ITestThing, __uuidof(ITestThing*)));
  EXPECT_FALSE(IsEqualGUID(IID_IUnknown, IID_ITestThing));
  ITestThing* p = nullptr;
  // IID_PPV_ARGS expands to two arguments, which the pair takes apart for checking.
  auto [iid, pp] = std::pair<const GUID&, void**>(IID_PPV_ARGS(&p));
  EXPECT_TRUE(IsEqualGUID(iid, IID_ITestThing));
  EXPECT_EQ(reinterpret_cast<void**>(&p), pp);
}

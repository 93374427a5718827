// Entering objects in the Running Object Table and taking them out: the table's own results come
// back as they are, success codes other than S_OK and failures alike, and a registration that
// fails before it reaches the table leaves the caller's cookie alone.
#include "Base/VxROTHelpers.h"
#include "com/hresults.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

class CRunning : public CRefCounted<CRunning, IUnknown> {};

TEST(ROTHelpers, RegisterHandsBackTheTablesSuccessCodeUnchanged) {
  CComPtr<CRunning> first = CRunning::Make(), second = CRunning::Make();
  DWORD a = 0, b = 0;
  ASSERT_HR(S_OK, ROTHelpers::RegisterObject(u"RotHelpersTest.twice", first, &a, ROTFLAGS_REGISTRATIONKEEPSALIVE));
  // The name is taken: the table registers it again and says so.
  EXPECT_HR(MK_S_MONIKERALREADYREGISTERED,
            ROTHelpers::RegisterObject(u"RotHelpersTest.twice", second, &b, ROTFLAGS_REGISTRATIONKEEPSALIVE));
  EXPECT_NE(0u, b);
  EXPECT_NE(a, b);
  EXPECT_HR(S_OK, ROTHelpers::RevokeObject(b));
  EXPECT_HR(S_OK, ROTHelpers::RevokeObject(a));
}

TEST(ROTHelpers, RevokingACookieNoLongerRegisteredGivesTheTablesFailure) {
  CComPtr<IRunningObjectTable> table;
  ASSERT_HR(S_OK, GetRunningObjectTable(0, &table));
  CComPtr<CRunning> object = CRunning::Make();
  DWORD cookie = 0;
  ASSERT_HR(S_OK, ROTHelpers::RegisterObject(u"RotHelpersTest.revoked", object, &cookie, 0));
  ASSERT_HR(S_OK, ROTHelpers::RevokeObject(cookie));
  const HRESULT expected = table->Revoke(cookie);  // what the table itself answers now
  ASSERT_TRUE(FAILED(expected));
  EXPECT_HR(expected, ROTHelpers::RevokeObject(cookie));
  EXPECT_HR(expected, ROTHelpers::RevokeObject(0));
}

TEST(ROTHelpers, AFailedRegistrationLeavesTheCookieAsTheTableOrTheCallerHadIt) {
  CComPtr<CRunning> object = CRunning::Make();
  // No name: the moniker cannot be made, the table is never asked and the caller's value stays.
  DWORD cookie = 0xC0FFEE;
  EXPECT_TRUE(FAILED(ROTHelpers::RegisterObject(nullptr, object, &cookie, 0)));
  EXPECT_EQ(0xC0FFEEu, cookie);
  // No object: the table refuses it and writes the cookie itself.
  EXPECT_HR(E_INVALIDARG, ROTHelpers::RegisterObject(u"RotHelpersTest.none", nullptr, &cookie, 0));
  EXPECT_EQ(0u, cookie);
}

}  // namespace

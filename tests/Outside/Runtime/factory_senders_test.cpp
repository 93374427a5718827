// The frame factory's list of the process's senders: the named objects of the running object table
// under the sender prefix, found by name while they are entered there and held no longer than the
// call that found them.
#include <gtest/gtest.h>

#include "Base/VxROTHelpers.h"
#include "RuntimeTest.h"
#include "com/refcounted.h"
#include "support/FakeProps.h"

namespace {

constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070002);

// An object with a name and nothing else.
class Named : public CRefCounted<Named, corvane::test::FakeQvProps> {
 public:
  explicit Named(const char16_t* name) : name_(name) {}
  STDMETHOD(PropsGet)(BSTR key, BSTR* value) override {
    if (!key || std::u16string(key) != u"object_name") return S_FALSE;
    *value = SysAllocString(name_);
    return S_OK;
  }

 private:
  const char16_t* name_;
};

TEST(FactorySenders, FindsTheSendersEnteredInTheTableAndKeepsNone) {
  CComQIPtr<IVxSenders> senders(corvane::test::Factory());
  ASSERT_TRUE(senders);
  CComQIPtr<IQvProps> settings(corvane::test::Factory());
  // Any named object counts, not only those that send frames.
  ASSERT_HR(S_OK, settings->PropsSet(CComBSTR(u"senders.enum_only_sources"), CComBSTR(u"false")));
  auto sender = Named::Make(u"cam-a");
  auto other = Named::Make(u"cam-b");
  DWORD cookie = 0, otherCookie = 0, ignored = 0;
  ASSERT_HR(S_OK, ROTHelpers::RegisterObject(u"Corvane_VxSender [test-a]", static_cast<IQvProps*>(sender.p), &cookie, 0));
  ASSERT_HR(S_OK, ROTHelpers::RegisterObject(u"Corvane_VxSender [test-b]", static_cast<IQvProps*>(other.p), &otherCookie, 0));
  auto stranger = Named::Make(u"cam-c");  // entered under another prefix
  ASSERT_HR(S_OK, ROTHelpers::RegisterObject(u"Elsewhere [test-c]", static_cast<IQvProps*>(stranger.p), &ignored, 0));
  const unsigned long held = sender->Refs();

  LONG count = 0;
  EXPECT_HR(S_OK, senders->SendersGetCount(&count));
  EXPECT_EQ(2, count);
  CComPtr<IUnknown> found;
  ASSERT_HR(S_OK, senders->SendersGet(CComBSTR(u"cam-a"), &found));
  EXPECT_EQ(static_cast<IQvProps*>(sender.p), found.p);
  found.Release();
  EXPECT_HR(kHrNotFound, senders->SendersGet(CComBSTR(u"cam-c"), &found));
  EXPECT_EQ(held, sender->Refs());  // nothing kept past the calls

  // Gone from the table, gone from the list.
  ASSERT_HR(S_OK, ROTHelpers::RevokeObject(cookie));
  EXPECT_HR(kHrNotFound, senders->SendersGet(CComBSTR(u"cam-a"), &found));
  CComBSTR name;
  EXPECT_HR(S_OK, senders->SendersGetByIndex(0, &name, nullptr, nullptr));
  EXPECT_EQ(u"cam-b", std::u16string(name.m_str));

  ROTHelpers::RevokeObject(otherCookie);
  ROTHelpers::RevokeObject(ignored);
  settings->PropsRemove(CComBSTR(u"senders.enum_only_sources"));
}

}  // namespace

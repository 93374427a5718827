// The fixture of the live source tests on the simulated DekTec kit: the kit configured by the
// test class, sources that list the DekTec module only, and a callback that records events.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CoQvLive.h"
#include "DtKitControl.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "objbase.h"
#include "support/Support.h"

namespace corvane::test {

class LiveKitTest : public PrivateEnvTest {
 protected:
  // The kit's configuration text.
  virtual std::string KitConfig() const = 0;

  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure(KitConfig(), &error)) << error;
  }
  void TearDown() override {
    DtKit::DtKitConfigure("");
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }

  // A source on a tree of its own with `keys` set, listing the DekTec module only.
  static CComPtr<IQvDevice> Source(std::initializer_list<std::pair<LPCWSTR, LPCWSTR>> keys = {}) {
    XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
    XMLParse::PropsStringSet(tree, u"devices.enabled", u"DeckTek", true, false);
    for (const auto& [key, value] : keys) XMLParse::PropsStringSet(tree, key, value, true, false);
    CComPtr<IQvDevice> source;
    EXPECT_EQ(S_OK, CCoQvLive::CreateSource(&source.p, tree.Peek()));
    return source;
  }
  static CCoQvLive* Live(IQvDevice* source) { return static_cast<CCoQvLive*>(source); }
};

// A callback that records the events it was told ("name=parameter") and the user value.
class RecordingCallback : public CRefCounted<RecordingCallback, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG user, BSTR, BSTR event, BSTR param, IUnknown*) override {
    events.push_back(std::u16string(event ? event : u"") + u"=" + (param ? param : u""));
    this->user = user;
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  std::vector<std::u16string> events;
  LONGLONG user = 0;
};

}  // namespace corvane::test

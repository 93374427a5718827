/*
 * Checks where a timing scope's result goes, which is both into a probe's statistics and, as text,
 * into an attribute of a property tree. The tests move a simulated performance counter by hand
 * between the start and the end of a scope, so the expected figures are exact. Each scope empties
 * the node pointer it is given, so a test takes a fresh one from the fixture for every scope. The
 * counter hook holds a pointer to the fixture and has to be removed before the fixture goes away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Base/VxTimingScope.h"
#include "XML/XMLProps.h"
#include "win/testhooks.h"

namespace {

using namespace XMLParse;

// One sample of 400000 counter ticks is 40 ms, so 1000 / 40 gives 25 fps. With a single sample the
// minimum equals the maximum and the jitter is zero.
constexpr const char16_t* kOneFrame = u"Avg:40.000 (25.000 fps) Min:40.000 Max:40.000 Jitter:0.000 (msec)";

// A statistics tree "m-props" with the child "stat", and the performance counter under the test's
// control.
class MeasureTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    CorvaneTestSetPerformanceCounter(&MeasureTiming::Read, this);
    root = XMLNodeNew(u"m-props");
    // Setting the attribute by path also creates the child "stat", which the scopes need because
    // they create no nodes themselves.
    ASSERT_TRUE(PropsStringSet(root, u"stat::first", u"1", true, false));
  }
  void TearDown() override { CorvaneTestSetPerformanceCounter(nullptr, nullptr); }
  static LONGLONG Read(void* self) { return static_cast<MeasureTiming*>(self)->counter.load(); }

  std::u16string Text(const char16_t* path) {
    CComBSTR out;
    // The default text tells a missing attribute apart from one that holds an empty string.
    PropsGetStr(root, path, out, u"(absent)");
    return out.m_str ? std::u16string(out.m_str) : std::u16string();
  }
  // A pointer of the caller's own to hand to a scope.
  XMLNodePtr Handle() { return root; }

  std::atomic<LONGLONG> counter{3000000};
  XMLNodePtr root;
};

TEST_F(MeasureTiming, LeavingTheScopePublishesTheProbesFiguresOnTheNode) {
  VxAverageTime probe;
  XMLNodePtr node = Handle();
  {
    VxTimingScope scope(&probe, node, u"stat::decode");
    EXPECT_TRUE(node.IsEmpty());  // taken over
    counter += 400000;
  }
  EXPECT_EQ(1, probe.Stat(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(kOneFrame, Text(u"stat::decode"));
  // A second scope overwrites the text where it stands.
  ASSERT_TRUE(PropsStringSet(root, u"stat::last", u"2", true, false));
  node = Handle();
  {
    VxTimingScope scope(&probe, node, u"stat::decode");
    counter += 800000;
  }
  // Samples of 40 and 80 ms have the mean 60, so 1000 / 60 = 16.667 fps. The jitter is the
  // standard deviation over n - 1: the square root of (400 + 400) / 1 = 28.284.
  EXPECT_EQ(u"Avg:60.000 (16.667 fps) Min:40.000 Max:80.000 Jitter:28.284 (msec)", Text(u"stat::decode"));
  XMLNodePtr stat;
  {
    CoXMLNode* r = root.Get();
    ASSERT_TRUE(r->NodeGetByPath(stat, u"stat", false));
    r->Release();
  }
  CoXMLNode* s = stat.Get();
  // The order is first, decode, last. Finding "decode" still at index 1 shows that the second
  // scope did not remove the attribute and append it again.
  ASSERT_EQ(3, s->AttrCount());
  EXPECT_EQ(u"decode", std::u16string(s->AttrNameGetByIndex(1)));
  s->Release();
}

TEST_F(MeasureTiming, EndPublishesOnceAndTheDestructorAddsNothing) {
  VxAverageTime probe;
  XMLNodePtr node = Handle();
  VxTimingScope scope(&probe, node, u"stat::decode");
  counter += 400000;
  scope.End();
  EXPECT_EQ(kOneFrame, Text(u"stat::decode"));
  // Time that passes after the first End must not turn into a second sample.
  counter += 400000;
  scope.End();
  EXPECT_EQ(1, probe.Stat(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(MeasureTiming, NothingIsCreatedForAPathThatDoesNotResolve) {
  struct Case {
    const char16_t* path;
    const char16_t* absent;
  };
  // Missing node, empty attribute name, empty path: the probe still gets its sample.
  for (const Case& c : {Case{u"missing::decode", u"missing::decode"}, Case{u"stat::", u"stat::decode"},
                        Case{u"", u"decode"}}) {
    VxAverageTime probe;
    XMLNodePtr node = Handle();
    {
      VxTimingScope scope(&probe, node, c.path);
      counter += 400000;
    }
    EXPECT_EQ(1, probe.Stat(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(u"(absent)", Text(c.absent));
  }
  XMLNodePtr missing;
  CoXMLNode* r = root.Get();
  EXPECT_FALSE(r->NodeGetByPath(missing, u"missing", false));
  // Rules out that the empty path left an attribute on the root under some other name.
  EXPECT_EQ(0, r->AttrCount());
  EXPECT_EQ(1, r->ChildCount());  // only "stat"
  r->Release();
}

TEST_F(MeasureTiming, AttributeOnTheRootAndScopesWithoutProbeOrNode) {
  VxAverageTime probe;
  XMLNodePtr node = Handle();
  {
    // Without "::" the path names an attribute of the given node itself.
    VxTimingScope scope(&probe, node, u"decode");
    counter += 400000;
  }
  EXPECT_EQ(kOneFrame, Text(u"decode"));

  XMLNodePtr none;
  {
    VxTimingScope scope(&probe, none, u"decode");  // no node: the probe only
    counter += 400000;
  }
  // One sample from each of the two scopes, since a missing node does not stop the measurement.
  EXPECT_EQ(2, probe.Stat(nullptr, nullptr, nullptr, nullptr));

  node = Handle();
  {
    VxTimingScope scope(nullptr, node, u"other");  // no probe: nothing at all
    counter += 400000;
  }
  EXPECT_EQ(u"(absent)", Text(u"other"));
  EXPECT_TRUE(node.IsEmpty());  // still taken over
}

}  // namespace

/*
 * Checks the counters and typed values that VxStat and XMLParse keep as attributes of a property
 * tree. The StatsProps fixture supplies a root node; its tests write through paths such as
 * stat::dups and read back the text, the number or the attribute type, so both the value and the
 * way it is stored are compared. Two tests share one root between several threads to show that
 * additions and object creation do not race. The last test looks at a VxStat object that has
 * received no frames.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "Base/VxFourCC.h"
#include "Helpers/VxStat.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using XMLParse::PropsGetStr;
using XMLParse::PropsIntGet;
using XMLParse::eXAT_Double;
using XMLParse::eXAT_Int;

class StatsProps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root.IsEmpty()); }
  CoXMLNode* Root() { return root.Peek(); }
  std::u16string Str(LPCWSTR path) {
    CComBSTR text;
    PropsGetStr(root, path, text);
    return text.m_str ? std::u16string(text.m_str) : u"<none>";
  }
  // Returns -100 when the lookup fails; 0 would not do, because it is the type expected of plain
  // text attributes.
  LONG Type(LPCWSTR path) {
    XMLParse::XMLAttrPtr attr;
    if (!XMLParse::PropsAttrLookup(root, path, attr)) return -100;
    return attr.Peek()->TypeGet();
  }
  // Googletest builds a new fixture object for each test, so this initializer gives each one its
  // own tree and no counter carries over.
  XMLNodePtr root = XMLParse::XMLNodeNew(u"m-props");
};

TEST_F(StatsProps, IntegerCountersAddAndCreateTheirNodes) {
  // StatSet adds and returns the new total; on a missing path it creates node and attribute and
  // counts from zero.
  EXPECT_EQ(1, VxStat::StatSet(Root(), u"stat::dups", 1));
  for (int i = 0; i < 9; ++i) VxStat::StatSet(Root(), u"stat::dups", 1);
  EXPECT_EQ(10, PropsIntGet(root, u"stat::dups", 0));
  // A negative amount subtracts: 10 - 3 = 7.
  EXPECT_EQ(7, VxStat::StatSet(Root(), u"stat::dups", -3));
  XMLParse::PropsStringSet(root, u"stat::text", u"41", true, false);  // a text value is read
  EXPECT_EQ(42, VxStat::StatSet(Root(), u"stat::text", 1));
  // 2.5 and 0.75 are exact in binary, so the sum 1.75 can be compared without a tolerance.
  EXPECT_EQ(2.5, VxStat::StatSetDouble(Root(), u"stat::level", 2.5));
  EXPECT_EQ(1.75, VxStat::StatSetDouble(Root(), u"stat::level", -0.75));
  EXPECT_EQ(XMLParse::eXAT_Double, Type(u"stat::level"));
  // No root or no attribute name: nothing stored.
  EXPECT_EQ(1, VxStat::StatSet(nullptr, u"stat::x", 1));
  // Both calls still return the amount, as if added to zero, so the return value alone does not
  // tell whether anything was stored.
  EXPECT_EQ(1, VxStat::StatSet(Root(), u"stat::", 1));
  EXPECT_FALSE(XMLParse::PropsAttrHas(root, u"stat::x"));
}

TEST_F(StatsProps, Int64CountersReadTextsWithSuffixes) {
  struct Case {
    LPCWSTR text;
    LONGLONG amount;
    LONGLONG result;
  };
  // Suffixes are decimal: 2K is 2000, and 5 more make 2005. TRUE counts as 1, while empty or
  // unreadable text counts as 0. The 4G, 2T and 5000000000 cases need more than 32 bits.
  const Case cases[] = {{u"2K", 5, 2005},
                        {u"3M", 0, 3000000},
                        {u"4G", 1, 4000000001ll},
                        {u"2T", 0, 2000000000000ll},
                        {u"TRUE", 1, 2},
                        {u"", 7, 7},
                        {u"12", 5000000000ll, 5000000012ll},
                        {u"abc", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.text));
    // Overwrites the total of the previous case, so the cases do not add up.
    XMLParse::PropsStringSet(root, u"stat::bytes", c.text, true, false);
    EXPECT_EQ(c.result, XMLParse::StatSetByPath(Root(), u"stat::bytes", c.amount));
    EXPECT_EQ(XMLParse::eXAT_Int64, Type(u"stat::bytes"));
    // Adding 0 reads the counter back, which proves the total was stored and not just returned.
    EXPECT_EQ(c.result, XMLParse::StatSetByPath(Root(), u"stat::bytes", 0));
  }
  XMLParse::PropsRemove(root, u"stat::bytes");
  EXPECT_EQ(3, XMLParse::StatSetByPath(Root(), u"stat::bytes", 3));
}

TEST_F(StatsProps, ConcurrentCountersLoseNoIncrements) {
  constexpr int kThreads = 4, kAdds = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // The threads hit the same two attributes, and their first calls also compete to create
      // them. An addition that is not atomic would lose counts: 4 x 1000 calls must give 4000, and
      // with 10 per call 40000.
      for (int i = 0; i < kAdds; ++i) {
        VxStat::StatSet(Root(), u"stat::count", 1);
        XMLParse::StatSetByPath(Root(), u"stat::bytes", 10);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(kThreads * kAdds, PropsIntGet(root, u"stat::count", 0));
  EXPECT_EQ(u"40000", Str(u"stat::bytes"));
}

TEST_F(StatsProps, TimedValuesRenderElapsedSeconds) {
  XMLParse::PropsStringSet(root, u"stat::a", u"1", true, false);
  XMLParse::PropsStringSet(root, u"stat::b", u"2", true, false);
  // The offset is in units of 100 ns, so -3 * 10000000 puts the start three seconds in the past.
  // The final 1 is the attribute position: since lands between a and b, where appending would give
  // index 2.
  ASSERT_TRUE(VxStat::StatTimedValueSet(Root(), u"stat::since", -3 * 10000000ll, 1));
  EXPECT_EQ(XMLParse::eXAT_Elapsed, Type(u"stat::since"));
  // The elapsed time depends on the clock at the moment of reading, hence a range; the wide upper
  // bound tolerates a slow machine.
  const double seconds = XMLParse::PropsDoubleGet(root, u"stat::since", -1);
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 60.0);
  XMLNodePtr stat;
  ASSERT_TRUE(Root()->NodeGetByPath(stat, u"stat", false));
  EXPECT_EQ(u"since", std::u16string(stat.Peek()->AttrNameGetByIndex(1)));
  EXPECT_FALSE(VxStat::StatTimedValueSet(nullptr, u"x", 0));
}

TEST_F(StatsProps, PrefixRemovalPacketsRootAndInputFourCC) {
  for (LPCWSTR key : {u"packets.video", u"PACKETS.bytes_video", u"packet", u"other"})
    XMLParse::PropsStringSet(root, key, u"1", true, false);
  // The prefix is matched without regard to case, so PACKETS.bytes_video goes too; packet lacks
  // the "s." and stays.
  EXPECT_EQ(2, VxStat::StatRemovePrefix(Root(), u"packets."));
  EXPECT_TRUE(XMLParse::PropsAttrHas(root, u"packet"));
  EXPECT_TRUE(XMLParse::PropsAttrHas(root, u"other"));

  XMLNodePtr deep;
  // The true flag creates the nodes on the way, so RootGet has several levels to climb.
  ASSERT_TRUE(Root()->NodeGetByPath(deep, u"a::b::c", true));
  XMLNodePtr top = XMLParse::RootGet(deep.Peek());
  EXPECT_EQ(Root(), top.Peek());

  XMLNodePtr anc = XMLParse::XMLNodeNew(u"packet");
  ASSERT_HR(S_OK, anc.Peek()->ParseElement(u"<packet><x><Packet/></x><packet/></packet>", nullptr, false));
  std::deque<XMLNodePtr> found;
  // The count includes the starting node itself, the nested Packet in its other spelling, and the
  // direct child: 3.
  EXPECT_EQ(3, XMLParse::PacketNodesCollect(anc.Peek(), found));
  EXPECT_EQ(3u, found.size());

  EXPECT_EQ(0u, XMLParse::PropsInputFccGet(Root()));
  XMLParse::PropsStringSet(root, u"input-fcc", u"UYVY", true, false);
  // The first read converts the text and leaves the attribute typed as FourCC; the second read
  // below must give the same code from the converted form.
  EXPECT_EQ(FourCCFromName(u"UYVY"), XMLParse::PropsInputFccGet(Root()));
  EXPECT_EQ(XMLParse::eXAT_FourCC, Type(u"input-fcc"));
  EXPECT_EQ(FourCCFromName(u"UYVY"), XMLParse::PropsInputFccGet(Root()));
}

TEST_F(StatsProps, TypedSettersWriteWhereThePathLeadsAndCreateOnlyWhenAsked) {
  // Without the create flag a missing node or attribute stays missing.
  EXPECT_FALSE(VxStat::StatIntSet(Root(), u"stat::frames", 5, false));
  EXPECT_EQ(u"<none>", Str(u"stat::frames"));
  struct Case {
    const char* name;
    std::function<bool(bool)> set;
    // Where the value must appear; the last two setters take no path and choose their own.
    LPCWSTR path;
    LPCWSTR text;
    LONG type;
  } cases[] = {
      {"int", [&](bool c) { return VxStat::StatIntSet(Root(), u"stat::frames", 25, c); }, u"stat::frames", u"25",
       eXAT_Int},
      {"float", [&](bool c) { return VxStat::StatFloatSet(Root(), u"stat::rate", 0.5f, c); }, u"stat::rate", u"0.5",
       eXAT_Double},
      {"text", [&](bool c) { return VxStat::StatValueSet(Root(), u"stat::state", u"run", c); }, u"stat::state",
       u"run", 0},
      {"text without report",
       [&](bool c) { return VxStat::StatValueSetEx(Root(), u"stat::mode", u"auto", c, true); }, u"stat::mode",
       u"auto", 0},
      {"break time", [&](bool c) { return VxStat::BreakLatestTimeSet(Root(), u"00:00:01.000", c); },
       u"break.latest_time", u"00:00:01.000", 0},
      {"counters text", [&](bool c) { return VxStat::CCCountersSet(Root(), u"C608:1", c); }, u"cc_counters",
       u"C608:1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Creation has to come first: the call with false below succeeds only because the attribute
    // now exists.
    ASSERT_TRUE(c.set(true));
    EXPECT_EQ(c.text, Str(c.path));
    EXPECT_EQ(c.type, Type(c.path));
    EXPECT_TRUE(c.set(false)) << "an existing value is set without the create flag";
  }
  // A copy keeps the source's type.
  XMLParse::XMLAttrPtr source;
  ASSERT_TRUE(XMLParse::PropsAttrLookup(root, u"stat::frames", source));
  ASSERT_TRUE(VxStat::StatAttrSet(Root(), u"stat::copy.frames", source.Peek(), true));
  EXPECT_EQ(u"25", Str(u"stat::copy.frames"));
  EXPECT_EQ(eXAT_Int, Type(u"stat::copy.frames"));
  EXPECT_FALSE(VxStat::StatAttrSet(Root(), u"stat::copy.none", nullptr, true));
}

TEST_F(StatsProps, CaptionCountersObjectIsMadeOnceForConcurrentCallers) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes its own element and the vectors never
  // reallocate under them.
  std::vector<CC_COUNTERS*> got(kThreads, nullptr);
  std::vector<int> made(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      bool created = false;
      EXPECT_HR(S_OK, VxStat::CCCountersGet(Root(), &got[i], &created));
      made[i] = created ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  int creations = 0;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(got[0], got[i]);
    creations += made[i];
  }
  EXPECT_EQ(1, creations);
  // Each successful CCCountersGet hands out a reference, so one Release per caller balances them.
  for (CC_COUNTERS* c : got) c->Release();
  CC_COUNTERS* none = nullptr;
  EXPECT_HR(E_POINTER, VxStat::CCCountersGet(nullptr, &none, nullptr));
}

TEST(StatsState, NewStatisticsAreEmptyAndTouchNoTree) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"m-props");
  VxStat stats;
  EXPECT_EQ(0, stats.CurIndexGet());
  EXPECT_EQ(0u, stats.HistorySize());
  EXPECT_EQ(0, stats.VideoFramesGet());
  EXPECT_EQ(0, stats.AudioSamplesGet());
  for (const VxAverageCalc* window : {&stats.DelayWindow(), &stats.SamplesWindow(), &stats.ToneWindow()}) {
    // SizeGet reports the capacity, not the samples held; Stat answers -1 while the window is
    // empty.
    EXPECT_EQ(VxStat::kWindow, window->SizeGet());
    EXPECT_EQ(-1, window->Stat(nullptr, nullptr, nullptr, nullptr));
  }
  EXPECT_EQ(nullptr, stats.Data());  // the interval buffer comes with the second frame
  EXPECT_EQ(0, root.Peek()->AttrCount());
  EXPECT_EQ(0, root.Peek()->ChildCount());
}

}  // namespace

// Object counters: created and open counts per class, published in the frame factory's side data,
// and the lines that report steps taken twice or left out.
#include "../Base/LogCapture.h"
#include "Base/VxModule.h"
#include "Helpers/VxObjCounter.h"
#include "TypeLib/Quorvel.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;

// Drives a counter for one class through its steps and checks three views of each: the returned
// flag, the counts, and the log. The counts belong to the counter type, not to one object, so both
// tests share them; each must bring them back to zero, or the exact numbers expected by the other
// fail. Published reads the counts back by key, "vxtest" plus ".total" or ".open", so the name has
// to be set before either test runs.
struct Counted {};
using Counter = VxObjCounter<Counted>;

// Gives -100 when the factory, the key or the read fails, so a failure can't pass for a count of
// 0.
LONGLONG Published(LPCWSTR key) {
  CComQIPtr<IQvSideData> side(QvFactory_Get());
  if (!side) return -100;
  LONG size = -1;
  LONGLONG value = -100;
  if (FAILED(side->QvDataGet(CComBSTR(key), &size, &value))) return -100;
  return value;
}

class ObjCounterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Counter::NameSet(u"vxtest"); }
};

TEST_F(ObjCounterTest, CreateOpenCloseReleaseCountsUpAndDownQuietly) {
  ASSERT_NE(nullptr, QvFactory_Get());
  LogCapture capture;
  {
    Counter object;
    LONG count = 0;
    EXPECT_TRUE(object.OnCreate(&count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, Published(u"vxtest.total"));
    EXPECT_TRUE(object.OnOpen());
    EXPECT_EQ(1, Published(u"vxtest.open"));
    EXPECT_TRUE(object.OnClose(false));
    EXPECT_EQ(0, Published(u"vxtest.open"));
    EXPECT_TRUE(object.OnDestroy(false, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, Published(u"vxtest.total"));
    // False here means nothing was left to uncount.
    EXPECT_FALSE(object.OnDestroy(true));  // the destructor's check after a normal release
  }
  EXPECT_TRUE(capture.Lines().empty());
  Counter::NameSet(u"other");  // the first name stays
  EXPECT_EQ(u"vxtest", Counter::Name());
}

TEST_F(ObjCounterTest, RepeatedAndMissingStepsAreLoggedAndChangeNothing) {
  LogCapture capture;
  Counter a, b;
  a.OnCreate();
  b.OnCreate();
  EXPECT_EQ(2, Counter::TotalGet());
  // The order matters: the steps run on the same object, each from the state the last one left. A
  // null line marks a step that must log nothing.
  const struct {
    bool result;
    const char16_t* line;
    bool (*step)(Counter&);
  } steps[] = {
      {false, u"(vxtest) ALREADY CLOSED", [](Counter& c) { return c.OnClose(false); }},
      {true, nullptr, [](Counter& c) { return c.OnOpen(); }},
      {false, u"(vxtest) ALREADY OPENED", [](Counter& c) { return c.OnOpen(); }},
      {false, u"(vxtest) ALREADY CREATED", [](Counter& c) { return c.OnCreate(); }},
      // Released while open: closed first, and said so.
      {true, u"(vxtest) NOT CLOSE BEFORE DECTROY", [](Counter& c) { return c.OnDestroy(false); }},
      {false, u"(vxtest) ALREADY DESTROYED", [](Counter& c) { return c.OnDestroy(false); }},
  };
  for (const auto& s : steps) {
    const size_t before = capture.Lines().size();
    EXPECT_EQ(s.result, s.step(a));
    const auto lines = capture.Lines();
    if (s.line) {
      // Has to stop the test on a mismatch, since back() on an empty list is undefined.
      ASSERT_EQ(before + 1, lines.size());
      EXPECT_EQ(std::u16string(s.line), lines.back().text);
      EXPECT_EQ(eVxLL_Warning, lines.back().level);
    } else {
      EXPECT_EQ(before, lines.size());
    }
  }
  EXPECT_EQ(0, Counter::OpenGet());
  // Two were created and a was released once; its refused second release took nothing off, so b
  // remains.
  EXPECT_EQ(1, Counter::TotalGet());
  // An object destroyed without its release is uncounted by the destructor's check.
  b.OnOpen();
  // Still open and never released, so this one call logs two lines and lowers both counts.
  EXPECT_TRUE(b.OnDestroy(true));
  EXPECT_EQ(0, Counter::TotalGet());
  EXPECT_EQ(0, Published(u"vxtest.open"));
  EXPECT_EQ(1u, capture.Matching(u"(vxtest) NOT CLOSED AT DESTRUCTOR").size());
  EXPECT_EQ(1u, capture.Matching(u"(vxtest) NOT DESTOYED AT DESTRUCTOR").size());
}

}  // namespace

// The free-key probe of time-keyed maps: a run of equal times takes the keys after its time, and a
// run at the last key of the range (a saturated time) goes on below it instead of past the end.
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "Base/VxFreeKeys.h"

namespace {

TEST(FreeKeysTest, RunsTakeTheKeysAfterTheirTimeAndBeforeTheLastKey) {
  constexpr LONGLONG kLast = std::numeric_limits<LONGLONG>::max();
  struct Case {
    LONGLONG wanted;
    LONGLONG expect[3];  // the keys of three entries of that time in turn
  } cases[] = {
      {5, {5, 6, 7}},
      {kLast - 1, {kLast - 1, kLast, kLast - 2}},
      {kLast, {kLast, kLast - 1, kLast - 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    std::map<LONGLONG, int> map;
    VxFreeKeys probe;
    for (const LONGLONG expected : c.expect) {
      const LONGLONG key = probe.Find(map, c.wanted);
      EXPECT_EQ(expected, key);
      EXPECT_TRUE(map.emplace(key, 0).second);
    }
  }
}

}  // namespace

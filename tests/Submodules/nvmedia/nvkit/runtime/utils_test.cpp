// Uids, the system time and the small utilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <thread>
#include <vector>

#include "nvkit/runtime/Time.h"
#include "nvkit/runtime/Utils.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace nvkit::testing {

// Checks uids, the system time and the text, number, file and path helpers by their results. The
// first uids can only be checked in a process that has drawn none, so this child draws two and
// sends them as one line, and a test below starts it by name. The uid tests with threads collect
// the results per thread and compare them after joining. The clock shift and the TZ variable
// belong to the whole process, so the tests that change them put them back before their checks.
CORVANE_CHILD_MAIN(firstUids) {
  const uint64_t first = NextUid();
  const uint64_t second = NextUid();
  corvane::test::ChildSend(std::to_string(first) + " " + std::to_string(second));
  return 0;
}

TEST(UidTest, AFreshProcessStartsAt1000) {
  corvane::test::ChildProcess child;
  // The name has to match the one given to CORVANE_CHILD_MAIN.
  ASSERT_TRUE(child.Start("firstUids"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ("1000 1001", line);
  EXPECT_EQ(0, child.Wait());
}

TEST(UidTest, UniqueAcrossThreads) {
  constexpr int kThreads = 8, kEach = 100000;
  std::vector<std::vector<uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      drawn[t].reserve(kEach);
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(NextUid());
    });
  for (auto& t : threads) t.join();
  std::vector<uint64_t> all;
  for (auto& d : drawn) {
    // is_sorted accepts equal neighbours; a uid drawn twice is found by the search over all
    // threads below.
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));  // rising within each thread
    all.insert(all.end(), d.begin(), d.end());
  }
  std::sort(all.begin(), all.end());
  // Sorting puts equal uids side by side, so no equal neighbours means that all 800000 are
  // different.
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
  // Other tests in this process may have drawn uids before, so 1000 is a lower bound here and not
  // the exact first value.
  EXPECT_GE(all.front(), 1000u);
}

TEST(UidTest, MappedUidIsStablePerPairAcrossThreads) {
  constexpr int kThreads = 8;
  std::vector<uint64_t> seen(kThreads);
  std::vector<std::thread> threads;
  // All threads ask for the same pair at about the same time, so they may compete to create its
  // uid, yet one value must win for all.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { seen[t] = MappedUid(77, 5); });
  for (auto& t : threads) t.join();
  for (uint64_t uid : seen) EXPECT_EQ(seen[0], uid);
  EXPECT_EQ(seen[0], MappedUid(77, 5));
  EXPECT_NE(seen[0], MappedUid(77, 6));
  // The order within the pair counts: 77, 5 and 5, 77 are two different pairs.
  EXPECT_NE(seen[0], MappedUid(5, 77));
  // The pair of zeros is not remembered. The two draws run from left to right, so b has to be the
  // larger one.
  const uint64_t a = MappedUid(0, 0), b = MappedUid(0, 0);
  EXPECT_LT(a, b);  // fresh every time
}

TEST(SystemTimeTest, FollowsTheTestClockShift) {
  // One day in units of 100 nanoseconds: 86400 seconds times 10000000.
  const int64_t day = 864000000000LL;
  const int64_t before = SystemTimeNow();
  CorvaneTestSetSystemTimeShift(day);
  const int64_t shifted = SystemTimeNow();
  CorvaneTestSetSystemTimeShift(0);
  const int64_t after = SystemTimeNow();
  // Time moves on between the readings, so the distance from the earlier one is at least a day and
  // the distance to the later one at most a day. Exact equality would depend on speed.
  EXPECT_GE(shifted - before, day);
  EXPECT_LE(shifted - after, day);
  // Since 1601: 2020-01-01 lies 132223104000000000 units after it.
  EXPECT_GT(before, 132223104000000000LL);
  EXPECT_LE(ModuleStartTimeGet(), before);
}

TEST(NvutilsTest, SnakeCase) {
  // Each ASCII capital becomes lower case and gets an underscore before it unless it comes first,
  // so neighbouring capitals are split too, as in a_v. Digits do not split, and letters outside
  // ASCII stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"FrameVideo", "frame_video"}, {"AV", "a_v"}, {"", ""}, {"x", "x"}, {"X", "x"},
      {"already_snake", "already_snake"}, {"aB1C", "a_b1_c"}, {"Über", "Über"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(out, nvutils::str_snake_case(in)) << in;
}

TEST(NvutilsTest, IsProtocol) {
  struct Case {
    const char* url;
    bool is;
    const char* protocol;
    const char* rest;
  } cases[] = {
      {"ab", false, "-", "-"},          {"x:/y", false, "-", "-"},
      {"a://", true, "a", ""},          {"rtmp://host/a://b", true, "rtmp", "host/a://b"},
      {"://x", true, "", "x"},          {"file:///tmp/a.ts", true, "file", "/tmp/a.ts"},
  };
  for (const Case& c : cases) {
    // The dashes are markers: they show whether a call that answers false has left both outputs
    // alone.
    std::string protocol = "-", rest = "-";
    // The first "://" splits the text, so a later one stays in the rest, and an empty protocol
    // before it still counts.
    EXPECT_EQ(c.is, nvutils::is_protocol(c.url, &protocol, &rest)) << c.url;
    EXPECT_EQ(c.protocol, protocol) << c.url;  // untouched when false
    EXPECT_EQ(c.rest, rest) << c.url;
  }
  EXPECT_TRUE(nvutils::is_protocol("udp://x"));
  std::string rest;
  EXPECT_EQ(2u, nvutils::is_protocols("srt://h:1", {"udp", "srt", "srt"}, &rest));
  EXPECT_EQ("h:1", rest);
  // The comparison respects case, and 0 means that no listed protocol matched.
  EXPECT_EQ(0u, nvutils::is_protocols("SRT://h:1", {"udp", "srt"}));
  EXPECT_EQ(0u, nvutils::is_protocols("srt:/h", {"srt"}));
}

TEST(NvutilsTest, ReduceAndDoubleToRational) {
  using nvutils::Rational;
  struct Case {
    int64_t a, b;
    Rational r;
    // The greatest common divisor: 1920 and 1080 share 120, which leaves 16 and 9. The sign stays
    // on the numerator, and 0/0 comes back unchanged with divisor 0.
    int64_t g;
  } cases[] = {
      {1920, 1080, {16, 9}, 120}, {720, 576, {5, 4}, 144}, {-4, 6, {-2, 3}, 2}, {0, 5, {0, 1}, 5}, {0, 0, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    const auto [r, g] = nvutils::reduce(c.a, c.b);
    EXPECT_EQ(c.r, r) << c.a << "/" << c.b;
    EXPECT_EQ(c.g, g) << c.a << "/" << c.b;
  }
  EXPECT_EQ((Rational{25, 1}), nvutils::dbl2rat(25.0, {}, 0.004));
  EXPECT_EQ((Rational{1, 2}), nvutils::dbl2rat(0.5, {}, 0.004));
  EXPECT_EQ((Rational{30000, 1001}), nvutils::dbl2rat(29.97, {{25, 1}, {30000, 1001}}, 0.004));
  // 24/1 is 0.024 away and outside the tolerance, while 24000/1001 is about 23.97602 and within
  // it, so the listed rate is chosen.
  EXPECT_EQ((Rational{24000, 1001}), nvutils::dbl2rat(23.976, {{24, 1}, {24000, 1001}}, 0.004));
  EXPECT_EQ((Rational{0, 1}), nvutils::dbl2rat(std::nan(""), {}, 0.004));
  for (double x : {29.97, 23.976, 59.94, 12.5, 0.001, -7.25}) {
    const Rational r = nvutils::dbl2rat(x, {}, 0.004);
    // Stops the test here, since the next line divides by the denominator.
    ASSERT_GT(r.den, 0) << x;
    EXPECT_LE(std::fabs(x - static_cast<double>(r.num) / r.den), 0.004) << x;
  }
}

TEST(NvutilsTest, TextHelpers) {
  EXPECT_EQ("item_07", nvutils::str_format("%s_%02zd", "item", static_cast<size_t>(7)));
  EXPECT_EQ("a-b 0x0000001F", nvutils::str_format("%s-%s 0x%08X", std::string("a"), std::string_view("b"), 31u));
  // The text does not fit %d, and %s has no argument left; both places are marked in the output
  // instead of reading a wrong argument.
  EXPECT_EQ("n=(bad arg) s=(bad arg)", nvutils::str_format("n=%d s=%s", "text"));  // by the real types
  EXPECT_EQ("abc-x", nvutils::str_lower("ABC-x"));
  EXPECT_EQ("a, b", nvutils::str_append({"", "a", "", "b", ""}, ", "));
  EXPECT_EQ(4, nvutils::str_find("abcdABCD", "ABC", false, 0));
  EXPECT_EQ(0, nvutils::str_find("abcdABCD", "ABC", true, 0));
  // The search starts at 1, but the position found is counted from the beginning of the text.
  EXPECT_EQ(4, nvutils::str_find("abcdABCD", "ABC", true, 1));
  EXPECT_EQ(-1, nvutils::str_find("abc", "abcd", false, 0));
  EXPECT_EQ(-1, nvutils::str_find("abc", "a", false, 9));
  std::string rest;
  // The prefix is compared without regard to case here, while the postfix check below respects it.
  EXPECT_TRUE(nvutils::str_is_prefix("HTTP://x", "http", &rest));
  EXPECT_EQ("://x", rest);
  EXPECT_TRUE(nvutils::str_is_prefix("x", ""));
  EXPECT_FALSE(nvutils::str_is_prefix("ab", "abc"));
  EXPECT_TRUE(nvutils::str_is_postfix("clip.mxf", ".mxf", &rest));
  EXPECT_EQ("clip", rest);
  EXPECT_FALSE(nvutils::str_is_postfix("clip.MXF", ".mxf"));
  EXPECT_TRUE(nvutils::str_is_same("Ab", "aB", true));
  EXPECT_FALSE(nvutils::str_is_same("Ab", "aB", false));
}

TEST(NvutilsTest, LoadsAFileOrSaysWhy) {
  const auto dir = corvane::test::MakeTempDir("load");
  { std::ofstream(dir / "a.txt", std::ios::binary) << std::string("x\0y\n", 4); }
  // The length is given because the content holds a zero byte, at which a plain literal would end.
  // The stream above is a temporary, so the file is closed before it is read.
  EXPECT_EQ(std::string("x\0y\n", 4), nvutils::str_load(dir / "a.txt", 1));
  std::string error;
  EXPECT_EQ("", nvutils::str_load(dir / "missing.txt", 1, &error));
  EXPECT_NE(std::string::npos, error.find("missing.txt"));
}

TEST(NvutilsTest, TimeNowInUtcAndUnderTz) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the text that getenv points to. Afterwards saved only
  // tells whether the variable was set.
  const std::string savedTz = saved ? saved : "";
  setenv("TZ", "XYZ-3", 1);  // three hours east of UTC, no daylight saving
  std::string utc, local;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The local time is taken between two UTC readings. If these agree, all three fall into the
    // same second and can be compared.
    utc = nvutils::str_time_now(true, false, 0);
    local = nvutils::str_time_now(false, false, 0);
    if (utc == nvutils::str_time_now(true, false, 0)) break;  // no second boundary in between
  }
  const std::string withMs = nvutils::str_time_now(true, true, 3600000);
  // Restored before the ASSERT lines, which leave the test on failure and would leave the changed
  // zone to later tests.
  if (saved)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  ASSERT_EQ(8u, utc.size());
  ASSERT_EQ(8u, local.size());
  // The remainder covers midnight: 22 in UTC is 1 in the local zone. Minutes and seconds agree
  // because the offset is in whole hours.
  EXPECT_EQ((std::stoi(utc.substr(0, 2)) + 3) % 24, std::stoi(local.substr(0, 2)));
  EXPECT_EQ(utc.substr(2), local.substr(2));
  ASSERT_EQ(12u, withMs.size());
  EXPECT_EQ('.', withMs[8]);
  EXPECT_EQ(':', withMs[2]);
}

TEST(NvutilsTest, PathsOfTheProcess) {
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  auto path = nvutils::GetCurrentProcessPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(exe, path.Value());
  auto file = nvutils::GetCurrentProcessFilename();
  ASSERT_TRUE(file);
  EXPECT_EQ(exe.filename(), file.Value());
  auto folder = nvutils::GetCurrentProcessFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(exe.parent_path(), folder.Value());
  auto library = nvutils::GetLibraryFolder();  // the framework is linked into this program
  ASSERT_TRUE(library);
  EXPECT_EQ(exe.parent_path(), library.Value());
}

}  // namespace nvkit::testing

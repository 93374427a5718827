// The time trace: its text after a known elapsed time (the system clock moved on by the test hook),
// the stop request and the line the logger receives.
#include "src/utilities/perf_counters.h"

#include <gtest/gtest.h>

#include <string>

#include "NvTraceCapture.h"
#include "win/testhooks.h"

namespace {

using nvkit::nvperf::TimeTrace;

constexpr LONGLONG kElapsed = 123456;  // 12.3456 ms in 100-ns units

// Runs `step` on a trace made just before the clock is moved on by kElapsed. The real time spent
// between the two readings is added to kElapsed, so a preempted attempt is tried again.
template <class Step>
std::string AfterElapsed(const std::string& name, const std::string& expected, Step step) {
  std::string text;
  for (int attempt = 0; attempt < 50; ++attempt) {
    TimeTrace trace(name, 6);
    CorvaneTestSetSystemTimeShift(kElapsed);
    text = step(trace);
    CorvaneTestSetSystemTimeShift(0);
    trace.Text({}, true);
    if (text == expected) break;
  }
  return text;
}

TEST(TimeTraceTest, TextShowsMillisecondsWithThreeDecimals) {
  EXPECT_EQ(AfterElapsed("X", "[12.346 ms] X", [](TimeTrace& t) { return t.Text(); }), "[12.346 ms] X");
  EXPECT_EQ(AfterElapsed("X", "[12.346 ms] X:DONE", [](TimeTrace& t) { return t.Text(":DONE"); }),
            "[12.346 ms] X:DONE");
  EXPECT_EQ(AfterElapsed("", "[12.346 ms]", [](TimeTrace& t) { return t.Text(); }), "[12.346 ms]");
}

TEST(TimeTraceTest, StopEndsTheTrace) {
  TimeTrace trace("X", 6);
  EXPECT_FALSE(trace.Text("", true).empty());
  EXPECT_EQ(trace.Text(), "");
  EXPECT_EQ(trace.Text(":DONE", true), "");
}

TEST(TimeTraceTest, TraceAndDestructorWriteOneLineEach) {
  nvkit::testing::TraceCapture capture;
  {
    TimeTrace running("A", 6);
    TimeTrace stopped("B", 3);
    stopped.Trace(":DONE", true);
  }
  const auto lines = nvkit::testing::TraceCapture::Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 3u);
  EXPECT_TRUE(lines[0].text.ends_with(u" ms] B:DONE"));
  EXPECT_EQ(lines[0].function, "nvkit::nvperf::TimeTrace::Trace");
  EXPECT_EQ(lines[1].level, 6u);
  EXPECT_TRUE(lines[1].text.starts_with(u"[") && lines[1].text.ends_with(u" ms] A"));
}

}  // namespace

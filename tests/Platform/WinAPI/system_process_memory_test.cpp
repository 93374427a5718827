// GetProcessMemoryInfo: the working set is the resident size and follows memory the process
// touches; a test's reading replaces it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "windows.h"
#include "win/testhooks.h"

namespace {
// A failed call is recorded with EXPECT, which a function returning a value may use where ASSERT
// may not, and the test then goes on with whatever the zeroed record holds.
PROCESS_MEMORY_COUNTERS Counters() {
  PROCESS_MEMORY_COUNTERS counters{};
  EXPECT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
  return counters;
}

TEST(ProcessMemory, WorkingSetFollowsTouchedMemory) {
  const PROCESS_MEMORY_COUNTERS before = Counters();
  EXPECT_EQ(sizeof(PROCESS_MEMORY_COUNTERS), before.cb);
  EXPECT_GT(before.WorkingSetSize, 0u);
  EXPECT_GE(before.PeakWorkingSetSize, before.WorkingSetSize);
  EXPECT_GT(before.PagefileUsage, 0u);
  constexpr size_t kTouched = 64u << 20;
  std::unique_ptr<char[]> block(new char[kTouched]);
  // new char[] leaves the block uninitialised; writing to the pages is what makes them resident,
  // so without this fill the 64 MiB would hardly show in the second reading.
  std::memset(block.get(), 1, kTouched);
  const PROCESS_MEMORY_COUNTERS after = Counters();
  // Wide bounds: other threads of the program may free or take memory meanwhile.
  EXPECT_GT(after.WorkingSetSize, before.WorkingSetSize + kTouched / 2);
  EXPECT_GE(after.PageFaultCount, before.PageFaultCount);
  // Reading a byte back makes the fill observable, so the compiler can't drop it as a dead store.
  EXPECT_NE(0, block[kTouched - 1]);
}

TEST(ProcessMemory, ReadingOfATestReplacesTheWorkingSet) {
  static SIZE_T value = 0;
  value = SIZE_T{5} << 30;  // above 4 GiB: 64-bit sizes
  // The hook takes its state through the context pointer, since a lambda converted to a function
  // pointer can't capture.
  CorvaneTestSetWorkingSet([](void* context) { return *static_cast<SIZE_T*>(context); }, &value);
  EXPECT_EQ(value, Counters().WorkingSetSize);
  // The peak must not fall below the replaced working set, the same rule the first test checks on
  // real figures.
  EXPECT_GE(Counters().PeakWorkingSetSize, value);
  // The hook is process-wide; left in place it would feed 5 GiB to later readings.
  CorvaneTestSetWorkingSet(nullptr, nullptr);
  EXPECT_LT(Counters().WorkingSetSize, value);
}

TEST(ProcessMemory, RefusesShortRecordsAndNoProcess) {
  PROCESS_MEMORY_COUNTERS counters{};
  SetLastError(0);
  EXPECT_FALSE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters - 1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_FALSE(GetProcessMemoryInfo(GetCurrentProcess(), nullptr, sizeof counters));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_FALSE(GetProcessMemoryInfo(nullptr, &counters, sizeof counters));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}
}  // namespace

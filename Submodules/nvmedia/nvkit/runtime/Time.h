// Process-wide ids and the system time of the framework.
#pragma once
#include <cstdint>

namespace nvkit {

// 100-ns units; the one value that means "no time".
inline constexpr int64_t kNoTime = INT64_MIN;

// The next value of the process-wide counter (first 1000): unique and rising within the process.
uint64_t NextUid();
// One uid per (scope, value) pair for the life of the process, drawn from NextUid at the first
// request; (0, 0) draws a fresh one every time.
uint64_t MappedUid(uint64_t scope, uint64_t value);

// The system time in 100-ns units since 1601-01-01 (follows the platform's test clock shift).
int64_t SystemTimeNow();
// SystemTimeNow as it was when the module was loaded.
int64_t ModuleStartTimeGet();

}  // namespace nvkit

// Counting the futex system calls a piece of code makes: the code runs on a thread of its own
// whose futex calls trap (seccomp) and are counted instead of being made. Each one is answered as
// done, so the code must not depend on really sleeping: meant for paths that should never sleep.
//
//   EXPECT_EQ(0, corvane::test::FutexCallsOf([&] { lock.ReadLock(true); lock.ReadUnlock(); }));
#pragma once
#include <functional>

namespace corvane::test {

// The number of futex calls `fn` made; -1 when this system cannot count them (the test skips).
int FutexCallsOf(const std::function<void()>& fn);

}  // namespace corvane::test

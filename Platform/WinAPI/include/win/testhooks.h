// Hooks that let tests drive the layer's clocks. Not part of the Windows API, and not included by
// windows.h: only tests include this header.
#pragma once
#include "win/base.h"

extern "C" {
// Makes QueryPerformanceCounter return counter(context) (in 10 MHz ticks); a null counter restores
// the real clock. Install and remove it while no other thread is reading the counter.
void CorvaneTestSetPerformanceCounter(LONGLONG (*counter)(void* context), void* context);
// Moves the system clock (and so local time, absolute timer due times and file times read from
// the clock) by `shift` 100-ns units from the real one; 0 restores it. Timers already set keep
// their deadlines, as they do when a real clock is set.
void CorvaneTestSetSystemTimeShift(LONGLONG shift);
// Lets at most maxRunning pool callbacks run at once (0 restores the default), so that tests can
// keep submissions queued; returns the previous limit.
int CorvaneTestSetThreadPoolLimit(int maxRunning);
// Makes GetProcessMemoryInfo report reading(context) bytes as the working set of every process
// (for memory guards); a null reading restores the real one.
void CorvaneTestSetWorkingSet(SIZE_T (*reading)(void* context), void* context);
}

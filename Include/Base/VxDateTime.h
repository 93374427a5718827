// Dates and times of schedules: reading them from text, resolving a time of day or a partial date
// to a moment (local time), and converting them to 100-ns times and system time records.
#pragma once
#include "TypeLib/VxTypes.h"
#include "windows.h"

namespace VxDateTime {
// Clears `out` and reads "year/month/day time", "year-month-day time" or a time alone; the time is
// "hour:minute:second" (later parts may be missing) with an optional fraction of a second after the
// first '.' (".5" is 500 ms; digits beyond milliseconds are dropped). Returns `out`.
VX_DATETIME* DateTimeFromStr(VX_DATETIME* out, LPCWSTR text);
}  // namespace VxDateTime

// The moment `in` names, as local time into `out` and its local file time into `fileTime` (each
// when given): without `in` the current local time; otherwise a day, month or year of 0 is taken
// from today, and a time of day alone (no date part) that is earlier than now is tomorrow. Returns
// `out`.
VX_DATETIME* DateTimeResolve(VX_DATETIME* out, const VX_DATETIME* in, LONGLONG* fileTime);
// The same with "now" given as a local file time.
VX_DATETIME* DateTimeResolveAt(VX_DATETIME* out, const VX_DATETIME* in, LONGLONG* fileTime, LONGLONG localNow);

// With any date part set the resolved local file time, else the time of day in 100-ns units.
LONGLONG SysTimeToRefTime(const VX_DATETIME* time);

// The record as a system time (day of week 0). Returns `out`.
SYSTEMTIME* DateTimeToSystemTime(SYSTEMTIME* out, const VX_DATETIME* time);

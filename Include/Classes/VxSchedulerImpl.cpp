/*
 * Time and identity helpers that the scheduler template calls. NextOccurrence turns a configured
 * time into a local due time, LocalToUtc converts that for the waitable timer, and WaitUntil
 * covers the last stretch on the calling thread. They keep no state of their own.
 */
#include "Classes/VxSchedulerImpl.h"

#include "Classes/VxBreaksImpl.h"

namespace VxScheduler {

namespace {
constexpr LONGLONG kMs = 10000LL;
constexpr LONGLONG kFinalStretch = 20 * kMs;  // spent yielding
constexpr LONGLONG kGiveUp = 2 * kSecond;

LONGLONG FromFileTime(const FILETIME& ft) {
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
FILETIME ToFileTime(LONGLONG value) {
  return FILETIME{static_cast<DWORD>(static_cast<ULONGLONG>(value)), static_cast<DWORD>(static_cast<ULONGLONG>(value) >> 32)};
}
}  // namespace

LONGLONG NextOccurrence(const VX_DATETIME* time) {
  LONGLONG moment = 0;
  DateTimeResolve(nullptr, time, &moment);
  return moment;
}

LONGLONG LocalToUtc(LONGLONG local) {
  // Whole milliseconds through the zone's rules for that moment; the rest carried over as it is.
  const FILETIME localTime = ToFileTime(local);
  SYSTEMTIME localFields{}, utcFields{};
  FILETIME utc{};
  if (FileTimeToSystemTime(&localTime, &localFields) &&
      TzSpecificLocalTimeToSystemTime(nullptr, &localFields, &utcFields) && SystemTimeToFileTime(&utcFields, &utc)) {
    FILETIME truncated{};
    SystemTimeToFileTime(&localFields, &truncated);
    // Both values are whole milliseconds, so their difference is the bare zone offset: at UTC+2 it
    // is 72000000000 units, and the 100-ns digits of `local` survive.
    return local - (FromFileTime(truncated) - FromFileTime(utc));
  }
  // Fallback with the offset in force today; if that fails too, the local value comes back
  // unchanged.
  if (!LocalFileTimeToFileTime(&localTime, &utc)) return local;
  return FromFileTime(utc);
}

LPCWSTR TimeText(LONGLONG local, WCHAR (&buffer)[64]) {
  buffer[0] = 0;
  if (local == 0) return buffer;
  const VX_DATETIME time = VxDateTimeFromFileTime(local);
  return VxDateTimeToStr(&time, buffer);
}

LPCWSTR SpanText(LONGLONG span, WCHAR (&buffer)[64]) { return RefTimeToStr(span, buffer); }

bool WaitUntil(LONGLONG due) {
  const HANDLE self = GetCurrentThread();
  const int priority = GetThreadPriority(self);
  SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
  bool reached = true;
  // The clock is read again each round, so a change during the wait is noticed.
  for (LONGLONG rest = due - FileTimeLocalNow(); rest > 0; rest = due - FileTimeLocalNow()) {
    if (rest > kGiveUp) {
      reached = false;
      break;
    }
    // With 500 ms left this sleeps 480 ms; below 21 ms it yields.
    Sleep(rest > kFinalStretch ? static_cast<DWORD>((rest - kFinalStretch) / kMs) : 0);
  }
  SetThreadPriority(self, priority == THREAD_PRIORITY_ERROR_RETURN ? THREAD_PRIORITY_NORMAL : priority);
  return reached;
}

HRESULT LiveCreate(IVxObject** out) {
  if (!out) return E_POINTER;
  return VxBreaks::ObjectCreate(CLSID_VxLive, out);
}

IUnknown* IdentityKey(IUnknown* object) {
  IUnknown* identity = VxAutoObjDetail::IdentityOf(object);
  // The pointer is only good for comparing unless someone else keeps the object alive.
  if (identity) identity->Release();
  return identity;
}

}  // namespace VxScheduler

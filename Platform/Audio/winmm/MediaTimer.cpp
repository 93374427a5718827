// The multimedia timer calls of the module "Winmm.dll". The time is the platform's performance
// counter in milliseconds, so that a test counter steps it; periods are accepted and change nothing,
// since the platform's waits are already as fine as a millisecond.
#include "mmsystem.h"

namespace {
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
}  // namespace

extern "C" {

DWORD timeGetTime() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<DWORD>(now.QuadPart / 10000);
}

MMRESULT timeBeginPeriod(UINT uPeriod) {
  return uPeriod < kPeriodMin || uPeriod > kPeriodMax ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT uPeriod) {
  return uPeriod < kPeriodMin || uPeriod > kPeriodMax ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
  if (!ptc || cbtc < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  ptc->wPeriodMin = kPeriodMin;
  ptc->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

}  // extern "C"

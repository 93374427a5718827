/*
 * Supplies the tick arithmetic and identity comparison used by the reference-counted templates;
 * SameIdentity consumes the reference on each pointer it receives.
 */
#include "Base/VxAutoObj.h"

#include <cmath>

#include "win/time.h"

namespace VxAutoObjDetail {

LONGLONG CounterNow() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

LONGLONG CounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

LONGLONG Expiry(LONGLONG lastUse, LONG refCount, LONGLONG keepTime, LONGLONG frequency) {
  // With 2 references, no keep time and 10000000 ticks per second, expiry falls 10000000000 ticks
  // after last use.
  const double hold = (static_cast<double>(refCount) - 1.0) * 10000000000.0 + static_cast<double>(keepTime);
  return lastUse + std::llround(hold * static_cast<double>(frequency) / 10000000.0);
}

bool SameIdentity(IUnknown* a, IUnknown* b) {
  const bool same = a == b;
  if (a) a->Release();
  if (b) b->Release();
  return same;
}

}  // namespace VxAutoObjDetail

#include "Base/CpuTickProbe.h"

#include <atomic>
#include <ctime>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {
// Written without a lock: every writer stores a value of the same meaning.
std::atomic<DWORD> g_cpuMHz{0};

std::atomic<LONGLONG (*)(void*)> g_testTicks{nullptr};
std::atomic<void*> g_testTicksContext{nullptr};

LONGLONG HardwareTicks() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<LONGLONG>(__rdtsc());
#else
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<LONGLONG>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#endif
}
}  // namespace

void CpuTickProbeTestSetTicks(LONGLONG (*ticks)(void*), void* context) {
  g_testTicksContext.store(context);
  g_testTicks.store(ticks);
}

LONGLONG CpuTicksGet() {
  if (auto ticks = g_testTicks.load(std::memory_order_acquire)) return ticks(g_testTicksContext.load());
  return HardwareTicks();
}

DWORD CpuFrequencyMHz() { return g_cpuMHz.load(std::memory_order_relaxed); }

bool CpuFrequencyMeasure(DWORD* mhz) {
  LONGLONG ticks0 = 0, ticks1 = 0, refDiff = 0, refFrequency = 0;
  bool measured = false;
  LARGE_INTEGER frequency{}, c0{}, c1{};
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 && QueryPerformanceCounter(&c0)) {
    ticks0 = CpuTicksGet();
    Sleep(10);
    if (QueryPerformanceCounter(&c1)) {
      ticks1 = CpuTicksGet();
      if (c1.QuadPart != c0.QuadPart) {
        refDiff = c1.QuadPart - c0.QuadPart;
        refFrequency = frequency.QuadPart;
        measured = true;
      }
    }
  }
  if (!measured) {
    const DWORD ms0 = timeGetTime();
    ticks0 = CpuTicksGet();
    Sleep(40);
    const DWORD ms1 = timeGetTime();
    ticks1 = CpuTicksGet();
    refDiff = static_cast<LONG>(ms1 - ms0);
    refFrequency = 1000;
  }
  if (refDiff <= 0) return false;
  const double hz = static_cast<double>(ticks1 - ticks0) * static_cast<double>(refFrequency) / refDiff;
  if (mhz) *mhz = static_cast<DWORD>(hz / 1000000.0);
  return true;
}

bool CpuFrequencyGet() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    DWORD value = 0, size = sizeof(value), type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, u"~MHz", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && size == sizeof(value) && value != 0) {
      g_cpuMHz.store(value, std::memory_order_relaxed);
      return true;
    }
  }
  DWORD mhz = 0;
  if (!CpuFrequencyMeasure(&mhz)) return false;
  g_cpuMHz.store(mhz, std::memory_order_relaxed);
  return true;
}

CpuTickProbe::CpuTickProbe(LPCWSTR name)
    : m_pszName(name ? name : u""), m_llTotal(0), m_llStart(0), m_llFirst(0), m_llLast(0), m_nCount(0) {
  if (CpuFrequencyMHz() == 0) CpuFrequencyGet();  // tried again by every probe while unknown
}

LONGLONG CpuTickProbe::Start(LPCWSTR name) {
  if (name) m_pszName = name;
  m_llStart = CpuTicksGet();
  if (m_nCount == 0) m_llFirst = m_llStart;
  return m_llStart;
}

LONGLONG CpuTickProbe::Stop() {
  m_llLast = CpuTicksGet();
  ++m_nCount;
  const LONGLONG interval = m_llLast - m_llStart;
  m_llTotal += interval;
  return interval;
}

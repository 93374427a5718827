// Processor-time probes: a probe adds the CPU ticks of every measured interval to its total and
// counts the intervals; a scope guard measures the running time of a block on every exit path.
// The tick clock's frequency (MHz) is known process-wide once the first probe is built.
#pragma once
#include "objbase.h"

// The processor's time-stamp counter (a monotonic high-resolution tick source where there is none).
LONGLONG CpuTicksGet();
// The process-wide frequency of CpuTicksGet in MHz; 0 until known.
DWORD CpuFrequencyMHz();
// Reads the frequency from the registry value "~MHz" of the first processor, else measures it, and
// stores it; false when it could be neither read nor measured.
bool CpuFrequencyGet();
// Measures the frequency against the performance counter over a 10 ms sleep (against the
// multimedia timer over 40 ms when the counter does not serve); false when neither moved.
bool CpuFrequencyMeasure(DWORD* mhz);

// For tests: makes CpuTicksGet return ticks(context); a null source restores the real counter.
// Install and remove it while no other thread reads the ticks.
void CpuTickProbeTestSetTicks(LONGLONG (*ticks)(void* context), void* context);

class CpuTickProbe {
 public:
  // An empty probe (a name may be given at once); makes sure the process-wide frequency is known.
  explicit CpuTickProbe(LPCWSTR name = nullptr);

  // Starts an interval (a non-null name replaces the probe's); returns its start tick.
  LONGLONG Start(LPCWSTR name = nullptr);
  // Ends the interval, adds it to the total and returns its ticks.
  LONGLONG Stop();

  LPCWSTR m_pszName;
  LONGLONG m_llTotal;  // ticks of all completed intervals
  LONGLONG m_llStart;  // start of the running interval
  LONGLONG m_llFirst;  // start of the first interval
  LONGLONG m_llLast;   // end of the last interval
  LONG m_nCount;       // completed intervals
};

// Starts the probe when created and stops it when it goes out of scope.
class CpuTickProbeScope {
 public:
  explicit CpuTickProbeScope(CpuTickProbe& probe, LONGLONG user = 0) : m_probe(probe), m_llUser(user) {
    m_probe.Start();
  }
  ~CpuTickProbeScope() { m_probe.Stop(); }
  CpuTickProbeScope(const CpuTickProbeScope&) = delete;
  CpuTickProbeScope& operator=(const CpuTickProbeScope&) = delete;

  LONGLONG UserGet() const { return m_llUser; }

 private:
  CpuTickProbe& m_probe;
  LONGLONG m_llUser;
};

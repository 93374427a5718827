// The small measuring objects behind frame statistics, pacing and audio sync: a sliding window of
// samples with its average and spread, the intervals between calls, the rate of a growing counter,
// and the clock with a waitable timer that paces the transport's waits. Times are 100-ns units.
#pragma once
#include "Base/VxAutoObj.h"
#include "Base/VxClock.h"

// Figures of a window (VxAverageCalc::StatGet); count -1 when there is no data.
struct VxAverageStat {
  double dblMean;
  double dblStdDev;
  double dblMin;
  double dblMax;
  INT nCount;
};

// A sliding window of the newest samples: up to size + 1 of them (size intervals) in a buffer of
// 2 x size doubles, so that adding stays constant time with one block copy every size samples.
// Adding takes the lock exclusively, all readers take it shared.
class VxAverageCalc : public AutoObjBase<VxAverageCalc, IUnknown> {
 public:
  explicit VxAverageCalc(INT size);
  ~VxAverageCalc() override;

  // Sizes below 2 give 1; another size empties the window, the same size keeps it. Sizes of 2^30
  // and more cannot be allocated: std::bad_alloc, and the calculator is left unsized.
  void SetSize(INT size);
  INT SizeGet() const { return m_nMaxFrames; }
  // Adds a sample; the number of samples in the window, 0xFFFFFFFF without a buffer.
  DWORD Add(double value);
  void Reset();

  // 0 when empty.
  double Average() const;
  // 10,000,000 / average: the rate per second of intervals in 100-ns units; 0 when empty or when
  // the average is 0.
  double RateFromAverage() const;
  // Oldest and newest sample (each optional); the window count, 0 and no outputs when empty.
  DWORD FirstLast(double* first, double* last) const;
  // Mean, sample standard deviation, minimum, maximum (each optional); the window count, -1 when
  // empty or unsized.
  INT Stat(double* mean, double* stdDev, double* min, double* max) const;
  void StatGet(VxAverageStat* stat) const;
  // "Avg:%.03f Min:%.03f Max:%.03f Jitter:%.03f"; with `time` the samples are 100-ns intervals and
  // the text is in milliseconds with the rate: "Avg:%.03f (%.3f fps) Min:... (msec)". Longer texts
  // are cut to the buffer; returns the buffer.
  LPWSTR StatStr(LPWSTR buffer, size_t size, bool time) const;
  template <size_t N>
  LPWSTR StatStr(WCHAR (&buffer)[N], bool time) const {
    return StatStr(buffer, N, time);
  }

 private:
  // Under the caller's lock: the window's first index and count (0 when empty).
  INT WindowLocked(INT* start) const;
  // Whether a size was set (the buffer is made with the first sample: objects made by the
  // thousand keep calculators that never see one).
  bool Sized() const { return m_nMaxFrames > 0; }
  // Under the exclusive lock: the buffer, made for the size when it is not yet; false when the
  // calculator is unsized or the memory is refused.
  bool BufferLocked();
  INT StatLocked(double* mean, double* stdDev, double* min, double* max) const;

  double* m_pRTTimes = nullptr;  // 2 x m_nMaxFrames samples, null until the first one
  INT m_nMaxFrames = -1;
  INT m_nCurIndex = -1;  // newest sample; -1 when empty
  mutable SRWLOCK m_srwLock = SRWLOCK_INIT;
};

// Intervals between successive calls of OnTime, in 100-ns units.
class VxAverageTime : public VxAverageCalc {
 public:
  // A window of 30: the probes that media objects keep in fixed arrays.
  VxAverageTime() : VxAverageTime(30) {}
  explicit VxAverageTime(INT size) : VxAverageCalc(size) {}

  // The time since the previous call (the mark), which becomes the new mark; adds it divided by
  // `divisor` (1 when 0) and returns the undivided time.
  LONGLONG OnTime(double divisor = 1.0);
  // As OnTime without adding a sample.
  LONGLONG Lap();

  VzUzaro m_clock;  // its mark is the time of the previous call
};

// A new VxAverageTime with a window of 30 and one reference for the caller.
HRESULT VxAverageTimeCreate(VxAverageTime** ppAverage);

// Rate per second of a growing counter, averaged over the last 8 rates. The counter is fed as
// increments (mode 0) or as absolute values (mode 1); the rate is taken over the clock times and
// counter values of the last 512 updates.
class VxRateCalculator : public VxAverageCalc {
 public:
  VxRateCalculator();

  // Feeds the counter; total and time (each optional) receive the counter and the clock time of
  // this sample. Returns the average of the last rates.
  double Update(LONGLONG value, LONGLONG* total = nullptr, LONGLONG* time = nullptr);
  // Units per second over the sample windows; -1 with fewer than two samples or no time between
  // them.
  double Rate() const;
  // Empties the sample windows and restarts the clock; the window of rates keeps its samples.
  void Reset();

  void ModeSet(LONG mode) { m_nMode = mode; }
  LONG ModeGet() const { return m_nMode; }

 private:
  SRWLOCK m_srwLockRate = SRWLOCK_INIT;
  LONGLONG m_llCounter = VX_TIME_NONE;  // no sample yet
  LONG m_nMode = 0;                     // 1 = absolute values, else increments
  VzUzaro m_clock;
  VxAverageCalc m_times{512};
  VxAverageCalc m_values{512};
};

// A clock with a manual-reset waitable timer, for the paced waits of the transport. One thread
// uses it at a time.
class VzUzaroTimer : public VzUzaro {
 public:
  VzUzaroTimer();
  ~VzUzaroTimer() override;

  // Waits `duration`; elapsed (optional) receives the clock time it took. S_FALSE at once (elapsed
  // -1) for durations of 0 or less; S_OK when the timer fired, else 0x800705B4.
  HRESULT Sleep(LONGLONG duration, LONGLONG* elapsed = nullptr);
  // Waits for any of `count` handles for at most `duration` (timer added after the handles);
  // a negative duration waits `timeoutMs` on the handles alone, 0 polls them. The index of the
  // handle that ended the wait, WAIT_TIMEOUT (also when the duration passed), or WAIT_FAILED.
  DWORD WaitUntil(DWORD count, const HANDLE* handles, LONGLONG duration, LONGLONG* elapsed = nullptr,
                  DWORD timeoutMs = INFINITE);

  HANDLE TimerGet() const { return m_hTimer; }

 private:
  bool TimerArm(LONGLONG duration);

  HANDLE m_hTimer = nullptr;
};

// Tests only: replaces the wait of VzUzaroTimer (WaitForMultipleObjects for any handle); null
// restores it. Install and remove it while no timer waits.
using PFN_VxTimerWait = DWORD (*)(void* context, DWORD count, const HANDLE* handles, DWORD timeoutMs);
void VzUzaroTimerTestSetWait(PFN_VxTimerWait wait, void* context);

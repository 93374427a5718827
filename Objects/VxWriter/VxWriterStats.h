// What the writer keeps per sender for its statistics: the wall-clock times at which recent video
// frames went towards the back-end (for the measured frame rate), the time correctors of the run
// and of the current file, and the frame statistics collector.
#pragma once
#include <deque>
#include <mutex>

#include "Base/VxTimeCorrector.h"
#include "Helpers/VxStat.h"

struct WriterChannelState {
  static constexpr size_t kHistory = 100;

  // The wall clock of the write-time history (system time, 100-ns units); tests set their own
  // (null restores the system's).
  using Clock = LONGLONG (*)();
  static void ClockSet(Clock clock);
  static LONGLONG Now();

  // Records a video frame's hand-over and gives the measured rate: 0 before two entries, -1 when
  // the entries span no time.
  double WriteTimeAdd();
  void Reset();

  std::mutex lock;  // the write-time history
  std::deque<LONGLONG> writeTimes;
  VxTimeCorrector runCorrector;
  VxTimeCorrector fileCorrector;
  VxStat stat;
};

// A started matrix process: its frame buffers, its source or recording, and the thread that runs
// its callback once per frame on the kit's clock.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "KitMedia.h"

namespace DtKit::Sim {

class Kit;
struct PortState;

struct Runner {
  Runner(bool isOutput, long long serialNumber, int portNumber, const Standard& std, DtKitClock clk, int outChannels);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Fixed at start.
  const bool output;
  const long long serial;
  const int port;
  const Standard standard;
  const DtKitClock clock;
  const DtDevice* device = nullptr;
  int seq = 0;
  long long startTime = 0;
  DtMxCallbackFunc func = nullptr;
  void* context = nullptr;
  bool loopWanted = false;  // an input loops this output
  std::unique_ptr<Source> source;
  std::unique_ptr<Recorder> recorder;

  // Starts the thread (it holds the runner until it ends).
  void Launch(const std::shared_ptr<Runner>& self);
  // Manual and virtual clocks: runs one callback and waits for it; false after `timeoutMs` or when stopped.
  bool Step(int timeoutMs);
  // Stops the thread and waits for it, unless called on it.
  void Halt();
  bool Running() const { return m_bRunning.load(); }
  long long NextTime() const { return startTime + m_nTicks.load() * standard.PeriodTicks(); }

 private:
  struct InputMarks {
    bool invalid = false;
    int dropped = 0;
  };
  void Main();
  void Tick(long long time);
  InputMarks MarksTake(Kit& kit, PortState& ps) const;
  void InputTick(long long time, InputMarks marks);
  void OutputTick(long long time);
  // The card's own buffers back in place, cleared when the last tick used them.
  void OwnVideoRestore();
  // Whether the callback filled the frame; notes whether it used the card's own buffers.
  bool Filled();
  void TrafficCount(bool cleared, bool lent);
  void LoopPush();
  void AudioClear();

  DtMxFrame m_Frame;
  DtMxVideo m_OwnVideo;       // the card's own buffers, as the callback finds them
  bool m_bOwnDirty = false;   // the last callback may have written into them
  bool m_bLent = false;       // the last callback lent every buffer
  DtMxData m_Data;
  std::vector<unsigned char> m_Video[2];
  std::vector<std::vector<int>> m_Audio;
  long long m_nFrame = 0;  // the running frame number (skips the frames reported lost)
  std::atomic<long long> m_nTicks{0};

  std::atomic<bool> m_bRunning{true};
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  long long m_nAsked = 0;
  long long m_nDone = 0;
  std::thread m_Thread;
};

}  // namespace DtKit::Sim

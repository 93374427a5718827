// The state of the simulated cards shared by every kit object of the process: the configuration,
// each port's signal and faults, the loop-back queues, the call faults and the frame clock.
#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "KitModel.h"
#include "SimKit/SimFaults.h"

namespace DtKit::Sim {

class Source;
class Recorder;

// A frame an output handed to the card, as a looped input receives it.
struct LoopFrame {
  int standard = 0;
  std::vector<unsigned char> picture;  // whole frame, UYVY, field 1 on the even rows
  std::vector<int> audio;              // 4 channels interleaved
  int samples = 0;
};

struct PortState {
  const CardConfig* card = nullptr;
  const ChannelConfig* channel = nullptr;
  int ioStandard = 0;     // the port's configured standard
  int inputStandard = 0;  // the signal's standard at an input
  bool signal = true;
  int invalidFrames = 0;
  int droppedFrames = 0;
  long long callbacks = 0;
  long long videoClears = 0;  // output ticks that cleared the card's own buffers
  long long videoLent = 0;    // output ticks that played a lent picture
  void* user = nullptr;  // the process whose row uses the port
  std::deque<LoopFrame> loop;  // frames of an output for looped inputs
};

// A process's running part, shared with the clock while it steps the process.
struct Runner;

class Kit {
 public:
  static Kit& Get();

  std::mutex& Lock() { return m_lock; }

  // Under Lock().
  const Config& ConfigGet() const { return m_config; }
  PortState* Port(long long serial, int port);
  const PortState* Port(long long serial, int port) const;
  bool CardPresent(long long serial) const;
  // The signal at an input port: present or not, and its standard (a looped input sees its output).
  void InputSignal(const PortState& ps, bool* present, int* standard) const;
  // True when the call of `kind` is the one a test asked to fail (counts the call).
  bool Fails(const char* kind);
  DtKitClock ClockGetLocked() const { return m_clock; }
  long long NowLocked() const { return m_now; }

  bool Configure(const std::string& json, std::string* error);
  void Reset();
  void CardRemove(long long serial);
  void FailSet(const std::string& kind, int nth);

  DtKitClock ClockGet();
  void ClockSet(DtKitClock clock);
  bool ClockStep(int steps, int timeoutMs);
  long long Now();
  void NowAdvance(long long time);

  // Processes started and stopped (the clock steps the started ones).
  void RunnerAdd(const std::shared_ptr<Runner>& runner);
  void RunnerRemove(const Runner* runner);
  void StopAll();
  // The standard of a running process of the port, -1 when none runs.
  int RunningStandard(long long serial, int port);


 private:
  Kit();
  void LoadFromEnvironment();
  void BuildPorts();
  void VirtualLoop();
  std::vector<std::shared_ptr<Runner>> RunnersOf(DtKitClock clock);

  std::mutex m_lock;
  Config m_config;
  std::set<long long> m_removed;
  std::map<std::pair<long long, int>, PortState> m_ports;
  SimFaults m_faults;
  DtKitClock m_clock = DtKitClock::Real;
  long long m_now = 0;

  std::mutex m_runnersLock;
  std::vector<std::shared_ptr<Runner>> m_runners;
  std::thread m_virtual;  // steps the virtual clock's processes back to back
  bool m_virtualRuns = false;
};

}  // namespace DtKit::Sim

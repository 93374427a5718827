// The short-lived thread on which a DekTec worker stops, reconfigures and restarts its matrix after
// the video standard changed: the kit's callback thread may not stop its own process. One switch
// runs at a time; a finished one is collected when the next starts, and the owner joins it at stop,
// close and destruction (never from the kit's thread, which the switch waits for).
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class DTSwitchThread {
 public:
  DTSwitchThread() = default;
  ~DTSwitchThread() { Join(); }
  DTSwitchThread(const DTSwitchThread&) = delete;
  DTSwitchThread& operator=(const DTSwitchThread&) = delete;

  // Runs `work` on a new thread; false while a switch is still running.
  bool Start(std::function<void()> work);
  // Waits for a switch that runs or has run.
  void Join();
  bool Running() const { return m_bRunning.load(); }

 private:
  std::mutex m_lock;
  std::thread m_thread;
  std::atomic<bool> m_bRunning{false};
};

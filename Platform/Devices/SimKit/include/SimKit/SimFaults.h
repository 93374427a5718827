// Faults a test provokes on a simulated kit: a named call fails at its n-th call from now on.
#pragma once
#include <map>
#include <mutex>
#include <string>

class SimFaults {
 public:
  // The `nth` next call of `name` (1 = the next one) fails with `code`; nth 0 or below cancels.
  void Set(const std::string& name, int nth, unsigned long code = 1);
  void Clear();
  // Counts a call of `name`: true (and the failure's code) when it is the one that fails.
  bool Fails(const std::string& name, unsigned long* code = nullptr);

 private:
  struct Fault {
    int callsLeft;
    unsigned long code;
  };
  std::mutex m_lock;
  std::map<std::string, Fault> m_faults;
};

/*
 * Holds faults by name under one lock: each one counts down on matching calls, fires once at the
 * nth and is then forgotten.
 */
#include "SimKit/SimFaults.h"

void SimFaults::Set(const std::string& name, int nth, unsigned long code) {
  std::lock_guard lock(m_lock);
  if (nth > 0)
    m_faults[name] = {nth, code};
  else
    m_faults.erase(name);
}

void SimFaults::Clear() {
  std::lock_guard lock(m_lock);
  m_faults.clear();
}

bool SimFaults::Fails(const std::string& name, unsigned long* code) {
  std::lock_guard lock(m_lock);
  auto it = m_faults.find(name);
  // With nth 2, the first call leaves 1 and passes; the second reaches 0 and fails.
  if (it == m_faults.end() || --it->second.callsLeft > 0) return false;
  if (code) *code = it->second.code;
  m_faults.erase(it);
  return true;
}

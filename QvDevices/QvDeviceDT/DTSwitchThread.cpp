/*
 * Runs one job at a time on a thread of its own. Join moves the thread out under the lock and
 * waits outside it, so Running and Start are not blocked.
 */
#include "DTSwitchThread.h"

bool DTSwitchThread::Start(std::function<void()> work) {
  std::lock_guard guard(m_lock);
  if (m_bRunning.load()) return false;
  if (m_thread.joinable()) m_thread.join();  // finished: returns at once
  m_bRunning.store(true);
  m_thread = std::thread([this, work = std::move(work)] {
    work();
    m_bRunning.store(false);
  });
  return true;
}

void DTSwitchThread::Join() {
  std::thread done;
  {
    std::lock_guard guard(m_lock);
    done = std::move(m_thread);
  }
  if (done.joinable()) done.join();
}

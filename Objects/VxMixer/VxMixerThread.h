// The mixer's mixing thread and its fixed-buffer pipeline. Each wake of the mixing thread makes
// output: in the normal cycle it runs the mixer's mixing step once; in the fixed-buffer mode it
// gathers one request, the FIX thread mixes the oldest queued request and the PLUGIN thread runs
// the object's plug-ins over the mixed frames, so that several frames are in flight while they
// still leave in the order they were mixed. What a cycle does with the mixer goes through
// VxMixerCycles; the threads, queues and hand-over live here.
#pragma once
#include <atomic>
#include <deque>
#include <utility>

#include "Base/VxThreads.h"
#include "atlbase.h"

// What the mixing thread asks of its mixer.
class VxMixerCycles {
 public:
  // Whether this cycle runs the fixed-buffer pipeline, and its buffer count.
  virtual bool CycleFixedMode() = 0;
  virtual INT CycleFixedMax() = 0;
  // The thread's priority from the settings before a cycle; the priority written after it.
  virtual void CyclePriorityApply() = 0;
  virtual void CyclePriorityStore() = 0;
  // One normal mixing step: `pending` an input arrived since the last step, `counter` the steps
  // done so far.
  virtual HRESULT CycleMix(bool pending, LONGLONG counter) = 0;
  // Whether the thread goes on after a step by itself (free running or sync mode); else it sleeps
  // until it is woken.
  virtual bool CycleRunsOn() = 0;
  // The request of the next output frame; none when nothing could be gathered.
  virtual CComPtr<IUnknown> CycleRequest() = 0;
  // The frame mixed from a request (none when none could be made); `buffer` is the number of
  // buffers waiting, or -1; `n` counts the frames mixed since the FIX thread started.
  virtual CComPtr<IUnknown> CycleMixFixed(IUnknown* request, INT buffer, LONGLONG n) = 0;
  // The object's plug-ins over a mixed frame: their replacement, or none to keep it.
  virtual CComPtr<IUnknown> CyclePlugins(IUnknown* frame) = 0;
  // A finished frame to the outputs.
  virtual void CycleSend(IUnknown* frame) = 0;
  // The pipeline's fill as "R/B(ready)/T(Max:M)" for the statistics.
  virtual void CycleFixedStat(LPCWSTR text) = 0;
  // The pause after a cycle that found no request.
  virtual void CycleIdle(DWORD ms) = 0;

 protected:
  ~VxMixerCycles() = default;
};

class VxMixerThread {
 public:
  // `pending` is the mixer's pending-input flag; `engine` names the mixer in the log.
  VxMixerThread(VxMixerCycles* owner, std::atomic<bool>* pending, const void* engine);
  ~VxMixerThread();
  VxMixerThread(const VxMixerThread&) = delete;
  VxMixerThread& operator=(const VxMixerThread&) = delete;

  // Starts the mixing thread when it does not run, and wakes it.
  HRESULT Start();
  void Wake() { m_mixing.WakeThread(); }
  // Ends the mixing thread, which ends the FIX and PLUGIN threads. From the mixing thread itself it
  // only asks it to end.
  void Stop();
  bool IsRunning() { return m_mixing.ThreadState() == eVxTS_Running; }
  // Held, the thread is ended and no start runs it again until it is let go (the tests run the
  // steps themselves).
  void Hold(bool hold) {
    m_held = hold;
    if (hold) Stop();
  }
  // Whether the FIX and PLUGIN threads exist (for the tests).
  bool FixedThreadsAlive() { return m_fix.ThreadState() != eVxTS_None || m_plugin.ThreadState() != eVxTS_None; }
  // How long a fixed cycle waits for the front buffer before it takes it as it is (1000 ms).
  void ReadyWaitSet(DWORD ms) { m_readyWaitMs = ms; }

  static DWORD WorkerThread(CSimpleThreadBase<VxMixerThread>* record);

 private:
  // Where a mixed frame is: mixed and waiting for the plug-ins, in them, or ready to go.
  enum class eBuffer : INT { Mixed = 0, InPlugins = -1, Ready = 1 };
  using Buffer = std::pair<CComPtr<IUnknown>, eBuffer>;
  enum eThread : INT { kMixing = 0, kFix = 1, kPlugin = 2 };

  DWORD RunThread();
  DWORD RunFixed();
  DWORD RunPluginFixed();
  // One normal cycle; false when the step failed (no priority written).
  bool NormalCycle(LONGLONG& counter);
  // One fixed cycle; false when no request was found.
  bool FixedCycle(bool& started);
  // The FIX thread's work on the front request; false when there was none.
  bool FixedMixOne(LONGLONG& counter);
  // The PLUGIN thread's work on the first mixed buffer.
  void PluginPassOne();
  // The fixed cycle's step under the lock: the front frame taken when the output has started, and
  // the fill counts.
  CComPtr<IUnknown> FrontTake_I(bool started, bool timedOut);
  // With the fixed lock held: the ready event set while the front buffer is ready.
  void ReadyUpdate_I();
  void FixedThreadsStart();
  void WaitWake(CSimpleThreadBase<VxMixerThread>& thread);

  VxMixerCycles* m_owner;
  std::atomic<bool>* m_pending;
  const void* m_engine;
  DWORD m_readyWaitMs = 1000;
  std::atomic<bool> m_held{false};
  CSimpleThreadBase<VxMixerThread> m_mixing, m_fix, m_plugin;
  CComAutoCriticalSection m_fixedLock;  // the requests and the buffers
  std::deque<CComPtr<IUnknown>> m_requests;
  std::deque<Buffer> m_deqFixedOut;
  HANDLE m_hOutputReady = nullptr;  // manual reset: set while the front buffer may be ready
};

// A process-wide cache of objects that are expensive to create and cheap to keep for a while,
// keyed by name (letter case folded). A collector thread owned by the cache drops objects nobody
// has touched for a while, keeping the cache between a lower and an upper size.
//
// T derives from AutoObjBaseGC<T, IUnknown>: every AddRef and Release renews its last-use stamp,
// and every reference beyond the cache's own pushes its expiry 1000 seconds away, so an object
// somebody still holds practically never goes. Users find an entry with FindIndexSz under the read
// side of m_Lock and add one with Add under the write side, and copy the found CAutoObj out (a new
// reference) before unlocking.
#pragma once
#include <mutex>
#include <vector>

#include "Base/VxAutoObj.h"
#include "Base/VxMaps.h"
#include "Base/VxSynchro.h"
#include "Base/VxThreads.h"

namespace VxObjCacheDetail {

// One candidate of a collection pass: its expiry key, the entry's name and a reference of its own.
struct Candidate {
  LONGLONG key;
  CComBSTR name;
  IUnknown* object;
};

// The candidates of one pass in ascending key order, one per key. The references are released
// when the list goes, which the cache arranges to happen outside its lock.
class CandidateList {
 public:
  CandidateList() = default;
  ~CandidateList();
  CandidateList(const CandidateList&) = delete;
  CandidateList& operator=(const CandidateList&) = delete;

  bool Contains(LONGLONG key) const;
  // Takes over the reference of `object`.
  void Insert(LONGLONG key, const char16_t* name, IUnknown* object);

  std::vector<Candidate> m_Items;
};

// The current performance counter minus `idle` (100-ns units) in counter ticks.
LONGLONG IdleThreshold(LONGLONG idle);

}  // namespace VxObjCacheDetail

template <class T, class TLock = CRWSynchroLiteCS>
class CNamedPtrMap_GC {
 public:
  using Collector = CSimpleThreadBase<CNamedPtrMap_GC>;

  CNamedPtrMap_GC() = default;
  // The collector is stopped before the entries are released.
  ~CNamedPtrMap_GC() { m_Collector.StopThread(INFINITE, false); }
  CNamedPtrMap_GC(const CNamedPtrMap_GC&) = delete;
  CNamedPtrMap_GC& operator=(const CNamedPtrMap_GC&) = delete;

  HRESULT StartThread() { return m_Collector.StartThread(this); }
  // 0 no thread, 1 running, 2 asked to stop but still alive.
  eVxThreadState ThreadState() { return m_Collector.ThreadState(); }
  // Starts the collector again when it has ended or was never started.
  void EnsureCollector() {
    if (ThreadState() != eVxTS_Running) StartThread();
  }

  // The collector's routine: one pass after every wake-up, at least once a second. Stopping the
  // thread sets the wake event, so it leaves at once.
  DWORD RunThread() {
    const HRESULT hrCo = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (m_Collector.IsRunning()) {
      WaitForSingleObject(m_Collector.WakeEvent(), 1000);
      if (!m_Collector.IsRunning()) break;
      INT minCount, maxCount;
      LONGLONG maxIdle;
      {
        std::lock_guard<std::mutex> params(m_ParamMutex);
        minCount = m_nMinCount;
        maxCount = m_nMaxCount;
        maxIdle = m_llMaxIdle;
      }
      Collect(minCount, maxCount, maxIdle, 0);
    }
    if (SUCCEEDED(hrCo)) CoUninitialize();
    return 0;
  }

  // One collection pass; returns the number of entries removed. Nothing goes while the cache holds
  // no more than `minCount`; above `maxCount` the entries with the smallest keys go regardless of
  // age; in between, entries whose key is older than now - `maxIdle` (100-ns units) go.
  INT Collect(INT minCount, INT maxCount, LONGLONG maxIdle, INT /*unused*/) {
    const LONGLONG threshold = VxObjCacheDetail::IdleThreshold(maxIdle);
    // Declared before the guards: its references are released after the lock is let go.
    VxObjCacheDetail::CandidateList candidates;
    {
      CRWSynchroLock read(m_Lock, false);
      if (m_Entries.GetSize() <= minCount) return 0;
      for (int i = 0; i < m_Entries.GetSize(); ++i) {
        const CAutoObj<T>& holder = m_Entries.GetValueAt(i);
        T* object = holder.Peek();  // the key is taken before the candidate's reference touches it
        if (!object) continue;
        const LONGLONG key = object->ExpiryGet();
        if (candidates.Contains(key)) continue;
        candidates.Insert(key, m_Entries.GetKeyAt(i).m_str, static_cast<IUnknown*>(holder.Get()));
      }
    }
    INT removed = 0;
    {
      // The entries may have changed since the read: every removal looks the name up again.
      CRWSynchroLock write(m_Lock, true);
      for (const auto& candidate : candidates.m_Items) {
        if (m_Entries.GetSize() <= maxCount && candidate.key >= threshold) continue;
        const int position = m_Entries.FindIndexSz(candidate.name.m_str);
        if (position != -1 && m_Entries.RemoveAt(position)) ++removed;
        if (m_Entries.GetSize() <= minCount) break;
      }
    }
    return removed;
  }

  TLock m_Lock;
  CStrHashMap<CAutoObj<T>> m_Entries;
  Collector m_Collector;

 private:
  std::mutex m_ParamMutex;  // guards the three parameters, never taken under m_Lock
  INT m_nMinCount = 3;
  INT m_nMaxCount = 16;
  LONGLONG m_llMaxIdle = 30000000;  // 3 seconds
};

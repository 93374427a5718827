// A critical section that remembers which scope holds it, and the scope guard that takes it and
// writes every step to the log: which scope waited, which thread owned the lock meanwhile, and when
// it was taken and released. Used to find deadlocks and unexpected re-entry.
#pragma once
#include <memory>

#include "windows.h"

class CTracer {
 public:
  CTracer();  // throws the HRESULT of the system error when the section cannot be made
  ~CTracer();
  CTracer(const CTracer&) = delete;
  CTracer& operator=(const CTracer&) = delete;

  // Called by a scope that still holds the lock after a nested scope cleared the record: logs the
  // record and clears it.
  void ResetLast();

  // The id of the thread holding the section, 0 when free; read without the lock.
  DWORD OwnerGet() const;

  CRITICAL_SECTION m_cs;
  LPCWSTR m_pLast = nullptr;  // name of the scope holding the lock; written only by its holder
};

class CAutoTracer {
 public:
  // `name` must outlive the scope.
  CAutoTracer(CTracer& tracer, LPCWSTR name);
  ~CAutoTracer();
  CAutoTracer(const CAutoTracer&) = delete;
  CAutoTracer& operator=(const CAutoTracer&) = delete;

 private:
  // Holds the entered section and leaves it when destroyed.
  struct Holder {
    explicit Holder(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
    ~Holder() { LeaveCriticalSection(m_cs); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    CRITICAL_SECTION* m_cs;
  };

  CTracer& m_tracer;
  std::unique_ptr<Holder> m_pHolder;
};

#include "Base/VxTracer.h"

#include <cstdint>

#include "Base/VxLog.h"

namespace {

constexpr const char* kSource = "Include\\Base\\VxTracer";

DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

CTracer::CTracer() {
  if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) throw HRESULT_FROM_WIN32(GetLastError());
}

CTracer::~CTracer() { DeleteCriticalSection(&m_cs); }

DWORD CTracer::OwnerGet() const {
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(__atomic_load_n(&m_cs.OwningThread, __ATOMIC_RELAXED)));
}

void CTracer::ResetLast() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CTracer::ResetLast", u"CAutoTracer(%ws) S:%08X Owner:%08X RESET LAST\n",
              m_pLast, Low32(this), OwnerGet());
  m_pLast = nullptr;
}

CAutoTracer::CAutoTracer(CTracer& tracer, LPCWSTR name) : m_tracer(tracer) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CAutoTracer::CAutoTracer",
              u"CAutoTracer(%ws) pThis:%08X CS:%08X Owner:%08X ENTER\n", name, Low32(this), Low32(&m_tracer),
              m_tracer.OwnerGet());
  m_pHolder = std::make_unique<Holder>(&m_tracer.m_cs);
  VX_ASSERT_AT(kSource, m_tracer.m_pLast == 0);
  m_tracer.m_pLast = name;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CAutoTracer::CAutoTracer",
              u"CAutoTracer(%ws) pThis:%08X CS:%08X Owner:%08X AT_LOCKED\n", name, Low32(this), Low32(&m_tracer),
              m_tracer.OwnerGet());
}

CAutoTracer::~CAutoTracer() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CAutoTracer::~CAutoTracer", u"CAutoTracer(%ws) pThis:%08X CS:%08X AT_UNLOCKED\n",
              m_tracer.m_pLast, Low32(this), Low32(&m_tracer));
  m_tracer.m_pLast = nullptr;
  m_pHolder.reset();
}

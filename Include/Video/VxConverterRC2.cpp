// The converter object: creation, closing, and the rate planning and reset under the object lock.
#include "Video/VxConverterRC2.h"

#include <new>

VxConverterRC2::~VxConverterRC2() { Close(); }

HRESULT VxConverterRC2::Create(VxConverterRC2** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    *out = new VxConverterRC2;
  } catch (HRESULT hr) {
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  (*out)->AddRef();
  return S_OK;
}

void VxConverterRC2::Close() {
  EnterCriticalSection(&m_cs);
  FieldThreadsStop();
  EnginesFree();
  LeaveCriticalSection(&m_cs);
}

INT VxConverterRC2::CalcFrame_RC_Deq(const VX_TIME* time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                                     VX_FRC_FIELDS& fields, INT mergeMode, double speed) {
  EnterCriticalSection(&m_cs);
  const INT result = m_planner.CalcFrame_RC_Deq(time, propsIn, propsOut, fields, mergeMode, speed);
  LeaveCriticalSection(&m_cs);
  return result;
}

void VxConverterRC2::Reset() {
  EnterCriticalSection(&m_cs);
  m_planner.Reset();
  LeaveCriticalSection(&m_cs);
}

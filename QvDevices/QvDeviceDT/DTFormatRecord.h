// The format a DekTec worker delivers or plays. The kit's thread writes it while API threads and
// the capture class read it; a small lock of its own keeps every copy whole (the worker lock is
// held across matrix stops that wait for the kit's thread, so it cannot serve here).
#pragma once
#include "Base/VxSynchro.h"
#include "TypeLib/VxTypes.h"

class DTFormatRecord {
 public:
  DTFormatRecord() { InitializeCriticalSection(&m_cs); }
  ~DTFormatRecord() { DeleteCriticalSection(&m_cs); }
  DTFormatRecord(const DTFormatRecord&) = delete;
  DTFormatRecord& operator=(const DTFormatRecord&) = delete;

  VX_AV_PROPS Get() {
    CAutoCS lock(&m_cs);
    return m_Props;
  }
  void Set(const VX_AV_PROPS& props) {
    CAutoCS lock(&m_cs);
    m_Props = props;
  }

 private:
  CRITICAL_SECTION m_cs;
  VX_AV_PROPS m_Props{};
};

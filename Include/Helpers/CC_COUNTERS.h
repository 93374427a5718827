// Caption and SCTE packet counters of an object's frame statistics, and the ancillary packets seen
// per video line. The statistics node keeps one as its object value "cc_counters".
#pragma once
#include <string>

#include "Base/VxAutoObj.h"
#include "Base/VxMaps.h"

class CC_COUNTERS : public AutoObjBase<CC_COUNTERS, IUnknown> {
 public:
  INT m_nC608 = 0;
  INT m_nC708 = 0;
  INT m_nGA94 = 0;  // ATSC A/53 user-data captions, shown as ATSC(C708)
  INT m_nSCTE104 = 0;
  INT m_nSCTE35 = 0;
  CSimpleMap2<INT, INT, true> m_mapAncLines;  // video line -> packets, in order of first appearance

  // Zeroes the counters and frees the line map.
  void Clear();

  // Adds packets to a line, appending the line when it is new; false when the map cannot grow.
  bool AncLineAdd(INT line, INT packets);

  // "C608:%d C708:%d ATSC(C708):%d SCTE-104:%d SCTE-35:%d" (at most 255 characters).
  std::u16string CountersText() const;

  // "ANC.Line.%d:%d " per line in map order; entries that would pass 511 characters are left out.
  std::u16string AncText() const;
};

// A new, zeroed CC_COUNTERS with one reference for the caller.
HRESULT CCCountersCreate(CC_COUNTERS** ppCounters);

// The converter object a media path keeps per output: the frame converter (two conversion engines,
// two field threads that convert the two fields of an interlaced picture at once, the frames of
// the conversion in progress) with the frame-rate planner of its first engine. Its lock covers a
// whole conversion, the rate planning and the reset; the field threads never take it.
#pragma once
#include "Base/VxAutoObj.h"
#include "Video/VxConverterRC.h"
#include "Video/VxFrameConverter.h"

class VxConverterRC2 : public AutoObjBase<VxConverterRC2, IUnknown>, public CVxFrameConverter {
 public:
  // Raises the system error (an HRESULT) when a lock cannot be made; Create reports it instead.
  VxConverterRC2() = default;
  ~VxConverterRC2() override;
  // A new object with one reference.
  static HRESULT Create(VxConverterRC2** out);

  // Back to idle: the field threads stopped after the work they have in hand, their events closed,
  // the engines' buffers freed. A later conversion starts the threads again. Callers close before
  // they release.
  void Close();

  // The frame-rate planner of the first engine, and its reset, under the object lock.
  INT CalcFrame_RC_Deq(const VX_TIME* time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                       VX_FRC_FIELDS& fields, INT mergeMode, double speed);
  void Reset();

 private:
  VxConverterRC m_planner;
};

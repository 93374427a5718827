// The active converter's rate planner over the converter object: each input frame's output slots
// as the frame-rate planner of the object's first engine gives them (whole frames, fields,
// repetitions, merge halves), kept in step with the slots the converter still holds.
#pragma once
#include "Classes/VxProxy2.h"
#include "Video/VxConverterRC2.h"

class CVxRatePlanner : public IVxRatePlanner {
 public:
  // Null when the converter object cannot be made.
  static std::unique_ptr<CVxRatePlanner> Create();
  ~CVxRatePlanner() override;

  // Plans with merging of progressive inputs into interlaced outputs for forward play, at the
  // playback rate as speed. 0 when slots were added, 1 when the frame gives none.
  INT CalcFrame_RC_Deq(const VX_TIME* time, const VX_AV_PROPS* input, const VX_AV_PROPS* output, VxActiveSlots& slots,
                       bool forward, double rate, INT mode) override;
  double OutputRateGet() override { return m_dblOutputRate; }
  VX_TIME LastInputTimeGet() override { return m_timeLast; }
  void Reset() override;
  void Close() override;

 private:
  explicit CVxRatePlanner(VxConverterRC2* converter) : m_pConverter(converter) {}

  VxConverterRC2* m_pConverter;  // one reference
  VX_FRC_FIELDS m_fields;        // the planner's queue; its tail matches the slots still held
  double m_dblOutputRate = 0;
  VX_TIME m_timeLast{};
};

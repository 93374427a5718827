// The conversion engine of a converter object and its frame-rate planner. For every input frame the
// planner appends to a queue of output slots one entry per output frame (or output field) the input
// has to give: the input whole, one of its two fields, a repetition, or one half of a merge of two
// progressive inputs into the two fields of one interlaced output. It touches no pixels; the caller
// attaches frames to the slots and converts each slot with the slot's field index.
#pragma once
#include <deque>

#include "TypeLib/Internal.h"
#include "TypeLib/VxTypes.h"
#include "Video/VxConverter.h"
#include "atlbase.h"
#include "windows.h"

// Field index of a slot.
enum eVxFrcField : INT {
  eVxFrc_Field1 = 0,      // the first field of the input
  eVxFrc_Field2 = 1,      // the second field of the input
  eVxFrc_Frame = 2,       // the whole input frame
  eVxFrc_MergeI = -1,     // a merge half taken from an interlaced input
  eVxFrc_MergeP = -2,     // a merge half taken from a progressive input
};

// One output slot of the planner's queue.
struct VX_FRC_FIELD {
  INT nField = eVxFrc_Frame;
  double dblValue = 0;
  INT nValue = 0;
  VX_TIME tIn{};   // the input interval the slot uses (the half of a field slot)
  VX_TIME tOut{};  // the output slot
  LONGLONG rtDelta = INT64_MIN;  // tIn start minus tOut start, filled when the planning ends
  VX_ANC_DATA ancData{};
  CComBSTR bsText;
  CComPtr<IUnknown> cpAux;
  CComPtr<IVxFrame_I> cpF1, cpF2;  // filled by the caller

  // All values zero (rtDelta unset), references and text released.
  void Clear();
  // A slot of field `field` for the input time `in` and output time `out`: the input interval is cut
  // to its first half for field 0 and to its second half for field 1; every other value is zero.
  void Init(INT field, const VX_TIME& in, const VX_TIME& out);
};

using VX_FRC_FIELDS = std::deque<VX_FRC_FIELD>;

class VxConverterRC {
 public:
  // Result of CalcFrame_RC_Deq.
  enum eResult : INT {
    eRC_Ok = 0,    // the slots of this frame are complete
    eRC_Skip = 1,  // they are not (or there are none)
  };

  VxConverterRC() { Reset(); }
  VxConverterRC(const VxConverterRC&) = delete;
  VxConverterRC& operator=(const VxConverterRC&) = delete;

  // Back to the start: no anchors, speed 1.0, no remembered output rate.
  void Reset();

  // Plans the output slots of one input frame into `fields`. `mergeMode` 2 and above merges always,
  // 1 where a progressive input faster than 40 fps meets an interlaced output at normal speed, 0
  // never. `speed` is the playback speed (1.0 normal). `reserved` is accepted and not used.
  INT CalcFrame_RC_Deq(const VX_TIME* time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                       VX_FRC_FIELDS& fields, INT mergeMode, double speed, INT reserved = 0);

  // The conversion buffers and library set-ups of this engine.
  VxConverter::CVxConvEngine& Conv() { return m_conv; }

  // The state, for logs and tests.
  LONGLONG TimeBase() const { return m_rtTimeBase; }
  LONGLONG Offset() const { return m_rtOffset; }
  double OutNext() const { return m_dblOutNext; }
  bool RateActive() const { return m_bRateActive; }
  // The output rate and speed of the last planning (0 and 1.0 after a reset).
  double OutRate() const { return m_dblOutRate; }
  double Speed() const { return m_dblSpeed; }

 private:
  struct Plan;

  bool SameRate(const VX_TIME& time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, double speed) const;
  INT PassThrough(const VX_TIME& time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                  VX_FRC_FIELDS& fields, double speed);
  // The input's interval on the engine's own time line (re-anchored on a break).
  VX_TIME EngineTime(const VX_TIME* time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, double speed);
  // The output slot that starts at m_dblOutNext, and the grid slot of a time.
  VX_TIME NextSlot(const Plan& plan) const;
  VX_TIME GridSlot(const Plan& plan, LONGLONG time) const;
  INT PlanSlots(Plan& plan, VX_FRC_FIELDS& fields);
  void AppendRepeats(Plan& plan, VX_FRC_FIELDS& fields, bool checkEnd);
  void AppendNext(Plan& plan, VX_FRC_FIELDS& fields, INT field);
  void FinishSlots(VX_FRC_FIELDS& fields, LONGLONG timeBase, INT fieldsOut) const;

  LONGLONG m_rtTimeBase;
  LONGLONG m_rtInAnchor;
  LONGLONG m_rtLastEnd;
  double m_dblOutNext;
  double m_dblOutRate;
  double m_dblSpeed;
  LONGLONG m_rtOffset;
  bool m_bFromSameRate;
  bool m_bRateActive;
  VxConverter::CVxConvEngine m_conv;
};

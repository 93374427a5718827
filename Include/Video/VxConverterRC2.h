// The converter object a media path keeps per output: two conversion engines, two field threads
// that convert the two fields of an interlaced picture at once, and the frames of the conversion in
// progress. Its lock covers a whole conversion, the rate planning and the reset of engine 0; the
// field threads never take it.
#pragma once
#include "Base/VxAutoObj.h"
#include "Base/VxThreads.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "Video/VxConverterRC.h"
#include "XML/XMLNode.h"

class VxConverterRC2 : public AutoObjBase<VxConverterRC2, IUnknown> {
 public:
  using FieldThread = CSimpleThreadBase<VxConverterRC2>;

  // Raises the system error (an HRESULT) when its lock cannot be made; Create reports it instead.
  VxConverterRC2();
  ~VxConverterRC2() override;
  // A new object with one reference.
  static HRESULT Create(VxConverterRC2** out);

  // Back to idle: the field threads stopped (after the work they have in hand), their events closed,
  // no frame held. A later conversion starts the threads again. Callers close before they release.
  void Close();

  // The frame-rate planner of engine 0, and its reset, under the object lock.
  INT CalcFrame_RC_Deq(const VX_TIME* time, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                       VX_FRC_FIELDS& fields, INT mergeMode, double speed);
  void Reset();
  // The output rate and speed that engine 0 last planned for (0 and 1.0 after a reset).
  double LastOutRate();
  double LastSpeed();

  // The scaling quality chosen by the last conversion.
  INT ScaleQualityGet() const { return __atomic_load_n(&m_nScaleQuality, __ATOMIC_RELAXED); }

  // Converts `source` into a new frame of `propsOut` with its time and ancillary data. `field` 0 or
  // 1 converts one field of the source, 2 and above the whole frame. `scalingQuality` (0 and below:
  // chosen from the two pictures) below 10 converts an interlaced source field by field on the two
  // field threads when `fieldWise` is set and the whole frame is asked for; otherwise the calling
  // thread converts it in one step.
  HRESULT ConvertToNewFrame(IQvFrame* source, const VX_VID_PROPS* propsOut, UINT field, INT scalingQuality,
                            bool fieldWise, IQvFrame** dest);

  // The frame converter (Video/VxFrameConverter.cpp): `sourceF1` (woven with `sourceF2` when that
  // is given and alike) cut by "crop", turned by "rotate", converted into `propsOut` (a reference
  // clone when nothing changes; null converts nothing) and mirrored by "mirror"; `props` is the
  // owner's property tree (may be empty), read also for "scaling_quality" and
  // "scaling_deinterlace_first". `field` 0 or 1 converts one field, 2 and above the whole frame.
  HRESULT ConvertFrame(IVxFrame_I* sourceF1, IVxFrame_I* sourceF2, const VX_VID_PROPS* propsOut, UINT field,
                       IVxFrame_I** dest, XMLNodePtr props);

  // Waits for the field threads' work on the frames held: 0x800710D2 without an output frame, else
  // the first failing field's result or S_OK. The source frame is let go when the wait ends.
  HRESULT FieldsWait();

  // How many field threads are up (0 to 2).
  INT FieldThreadsRunning();

  // The routine of a field thread (in the multithreaded apartment).
  static DWORD WorkerThread(FieldThread* record);

 protected:
  // One conversion of the held source into the held output: `field` 0 or 1 one field, 2 the whole
  // frame; `threaded` when a field thread runs it (the output is then narrowed to that field).
  virtual HRESULT ConvertStep(UINT field, bool threaded, INT quality, bool fieldWise);

 private:
  HRESULT ConvertOnFieldThreads();
  HRESULT StartFieldThreads();
  void FieldLoop(FieldThread* record);
  // Moves the output picture by one row when its field order is the other one of the source's.
  void FieldOrderShift(INT orderIn);
  HRESULT NewOutputFrame(IQvFrame* source, const VX_VID_PROPS* propsOut);
  void ReleaseFrames();

  VxConverterRC m_arrEngines[2];
  FieldThread m_arrThreads[2];
  CComPtr<IQvFrame> m_cpFrameIn, m_cpFrameOut;
  INT m_nScaleQuality = 0;
  HANDLE m_arrDone[2] = {};
  HRESULT m_arrResult[2] = {};
  CRITICAL_SECTION m_cs;
};

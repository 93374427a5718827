// The frame converter: one source frame (or two frames that carry the two fields of one picture)
// into a new frame of the video properties a caller asks for, on the CPU. It applies the owner's
// "crop", "rotate" and "mirror" settings, chooses a scale type and a scaling quality, and converts
// an interlaced source as two fields on two worker threads at once, each on its own engine.
#pragma once
#include <atomic>

#include "Base/VxThreads.h"
#include "TypeLib/Internal.h"
#include "Video/VxConverter.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// Field index of a conversion: the first or second field alone, or the whole frame (2 and above).
enum eVxConvField : UINT {
  eVxCF_Field1 = 0,
  eVxCF_Field2 = 1,
  eVxCF_Frame = 2,
};

// Mirror modes of the "mirror" setting ("horz", "vert", "both"; the empty text 0; -1 unset).
enum eVxMirrorMode : INT {
  eVxMM_Unset = -1,
  eVxMM_None = 0,
  eVxMM_Horizontal = 1,
  eVxMM_Vertical = 2,
  eVxMM_Both = 3,
};

namespace VxFrameConvert {
// The mode of a "mirror" text (compared without case); eVxMM_Unset for null or another text.
eVxMirrorMode MirrorModeOf(LPCWSTR text);
// The margins of a "crop" text (left, top, right, bottom): any character other than a digit or a
// minus sign separates numbers, digits behind a decimal point are skipped, missing margins are 0.
// False when the text holds no number.
bool CropParse(LPCWSTR text, INT margins[4]);
// The scale type a conversion of `in` into `out` takes when neither names one: no scaling for
// large pictures of nearly the same width and shape (see the source), else letter-box or crop by
// the display aspects. `whole` is the call's "threaded or whole frame" condition and `view` the
// source being a view into a larger buffer.
eVxScaleType ScaleTypeChoose(const VX_VID_PROPS* in, const VX_VID_PROPS* out, bool whole, bool view);
}  // namespace VxFrameConvert

class CVxFrameConverter {
 public:
  using FieldThread = CSimpleThreadBase<CVxFrameConverter>;

  CVxFrameConverter();
  virtual ~CVxFrameConverter();
  CVxFrameConverter(const CVxFrameConverter&) = delete;
  CVxFrameConverter& operator=(const CVxFrameConverter&) = delete;

  // Converts `sourceF1` (woven with `sourceF2` when given and alike) into `*dest`. Without output
  // properties only the source preparation and the mirror run. `field` as eVxConvField. `props`
  // is the owner's property tree (may be empty): "crop", "rotate", "mirror", "scaling_quality",
  // "scaling_deinterlace_first".
  HRESULT ConvertFrame(IVxFrame_I* sourceF1, IVxFrame_I* sourceF2, const VX_VID_PROPS* propsOut, UINT field,
                       IVxFrame_I** dest, XMLNodePtr props);
  // The scaling quality the last conversion chose.
  INT ScaleQualityGet() const { return m_nScaleQuality.load(); }
  // Both field threads are up (they stay up between calls once started).
  bool FieldThreadsRunning();

  // Waits for the field threads' current work without limit and releases the source reference:
  // ERROR_EMPTY without an output frame, E_UNEXPECTED for an unexpected wait result, else the
  // first failing field result or S_OK. The caller holds the object lock.
  HRESULT FieldThreadsWait();
  // Stops both field threads (each finishing its current work first) and closes their events.
  void FieldThreadsStop();
  // Frees the conversion buffers of both engines.
  void EnginesFree();

  // The field thread routine (indexed thread of CSimpleThreadBase).
  static DWORD WorkerThread(FieldThread* thread);

 protected:
  CRITICAL_SECTION m_cs;  // the object lock (recursive)

 private:
  HRESULT PrepareSource(IVxFrame_I* sourceF1, IVxFrame_I* sourceF2, const VX_VID_PROPS* propsOut, CoXMLNode* props,
                        CComPtr<IVxFrame_I>& out);
  HRESULT Convert(const VX_VID_PROPS* propsOut, UINT field, bool fieldWise, eVxMirrorMode mirror,
                  CComPtr<IVxFrame_I>& dest, bool& privateCopy);
  HRESULT CloneUnchanged(const VX_VID_PROPS* propsOut, eVxMirrorMode mirror, CComPtr<IVxFrame_I>& dest);
  HRESULT OutputFrameCreate(const VX_VID_PROPS* propsOut);
  HRESULT ConvertFields();
  HRESULT FieldThreadsStart();
  HRESULT ConvertStep(UINT field, bool threaded, INT quality, bool fieldWise);

  VxConverter::CVxConvEngine m_arrEngines[2];
  FieldThread m_arrThreads[2];
  CComPtr<IVxFrame_I> m_cpFrameIn, m_cpFrameOut;
  std::atomic<INT> m_nScaleQuality{0};
  HANDLE m_arrDone[2] = {};
  HRESULT m_arrResult[2] = {};
};

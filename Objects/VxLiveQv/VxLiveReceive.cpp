// The live object's receive thread: MAIN's frames in the object's Convert format, each keyed with
// the MASK source's picture while there is one, marked live and sent through the media path.
// Every wait is bounded, so that a stop is seen within one frame request.
#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "CoVxLiveQv.h"
#include "VxLiveMask.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Objects\\VxLiveQv\\VxLiveReceive";
constexpr DWORD kIdleMs = 10;  // the pause after a request that gave no frame
}  // namespace

DWORD CCoVxLiveQv::RunThread() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxLiveQv::RunThread", u"CCoVxLiveQv::RunThread(%08X) BEGIN",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)));
  while (m_thread.IsRunning()) ReceivePass();
  m_cpMaskFrame.Release();
  return 0;
}

void CCoVxLiveQv::ReceivePass() {
  if (ResetRequested()) m_cpMaskFrame.Release();
  CComPtr<IQvFrame> frame = MainFrameGet();
  if (!frame) {
    WaitForSingleObject(m_thread.WakeEvent(), kIdleMs);
    return;
  }
  MaskAttach(frame);
  VX_TIME time{};
  frame->QvTimeGet(&time);
  time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags | eQvF_Live);
  frame->QvTimeSet(&time);
  MediaReceive(CComBSTR(u"live"), nullptr, frame);
}

// Seen, not consumed: MAIN's next get takes the flag away.
bool CCoVxLiveQv::ResetRequested() { return XMLParse::PropsBoolGet(m_pXMLProps, u"reset_buffers", 0) != 0; }

CComPtr<IQvFrame> CCoVxLiveQv::MainFrameGet() {
  CComPtr<IQvSource> source;
  SourceObjectGet(eVxLSO_Get, nullptr, IID_IQvSource, reinterpret_cast<void**>(&source.p));
  if (!source) return CComPtr<IQvFrame>();
  VX_AV_PROPS convert{};
  FormatVideoGet(eQvT_Convert, &convert.vidProps, nullptr, nullptr);
  FormatAudioGet(eQvT_Convert, &convert.audProps, nullptr, nullptr);
  CComPtr<IQvFrame> frame;
  const HRESULT hr = source->SourceFrameConvertedGet(&convert, kFrameWait, &frame.p, nullptr);
  if (FAILED(hr)) frame.Release();
  // A source that stops giving frames (a card removed, a link gone) is reported once, not per pass.
  if (FAILED(hr) && !m_bGetFailing)
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxLiveQv::RunThread", u"CCoVxLiveQv::RunThread(%08X) MAIN frame get FAILED hr=%08X",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), hr);
  m_bGetFailing = FAILED(hr);
  return frame;
}

// The mask of the newest MASK picture (the last one again while MASK gives none), sized like the
// main picture, as the frame's object "mask"; the time it took as "mask.performance" (ms).
void CCoVxLiveQv::MaskAttach(IQvFrame* frame) {
  CComPtr<IQvSource> mask;
  SourceObjectGet(eVxLSO_Get, u"mask", IID_IQvSource, reinterpret_cast<void**>(&mask.p));
  if (!mask) {
    m_cpMaskFrame.Release();
    return;
  }
  CComPtr<IQvFrame> picture;
  if (SUCCEEDED(mask->SourceFrameGet(0, &picture.p, nullptr)) && picture) m_cpMaskFrame = picture;
  if (!m_cpMaskFrame) return;
  VX_AV_PROPS main{};
  LONG samples = 0;
  frame->QvAVPropsGet(&main, &samples);
  VzUzaro clock;
  const LONGLONG start = clock.TimeGet();
  CComPtr<IQvFrame> key;
  const HRESULT hr = FrameMaskGet(m_cpMaskFrame, &main.vidProps, &key.p);
  const double ms = static_cast<double>(clock.TimeGet() - start) / 10000.0;
  if (XMLNodePtr stat = StatNodeGet(u"stat"); !stat.IsEmpty())
    XMLParse::PropsDoubleSet(stat, u"mask.performance", &ms, true, false);
  if (FAILED(hr) || !key) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxLiveQv::RunThread", u"FrameMaskGet() FAILED hr=%08X", hr);
    return;
  }
  if (CComQIPtr<IQvSideData> side{frame}) side->QvObjSet(CComBSTR(u"mask"), key);
}

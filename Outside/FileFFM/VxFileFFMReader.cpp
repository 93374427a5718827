// The decoder's frame-level reader face: the file opened by ReaderOpen hands out one frame per
// request, decoded on the caller's thread and converted by the frame factory to what it asks for.
#include <climits>

#include "FFMDecode.h"
#include "VxFileFFM.h"
#include "Base/VxStrUtil.h"
#include "XML/XMLProps.h"
#include "win/text.h"

namespace corvane::fileffm {
namespace {

constexpr HRESULT kHrNotOpen = static_cast<HRESULT>(0x80040209);  // VFW_E_NOT_CONNECTED
constexpr HRESULT kHrNoFrame = static_cast<HRESULT>(0x80070019);  // ERROR_SEEK: nothing was decoded

// Whether the properties ask for anything of their own (size, format, scan or rate).
bool AsksConversion(const VX_VID_PROPS& v) {
  return v.fccType != eQvCC_Default || v.nWidth > 0 || v.nHeight != 0 || v.eInterlace != eVxI_Default ||
         v.dblRate > 0 || v.eScaleType != eVxST_Default;
}

}  // namespace

STDMETHODIMP CVxFileFFM::ReaderOpen(BSTR _bsPath, BSTR _bsProps) {
  const HRESULT hr = FileNameSet(_bsPath, _bsProps);  // closes what was open
  if (FAILED(hr)) return hr;
  const XMLNodePtr params = ParamNodeFromLine(_bsProps);
  std::lock_guard<std::mutex> input(m_inputLock);
  if (m_openPending) {
    // No delivery thread here to open a stream later: it opens now.
    m_openPending = false;
    m_hrOpen = OpenInput();
    if (FAILED(m_hrOpen)) return m_hrOpen;
  }
  const LPCWSTR interlace = XMLParse::PropsStrGetBuf(params, u"interlace", u"");
  if (_wcsicmp(interlace, u"top") == 0) m_decode->interlace = eVxI_Field1First;
  if (_wcsicmp(interlace, u"bottom") == 0) m_decode->interlace = eVxI_Field2First;
  if (XMLParse::PropsBoolGet(params, u"loop", 0)) {
    CRWSynchroLock lock(m_lockProps, true);
    XMLParse::PropsStringSet(m_pXMLProps, u"loop", u"true", true, false);
  }
  m_pull = true;
  m_pullNext = 0;
  m_pullLast.Release();
  m_pullLastN = -1;
  return S_OK;
}

STDMETHODIMP CVxFileFFM::ReaderDurationGet(DOUBLE* _pdblDuration) {
  if (!_pdblDuration) return E_POINTER;
  *_pdblDuration = 0;
  if (!m_pull) return kHrNotOpen;
  if (FAILED(m_hrOpen)) return m_hrOpen;
  *_pdblDuration = m_duration;
  return S_OK;
}

STDMETHODIMP CVxFileFFM::SourceAVPropsGet(VX_AV_PROPS* _pAVProps) {
  if (!_pAVProps) return E_POINTER;
  *_pAVProps = VX_AV_PROPS{};
  if (!m_pull) return kHrNotOpen;
  if (FAILED(m_hrOpen)) return m_hrOpen;
  return AVPropsGet(&_pAVProps->vidProps, &_pAVProps->audProps);
}

STDMETHODIMP CVxFileFFM::SourceFrameGet(LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) {
  return SourceFrameConvertedGetByNumber(nullptr, -1, rtMaxWait, ppFrame, bsHints);
}

STDMETHODIMP CVxFileFFM::SourceFrameConvertedGet(VX_AV_PROPS* pAVPropsOut, LONGLONG rtMaxWait, IQvFrame** ppFrame,
                                                 BSTR bsHints) {
  return SourceFrameConvertedGetByNumber(pAVPropsOut, -1, rtMaxWait, ppFrame, bsHints);
}

STDMETHODIMP CVxFileFFM::SourceFrameGetByNumber(LONG nFrameNo, LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) {
  return SourceFrameConvertedGetByNumber(nullptr, nFrameNo, rtMaxWait, ppFrame, bsHints);
}

// Decoding runs on the caller's thread: the wait limit and the hints ("async", "read_only") ask
// for nothing more here.
STDMETHODIMP CVxFileFFM::SourceFrameConvertedGetByNumber(VX_AV_PROPS* pAVPropsOut, LONG nFrameNo, LONGLONG,
                                                         IQvFrame** ppFrame, BSTR) {
  if (!ppFrame) return E_POINTER;
  *ppFrame = nullptr;
  CComPtr<IQvFrame> frame;
  LONGLONG number = -1;
  {
    std::lock_guard<std::mutex> input(m_inputLock);
    if (const HRESULT hr = PullFrame(nFrameNo, frame); FAILED(hr)) return hr;
    number = m_pullLastN;
  }
  return PullConvert(frame, pAVPropsOut, number, ppFrame);
}

bool CVxFileFFM::PullLoops() {
  CComBSTR value;
  return SUCCEEDED(PropsGet(CComBSTR(u"loop"), &value)) && value.m_str && StrIsTrue(value.m_str);
}

HRESULT CVxFileFFM::PullFrame(LONG number, CComPtr<IQvFrame>& frame) {
  if (!m_pull) return kHrNotOpen;
  if (FAILED(m_hrOpen)) return m_hrOpen;
  Decode& d = *m_decode;
  // The frame handed out last, asked for again, comes again without a seek.
  if (number >= 0 && number == m_pullLastN && m_pullLast) {
    frame = m_pullLast;
    return S_OK;
  }
  // Another frame than the next one is sought; the next one is decoded on.
  if (number >= 0 && number != m_pullNext) ApplySeek(static_cast<double>(number) / d.fps, 1.0);
  bool end = false;
  HRESULT hr = PullProduce(frame, end);
  if (SUCCEEDED(hr) && end && PullLoops()) {
    double in = 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      in = m_in;
    }
    ApplySeek(in, 1.0);
    end = false;
    hr = PullProduce(frame, end);
  }
  if (FAILED(hr)) return hr;
  if (end) {
    // Past the end: the last frame again (it carries the last-frame flag).
    if (!m_pullLast) return kHrNoFrame;
    frame = m_pullLast;
    return S_OK;
  }
  m_pullLastN = m_hasVideo ? d.nextSlot - 1 : d.nextAudioN - 1;
  m_pullNext = m_pullLastN + 1;
  m_pullLast = frame;
  return S_OK;
}

HRESULT CVxFileFFM::PullProduce(CComPtr<IQvFrame>& frame, bool& end) {
  Decode& d = *m_decode;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    d.inN = FrameOf(m_in);
    d.outN = m_out > m_in ? FrameOf(m_out) : LLONG_MAX;
    CropApply(m_crop);
  }
  const HRESULT hr = Produce(frame, end);
  BuffersPublish();
  return hr;
}

HRESULT CVxFileFFM::PullConvert(IQvFrame* frame, const VX_AV_PROPS* wanted, LONGLONG number, IQvFrame** out) {
  CComPtr<IQvFrame> result(frame);
  if (wanted && AsksConversion(wanted->vidProps)) {
    VX_AV_PROPS target = *wanted;
    // One frame is handed out per request: the rate stays the source's.
    target.vidProps.dblRate = 0;
    result.Release();
    if (const HRESULT hr = frame->QvConvert(&target, &result); FAILED(hr)) return hr;
    if (!result) return E_UNEXPECTED;
  }
  VX_TIME time{};
  result->QvTimeGet(&time);
  time.tcFrame.nExtraCounter = static_cast<LONG>(number);
  result->QvTimeSet(&time);
  *out = result.Detach();
  return S_OK;
}

}  // namespace corvane::fileffm

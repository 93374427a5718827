// The converter object's class: the IQvConverter calls, the request queue's handler and the
// property reads that gather statistics first.
#include "CoQvNvMediaConverter.h"

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPropsXML.h"
#include "XML/XMLProps.h"
#include "ConversionProps.h"

namespace {
constexpr const char* kSource = "Submodules\\nvmedia\\QvNvMediaConverter\\CoQvNvMediaConverter";
// One second in 100-ns units: how long a put waits for room when frames are not dropped.
constexpr LONGLONG kPutWait = 10000000;
}  // namespace

CCoQvNvMediaConverter::CCoQvNvMediaConverter() = default;

CCoQvNvMediaConverter::~CCoQvNvMediaConverter() { DeqClose(); }

HRESULT CCoQvNvMediaConverter::FinalConstruct() {
  if (const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_pUnkMarshaler.p); FAILED(hr))
    return hr;
  DeqStatNodeSet(StatNodeGet(u"stat"));
  return S_OK;
}

void CCoQvNvMediaConverter::FinalRelease() {
  // Queued requests are dropped unconverted before the converters go.
  DeqClose();
  m_pUnkMarshaler.Release();
}

void CCoQvNvMediaConverter::PropsListApply(BSTR line, BSTR list) {
  XMLNodePtr config;
  CoXMLNode* node = ParamNodeFromText(config, list).Peek();
  if (!node) return;
  if (XMLParse::PropsBoolGet(node, u"reset", 0)) {
    ConverterReset(line);
    XMLParse::PropsRemove(node, u"reset");
  }
  if (CoXMLNode* root = m_pXMLProps.Peek()) node->MergeTo(root, false);
}

void CCoQvNvMediaConverter::RequestPut(const std::u16string& line, IQvFrame* clone, const VX_AV_PROPS* target,
                                       INT buffers, bool drop) {
  if (buffers != m_nQueueMax.load()) {
    DeqSetMinMax(0, buffers, false);
    m_nQueueMax = buffers;
  }
  nvmediaconv::NvMediaConverterFrameArgs request;
  request.line = line;
  request.frame = clone;
  if (target) {
    request.target = *target;
    request.hasTarget = true;
  }
  const LONGLONG wait = drop ? 0 : kPutWait;
  if (DeqPutRT(request, wait) >= 0) return;
  VX_TIME time{};
  clone->QvTimeGet(&time);
  if (!(time.eFFlags & (eQvF_Break | eQvF_Last))) return;
  // A break or the last frame is never lost: the queue takes one more this once.
  DeqSetMinMax(0, buffers + 1, true);
  m_nQueueMax = buffers + 1;
  DeqPutRT(request, wait);
}

STDMETHODIMP CCoQvNvMediaConverter::ConverterFrameConvert(BSTR _bsLine, IQvFrame* _pFrameIn, VX_AV_PROPS* _pAVPropsOut,
                                                          IQvFrame** _ppFrameOut, LONG* _pnFramesRest,
                                                          BSTR _bsPropsList) {
  const std::u16string line = nvmediaconv::QvNvMediaConverterImpl::LineName(_bsLine);
  if (_bsPropsList && *_bsPropsList) PropsListApply(_bsLine, _bsPropsList);
  if (!_pFrameIn) {
    if (_pnFramesRest) *_pnFramesRest = 0;
    return S_FALSE;
  }
  const XMLNodePtr root = _GetXMLNode(nullptr);
  const INT buffers = XMLParse::PropsIntGet(root, u"converter.buffers", 0);
  const bool drop = XMLParse::PropsBoolGet(root, u"converter.drop_frames", 1) != 0;
  CComPtr<IQvFrame> clone;
  HRESULT hr = nvmediaconv::FrameCloneMake(_pFrameIn, eQvC_Reference, clone);
  if (FAILED(hr)) return hr;
  VX_TIME time{};
  clone->QvTimeGet(&time);
  if ((time.eFFlags & eQvF_Break) && (time.eFFlags & 0x31) != 0x01) {
    // A break that is also a duplicate or a pause is not a break for the converters.
    time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags & ~eQvF_Break);
    clone->QvTimeSet(&time);
  }
  if (buffers < 1) {
    DeqWait();
    hr = m_impl.FramePut(line, clone, _pAVPropsOut, root);
    VX_ASSERT_HR_AT(kSource, hr);
  } else {
    RequestPut(line, clone, _pAVPropsOut, buffers, drop);
  }
  return m_impl.FrameGet(_ppFrameOut, _pnFramesRest);
}

STDMETHODIMP CCoQvNvMediaConverter::ConverterReset(BSTR _bsLine) {
  DeqWait();
  return m_impl.ConverterReset(_bsLine);
}

HRESULT CCoQvNvMediaConverter::OnActiveDeq(nvmediaconv::NvMediaConverterFrameArgs& request) {
  const XMLNodePtr root = _GetXMLNode(nullptr);
  return m_impl.FramePut(request.line, request.frame, request.hasTarget ? &request.target : nullptr, root);
}

void CCoQvNvMediaConverter::StatUpdate() {
  const XMLNodePtr stat = StatNodeGet(u"stat");
  m_impl.StatUpdate(stat.Peek());
}

STDMETHODIMP CCoQvNvMediaConverter::PropsGet(BSTR _bsPropName, BSTR* _pbsPropValue) {
  StatUpdate();
  return Props::PropsGet(_bsPropName, _pbsPropValue);
}
STDMETHODIMP CCoQvNvMediaConverter::PropsGetCount(BSTR _bsNodeName, LONG* _pnCount) {
  StatUpdate();
  return Props::PropsGetCount(_bsNodeName, _pnCount);
}
STDMETHODIMP CCoQvNvMediaConverter::PropsGetByIndex(BSTR _bsNodeName, LONG _nIndex, BSTR* _pbsPropName,
                                                    BSTR* _pbsPropValue, LONG* _pbNode) {
  StatUpdate();
  return Props::PropsGetByIndex(_bsNodeName, _nIndex, _pbsPropName, _pbsPropValue, _pbNode);
}
STDMETHODIMP CCoQvNvMediaConverter::PropsInfoGet(BSTR _bsPropName, eVxInfoType _eType, BSTR* _pbsInfo) {
  StatUpdate();
  return Props::PropsInfoGet(_bsPropName, _eType, _pbsInfo);
}
STDMETHODIMP CCoQvNvMediaConverter::PropsOptionGetCount(BSTR _bsPropName, LONG* _pnOptionCount) {
  StatUpdate();
  return Props::PropsOptionGetCount(_bsPropName, _pnOptionCount);
}
STDMETHODIMP CCoQvNvMediaConverter::PropsOptionGetByIndex(BSTR _bsPropName, LONG _nOptionIdx, BSTR* _pbsOptionValue,
                                                          BSTR* _pbsHelp) {
  StatUpdate();
  return Props::PropsOptionGetByIndex(_bsPropName, _nOptionIdx, _pbsOptionValue, _pbsHelp);
}
STDMETHODIMP CCoQvNvMediaConverter::PropsOptionGet(BSTR _bsPropName, LONG* _pnOptionIdx, BSTR* _pbsOptionValue,
                                                   BSTR* _pbsHelp) {
  StatUpdate();
  return Props::PropsOptionGet(_bsPropName, _pnOptionIdx, _pbsOptionValue, _pbsHelp);
}

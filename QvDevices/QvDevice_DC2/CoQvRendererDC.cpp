/*
 * Drives one render worker at a time from the frames the framework queues. Construction declares
 * the output properties and the format lists; selecting a device then opens its worker with an
 * empty node. Each dequeued frame passes through OnActiveDeq to RenderFrame_I, which starts the
 * output from that frame's own format while the worker is below the running state, then hands over
 * the frame and the property tree. The tree is the shared state: property changes, genlock choice,
 * statistics and the overflow flag all go through it.
 */
#include "CoQvRendererDC.h"

#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"

namespace {

constexpr const char* kSource = "QvDevices\\QvDevice_DC2\\CoQvRendererDC";

IVxNode* EmptyNode() {
  IVxNode* node = nullptr;
  return SUCCEEDED(CoXMLNode::CreateInstance(&node)) ? node : nullptr;
}

}  // namespace

CCoQvRendererDC::CCoQvRendererDC() {
  CoXMLNode* root = m_pXMLProps.Peek();
  const INT zero = 0, one = 1, ccLine = 8;
  const BYTE yes = 1;
  PropsStringSet(root, u"bypass.relays_list", u"", true, false);
  PropsIntSet(root, u"bypass.watchdog_timer", &zero, true, false);
  PropsStringSet(root, u"genlock_source", u"", true, false);
  PropsStringSet(root, u"genlock_source2", u"", true, false);
  PropsBoolSet(root, u"output.vanc", &yes, true, false);
  PropsStringSet(root, u"tc-type", u"VITC", true, false);
  PropsIntSet(root, u"cc_line_sdi", &ccLine, true, false);
  PropsIntSet(root, u"input.buffers", &one, true, false);
  PropsStringSet(root, u"dc.ip_config", u"", true, false);
  FormatListsSet();
}

HRESULT CCoQvRendererDC::FinalConstruct() {
  const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
  // A failed marshaler ends construction here, before RenderConstruct has run.
  if (FAILED(hr)) return hr;
  return RenderConstruct();
}

void CCoQvRendererDC::FinalRelease() {
  m_cpMarshaler.Release();
  RenderRelease();
}

bool CCoQvRendererDC::AudioAccepted(const VX_AUD_PROPS& a) {
  // Tested first, so a no-audio record passes whatever its rate and depth hold. The automatic
  // record must be zero in all three fields: 0 channels at 48000 Hz falls through to the channel
  // test and is refused, as are 6 channels at 48000 Hz.
  if (a.nChannels < 0) return true;
  if (a.nChannels == 0 && a.nSamplesPerSec == 0 && a.nBitsPerSample == 0) return true;
  const bool channels = a.nChannels == 2 || a.nChannels == 8 || a.nChannels == 16;
  return channels && a.nSamplesPerSec == 48000 && (a.nBitsPerSample == 16 || a.nBitsPerSample == 32);
}

// The offered lists of every slot: the named formats the table describes, then disabled; the
// audio combinations the outputs embed, then no audio.
void CCoQvRendererDC::FormatListsSet() {
  std::vector<VX_VID_PROPS> candidates, video;
  CVxFormatCore::VideoCandidates(candidates);
  for (const VX_VID_PROPS& v : candidates)
    if (v.eVideoFormat == eVxVF_Disabled || (v.eVideoFormat > eVxVF_Custom && VideoFormatRow(v.eVideoFormat)))
      video.push_back(v);
  const std::vector<VX_AUD_PROPS> audio = AudioOffered();
  for (eVxFormatType slot : {eQvT_Input, eQvT_Convert, eQvT_Override, eQvT_Output}) {
    m_Formats.VideoListSet(slot, video);
    m_Formats.AudioListSet(slot, audio);
  }
}

std::vector<VX_AUD_PROPS> CCoQvRendererDC::AudioOffered() {
  std::vector<VX_AUD_PROPS> candidates, audio;
  CVxFormatCore::AudioCandidates(candidates);
  // AudioAccepted also takes the automatic record, which a caller may set but which is not a
  // format to offer, so zero channels are filtered out here.
  for (const VX_AUD_PROPS& a : candidates)
    if (a.nChannels != 0 && AudioAccepted(a)) audio.push_back(a);
  return audio;
}

// Besides counting, this stores the same list in the slot, so an index below the returned count
// refers to the list that was counted. The size is read before the move empties the vector.
STDMETHODIMP CCoQvRendererDC::FormatAudioGetCount(eVxFormatType _eType, LONG* _pnCount) {
  if (!CVxFormatCore::TypeInRange(_eType)) return E_INVALIDARG;
  if (!_pnCount) return E_POINTER;
  std::vector<VX_AUD_PROPS> audio = AudioOffered();
  *_pnCount = static_cast<LONG>(audio.size());
  m_Formats.AudioListSet(_eType, std::move(audio));
  return S_OK;
}

STDMETHODIMP CCoQvRendererDC::DeviceSet(eQvDeviceType type, LONG _nIndex, BSTR _bsParam) {
  // The framework's selection comes first because CurrentDevice gives the worker that it selected.
  const HRESULT hr = Render::DeviceSet(type, _nIndex, _bsParam);
  if (FAILED(hr)) return hr;
  CAutoObj<QvRendererDC> worker = CurrentDevice();
  if (!worker.IsEmpty()) worker.Peek()->Render_Open(EmptyNode());  // the worker releases the node
  return S_OK;
}

STDMETHODIMP CCoQvRendererDC::ReceiverFramePut(IQvFrame* _pFrame, LONGLONG _llWait, BSTR _bsHints) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRendererDC::ReceiverFramePut", u" ");
  return Render::ReceiverFramePut(_pFrame, _llWait, _bsHints);
}

STDMETHODIMP CCoQvRendererDC::FormatAudioSet(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) {
  // The output and override slots cannot be set for audio. An unsupported format in another slot
  // gives S_FALSE, which SUCCEEDED accepts, so a caller has to compare with S_OK. A null record
  // skips the test and goes on to the shared part.
  if (_eType == eQvT_Output || _eType == eQvT_Override) return E_INVALIDARG;
  if (_pAudProps && !AudioAccepted(*_pAudProps)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvRendererDC::FormatAudioSet", u"Audio format is not supported");
    return S_FALSE;
  }
  return Format::FormatAudioSet(_eType, _pAudProps);
}

STDMETHODIMP CCoQvRendererDC::FormatAudioGet(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps, LONG* _pnIndex,
                                             BSTR* _pbsName) {
  if (_eType == eQvT_Override) return E_INVALIDARG;
  return Format::FormatAudioGet(_eType, _pAudProps, _pnIndex, _pbsName);
}

HRESULT CCoQvRendererDC::OnSetMProps(BSTR name, BSTR value) {
  // The genlock id is brought up to date in the tree before the worker hears of the change, so a
  // worker reading the tree finds the id of the new source. The null test has to precede the
  // string view, which cannot be built from a null pointer.
  if (name && std::u16string_view(name) == u"genlock::source") QvRendererDC::GenlockChoiceApply(m_pXMLProps.Peek());
  CAutoObj<QvRendererDC> worker = CurrentDevice();
  if (!worker.IsEmpty()) worker.Peek()->Render_OnPropsSet(name, value);
  return S_OK;
}

XMLNodePtr CCoQvRendererDC::StatNode() {
  XMLNodePtr stat;
  m_pXMLProps.Peek()->NodeGetByPath(stat, u"stat", true);
  return stat;
}

void CCoQvRendererDC::OnQueueOverflow() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRendererDC::ReceiverFramePut",
              u"CCoQvRenderDemo::MediaReceive() - BUFFER OVERLOW\n");
  const INT one = 1;
  if (XMLNodePtr stat = StatNode(); !stat.IsEmpty()) PropsIntSet(stat, u"buffer_overlow", &one, true, false);
}

HRESULT CCoQvRendererDC::OnActiveDeq(CComPtr<IQvFrame>& frame) {
  WCHAR text[512];
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRendererDC::OnActiveDeq", u"CCoVxReaderDC::OnActiveDeq(Buff:%d) [%ws]\n",
              DeqSizeGet(), FrameToStr(frame, text, 512));
  return RenderFrame_I(frame);
}

HRESULT CCoQvRendererDC::RenderFrame_I(IQvFrame* frame) {
  CAutoObj<QvRendererDC> worker = CurrentDevice();
  VX_ASSERT_TEXT_AT(kSource, !worker.IsEmpty(), "m_apCurrentDevice");
  if (worker.IsEmpty()) return E_UNEXPECTED;
  // The state is checked for each frame, so an output that has dropped below running is started
  // again by the next frame.
  if (worker.Peek()->GetState() < eVxWS_Running) {
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    worker.Peek()->StartOutput(&props, frame);  // a failed start is tried again with the next frame
  }
  IVxNode* node = static_cast<IVxNode*>(m_pXMLProps.Peek());
  node->AddRef();  // the worker releases it
  const HRESULT hr = worker.Peek()->Render_Frame(frame, node);
  // Frames whose Render_Frame failed are counted as well; the worker's result is kept and returned
  // afterwards.
  m_stat.Stat_OnFrame(frame, StatNode(), u"CCoQvRendererDC()");
  return hr;
}

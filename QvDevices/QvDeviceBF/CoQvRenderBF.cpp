/*
 * Puts the framework's render device calls in front of the Bluefish444 output workers. Device
 * calls find a worker by index or take the current one, while the base class does the selecting
 * and closing. Frames arrive at OnActiveDeq, which starts the worker with the properties of the
 * frame at hand and then passes the frame on. The property tree is shared: the constructor puts
 * the defaults in, and the worker receives it at the start and with each frame.
 */
#include "CoQvRenderBF.h"

#include "Base/VxFormatText.h"
#include "Base/VxText.h"

namespace {

constexpr const char* kSource = "QvDevices\\QvDeviceBF\\CoQvRenderBF";

}  // namespace

CCoQvRenderBF::CCoQvRenderBF() {
  CoXMLNode* root = m_pXMLProps.Peek();
  const INT one = 1, zero = 0;
  const BYTE yes = 1, no = 0;
  PropsIntSet(root, u"input.buffers", &one, true, false);
  // This channel number, keying_over_black and renderer_mode are stored as text, unlike the
  // integer and boolean entries around them.
  PropsStringSet(root, u"keying_input_channel", u"1", true, false);
  PropsStringSet(root, u"keying_over_black", u"false", true, false);
  PropsBoolSet(root, u"keying_use_input_ancillary", &yes, true, false);
  PropsBoolSet(root, u"show_timecode", &no, true, false);
  PropsIntSet(root, u"output.buffers", &one, true, false);
  PropsBoolSet(root, u"output.anc_packets", &no, true, false);
  PropsBoolSet(root, u"output.afd_packets", &yes, true, false);
  PropsBoolSet(root, u"output.vanc", &yes, true, false);
  PropsIntSet(root, u"cc_line_sdi", &one, true, false);
  PropsIntSet(root, u"cc_offset_dword", &zero, true, false);
  PropsStringSet(root, u"genlock_source", u"auto", true, false);
  PropsBoolSet(root, u"BypassRelay.EnableWatchDog", &no, true, false);
  PropsStringSet(root, u"renderer_mode", u"1", true, false);
}

HRESULT CCoQvRenderBF::FinalConstruct() {
  const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
  if (FAILED(hr)) return hr;
  return RenderConstruct();
}

void CCoQvRenderBF::FinalRelease() {
  m_cpMarshaler.Release();
  RenderRelease();
}

STDMETHODIMP CCoQvRenderBF::DeviceGetCount(eQvDeviceType type, LONG* _pnCount) {
  const HRESULT hr = QvDeviceBase_Render::DeviceGetCount(type, _pnCount);
  if (SUCCEEDED(hr)) VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderBF::DeviceGetCount", u"Count:%d", *_pnCount);
  return hr;
}

STDMETHODIMP CCoQvRenderBF::DeviceGetByIndex(eQvDeviceType type, LONG _nIndex, BSTR* _pbsName, LONG* _pnBusy) {
  CComBSTR name;
  // The base is asked for the name alone. The busy state comes from the worker below, and a
  // missing worker reads as not busy.
  const HRESULT hr = QvDeviceBase_Render::DeviceGetByIndex(type, _nIndex, &name, nullptr);
  if (FAILED(hr)) return hr;
  CAutoObj<VxRenderBF> worker = DeviceAt(_nIndex);
  if (_pnBusy) *_pnBusy = !worker.IsEmpty() && worker.Peek()->IsBusy() ? 1 : 0;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderBF::DeviceGetByIndex", u"Idx:%d Name:%ws", _nIndex, name.m_str);
  // Detach hands the string over to the caller, who must free it; if it is not wanted, CComBSTR
  // frees it on return.
  if (_pbsName) *_pbsName = name.Detach();
  return S_OK;
}

STDMETHODIMP CCoQvRenderBF::DeviceSet(eQvDeviceType type, LONG _nIndex, BSTR _bsParam) {
  CAutoObj<VxRenderBF> worker = DeviceAt(_nIndex);
  if (worker.IsEmpty()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  CComBSTR name;
  // Attach takes the string over without copying it, so GetName has to return one that this code
  // may free.
  name.Attach(worker.Peek()->GetName());
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderBF::DeviceSet", u"Idx:%d Name:%ws", _nIndex, name.m_str);
  // Selected even when another holds its channel (that answer is returned), so its keying is listed.
  const HRESULT hr = QvDeviceBase_Render::DeviceSet(type, _nIndex, _bsParam);
  worker.Peek()->FillKeying();
  if (FAILED(hr)) return hr;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderBF::DeviceSet", u"(%ws) OK", name.m_str);
  return S_OK;
}

STDMETHODIMP CCoQvRenderBF::DeviceClose() {
  if (CAutoObj<VxRenderBF> worker = CurrentDevice(); !worker.IsEmpty()) {
    CComBSTR name;
    // The name is fetched for the trace before the base closes the device.
    name.Attach(worker.Peek()->GetName());
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderBF::DeviceClose", u"(%ws)", name.m_str);
  }
  return QvDeviceBase_Render::DeviceClose();
}

// Answers S_OK whether or not a worker is selected, so a property set without one is not reported
// as a failure here.
HRESULT CCoQvRenderBF::OnSetMProps(BSTR name, BSTR value) {
  CAutoObj<VxRenderBF> worker = CurrentDevice();
  if (!worker.IsEmpty()) worker.Peek()->Render_OnPropsSet(name, value);
  return S_OK;
}

void CCoQvRenderBF::OnQueueOverflow() {
  VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvRenderBF::ReceiverFramePut", u"BUFFER OVERLOW");
  const INT one = 1;
  // A flag and not a count: repeated overflows write the same 1.
  PropsIntSet(m_pXMLProps.Peek(), u"stat::buffer_overlow", &one, true, false);
}

HRESULT CCoQvRenderBF::OnActiveDeq(CComPtr<IQvFrame>& frame) {
  CAutoObj<VxRenderBF> worker = CurrentDevice();
  VX_ASSERT_TEXT_AT(kSource, !worker.IsEmpty(), "pDevice");
  if (worker.IsEmpty()) return E_UNEXPECTED;
  IVxNode* node = static_cast<IVxNode*>(m_pXMLProps.Peek());
  CComBSTR name;
  name.Attach(worker.Peek()->GetName());
  WCHAR description[512];
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderBF::OnActiveDeq", u"(%ws) %ws", name.m_str,
              FrameDescToStr(frame, description, 512));
  // As long as the worker is below the running state, each frame tries to start it with its own
  // properties, so a failed start is repeated with the next frame.
  if (worker.Peek()->GetState() < eVxWS_Running) {
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    const HRESULT hr = worker.Peek()->Render_Start(&props, node);
    WCHAR video[256], audio[128];
    VidPropsToStr(&props.vidProps, video);
    VxFormatText::AudPropsToStr(&props.audProps, audio);
    // Success is written at error level too. Both formats take the same four arguments, so they
    // must be changed together.
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvRenderBF::MediaReceive_I",
                FAILED(hr) ? u"m_apCurrentDevice(%ws)->Render_Start(%ws, %ws) FAILED hr=%08X"
                           : u"m_apCurrentDevice(%ws)->Render_Start(%ws, %ws) OK hr=%08X",
                name.m_str, video, audio, hr);
    if (FAILED(hr)) return hr;
  }
  // The frame that caused the start is rendered as well, not just used for its properties.
  return worker.Peek()->Render_Frame(frame, node);
}

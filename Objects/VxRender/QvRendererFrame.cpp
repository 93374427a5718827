// The frame-level renderer's active device and frame path: selection of the device that plays, the
// device operations that act on it, and every frame's way to it (extra audio, audio settings,
// colour matrix, conversion to the device's format, start timecode).
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxRgbMatrix.h"
#include "Base/VxSettings.h"
#include "CoQvRenderer.h"
#include "DirectX/DXRgbTransform.h"
#include "DirectX/VxAudioProps.h"
#include "Helpers/VxTimecode.h"
#include "Video/VxFormatSame.h"
#include "XML/XMLProps.h"

namespace {
// Traces of this renderer carry this text as their source, also where the work happens in the
// helpers below.
constexpr char kSource[] = "Objects\\VxRender\\QvRendererFrame";
// Result of the forwarding operations and of ReceiverFramePut when there is nothing to act on. It
// is a failure code, whereas DeviceGet answers S_OK and DeviceClose S_FALSE in that case.
constexpr HRESULT kNoDevice = HRESULT_FROM_WIN32(ERROR_EMPTY);

// Keeps only the low 32 bits for the %08X trace fields, so in a 64-bit process two objects can
// print the same value. Objects are compared with SameObject instead.
UINT Low32(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// COM promises one fixed IUnknown pointer per object, while its other interface pointers may
// differ, so both sides are asked for IUnknown before the compare. Two nulls count as the same
// object; a null and a non-null do not.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  CComPtr<IUnknown> x, y;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&x.p));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&y.p));
  return x == y;
}

HRESULT DeviceCallbackSet(IQvDevice* device, IVxCallback* callback) {
  CComPtr<IQvObject> object;
  HRESULT hr = device->QueryInterface(IID_IQvObject, reinterpret_cast<void**>(&object.p));
  if (FAILED(hr) || !object) return FAILED(hr) ? hr : E_NOINTERFACE;
  return object->QvCallbackSet(callback, 0);
}

std::u16string AVText(const VX_AV_PROPS& props) {
  WCHAR video[256] = u"";
  WCHAR audio[128] = u"";
  VidPropsToStr2(&props.vidProps, video);
  VxFormatText::AudPropsToStr(&props.audProps, audio);
  return std::u16string(video) + u" " + audio;
}
}  // namespace

// Hands back a reference of its own, taken under the shared lock. The caller can then use the
// device without the lock, even while _SetActiveDevice swaps it out.
CComPtr<IQvDevice> CCoQvRenderer::ActiveDeviceGet() {
  AcquireSRWLockShared(&m_lockActive);
  CComPtr<IQvDevice> device(m_cpActiveDevice);
  ReleaseSRWLockShared(&m_lockActive);
  return device;
}

// Switches devices in a fixed order: the old one leaves m_cpActiveDevice, loses its callback and
// is closed, and only then is the new one hooked up and published. In between, ActiveDeviceGet
// returns null and a frame finds no receiver. A null device just clears the selection. S_FALSE
// means the device was already active and nothing was touched.
HRESULT CCoQvRenderer::_SetActiveDevice(IQvDevice* device, LPCWSTR tag) {
  if (SameObject(ActiveDeviceGet(), device) && device) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderer::_SetActiveDevice", u"(%ws) pDevice:%08X SAME DEVICE", tag,
                Low32(device));
    return S_FALSE;
  }
  CComPtr<IQvDevice> old;
  AcquireSRWLockExclusive(&m_lockActive);
  // Detach moves the reference out without a release under the lock, so the calls into the old
  // device below run with m_lockActive free.
  old.Attach(m_cpActiveDevice.Detach());
  ReleaseSRWLockExclusive(&m_lockActive);
  if (old) {
    HRESULT hr = DeviceCallbackSet(old, nullptr);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderer::_SetActiveDevice", u"(%ws) qpQvDevice->QvCallbackSet(NULL)=%08X",
                tag, static_cast<DWORD>(hr));
    hr = old->DeviceClose();
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderer::_SetActiveDevice", u"(%ws) qpQvDevice->DeviceClose()=%08X", tag,
                static_cast<DWORD>(hr));
    old.Release();
  }
  if (device) {
    const HRESULT hr = DeviceCallbackSet(device, static_cast<IVxCallback*>(this));
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderer::_SetActiveDevice", u"(%ws) qpQvDevice->QvCallbackSet(this)=%08X",
                tag, static_cast<DWORD>(hr));
    // Set before the device is published, so no frame sent through ReceiverFramePut reaches it
    // without them.
    if (hr == S_OK) {
      ObjectPropsSet(device, CComBSTR(u"on_event.callback_sync"), CComBSTR(u"true"));
      ObjectPropsSet(device, CComBSTR(u"on_frame.callback_sync"), CComBSTR(u"true"));
    }
    AcquireSRWLockExclusive(&m_lockActive);
    m_cpActiveDevice = device;
    ReleaseSRWLockExclusive(&m_lockActive);
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderer::_SetActiveDevice", u"(%ws) pDevice:%08X->%08X", tag,
              Low32(ActiveDeviceGet().p), Low32(device));
  return S_OK;
}

// ---- device operations on the active device ----

STDMETHODIMP CCoQvRenderer::DeviceSet(eQvDeviceType _eType, LONG _nIndex, BSTR _bsParam) {
  // The index counts through the lines of the device entries; EntryForIndex turns it into an entry
  // and that entry's own index. A negative index clears the active device. The device becomes
  // active before its line is set and stays active when that fails; only the error is returned.
  CRWSynchroLock lock(m_lockDevices, true);
  if (_nIndex < 0) return SUCCEEDED(_SetActiveDevice(nullptr, u"DeviceSet(-1)")) ? S_OK : E_FAIL;
  std::shared_ptr<DEV_INFO> entry;
  LONG own = 0;
  if (!EntryForIndex(_nIndex, entry, own)) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  CComPtr<IQvDevice> device = entry->cpDevice.ObjectGet();
  if (!device) return E_UNEXPECTED;
  _SetActiveDevice(device, u"DeviceSet");
  const HRESULT hr = device->DeviceSet(_eType, own, _bsParam);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvRenderer::DeviceSet", u"m_cpActiveDevice->DeviceSet(%d, %d, %ws)",
                static_cast<int>(_eType), static_cast<int>(own), _bsParam ? _bsParam : u"");
  return hr;
}

STDMETHODIMP CCoQvRenderer::DeviceGet(eQvDeviceType _eType, LONG* _pnIndex, BSTR* _pbsName) {
  CRWSynchroLock lock(m_lockDevices, false);
  CComPtr<IQvDevice> device = ActiveDeviceGet();
  if (!device) return S_OK;
  LONG before = 0;
  for (const std::shared_ptr<DEV_INFO>& item : m_arrDevices) {
    if (SameObject(item->cpDevice.ObjectGet(), device)) {
      LONG own = 0;
      const HRESULT hr = device->DeviceGet(_eType, &own, _pbsName);
      if (_pnIndex) *_pnIndex = before + own;
      return hr;
    }
    before += item->nCount;
  }
  return S_OK;
}

STDMETHODIMP CCoQvRenderer::DeviceShowProps(eQvDeviceType _eType, BSTR _bsPropsType, LONGLONG _llParentWnd) {
  CRWSynchroLock lock(m_lockDevices, false);
  CComPtr<IQvDevice> device = ActiveDeviceGet();
  return device ? device->DeviceShowProps(_eType, _bsPropsType, _llParentWnd) : kNoDevice;
}

STDMETHODIMP CCoQvRenderer::DeviceOpen(BSTR _bsConfig, BSTR _bsPropsList) {
  CRWSynchroLock lock(m_lockDevices, false);
  CComPtr<IQvDevice> device = ActiveDeviceGet();
  return device ? device->DeviceOpen(_bsConfig, _bsPropsList) : kNoDevice;
}

STDMETHODIMP CCoQvRenderer::DeviceGetInternal(eQvDeviceType _eType, IUnknown** _ppObject) {
  CRWSynchroLock lock(m_lockDevices, false);
  CComPtr<IQvDevice> device = ActiveDeviceGet();
  return device ? device->DeviceGetInternal(_eType, _ppObject) : kNoDevice;
}

STDMETHODIMP CCoQvRenderer::DeviceClose() {
  // Stops the extra audio before m_lockDevices is taken, so the lock is not held while playback
  // ends. The device stays selected after closing; its callback is removed first, so it has nobody
  // to report to while it closes.
  if (std::shared_ptr<PlayAudioUnion> play = PlayAudioGet()) play->PlayStop(true);
  CRWSynchroLock lock(m_lockDevices, false);
  StartTimecodeReset();
  ExitHandlerDrop();
  CComPtr<IQvDevice> device = ActiveDeviceGet();
  if (!device) return S_FALSE;
  DeviceCallbackSet(device, nullptr);
  return device->DeviceClose();
}

// ---- the frame path ----

STDMETHODIMP CCoQvRenderer::ReceiverFramePut(IQvFrame* _pFrame, LONGLONG _rtMaxWait, BSTR _bsHints) {
  // The extra output is fed first and needs no device: without a receiver the call still succeeds
  // if that output took the audio. With a receiver, the result is the device's alone.
  const bool audioTaken = FeedExternalAudio(_pFrame, _rtMaxWait);
  CComPtr<IQvDevice> device = ActiveDeviceGet();
  CComPtr<IQvReceiver> receiver;
  if (device) device->QueryInterface(IID_IQvReceiver, reinterpret_cast<void**>(&receiver.p));
  if (!receiver) return audioTaken ? S_OK : kNoDevice;
  if (!_pFrame) return E_POINTER;

  ApplyFrameSettings(_pFrame, device);
  VX_AV_PROPS props{};
  _pFrame->QvAVPropsGet(&props, nullptr);
  VX_VID_PROPS wanted{};
  if (!WantedFormat(device, props, wanted)) return PutStamped(_pFrame, receiver, _rtMaxWait, _bsHints);
  return PutConverted(_pFrame, receiver, props, wanted, _rtMaxWait, _bsHints);
}

// Plays the frame's audio on the chosen extra output; true when that output took it.
bool CCoQvRenderer::FeedExternalAudio(IQvFrame* frame, LONGLONG wait) {
  const std::u16string output = TextSetting(u"external_audio");
  if (output.empty()) return false;
  std::shared_ptr<PlayAudioUnion> play = PlayAudioGet();
  if (!play) return false;
  const HRESULT hr = play->PlayAudio(output.c_str(), frame, wait, ExternalAudioNode());
  VX_AV_PROPS props{};
  if (frame) frame->QvAVPropsGet(&props, nullptr);
  if (SUCCEEDED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderer::ReceiverFramePut", u"m_upPlayAudio->PlayAudio(%ws, %ws) OK hr=%08X",
                output.c_str(), AVText(props).c_str(), static_cast<DWORD>(hr));
    return true;
  }
  // A failure under a name that starts with '<' is not logged; the result is false either way.
  if (output[0] != u'<')
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoQvRenderer::ReceiverFramePut",
                u"m_upPlayAudio->PlayAudio(%ws, %ws) FAILED hr=%08X", output.c_str(), AVText(props).c_str(),
                static_cast<DWORD>(hr));
  return false;
}

// The renderer's audio channel selection and gain, and the colour matrix of a GPU frame.
void CCoQvRenderer::ApplyFrameSettings(IQvFrame* frame, IQvDevice* device) {
  AudioPropsGainRead(frame, m_pXMLProps.Peek());
  CComBSTR matrix;
  ApplyRgbTransformMatrix(matrix, frame, m_pXMLProps, device);
  RgbMatrixStatSet(StatNodeGet(u"stat"), matrix);
}

bool CCoQvRenderer::WantedFormat(IQvDevice* device, const VX_AV_PROPS& frameProps, VX_VID_PROPS& wanted) {
  wanted = VX_VID_PROPS{};
  CComPtr<IQvFormat> format;
  if (SUCCEEDED(device->QueryInterface(IID_IQvFormat, reinterpret_cast<void**>(&format.p))) && format)
    format->FormatVideoGet(eVxFT_Convert, &wanted, nullptr, nullptr);
  // No conversion takes place for the disabled format, for an incomplete custom format, or when
  // the frame already matches. A device without IQvFormat leaves wanted zeroed and also ends in
  // false. Height is tested against zero only, so a negative height counts as given.
  if (wanted.eVideoFormat == eVxVF_Disabled) return false;
  if (wanted.eVideoFormat <= 0 && (wanted.nWidth <= 0 || wanted.nHeight == 0 || wanted.fccType == 0)) return false;
  return !VidPropsSameFormat(wanted, frameProps);
}

HRESULT CCoQvRenderer::PutConverted(IQvFrame* frame, IQvReceiver* receiver, const VX_AV_PROPS& frameProps,
                                    const VX_VID_PROPS& wanted, LONGLONG wait, BSTR hints) {
  VX_AV_PROPS target = frameProps;
  target.vidProps = wanted;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvRenderer::ReceiverFramePut", u"Format_Convert From:%ws To:%ws",
              AVText(frameProps).c_str(), AVText(target).c_str());
  CVxFormatConvert::FrameList converted;
  // A frame that cannot be converted is sent on as it came instead of being lost.
  if (m_convert.Convert(frame, &target, target, converted, 1.0, false) != S_OK)
    return PutStamped(frame, receiver, wait, hints);
  HRESULT hr = S_OK;
  // One input may give several frames or none. Each is stamped separately and takes a timecode
  // number of its own. The result is that of the last one, or S_OK for an empty list.
  for (const CComPtr<IUnknown>& out : converted) hr = PutStamped(out, receiver, wait, hints);
  return hr;
}

HRESULT CCoQvRenderer::PutStamped(IUnknown* frame, IQvReceiver* receiver, LONGLONG wait, BSTR hints) {
  CComPtr<IQvFrame> qv;
  if (!frame) return E_POINTER;
  if (FAILED(frame->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&qv.p))) || !qv) return E_NOINTERFACE;
  _StampStartTimecode(qv);
  return receiver->ReceiverFramePut(qv, wait, hints);
}

// ---- start timecode ----

void CCoQvRenderer::StartTimecodeSet(LPCWSTR text) {
  std::lock_guard<std::mutex> lock(m_startTimecode.lock);
  m_startTimecode.text = text ? text : u"";
  // Parsing waits for the next frame, because turning the text into a timecode needs the frame
  // rate. An empty text, which null becomes, turns stamping off.
  m_startTimecode.parse = true;
}

void CCoQvRenderer::StartTimecodeReset() {
  std::lock_guard<std::mutex> lock(m_startTimecode.lock);
  m_startTimecode.parse = false;
  m_startTimecode.timecode = VX_TIMECODE{};
  m_startTimecode.count = 0;
}

void CCoQvRenderer::_StampStartTimecode(IUnknown* frame) {
  CComPtr<IQvFrame> qv;
  if (!frame || FAILED(frame->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&qv.p))) || !qv) return;
  VX_AV_PROPS props{};
  qv->QvAVPropsGet(&props, nullptr);
  const double rate = props.vidProps.dblRate;
  LONGLONG number = 0;
  bool drop = false;
  {
    // Reading and advancing the count share one lock, so two threads cannot take the same number.
    std::lock_guard<std::mutex> lock(m_startTimecode.lock);
    if (m_startTimecode.text.empty()) return;
    if (m_startTimecode.parse) {
      m_startTimecode.parse = false;
      m_startTimecode.timecode = VxTimecode::FromString(m_startTimecode.text.c_str(), rate);
      m_startTimecode.count = 0;
    }
    const LONGLONG start = VxTimecode::ToFrames(m_startTimecode.timecode, rate);
    // At 25 frames per second the text 10:00:00:00 gives a start of 900000, so the first frame
    // gets 900000 and the third 900002. A negative start is replaced by 0.
    number = (start < 0 ? 0 : start) + static_cast<UINT>(m_startTimecode.count);
    drop = (m_startTimecode.timecode.eTCFlags & eVxTCF_DropFrame) != 0;
    ++m_startTimecode.count;
  }
  VX_TIME time{};
  // The whole time record is read first so that only tcFrame changes when it is written back.
  qv->QvTimeGet(&time);
  time.tcFrame = VxTimecode::FromFrames(number, rate, drop);
  qv->QvTimeSet(&time);
}

/*
 * Plays audio on a wrapped COM device by asking it for one interface per task: IQvDevice for
 * lines, opening and closing, IQvReceiver for frames, IQvProps for gains and properties, IQvObject
 * for state. Playing and opening first select the line by name, without touching the device when
 * the name is the one used last, and then hand over the frame or the property list. The playback
 * methods hold m_cs while they use the device, the chosen line or the last audio format; the
 * private helpers take no lock themselves. Waiting and buffering are left to the device.
 */
#include "VxPlayAudioQvDevice.h"

#include <string>

#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "Devices/VxDeviceLines.h"
#include "TypeLib/Quorvel.h"

namespace {

constexpr char kSource[] = "Objects\\VxRender\\VxPlayAudioQvDevice";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);  // ERROR_NOT_FOUND

// "volume.ch<channel>".
CComBSTR VolumeKey(INT channel) {
  // Channel 2 gives "volume.ch2". The longest int needs 21 characters with the terminator, so 64
  // are enough. A formatting error gives an empty BSTR, which the callers detect by its null
  // m_str.
  WCHAR key[64];
  if (swprintf_s(key, 64, u"volume.ch%d", channel) < 0) return CComBSTR();
  return CComBSTR(key);
}

template <class I>
HRESULT Query(IUnknown* object, CComPtr<I>& out) {
  // Released first because QueryInterface overwrites the raw pointer without releasing what it
  // held.
  out.Release();
  return object ? object->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&out)) : E_POINTER;
}

}  // namespace

VxPlayAudioQvDevice::VxPlayAudioQvDevice(IUnknown* device) : m_cpDevice(device) { InitializeCriticalSection(&m_cs); }

VxPlayAudioQvDevice::~VxPlayAudioQvDevice() {
  DeviceClose_I();
  CComPtr<IQvObject> object;
  if (SUCCEEDED(Query(m_cpDevice, object))) object->QvClose();
  m_bsLine.Empty();
  m_cpDevice.Release();
  DeleteCriticalSection(&m_cs);
}

void VxPlayAudioQvDevice::DeviceClose_I() {
  CComPtr<IQvDevice> device;
  HRESULT hr = Query(m_cpDevice, device);
  if (SUCCEEDED(hr)) hr = device->DeviceClose();
  VX_ASSERT_HR_AT(kSource, hr);
}

HRESULT VxPlayAudioQvDevice::DeviceSet_I(LPCWSTR name) {
  CComPtr<IQvDevice> device;
  const LONG i = QvDeviceLineFind(m_cpDevice, eQvDT_Audio, name, device);
  if (i >= 0) {
    const HRESULT hr = device->DeviceSet(eQvDT_Audio, i, nullptr);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, 4, "VxPlayAudioQvDevice::_DeviceSet", u"m_cpDevice->DeviceSet(%d: %ws->%ws) FAILED hr=%08X",
                  i, name, m_bsLine.m_str ? m_bsLine.m_str : u"", hr);
      return hr;
    }
    // Keeps the requested name, not the device's full line name, since LineSelect compares it with
    // the next request. It is stored only after success, so a failed selection is tried again with
    // the next frame.
    m_bsLine = name;
    VX_TRACE_AT(kSource, 2, "VxPlayAudioQvDevice::_DeviceSet", u"m_cpDevice->DeviceSet(%d: %ws->%ws) OK hr=%08X", i,
                name, m_bsLine.m_str, hr);
    return hr;
  }
  VX_TRACE_AT(kSource, 4, "VxPlayAudioQvDevice::_DeviceSet", u"(%ws->%ws) DEVICE NOT FOUND", name,
              m_bsLine.m_str ? m_bsLine.m_str : u"");
  return kNotFound;
}

HRESULT VxPlayAudioQvDevice::LineSelect(LPCWSTR name) {
  if (!name || !*name) return S_OK;
  if (m_bsLine.m_str && _wcsicmp(name, m_bsLine.m_str) == 0) return S_OK;
  return DeviceSet_I(name);
}

HRESULT VxPlayAudioQvDevice::PlayAudio(LPCWSTR name, IUnknown* frame, LONGLONG maxWait, XMLNodePtr) {
  CAutoCS lock(&m_cs);
  HRESULT hr = LineSelect(name);
  if (FAILED(hr)) return hr;
  CComPtr<IQvReceiver> receiver;
  CComPtr<IQvFrame> qvFrame;
  hr = Query(m_cpDevice, receiver);
  if (SUCCEEDED(hr)) hr = Query(frame, qvFrame);
  if (VX_ASSERT_HR_AT(kSource, hr) != 1) return hr;
  hr = receiver->ReceiverFramePut(qvFrame, maxWait, nullptr);
  if (VX_ASSERT_HR_AT(kSource, hr) != 1) return hr;
  VX_AV_PROPS av{};
  qvFrame->QvAVPropsGet(&av, nullptr);
  m_audLast = av.audProps;
  return S_OK;
}

void VxPlayAudioQvDevice::PlayStop(bool) {
  CAutoCS lock(&m_cs);
  DeviceClose_I();
}

HRESULT VxPlayAudioQvDevice::PlayOpen(LPCWSTR name, const VX_AUD_PROPS*, XMLNodePtr props) {
  CAutoCS lock(&m_cs);
  HRESULT hr = LineSelect(name);
  if (FAILED(hr)) return hr;
  CComPtr<IQvDevice> device;
  hr = Query(m_cpDevice, device);
  if (SUCCEEDED(hr)) {
    CComBSTR list;
    // The property tree travels to the device as saved text; without a tree, list stays null.
    if (!props.IsEmpty()) props.Peek()->NodeSave(&list);
    hr = device->DeviceOpen(nullptr, list);
  }
  VX_ASSERT_HR_AT(kSource, hr);
  return hr;
}

VX_AUD_PROPS VxPlayAudioQvDevice::PlayBufferGet(INT* samples) {
  CAutoCS lock(&m_cs);
  // No samples are held here, so the count is 0. The format is that of the last frame delivered,
  // all zero before the first.
  if (samples) *samples = 0;
  return m_audLast;
}

bool VxPlayAudioQvDevice::PlayIsActive() {
  CAutoCS lock(&m_cs);
  CComPtr<IQvObject> object;
  eVxState state = eVxS_Closed;
  if (FAILED(Query(m_cpDevice, object)) || FAILED(object->QvStateGet(&state, nullptr))) return false;
  return state == eVxS_Running;
}

INT VxPlayAudioQvDevice::PlayDeviceGetCount() {
  CAutoCS lock(&m_cs);
  CComPtr<IQvDevice> device;
  LONG count = 0;
  if (FAILED(Query(m_cpDevice, device)) || FAILED(device->DeviceGetCount(eQvDT_Audio, &count))) return 0;
  return count;
}

HRESULT VxPlayAudioQvDevice::PlayDeviceGetByIndex(INT index, BSTR* name) {
  CAutoCS lock(&m_cs);
  CComPtr<IQvDevice> device;
  HRESULT hr = Query(m_cpDevice, device);
  if (SUCCEEDED(hr)) hr = device->DeviceGetByIndex(eQvDT_Audio, index, name, nullptr);
  VX_ASSERT_HR_AT(kSource, hr);
  return hr;
}

INT VxPlayAudioQvDevice::PlayDeviceGet(BSTR* name) {
  CAutoCS lock(&m_cs);
  CComPtr<IQvDevice> device;
  LONG index = -1;
  HRESULT hr = Query(m_cpDevice, device);
  if (SUCCEEDED(hr)) hr = device->DeviceGet(eQvDT_Audio, &index, name);
  return VX_ASSERT_HR_AT(kSource, hr) == 1 ? index : -1;
}

HRESULT VxPlayAudioQvDevice::PlayVolumeSet(INT channel, double db) {
  CAutoCS lock(&m_cs);
  const CComBSTR key = VolumeKey(channel);
  WCHAR text[64];
  // Six decimals are written, so -6.5 dB is sent as "-6.500000".
  if (!key.m_str || swprintf_s(text, 64, u"%f", db) < 0) return E_FAIL;
  CComPtr<IQvProps> props;
  HRESULT hr = Query(m_cpDevice, props);
  if (SUCCEEDED(hr)) hr = props->PropsSet(key.m_str, CComBSTR(text));
  VX_ASSERT_HR_AT(kSource, hr);
  return hr;
}

double VxPlayAudioQvDevice::PlayVolumeGet(INT channel) {
  CAutoCS lock(&m_cs);
  const CComBSTR key = VolumeKey(channel);
  // Failures before the property is read come back as the HRESULT turned into a double, E_FAIL
  // being -2147467259.0. A property that cannot be read or has no value gives 0.0.
  if (!key.m_str) return static_cast<double>(E_FAIL);
  CComPtr<IQvProps> props;
  const HRESULT hr = Query(m_cpDevice, props);
  if (VX_ASSERT_HR_AT(kSource, hr) != 1) return static_cast<double>(hr);
  CComBSTR value;
  if (VX_ASSERT_HR_AT(kSource, props->PropsGet(key.m_str, &value)) != 1) return 0.0;
  return value.m_str ? wcstod(value.m_str, nullptr) : 0.0;
}

HRESULT VxPlayAudioQvDevice::PlayPropsSet(BSTR name, BSTR value) {
  CAutoCS lock(&m_cs);
  CComPtr<IQvProps> props;
  if (FAILED(Query(m_cpDevice, props))) return E_NOINTERFACE;
  return props->PropsSet(name, value);
}

HRESULT VxPlayAudioQvDevice::PlayPropsGet(BSTR name, BSTR* value) {
  CAutoCS lock(&m_cs);
  CComPtr<IQvProps> props;
  if (FAILED(Query(m_cpDevice, props))) return E_NOINTERFACE;
  return props->PropsGet(name, value);
}

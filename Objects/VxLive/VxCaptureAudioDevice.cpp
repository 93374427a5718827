/*
 * Reads audio from a bound device object on a thread of its own and passes each frame's sound to a
 * callback. DeviceObjectSet comes first; CaptureStart then selects the line through CaptureOpen,
 * opens the device and starts the thread, and CaptureStop undoes this in reverse. The critical
 * section covers the device, the line and the owner for callers. The thread works without it, so a
 * stop can hold it while waiting; callback and context reach the thread as atomics, and the last
 * format has its own lock.
 */
#include "VxCaptureAudioDevice.h"

#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "Devices/VxDeviceLines.h"
#include "Devices/VxSourceImpl.h"

namespace {

constexpr char kSource[] = "Objects\\VxLive\\VxCaptureAudioDevice";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);  // ERROR_NOT_FOUND
constexpr LONGLONG kReadWait = 1000000;                           // 100 ms

// An unset CComBSTR holds a null pointer, which the trace formats below must not be given.
LPCWSTR Text(const CComBSTR& text) { return text.m_str ? text.m_str : u""; }

}  // namespace

VxCaptureAudioDevice::VxCaptureAudioDevice() { InitializeCriticalSection(&m_csCapture); }

VxCaptureAudioDevice::~VxCaptureAudioDevice() {
  {
    // The inner block lets go of the lock before the critical section is deleted.
    CAutoCS lock(&m_csCapture);
    // The thread ends first, because CaptureOne uses m_cpDevice without the object lock.
    m_thread.StopThread();
    DeviceClose_I();
    // A bound object with IQvObject gets QvClose here as well as DeviceClose; DeviceObjectSet only
    // releases the object it replaces.
    if (CComQIPtr<IQvObject> object(m_cpDevice); object) object->QvClose();
    m_cpDevice.Release();
    m_owner.Release();
  }
  DeleteCriticalSection(&m_csCapture);
}

void VxCaptureAudioDevice::DeviceClose_I() {
  if (m_cpDevice) m_cpDevice->DeviceClose();
}

// An object without IQvDevice leaves the capture unbound just as null does, still with S_OK;
// CaptureNoAudio tells the difference. The capture thread uses both fields without the object
// lock, so call this only while no capture runs.
HRESULT VxCaptureAudioDevice::DeviceObjectSet(IUnknown* device, LONGLONG readerId) {
  CComQIPtr<IQvDevice> bound(device);
  CAutoCS lock(&m_csCapture);
  m_cpDevice = bound;
  m_llReaderId = readerId;
  return S_OK;
}

INT VxCaptureAudioDevice::CaptureDevicesEnum(INT) {
  CAutoCS lock(&m_csCapture);
  VX_ASSERT_TEXT_AT(kSource, m_cpDevice, "m_cpDevice");
  LONG count = 0;
  if (!m_cpDevice) return 0;
  const HRESULT hr = m_cpDevice->DeviceGetCount(eQvDT_Audio, &count);
  VX_ASSERT_HR_AT(kSource, hr);
  return SUCCEEDED(hr) ? count : 0;
}

HRESULT VxCaptureAudioDevice::CaptureDeviceGetByIndex(INT index, BSTR* name) {
  CAutoCS lock(&m_csCapture);
  VX_ASSERT_TEXT_AT(kSource, m_cpDevice, "m_cpDevice");
  if (!m_cpDevice) return E_UNEXPECTED;
  const HRESULT hr = m_cpDevice->DeviceGetByIndex(eQvDT_Audio, index, name, nullptr);
  VX_ASSERT_HR_AT(kSource, hr);
  return hr;
}

INT VxCaptureAudioDevice::CaptureDeviceGet(BSTR* name) {
  CAutoCS lock(&m_csCapture);
  VX_ASSERT_TEXT_AT(kSource, m_cpDevice, "m_cpDevice");
  // Both failure results are negative as an INT, so an index below 0 means that no line is known.
  if (!m_cpDevice) return E_UNEXPECTED;
  LONG index = -1;
  return SUCCEEDED(m_cpDevice->DeviceGet(eQvDT_Audio, &index, name)) ? index : -1;
}

// Called with the object lock held. The search also yields the device object on which the found
// index is valid, so the selection goes to that object and not straight to m_cpDevice.
HRESULT VxCaptureAudioDevice::_DeviceSet(LPCWSTR name) {
  CComPtr<IQvDevice> device;
  const LONG index = QvDeviceLineFind(m_cpDevice, eQvDT_Audio, name, device);
  if (index < 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureAudioDevice::_DeviceSet", u"(%ws->%ws) DEVICE NOT FOUND", Text(m_bsLine),
                name);
    return kNotFound;
  }
  const HRESULT hr = device->DeviceSet(eQvDT_Audio, index, nullptr);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureAudioDevice::_DeviceSet",
                u"m_cpDevice->DeviceSet(%d: %ws->%ws) FAILED hr=%08X", index, Text(m_bsLine), name, hr);
    return hr;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "VxCaptureAudioDevice::_DeviceSet", u"m_cpDevice->DeviceSet(%d: %ws->%ws) OK hr=%08X",
              index, Text(m_bsLine), name, hr);
  // Keeps the text that was asked for, not the line's full name, and only after success.
  // CaptureOpen compares the next request with it: after "mic", "MIC" selects nothing new, while
  // "microphone" searches again.
  m_bsLine = name;
  return hr;
}

HRESULT VxCaptureAudioDevice::CaptureOpen(LPCWSTR name, const VX_AUD_PROPS*, CoXMLNode* owner) {
  CAutoCS lock(&m_csCapture);
  VX_ASSERT_TEXT_AT(kSource, m_cpDevice, "m_cpDevice");
  if (!m_cpDevice) return E_UNEXPECTED;
  // A null name falls back to the selected line. An empty one is a real string of length 0: it
  // passes the null check, skips the selection below and succeeds even if no line was selected
  // before.
  const CComBSTR wanted(name ? name : m_bsLine.m_str);
  if (!wanted.m_str) {
    m_owner.Release();
    return E_INVALIDARG;
  }
  if (wanted.Length() > 0 && (!m_bsLine.m_str || _wcsicmp(wanted, m_bsLine) != 0)) {
    const HRESULT hr = _DeviceSet(wanted);
    if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)")) return hr;
  }
  // A null owner leaves the one kept from an earlier call, and CaptureStart then uses that one's
  // tree.
  if (owner) m_owner.Set(owner);
  return S_OK;
}

HRESULT VxCaptureAudioDevice::CaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner,
                                           PFN_CAPTURE_DATA callback, void* context) {
  CAutoCS lock(&m_csCapture);
  VX_ASSERT_TEXT_AT(kSource, m_cpDevice, "m_cpDevice");
  if (!m_cpDevice) return E_UNEXPECTED;
  // CaptureOpen enters the same lock again, which a critical section allows to the thread that
  // owns it.
  HRESULT hr = CaptureOpen(name, format, owner);
  if (FAILED(hr)) return hr;
  CComBSTR list;
  // Without an owner the list stays null and the device is opened with no properties.
  if (XMLNodePtr held(m_owner); !held.IsEmpty()) held.Peek()->NodeSave(&list);
  hr = m_cpDevice->DeviceOpen(nullptr, list);
  if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)")) return hr;
  // Stored after the device has opened and before the thread is started and woken, so the first
  // read already finds them. A failed open leaves the earlier pair in place.
  m_pfnCallback.store(callback);
  m_pContext.store(context);
  // A second start keeps a thread that already exists and only wakes it.
  if (m_thread.ThreadState() == eVxTS_None) m_thread.StartThread(this);
  m_thread.WakeThread();
  return S_OK;
}

void VxCaptureAudioDevice::CaptureStop(bool forget) {
  CAutoCS lock(&m_csCapture);
  // The thread ends before the device closes: no read runs on a closed device.
  m_thread.StopThread();
  DeviceClose_I();
  if (forget) m_bsLine.Empty();
}

// All zeros until the first frame has been read; a stop does not clear it.
VX_AUD_PROPS VxCaptureAudioDevice::CaptureFormatGet() {
  std::lock_guard lock(m_lockLast);
  return m_audLast;
}

bool VxCaptureAudioDevice::CaptureIsOpen() {
  CAutoCS lock(&m_csCapture);
  CComQIPtr<IQvObject> object(m_cpDevice);
  // Starts as closed, so only a state the object really reports can count as running.
  eVxState state = eVxS_Closed;
  return object && SUCCEEDED(object->QvStateGet(&state, nullptr)) && state == eVxS_Running;
}

bool VxCaptureAudioDevice::CaptureNoAudio() {
  CAutoCS lock(&m_csCapture);
  return !m_cpDevice;
}

HRESULT VxCaptureAudioDevice::CapturePropsSet(LPCWSTR name, LPCWSTR value, INT) {
  CAutoCS lock(&m_csCapture);
  CComQIPtr<IQvProps> props(m_cpDevice);
  if (!props) return E_NOINTERFACE;
  return props->PropsSet(CComBSTR(name), CComBSTR(value));
}

HRESULT VxCaptureAudioDevice::CapturePropsGet(LPCWSTR name, BSTR* value) {
  CAutoCS lock(&m_csCapture);
  CComQIPtr<IQvProps> props(m_cpDevice);
  if (!props) return E_NOINTERFACE;
  return props->PropsGet(CComBSTR(name), value);
}

void VxCaptureAudioDevice::CaptureOne() {
  CComPtr<IVxFrame> vxFrame;
  // The reader id goes in by address and stays in the member, so successive reads go on as the
  // same reader. A failed read or one without a frame just ends this round, and RunThread tries
  // again.
  if (FAILED(CPullImpl::ReaderCommand(m_cpDevice, &m_llReaderId, &vxFrame, kReadWait, eFGT_Normal)) || !vxFrame) return;
  CComQIPtr<IQvFrame> frame(vxFrame);
  if (!frame) return;
  VX_AV_PROPS props{};
  LONG samples = 0;
  frame->QvAVPropsGet(&props, &samples);
  {
    std::lock_guard lock(m_lockLast);
    m_audLast = props.audProps;
  }
  LONG bytes = 0;
  LONGLONG address = 0;
  // The callback runs on the capture thread with neither lock held, so it may call
  // CaptureFormatGet. A method that takes the object lock would block it for ever while a stop
  // holds that lock and waits for this thread. The bytes belong to the frame, which is released on
  // return, so the callback must copy what it keeps.
  const PFN_CAPTURE_DATA callback = m_pfnCallback.load();
  if (SUCCEEDED(frame->QvAudioGetBytes(&bytes, &address)) && callback && bytes > 0)
    callback(m_pContext.load(), &props.audProps, reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address)), bytes);
}

DWORD VxCaptureAudioDevice::RunThread() {
  VX_ASSERT_OK_AT(kSource, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  VX_ASSERT_TEXT_AT(kSource, m_cpDevice, "m_cpDevice");
  // Asks for a timer resolution of 1 ms; the timeEndPeriod after the loop must pair with it.
  timeBeginPeriod(1);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  while (m_thread.IsRunning()) {
    WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
    // Tested again after the wait, since the capture may have been ended during it.
    if (!m_thread.IsRunning()) break;
    CaptureOne();
    // The thread sets its own wake event, so after the first wake from CaptureStart the pace comes
    // from the read's wait alone.
    m_thread.WakeThread();  // back to back
  }
  timeEndPeriod(1);
  CoUninitialize();
  return 0;
}

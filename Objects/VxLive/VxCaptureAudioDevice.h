// Audio capture from a device object's audio lines: one of the object's audio lines is selected
// by part of its name, the object is opened, and a thread of the capture reads its frames as one
// reader of its source and hands the audio of each to the data callback. VxAudioInserterDevice is
// the audio inserter over it.
#pragma once
#include <atomic>
#include <mutex>

#include "Audio/CaptureAudio.h"
#include "Base/VxThreads.h"

class VxCaptureAudioDevice : public ICaptureAudio {
 public:
  VxCaptureAudioDevice();
  ~VxCaptureAudioDevice() override;
  VxCaptureAudioDevice(const VxCaptureAudioDevice&) = delete;
  VxCaptureAudioDevice& operator=(const VxCaptureAudioDevice&) = delete;

  // The device's audio lines; 0 without a device or when it cannot tell.
  INT CaptureDevicesEnum(INT flow) override;
  // E_UNEXPECTED without a device.
  HRESULT CaptureDeviceGetByIndex(INT index, BSTR* name) override;
  // The current line's index, -1 when the device cannot tell; E_UNEXPECTED without a device.
  INT CaptureDeviceGet(BSTR* name) override;
  // Selects the first line whose name contains `name` (case ignored) unless it is the selected
  // one; no name keeps the selected line (E_INVALIDARG without one). Keeps the owner given.
  HRESULT CaptureOpen(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) override;
  // CaptureOpen, then opens the device with the owner's tree as its property list and starts the
  // capture thread.
  HRESULT CaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner, PFN_CAPTURE_DATA callback,
                       void* context) override;
  // Stops the thread, then closes the device; `forget` also forgets the selected line.
  void CaptureStop(bool forget) override;
  // The audio properties of the last captured frame.
  VX_AUD_PROPS CaptureFormatGet() override;
  // The device object reports that it runs.
  bool CaptureIsOpen() override;
  // No device is bound.
  bool CaptureNoAudio() override;
  // Through the device's IQvProps; E_NOINTERFACE without it.
  HRESULT CapturePropsSet(LPCWSTR name, LPCWSTR value, INT flags) override;
  HRESULT CapturePropsGet(LPCWSTR name, BSTR* value) override;
  // Binds the device object (none: unbound), releasing the one bound before; the reader id is the
  // one to read its source with (0: a new reader).
  virtual HRESULT DeviceObjectSet(IUnknown* device, LONGLONG readerId);

  // The capture thread.
  DWORD RunThread();

 protected:
  CRITICAL_SECTION m_csCapture;  // the object lock

 private:
  // Selects the device's first audio line whose name contains `name`.
  HRESULT _DeviceSet(LPCWSTR name);
  void DeviceClose_I();
  // One read of the device's source: its audio to the callback.
  void CaptureOne();

  CComBSTR m_bsLine;
  XMLNodePtr m_owner;
  // The capture thread stores the last properties under a lock of their own: it never takes the
  // object lock, which a stop holds while it waits for the thread.
  std::mutex m_lockLast;
  VX_AUD_PROPS m_audLast{};
  CComPtr<IQvDevice> m_cpDevice;
  LONGLONG m_llReaderId = 0;
  CSimpleThreadBase<VxCaptureAudioDevice> m_thread;
  std::atomic<PFN_CAPTURE_DATA> m_pfnCallback{nullptr};
  std::atomic<void*> m_pContext{nullptr};
};

class VxAudioInserterDevice : public VxAudioInserter<VxCaptureAudioDevice> {
 public:
  // An inserter bound to the device object.
  explicit VxAudioInserterDevice(IUnknown* device);
  // A new inserter with one reference.
  static HRESULT Create(IUnknown* device, VxAudioInserterDevice** out);
};

extern template class VxAudioInserter<VxCaptureAudioDevice>;

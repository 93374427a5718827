// A playback module over a device object with audio lines (eQvDT_Audio) that takes frames through
// IQvReceiver: it selects the line by name (the first line containing the name, case ignored),
// opens and closes the device, hands it every frame and maps gains and properties onto the
// device's IQvProps ("volume.ch<n>" in dB). It buffers no audio of its own.
#pragma once
#include "IPlayAudio.h"
#include "atlbase.h"

class VxPlayAudioQvDevice : public IPlayAudio {
 public:
  explicit VxPlayAudioQvDevice(IUnknown* device);
  ~VxPlayAudioQvDevice() override;
  VxPlayAudioQvDevice(const VxPlayAudioQvDevice&) = delete;
  VxPlayAudioQvDevice& operator=(const VxPlayAudioQvDevice&) = delete;

  HRESULT PlayAudio(LPCWSTR name, IUnknown* frame, LONGLONG maxWait, XMLNodePtr props) override;
  void PlayStop(bool full) override;
  HRESULT PlayOpen(LPCWSTR name, const VX_AUD_PROPS* wanted, XMLNodePtr props) override;
  VX_AUD_PROPS PlayBufferGet(INT* samples) override;
  bool PlayIsActive() override;
  INT PlayDeviceGetCount() override;
  HRESULT PlayDeviceGetByIndex(INT index, BSTR* name) override;
  INT PlayDeviceGet(BSTR* name) override;
  HRESULT PlayVolumeSet(INT channel, double db) override;
  double PlayVolumeGet(INT channel) override;
  HRESULT PlayPropsSet(BSTR name, BSTR value) override;
  HRESULT PlayPropsGet(BSTR name, BSTR* value) override;

 private:
  // Selects the first audio line whose name contains `name` (case ignored).
  HRESULT DeviceSet_I(LPCWSTR name);
  // Selects the named line unless it is the current one (case ignored).
  HRESULT LineSelect(LPCWSTR name);
  void DeviceClose_I();

  CRITICAL_SECTION m_cs;
  CComPtr<IUnknown> m_cpDevice;
  CComBSTR m_bsLine;
  VX_AUD_PROPS m_audLast{};
};

// The audio inserter over the capture from a device object: the shared inserter's code,
// instantiated for this capture class.
#include "Audio/CaptureAudio.ipp"
#include "VxCaptureAudioDevice.h"

template class VxAudioInserter<VxCaptureAudioDevice>;

VxAudioInserterDevice::VxAudioInserterDevice(IUnknown* device) { CaptureObject().DeviceObjectSet(device, 0); }

HRESULT VxAudioInserterDevice::Create(IUnknown* device, VxAudioInserterDevice** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) VxAudioInserterDevice(device);
  if (!*out) return E_OUTOFMEMORY;
  (*out)->AddRef();
  return S_OK;
}

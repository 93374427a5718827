// The contract of the renderer's playback modules: one audio technology each (a WASAPI endpoint, a
// device object's audio lines), and the union over them. Frames go in by PlayAudio; devices are
// listed, selected by name, opened and stopped; gains are per channel in dB.
#pragma once
#include "XML/XMLNode.h"
#include "objbase.h"

class IPlayAudio {
 public:
  virtual ~IPlayAudio() = default;

  // Plays the audio of the frame (an IQvFrame) on the named device (null or empty: the current
  // one). `maxWait` in 100-ns units, negative for no limit. The callee owns the node reference.
  virtual HRESULT PlayAudio(LPCWSTR name, IUnknown* frame, LONGLONG maxWait, XMLNodePtr props) = 0;
  virtual void PlayStop(bool full) = 0;
  virtual HRESULT PlayOpen(LPCWSTR name, const VX_AUD_PROPS* wanted, XMLNodePtr props) = 0;
  // The current audio format; `samples` (optional) receives the buffered sample count.
  virtual VX_AUD_PROPS PlayBufferGet(INT* samples) = 0;
  virtual bool PlayIsActive() = 0;
  virtual INT PlayDeviceGetCount() = 0;
  virtual HRESULT PlayDeviceGetByIndex(INT index, BSTR* name) = 0;
  // The index of the current device, -1 when none.
  virtual INT PlayDeviceGet(BSTR* name) = 0;
  virtual HRESULT PlayVolumeSet(INT channel, double db) = 0;
  virtual double PlayVolumeGet(INT channel) = 0;
  virtual HRESULT PlayPropsSet(BSTR name, BSTR value) = 0;
  virtual HRESULT PlayPropsGet(BSTR name, BSTR* value) = 0;
};

// The WASAPI playback module: plays frames' audio on a render endpoint in shared or exclusive mode.
// The frame path appends each frame's audio to an intermediate buffer in the stream's format and
// paces the caller with a room event (bounded by `maxWait` through a waitable timer); a render
// thread of its own polls the endpoint's padding, moves audio into the endpoint buffer, starts the
// stream and keeps the "stat" keys of the property node. With a configured device buffer duration
// ("custom buffer") the stream starts only once the endpoint holds more than its low-water mark
// (three quarters of the buffer), and the frame path also waits for a low-water event.
#pragma once
#include <array>
#include <atomic>

#include "Audio/VxAudioBase.h"
#include "Audio/WASAPIBase.h"
#include "Base/VxAverage.h"
#include "IPlayAudio.h"

class VxPlayWASAPI : public IPlayAudio {
 public:
  static constexpr int kGains = 128;

  VxPlayWASAPI();
  ~VxPlayWASAPI() override;
  VxPlayWASAPI(const VxPlayWASAPI&) = delete;
  VxPlayWASAPI& operator=(const VxPlayWASAPI&) = delete;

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

  // The render loop, on the module's thread.
  DWORD RunThread();

 private:
  enum class Wake { Event, Timer, TooLong };

  HRESULT Init_I(LPCWSTR name, const VX_AUD_PROPS* wanted, XMLNodePtr props);
  HRESULT InitializeStream(IAudioClient* client, LPCWSTR name, AUDCLNT_SHAREMODE share, const WAVEFORMATEX* format,
                           CoXMLNode* props, REFERENCE_TIME* accepted, bool* custom);
  void OpenStatsWrite(CoXMLNode* props, const VX_AUD_PROPS& format, REFERENCE_TIME latency, REFERENCE_TIME accepted);
  HRESULT GainsApply_I();

  // The frame path's waits: for room (or the timer armed with `maxWait`), then in custom-buffer
  // mode, when the wait is bounded, for the low-water event.
  Wake RoomWait(LONGLONG maxWait, LONGLONG buffered);
  Wake LowWaterWait(LONGLONG maxWait, LONGLONG buffered);
  bool FrameDrop(LPCWSTR name, const QV_FRAME_INFO& info, LONGLONG maxWait, Wake how);
  HRESULT FrameAppend(const QV_FRAME_INFO& info);

  // One render round after the wait; false when the loop ends.
  bool RenderRound(IAudioClient* client, IAudioRenderClient* render, VzUzaroTimer& clock, bool& started,
                   bool& emptyRound);
  void LowWaterUpdate(IAudioClient* client);
  LONGLONG FramesToTime(LONGLONG frames) const { return VxRound(VxHelpers::AudioSamplesToTime(&m_audOut, frames)); }
  UINT32 LowWater() const { return m_nBufferFrames * 3 >> 2; }

  CRITICAL_SECTION m_cs;  // the module lock
  VxEndpointList m_listDevices;
  XMLNodePtr m_pXMLProps;
  CComPtr<IAudioClient> m_cpAudioClient;
  CComBSTR m_bsDeviceName;
  CAutoObj<VxAudioBuffer2> m_pAudioBuffer;
  VX_AUD_PROPS m_audOut{};  // the stream's format
  UINT32 m_nBufferFrames = 0;
  HANDLE m_hRoomEvent = nullptr;
  HANDLE m_hWaitTimer = nullptr;  // the frame path's, created on first use
  HANDLE m_hLowWaterEvent = nullptr;
  std::atomic<bool> m_bPlaying{false};
  bool m_bCustomBuffer = false;
  std::array<float, kGains> m_gains;
  CSimpleThreadBase<VxPlayWASAPI> m_theThread;
};

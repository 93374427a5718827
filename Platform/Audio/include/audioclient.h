// The stream interfaces of an audio endpoint: IAudioClient (format, buffer, period, start and
// stop), IAudioCaptureClient, IAudioRenderClient and the per-channel gains of a render stream
// (IAudioStreamVolume), with their flags and result codes.
#pragma once
#include "com/unknown.h"
#include "mmreg.h"
#include "win/base.h"

using REFERENCE_TIME = LONGLONG;

enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

#define AUDCLNT_STREAMFLAGS_CROSSPROCESS 0x00010000u
#define AUDCLNT_STREAMFLAGS_LOOPBACK 0x00020000u
#define AUDCLNT_STREAMFLAGS_EVENTCALLBACK 0x00040000u
#define AUDCLNT_STREAMFLAGS_NOPERSIST 0x00080000u

#define AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY 0x1u
#define AUDCLNT_BUFFERFLAGS_SILENT 0x2u
#define AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR 0x4u

#define AUDCLNT_E_NOT_INITIALIZED static_cast<HRESULT>(0x88890001)
#define AUDCLNT_E_ALREADY_INITIALIZED static_cast<HRESULT>(0x88890002)
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE static_cast<HRESULT>(0x88890003)
#define AUDCLNT_E_DEVICE_INVALIDATED static_cast<HRESULT>(0x88890004)
#define AUDCLNT_E_NOT_STOPPED static_cast<HRESULT>(0x88890005)
#define AUDCLNT_E_BUFFER_TOO_LARGE static_cast<HRESULT>(0x88890006)
#define AUDCLNT_E_OUT_OF_ORDER static_cast<HRESULT>(0x88890007)
#define AUDCLNT_E_UNSUPPORTED_FORMAT static_cast<HRESULT>(0x88890008)
#define AUDCLNT_E_INVALID_SIZE static_cast<HRESULT>(0x88890009)
#define AUDCLNT_E_DEVICE_IN_USE static_cast<HRESULT>(0x8889000A)
#define AUDCLNT_E_BUFFER_OPERATION_PENDING static_cast<HRESULT>(0x8889000B)
#define AUDCLNT_E_BUFFDURATION_PERIOD_NOT_EQUAL static_cast<HRESULT>(0x88890013)
#define AUDCLNT_E_EVENTHANDLE_NOT_SET static_cast<HRESULT>(0x88890014)
#define AUDCLNT_E_BUFFER_SIZE_ERROR static_cast<HRESULT>(0x88890016)
#define AUDCLNT_E_INVALID_DEVICE_PERIOD static_cast<HRESULT>(0x88890020)
#define AUDCLNT_S_BUFFER_EMPTY static_cast<HRESULT>(0x08890001)

struct IAudioClient : IUnknown {
  STDMETHOD(Initialize)(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags, REFERENCE_TIME hnsBufferDuration,
                        REFERENCE_TIME hnsPeriodicity, const WAVEFORMATEX* pFormat, const GUID* AudioSessionGuid) PURE;
  STDMETHOD(GetBufferSize)(UINT32* pNumBufferFrames) PURE;
  STDMETHOD(GetStreamLatency)(REFERENCE_TIME* phnsLatency) PURE;
  STDMETHOD(GetCurrentPadding)(UINT32* pNumPaddingFrames) PURE;
  // S_OK, S_FALSE with a closest match in task memory, or AUDCLNT_E_UNSUPPORTED_FORMAT.
  STDMETHOD(IsFormatSupported)(AUDCLNT_SHAREMODE ShareMode, const WAVEFORMATEX* pFormat,
                               WAVEFORMATEX** ppClosestMatch) PURE;
  STDMETHOD(GetMixFormat)(WAVEFORMATEX** ppDeviceFormat) PURE;  // task memory
  STDMETHOD(GetDevicePeriod)(REFERENCE_TIME* phnsDefaultDevicePeriod, REFERENCE_TIME* phnsMinimumDevicePeriod) PURE;
  STDMETHOD(Start)() PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(SetEventHandle)(HANDLE eventHandle) PURE;
  STDMETHOD(GetService)(REFIID riid, void** ppv) PURE;
};
CORVANE_INTERFACE_ID(IAudioClient, "1CB9AD4C-DBFA-4C32-B178-C2F568A703B2");

struct IAudioCaptureClient : IUnknown {
  // One packet: its frames, flags, the device position of its first frame and the performance
  // counter (100-ns units) at which that frame was recorded. AUDCLNT_S_BUFFER_EMPTY without one.
  STDMETHOD(GetBuffer)(BYTE** ppData, UINT32* pNumFramesToRead, DWORD* pdwFlags, UINT64* pu64DevicePosition,
                       UINT64* pu64QPCPosition) PURE;
  STDMETHOD(ReleaseBuffer)(UINT32 NumFramesRead) PURE;
  STDMETHOD(GetNextPacketSize)(UINT32* pNumFramesInNextPacket) PURE;
};
CORVANE_INTERFACE_ID(IAudioCaptureClient, "C8ADBD64-E71E-48A0-A4DE-185C395CD317");

struct IAudioRenderClient : IUnknown {
  STDMETHOD(GetBuffer)(UINT32 NumFramesRequested, BYTE** ppData) PURE;
  STDMETHOD(ReleaseBuffer)(UINT32 NumFramesWritten, DWORD dwFlags) PURE;
};
CORVANE_INTERFACE_ID(IAudioRenderClient, "F294ACFC-3146-4483-A7BF-ADDCA7C260E2");

// Linear gains (0.0 to 1.0) of a render stream's channels, applied to what the stream plays.
struct IAudioStreamVolume : IUnknown {
  STDMETHOD(GetChannelCount)(UINT32* pdwCount) PURE;
  STDMETHOD(SetChannelVolume)(UINT32 dwIndex, const float fLevel) PURE;
  STDMETHOD(GetChannelVolume)(UINT32 dwIndex, float* pfLevel) PURE;
  // `dwCount` must be the stream's channel count.
  STDMETHOD(SetAllVolumes)(UINT32 dwCount, const float* pfVolumes) PURE;
  STDMETHOD(GetAllVolumes)(UINT32 dwCount, float* pfVolumes) PURE;
};
CORVANE_INTERFACE_ID(IAudioStreamVolume, "93014887-242D-4068-8A15-CF5E93B90FE3");

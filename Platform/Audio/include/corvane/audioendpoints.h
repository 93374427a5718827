// What this platform offers as audio endpoints, and the scripted endpoints of the tests.
//
// The device enumerator lists, in this order:
//   1. the PCM devices of ALSA (unless the setting "alsa" is 0): each hint of ALSA's device list
//      except "null", named by its description; an output is a render endpoint, an input a
//      capture endpoint, a device that does both is both;
//   2. the built-in endpoints of the setting "endpoints", one per line (or ';'-separated):
//        null|<name>                   render: plays at the clock's pace and discards
//        wavout|<name>|<file>[|<rate>,<channels>]   render: writes what it plays to a WAV file
//        wavin|<name>|<file>           capture: plays the WAV file in real time, over and over
//        tone|<name>[|<hz>[,<level>]]  capture: a sine (1000 Hz, level 0.5 when not given)
//   3. the scripted endpoints added by ScriptedEndpointAdd.
// Settings are values of HKEY_CURRENT_USER\SOFTWARE\Corvane\Audio, read at each enumeration;
// "default_render" and "default_capture" name the default endpoints (else ALSA's "default" PCM
// when listed, else the first endpoint of the flow).
//
// Capture endpoints deliver packets of one device period at the pace of the performance counter;
// the device position and the time stamp of each packet come from that clock. Every active render
// endpoint also captures in loopback what its running streams play (written audio, silence where
// a running stream had nothing to play); with no running stream there are no packets.
//
// A render stream plays its samples scaled by its channel gains (IAudioStreamVolume), so a
// "wavout" file and the loopback streams carry the gain.
//
// Shared mode accepts the mix format only (others get S_FALSE and the mix format as the closest
// match); exclusive mode accepts the mix rate and channel count with 16, 24 or 32-bit integer or
// 32-bit float samples.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "audioclient.h"
#include "mmdeviceapi.h"

namespace corvane::audio {

inline constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Corvane\\Audio";

// One Initialize call as a scripted endpoint saw it.
struct InitializeCall {
  AUDCLNT_SHAREMODE share;
  DWORD flags;
  REFERENCE_TIME buffer;
  REFERENCE_TIME period;
  WAVEFORMATEXTENSIBLE format;  // zero when no format was passed
  HRESULT result;
};

// An endpoint whose answers a test chooses call by call: each queue gives the result of the next
// call of that kind (then removed); an empty queue means the endpoint's normal answer. A scripted
// capture endpoint records a sine of `toneHz`; a scripted render endpoint discards.
struct ScriptedEndpoint {
  std::u16string name;
  EDataFlow flow = eCapture;
  bool isDefault = false;                   // the default of its flow
  WAVEFORMATEXTENSIBLE mix{};               // zero: 48000 Hz, 2 channels, float
  REFERENCE_TIME defaultPeriod = 100000;
  REFERENCE_TIME minimumPeriod = 30000;
  std::deque<HRESULT> activate;             // IMMDevice::Activate
  std::deque<HRESULT> mixFormat;            // IAudioClient::GetMixFormat
  std::deque<HRESULT> formatSupported;      // IsFormatSupported; S_FALSE answers with `closest`
  WAVEFORMATEXTENSIBLE closest{};           // zero: the mix format
  std::deque<HRESULT> initialize;           // IAudioClient::Initialize
  std::deque<HRESULT> devicePeriod;         // IAudioClient::GetDevicePeriod
  std::deque<HRESULT> getBuffer;            // IAudioRenderClient::GetBuffer (failures only)
  double toneHz = 1000.0;
  double toneLevel = 0.5;
  bool silentCapture = false;               // deliver no packets at all
};

// Adds an endpoint for the rest of the process or until removed; returns its identifier.
std::u16string ScriptedEndpointAdd(const ScriptedEndpoint& endpoint);
// Removes it: it is no longer listed, and its open streams fail with AUDCLNT_E_DEVICE_INVALIDATED.
void ScriptedEndpointRemove(const std::u16string& id);
void ScriptedEndpointsClear();
// The Initialize calls made on it so far.
std::vector<InitializeCall> ScriptedEndpointCalls(const std::u16string& id);

// A 16-bit PCM or float extensible format record.
WAVEFORMATEXTENSIBLE MakeFormat(DWORD rate, WORD channels, WORD bits, bool isFloat);

}  // namespace corvane::audio

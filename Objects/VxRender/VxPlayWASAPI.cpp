/*
 * Plays audio through a WASAPI render stream, with a buffer of its own between the caller and the
 * endpoint. PlayAudio opens the stream when needed, waits for room and appends the frame to
 * m_pAudioBuffer; a separate thread runs RenderRound, which moves samples from there to the
 * endpoint and starts the stream. m_cs guards the client, the buffer and the settings, while two
 * manual-reset events tell the frame path that the buffer has room and that the endpoint has
 * drained. PlayStop ends the thread before it takes m_cs, and the next open builds a new client.
 */
#include "VxPlayWASAPI.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxAudioCalc.h"
#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "DSTL/DSAudioType.h"
#include "Helpers/VxStat.h"
#include "TypeLib/Internal.h"
#include "XML/XMLProps.h"
#include "com/activation.h"
#include "win/kernel.h"
#include "win/time.h"

using namespace XMLParse;

namespace {

constexpr char kSource[] = "Objects\\VxRender\\VxPlayWASAPI";
// Times are in 100 ns units, as in REFERENCE_TIME: 10,000,000 make a second and 10,000 a
// millisecond.
constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kMsec = 10000;
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);         // ERROR_TIMEOUT
// A failure code, although FrameAppend returns it after the samples have been queued: it says that
// the custom-buffer stream has not started yet.
constexpr HRESULT kNotStarted = static_cast<HRESULT>(0x8007007A);      // ERROR_INSUFFICIENT_BUFFER
constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);    // ERROR_INVALID_INDEX
constexpr HRESULT kNoDevice = static_cast<HRESULT>(0x80040275);
constexpr REFERENCE_TIME kTenMsec = 100000;

CComBSTR TimeText(LONGLONG time) {
  WCHAR text[64];
  return CComBSTR(RefTimeToStr(time, text));
}

// Null and empty names are the same name.
bool SameName(BSTR a, BSTR b) {
  return std::u16string_view(a ? a : u"") == std::u16string_view(b ? b : u"");
}

// 1 to 128 channels, more than 800 Hz, 16/20/24/32 bits or float, and bytes to play.
bool AudioUsable(const QV_FRAME_INFO& info) {
  const VX_AUD_PROPS& a = info.avProps.audProps;
  return AudPropsIsSpecified(&a, true) && a.nChannels <= VxPlayWASAPI::kGains && info.cbAudio > 0 && info.lpAudio != 0;
}

// Copies at most the 40 bytes of an extensible record.
void WaveCopy(WAVEFORMATEXTENSIBLE* out, const WAVEFORMATEX* in) {
  // A plain record with cbSize 0 copies 18 bytes and leaves the other 22 zero; an extensible one
  // with cbSize 22 fills all 40.
  std::memset(out, 0, sizeof(*out));
  std::memcpy(out, in, std::min<size_t>(sizeof(WAVEFORMATEX) + in->cbSize, sizeof(*out)));
}

void StatZero(CoXMLNode* props, LPCWSTR path) {
  const INT zero = 0;
  PropsIntSet(props, path, &zero, true, false);
}
void StatDouble(CoXMLNode* props, LPCWSTR path, double value) { PropsDoubleSet(props, path, &value, true, false); }

}  // namespace

VxPlayWASAPI::VxPlayWASAPI() {
  InitializeCriticalSection(&m_cs);
  m_gains.fill(1.0f);
  // Asks Windows for a timer resolution of 1 ms, which helps the short waits and sleeps here; the
  // destructor takes it back with the matching timeEndPeriod.
  timeBeginPeriod(1);
}

VxPlayWASAPI::~VxPlayWASAPI() {
  // Joins the render thread before the events and m_cs go, since the thread uses them up to its
  // last steps.
  PlayStop(true);
  timeEndPeriod(1);
  for (HANDLE h : {m_hRoomEvent, m_hWaitTimer, m_hLowWaterEvent})
    if (h) CloseHandle(h);
  m_listDevices.RemoveAll();
  DeleteCriticalSection(&m_cs);
}

// ---- opening and closing ----

HRESULT VxPlayWASAPI::PlayOpen(LPCWSTR name, const VX_AUD_PROPS* wanted, XMLNodePtr props) {
  CComBSTR target;
  {
    CAutoCS lock(&m_cs);
    // Null keeps the current device, while an empty string asks for the default endpoint.
    target = name ? CComBSTR(name) : m_bsDeviceName;
    if (m_listDevices.GetSize() == 0) VxAudioWASAPI::EnumDevicesByFlow(eWS_Render, m_listDevices);
    // PlayAudio comes through here with each usable frame, so this is the common exit. On an open
    // stream of the same name only the settings are replaced; wanted is not looked at, so another
    // format takes effect only after PlayStop or a change of device.
    if (SameName(target, m_bsDeviceName) && m_cpAudioClient) {
      if (!props.IsEmpty()) m_pXMLProps.Assign(props);
      VX_ASSERT_TEXT_AT(kSource, !m_pXMLProps.IsEmpty(), "m_pXMLProps");
      return S_OK;
    }
  }
  // The render thread takes the module lock: it is stopped outside it.
  PlayStop(false);
  CAutoCS lock(&m_cs);
  const HRESULT hr = Init_I(target, wanted, props);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT VxPlayWASAPI::Init_I(LPCWSTR name, const VX_AUD_PROPS* wanted, XMLNodePtr props) {
  CComPtr<IMMDevice> device;
  if (name && *name) {
    const int index = m_listDevices.FindKey(CComBSTR(name));
    if (index < 0) {
      VX_TRACE_AT(kSource, 2, "VxPlayWASAPI::Init_I", u"(%ws) - NOT FOUND (Count:%d)", name, m_listDevices.GetSize());
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    device = m_listDevices.GetValueAt(index);
  } else {
    VxAudioWASAPI::GetDefaultDevice(false, &device);
  }
  if (!device) {
    VX_TRACE_AT(kSource, 4, "VxPlayWASAPI::Init_I", u"NO DEVICE FOUND (%ws)", name ? name : u"");
    return kNoDevice;
  }
  if (!props.IsEmpty()) m_pXMLProps.Assign(props);
  XMLNodePtr node(m_pXMLProps);
  if (!VX_CHECK_TEXT_AT(kSource, !node.IsEmpty(), "m_pXMLProps")) return E_INVALIDARG;
  CoXMLNode* settings = node.Peek();

  CComPtr<IAudioClient> client;
  // An IAudioClient can be initialized only once, so each open activates a new one.
  HRESULT hr = device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, 4, "VxPlayWASAPI::Init_I", u"VxPlayWASAPI::Init_I(%ws) - cpMMDevice->Activate() FAILED hr=%08X\n",
                name ? name : u"", hr);
    return hr;
  }

  VX_AUD_PROPS format{2, 44100, 16, 0};
  WAVEFORMATEX* mix = nullptr;
  hr = client->GetMixFormat(&mix);
  if (VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr) && mix, "m_cpAudioClient->GetMixFormat")) {
    WAVEFORMATEXTENSIBLE wf;
    WaveCopy(&wf, mix);
    format = AudPropsFromWaveFormat(&wf.Format);
  } else {
    VX_TRACE_AT(kSource, 3, "VxPlayWASAPI::Init_I", u"(%ws) - cpMMDevice->GetMixFormat() FAILED hr=%08X", name ? name : u"",
                hr);
  }
  CoTaskMemFree(mix);
  // A zero field in wanted keeps the mix format's value: {0, 44100, 0} changes the rate alone.
  if (wanted) {
    if (wanted->nSamplesPerSec > 0) format.nSamplesPerSec = wanted->nSamplesPerSec;
    if (wanted->nBitsPerSample != 0) format.nBitsPerSample = wanted->nBitsPerSample;
    if (wanted->nChannels > 0) format.nChannels = wanted->nChannels;
  }
  WAVEFORMATEXTENSIBLE wf;
  WaveFormatFromAudProps(&format, &wf);

  const AUDCLNT_SHAREMODE share =
      PropsBoolGet(settings, u"audio.exclusive_mode", 0) ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED;
  WAVEFORMATEX* closest = nullptr;
  hr = client->IsFormatSupported(share, &wf.Format, &closest);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, 4, "VxPlayWASAPI::Init_I", u"(%ws) - m_cpAudioClient->IsFormatSupported(Share:%d,%d,%d) FAILED hr=%08X",
                name ? name : u"", format.nChannels, format.nSamplesPerSec, format.nBitsPerSample, hr);
    return hr;
  }
  // S_FALSE means the endpoint refuses this format but offers a near one, which is adopted. The
  // later steps use the format rebuilt from wf, so they describe what the endpoint really gets.
  if (hr == S_FALSE && closest) {
    const VX_AUD_PROPS match = AudPropsFromWaveFormat(closest);
    VX_TRACE_AT(kSource, 3, "VxPlayWASAPI::Init_I",
                u"(%ws) - m_cpAudioClient->IsFormatSupported(%d,%d,%d) FAILED hr=%08X USE CLOSED WF:%d,%d,%d",
                name ? name : u"", format.nChannels, format.nSamplesPerSec, format.nBitsPerSample, hr, match.nChannels,
                match.nSamplesPerSec, match.nBitsPerSample);
    VX_ASSERT_TEXT_AT(kSource, sizeof(WAVEFORMATEXTENSIBLE) >= closest->cbSize + sizeof(WAVEFORMATEX),
                      "sizeof(WAVEFORMATEXTENSIBLE) >= pClosestWF->cbSize + sizeof(WAVEFORMATEX)");
    WaveCopy(&wf, closest);
  }
  CoTaskMemFree(closest);
  format = AudPropsFromWaveFormat(&wf.Format);

  REFERENCE_TIME accepted = 0;
  bool custom = false;
  hr = InitializeStream(client, name, share, &wf.Format, settings, &accepted, &custom);
  if (FAILED(hr)) return hr;

  UINT32 frames = 0;
  VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(client->GetBufferSize(&frames)), "m_cpAudioClient->GetBufferSize");
  REFERENCE_TIME latency = 0;
  client->GetStreamLatency(&latency);

  if (m_pAudioBuffer.IsEmpty()) {
    VxAudioBuffer2* buffer = nullptr;
    if (SUCCEEDED(VxAudioBuffer2Create(&buffer))) {
      m_pAudioBuffer.Set(buffer);
      buffer->Release();
    }
  }
  if (!m_pAudioBuffer.IsEmpty()) m_pAudioBuffer.Peek()->FormatSet(&format);
  // The members are set only after the steps that return an error have passed, so a failed open
  // leaves m_cpAudioClient null and the next PlayOpen tries again.
  m_cpAudioClient = client;
  m_audOut = format;
  m_nBufferFrames = frames;
  m_bsDeviceName = name && *name ? CComBSTR(name) : CComBSTR();
  m_bCustomBuffer = custom;
  OpenStatsWrite(settings, format, latency, accepted);
  GainsApply_I();

  // The events are created once and kept for later opens. Both begin set, so the first frame does
  // not wait for a thread that has nothing to play yet.
  for (HANDLE* event : {&m_hRoomEvent, &m_hLowWaterEvent})
    if (!*event) *event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetEvent(m_hRoomEvent);
  SetEvent(m_hLowWaterEvent);
  // Comes last because the thread reads the members set above; its first lock waits until PlayOpen
  // lets go of m_cs.
  m_theThread.StartThread(this);
  VX_TRACE_AT(kSource, 2, "VxPlayWASAPI::Init_I",
              u"VxPlayWASAPI::Init_I(%ws) - OK - Aud Props:%d,%d,%d Buffer:%d(%s) Latency:%s Share:%d\n", name ? name : u"",
              format.nSamplesPerSec, format.nChannels, format.nBitsPerSample, static_cast<INT>(frames),
              TimeText(FramesToTime(frames)).m_str, TimeText(latency).m_str, static_cast<INT>(share));
  return S_OK;
}

// Tries the buffer durations in order: the configured one, the minimum period, 0, 10 ms, the
// default period. The last failure when none is accepted.
HRESULT VxPlayWASAPI::InitializeStream(IAudioClient* client, LPCWSTR name, AUDCLNT_SHAREMODE share,
                                       const WAVEFORMATEX* format, CoXMLNode* props, REFERENCE_TIME* accepted,
                                       bool* custom) {
  REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
  client->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
  // The setting is in seconds: 0.05 gives 500000, that is 50 ms. Zero, the default, adds no
  // candidate.
  const auto configured = static_cast<REFERENCE_TIME>(PropsDoubleGet(props, u"audio_play.device_buffer_duration", 0.0) * 1e7);
  std::vector<REFERENCE_TIME> candidates;
  if (configured >= 1) candidates.push_back(configured);
  for (REFERENCE_TIME c : {minimumPeriod, REFERENCE_TIME{0}, kTenMsec, defaultPeriod}) candidates.push_back(c);
  HRESULT hr = E_FAIL;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // The flags are 0, so the endpoint signals no buffer events and the render thread measures the
    // queue with GetCurrentPadding instead. Custom mode is reported only if the configured
    // duration itself was accepted: when 0.05 s is refused and the minimum period works, custom is
    // false.
    hr = client->Initialize(share, 0, candidates[i], 0, format, nullptr);
    if (SUCCEEDED(hr)) {
      *accepted = candidates[i];
      *custom = configured >= 1 && i == 0;
      return hr;
    }
    VX_TRACE_AT(kSource, 3, "VxPlayWASAPI::Init_I",
                u"(%ws) - m_cpAudioClient->Initialize(Share:%d Buffer:%ws) FAILED hr=%08X Try Buffer:%s", name ? name : u"",
                static_cast<INT>(share), TimeText(candidates[i]).m_str, hr,
                i + 1 < candidates.size() ? TimeText(candidates[i + 1]).m_str : u"-");
  }
  return hr;
}

void VxPlayWASAPI::OpenStatsWrite(CoXMLNode* props, const VX_AUD_PROPS& format, REFERENCE_TIME latency,
                                  REFERENCE_TIME accepted) {
  // Relies on m_nBufferFrames being set already. Durations are written in milliseconds, so an
  // accepted 500000 shows as 50.0, and the three counters start again from zero with each open.
  WCHAR text[1024];
  PropsStringSet(props, u"stat::audio_format_out", FormatSpecToStr(&format, text), true, false);
  StatDouble(props, u"stat::audio_latency_msec", static_cast<double>(latency) / kMsec);
  StatDouble(props, u"stat::audio_period_msec", static_cast<double>(accepted) / kMsec);
  StatDouble(props, u"stat::audio_buffer_msec", static_cast<double>(FramesToTime(m_nBufferFrames)) / kMsec);
  for (LPCWSTR counter : {u"stat::audio_empty_in", u"stat::audio_empty_out", u"stat::audio_drop"}) StatZero(props, counter);
}

void VxPlayWASAPI::PlayStop(bool full) {
  // Must stay outside m_cs: the thread enters that lock on its way out, so waiting for it with the
  // lock held would never end.
  m_theThread.StopThread(INFINITE);
  CAutoCS lock(&m_cs);
  if (m_cpAudioClient) {
    m_cpAudioClient->Stop();
    m_cpAudioClient.Release();
  } else {
    VX_ASSERT_TEXT_AT(kSource, m_theThread.ThreadState() == eVxTS_None, "!m_theThread.IsRunning()");
  }
  // A full stop forgets the device, so a later PlayOpen with a null name goes to the default
  // endpoint. Otherwise the name is kept for reopening.
  if (full) m_bsDeviceName.Empty();
  m_pAudioBuffer.Set(nullptr);
  m_bPlaying.store(false);
}

// ---- the frame path ----

HRESULT VxPlayWASAPI::PlayAudio(LPCWSTR name, IUnknown* frame, LONGLONG maxWait, XMLNodePtr props) {
  CComPtr<IQvFrame> qvFrame;
  if (!frame || FAILED(frame->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&qvFrame))) || !qvFrame)
    return E_NOINTERFACE;
  QV_FRAME_INFO info{};
  FrameAVPropsGet(&info, qvFrame);
  if (!AudioUsable(info)) return S_FALSE;
  WCHAR desc[512];
  VX_TRACE_AT(kSource, 0, "VxPlayWASAPI::PlayAudio", u"Wait:%ws [%ws]", TimeText(maxWait).m_str, FrameToStr(frame, desc));

  bool custom = false;
  {
    CAutoCS lock(&m_cs);
    custom = m_bCustomBuffer && m_cpAudioClient;
  }
  // In custom-buffer mode a break in the stream discards what is queued. PlayStop leaves no
  // client, so the PlayOpen below opens the device again and the endpoint is filled anew before it
  // starts.
  if (custom && (info.mTime.eFFlags & eQvF_Break)) PlayStop(false);
  HRESULT hr = PlayOpen(name, nullptr, props);
  if (FAILED(hr)) return hr;
  {
    CAutoCS lock(&m_cs);
    custom = m_bCustomBuffer;
  }
  INT buffered = 0;
  PlayBufferGet(&buffered);
  // The buffer holds the stream's samples, whatever the frame's rate.
  const LONGLONG bufferedTime = FramesToTime(buffered);

  const Wake room = RoomWait(maxWait, bufferedTime);
  // A timeout alone does not lose the frame. FrameDrop decides by the fill, and a frame it keeps
  // is appended although no room was signalled.
  if (room != Wake::Event && FrameDrop(name, info, maxWait, room)) return kTimeout;
  // A bounded wait in custom-buffer mode also waits for the endpoint to drain to its low-water mark.
  if (custom && maxWait >= 0) {
    const Wake low = LowWaterWait(maxWait, bufferedTime);
    if (low != Wake::Event)
      VX_TRACE_AT(kSource, 0, "VxPlayWASAPI::PlayAudio", u"VxPlayWASAPI::PlayAudio(%ws,%d(%s), Wait:%s) - WAIT TIMEOUT(%s) PLAY",
                  name ? name : u"", static_cast<INT>(info.cbAudio),
                  TimeText(AudBytesToTime(&info.avProps.audProps, info.cbAudio)).m_str, TimeText(maxWait).m_str,
                  low == Wake::Timer ? u"WASAPI BUFFER" : u"TOO LONG WAIT");
  }
  return FrameAppend(info);
}

VxPlayWASAPI::Wake VxPlayWASAPI::RoomWait(LONGLONG maxWait, LONGLONG buffered) {
  if (maxWait < 0) {
    // Without a limit from the caller the wait is still capped at the queue's duration plus one
    // second: 480 ms queued gives (4800000 + 10000000) / 10000 = 1480 ms.
    const DWORD result = WaitForSingleObject(m_hRoomEvent, static_cast<DWORD>((buffered + kSecond) / kMsec));
    return result == WAIT_OBJECT_0 ? Wake::Event : Wake::TooLong;
  }
  if (!m_hWaitTimer) m_hWaitTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  LARGE_INTEGER due;
  // A negative due time is relative, so a maxWait of 400000 fires 40 ms from now. The timer is
  // manual-reset and stays signalled after firing, which lets LowWaterWait share this one limit
  // instead of waiting maxWait again.
  due.QuadPart = -maxWait;
  SetWaitableTimer(m_hWaitTimer, &due, 0, nullptr, nullptr, FALSE);
  const HANDLE handles[2] = {m_hRoomEvent, m_hWaitTimer};
  // The room event comes first in the array, so it wins when both are signalled. The timeout is a
  // fallback behind the timer: a 40 ms wait with 100 ms queued gives 1140 ms.
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>((maxWait + kSecond + buffered) / kMsec));
  if (result == WAIT_OBJECT_0) return Wake::Event;
  return result == WAIT_OBJECT_0 + 1 ? Wake::Timer : Wake::TooLong;
}

// For a non-negative `maxWait`: the timer armed by RoomWait bounds the wait.
VxPlayWASAPI::Wake VxPlayWASAPI::LowWaterWait(LONGLONG maxWait, LONGLONG buffered) {
  const HANDLE handles[2] = {m_hLowWaterEvent, m_hWaitTimer};
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>((maxWait + kSecond + buffered) / kMsec));
  if (result == WAIT_OBJECT_0) return Wake::Event;
  return result == WAIT_OBJECT_0 + 1 ? Wake::Timer : Wake::TooLong;
}

// After a wait that found no room: drops the frame when the buffer holds more than the endpoint
// buffer plus the frame.
bool VxPlayWASAPI::FrameDrop(LPCWSTR name, const QV_FRAME_INFO& info, LONGLONG maxWait, Wake how) {
  const VX_AUD_PROPS& a = info.avProps.audProps;
  const LONGLONG frameSamples = AudBytesToBlocks(&a, static_cast<LONG>(info.cbAudio));
  const CComBSTR duration = TimeText(AudSamplesToTime(&a, frameSamples));
  const LPCWSTR why = how == Wake::Timer ? u"TIMER" : u"TOO LONG WAIT";
  CAutoCS lock(&m_cs);
  VxAudioBuffer2* buffer = m_pAudioBuffer.Peek();
  // With an endpoint buffer of 4800 and a frame of 1920 samples the limit is 6720: at 6720 queued
  // the frame still plays, at 6721 it is dropped and counted.
  if (buffer && buffer->SamplesGet() > static_cast<LONGLONG>(m_nBufferFrames) + frameSamples) {
    XMLNodePtr node(m_pXMLProps);
    const LONGLONG drops = StatSetByPath(node.Peek(), u"stat::audio_drop", 1);
    VX_TRACE_AT(kSource, 3, "VxPlayWASAPI::PlayAudio",
                u"WARNING !!! VxPlayWASAPI::PlayAudio(%ws,%d(%s), Wait:%s) - WAIT TIMEOUT(%s) Drops Count:%d\n",
                name ? name : u"", static_cast<INT>(info.cbAudio), duration.m_str, TimeText(maxWait).m_str, why,
                static_cast<INT>(drops));
    return true;
  }
  VX_TRACE_AT(kSource, 0, "VxPlayWASAPI::PlayAudio", u"VxPlayWASAPI::PlayAudio(%ws,%d(%s), Wait:%s) - WAIT TIMEOUT(%s) PLAY\n",
              name ? name : u"", static_cast<INT>(info.cbAudio), duration.m_str, TimeText(maxWait).m_str, why);
  return false;
}

HRESULT VxPlayWASAPI::FrameAppend(const QV_FRAME_INFO& info) {
  CAutoCS lock(&m_cs);
  VxAudioBuffer2* buffer = m_pAudioBuffer.Peek();
  if (!VX_CHECK_TEXT_AT(kSource, buffer != nullptr, "m_pAudioBuffer")) return E_FAIL;
  // A paused frame plays silence of its length.
  const bool pause = (info.mTime.eFFlags & eQvF_Pause) == eQvF_Pause;
  const void* data = pause ? nullptr : reinterpret_cast<const void*>(static_cast<uintptr_t>(info.lpAudio));
  buffer->PutAudio(&info.avProps.audProps, data, static_cast<LONG>(info.cbAudio));
  const LONG samples = buffer->SamplesGet();
  if (samples > 0) m_theThread.WakeThread();
  XMLNodePtr node(m_pXMLProps);
  const double bufferMax = PropsDoubleGet(node.Peek(), u"audio_play.buffer_max", 0.0);
  // Both limits must be reached before callers are held back. At 48000 Hz with buffer_max 0.5 and
  // 4800 endpoint frames, room closes at 24000 samples; with buffer_max 0 it closes above 4800.
  // The frame that crosses the limit is already in.
  if (AudSamplesToSeconds(&m_audOut, samples) >= bufferMax && samples > static_cast<LONG>(m_nBufferFrames))
    ResetEvent(m_hRoomEvent);
  return m_bCustomBuffer && !m_bPlaying.load() ? kNotStarted : S_OK;
}

// ---- the render thread ----

DWORD VxPlayWASAPI::RunThread() {
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_TEXT_AT(kSource, hrCom == S_OK, "hr == ((HRESULT)0L)");
  CComPtr<IAudioClient> client;
  {
    CAutoCS lock(&m_cs);
    // The thread's own reference keeps the client usable for the whole loop, even after
    // RenderRound drops m_cpAudioClient on a lost device.
    client = m_cpAudioClient;
  }
  if (!client) {
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return static_cast<DWORD>(-1);
  }
  timeBeginPeriod(1);
  VzUzaroTimer clock;
  CComPtr<IAudioRenderClient> render;
  client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render));
  if (!VX_CHECK_TEXT_AT(kSource, render != nullptr, "cpAudioRenderClient")) {
    timeEndPeriod(1);
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return static_cast<DWORD>(-1);
  }
  bool started = false;
  bool emptyRound = false;
  while (m_theThread.IsRunning() && RenderRound(client, render, clock, started, emptyRound)) {
  }
  {
    CAutoCS lock(&m_cs);
    if (m_cpAudioClient) m_cpAudioClient->Stop();
  }
  render.Release();
  timeEndPeriod(1);
  // No frame path waits on a closed stream.
  SetEvent(m_hRoomEvent);
  SetEvent(m_hLowWaterEvent);
  if (SUCCEEDED(hrCom)) CoUninitialize();
  return 0;
}

void VxPlayWASAPI::LowWaterUpdate(IAudioClient* client) {
  UINT32 padding = 0;
  client->GetCurrentPadding(&padding);
  if (padding < LowWater())
    SetEvent(m_hLowWaterEvent);
  else
    ResetEvent(m_hLowWaterEvent);
}

bool VxPlayWASAPI::RenderRound(IAudioClient* client, IAudioRenderClient* render, VzUzaroTimer& clock, bool& started,
                               bool& emptyRound) {
  const HANDLE wake = m_theThread.WakeEvent();
  const bool custom = m_bCustomBuffer;
  const UINT32 low = LowWater();
  UINT32 padding = 0;
  client->GetCurrentPadding(&padding);
  // Custom mode waits until the queue falls to the low-water mark: 4800 queued with a mark of 2400
  // at 48000 Hz gives 50 ms. Otherwise the limit is the whole queue, 100 ms in this case. The wake
  // event ends either wait early.
  LONGLONG wait = custom ? (padding > low ? FramesToTime(padding - low) : 0) : FramesToTime(padding);
  // Nothing to do until a frame comes: before the start, and after a round without input (in
  // custom-buffer mode once the low-water event is set, so that an idle stream does not spin).
  if (!started || (emptyRound && (!custom || padding < low))) wait = -1;
  // The wait that follows has no time limit, so the event must be set before it. Otherwise
  // LowWaterWait could sit out its full time on an endpoint that is already low.
  if (custom && emptyRound && padding < low) SetEvent(m_hLowWaterEvent);
  const DWORD woken = clock.WaitUntil(1, &wake, wait);
  VX_ASSERT_TEXT_AT(kSource, woken == WAIT_OBJECT_0 || woken == WAIT_TIMEOUT,
                    "dwRet == ((((DWORD )0x00000000L) ) + 0 ) || dwRet == 258L");
  if (!m_theThread.IsRunning()) return false;

  UINT32 freeFrames = 0;
  LONG input = 0;
  LONGLONG excess = 0;
  {
    CAutoCS lock(&m_cs);
    XMLNodePtr node(m_pXMLProps);
    CoXMLNode* stat = node.Peek();
    VxAudioBuffer2* buffer = m_pAudioBuffer.Peek();
    input = buffer ? buffer->SamplesGet() : 0;
    if (input == 0) {
      StatSetByPath(stat, u"stat::audio_empty_in", 1);
      emptyRound = true;
      if (custom) LowWaterUpdate(client);
      return true;
    }
    emptyRound = false;
    // Read again because the endpoint may have gone on playing during the wait. The min below
    // keeps the unsigned subtraction from wrapping if padding exceeds the buffer size.
    client->GetCurrentPadding(&padding);
    freeFrames = m_nBufferFrames - std::min(padding, m_nBufferFrames);
    // An empty endpoint after the start means playback ran dry; before the start it is the normal
    // state and is not counted.
    if (padding == 0 && started) {
      VX_TRACE_AT(kSource, 3, "VxPlayWASAPI::RunThread", u"EMPTY BUFFER - m_cpAudioClient->GetCurrentPadding() == 0");
      StatSetByPath(stat, u"stat::audio_empty_out", 1);
    }
    StatDouble(stat, u"stat::audio_in_msec", static_cast<double>(FramesToTime(input)) / kMsec);
    StatDouble(stat, u"stat::audio_out_msec", static_cast<double>(FramesToTime(padding)) / kMsec);
    // The cast makes this signed: 1000 queued against a mark of 2400 gives a negative excess and
    // no sleep, where unsigned values would wrap to a huge one.
    excess = FramesToTime(static_cast<LONGLONG>(padding) - low);
  }

  // Sleeps off anything more than 1 ms above the mark, without m_cs, so that frames can be
  // appended meanwhile. Setting wake lets the next round begin at once, as the input seen here is
  // still queued.
  if (excess > kMsec) {
    LONGLONG waited = 0;
    clock.Sleep(excess, &waited);
    VX_TRACE_AT(kSource, 0, "VxPlayWASAPI::RunThread",
                u"VxPlayWASAPI::RunThread() WAIT BUFFER Max:%d Have:%d/%d Input:%d (Wait:%s/%s (%s) DONE)\n",
                static_cast<INT>(low), static_cast<INT>(freeFrames), static_cast<INT>(m_nBufferFrames), static_cast<INT>(input),
                TimeText(waited).m_str, TimeText(excess).m_str, TimeText(waited - excess).m_str);
    if (custom) LowWaterUpdate(client);
    SetEvent(wake);
    return true;
  }

  VX_TRACE_AT(kSource, 0, "VxPlayWASAPI::RunThread", u"VxPlayWASAPI::RunThread() HAVE BUFFER Max:%d Have:%d/%d Input:%d\n",
              static_cast<INT>(low), static_cast<INT>(freeFrames), static_cast<INT>(m_nBufferFrames), static_cast<INT>(input));
  CAutoCS lock(&m_cs);
  VxAudioBuffer2* buffer = m_pAudioBuffer.Peek();
  // Both numbers were read under an earlier lock and still hold: this thread is the one that
  // removes samples, PlayStop drops the buffer only after joining it, and playback can only add
  // free space.
  const UINT32 n = std::min(freeFrames, static_cast<UINT32>(input));
  BYTE* data = nullptr;
  const HRESULT hr = render->GetBuffer(n, &data);
  if (SUCCEEDED(hr)) {
    VX_ASSERT_TEXT_AT(kSource, data != nullptr, "pbData");
    if (data && buffer) buffer->CopyAudio(data, static_cast<LONG>(n));
    render->ReleaseBuffer(n, 0);
    const LONG remaining = buffer ? (buffer->RemoveAudio(static_cast<LONG>(n)), buffer->SamplesGet()) : 0;
    XMLNodePtr node(m_pXMLProps);
    const double bufferMin = PropsDoubleGet(node.Peek(), u"audio_play.buffer_min", 0.0);
    const double left = remaining > 0 ? AudSamplesToSeconds(&m_audOut, remaining) : 0.0;
    // Room opens again at or below buffer_min seconds, or once less than one endpoint buffer is
    // left. With buffer_min 0.2 at 48000 Hz, 9600 remaining samples are few enough to let callers
    // in. Between this limit and the one in FrameAppend the event keeps its state.
    if (bufferMin >= left || remaining < static_cast<LONG>(m_nBufferFrames)) SetEvent(m_hRoomEvent);
    if (custom) LowWaterUpdate(client);
    if (remaining > 0) SetEvent(wake);
  } else {
    VX_TRACE_AT(kSource, 4, "VxPlayWASAPI::RunThread",
                u"VxPlayWASAPI::RunThread() - IAudioRenderClient::GetBuffer(...) failed with HRESULT = %#X!\n", hr);
    SetEvent(m_hRoomEvent);
    SetEvent(wake);
    // This client cannot play any more. Dropping m_cpAudioClient makes the next PlayOpen build a
    // new stream, and returning false ends the thread's loop.
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
      m_theThread.SignalThread(nullptr, 0);
      if (m_cpAudioClient) m_cpAudioClient->Stop();
      m_cpAudioClient.Release();
      return false;
    }
  }

  if (!started && m_cpAudioClient) {
    if (custom) {
      // Custom mode starts only with more than the low-water mark queued: with a mark of 2400,
      // 1920 frames are not enough and 3840 are. Until then FrameAppend keeps answering
      // kNotStarted.
      client->GetCurrentPadding(&padding);
      if (padding <= low) return true;
      SetEvent(wake);
    }
    client->Start();
    started = true;
    m_bPlaying.store(true);
  }
  return true;
}

// ---- lists, state and gains ----

VX_AUD_PROPS VxPlayWASAPI::PlayBufferGet(INT* samples) {
  CAutoCS lock(&m_cs);
  VX_AUD_PROPS format{};
  VxAudioBuffer2* buffer = m_pAudioBuffer.Peek();
  if (!buffer) return format;
  if (samples) *samples = buffer->SamplesGet();
  buffer->FormatGet(&format);
  return format;
}

bool VxPlayWASAPI::PlayIsActive() {
  CAutoCS lock(&m_cs);
  // True for an open stream, whether or not it has started to play.
  return m_cpAudioClient && !m_pAudioBuffer.IsEmpty();
}

INT VxPlayWASAPI::PlayDeviceGetCount() {
  CAutoCS lock(&m_cs);
  // Rebuilds the list on each call, whereas PlayDeviceGetByIndex and PlayOpen fill it only when it
  // is empty. Asking for the count is therefore the way to see newly attached devices, and indexes
  // from an earlier list may then mean other devices.
  m_listDevices.RemoveAll();
  VxAudioWASAPI::EnumDevicesByFlow(eWS_Render, m_listDevices);
  return m_listDevices.GetSize();
}

HRESULT VxPlayWASAPI::PlayDeviceGetByIndex(INT index, BSTR* name) {
  if (index < 0) return S_OK;
  CAutoCS lock(&m_cs);
  if (m_listDevices.GetSize() == 0) VxAudioWASAPI::EnumDevicesByFlow(eWS_Render, m_listDevices);
  if (index >= m_listDevices.GetSize()) return kInvalidIndex;
  if (name) *name = CComBSTR(m_listDevices.GetKeyAt(index)).Detach();
  return S_OK;
}

INT VxPlayWASAPI::PlayDeviceGet(BSTR* name) {
  CAutoCS lock(&m_cs);
  // The default endpoint is kept as an empty name, so it gives -1 too. A name handed out below
  // belongs to the caller, who must free it.
  if (m_bsDeviceName.Length() == 0) return -1;
  if (name) *name = CComBSTR(m_bsDeviceName).Detach();
  return m_listDevices.FindKey(m_bsDeviceName);
}

HRESULT VxPlayWASAPI::GainsApply_I() {
  CComPtr<IAudioStreamVolume> volume;
  // Needs an open client and m_cs held. Init_I ignores the result, so a stream without this
  // service still plays.
  HRESULT hr = m_cpAudioClient->GetService(IID_IAudioStreamVolume, reinterpret_cast<void**>(&volume));
  if (FAILED(hr)) return hr;
  UINT32 count = 0;
  hr = volume->GetChannelCount(&count);
  if (FAILED(hr)) return hr;
  return volume->SetAllVolumes(std::min<UINT32>(count, kGains), m_gains.data());
}

HRESULT VxPlayWASAPI::PlayVolumeSet(INT channel, double db) {
  CAutoCS lock(&m_cs);
  // Decibels become a linear factor: -20 gives 0.1 and 0 gives 1.0. A channel outside the array
  // sets all gains at once. With no open stream the gain is kept, S_FALSE is returned and Init_I
  // applies it at the next open.
  const auto gain = static_cast<float>(std::pow(10.0, db / 20.0));
  if (channel < 0 || channel >= kGains)
    m_gains.fill(gain);
  else
    m_gains[static_cast<size_t>(channel)] = gain;
  return m_cpAudioClient ? GainsApply_I() : S_FALSE;
}

double VxPlayWASAPI::PlayVolumeGet(INT channel) {
  if (channel < 0 || channel >= kGains) return -1.0;
  CAutoCS lock(&m_cs);
  return 20.0 * std::log10(m_gains[static_cast<size_t>(channel)]);
}

HRESULT VxPlayWASAPI::PlayPropsSet(BSTR, BSTR) {
  // Properties are neither stored nor read in this module: both calls log a line and succeed, and
  // PlayPropsGet hands out an empty string that the caller must free.
  VX_TRACE_AT(kSource, 3, "VxPlayWASAPI::PlayPropsSet", u"Unimplemented PlayWASAPI's PlayPropsSet");
  return S_OK;
}

HRESULT VxPlayWASAPI::PlayPropsGet(BSTR, BSTR* value) {
  VX_TRACE_AT(kSource, 3, "VxPlayWASAPI::PlayPropsGet", u"Unimplemented PlayWASAPI's PlayPropsGet");
  if (value) *value = CComBSTR(u"").Detach();
  return S_OK;
}

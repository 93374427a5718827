// VxCefHandler's sound: the browser library writes the page's sound into the named pipe
// "\\.\pipe\ZrPipe_I_" + "CefZrID", interleaved in the mix format of the default playback endpoint.
// The sound thread reads it into the audio buffer, from which GetFrame moves one frame's sound into
// each frame it hands out. Nothing is ever played: the endpoint only tells the format.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/VxAudioCalc.h"
#include "Base/VxLog.h"
#include "VxCefHandler.h"
#include "XML/XMLProps.h"
#include "audioclient.h"
#include "mmdeviceapi.h"
#include "win/pipe.h"
#include "win/time.h"

namespace {

constexpr char kSource[] = "Plugins\\QvOverlayHTML\\VxCefHandler";
constexpr char kFunction[] = "VxCefHandler::RunThread";
constexpr char16_t kPipePrefix[] = u"\\\\.\\pipe\\ZrPipe_I_";
constexpr DWORD kReadBytes = 0x19000;
constexpr DWORD kIdPollMs = 100;
constexpr DWORD kFirstPipePollMs = 100;
constexpr DWORD kLostPipePollMs = 10;
constexpr DWORD kOpenRetryMs = 1;
constexpr DWORD kIdleReadMs = 2;
constexpr DWORD kStopWaitMs = 5000;
constexpr double kSilentPercent = 90.0;
constexpr double kDefaultRate = 30.0;  // the overload limit's rate before the first GetFrame
constexpr float kSmallestFloat = 1.4e-45f;
// The library delivers the page's sound in blocks about 200 ms apart, up to 300 ms on a busy
// machine. After the buffer ran dry the frames get silence until this much has come, so that they
// ride out the gaps between blocks; the buffer keeps at most a second (the oldest beyond goes: the
// frames are taken too slowly).
constexpr LONGLONG kSoundLead = VX_TIME_SECOND * 2 / 5;
constexpr LONGLONG kSoundKept = VX_TIME_SECOND;

bool AudioPropsValid(const VX_AUD_PROPS& p) {
  const LONG bits = p.nBitsPerSample;
  return p.nChannels >= 1 && p.nChannels <= 128 && p.nSamplesPerSec > 800 &&
         (bits == -32 || bits == 16 || bits == 20 || bits == 24 || bits == 32);
}

VX_AUD_PROPS DefaultAudioProps() { return VX_AUD_PROPS{2, 48000, 16, 0}; }

// What the library writes when there is no playback endpoint to take the format from.
VX_AUD_PROPS NoEndpointAudioProps() { return VX_AUD_PROPS{2, 48000, -32, 0}; }

}  // namespace

bool VxCefHandler::AudioBlockKept(const float* values, LONG count, double* percent) {
  LONG silent = 0;
  for (LONG i = 0; i < count; ++i)
    if (std::isnan(values[i]) || std::fabs(values[i]) <= kSmallestFloat) ++silent;
  const double share = count > 0 ? silent * 100.0 / count : 100.0;
  if (percent) *percent = share;
  return share < kSilentPercent;
}

void VxCefHandler::AudioThreadStart() {
  m_hAudioWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_bAudioRun.store(true);
  m_thAudio = CreateThread(nullptr, 0, AudioThread_Entry, this, 0, nullptr);
  if (!m_thAudio) m_bAudioRun.store(false);
}

void VxCefHandler::AudioThreadStop() {
  if (!m_thAudio) return;
  m_bAudioRun.store(false);
  SetEvent(m_hAudioWake);
  if (WaitForSingleObject(m_thAudio, kStopWaitMs) != WAIT_OBJECT_0)
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCefHandler::~VxCefHandler", u"The sound thread did not stop");
  CloseHandle(m_thAudio);
  m_thAudio = nullptr;
}

DWORD WINAPI VxCefHandler::AudioThread_Entry(LPVOID handler) {
  static_cast<VxCefHandler*>(handler)->RunThread();
  return 0;
}

bool VxCefHandler::AudioThreadRunning() { return m_thAudio && WaitForSingleObject(m_thAudio, 0) == WAIT_TIMEOUT; }

LONG VxCefHandler::AudioSamplesBuffered() {
  CAutoObj<VxAudioBuffer2> buffer = AudioBuffer();
  if (buffer.IsEmpty()) return -1;
  std::lock_guard lock(m_csAudio);
  return buffer.Peek()->SamplesGet();
}

bool VxCefHandler::AudioRunning() { return m_bAudioRun.load(); }

// Waits on the wake event; false when a stop was asked for.
bool VxCefHandler::AudioWait(DWORD ms) {
  WaitForSingleObject(m_hAudioWake, ms);
  return AudioRunning();
}

CAutoObj<VxAudioBuffer2> VxCefHandler::AudioBuffer() { return m_pCEFAudioBuffer; }

// The default playback endpoint's mix format. The sound never goes to the endpoint, so a machine
// without one still keeps the page's sound, in the format the library then writes.
void VxCefHandler::AudioFormatRead(VX_AUD_PROPS* props) {
  *props = DefaultAudioProps();
  CComPtr<IMMDeviceEnumerator> enumerator;
  CComPtr<IMMDevice> device;
  HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&enumerator));
  if (SUCCEEDED(hr)) hr = enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxAudioWASAPI::GetDefaultDevice",
                u"###Err### VxAudioWASAPI::GetDefaultDevice(%ws) - cpMMDeviceEnumerator->GetDefaultAudioEndpoint() "
                u"FAILED hr=%08X\n",
                u"PLAYBACK", static_cast<unsigned>(hr));
  CComPtr<IAudioClient> client;
  if (device) {
    hr = device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
    if (FAILED(hr))
      VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"RunThread:cpMMDevice->Activate() FAILED hr=%08X\n",
                  static_cast<unsigned>(hr));
  }
  if (!client) {
    *props = NoEndpointAudioProps();
    VX_TRACE_AT(kSource, eVxLL_Warning, kFunction,
                u"No audio device found. The page's sound is kept as 2 channels, 48000 Hz, float.");
    return;
  }
  WAVEFORMATEX* mix = nullptr;
  hr = client->GetMixFormat(&mix);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"RunThread:cpAudioClient->GetMixFormat() FAILED hr=%08X\n",
                static_cast<unsigned>(hr));
  } else if (const VX_AUD_PROPS read = AudPropsFromWaveFormat(mix); AudioPropsValid(read)) {
    *props = read;
  } else {
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction,
                u"RunThread:VxAudPropsFromWF() AUDIO NOT SPECIFIED (GetMixFormat() did not detected!)\n");
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, kFunction,
              u"VxCefHandler.RunThread  - audProps.nChannels:%d, audProps.nBitsPerSample:%d, "
              u"audProps.nSamplesPerSec:%d\n",
              static_cast<int>(props->nChannels), static_cast<int>(props->nBitsPerSample),
              static_cast<int>(props->nSamplesPerSec));
  client->Stop();
  CoTaskMemFree(mix);
}

// "CefZrID" of the browser object's tree, once written; empty after a stop request.
std::u16string VxCefHandler::AudioPipeIdWait() {
  for (;;) {
    XMLNodePtr props = PropsNode();
    CComBSTR id;
    if (!props.IsEmpty()) XMLParse::PropsGetStr(props, u"CefZrID", id);
    if (id.Length() > 0) return std::u16string(id.m_str);
    if (!AudioWait(kIdPollMs)) return {};
  }
}

// Waits until the library has made the pipe; false on a stop request.
bool VxCefHandler::AudioPipeWait(const std::u16string& name) {
  while (!WaitNamedPipeW(name.c_str(), kFirstPipePollMs)) {
    const DWORD error = GetLastError();
    if (!AudioRunning()) return false;
    if (error == ERROR_FILE_NOT_FOUND && !AudioWait(kFirstPipePollMs)) return false;
  }
  return true;
}

// Opens the pipe for reading, after a short wait for it when it is gone; invalid on failure.
HANDLE VxCefHandler::AudioPipeOpen(const std::u16string& name) {
  if (!WaitNamedPipeW(name.c_str(), kLostPipePollMs) && GetLastError() == ERROR_FILE_NOT_FOUND) {
    AudioWait(kLostPipePollMs);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A block of the pipe: its whole sample frames kept unless mostly silent, then the buffer trimmed
// to what is kept. The bytes used (a partial sample frame at the end waits for the next read).
DWORD VxCefHandler::AudioBlockTake(const BYTE* data, DWORD bytes) {
  CAutoObj<VxAudioBuffer2> buffer = AudioBuffer();
  if (buffer.IsEmpty()) return bytes;
  VX_AUD_PROPS props{};
  buffer.Peek()->FormatGet(&props);
  const LONG frames = AudBytesToBlocks(&props, static_cast<LONG>(bytes));
  if (frames <= 0) return 0;
  const auto used = static_cast<DWORD>(AudSamplesToBytes(&props, frames));
  // The test reads the first `frames` values as floats (the library writes floats); a block of
  // fewer floats than that is all read.
  double silence = 100.0;
  const bool kept = AudioBlockKept(reinterpret_cast<const float*>(data),
                                   std::min<LONG>(frames, static_cast<LONG>(used / sizeof(float))), &silence);
  VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"Silence on frame=%f", silence);
  if (!kept) return used;
  {
    std::lock_guard lock(m_csAudio);
    buffer.Peek()->PutAudio(&props, data, static_cast<LONG>(used));
  }
  AudioOverloadTrim();
  return used;
}

// The oldest sound beyond what is kept (two frames of the output last asked for at the least) goes.
void VxCefHandler::AudioOverloadTrim() {
  double rate;
  {
    std::lock_guard lock(m_csFrame);
    rate = m_avProps.vidProps.dblRate > 0 ? m_avProps.vidProps.dblRate : kDefaultRate;
  }
  CAutoObj<VxAudioBuffer2> buffer = AudioBuffer();
  if (buffer.IsEmpty()) return;
  VX_AUD_PROPS props{};
  buffer.Peek()->FormatGet(&props);
  const auto frameTime = static_cast<LONGLONG>(VX_TIME_SECOND / rate);
  const LONGLONG limit = std::max(2 * AudTimeToSamples(&props, frameTime), AudTimeToSamples(&props, kSoundKept));
  std::lock_guard lock(m_csAudio);
  const LONG excess = buffer.Peek()->SamplesGet() - static_cast<LONG>(limit);
  if (excess <= 0) return;
  VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"Fill audio buffer REMOVE OVERLOAD %d", static_cast<int>(excess));
  buffer.Peek()->RemoveAudio(excess);
}

void VxCefHandler::AudioBufferEmpty() {
  CAutoObj<VxAudioBuffer2> buffer = AudioBuffer();
  if (buffer.IsEmpty()) return;
  std::lock_guard lock(m_csAudio);
  buffer.Peek()->Clear(false);
  m_bSoundFlowing = false;
}

// The sound of one frame, from the front of the buffer, into the frame; silence of the frame's
// length while the buffer fills up to the lead again after it ran dry.
void VxCefHandler::AudioAttach(IQvFrame* frame) {
  CAutoObj<VxAudioBuffer2> buffer = AudioBuffer();
  if (buffer.IsEmpty() || !frame) return;
  std::lock_guard lock(m_csAudio);
  if (!m_bSoundFlowing) m_bSoundFlowing = buffer.Peek()->DurationGet() >= kSoundLead;
  if (!m_bSoundFlowing) {
    buffer.Peek()->FrameAudioGet(frame, nullptr, -1, false);
    AudioSilence(frame);
    return;
  }
  const LONG taken = buffer.Peek()->FrameAudioGet(frame, nullptr, -1, true);
  LONG samples = 0;
  VX_AV_PROPS av{};
  frame->QvAVPropsGet(&av, &samples);
  if (taken < samples) m_bSoundFlowing = false;
}

// The frame's sound made silent.
void VxCefHandler::AudioSilence(IQvFrame* frame) {
  LONG bytes = 0;
  LONGLONG address = 0;
  if (SUCCEEDED(frame->QvAudioGetBytes(&bytes, &address)) && address && bytes > 0)
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 0, static_cast<size_t>(bytes));
}

// The pipe's reading rounds until a stop request. A round reads only what the pipe holds, so that
// a stop never waits for the library to write.
void VxCefHandler::AudioPipeRead(const std::u16string& name) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  std::vector<BYTE> block(kReadBytes);
  DWORD carried = 0;  // the start of a sample frame the last read ended in
  while (AudioRunning()) {
    if (pipe == INVALID_HANDLE_VALUE) {
      pipe = AudioPipeOpen(name);
      if (pipe == INVALID_HANDLE_VALUE) {
        AudioWait(kOpenRetryMs);
        continue;
      }
    }
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) {
        CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
        carried = 0;
        VX_TRACE_AT(kSource, eVxLL_Trace, kFunction,
                    u"VxCefHandler Audio_thread() - ERROR_BROKEN_PIPE, try to reopen Pipe\n");
        AudioBufferEmpty();
      } else {
        AudioWait(kIdleReadMs);
      }
      continue;
    }
    if (available == 0) {
      AudioWait(kIdleReadMs);
      continue;
    }
    DWORD got = 0;
    const BOOL ok = ReadFile(pipe, block.data() + carried, std::min(available, kReadBytes - carried), &got, nullptr);
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"VxCefHandler.RunThread.while - ReadFile():cbRead:%d, bOk:%d\n",
                static_cast<int>(got), ok ? 1 : 0);
    if (got == 0) continue;
    const DWORD held = carried + got;
    const DWORD used = AudioBlockTake(block.data(), held);
    carried = held - used;
    if (carried > 0) std::memmove(block.data(), block.data() + used, carried);
  }
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
}

// The sound thread: the format, the pipe's name, then the reading rounds until a stop request.
void VxCefHandler::RunThread() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  timeBeginPeriod(1);
  m_pCEFAudioBuffer = CAutoObj<VxAudioBuffer2>(new VxAudioBuffer2);
  VX_AUD_PROPS props{};
  AudioFormatRead(&props);
  m_pCEFAudioBuffer.Peek()->FormatSet(&props);
  const std::u16string id = AudioPipeIdWait();
  const std::u16string name = kPipePrefix + id;
  if (!id.empty() && AudioPipeWait(name)) AudioPipeRead(name);
  CAutoObj<VxAudioBuffer2> gone;
  {
    std::lock_guard lock(m_csAudio);
    gone = m_pCEFAudioBuffer;
    m_pCEFAudioBuffer.Release();
  }
  timeEndPeriod(1);
  CoUninitialize();
}

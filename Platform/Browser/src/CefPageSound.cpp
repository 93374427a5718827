// The pages' sound for the host. WebKit hands the packets of every audio stream (interleaved at the
// page's rate in the stream's sample format: F32LE from Web Audio, the decoder's own from a media
// element, such as S16LE of a WAV file; one shared-memory descriptor a packet) to the one audio
// receiver of the process; they are converted with libswresample to the mix format of the default
// playback endpoint and written to the pipe "\\.\pipe\ZrPipe_I_" + "cef-zr-id" of the
// initialisation that asked for it ("cef-zr" "true", an identifier other than "-1"). Sound that no
// reader takes is dropped: the pipe never holds the page back.
#include <sys/stat.h>
#include <unistd.h>
#include <wpe/extensions/audio.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "CefInternal.h"
#include "audioclient.h"
#include "mmdeviceapi.h"
#include "objbase.h"
#include "win/pipe.h"
#include "windows.h"

namespace cefwpe {

namespace {

constexpr char16_t kPipePrefix[] = u"\\\\.\\pipe\\ZrPipe_I_";
constexpr size_t kQueueLimit = 64;  // blocks waiting for the reader (about 0.6 s of 10 ms packets)

// Where the sound goes: channels, rate and sample format of the playback endpoint's mix.
struct MixFormat {
  int channels = 2;
  int rate = 48000;
  AVSampleFormat format = AV_SAMPLE_FMT_FLT;
};

AVSampleFormat SampleFormatOf(const WAVEFORMATEX& wf) {
  bool isFloat = wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wf.cbSize >= 22)
    isFloat = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wf).SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  if (isFloat) return wf.wBitsPerSample == 32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_NONE;
  if (wf.wBitsPerSample == 16) return AV_SAMPLE_FMT_S16;
  if (wf.wBitsPerSample == 32) return AV_SAMPLE_FMT_S32;
  return AV_SAMPLE_FMT_NONE;
}

// The default playback endpoint's mix format; 2 channels, 48 kHz, float without one (the reader
// then knows no format either and plays nothing).
MixFormat DefaultMixFormat() {
  MixFormat mix;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IMMDeviceEnumerator* enumerator = nullptr;
  IMMDevice* device = nullptr;
  IAudioClient* client = nullptr;
  WAVEFORMATEX* wf = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                 reinterpret_cast<void**>(&enumerator))) &&
      SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device)) &&
      SUCCEEDED(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) &&
      SUCCEEDED(client->GetMixFormat(&wf)) && wf) {
    const AVSampleFormat format = SampleFormatOf(*wf);
    if (format != AV_SAMPLE_FMT_NONE && wf->nChannels > 0 && wf->nSamplesPerSec > 800)
      mix = MixFormat{wf->nChannels, static_cast<int>(wf->nSamplesPerSec), format};
  }
  CoTaskMemFree(wf);
  if (client) client->Release();
  if (device) device->Release();
  if (enumerator) enumerator->Release();
  if (SUCCEEDED(init)) CoUninitialize();
  return mix;
}

// One server instance of the pipe and its writer thread: it waits for the reader, writes the
// queued blocks and, when the reader goes, waits for the next one.
class SoundPipe {
 public:
  SoundPipe(std::u16string name, MixFormat mix) : m_name(std::move(name)), m_mix(mix) {
    m_pipe = CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
    if (m_pipe != INVALID_HANDLE_VALUE) m_thread = std::thread([this] { Run(); });
  }
  ~SoundPipe() {
    {
      std::lock_guard lock(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
      DisconnectNamedPipe(m_pipe);  // ends a write the reader holds up
      // Opening the pipe here ends a wait for a reader.
      HANDLE self = CreateFileW(m_name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      m_thread.join();
      if (self != INVALID_HANDLE_VALUE) CloseHandle(self);
    }
    if (m_pipe != INVALID_HANDLE_VALUE) CloseHandle(m_pipe);
  }
  const MixFormat& Mix() const { return m_mix; }
  // Queued for the reader; dropped while there is none, the oldest dropped when it lags.
  void Push(std::vector<uint8_t> block) {
    {
      std::lock_guard lock(m_lock);
      if (!m_connected || m_stop) return;
      if (m_queue.size() >= kQueueLimit) m_queue.pop_front();
      m_queue.push_back(std::move(block));
    }
    m_changed.notify_all();
  }

 private:
  // Ends on a stop request, and when the pipe can take no reader any more.
  void Run() {
    for (;;) {
      const bool connected = ConnectNamedPipe(m_pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
      {
        std::lock_guard lock(m_lock);
        if (m_stop || !connected) return;
        m_connected = true;
      }
      WriteUntilTheReaderGoes();
      DisconnectNamedPipe(m_pipe);
      std::lock_guard lock(m_lock);
      if (m_stop) return;
    }
  }
  void WriteUntilTheReaderGoes() {
    for (;;) {
      std::vector<uint8_t> block;
      {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_stop) return;
        block = std::move(m_queue.front());
        m_queue.pop_front();
      }
      DWORD put = 0;
      if (!WriteFile(m_pipe, block.data(), static_cast<DWORD>(block.size()), &put, nullptr)) break;
    }
    std::lock_guard lock(m_lock);
    m_connected = false;
    m_queue.clear();
  }

  const std::u16string m_name;
  const MixFormat m_mix;
  HANDLE m_pipe = INVALID_HANDLE_VALUE;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::vector<uint8_t>> m_queue;
  bool m_connected = false;
  bool m_stop = false;
};

// The receiver's state: the pipes of the initialisations that asked for sound (the first one
// gets it: the receiver does not tell which page a stream belongs to), a converter a stream, and
// the mix of the streams. A page's streams (media elements, Web Audio) play at once: each is
// converted to float at the pipe's rate and channels and added into the mix at its own position;
// the mix goes to the pipe as far as every stream still delivering has come.
struct SoundRouter {
  using Clock = std::chrono::steady_clock;
  struct Stream {
    SwrContext* swr = nullptr;
    int channels = 0;
    int sampleBytes = 4;   // of the stream's sample format
    MixFormat mix;         // the rate and channels the converter makes (float)
    int64_t at = -1;       // the mix position of its next sample frame; -1 before its first
    Clock::time_point last{};  // its last packet
  };
  std::mutex lock;
  std::vector<std::pair<const Instance*, std::shared_ptr<SoundPipe>>> pipes;
  std::map<uint32_t, Stream> streams;
  // A stream's last packet, released when its next one comes or the stream stops. The web process
  // sets a packet up after it has sent it; a release that reaches it before that is done makes it
  // crash. Its next packet is sent only after the last one is set up.
  std::map<uint32_t, wpe_audio_packet_export*> held;
  std::vector<float> pending;  // the mix not yet sent, interleaved
  int64_t base = 0;            // the mix position of pending's first sample frame
  int pendingChannels = 0;
};

constexpr auto kStreamStalled = std::chrono::milliseconds(200);  // a stream this long silent is not waited for
constexpr int64_t kMixHoldLimit = 48000 / 2;                     // sample frames held back at most

SoundRouter& Router() {
  static SoundRouter* router = new SoundRouter;  // the receiver may be called until the process ends
  return *router;
}

std::shared_ptr<SoundPipe> CurrentPipe() {
  SoundRouter& r = Router();
  std::lock_guard lock(r.lock);
  return r.pipes.empty() ? nullptr : r.pipes.front().second;
}

void StreamDrop(SoundRouter& r, uint32_t id) {
  if (auto it = r.streams.find(id); it != r.streams.end()) {
    swr_free(&it->second.swr);
    r.streams.erase(it);
  }
}

// Keeps `packet` as the stream's last one and releases the one before (all of them with null).
void PacketHold(uint32_t id, wpe_audio_packet_export* packet) {
  wpe_audio_packet_export* before = nullptr;
  {
    SoundRouter& r = Router();
    std::lock_guard lock(r.lock);
    wpe_audio_packet_export*& kept = r.held[id];
    before = std::exchange(kept, packet);
    if (!packet) r.held.erase(id);
  }
  if (before) wpe_audio_packet_export_release(before);
}

// The interleaved sample format a stream names (GStreamer's names); none for another one.
AVSampleFormat StreamSampleFormat(const char* name) {
  static const std::pair<const char*, AVSampleFormat> kFormats[] = {
      {"F32LE", AV_SAMPLE_FMT_FLT}, {"S16LE", AV_SAMPLE_FMT_S16}, {"S32LE", AV_SAMPLE_FMT_S32},
      {"F64LE", AV_SAMPLE_FMT_DBL}, {"U8", AV_SAMPLE_FMT_U8}};
  for (const auto& [text, format] : kFormats)
    if (name && std::strcmp(name, text) == 0) return format;
  return AV_SAMPLE_FMT_NONE;
}

void OnStart(void*, uint32_t id, int32_t channels, const char* layout, int32_t rate) {
  std::shared_ptr<SoundPipe> pipe = CurrentPipe();
  const MixFormat mix = pipe ? pipe->Mix() : MixFormat{};
  const AVSampleFormat format = StreamSampleFormat(layout);
  AVChannelLayout in{}, out{};
  av_channel_layout_default(&in, channels);
  av_channel_layout_default(&out, mix.channels);
  SwrContext* swr = nullptr;
  if (format == AV_SAMPLE_FMT_NONE ||
      swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, mix.rate, &in, format, rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0)
    swr_free(&swr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  SoundRouter& r = Router();
  std::lock_guard lock(r.lock);
  StreamDrop(r, id);
  // A packet still held under this identifier belongs to a page process that went without
  // stopping its stream: its export went with it, so it is forgotten, not released.
  r.held.erase(id);
  if (!swr) return;
  r.streams[id] = SoundRouter::Stream{swr, channels, av_get_bytes_per_sample(format), mix};
}

// The float mix in the pipe's sample format.
std::vector<uint8_t> MixBytes(const float* mix, size_t values, AVSampleFormat format) {
  std::vector<uint8_t> out(values * static_cast<size_t>(av_get_bytes_per_sample(format)));
  for (size_t i = 0; i < values; ++i) {
    const float v = std::clamp(mix[i], -1.0f, 1.0f);
    if (format == AV_SAMPLE_FMT_S16) {
      const auto s = static_cast<int16_t>(std::lrint(v * 32767.0f));
      std::memcpy(&out[i * 2], &s, 2);
    } else if (format == AV_SAMPLE_FMT_S32) {
      const auto s = static_cast<int32_t>(std::llrint(static_cast<double>(v) * 2147483647.0));
      std::memcpy(&out[i * 4], &s, 4);
    } else {
      std::memcpy(&out[i * 4], &mix[i], 4);
    }
  }
  return out;
}

// Adds a stream's converted sample frames into the mix at the stream's position (the current
// start of the mix for a new stream or one that fell behind).
void MixAdd(SoundRouter& r, SoundRouter::Stream& stream, const float* samples, int frames, int channels) {
  if (r.pendingChannels != channels) {
    r.base += static_cast<int64_t>(r.pending.size()) / std::max(r.pendingChannels, 1);
    r.pending.clear();
    r.pendingChannels = channels;
  }
  if (stream.at < r.base) stream.at = r.base;
  const size_t offset = static_cast<size_t>(stream.at - r.base) * channels;
  const size_t values = static_cast<size_t>(frames) * channels;
  if (r.pending.size() < offset + values) r.pending.resize(offset + values, 0.0f);
  for (size_t i = 0; i < values; ++i) r.pending[offset + i] += samples[i];
  stream.at += frames;
  stream.last = SoundRouter::Clock::now();
}

// The mix up to where every stream still delivering has come (all of it when none is), and what
// is held back beyond the limit: taken out of the pending mix, in the pipe's format.
std::vector<uint8_t> MixTake(SoundRouter& r, AVSampleFormat format) {
  const int channels = std::max(r.pendingChannels, 1);
  const int64_t end = r.base + static_cast<int64_t>(r.pending.size()) / channels;
  const auto now = SoundRouter::Clock::now();
  int64_t ready = end;
  for (const auto& [id, stream] : r.streams)
    if (stream.at >= 0 && now - stream.last < kStreamStalled) ready = std::min(ready, std::max(stream.at, r.base));
  ready = std::max(ready, end - kMixHoldLimit);
  const size_t values = static_cast<size_t>(ready - r.base) * channels;
  if (values == 0) return {};
  std::vector<uint8_t> out = MixBytes(r.pending.data(), values, format);
  r.pending.erase(r.pending.begin(), r.pending.begin() + static_cast<std::ptrdiff_t>(values));
  r.base = ready;
  return out;
}

// A packet: `bytes` in the stream's format in the descriptor, converted, mixed and sent on for the
// reader. The descriptor stays the back-end's, which closes it once this returns: a close here
// would free its number for another thread's next descriptor, which the back-end then closed.
void OnPacket(void*, wpe_audio_packet_export* packet, uint32_t id, int32_t fd, uint32_t bytes) {
  std::vector<uint8_t> in(bytes);
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(bytes)) in.resize(static_cast<size_t>(st.st_size));
  const ssize_t got = pread(fd, in.data(), in.size(), 0);
  PacketHold(id, packet);
  std::shared_ptr<SoundPipe> pipe = CurrentPipe();
  if (!pipe || got <= 0) return;
  std::vector<uint8_t> out;
  {
    SoundRouter& r = Router();
    std::lock_guard lock(r.lock);
    auto it = r.streams.find(id);
    if (it == r.streams.end()) return;
    SoundRouter::Stream& stream = it->second;
    const MixFormat& wanted = pipe->Mix();
    if (stream.mix.channels != wanted.channels || stream.mix.rate != wanted.rate) return;
    const int frames = static_cast<int>(got / (static_cast<ssize_t>(stream.channels) * stream.sampleBytes));
    const int room = swr_get_out_samples(stream.swr, frames);
    if (frames <= 0 || room <= 0) return;
    std::vector<float> converted(static_cast<size_t>(room) * wanted.channels);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(converted.data())};
    const uint8_t* inPlanes[1] = {in.data()};
    const int made = swr_convert(stream.swr, outPlanes, room, inPlanes, frames);
    if (made <= 0) return;
    MixAdd(r, stream, converted.data(), made, wanted.channels);
    out = MixTake(r, wanted.format);
  }
  if (!out.empty()) pipe->Push(std::move(out));
}

void OnStop(void*, uint32_t id) {
  {
    SoundRouter& r = Router();
    std::lock_guard lock(r.lock);
    StreamDrop(r, id);
  }
  PacketHold(id, nullptr);
}

void OnPauseOrResume(void*, uint32_t) {}

}  // namespace

void SoundReceiverRegister() {
  static const wpe_audio_receiver receiver = {&OnStart, &OnPacket, &OnStop, &OnPauseOrResume, &OnPauseOrResume};
  wpe_audio_register_receiver(&receiver, nullptr);
}

void SoundAttach(const Instance& inst, const CefCommandLine& commandLine) {
  if (commandLine.GetSwitchValue("cef-zr").ToString() != "true") return;
  const std::u16string id = commandLine.GetSwitchValue("cef-zr-id").ToU16String();
  if (id.empty() || id == u"-1") return;
  auto pipe = std::make_shared<SoundPipe>(kPipePrefix + id, DefaultMixFormat());
  SoundRouter& r = Router();
  std::lock_guard lock(r.lock);
  r.pipes.emplace_back(&inst, std::move(pipe));
}

void SoundDetach(const Instance& inst) {
  std::shared_ptr<SoundPipe> gone;  // stopped outside the lock: its writer may wait for it
  {
    SoundRouter& r = Router();
    std::lock_guard lock(r.lock);
    auto it = std::find_if(r.pipes.begin(), r.pipes.end(), [&](const auto& p) { return p.first == &inst; });
    if (it == r.pipes.end()) return;
    gone = std::move(it->second);
    r.pipes.erase(it);
  }
}

}  // namespace cefwpe

#include "src/devices/sdl/sdl3_audio.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <SDL2/SDL.h>

namespace nvkit::sdl3 {

// A borrowed buffer of a no-copy put: `done` bytes of it have been copied out.
struct BorrowedBuffer {
  const uint8_t* data = nullptr;
  int length = 0;
  int done = 0;
  SDL_AudioStreamDataCompleteCallback complete = nullptr;
  void* userdata = nullptr;
};

struct SDL_AudioStream {
  ::SDL_AudioDeviceID device = 0;
  SDL_AudioSpec source;
  SDL_AudioSpec target;
  uint8_t silence = 0;
  ::SDL_AudioStream* convert = nullptr;  // only when the two sides differ
  SDL_AudioStreamCallback callback = nullptr;
  void* userdata = nullptr;
  std::mutex mutex;
  std::deque<BorrowedBuffer> queue;
  int64_t queued_bytes = 0;  // not yet copied out
};

namespace {

// A device the adapter gave an id: one SDL2 listed by index, or one opened by SDL_OpenAudioDevice.
struct DeviceEntry {
  bool recording = false;
  std::string name;  // empty for the default device
  int index = -1;    // SDL2's index at the last listing; -1 for an opened device
  ::SDL_AudioDeviceID opened = 0;  // SDL2's id when it was opened
  SDL_AudioSpec obtained;
};

// f32 stereo at 48 kHz: what SDL3 reports for a device that tells no format.
constexpr SDL_AudioSpec kFallbackSpec{SDL_AUDIO_F32LE, 2, 48000};
constexpr int kDeviceSamples = 1024;

std::mutex& DevicesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<SDL_AudioDeviceID, DeviceEntry>& Devices() {
  static std::map<SDL_AudioDeviceID, DeviceEntry> devices;
  return devices;
}

// The next free id: never 0 and never one of the two default ids.
SDL_AudioDeviceID NextId() {
  static SDL_AudioDeviceID next = 1;
  SDL_AudioDeviceID id = next++;
  if (next >= SDL_AUDIO_DEVICE_DEFAULT_RECORDING) next = 1;
  return id;
}

bool IsDefault(SDL_AudioDeviceID id) {
  return id == SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK || id == SDL_AUDIO_DEVICE_DEFAULT_RECORDING;
}

// The four formats carry the same values in both versions.
bool IsKnownFormat(uint32_t format) {
  return format == SDL_AUDIO_U8 || format == SDL_AUDIO_S16LE || format == SDL_AUDIO_S32LE || format == SDL_AUDIO_F32LE;
}

int FrameBytes(const SDL_AudioSpec& spec) { return static_cast<int>((spec.format & 0xFFu) / 8u) * spec.channels; }

SDL_AudioSpec FromSdl2(const ::SDL_AudioSpec& spec) {
  return {static_cast<SDL_AudioFormat>(spec.format), spec.channels, spec.freq};
}

// SDL2's answer when it tells a format, else the fallback.
SDL_AudioSpec KnownOrFallback(bool told, const ::SDL_AudioSpec& spec) {
  return told && IsKnownFormat(spec.format) && spec.channels > 0 && spec.freq > 0 ? FromSdl2(spec) : kFallbackSpec;
}

SDL_AudioDeviceID* ListDevices(bool recording, int* count) {
  const int found = ::SDL_GetNumAudioDevices(recording ? 1 : 0);
  if (count) *count = 0;
  if (found <= 0) return nullptr;
  std::lock_guard lock(DevicesMutex());
  std::vector<SDL_AudioDeviceID> ids;
  for (int index = 0; index < found; ++index) {
    const char* name = ::SDL_GetAudioDeviceName(index, recording ? 1 : 0);
    if (!name) continue;
    auto known = std::find_if(Devices().begin(), Devices().end(), [&](const auto& item) {
      const DeviceEntry& entry = item.second;
      return entry.opened == 0 && entry.recording == recording && entry.name == name && entry.index == index;
    });
    if (known == Devices().end()) known = Devices().emplace(NextId(), DeviceEntry{recording, name, index, 0, {}}).first;
    ids.push_back(known->first);
  }
  auto* array = static_cast<SDL_AudioDeviceID*>(::SDL_malloc(sizeof(SDL_AudioDeviceID) * (ids.size() + 1)));
  if (!array) return nullptr;
  std::copy(ids.begin(), ids.end(), array);
  array[ids.size()] = 0;
  if (count) *count = static_cast<int>(ids.size());
  return array;
}

// The entry of a listed or opened id; the default ids have a nameless entry made here.
bool FindDevice(SDL_AudioDeviceID id, DeviceEntry* out) {
  if (IsDefault(id)) {
    *out = DeviceEntry{id == SDL_AUDIO_DEVICE_DEFAULT_RECORDING, {}, -1, 0, {}};
    return true;
  }
  std::lock_guard lock(DevicesMutex());
  const auto found = Devices().find(id);
  if (found == Devices().end()) return false;
  *out = found->second;
  return true;
}

bool InvalidDevice() {
  ::SDL_SetError("Invalid audio device instance ID");
  return false;
}

bool InvalidStream() {
  ::SDL_SetError("Parameter 'stream' is invalid");
  return false;
}

SDL_AudioSpec DeviceSpec(const DeviceEntry& entry) {
  if (entry.opened != 0) return entry.obtained;
  ::SDL_AudioSpec spec{};
  if (entry.index < 0) {
    char* name = nullptr;
    const bool told = ::SDL_GetDefaultAudioInfo(&name, &spec, entry.recording ? 1 : 0) == 0;
    ::SDL_free(name);
    return KnownOrFallback(told, spec);
  }
  return KnownOrFallback(::SDL_GetAudioDeviceSpec(entry.index, entry.recording ? 1 : 0, &spec) == 0, spec);
}

// The wish over the device's format: fields left 0 take the device's.
::SDL_AudioSpec DesiredSpec(const DeviceEntry& entry, const SDL_AudioSpec* wish) {
  SDL_AudioSpec spec = DeviceSpec(entry);
  if (wish && wish->format != 0) spec.format = wish->format;
  if (wish && wish->channels > 0) spec.channels = wish->channels;
  if (wish && wish->freq > 0) spec.freq = wish->freq;
  ::SDL_AudioSpec desired{};
  desired.format = static_cast<::SDL_AudioFormat>(spec.format);
  desired.channels = static_cast<Uint8>(spec.channels);
  desired.freq = spec.freq;
  desired.samples = kDeviceSamples;
  return desired;
}

// Opens the entry's device in SDL2, paused; 0 on failure (SDL2 has set the error).
::SDL_AudioDeviceID OpenSdl2(const DeviceEntry& entry, const ::SDL_AudioSpec& desired, ::SDL_AudioSpec* obtained) {
  const char* name = entry.name.empty() ? nullptr : entry.name.c_str();
  return ::SDL_OpenAudioDevice(name, entry.recording ? 1 : 0, &desired, obtained, SDL_AUDIO_ALLOW_ANY_CHANGE);
}

// Source bytes that give `deviceBytes` on the device side.
int64_t SourceBytesFor(const SDL_AudioStream& stream, int deviceBytes) {
  const int targetFrame = FrameBytes(stream.target);
  if (targetFrame <= 0 || stream.target.freq <= 0) return 0;
  const int64_t frames = deviceBytes / targetFrame;
  const int64_t sourceFrames = (frames * stream.source.freq + stream.target.freq - 1) / stream.target.freq;
  return sourceFrames * FrameBytes(stream.source);
}

// Copies at most `length` queued bytes to `out` (or into the converter when `out` is null); the
// wholly copied buffers move to `finished`. The caller holds the stream's mutex.
int TakeQueued(SDL_AudioStream& stream, uint8_t* out, int length, std::vector<BorrowedBuffer>& finished) {
  int copied = 0;
  while (copied < length && !stream.queue.empty()) {
    BorrowedBuffer& front = stream.queue.front();
    const int part = std::min(length - copied, front.length - front.done);
    if (out)
      std::memcpy(out + copied, front.data + front.done, static_cast<size_t>(part));
    else
      ::SDL_AudioStreamPut(stream.convert, front.data + front.done, part);
    front.done += part;
    copied += part;
    stream.queued_bytes -= part;
    if (front.done == front.length) {
      finished.push_back(front);
      stream.queue.pop_front();
    }
  }
  return copied;
}

// Fills SDL2's buffer from the queue, through the converter when there is one.
int FillDevice(SDL_AudioStream& stream, uint8_t* out, int length, std::vector<BorrowedBuffer>& finished) {
  std::lock_guard lock(stream.mutex);
  if (!stream.convert) return TakeQueued(stream, out, length, finished);
  while (::SDL_AudioStreamAvailable(stream.convert) < length && !stream.queue.empty())
    TakeQueued(stream, nullptr, stream.queue.front().length - stream.queue.front().done, finished);
  if (stream.queue.empty()) ::SDL_AudioStreamFlush(stream.convert);
  return std::max(0, ::SDL_AudioStreamGet(stream.convert, out, length));
}

void Complete(const std::vector<BorrowedBuffer>& finished) {
  for (const BorrowedBuffer& buffer : finished)
    if (buffer.complete) buffer.complete(buffer.userdata, buffer.data, buffer.length);
}

// SDL2's device callback: asks the stream callback for what the queue lacks, then copies out.
void SDLCALL DeviceCallback(void* userdata, Uint8* out, int length) {
  auto& stream = *static_cast<SDL_AudioStream*>(userdata);
  const int64_t needed = SourceBytesFor(stream, length);
  int64_t held = 0;
  {
    std::lock_guard lock(stream.mutex);
    held = stream.queued_bytes;
    if (stream.convert) held += SourceBytesFor(stream, ::SDL_AudioStreamAvailable(stream.convert));
  }
  if (stream.callback && needed > held)
    stream.callback(stream.userdata, &stream, static_cast<int>(needed - held), static_cast<int>(needed));
  std::vector<BorrowedBuffer> finished;
  const int filled = FillDevice(stream, out, length, finished);
  if (filled < length) std::memset(out + filled, stream.silence, static_cast<size_t>(length - filled));
  Complete(finished);
}

}  // namespace

bool SDL_InitSubSystem(uint32_t flags) { return ::SDL_InitSubSystem(flags) == 0; }
void SDL_QuitSubSystem(uint32_t flags) { ::SDL_QuitSubSystem(flags); }
uint32_t SDL_WasInit(uint32_t flags) { return ::SDL_WasInit(flags); }
void SDL_Quit() { ::SDL_Quit(); }
const char* SDL_GetError() { return ::SDL_GetError(); }
void SDL_free(void* memory) { ::SDL_free(memory); }

SDL_AudioDeviceID* SDL_GetAudioPlaybackDevices(int* count) { return ListDevices(false, count); }
SDL_AudioDeviceID* SDL_GetAudioRecordingDevices(int* count) { return ListDevices(true, count); }

const char* SDL_GetAudioDeviceName(SDL_AudioDeviceID devid) {
  DeviceEntry entry;
  if (!FindDevice(devid, &entry) || entry.index < 0) {
    InvalidDevice();
    return nullptr;
  }
  return ::SDL_GetAudioDeviceName(entry.index, entry.recording ? 1 : 0);
}

bool SDL_GetAudioDeviceFormat(SDL_AudioDeviceID devid, SDL_AudioSpec* spec, int* sample_frames) {
  DeviceEntry entry;
  if (!FindDevice(devid, &entry)) return InvalidDevice();
  if (spec) *spec = DeviceSpec(entry);
  if (sample_frames) *sample_frames = kDeviceSamples;
  return true;
}

SDL_AudioDeviceID SDL_OpenAudioDevice(SDL_AudioDeviceID devid, const SDL_AudioSpec* spec) {
  DeviceEntry entry;
  if (!FindDevice(devid, &entry)) {
    InvalidDevice();
    return 0;
  }
  ::SDL_AudioSpec obtained{};
  const ::SDL_AudioDeviceID opened = OpenSdl2(entry, DesiredSpec(entry, spec), &obtained);
  if (opened == 0) return 0;
  // SDL2 plays a paused device's silence (the disk driver writes it) and refuses a second open of
  // a driver's only device, which a stream on this device needs: the device is kept as SDL3's
  // logical device is, a record of the format SDL2 gave.
  ::SDL_CloseAudioDevice(opened);
  entry.index = -1;
  entry.opened = opened;
  entry.obtained = FromSdl2(obtained);
  std::lock_guard lock(DevicesMutex());
  const SDL_AudioDeviceID id = NextId();
  Devices().emplace(id, entry);
  return id;
}

void SDL_CloseAudioDevice(SDL_AudioDeviceID devid) {
  std::lock_guard lock(DevicesMutex());
  const auto found = Devices().find(devid);
  if (found != Devices().end() && found->second.opened != 0) Devices().erase(found);
}

SDL_AudioStream* SDL_OpenAudioDeviceStream(SDL_AudioDeviceID devid, const SDL_AudioSpec* spec,
                                           SDL_AudioStreamCallback callback, void* userdata) {
  DeviceEntry entry;
  if (!FindDevice(devid, &entry)) {
    InvalidDevice();
    return nullptr;
  }
  auto* stream = new SDL_AudioStream;
  stream->callback = callback;
  stream->userdata = userdata;
  // The device side is the device's own format, as in SDL3; the wish is the source side only.
  ::SDL_AudioSpec desired = DesiredSpec(entry, nullptr);
  desired.callback = DeviceCallback;
  desired.userdata = stream;
  ::SDL_AudioSpec obtained{};
  stream->device = OpenSdl2(entry, desired, &obtained);
  if (stream->device == 0) {
    delete stream;
    return nullptr;
  }
  stream->target = FromSdl2(obtained);
  stream->silence = obtained.silence;
  stream->source = spec && spec->format != 0 ? *spec : stream->target;
  if (stream->source.channels <= 0) stream->source.channels = stream->target.channels;
  if (stream->source.freq <= 0) stream->source.freq = stream->target.freq;
  const SDL_AudioSpec& from = stream->source;
  const SDL_AudioSpec& to = stream->target;
  if (std::tie(from.format, from.channels, from.freq) != std::tie(to.format, to.channels, to.freq)) {
    stream->convert = ::SDL_NewAudioStream(static_cast<::SDL_AudioFormat>(from.format), static_cast<Uint8>(from.channels),
                                           from.freq, obtained.format, obtained.channels, obtained.freq);
    if (!stream->convert) {
      ::SDL_CloseAudioDevice(stream->device);
      delete stream;
      return nullptr;
    }
  }
  return stream;
}

bool SDL_GetAudioStreamFormat(SDL_AudioStream* stream, SDL_AudioSpec* src_spec, SDL_AudioSpec* dst_spec) {
  if (!stream) return InvalidStream();
  if (src_spec) *src_spec = stream->source;
  if (dst_spec) *dst_spec = stream->target;
  return true;
}

bool SDL_ResumeAudioStreamDevice(SDL_AudioStream* stream) {
  if (!stream) return InvalidStream();
  ::SDL_PauseAudioDevice(stream->device, 0);
  return true;
}

bool SDL_PauseAudioStreamDevice(SDL_AudioStream* stream) {
  if (!stream) return InvalidStream();
  ::SDL_PauseAudioDevice(stream->device, 1);
  return true;
}

bool SDL_PutAudioStreamDataNoCopy(SDL_AudioStream* stream, const void* buf, int len,
                                  SDL_AudioStreamDataCompleteCallback callback, void* userdata) {
  if (!stream || !buf || len <= 0) {
    ::SDL_SetError("Parameter is invalid");
    return false;
  }
  std::lock_guard lock(stream->mutex);
  stream->queue.push_back({static_cast<const uint8_t*>(buf), len, 0, callback, userdata});
  stream->queued_bytes += len;
  return true;
}

void SDL_DestroyAudioStream(SDL_AudioStream* stream) {
  if (!stream) return;
  ::SDL_CloseAudioDevice(stream->device);  // the device's thread has ended when this returns
  if (stream->convert) ::SDL_FreeAudioStream(stream->convert);
  std::vector<BorrowedBuffer> rest(stream->queue.begin(), stream->queue.end());
  stream->queue.clear();
  Complete(rest);
  delete stream;
}

}  // namespace nvkit::sdl3

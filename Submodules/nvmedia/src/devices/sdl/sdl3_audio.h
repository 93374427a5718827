// The SDL3 audio calls, types and constants the device layer uses, offered over SDL2 (Debian 12
// ships no SDL3). The names are SDL3's, in a namespace of their own because SDL2 declares some of
// them with other signatures. Devices are known by ids the adapter gives them (never 0 or the two
// default ids); a device stream is an SDL2 device driven by the adapter's callback, with an SDL2
// audio stream in between when the stream's source side differs from the device side. Buffers
// put without copy are borrowed until the callback has copied them out, then handed back through
// their completion callback (the rest when the stream is destroyed).
#pragma once
#include <cstdint>

namespace nvkit::sdl3 {

using SDL_AudioDeviceID = uint32_t;
using SDL_AudioFormat = uint32_t;

constexpr uint32_t SDL_INIT_AUDIO = 0x00000010u;

constexpr SDL_AudioFormat SDL_AUDIO_U8 = 0x0008;
constexpr SDL_AudioFormat SDL_AUDIO_S16LE = 0x8010;
constexpr SDL_AudioFormat SDL_AUDIO_S32LE = 0x8020;
constexpr SDL_AudioFormat SDL_AUDIO_F32LE = 0x8120;

constexpr SDL_AudioDeviceID SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK = 0xFFFFFFFFu;
constexpr SDL_AudioDeviceID SDL_AUDIO_DEVICE_DEFAULT_RECORDING = 0xFFFFFFFEu;

struct SDL_AudioSpec {
  SDL_AudioFormat format = 0;
  int channels = 0;
  int freq = 0;
};

struct SDL_AudioStream;

using SDL_AudioStreamCallback = void (*)(void* userdata, SDL_AudioStream* stream, int additional_amount,
                                         int total_amount);
using SDL_AudioStreamDataCompleteCallback = void (*)(void* userdata, const void* buf, int buflen);

bool SDL_InitSubSystem(uint32_t flags);
void SDL_QuitSubSystem(uint32_t flags);
uint32_t SDL_WasInit(uint32_t flags);
void SDL_Quit();
const char* SDL_GetError();
void SDL_free(void* memory);

// Arrays of ids freed with SDL_free; null (and a count of 0) when SDL lists nothing.
SDL_AudioDeviceID* SDL_GetAudioPlaybackDevices(int* count);
SDL_AudioDeviceID* SDL_GetAudioRecordingDevices(int* count);
const char* SDL_GetAudioDeviceName(SDL_AudioDeviceID devid);
// The device's format; f32 stereo 48 kHz where SDL2 cannot tell. `sample_frames` may be null.
bool SDL_GetAudioDeviceFormat(SDL_AudioDeviceID devid, SDL_AudioSpec* spec, int* sample_frames);

// A device opened on a listed or default device; `spec` (may be null) is a wish. SDL2 opens it
// once, paused, to tell its format; the id then stands for that format until closed.
SDL_AudioDeviceID SDL_OpenAudioDevice(SDL_AudioDeviceID devid, const SDL_AudioSpec* spec);
void SDL_CloseAudioDevice(SDL_AudioDeviceID devid);

// A paused device with one stream whose source side is `spec` (the device's format when null).
SDL_AudioStream* SDL_OpenAudioDeviceStream(SDL_AudioDeviceID devid, const SDL_AudioSpec* spec,
                                           SDL_AudioStreamCallback callback, void* userdata);
bool SDL_GetAudioStreamFormat(SDL_AudioStream* stream, SDL_AudioSpec* src_spec, SDL_AudioSpec* dst_spec);
bool SDL_ResumeAudioStreamDevice(SDL_AudioStream* stream);
bool SDL_PauseAudioStreamDevice(SDL_AudioStream* stream);
bool SDL_PutAudioStreamDataNoCopy(SDL_AudioStream* stream, const void* buf, int len,
                                  SDL_AudioStreamDataCompleteCallback callback, void* userdata);
void SDL_DestroyAudioStream(SDL_AudioStream* stream);

}  // namespace nvkit::sdl3

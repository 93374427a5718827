// Conversions between SDL audio specs and the framework's audio format, and the look-up of an SDL
// device id by its name.
#pragma once
#include <string>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/Format.h"
#include "src/devices/sdl/sdl3_audio.h"

namespace nvkit::impl {

enum class SdlDirection { kPlayback, kRecording };

// "u8", "s16", "s32" or "flt" with the SDL audio spec's channels and rate; WrongFormat for other SDL formats.
nvbase::NvResult<NvAudioFormat> SdlAudioSpecToNvFormatA(const sdl3::SDL_AudioSpec& spec);
// The packed or planar name's interleaved SDL format (0 for any other name), channels and rate.
sdl3::SDL_AudioSpec NvAudioFormatToSdlAudioSpec(const NvAudioFormat& format);

// The default name of the direction (exactly) gives SDL's default id; any other name is matched
// against SDL's current list ignoring ASCII case. DeviceNotFound without a match.
nvbase::NvResult<sdl3::SDL_AudioDeviceID> FindDeviceIdByName(const std::string& name, SdlDirection direction);
nvbase::NvResult<sdl3::SDL_AudioDeviceID> FindPlaybackDeviceIdByName(const std::string& name);
nvbase::NvResult<sdl3::SDL_AudioDeviceID> FindRecordingDeviceIdByName(const std::string& name);

}  // namespace nvkit::impl

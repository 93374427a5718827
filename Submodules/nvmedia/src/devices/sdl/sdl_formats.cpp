/*
 * Translates sample formats through one table read in both directions, and resolves device names
 * to the ids that the controller and renderer open. The two conversions are not exact inverses:
 * "s16p" becomes SDL_AUDIO_S16LE, which comes back as "s16", because SDL specs here stand for
 * interleaved data.
 */
#include "src/devices/sdl/sdl_formats.h"

#include <array>

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Utils.h"

namespace nvkit::impl {
namespace {

struct FormatRow {
  sdl3::SDL_AudioFormat sdl;
  const char* packed;
  const char* planar;
};

// Each SDL format appears once and no name appears twice, so the order of rows does not affect
// either conversion.
constexpr std::array<FormatRow, 4> kFormatRows{{
    {sdl3::SDL_AUDIO_U8, "u8", "u8p"},
    {sdl3::SDL_AUDIO_S16LE, "s16", "s16p"},
    {sdl3::SDL_AUDIO_S32LE, "s32", "s32p"},
    {sdl3::SDL_AUDIO_F32LE, "flt", "fltp"},
}};

}  // namespace

nvbase::NvResult<NvAudioFormat> SdlAudioSpecToNvFormatA(const sdl3::SDL_AudioSpec& spec) {
  for (const FormatRow& row : kFormatRows) {
    if (row.sdl != spec.format) continue;
    NvAudioFormat format;
    format.sample_format = row.packed;
    format.channels = spec.channels;
    format.sample_rate = spec.freq;
    return format;
  }
  return make_error_code(NvError::WrongFormat);
}

sdl3::SDL_AudioSpec NvAudioFormatToSdlAudioSpec(const NvAudioFormat& format) {
  // Format 0 remains when no row matches; SdlAudioRenderer::Init takes that as having no wish.
  sdl3::SDL_AudioSpec spec{0, format.channels, format.sample_rate};
  for (const FormatRow& row : kFormatRows)
    if (format.sample_format == row.packed || format.sample_format == row.planar) spec.format = row.sdl;
  return spec;
}

nvbase::NvResult<sdl3::SDL_AudioDeviceID> FindDeviceIdByName(const std::string& name, SdlDirection direction) {
  const bool playback = direction == SdlDirection::kPlayback;
  // A default name is answered without asking SDL for its list. The comparison is case-sensitive,
  // so "Default_Playback" goes on to the search below.
  if (name == (playback ? "default_playback" : "default_recording"))
    return playback ? sdl3::SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK : sdl3::SDL_AUDIO_DEVICE_DEFAULT_RECORDING;
  int count = 0;
  sdl3::SDL_AudioDeviceID* ids =
      playback ? sdl3::SDL_GetAudioPlaybackDevices(&count) : sdl3::SDL_GetAudioRecordingDevices(&count);
  sdl3::SDL_AudioDeviceID found = 0;
  // The search stops at the first match: of two devices with the same name, the one listed first
  // is found. A null array skips the loop, and a device without a name is passed over.
  for (int i = 0; ids && i < count && found == 0; ++i) {
    const char* candidate = sdl3::SDL_GetAudioDeviceName(ids[i]);
    if (candidate && nvutils::str_is_same(candidate, name, true)) found = ids[i];
  }
  // The matching id has been copied into `found`, so the array can go before either return.
  sdl3::SDL_free(ids);
  if (found == 0) return make_error_code(NvError::DeviceNotFound);
  return found;
}

nvbase::NvResult<sdl3::SDL_AudioDeviceID> FindPlaybackDeviceIdByName(const std::string& name) {
  return FindDeviceIdByName(name, SdlDirection::kPlayback);
}

nvbase::NvResult<sdl3::SDL_AudioDeviceID> FindRecordingDeviceIdByName(const std::string& name) {
  return FindDeviceIdByName(name, SdlDirection::kRecording);
}

}  // namespace nvkit::impl

/*
 * Builds the device list afresh on each DevicesList call, keeping nothing between calls.
 * AddDirection_ fetches the ids of one direction and passes them one by one through
 * AddDeviceToList_ to Entry_, which attaches a format where GetFormatForDevice_ finds one. A
 * failure costs as little as possible: a missing format leaves the entry without formats, a
 * missing name drops one device, and an empty direction does not stop the other.
 */
#include "src/devices/sdl/sdl_device_enumerator.h"

#include "src/devices/sdl/sdl_formats.h"

namespace nvkit::impl {
namespace {

constexpr const char* kSource = "devices/sdl/sdl_device_enumerator";

// The kind is a set of bits; SDLDeviceController::DeviceOpen tests kAudio and kOutput in it to
// accept the config and choose the direction.
int32_t KindOf(bool recording) {
  return DeviceKind::kAudio | (recording ? DeviceKind::kInput : DeviceKind::kOutput);
}

}  // namespace

std::vector<DeviceInfo> SDLDeviceEnumerator::DevicesList() {
  std::vector<DeviceInfo> list;
  // The SdlInit base reports no failure to its owner, so SDL itself is asked whether audio is
  // running; if not, the list is empty.
  if (sdl3::SDL_WasInit(sdl3::SDL_INIT_AUDIO) != sdl3::SDL_INIT_AUDIO) return list;
  AddDirection_(list, false);
  AddDirection_(list, true);
  return list;
}

// One direction's default entry and devices, or the failure line when SDL lists none.
void SDLDeviceEnumerator::AddDirection_(std::vector<DeviceInfo>& list, bool recording) {
  int count = 0;
  sdl3::SDL_AudioDeviceID* ids =
      recording ? sdl3::SDL_GetAudioRecordingDevices(&count) : sdl3::SDL_GetAudioPlaybackDevices(&count);
  if (ids && count > 0) {
    // These two names must stay equal to the ones FindDeviceIdByName compares, or a listed default
    // entry could no longer be opened by its name.
    list.push_back(Entry_(recording ? "default_recording" : "default_playback",
                          recording ? sdl3::SDL_AUDIO_DEVICE_DEFAULT_RECORDING : sdl3::SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK,
                          recording));
    for (int i = 0; i < count; ++i) AddDeviceToList_(ids[i], list, recording);
  } else {
    SdlLog(2, __LINE__, kSource, "nvkit::impl::SDLDeviceEnumerator::DevicesList",
           recording ? "::SDL_GetAudioRecordingDevices FAILED err=%s" : "::SDL_GetAudioPlaybackDevices FAILED err=%s",
           sdl3::SDL_GetError());
  }
  // The id array belongs to this function; both branches end up here to release it.
  sdl3::SDL_free(ids);
}

DeviceInfo SDLDeviceEnumerator::Entry_(std::string name, sdl3::SDL_AudioDeviceID id, bool recording) {
  DeviceInfo entry{"sdl", std::move(name), KindOf(recording), {}, {}};
  NvAudioFormat audio;
  if (GetFormatForDevice_(audio, id)) entry.formats.push_back(NvFormat::FromAudio(&audio));
  return entry;
}

void SDLDeviceEnumerator::AddDeviceToList_(sdl3::SDL_AudioDeviceID id, std::vector<DeviceInfo>& list,
                                           bool recording) {
  const char* name = sdl3::SDL_GetAudioDeviceName(id);
  if (!name) {
    SdlLog(2, __LINE__, kSource, "nvkit::impl::SDLDeviceEnumerator::AddDeviceToList_",
           "::SDL_GetAudioDeviceName(%d) FAILED err=%s", static_cast<int32_t>(id), sdl3::SDL_GetError());
    // Devices are opened by name, so one without a name is left out while the loop goes on with
    // the next id.
    return;
  }
  list.push_back(Entry_(name, id, recording));
}

bool SDLDeviceEnumerator::GetFormatForDevice_(NvAudioFormat& format, sdl3::SDL_AudioDeviceID id) {
  sdl3::SDL_AudioSpec spec;
  int frames = 0;
  if (!sdl3::SDL_GetAudioDeviceFormat(id, &spec, &frames)) {
    SdlLog(2, __LINE__, kSource, "nvkit::impl::SDLDeviceEnumerator::GetFormatForDevice_",
           "::SDL_GetAudioDeviceFormat(%d) FAILED err=%s", static_cast<int32_t>(id), sdl3::SDL_GetError());
    return false;
  }
  auto converted = SdlAudioSpecToNvFormatA(spec);
  // An SDL format outside the table fails here without a log line, and the caller's format stays
  // untouched.
  if (!converted) return false;
  format = std::move(converted.Value());
  return true;
}

std::unique_ptr<IDeviceEnumerator> CreateDeviceEnumerator(std::string_view type) {
  if (type != "sdl") return nullptr;
  return std::make_unique<SDLDeviceEnumerator>();
}

}  // namespace nvkit::impl

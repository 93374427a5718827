// The SDL device list: the default playback device and the playback devices, then the default
// recording device and the recording devices, each with its format when SDL tells one.
#pragma once
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "src/devices/devices.h"
#include "src/devices/sdl/sdl3_audio.h"
#include "src/devices/sdl/sdl_init.h"

namespace nvkit::impl {

class SDLDeviceEnumerator final : public IDeviceEnumerator, private SdlInit {
 public:
  std::pair<std::string, int32_t> Info() const override { return {"sdl", 0}; }
  std::vector<DeviceInfo> DevicesList() override;

 private:
  void AddDeviceToList_(sdl3::SDL_AudioDeviceID id, std::vector<DeviceInfo>& list, bool recording);
  bool GetFormatForDevice_(NvAudioFormat& format, sdl3::SDL_AudioDeviceID id);
  void AddDirection_(std::vector<DeviceInfo>& list, bool recording);
  DeviceInfo Entry_(std::string name, sdl3::SDL_AudioDeviceID id, bool recording);
};

// An enumerator for the API type name "sdl" (exactly); null for any other.
std::unique_ptr<IDeviceEnumerator> CreateDeviceEnumerator(std::string_view type);

}  // namespace nvkit::impl

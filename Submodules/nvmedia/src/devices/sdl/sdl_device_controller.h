// One SDL audio device opened by name, with the formats seen on it: the device's own and, when it
// differs, the device side of a stream opened with the wanted format.
#pragma once
#include <memory>
#include <vector>

#include "src/devices/devices.h"
#include "src/devices/sdl/sdl3_audio.h"
#include "src/devices/sdl/sdl_init.h"

namespace nvkit::impl {

class SDLDeviceController final : public IDeviceController, private SdlInit {
 public:
  ~SDLDeviceController() override;

  nvbase::NvResult<DeviceConfig> DeviceGet() const override;
  std::vector<NvFormat> FormatsGet() const override { return formats_; }
  nvbase::NvResult<DeviceConfig> DeviceOpen(const DeviceConfig& config) override;
  nvbase::NvResult<NvFormat> FormatSet(const NvFormat& format) override;
  std::error_code SettingsSet(const std::map<std::string, std::string>& settings) override;
  void DeviceClose() override;

 private:
  nvbase::NvResult<sdl3::SDL_AudioSpec> GetDeviceFormat_(const DeviceConfig& config);
  std::error_code GetStreamFormat_(const DeviceConfig& config, const sdl3::SDL_AudioSpec& device);

  DeviceConfig device_;
  sdl3::SDL_AudioDeviceID device_id_ = 0;
  std::vector<NvFormat> formats_;
};

// A controller on which DeviceOpen (config) has been called, for the API "sdl" (exactly); else null.
std::unique_ptr<IDeviceController> CreateDeviceController(const DeviceConfig& config);

}  // namespace nvkit::impl

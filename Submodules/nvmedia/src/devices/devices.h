// Audio devices as the framework sees them: the device kinds, a listed device, the description of a
// device to open, and the enumerator, controller and renderer interfaces the device layers offer.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/Format.h"

namespace nvkit {

// Bit flags of a device's kind.
struct DeviceKind {
  static constexpr int32_t kAudio = 1;
  static constexpr int32_t kInput = 4;
  static constexpr int32_t kOutput = 8;
};

struct DeviceInfo {
  std::string api;
  std::string name;
  int32_t kind = 0;
  std::vector<NvFormat> formats;
  std::map<std::string, std::string> props;
};

struct DeviceConfig {
  std::string api;
  std::string name;
  int32_t kind = 0;
  NvFormat format;
  std::shared_ptr<const void> extra;
};

class IDeviceEnumerator {
 public:
  virtual ~IDeviceEnumerator() = default;
  // The API type name and a number of the API's own.
  virtual std::pair<std::string, int32_t> Info() const = 0;
  virtual std::vector<DeviceInfo> DevicesList() = 0;
};

class IDeviceController {
 public:
  virtual ~IDeviceController() = default;
  virtual nvbase::NvResult<DeviceConfig> DeviceGet() const = 0;
  virtual std::vector<NvFormat> FormatsGet() const = 0;
  // The description the open replaced.
  virtual nvbase::NvResult<DeviceConfig> DeviceOpen(const DeviceConfig& config) = 0;
  virtual nvbase::NvResult<NvFormat> FormatSet(const NvFormat& format) = 0;
  virtual std::error_code SettingsSet(const std::map<std::string, std::string>& settings) = 0;
  virtual void DeviceClose() = 0;
};

// Where a renderer's playback stands: the media and system times (100 ns, kNoTime while unknown)
// and the sample frames written but not yet handed to the device.
struct RendererPosition {
  int64_t media_time = 0;
  int64_t system_time = 0;
  int64_t sample_balance = 0;
};

class IAudioRenderer {
 public:
  virtual ~IAudioRenderer() = default;
  // The frame stays the caller's.
  virtual nvbase::NvResult<uint64_t> PutAudio(const NvAudioBlock* frame, uint32_t options) = 0;
  virtual RendererPosition PlaybackPosition() const = 0;
  virtual const NvAudioFormat& OutputFormat() const = 0;
  virtual void Close() = 0;
};

}  // namespace nvkit

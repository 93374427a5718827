/*
 * Opens a device by name and records the formats SDL reports for it. DeviceOpen looks up the
 * listed id, GetDeviceFormat_ trades it for an opened one and reads that device's spec, and
 * GetStreamFormat_ then opens a short-lived stream to see whether its device side differs. These
 * steps share device_id_, whose meaning changes on the way, so their order matters. Nothing is
 * played here: the stream gets no callback and is destroyed before DeviceOpen returns.
 */
#include "src/devices/sdl/sdl_device_controller.h"

#include <optional>
#include <utility>

#include "nvkit/base/NvError.h"
#include "src/devices/sdl/sdl_formats.h"

namespace nvkit::impl {
namespace {

constexpr const char* kSource = "devices/sdl/sdl_device_controller";

std::error_code Err(NvError error) { return make_error_code(error); }

// The SDL spec of the description's audio part, or none without one.
std::optional<sdl3::SDL_AudioSpec> WantedSpec(const DeviceConfig& config) {
  const NvAudioFormat* audio = config.format.AudioConst();
  if (!audio) return std::nullopt;
  return NvAudioFormatToSdlAudioSpec(*audio);
}

// All three fields count: f32 stereo at 48000 against f32 stereo at 44100 is a difference and
// leads to a further entry in formats_.
bool SameSpec(const sdl3::SDL_AudioSpec& a, const sdl3::SDL_AudioSpec& b) {
  return a.format == b.format && a.channels == b.channels && a.freq == b.freq;
}

}  // namespace

// An open device is closed with its controller, so that it does not stay open for the process's life.
SDLDeviceController::~SDLDeviceController() { DeviceClose(); }

nvbase::NvResult<DeviceConfig> SDLDeviceController::DeviceGet() const {
  if (device_.name.empty() || device_id_ == 0) return Err(NvError::NotInitialized);
  return device_;
}

nvbase::NvResult<DeviceConfig> SDLDeviceController::DeviceOpen(const DeviceConfig& config) {
  // The config held before is set aside as the answer on success; on a first open that is a
  // default-constructed DeviceConfig.
  DeviceConfig replaced = std::exchange(device_, config);
  if ((config.kind & DeviceKind::kAudio) == 0) return Err(NvError::NotSupported);
  // kOutput decides alone, so a config with both direction bits is looked up among the playback
  // devices.
  auto found = (config.kind & DeviceKind::kOutput) != 0 ? FindPlaybackDeviceIdByName(config.name)
                                                         : FindRecordingDeviceIdByName(config.name);
  if (!found) return found.Error();
  if (found.Value() == 0) return Err(NvError::DeviceNotFound);
  // A device this controller opened before is closed rather than left open for good.
  DeviceClose();
  device_id_ = found.Value();
  auto spec = GetDeviceFormat_(config);
  if (!spec) return spec.Error();
  if (const std::error_code error = GetStreamFormat_(config, spec.Value())) return error;
  return replaced;
}

nvbase::NvResult<sdl3::SDL_AudioSpec> SDLDeviceController::GetDeviceFormat_(const DeviceConfig& config) {
  constexpr const char* kFunction = "nvkit::impl::SDLDeviceController::GetDeviceFormat_";
  const std::optional<sdl3::SDL_AudioSpec> wanted = WantedSpec(config);
  // The listed id goes in and the opened id comes out in the same field. A failed open stores 0,
  // which leaves DeviceClose nothing to close.
  device_id_ = sdl3::SDL_OpenAudioDevice(device_id_, wanted ? &*wanted : nullptr);
  if (device_id_ == 0) {
    SdlLog(2, __LINE__, kSource, kFunction, "::SDL_OpenAudioDevice FAILED err=%s", sdl3::SDL_GetError());
    return Err(NvError::DeviceOpenFailed);
  }
  sdl3::SDL_AudioSpec spec;
  if (!sdl3::SDL_GetAudioDeviceFormat(device_id_, &spec, nullptr)) {
    SdlLog(2, __LINE__, kSource, kFunction, "::SDL_GetAudioDeviceFormat FAILED err=%s", sdl3::SDL_GetError());
    return Err(NvError::DeviceCouldNotGetFormat);
  }
  // A sample format outside the conversion table adds no entry, but the raw spec is still returned
  // for the comparison in GetStreamFormat_.
  if (auto audio = SdlAudioSpecToNvFormatA(spec)) formats_.push_back(NvFormat::FromAudio(&audio.Value()));
  return spec;
}

std::error_code SDLDeviceController::GetStreamFormat_(const DeviceConfig& config, const sdl3::SDL_AudioSpec& device) {
  std::optional<sdl3::SDL_AudioSpec> wanted = WantedSpec(config);
  sdl3::SDL_AudioStream* stream = sdl3::SDL_OpenAudioDeviceStream(device_id_, wanted ? &*wanted : nullptr, nullptr, nullptr);
  sdl3::SDL_AudioSpec source;
  sdl3::SDL_AudioSpec side;
  std::error_code answer;
  // The source side is written over the local wish, which is no longer needed once the stream is
  // open; only the device side is used below.
  if (!sdl3::SDL_GetAudioStreamFormat(stream, wanted ? &*wanted : &source, &side)) {
    SdlLog(2, __LINE__, kSource, "nvkit::impl::SDLDeviceController::GetStreamFormat_",
           "::SDL_GetAudioStreamFormat FAILED err=%s", sdl3::SDL_GetError());
    answer = Err(NvError::DeviceCouldNotGetFormat);
  } else if (!SameSpec(side, device)) {
    auto audio = SdlAudioSpecToNvFormatA(side);
    NvAudioFormat part = audio ? std::move(audio.Value()) : NvAudioFormat{};
    formats_.push_back(NvFormat::FromAudio(&part));
  }
  // Reached on success and on failure alike, since the stream served only to tell its format.
  if (stream) sdl3::SDL_DestroyAudioStream(stream);
  return answer;
}

nvbase::NvResult<NvFormat> SDLDeviceController::FormatSet(const NvFormat&) { return Err(NvError::NotSupportChanges); }

std::error_code SDLDeviceController::SettingsSet(const std::map<std::string, std::string>&) {
  return Err(NvError::NotSupportChanges);
}

// May be called repeatedly, as the id is zeroed after closing. The destructor runs it before the
// SdlInit base is destroyed, so the device is closed while this object still counts as a user of
// SDL audio.
void SDLDeviceController::DeviceClose() {
  if (device_id_ != 0) sdl3::SDL_CloseAudioDevice(device_id_);
  device_id_ = 0;
}

std::unique_ptr<IDeviceController> CreateDeviceController(const DeviceConfig& config) {
  if (config.api != "sdl") return nullptr;
  auto controller = std::make_unique<SDLDeviceController>();
  // The result is dropped, so a non-null controller does not prove that a device was opened;
  // DeviceGet answers NotInitialized while the id is 0.
  controller->DeviceOpen(config);
  return controller;
}

}  // namespace nvkit::impl

// Plays audio frames on one SDL playback device by demand: PutAudio buffers the samples in an
// audio stream held in the device's format; SDL's audio thread asks the stream callback for data,
// which hands SDL chunks of the buffer without copying; the completion of a chunk sets the media
// clock to the chunk's time.
#pragma once
#include <deque>
#include <memory>
#include <shared_mutex>

#include "nvkit/media/AudioStream.h"
#include "nvkit/runtime/Clock.h"
#include "src/devices/devices.h"
#include "src/devices/sdl/sdl3_audio.h"
#include "src/devices/sdl/sdl_init.h"

namespace nvkit::impl {

class SdlAudioRenderer final : public IAudioRenderer, private SdlInit {
 public:
  SdlAudioRenderer();
  ~SdlAudioRenderer() override;

  nvbase::NvResult<bool> Init(const DeviceConfig& config);
  nvbase::NvResult<uint64_t> PutAudio(const NvAudioBlock* frame, uint32_t options) override;
  RendererPosition PlaybackPosition() const override;
  const NvAudioFormat& OutputFormat() const override { return format_; }
  void Close() override;

  // SDL's calls, forwarded by the outer callbacks.
  void AudioStreamCallback_(sdl3::SDL_AudioStream* stream, int additional, int total);
  void DataCompleteCallback_(const void* buffer, int length);

 private:
  nvbase::NvResult<bool> OpenStream_(sdl3::SDL_AudioDeviceID id, const sdl3::SDL_AudioSpec* spec);
  void DestroyStream_();
  void QueueChunk_(sdl3::SDL_AudioStream* stream, NvAudioBlock::Ptr chunk);

  sdl3::SDL_AudioStream* stream_ = nullptr;
  NvAudioFormat format_;
  std::unique_ptr<IAudioStream> audio_stream_;
  std::deque<NvAudioBlock::Ptr> pending_;
  mutable std::shared_mutex lock_;
  bool started_ = false;
  std::unique_ptr<ClockBasic> clock_;
  int64_t sample_balance_ = 0;
  sdl3::SDL_AudioDeviceID device_id_ = 0;
  bool resumed_ = false;
};

// A renderer opened on the description's device for the API "sdl" (exactly); success with no
// renderer for any other API.
nvbase::NvResult<std::unique_ptr<IAudioRenderer>> CreateAudioRenderer(const DeviceConfig& config);

}  // namespace nvkit::impl

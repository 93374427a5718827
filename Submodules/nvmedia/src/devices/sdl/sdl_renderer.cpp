/*
 * Plays audio by letting SDL pull what PutAudio has written. PutAudio stores frames in
 * audio_stream_ and resumes the device; AudioStreamCallback_ reads chunks from there and lends
 * their memory to SDL; DataCompleteCallback_ releases them and moves the clock. Init has to
 * succeed before PutAudio. While the stream runs, lock_ guards what both sides share: the sample
 * balance, the queue of lent chunks and the started flag.
 */
#include "src/devices/sdl/sdl_renderer.h"

#include <mutex>
#include <optional>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Time.h"
#include "src/devices/sdl/sdl_formats.h"

namespace nvkit::impl {
namespace {

constexpr const char* kSource = "devices/sdl/sdl_renderer";
constexpr const char* kInit = "nvkit::impl::SdlAudioRenderer::Init";
constexpr const char* kPut = "nvkit::impl::SdlAudioRenderer::PutAudio";
constexpr const char* kStreamCallback = "nvkit::impl::SdlAudioRenderer::AudioStreamCallback_";
constexpr const char* kCompleteCallback = "nvkit::impl::SdlAudioRenderer::DataCompleteCallback_";

std::error_code Err(NvError error) { return make_error_code(error); }

// SDL takes a plain function pointer, so this forwards to the renderer that OpenStream_ passed as
// userdata.
void OnStreamRequest(void* userdata, sdl3::SDL_AudioStream* stream, int additional, int total) {
  if (userdata) static_cast<SdlAudioRenderer*>(userdata)->AudioStreamCallback_(stream, additional, total);
}

void OnDataComplete(void* userdata, const void* buffer, int length) {
  if (userdata) static_cast<SdlAudioRenderer*>(userdata)->DataCompleteCallback_(buffer, length);
}

}  // namespace

SdlAudioRenderer::SdlAudioRenderer() : clock_(std::make_unique<ClockBasic>(SyncGeneratorStd(), 0)) {}

SdlAudioRenderer::~SdlAudioRenderer() {
  // The stream must go first: destroying it hands the lent buffers back through
  // DataCompleteCallback_, which still uses clock_ and pending_. The later DestroyStream_ then
  // finds a null stream.
  Close();
  clock_.reset();
  pending_.clear();
  audio_stream_.reset();
  DestroyStream_();
}

nvbase::NvResult<bool> SdlAudioRenderer::Init(const DeviceConfig& config) {
  const NvAudioFormat* audio = config.format.AudioConst();
  const sdl3::SDL_AudioSpec wanted = audio ? NvAudioFormatToSdlAudioSpec(*audio) : sdl3::SDL_AudioSpec{};
  // A missing audio part or an unknown sample format leaves format 0, and the stream is then
  // opened without a wish. The 0 also differs from a real device format below, so the stream is
  // reopened with the device's own spec.
  const sdl3::SDL_AudioSpec* wish = wanted.format != 0 ? &wanted : nullptr;
  auto id = FindPlaybackDeviceIdByName(config.name);
  if (!id) {
    SdlLog(2, __LINE__, kSource, kInit, "FindPlaybackDeviceIdByName FAILED for device name =%s", config.name);
    return Err(NvError::DeviceNotFound);
  }
  device_id_ = id.Value();
  if (auto opened = OpenStream_(device_id_, wish); !opened) return opened;
  sdl3::SDL_AudioSpec source = wanted;
  sdl3::SDL_AudioSpec device;
  if (!sdl3::SDL_GetAudioStreamFormat(stream_, wish ? &source : nullptr, &device)) {
    SdlLog(2, __LINE__, kSource, kInit, "::SDL_GetAudioStreamFormat FAILED err=%s", sdl3::SDL_GetError());
    Close();
    return Err(NvError::DeviceCouldNotGetFormat);
  }
  // Only the sample format decides a reopen: other channels or rate stay the stream's source side.
  if (device.format != wanted.format)
    if (auto opened = OpenStream_(device_id_, &device); !opened) return opened;
  // A wish for s16 on an f32 device arrives here with the stream reopened on the device's spec,
  // and format_ becomes "flt" with the device's channels and rate.
  auto format = SdlAudioSpecToNvFormatA(device);
  if (!format) {
    SdlLog(2, __LINE__, kSource, kInit, "::SdlAudioSpecToNvFormatA(%d) FAILED", static_cast<int32_t>(device.format));
    Close();
    return Err(NvError::DeviceCouldNotGetFormat);
  }
  format_ = std::move(format.Value());
  audio_stream_ = AudioStream::Create(format_, 0);
  return true;
}

// Opens the device stream in place of any earlier one; on failure the renderer is closed.
nvbase::NvResult<bool> SdlAudioRenderer::OpenStream_(sdl3::SDL_AudioDeviceID id, const sdl3::SDL_AudioSpec* spec) {
  DestroyStream_();
  // SDL keeps `this` as userdata for both callbacks, so the renderer must stay at its address
  // while the stream is open.
  stream_ = sdl3::SDL_OpenAudioDeviceStream(id, spec, OnStreamRequest, this);
  if (stream_) return true;
  SdlLog(2, __LINE__, kSource, kInit, "::SDL_OpenAudioDeviceStream FAILED err=%s", sdl3::SDL_GetError());
  Close();
  return Err(NvError::DeviceStreamOpenFailed);
}

void SdlAudioRenderer::DestroyStream_() {
  // stream_ is null before the destroy call starts, so a repeated call does nothing.
  if (stream_) sdl3::SDL_DestroyAudioStream(std::exchange(stream_, nullptr));
}

nvbase::NvResult<uint64_t> SdlAudioRenderer::PutAudio(const NvAudioBlock* frame, uint32_t options) {
  if (!stream_) {
    SdlLog(2, __LINE__, kSource, kPut, "Renderer was not initialized correctly: stream_ is null");
    return Err(NvError::NotInitialized);
  }
  if (!frame) {
    SdlLog(2, __LINE__, kSource, kPut, "_input_frame_p is null");
    return Err(NvError::InvalidArgument);
  }
  {
    std::unique_lock lock(lock_);
    // The balance rises by what is put and falls by what is handed to SDL: 1024 samples put and a
    // chunk of 480 taken leave 544. The lock ends with this block, so WriteFrame and the resume
    // below do not hold up the audio callbacks, which take it too.
    sample_balance_ += frame->samples;
  }
  auto result = audio_stream_->WriteFrame(frame, options);
  // The device is resumed after the first write, so that the first request can already find data.
  // If resuming fails, the flag stays false and the next PutAudio tries again.
  if (!resumed_) {
    if (!sdl3::SDL_ResumeAudioStreamDevice(stream_)) {
      SdlLog(2, __LINE__, kSource, kPut, "::SDL_ResumeAudioStreamDevice FAILED err=%s", sdl3::SDL_GetError());
      return Err(NvError::Unexpected);
    }
    resumed_ = true;
  }
  return result;
}

void SdlAudioRenderer::AudioStreamCallback_(sdl3::SDL_AudioStream* stream, int additional, int total) {
  SdlLog(6, __LINE__, kSource, kStreamCallback, "additional_amount: %d, total_amount: %d", additional, total);
  // A negative amount is turned into 0 before the cast, which would otherwise make it a huge
  // unsigned byte count.
  const auto wanted = static_cast<int64_t>(NvAudioFormat::SamplesFromBytes(
      static_cast<uint64_t>(additional > 0 ? additional : 0), &format_, false));
  auto chunk = audio_stream_ ? audio_stream_->ReadFrame(wanted, 0) : nvbase::NvResult<NvAudioBlock::Ptr>();
  if (chunk && chunk.Value() && chunk.Value()->samples > 0) {
    QueueChunk_(stream, std::move(chunk.Value()));
    return;
  }
  std::unique_lock lock(lock_);
  // Nothing could be delivered, so the shortage is charged to the balance, which may go negative:
  // from 0, a request for 480 samples gives -480. Before the first completed buffer, requests in
  // vain are not counted.
  if (started_) sample_balance_ -= wanted;
}

// Hands the chunk's own memory to SDL and keeps the chunk until SDL reports it played.
void SdlAudioRenderer::QueueChunk_(sdl3::SDL_AudioStream* stream, NvAudioBlock::Ptr chunk) {
  // Only the first plane is lent, which fits the packed layout that format_ gets from
  // SdlAudioSpecToNvFormatA.
  const void* data = chunk->planes.empty() ? nullptr : chunk->planes.front();
  const auto length = static_cast<int>(
      NvAudioFormat::BytesFromSamples(static_cast<uint64_t>(chunk->samples), &chunk->format, false));
  SdlLog(6, __LINE__, kSource, kStreamCallback, "len: %d", length);
  // Held across both the put and the push, so a completion on another thread cannot look into
  // pending_ before this chunk is there.
  std::unique_lock lock(lock_);
  sample_balance_ -= chunk->samples;
  if (sdl3::SDL_PutAudioStreamDataNoCopy(stream, data, length, OnDataComplete, this)) {
    // Moving the pointer leaves the samples where they are, so the address given to SDL stays
    // valid until the chunk is popped.
    pending_.push_back(std::move(chunk));
    return;
  }
  SdlLog(2, __LINE__, kSource, kStreamCallback, "::SDL_PutAudioStreamData FAILED err=%s", sdl3::SDL_GetError());
}

void SdlAudioRenderer::DataCompleteCallback_(const void*, int length) {
  std::unique_lock lock(lock_);
  SdlLog(6, __LINE__, kSource, kCompleteCallback, "buffer processed, length: %d", length);
  // The buffer address is not compared: completions are taken to come in the order of the puts, so
  // the front chunk is the finished one. Its time must be read before the pop releases it.
  if (!pending_.empty()) {
    if (pending_.front()->time) clock_->Set(*pending_.front()->time);
    pending_.pop_front();
  }
  // The first completion marks the start of playback; from then on PlaybackPosition reports times
  // and shortages lower the balance.
  started_ = true;
}

RendererPosition SdlAudioRenderer::PlaybackPosition() const {
  std::shared_lock lock(lock_);
  // Until a buffer has completed there is no position to tell, but the balance already shows what
  // is waiting.
  if (!started_) return {kNoTime, kNoTime, sample_balance_};
  return {clock_->TimeGet(), SystemTimeNow(), sample_balance_};
}

void SdlAudioRenderer::Close() {
  if (stream_) {
    sdl3::SDL_PauseAudioStreamDevice(stream_);
    DestroyStream_();
  }
  // Taken only after the stream is gone, because the completions run by its destruction need lock_
  // themselves. They may also set started_ again, so the resets have to follow.
  std::unique_lock lock(lock_);
  sample_balance_ = 0;
  started_ = false;
}

nvbase::NvResult<std::unique_ptr<IAudioRenderer>> CreateAudioRenderer(const DeviceConfig& config) {
  // Another API gives a successful result holding a null pointer, so callers must check the
  // pointer as well as the result.
  if (config.api != "sdl") return std::unique_ptr<IAudioRenderer>();
  auto renderer = std::make_unique<SdlAudioRenderer>();
  auto opened = renderer->Init(config);
  if (!opened) {
    const std::error_code error = opened.Error();
    // An error code of 0 would read as no error, so a failed Init without a code is reported as
    // Unexpected.
    return error ? error : Err(NvError::Unexpected);
  }
  return std::unique_ptr<IAudioRenderer>(std::move(renderer));
}

}  // namespace nvkit::impl

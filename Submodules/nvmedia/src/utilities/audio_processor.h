// The audio processor: the audio of several sources, one stream per stream uid converted to planar
// float at the processor's rate, with what each holds, and weighted sample-accurate mixes of chosen
// streams through the audio frames mixer.
// Other pieces' names: AudioSampleBlock is NvAudioBlock; AudioStreamInfo is AudioStreamStatus (its
// head position is a sample position: INT64_MIN for a uid without a stream); StreamAdd, AudioPut,
// StreamInfoGet, StreamsMinMaxGet, AudioMix and AudioConsume are AddStream, WriteFrame,
// GetStreamInfo, GetStreamsRange, PeekMixed and SkipSamples.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/AudioStream.h"
#include "src/complex/av_audio_frames_mixer.h"

namespace nvkit {

// The head position of a uid without a stream.
inline constexpr int64_t kUnknownPosition = INT64_MIN;

// The lowest and the highest stream of a comparison.
struct AudioStreamsRange {
  AudioStreamStatus lowest;
  AudioStreamStatus highest;
};

// One stream of a mix: its uid, its weight and the samples to pass over first.
struct AudioMixItem {
  uint64_t uid = 0;
  double weight = 1.0;
  uint64_t offset = 0;
};

// What GetStreamsRange compares.
enum class AudioStreamsCompare : int32_t { kBuffered = 0, kStart = 1, kEnd = 2 };

// No layout, a channel count or a channel layout text.
using AudioStreamLayout = std::variant<std::monostate, int, std::string>;

class IAudioProcessor {
 public:
  virtual ~IAudioProcessor() = default;
  // The sample rate and the output sample format name.
  virtual std::pair<int32_t, std::string> GetFormat() const = 0;
  // Registers the uid (a new one when none is given); with a channel count or a layout the uid
  // gets its stream at once, else it waits for its first block (and the result holds null).
  virtual nvbase::NvResult<std::shared_ptr<IAudioStream>> AddStream(std::optional<uint64_t> uid,
                                                                    const AudioStreamLayout& layout) = 0;
  virtual std::vector<AudioStreamStatus> GetStreamsInfo() const = 0;
  virtual nvbase::NvResult<AudioStreamStatus> GetStreamInfo(uint64_t uid) const = 0;
  // `kind` is an AudioStreamsCompare value; any other compares everything equal.
  virtual AudioStreamsRange GetStreamsRange(int32_t kind, bool preferRunning) const = 0;
  virtual std::vector<std::shared_ptr<IAudioStream>> GetStreams() const = 0;
  virtual std::vector<std::shared_ptr<const IAudioStream>> GetStreamsConst() const = 0;
  virtual nvbase::NvResult<std::shared_ptr<IAudioStream>> RemoveStream(uint64_t uid) = 0;
  // A null block ends the uid's stream.
  virtual nvbase::NvResult<AudioStreamStatus> WriteFrame(uint64_t uid, const NvAudioBlock* block, uint32_t flags) = 0;
  // `count` samples (0: as many as every stream has) of the selected streams mixed (an empty
  // selection: every stream, weight 1); ReadMixed consumes them, PeekMixed does not.
  virtual nvbase::NvResult<NvAudioBlock::Ptr> ReadMixed(uint64_t count, const std::vector<AudioMixItem>& selection) = 0;
  virtual nvbase::NvResult<NvAudioBlock::Ptr> PeekMixed(uint64_t count,
                                                        const std::vector<AudioMixItem>& selection) = 0;
  // Drops what a mix of `count` would take (with each entry's offset); the samples per stream.
  virtual uint64_t SkipSamples(uint64_t count, const std::vector<AudioMixItem>& selection) = 0;
  virtual void Clear() = 0;
};

namespace impl {

class AudioProcessor final : public IAudioProcessor {
 public:
  static std::unique_ptr<IAudioProcessor> Create(int32_t sampleRate, const std::string& sampleFormat);

  std::pair<int32_t, std::string> GetFormat() const override { return {sampleRate_, sampleFormat_}; }
  nvbase::NvResult<std::shared_ptr<IAudioStream>> AddStream(std::optional<uint64_t> uid,
                                                            const AudioStreamLayout& layout) override;
  std::vector<AudioStreamStatus> GetStreamsInfo() const override;
  nvbase::NvResult<AudioStreamStatus> GetStreamInfo(uint64_t uid) const override;
  AudioStreamsRange GetStreamsRange(int32_t kind, bool preferRunning) const override;
  std::vector<std::shared_ptr<IAudioStream>> GetStreams() const override;
  std::vector<std::shared_ptr<const IAudioStream>> GetStreamsConst() const override;
  nvbase::NvResult<std::shared_ptr<IAudioStream>> RemoveStream(uint64_t uid) override;
  nvbase::NvResult<AudioStreamStatus> WriteFrame(uint64_t uid, const NvAudioBlock* block, uint32_t flags) override;
  nvbase::NvResult<NvAudioBlock::Ptr> ReadMixed(uint64_t count, const std::vector<AudioMixItem>& selection) override;
  nvbase::NvResult<NvAudioBlock::Ptr> PeekMixed(uint64_t count, const std::vector<AudioMixItem>& selection) override;
  uint64_t SkipSamples(uint64_t count, const std::vector<AudioMixItem>& selection) override;
  void Clear() override;

 private:
  struct PlanEntry {
    AudioMixItem item;
    std::shared_ptr<IAudioStream> stream;
  };
  struct Plan {
    std::vector<PlanEntry> entries;
    int64_t available = 0;
  };

  AudioProcessor(int32_t sampleRate, const std::string& sampleFormat);
  // The processing format of a stream of that many channels and layout.
  NvAudioFormat StreamFormat_(int32_t channels, std::optional<std::string> layout) const;
  std::shared_ptr<IAudioStream> StreamCreate_(const NvAudioFormat& format, uint64_t uid);
  AudioStreamStatus InfoOf_(uint64_t uid, const std::shared_ptr<IAudioStream>& stream) const;
  // The streams a mix of the selection takes and how many samples each of them has for it.
  Plan Plan_(const std::vector<AudioMixItem>& selection) const;
  nvbase::NvResult<NvAudioBlock::Ptr> Mix_(uint64_t count, const std::vector<AudioMixItem>& selection, bool read);

  const int32_t sampleRate_;
  const std::string sampleFormat_;
  const std::unique_ptr<av_lib::IAVAudioMixer> mixer_;
  mutable std::shared_mutex lock_;
  std::map<uint64_t, std::shared_ptr<IAudioStream>> streams_;
  // The frames mixer caches its graphs without a lock: mixes take turns with it, peeks included.
  std::mutex mixing_;
};

}  // namespace impl
}  // namespace nvkit

// An audio stream: blocks of any length and timing go in, are converted to the stream's format and
// buffered in a sample FIFO that keeps a running sample position; blocks of the asked length come
// out stamped with the time of their first sample, optionally through an FFmpeg filter graph.
// One producer thread may write while one consumer thread reads.
// Other pieces' names: Info and AudioStreamInfo are StatusGet and AudioStreamStatus, DropSamples is
// Skip, the "output processing set" is FilterSet.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/Format.h"

namespace nvkit {

// A filter graph description with a value the stream stores and returns unchanged.
struct AudioFilterSpec {
  std::optional<int64_t> value;
  std::string text;
};

struct AudioStreamStatus {
  uint64_t uid = 0;
  int64_t delayed_samples = 0;    // held inside the input conversion
  int64_t available_samples = 0;  // in the FIFO
  int64_t head_timestamp = 0;     // sample position of the first buffered sample
  bool is_eos_received = false;
};

class IAudioStreamConfig {
 public:
  virtual ~IAudioStreamConfig() = default;
  virtual uint64_t UidGet() const = 0;
  virtual AudioStreamStatus StatusGet() const = 0;
  virtual const NvAudioFormat* FormatGet() const = 0;
  virtual AudioFilterSpec FilterGet() const = 0;
  virtual std::vector<AudioFilterSpec> FilterParamsGet() const = 0;
  // A new text rebuilds the graph (an empty one keeps the current graph); the value is taken at once.
  virtual nvbase::NvResult<int> FilterSet(const AudioFilterSpec& spec) = 0;
  // The values of the stored entries are taken; a differing text rebuilds the graph.
  virtual nvbase::NvResult<int> FilterParamsSet(const std::vector<AudioFilterSpec>& params) = 0;
};

class IAudioStream : public IAudioStreamConfig {
 public:
  // The block stays the caller's; null ends the stream. The samples buffered after the write.
  virtual nvbase::NvResult<uint64_t> WriteFrame(const NvAudioBlock* block, uint32_t flags) = 0;
  // `count` samples after skipping `offset` (0: all there are); fewer when fewer are buffered,
  // unless the stream has ended, when the block is padded with silence to `count`.
  virtual nvbase::NvResult<NvAudioBlock::Ptr> ReadFrame(int64_t count, uint64_t offset) = 0;
  virtual nvbase::NvResult<NvAudioBlock::Ptr> PeekFrame(int64_t count, uint64_t offset) = 0;
  virtual nvbase::NvResult<int64_t> Skip(int64_t count) = 0;
  // Empties the stream and drops the filter graph; a time restarts the sample position there.
  virtual void Reset(std::optional<int64_t> time) = 0;
};

namespace av_lib {
class IAVAudioFifoEx;
class IAVFramesProcessor;
}  // namespace av_lib

// The stream's lock is taken before the FIFO's own, never the reverse: reads, resets and filter
// changes exclusively, peeks and the reports shared, writes and skips not at all.
class AudioStream final : public IAudioStream {
 public:
  // A capacity of 0 allocates the buffer at the first write; without a uid the stream draws one.
  // A stream of an invalid format has no FIFO: its sample operations answer NotInitialized.
  static std::unique_ptr<IAudioStream> Create(const NvAudioFormat& format, uint64_t capacity,
                                              std::optional<uint64_t> uid = std::nullopt);
  ~AudioStream() override;

  uint64_t UidGet() const override { return uid_; }
  AudioStreamStatus StatusGet() const override;
  const NvAudioFormat* FormatGet() const override { return &format_; }
  AudioFilterSpec FilterGet() const override;
  std::vector<AudioFilterSpec> FilterParamsGet() const override;
  nvbase::NvResult<int> FilterSet(const AudioFilterSpec& spec) override;
  nvbase::NvResult<int> FilterParamsSet(const std::vector<AudioFilterSpec>& params) override;

  nvbase::NvResult<uint64_t> WriteFrame(const NvAudioBlock* block, uint32_t flags) override;
  nvbase::NvResult<NvAudioBlock::Ptr> ReadFrame(int64_t count, uint64_t offset) override;
  nvbase::NvResult<NvAudioBlock::Ptr> PeekFrame(int64_t count, uint64_t offset) override;
  nvbase::NvResult<int64_t> Skip(int64_t count) override;
  void Reset(std::optional<int64_t> time) override;

 private:
  AudioStream(const NvAudioFormat& format, uint64_t capacity, uint64_t uid);
  // Takes `count` samples after `offset` out of the FIFO (or copies them when peeking), then
  // through the filter graph; the caller holds the stream's lock.
  nvbase::NvResult<NvAudioBlock::Ptr> Take_(int64_t count, uint64_t offset, bool peek);
  nvbase::NvResult<NvAudioBlock::Ptr> Filter_(NvAudioBlock::Ptr block);
  nvbase::NvResult<int> Rebuild_(const AudioFilterSpec& spec, const std::vector<AudioFilterSpec>& params);
  // The planes a block of the format has (worked out once for the stream's own format).
  int PlanesCount_(const NvAudioFormat& format) const;

  const NvAudioFormat format_;
  const int planes_;
  const std::unique_ptr<av_lib::IAVAudioFifoEx> fifo_;
  const uint64_t uid_;
  mutable std::shared_mutex lock_;
  AudioFilterSpec filter_;
  std::vector<AudioFilterSpec> params_;
  std::unique_ptr<av_lib::IAVFramesProcessor> graph_;
  // A graph keeps state between frames: two peeks under the shared lock take turns with it.
  std::mutex graphUse_;
};

}  // namespace nvkit

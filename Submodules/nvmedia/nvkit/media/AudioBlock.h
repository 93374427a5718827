// Runs of audio samples over the planes of a media frame or an FFmpeg frame: NvAudioBlock (format,
// time, count, plane pointers and the storage that keeps the memory alive), made from and turned back
// into either without copying a sample; the remap of an FFmpeg frame's planes; the trim of an audio
// frame; the interleaving of planar samples into one new buffer.
// Other pieces' names: AudioSampleBlock, NvAudioSamples and NvAudioData are NvAudioBlock;
// FromMediaFrame, AudioDataFromFrame and AudioFrameFromUnit are NvAudioBlock::FromFrame;
// AudioUnitFromFrame is NvAudioBlock::ToFrame.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/DataRef.h"
#include "nvkit/media/Format.h"
#include "nvkit/media/MediaObjects.h"
#include "src/av_wrappers/av_base.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace nvkit {

struct NvAudioBlock {
  NvAudioFormat format;
  std::optional<int64_t> time;  // 100 ns, of the first sample
  int64_t samples = 0;          // per channel
  std::vector<uint8_t*> planes; // one per channel when planar, else one
  NvDataRef storage;            // the owned view (empty when held elsewhere) and the memory's owner

  using Ptr = std::unique_ptr<NvAudioBlock>;

  static bool IsValid(const NvAudioBlock* block);
  // A block with its own zero-filled memory; empty for an invalid or unknown format.
  static Ptr Alloc(const NvAudioFormat& format, uint32_t samples, std::optional<int64_t> time = {});
  // As Alloc, the memory left unset: for a caller that writes every sample at once.
  static Ptr AllocForOverwrite(const NvAudioFormat& format, uint32_t samples, std::optional<int64_t> time = {});
  // A block over `count` samples from `first` of the same memory; empty when nothing is in range.
  static Ptr Slice(const NvAudioBlock* block, uint64_t first, uint64_t count);
  // Copies up to `count` samples; the number copied.
  static nvbase::NvResult<int64_t> CopySamples(NvAudioBlock* target, const NvAudioBlock* source,
                                               uint64_t targetOffset, uint64_t sourceOffset, uint64_t count);
  static std::optional<int64_t> TimeInSamples(const NvAudioBlock* block);

  static nvbase::NvResult<Ptr> FromFrame(const std::shared_ptr<const IMediaFrame>& frame);
  static nvbase::NvResult<std::shared_ptr<IMediaFrame>> ToFrame(const NvAudioBlock* block,
                                                               const std::shared_ptr<const IMediaUnit>& templ);
  // The planes of the listed channels (all, in order, for an empty list); the time from the pts in
  // the time base (1/rate when none is given).
  static nvbase::NvResult<Ptr> FromAVFrame(const AVFrame* frame, const std::vector<int>& channels,
                                           std::optional<AVRational> timeBase = {});
  static nvbase::NvResult<av_lib::AVFramePtr> ToAVFrame(const NvAudioBlock* block,
                                                         std::optional<AVRational> timeBase = {});
};

// A new frame whose planes are the listed planes of the given one (a negative index: silence).
nvbase::NvResult<av_lib::AVFramePtr> AVFrameRemapChannels(const AVFrame* frame, const std::vector<int>& channels);

// Where AudioFrameTrim cuts.
enum class AudioTrimMode : int { kFront = 1, kBack = 3 };

// A new frame over the planes minus `samples` at the front or the back, with the given time record
// (the frame's own when none); null when nothing remains; the frame itself for 0 samples and no record.
nvbase::NvResult<std::shared_ptr<const IMediaFrame>> AudioFrameTrim(const std::shared_ptr<const IMediaFrame>& frame,
                                                                    uint64_t samples, int mode,
                                                                    const NvTime* time = nullptr);

// Bytes whose vector leaves new elements uninitialised (they are written over at once).
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) {}
  template <class U>
  void construct(U* place) {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using NvSampleBuffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// The samples of all planes interleaved into one new buffer; the count from the first plane's bytes;
// empty when a plane is missing or shorter than the first. Instances for int16_t, int32_t, float and
// double.
template <class T>
NvSampleBuffer AudioPlanesInterleave(const std::vector<NvPlaneA>& planes);

}  // namespace nvkit

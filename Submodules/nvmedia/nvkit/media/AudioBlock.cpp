#include "nvkit/media/AudioBlock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/runtime/Time.h"
#include "src/av_wrappers/av_xobject_media.h"

namespace nvkit {

namespace {

constexpr AVRational kTime100ns{1, 10000000};

using BufferList = std::vector<av_lib::AVBufferRefPtr>;

struct AllocLayout {
  int64_t total = 0;
  int64_t line = 0;
  bool planar = false;
};

// Sizes of `count` samples of the format: packed PCM by its bits, else FFmpeg's buffer sizes.
std::optional<AllocLayout> LayoutFor(const NvAudioFormat& format, uint32_t count) {
  const PcmPacking packing = PcmPackingGet(&format);
  if (packing.packed) {
    const int64_t line = int64_t{count} * ((packing.bits + 7) / 8);
    return AllocLayout{line * format.channels, line, packing.planar};
  }
  const AVSampleFormat sampleFormat = av_get_sample_fmt(format.sample_format.c_str());
  if (sampleFormat == AV_SAMPLE_FMT_NONE) return std::nullopt;
  int line = 0;
  const int total = av_samples_get_buffer_size(&line, format.channels, static_cast<int>(count), sampleFormat, 0);
  if (total <= 0) return std::nullopt;
  return AllocLayout{total, line, av_sample_fmt_is_planar(sampleFormat) != 0};
}

// The owner of a block's samples: one allocation holds the reference count and, 64-byte aligned
// after it, the samples (left as they are). The owner is a single pointer, which std::any keeps
// without an allocation of its own: a block's storage costs one allocation.
class SampleMemory {
 public:
  explicit SampleMemory(uint64_t size)
      : header_(new (::operator new(sizeof(Header) + kAlignment - 1 + size)) Header) {}
  SampleMemory(const SampleMemory& other) noexcept : header_(other.header_) {
    if (header_) header_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SampleMemory(SampleMemory&& other) noexcept : header_(std::exchange(other.header_, nullptr)) {}
  SampleMemory& operator=(SampleMemory other) noexcept {
    std::swap(header_, other.header_);
    return *this;
  }
  ~SampleMemory() {
    if (header_ && header_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      header_->~Header();
      ::operator delete(header_);
    }
  }

  uint8_t* Data() const {
    const auto after = reinterpret_cast<uintptr_t>(header_ + 1);
    return reinterpret_cast<uint8_t*>((after + kAlignment - 1) & ~uintptr_t{kAlignment - 1});
  }

 private:
  static constexpr uintptr_t kAlignment = 64;  // as FFmpeg aligns its buffers, for SIMD code
  struct Header {
    std::atomic<uint32_t> refs{1};
  };
  Header* header_;
};

NvDataRef SampleMemoryRef(uint64_t size) {
  SampleMemory memory(size);
  const uint8_t* data = memory.Data();
  return NvDataRef({size, data}, std::any(std::move(memory)));
}

uint64_t PlaneBytes(uint64_t samples, const NvAudioFormat& format) {
  return NvAudioFormat::BytesFromSamples(samples, &format, true);
}

// The block's memory never belongs to a const object: the views are const only as records.
uint8_t* Writable(const uint8_t* data) { return const_cast<uint8_t*>(data); }

std::optional<AVRational> UsableTimeBase(std::optional<AVRational> given, int sampleRate) {
  const AVRational base = given ? *given : AVRational{1, sampleRate};
  if (base.num > 0 && base.den >= 1) return base;
  return std::nullopt;
}

// A buffer over the storage's view when it has bytes; else over one from the lowest plane to the end
// of the highest, so that the buffer FFmpeg sees contains every plane.
av_lib::AVBufferRefPtr BufferOverStorage(const NvAudioBlock& block) {
  if (block.storage.Size() != 0) return av_lib::AVBufferFromDataRef(block.storage);
  const auto [low, high] = std::minmax_element(block.planes.begin(), block.planes.end());
  const uint64_t size = static_cast<uint64_t>(*high - *low) + PlaneBytes(block.samples, block.format);
  return av_lib::AVBufferFromDataRef(DataRefMake(size, *low, block.storage.Owner()));
}

// One new reference to each distinct buffer.
void BufferListAdd(BufferList& list, const AVBufferRef* buffer) {
  for (const av_lib::AVBufferRefPtr& held : list)
    if (held->buffer == buffer->buffer) return;
  list.push_back(av_lib::BufferRefCopy(buffer));
}

void LayoutSetDefault(AVFrame* frame, int channels) {
  av_channel_layout_uninit(&frame->ch_layout);
  av_channel_layout_default(&frame->ch_layout, channels);
}

// Points the frame's first `count` planes at `planes` (the rest null), with an extended list of
// its own when more than the fixed data pointers are needed.
bool FramePlanesSet(AVFrame* frame, const std::vector<uint8_t*>& planes, size_t count) {
  uint8_t** extended = frame->data;
  if (count > AV_NUM_DATA_POINTERS) {
    extended = static_cast<uint8_t**>(av_calloc(count, sizeof(uint8_t*)));
    if (!extended) return false;
  }
  if (frame->extended_data != frame->data) av_freep(&frame->extended_data);
  frame->extended_data = extended;
  for (size_t i = 0; i < AV_NUM_DATA_POINTERS; ++i) frame->data[i] = i < count ? planes[i] : nullptr;
  for (size_t i = 0; i < count; ++i) frame->extended_data[i] = planes[i];
  return true;
}

nvbase::NvResult<std::shared_ptr<IMediaUnit>> UnitForBlock(const NvAudioBlock& block,
                                                           const std::shared_ptr<const IMediaUnit>& templ) {
  if (templ && templ->FormatGet() &&
      NvAudioFormat::Compare(templ->FormatGet()->AudioConst(), &block.format) == 0)
    return std::const_pointer_cast<IMediaUnit>(templ);
  NvFormat format;
  format.AudioSet(&block.format);
  IMediaObjectsFactory* factory = ObjectsFactoryGet();
  if (templ)
    return factory->UnitCreateFrom(templ.get(), {}, format, std::nullopt, std::nullopt, nullptr, nullptr, {});
  IMediaObject::Uids uids;
  uids.stm_uid = NextUid();
  return factory->UnitCreate(uids, format, std::nullopt, {}, {}, nullptr);
}

}  // namespace

bool NvAudioBlock::IsValid(const NvAudioBlock* block) {
  return block && NvAudioFormat::IsValid(&block->format) && block->samples != 0 && !block->planes.empty() &&
         static_cast<int>(block->planes.size()) == av_lib::AudioFormatPlanesCount(block->format);
}

NvAudioBlock::Ptr NvAudioBlock::Alloc(const NvAudioFormat& format, uint32_t samples, std::optional<int64_t> time) {
  Ptr block = AllocForOverwrite(format, samples, time);
  if (block) std::memset(Writable(block->storage.Data()), 0, block->storage.Size());
  return block;
}

NvAudioBlock::Ptr NvAudioBlock::AllocForOverwrite(const NvAudioFormat& format, uint32_t samples,
                                                  std::optional<int64_t> time) {
  if (!NvAudioFormat::IsValid(&format)) return {};
  const std::optional<AllocLayout> layout = LayoutFor(format, samples);
  if (!layout || layout->total <= 0) return {};
  // Default-initialised (every member has its initialiser): value-initialising would zero the record first.
  Ptr block(new NvAudioBlock);
  block->format = format;
  block->time = time;
  block->samples = samples;
  block->storage = SampleMemoryRef(static_cast<uint64_t>(layout->total));
  const size_t count = layout->planar ? static_cast<size_t>(format.channels) : 1;
  uint8_t* const first = Writable(block->storage.Data());
  block->planes.resize(count);
  for (size_t k = 0; k < count; ++k) block->planes[k] = first + k * layout->line;
  return block;
}

NvAudioBlock::Ptr NvAudioBlock::Slice(const NvAudioBlock* block, uint64_t first, uint64_t count) {
  if (!IsValid(block) || count == 0 || first >= static_cast<uint64_t>(block->samples)) return {};
  auto slice = std::make_unique<NvAudioBlock>(*block);
  if (slice->time) slice->time = NvAudioFormat::SamplesToTime(*TimeInSamples(block) + static_cast<int64_t>(first),
                                                              &block->format);
  slice->samples = static_cast<int64_t>(std::min(static_cast<uint64_t>(block->samples) - first, count));
  const uint64_t offset = PlaneBytes(first, block->format);
  for (uint8_t*& plane : slice->planes) plane += offset;
  return slice;
}

nvbase::NvResult<int64_t> NvAudioBlock::CopySamples(NvAudioBlock* target, const NvAudioBlock* source,
                                                    uint64_t targetOffset, uint64_t sourceOffset, uint64_t count) {
  if (!IsValid(target) || !IsValid(source)) return make_error_code(NvError::InvalidArgument);
  const NvFormat targetFormat = NvFormat::FromAudio(&target->format);
  const NvFormat sourceFormat = NvFormat::FromAudio(&source->format);
  if (NvFormat::Compare(&targetFormat, &sourceFormat) != 0) return make_error_code(NvError::WrongFormat);
  const auto targetSamples = static_cast<uint64_t>(target->samples);
  const auto sourceSamples = static_cast<uint64_t>(source->samples);
  if (targetSamples < targetOffset || sourceSamples < sourceOffset) return make_error_code(NvError::WrongOffset);
  const uint64_t n = std::min({count, sourceSamples - sourceOffset, targetSamples - targetOffset});
  const uint64_t bytes = PlaneBytes(n, target->format);
  const uint64_t from = PlaneBytes(sourceOffset, source->format);
  const uint64_t to = PlaneBytes(targetOffset, target->format);
  for (size_t k = 0; k < target->planes.size(); ++k)
    std::memmove(target->planes[k] + to, source->planes[k] + from, bytes);
  return static_cast<int64_t>(n);
}

std::optional<int64_t> NvAudioBlock::TimeInSamples(const NvAudioBlock* block) {
  if (!block || !block->time || block->format.sample_rate <= 0) return std::nullopt;
  return av_rescale(*block->time, block->format.sample_rate, 10000000);
}

nvbase::NvResult<NvAudioBlock::Ptr> NvAudioBlock::FromFrame(const std::shared_ptr<const IMediaFrame>& frame) {
  if (!frame) return make_error_code(NvError::NullPointer);
  const NvAudioFormat* part = frame->FormatGet() ? frame->FormatGet()->AudioConst() : nullptr;
  if (!NvAudioFormat::IsValid(part)) return make_error_code(NvError::InvalidFormat);
  std::any holder;
  const std::vector<NvPlaneA> planes = frame->AudioPlanesGet(&holder);
  if (planes.empty() || planes.front().size == 0) return make_error_code(NvError::MissedAudioData);
  if (static_cast<int>(planes.size()) < av_lib::AudioFormatPlanesCount(*part))
    return make_error_code(NvError::WrongPlanesCount);
  Ptr block(new NvAudioBlock);
  block->format = *part;
  block->time = UnitTimeGet(frame->TimeGet(), false);
  block->samples = static_cast<int64_t>(
      NvAudioFormat::SamplesFromBytes(static_cast<uint64_t>(planes.front().size), part, true));
  for (const NvPlaneA& plane : planes) block->planes.push_back(Writable(plane.data));
  block->storage = DataRefMake(0, nullptr, std::move(holder));
  return block;
}

nvbase::NvResult<std::shared_ptr<IMediaFrame>> NvAudioBlock::ToFrame(const NvAudioBlock* block,
                                                                    const std::shared_ptr<const IMediaUnit>& templ) {
  if (!IsValid(block)) return make_error_code(NvError::InvalidArgument);
  NvTime time;
  time.ts = block->time.value_or(INT64_MIN);
  time.dur = av_rescale(block->samples, 10000000, block->format.sample_rate);
  std::vector<NvPlaneA> planes;
  const auto bytes = static_cast<int32_t>(PlaneBytes(static_cast<uint64_t>(block->samples), block->format));
  for (const uint8_t* plane : block->planes) planes.push_back({plane, bytes});
  auto unit = UnitForBlock(*block, templ);
  if (!unit) return unit.ErrorPass<std::shared_ptr<IMediaFrame>>();
  std::any holder = block->storage.Owner();
  return ObjectsFactoryGet()->FrameCreateEx(unit.Value().get(), time, planes, {}, std::move(holder), std::nullopt, {},
                                            {});
}

nvbase::NvResult<NvAudioBlock::Ptr> NvAudioBlock::FromAVFrame(const AVFrame* frame, const std::vector<int>& channels,
                                                              std::optional<AVRational> timeBase) {
  if (av_lib::FrameMediaType(frame) != NvObjectType::Audio) return make_error_code(NvError::WrongMediatype);
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) != 0;
  if (!planar && !channels.empty()) return make_error_code(NvError::NotImplemented);
  Ptr block(new NvAudioBlock);
  block->format = av_lib::AudioFormatFromAVFrame(frame);
  const std::optional<AVRational> base = UsableTimeBase(timeBase, frame->sample_rate);
  if (frame->pts != AV_NOPTS_VALUE && base) block->time = av_rescale_q(frame->pts, *base, kTime100ns);
  if (planar) {
    std::vector<int> order = channels;
    if (order.empty())
      for (int i = 0; i < frame->ch_layout.nb_channels; ++i) order.push_back(i);
    auto buffers = std::make_shared<BufferList>();
    for (const int index : order) {
      const auto [plane, buffer] = av_lib::FrameAudioPlaneRef(frame, index);
      if (!plane) continue;
      block->planes.push_back(plane);
      if (buffer) BufferListAdd(*buffers, buffer);
    }
    block->storage = DataRefMake(0, nullptr, std::move(buffers));
  } else {
    if (!frame->data[0]) return make_error_code(NvError::NullPointer);
    block->planes.push_back(frame->data[0]);
    block->storage = av_lib::DataRefFromAVBuffer(frame->buf[0]);
  }
  block->samples = frame->nb_samples;
  return block;
}

nvbase::NvResult<av_lib::AVFramePtr> NvAudioBlock::ToAVFrame(const NvAudioBlock* block,
                                                             std::optional<AVRational> timeBase) {
  if (!block || !NvAudioFormat::IsValid(&block->format) || PcmPackingGet(&block->format).packed)
    return make_error_code(NvError::InvalidFormat);
  const AVSampleFormat sampleFormat = av_get_sample_fmt(block->format.sample_format.c_str());
  if (sampleFormat == AV_SAMPLE_FMT_NONE) return make_error_code(NvError::InvalidFormat);
  av_lib::AVFramePtr frame = av_lib::AllocAudioFrame(&block->format, 0);
  if (!frame) return make_error_code(NvError::Unexpected);
  const std::optional<AVRational> base = UsableTimeBase(timeBase, block->format.sample_rate);
  if (block->time && base) frame->pts = av_rescale_q(*block->time, kTime100ns, *base);
  if (block->planes.empty()) return frame;

  frame->nb_samples = static_cast<int>(block->samples);
  const bool planar = av_sample_fmt_is_planar(sampleFormat) != 0;
  if (planar && static_cast<int>(block->planes.size()) < frame->ch_layout.nb_channels)
    LayoutSetDefault(frame.get(), static_cast<int>(block->planes.size()));
  const int channels = frame->ch_layout.nb_channels;
  av_samples_get_buffer_size(&frame->linesize[0], channels, frame->nb_samples, sampleFormat, 1);
  if (!FramePlanesSet(frame.get(), block->planes, planar ? static_cast<size_t>(channels) : 1))
    return make_error_code(NvError::Unexpected);
  frame->buf[0] = BufferOverStorage(*block).release();
  if (!frame->buf[0]) return make_error_code(NvError::Unexpected);
  return frame;
}

nvbase::NvResult<av_lib::AVFramePtr> AVFrameRemapChannels(const AVFrame* frame, const std::vector<int>& channels) {
  if (!frame || frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0)
    return make_error_code(NvError::InvalidArgument);
  if (!av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)))
    return make_error_code(NvError::UnsupportedSampleFormat);
  av_lib::AVFramePtr clone = av_lib::AVFrameClone(frame);
  if (!clone || !clone->buf[0]) return make_error_code(NvError::NotSupported);

  av_lib::AVBufferRefPtr silence;
  std::vector<uint8_t*> planes;
  for (const int index : channels) {
    if (index >= clone->ch_layout.nb_channels) return make_error_code(NvError::InvalidIndex);
    if (index >= 0) {
      planes.push_back(clone->extended_data[index]);
      continue;
    }
    if (!silence) silence = av_lib::AVBufferAlloc(static_cast<size_t>(clone->linesize[0]), nullptr);
    if (!silence) return make_error_code(NvError::OutOfMemory);
    planes.push_back(silence->data);
  }
  if (silence) {
    AVBufferRef** slot = std::find(std::begin(clone->buf), std::end(clone->buf), nullptr);
    if (slot == std::end(clone->buf)) return make_error_code(NvError::NotImplemented);
    *slot = silence.release();
  }
  if (!FramePlanesSet(clone.get(), planes, planes.size())) return make_error_code(NvError::OutOfMemory);
  if (static_cast<int>(planes.size()) != clone->ch_layout.nb_channels)
    LayoutSetDefault(clone.get(), static_cast<int>(planes.size()));
  return clone;
}

nvbase::NvResult<std::shared_ptr<const IMediaFrame>> AudioFrameTrim(const std::shared_ptr<const IMediaFrame>& frame,
                                                                    uint64_t samples, int mode, const NvTime* time) {
  if (!frame) return make_error_code(NvError::NullPointer);
  const NvAudioFormat* part = frame->FormatGet() ? frame->FormatGet()->AudioConst() : nullptr;
  std::any holder;
  std::vector<NvPlaneA> planes = frame->AudioPlanesGet(&holder);
  if (!NvAudioFormat::IsValid(part) || planes.empty()) return make_error_code(NvError::UnsupportedMediatype);
  const auto cut = static_cast<AudioTrimMode>(mode);
  if (cut != AudioTrimMode::kFront && cut != AudioTrimMode::kBack) return make_error_code(NvError::InvalidArgument);
  if (samples == 0 && !time) return frame;
  const uint64_t total = NvAudioFormat::SamplesFromBytes(static_cast<uint64_t>(planes.front().size), part, true);
  if (samples >= total) return std::shared_ptr<const IMediaFrame>();
  const auto bytes = static_cast<int32_t>(PlaneBytes(samples, *part));
  for (NvPlaneA& plane : planes) {
    plane.size = std::max(plane.size - bytes, 0);
    if (cut == AudioTrimMode::kFront) plane.data += bytes;
  }
  const NvTime record = time ? *time : (frame->TimeGet() ? *frame->TimeGet() : NvTime{});
  auto trimmed = ObjectsFactoryGet()->FrameCreateEx(frame.get(), record, planes, {}, std::move(holder), std::nullopt,
                                                    {}, {});
  if (!trimmed) return trimmed.ErrorPass<std::shared_ptr<const IMediaFrame>>();
  return std::shared_ptr<const IMediaFrame>(std::move(trimmed.Value()));
}

}  // namespace nvkit

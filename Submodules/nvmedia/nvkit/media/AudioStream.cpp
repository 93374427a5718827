/*
 * Buffers audio in a sample FIFO and hands it back as blocks stamped with the time of their first
 * sample. Writes go straight to the FIFO without the stream's lock, while reads and peeks share
 * one path that copies samples out, pads them after the end of the stream and passes them through
 * the filter graph if one is set. The graph has its own mutex, taken after the stream's lock,
 * because peeks hold that lock only shared. A stream without a FIFO answers sample operations with
 * NotInitialized.
 */
#include "nvkit/media/AudioStream.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Time.h"
#include "src/av_filters/av_filtergraph_complex.h"
#include "src/av_wrappers/av_audio_fifo.h"
#include "src/av_wrappers/av_xobject_media.h"

namespace nvkit {

namespace {

using BlockResult = nvbase::NvResult<NvAudioBlock::Ptr>;

// A FIFO result passed on: its error, or Unexpected when it carries none.
template <class T, class U>
nvbase::NvResult<T> FailurePass(nvbase::NvResult<U>& result) {
  if (result.KindGet() == nvbase::NvResult<U>::Kind::kEmpty) return make_error_code(NvError::Unexpected);
  return result.template ErrorPass<T>();
}

// Zeros after the first `filled` samples of every plane: the padding of a block read after the end.
void SilenceAfter(NvAudioBlock& block, int64_t filled) {
  // The offsets count bytes within one plane, so the same range is cleared in each. With 800 of
  // 1024 samples filled and 2 bytes per sample in a plane, bytes 1600 to 2047 become zero.
  if (filled >= block.samples) return;
  const uint64_t from = NvAudioFormat::BytesFromSamples(static_cast<uint64_t>(filled), &block.format, true);
  const uint64_t to = NvAudioFormat::BytesFromSamples(static_cast<uint64_t>(block.samples), &block.format, true);
  for (uint8_t* plane : block.planes) std::memset(plane + from, 0, to - from);
}

// Gives null for an invalid format. The capacity is clamped before the cast because a plain cast
// would wrap: 2^32 would turn into 0, which asks for something else entirely.
std::unique_ptr<av_lib::IAVAudioFifoEx> FifoFor(const NvAudioFormat& format, uint64_t capacity) {
  if (!NvAudioFormat::IsValid(&format)) return {};
  const auto samples = static_cast<uint32_t>(std::min<uint64_t>(capacity, UINT32_MAX));
  return av_lib::impl::AVAudioFifoExImpl::Create(format, samples);
}

}  // namespace

std::unique_ptr<IAudioStream> AudioStream::Create(const NvAudioFormat& format, uint64_t capacity,
                                                  std::optional<uint64_t> uid) {
  // The constructor is private, so std::make_unique could not reach it. The optional itself is
  // tested, not its number, so a given uid of 0 is kept.
  return std::unique_ptr<IAudioStream>(new AudioStream(format, capacity, uid ? *uid : NextUid()));
}

// The FIFO pointer is const and set only here, so methods may test it for null without holding the
// lock.
AudioStream::AudioStream(const NvAudioFormat& format, uint64_t capacity, uint64_t uid)
    : format_(format),
      planes_(av_lib::AudioFormatPlanesCount(format)),
      fifo_(FifoFor(format, capacity)),
      uid_(uid) {}

// The count follows from the sample format name, the channels and a packing codec alone.
int AudioStream::PlanesCount_(const NvAudioFormat& format) const {
  // A written block may have another format than the stream's, so the stored count is used only
  // when everything it depends on matches.
  if (!format.codec && !format_.codec && format.channels == format_.channels &&
      format.sample_format == format_.sample_format)
    return planes_;
  return av_lib::AudioFormatPlanesCount(format);
}

// Defined here, where the FIFO and graph types are complete; the header only declares them, and
// unique_ptr needs the full type to delete.
AudioStream::~AudioStream() = default;

AudioStreamStatus AudioStream::StatusGet() const {
  // Writers do not take this lock, so a block written meanwhile may show in one number and not yet
  // in another.
  std::shared_lock guard(lock_);
  AudioStreamStatus status;
  status.uid = uid_;
  if (!fifo_) return status;
  status.delayed_samples = std::max<int64_t>(0, fifo_->InputDelay());
  status.available_samples = static_cast<int64_t>(fifo_->Size());
  status.head_timestamp = fifo_->StartPosition();
  status.is_eos_received = fifo_->IsEndOfStream();
  return status;
}

AudioFilterSpec AudioStream::FilterGet() const {
  std::shared_lock guard(lock_);
  return filter_;
}

std::vector<AudioFilterSpec> AudioStream::FilterParamsGet() const {
  std::shared_lock guard(lock_);
  return params_;
}

nvbase::NvResult<int> AudioStream::FilterSet(const AudioFilterSpec& spec) {
  std::unique_lock guard(lock_);
  // The value is stored before the texts are compared, so it changes even when the text is the
  // same, is empty or fails to build.
  filter_.value = spec.value;
  if (spec.text == filter_.text) return 0;
  return Rebuild_(spec, params_);
}

nvbase::NvResult<int> AudioStream::FilterParamsSet(const std::vector<AudioFilterSpec>& params) {
  std::unique_lock guard(lock_);
  const size_t common = std::min(params_.size(), params.size());
  bool changed = false;
  for (size_t i = 0; i < common; ++i) {
    params_[i].value = params[i].value;
    changed = changed || params_[i].text != params[i].text;
  }
  if (!changed) return 0;
  return Rebuild_(filter_, params);
}

// The graph takes the stream's format as its one input; the parameters are only stored with it.
nvbase::NvResult<int> AudioStream::Rebuild_(const AudioFilterSpec& spec,
                                                const std::vector<AudioFilterSpec>& params) {
  // The new graph is built completely before anything is replaced, so a failure leaves the old
  // graph, text and parameters in use. Callers pass the stream's own filter or parameters for the
  // part that stays, and assigning those to themselves changes nothing.
  if (spec.text.empty()) return 0;
  nvbase::NvResult<av_lib::AVFramesProcessorPtr> built =
      av_lib::AVFilterGraph_Complex::Create(spec.text, {NvFormat::FromAudio(&format_)}, {});
  if (!built) return built.ErrorPass<int>();
  std::lock_guard use(graphUse_);
  graph_ = std::move(built).Value();
  filter_ = spec;
  params_ = params;
  return 0;
}

nvbase::NvResult<uint64_t> AudioStream::WriteFrame(const NvAudioBlock* block, uint32_t flags) {
  if (!fifo_) return make_error_code(NvError::NotInitialized);
  // A null block skips this check and reaches the FIFO as the end of the stream.
  if (block && static_cast<int>(block->planes.size()) != PlanesCount_(block->format))
    return make_error_code(NvError::WrongPlanesCount);
  nvbase::NvResult<uint64_t> written = fifo_->WriteAudio(block, flags);
  if (!written) return FailurePass<uint64_t>(written);
  return written;
}

BlockResult AudioStream::ReadFrame(int64_t count, uint64_t offset) {
  // Exclusive, because skipping the offset and reading are two FIFO steps that no other read or
  // peek may come between.
  std::unique_lock guard(lock_);
  return Take_(count, offset, false);
}

BlockResult AudioStream::PeekFrame(int64_t count, uint64_t offset) {
  std::shared_lock guard(lock_);
  return Take_(count, offset, true);
}

BlockResult AudioStream::Take_(int64_t count, uint64_t offset, bool peek) {
  if (!fifo_) return make_error_code(NvError::NotInitialized);
  // A block holds at most 2^32 - 1 samples.
  if (count < 0 || count > UINT32_MAX) return make_error_code(NvError::InvalidArgument);
  const bool ended = fifo_->IsEndOfStream();
  const auto buffered = static_cast<int64_t>(fifo_->Size());
  // A larger offset would turn negative in the cast and pass the comparison below.
  const auto skip = static_cast<int64_t>(std::min<uint64_t>(offset, INT64_MAX));
  // The offset reaches past everything buffered. A peek leaves the samples alone, while a read
  // drops them all: with 100 buffered and an offset of 150, 100 are drained and the answer is
  // IsEmpty.
  if (buffered <= skip) {
    if (peek) return make_error_code(NvError::NotEnoughData);
    if (buffered > 0) fifo_->Drain(buffered);
    return make_error_code(NvError::IsEmpty);
  }
  // With 1000 buffered, an offset of 200 and a count of 1024, a running stream gives 800 samples;
  // an ended one gives 1024, the last 224 silent. A count of 0 gives 800 in both cases.
  int64_t wanted = buffered - skip;
  if (count != 0) wanted = ended ? count : std::min(count, wanted);
  NvAudioBlock::Ptr block = NvAudioBlock::AllocForOverwrite(format_, static_cast<uint32_t>(wanted));
  if (!block) return make_error_code(NvError::OutOfMemory);
  // Read starts at the head of the FIFO, so the offset is drained first, whereas Peek takes it as
  // an argument. The block is already allocated by now, so running out of memory loses no samples.
  if (!peek && skip > 0) fifo_->Drain(skip);
  av_lib::FifoReadResult moved = peek ? fifo_->Peek(block->planes, wanted, skip) : fifo_->Read(block->planes, wanted);
  if (!moved) return FailurePass<NvAudioBlock::Ptr>(moved);
  // The FIFO reports the position of the first sample handed out.
  block->time = RescaleSamplesToTime(moved.Value().second, format_.sample_rate);
  // After the end the block keeps its full length and is padded; otherwise it is shortened to what
  // the FIFO really delivered.
  if (ended) SilenceAfter(*block, moved.Value().first);
  else block->samples = moved.Value().first;
  if (!graph_) return block;
  return Filter_(std::move(block));
}

// The block through the graph: the first frame it gives out comes back as the block; every frame
// it gave is freed.
BlockResult AudioStream::Filter_(NvAudioBlock::Ptr block) {
  std::lock_guard use(graphUse_);
  // The graph has a single input, index 0, and the frame must carry its times in that input's time
  // base.
  nvbase::NvResult<av_lib::AVFramePtr> frame = NvAudioBlock::ToAVFrame(block.get(), graph_->InputTimeBase_Get(0));
  if (!frame) return FailurePass<NvAudioBlock::Ptr>(frame);
  nvbase::NvResult<std::vector<av_lib::AVFramePtr>> out = graph_->Frame_Process(frame.Value().get(), 0);
  if (!out) return FailurePass<NvAudioBlock::Ptr>(out);
  if (out.Value().empty()) return make_error_code(NvError::Unexpected);
  return NvAudioBlock::FromAVFrame(out.Value().front().get(), {}, graph_->OutputTimeBase_Get(0));
}

nvbase::NvResult<int64_t> AudioStream::Skip(int64_t count) {
  if (!fifo_) return make_error_code(NvError::NotInitialized);
  // Drain is called without the stream's lock, so a skip does not wait for a read that is busy in
  // the filter graph.
  nvbase::NvResult<int64_t> dropped = fifo_->Drain(count);
  if (!dropped) return FailurePass<int64_t>(dropped);
  return dropped;
}

void AudioStream::Reset(std::optional<int64_t> time) {
  std::unique_lock guard(lock_);
  std::optional<int64_t> position;
  // The FIFO counts in samples: a time of one second at 48000 Hz becomes position 48000.
  if (time) position = RescaleTimeToSamples(*time, format_.sample_rate);
  if (fifo_) fifo_->Reset(position, std::nullopt, std::nullopt, 0);
  std::lock_guard use(graphUse_);
  graph_.reset();
}

}  // namespace nvkit

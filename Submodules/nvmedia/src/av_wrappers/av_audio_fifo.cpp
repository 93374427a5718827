/*
 * Buffers audio samples between a writer and a reader that may use different block sizes, and
 * tracks the stream position of what is buffered. The lower class guards an FFmpeg audio FIFO with
 * a lock and stores the position after the newest sample; the oldest sample's position is that
 * minus the size. The upper class adds a whole audio format: WriteAudio converts a block into the
 * storage format and appends it, while Read and Peek copy samples out, converting them when
 * storage differs from the format asked for. Input and output have separate converters and locks.
 */
#include "src/av_wrappers/av_audio_fifo.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "nvkit/base/NvError.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace nvkit::av_lib::impl {

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;

AVAudioFifoPtr FifoAlloc(int32_t sampleFormat, uint64_t channels, int64_t capacity) {
  return AVAudioFifoPtr(av_audio_fifo_alloc(static_cast<AVSampleFormat>(sampleFormat), static_cast<int>(channels),
                                            static_cast<int>(capacity)));
}

// The FFmpeg sample format that holds samples of the format: 32-bit for packed PCM.
AVSampleFormat StorageSampleFormat(const NvAudioFormat& format) {
  const PcmPacking packing = PcmPackingGet(&format);
  if (packing.packed) return packing.planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
  return av_get_sample_fmt(format.sample_format.c_str());
}

}  // namespace

// ---- the FIFO of one sample format ----

std::unique_ptr<AVAudioFifoImpl> AVAudioFifoImpl::Create(int32_t sampleFormat, uint64_t channels, uint32_t capacity) {
  if (channels == 0 || av_get_bytes_per_sample(static_cast<AVSampleFormat>(sampleFormat)) <= 0) return {};
  auto fifo = std::make_unique<AVAudioFifoImpl>();
  fifo->Reset(0, channels, sampleFormat, capacity);
  return fifo;
}

AVAudioFifoImpl::~AVAudioFifoImpl() { Reset(0, std::nullopt, std::nullopt, 0); }

size_t AVAudioFifoImpl::PlanesNeeded_() const {
  return av_sample_fmt_is_planar(static_cast<AVSampleFormat>(sampleFormat_.load())) ? channels_.load() : 1;
}

// Callers must hold lock_, since Reset may otherwise replace fifo_ meanwhile.
uint64_t AVAudioFifoImpl::SizeLocked_() const {
  if (!fifo_) return 0;
  const int size = av_audio_fifo_size(fifo_.get());
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

uint64_t AVAudioFifoImpl::Size() const { return size_.load(std::memory_order_acquire); }

// Publishes the size for Size(), which reads it without taking the lock, so it must run after each
// step that changes the FIFO.
void AVAudioFifoImpl::SizeNote_() { size_.store(SizeLocked_(), std::memory_order_release); }

int64_t AVAudioFifoImpl::StartPosition() const {
  std::lock_guard guard(lock_);
  return end_.load() - static_cast<int64_t>(SizeLocked_());
}

uint8_t* AVAudioFifoImpl::SilencePlane_(int64_t count) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(sampleFormat_.load());
  int line = 0;
  if (av_samples_get_buffer_size(&line, static_cast<int>(channels_.load()), static_cast<int>(count), format, 0) < 0)
    line = 0;
  if (silence_.size() < static_cast<size_t>(line)) {
    // Unsigned 8-bit samples are silent at their midpoint, 0x80; the other formats are filled with
    // zero.
    const bool unsigned8 = av_get_packed_sample_fmt(format) == AV_SAMPLE_FMT_U8;
    silence_.assign(static_cast<size_t>(line), unsigned8 ? 0x80 : 0);
  }
  return silence_.data();
}

// An empty plane list writes silence, and a null entry does so for its plane. The position is that
// of the block's first sample; without one the block continues at the stored end.
nvbase::NvResult<int64_t> AVAudioFifoImpl::Write(const std::vector<uint8_t*>& planes, int64_t count,
                                                 std::optional<int64_t> position) {
  std::lock_guard guard(lock_);
  if (!planes.empty() && planes.size() != PlanesNeeded_()) return make_error_code(NvError::WrongPlanesCount);
  if (!fifo_) {
    fifo_ = FifoAlloc(sampleFormat_.load(), channels_.load(), 2 * count);
    if (!fifo_) return make_error_code(NvError::OutOfMemory);
  }
  pointers_.resize(channels_.load());
  // The missing planes can share one silence buffer: the write just reads it, and count is the
  // same for all of them, so the buffer does not move between calls.
  for (size_t i = 0; i < pointers_.size(); ++i)
    pointers_[i] = i < planes.size() && planes[i] ? planes[i] : static_cast<void*>(SilencePlane_(count));
  const int written = av_audio_fifo_write(fifo_.get(), pointers_.data(), static_cast<int>(count));
  if (written < 0) return AvErrorResult<int64_t>(written);
  SizeNote_();
  // A given position also renumbers what is already stored, as just the end is kept: with 200
  // samples stored, 100 more at position 5000 make the end 5100, the size 300 and the start 4800.
  const int64_t end = (position ? *position : end_.load()) + count;
  end_.store(end, std::memory_order_release);
  return end;
}

void** AVAudioFifoImpl::Pointers_(const std::vector<uint8_t*>& planes) {
  pointers_.assign(planes.begin(), planes.end());
  return pointers_.data();
}

// Stricter than Write: a read needs a destination for every plane, so an empty list or a null
// entry is refused.
std::optional<NvError> AVAudioFifoImpl::CheckReadPlanes_(const std::vector<uint8_t*>& planes) const {
  if (!fifo_) return NvError::NotInitialized;
  if (planes.size() != PlanesNeeded_()) return NvError::WrongPlanesCount;
  if (std::find(planes.begin(), planes.end(), nullptr) != planes.end()) return NvError::NullPointer;
  return std::nullopt;
}

FifoReadResult AVAudioFifoImpl::Read(const std::vector<uint8_t*>& planes, int64_t count) {
  std::lock_guard guard(lock_);
  if (const std::optional<NvError> refused = CheckReadPlanes_(planes)) return make_error_code(*refused);
  // Taken before the read, which lowers the size and so moves the start. With an end of 5100 and
  // 300 stored, reading 100 returns 100 and 4800, and the next read starts at 4900.
  const int64_t start = end_.load() - static_cast<int64_t>(SizeLocked_());
  const int read = av_audio_fifo_read(fifo_.get(), Pointers_(planes), static_cast<int>(count));
  SizeNote_();
  if (read < 0) return AvErrorResult<std::pair<int64_t, int64_t>>(read);
  return std::pair<int64_t, int64_t>{read, start};
}

FifoReadResult AVAudioFifoImpl::Peek(const std::vector<uint8_t*>& planes, int64_t count, int64_t offset) {
  std::lock_guard guard(lock_);
  if (const std::optional<NvError> refused = CheckReadPlanes_(planes)) return make_error_code(*refused);
  const auto size = static_cast<int64_t>(SizeLocked_());
  const int64_t start = end_.load() - size;
  // FFmpeg refuses a count beyond the samples after the offset: as a read, deliver what is there.
  if (offset >= 0 && offset < size) count = std::min(count, size - offset);
  const int read = av_audio_fifo_peek_at(fifo_.get(), Pointers_(planes), static_cast<int>(count),
                                         static_cast<int>(offset));
  if (read < 0) return AvErrorResult<std::pair<int64_t, int64_t>>(read);
  return std::pair<int64_t, int64_t>{read, start + offset};
}

nvbase::NvResult<int64_t> AVAudioFifoImpl::Drain(int64_t count) {
  std::lock_guard guard(lock_);
  if (!fifo_) return make_error_code(NvError::NotInitialized);
  // FFmpeg's drain reports success, not a count, so the number removed is worked out from the size
  // before it. The end position stays, and the start moves forward.
  const int64_t size = static_cast<int64_t>(SizeLocked_());
  const int code = av_audio_fifo_drain(fifo_.get(), static_cast<int>(count));
  SizeNote_();
  if (code < 0) return AvErrorResult<int64_t>(code);
  return std::min(count, size);
}

// Absent values keep the present ones, as do 0 channels and format -1. New settings are stored
// before the allocation, which uses them. With capacity 0 there is no FIFO, and reads report
// NotInitialized until a Write creates one.
void AVAudioFifoImpl::Reset(std::optional<int64_t> position, std::optional<uint64_t> channels,
                            std::optional<int32_t> sampleFormat, uint32_t capacity) {
  std::lock_guard guard(lock_);
  fifo_.reset();
  if (position) end_.exchange(*position);
  if (channels && *channels != 0) channels_.exchange(*channels);
  if (sampleFormat && *sampleFormat != -1) sampleFormat_.exchange(*sampleFormat);
  if (capacity != 0) fifo_ = FifoAlloc(sampleFormat_.load(), channels_.load(), capacity);
  SizeNote_();
}

// ---- the FIFO of a whole audio format ----

namespace {

// Rate, channels and layout are those of the outer format, so a sample count or position means the
// same on both sides. Just the sample type may differ, and no codec is set.
NvAudioFormat StorageFormatOf(const NvAudioFormat& format) {
  NvAudioFormat storage;
  storage.sample_format = av_get_sample_fmt_name(StorageSampleFormat(format));
  storage.channels = format.channels;
  storage.sample_rate = format.sample_rate;
  storage.channel_layout = format.channel_layout;
  return storage;
}

}  // namespace

AVAudioFifoExImpl::AVAudioFifoExImpl(std::unique_ptr<AVAudioFifoImpl> storage, const NvAudioFormat& format)
    : storage_(std::move(storage)),
      format_(format),
      storageFormat_(StorageFormatOf(format)),
      storedAsRead_(av_get_sample_fmt(format.sample_format.c_str()) == StorageSampleFormat(format)) {}

std::unique_ptr<AVAudioFifoExImpl> AVAudioFifoExImpl::Create(const NvAudioFormat& format, uint32_t capacity) {
  if (format.channels <= 0 || format.sample_rate <= 0) return {};
  // Packed PCM may come without a sample format name, since it is stored as 32-bit integers
  // whatever the name. For other formats an unknown name fails in the lower Create.
  if (format.sample_format.empty() && !PcmPackingGet(&format).packed) return {};
  std::unique_ptr<AVAudioFifoImpl> storage =
      AVAudioFifoImpl::Create(StorageSampleFormat(format), static_cast<uint64_t>(format.channels), capacity);
  if (!storage) return {};
  return std::unique_ptr<AVAudioFifoExImpl>(new AVAudioFifoExImpl(std::move(storage), format));
}

// The held samples are thrown away. The pass-through format is forgotten too, so that the next
// block goes through the emptied converter. The two locks are taken one after the other, not
// nested.
void AVAudioFifoExImpl::FlushConverters_() {
  {
    std::lock_guard lock(inputLock_);
    input_->Flush();
    passFormat_.reset();
  }
  std::lock_guard lock(outputLock_);
  output_->Flush();
}

nvbase::NvResult<int64_t> AVAudioFifoExImpl::Write(const std::vector<uint8_t*>&, int64_t, std::optional<int64_t>) {
  return make_error_code(NvError::InvalidMode);
}

bool AVAudioFifoExImpl::PassesThrough_(const NvAudioBlock& block) const {
  return passFormat_ && NvAudioFormat::IsValid(&block.format) && block.samples != 0 &&
         block.planes.size() == passPlanes_ && NvAudioFormat::Compare(&block.format, &*passFormat_) == 0;
}

// The result points either at the caller's block or at the one in converted, which must stay alive
// as long as the result is used. A null block drains the converter, and a null result then means
// that nothing was left.
nvbase::NvResult<const NvAudioBlock*> AVAudioFifoExImpl::ConvertIn_(const NvAudioBlock* block,
                                                                     NvAudioBlock::Ptr& converted) {
  std::lock_guard lock(inputLock_);
  if (block && PassesThrough_(*block)) {
    // Equal formats without a codec are equal in every field; a codec may differ in what the
    // comparison leaves out, and the input format is the latest block's.
    if (block->format.codec) *passFormat_ = block->format;
    return block;
  }
  AudioBlockResult result = input_->Convert(block, storageFormat_, false);
  passFormat_.reset();
  if (result.KindGet() == AudioBlockResult::Kind::kEmpty) return make_error_code(NvError::Unexpected);
  if (!result) return result.ErrorPass<const NvAudioBlock*>();
  converted = std::move(result).Value();
  // The converter handed the block's own samples on: it does so for every later block of the format.
  if (block && converted && converted->planes == block->planes && converted->samples == block->samples) {
    passFormat_ = block->format;
    passPlanes_ = block->planes.size();
  }
  return static_cast<const NvAudioBlock*>(converted.get());
}

nvbase::NvResult<uint64_t> AVAudioFifoExImpl::WriteAudio(const NvAudioBlock* block, uint32_t flags) {
  // The discard comes before the new block is converted, so old samples held in the converters
  // cannot come out with it.
  if ((flags & kAudioFifoDiscard) != 0) {
    FlushConverters_();
    storage_->Drain(static_cast<int64_t>(storage_->Size()));
  }
  NvAudioBlock::Ptr converted;
  nvbase::NvResult<const NvAudioBlock*> in = ConvertIn_(block, converted);
  if (!in) return in.ErrorPass<uint64_t>();
  // Stored only when it changes: most writes leave it as it is.
  if (endOfStream_.load(std::memory_order_relaxed) != (block == nullptr)) endOfStream_.store(block == nullptr);
  const NvAudioBlock* stored = in.Value();
  if (!stored) return storage_->Size();
  std::optional<int64_t> position;
  // Times are in 100 ns units and positions in samples: at 48000 Hz, 5000000 becomes 24000.
  if (stored->time) position = av_rescale(*stored->time, format_.sample_rate, kUnitsPerSecond);
  nvbase::NvResult<int64_t> written = storage_->Write(stored->planes, stored->samples, position);
  if (written.KindGet() == nvbase::NvResult<int64_t>::Kind::kEmpty) return make_error_code(NvError::Unexpected);
  if (!written) return written.ErrorPass<uint64_t>();
  return storage_->Size();
}

AudioBlockResult AVAudioFifoExImpl::ConvertOut_(const NvAudioBlock* block) {
  std::lock_guard lock(outputLock_);
  AudioBlockResult converted = output_->Convert(block, format_, false);
  if (converted.KindGet() == AudioBlockResult::Kind::kEmpty) return make_error_code(NvError::Unexpected);
  return converted;
}

// Goes through a temporary block in the storage format. An offset selects Peek, which leaves the
// samples stored; none selects Read, which removes them. The caller's planes need room for count
// samples.
FifoReadResult AVAudioFifoExImpl::ReadPacked_(const std::vector<uint8_t*>& planes, int64_t count,
                                              std::optional<int64_t> offset) {
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(storageFormat_, static_cast<uint32_t>(count));
  if (!block) return make_error_code(NvError::OutOfMemory);
  FifoReadResult read = offset ? storage_->Peek(block->planes, count, *offset) : storage_->Read(block->planes, count);
  if (!read) return read;
  AudioBlockResult converted = ConvertOut_(block.get());
  if (!converted) return converted.ErrorPass<std::pair<int64_t, int64_t>>();
  const NvAudioBlock& out = *converted.Value();
  // Checked first because the copy indexes both plane lists by the same number.
  if (out.planes.size() != planes.size()) return make_error_code(NvError::Unexpected);
  const uint64_t bytes = NvAudioFormat::BytesFromSamples(static_cast<uint64_t>(out.samples), &out.format, true);
  for (size_t p = 0; p < planes.size(); ++p) std::memcpy(planes[p], out.planes[p], bytes);
  return read;
}

FifoReadResult AVAudioFifoExImpl::Read(const std::vector<uint8_t*>& planes, int64_t count) {
  if (storedAsRead_) return storage_->Read(planes, count);
  return ReadPacked_(planes, count, std::nullopt);
}

FifoReadResult AVAudioFifoExImpl::Peek(const std::vector<uint8_t*>& planes, int64_t count, int64_t offset) {
  if (storedAsRead_) return storage_->Peek(planes, count, offset);
  return ReadPacked_(planes, count, offset);
}

// Channels and sample format are ignored, since format_ fixes them. The converters are flushed so
// that samples from before the reset do not reach the new stream.
void AVAudioFifoExImpl::Reset(std::optional<int64_t> position, std::optional<uint64_t>, std::optional<int32_t>,
                              uint32_t capacity) {
  endOfStream_.store(false);
  FlushConverters_();
  storage_->Reset(position, std::nullopt, std::nullopt, capacity);
}

}  // namespace nvkit::av_lib::impl

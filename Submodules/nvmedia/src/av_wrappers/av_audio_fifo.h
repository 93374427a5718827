// FIFOs of audio samples with a running sample position: AVAudioFifoImpl over an FFmpeg audio FIFO
// of one sample format and channel count (locked, usable from several threads), and
// AVAudioFifoExImpl for a whole NvAudioFormat, packed 20/24-bit PCM included, converting blocks on
// the way in and samples on the way out.
// Other pieces' names: IAVAudioFifoEx::Write is WriteAudio, HeadPosition is StartPosition,
// EosReceived is IsEndOfStream.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/base/NvResult.h"
#include "src/av_wrappers/av_audio_converter.h"

namespace nvkit::av_lib {

// Samples delivered, and the position of the first of them.
using FifoReadResult = nvbase::NvResult<std::pair<int64_t, int64_t>>;

class IAVAudioFifo {
 public:
  virtual ~IAVAudioFifo() = default;
  virtual uint64_t Channels() const = 0;
  virtual int32_t SampleFormat() const = 0;
  virtual uint64_t Size() const = 0;
  virtual int64_t StartPosition() const = 0;
  virtual int64_t EndPosition() const = 0;
  // An empty plane list (or a null plane) writes silence; a position re-anchors the end first.
  virtual nvbase::NvResult<int64_t> Write(const std::vector<uint8_t*>& planes, int64_t count,
                                          std::optional<int64_t> position) = 0;
  virtual FifoReadResult Read(const std::vector<uint8_t*>& planes, int64_t count) = 0;
  virtual FifoReadResult Peek(const std::vector<uint8_t*>& planes, int64_t count, int64_t offset) = 0;
  virtual nvbase::NvResult<int64_t> Drain(int64_t count) = 0;
  virtual void Reset(std::optional<int64_t> position, std::optional<uint64_t> channels,
                     std::optional<int32_t> sampleFormat, uint32_t capacity) = 0;
};

class IAVAudioFifoEx : public IAVAudioFifo {
 public:
  virtual NvAudioFormat Format() const = 0;
  virtual NvAudioFormat InputFormat() const = 0;
  virtual int64_t InputDelay() const = 0;
  virtual bool IsEndOfStream() const = 0;
  // No block ends the stream; the buffered samples after the write.
  virtual nvbase::NvResult<uint64_t> WriteAudio(const NvAudioBlock* block, uint32_t flags) = 0;
};

// The WriteAudio flag that empties the FIFO before the block goes in.
inline constexpr uint32_t kAudioFifoDiscard = 0x10000000;

namespace impl {

class AVAudioFifoImpl final : public IAVAudioFifo {
 public:
  static std::unique_ptr<AVAudioFifoImpl> Create(int32_t sampleFormat, uint64_t channels, uint32_t capacity);
  ~AVAudioFifoImpl() override;

  uint64_t Channels() const override { return channels_.load(); }
  int32_t SampleFormat() const override { return sampleFormat_.load(); }
  uint64_t Size() const override;
  int64_t StartPosition() const override;
  int64_t EndPosition() const override { return end_.load(); }
  nvbase::NvResult<int64_t> Write(const std::vector<uint8_t*>& planes, int64_t count,
                                  std::optional<int64_t> position) override;
  FifoReadResult Read(const std::vector<uint8_t*>& planes, int64_t count) override;
  FifoReadResult Peek(const std::vector<uint8_t*>& planes, int64_t count, int64_t offset) override;
  nvbase::NvResult<int64_t> Drain(int64_t count) override;
  void Reset(std::optional<int64_t> position, std::optional<uint64_t> channels, std::optional<int32_t> sampleFormat,
             uint32_t capacity) override;

 private:
  size_t PlanesNeeded_() const;
  uint64_t SizeLocked_() const;
  // Notes the size for Size(), which reads it without the lock; the caller holds the lock.
  void SizeNote_();
  uint8_t* SilencePlane_(int64_t count);
  std::optional<NvError> CheckReadPlanes_(const std::vector<uint8_t*>& planes) const;
  // The plane list as FFmpeg's FIFO calls take it; the caller holds the lock.
  void** Pointers_(const std::vector<uint8_t*>& planes);

  // Every operation holds the FIFO a short time: a plain mutex, cheaper than a reader/writer lock.
  mutable std::mutex lock_;
  AVAudioFifoPtr fifo_;
  // The plane pointers of the call in progress, kept between calls.
  std::vector<void*> pointers_;
  std::atomic<int64_t> end_{0};  // changed only under the lock
  std::atomic<uint64_t> size_{0};
  std::atomic<int32_t> sampleFormat_{-1};
  std::atomic<uint64_t> channels_{0};
  std::vector<uint8_t> silence_;
};

class AVAudioFifoExImpl final : public IAVAudioFifoEx {
 public:
  static std::unique_ptr<AVAudioFifoExImpl> Create(const NvAudioFormat& format, uint32_t capacity);

  uint64_t Channels() const override { return storage_->Channels(); }
  int32_t SampleFormat() const override { return storage_->SampleFormat(); }
  uint64_t Size() const override { return storage_->Size(); }
  int64_t StartPosition() const override { return storage_->StartPosition(); }
  int64_t EndPosition() const override { return storage_->EndPosition(); }
  // Refused: samples enter through WriteAudio.
  nvbase::NvResult<int64_t> Write(const std::vector<uint8_t*>& planes, int64_t count,
                                  std::optional<int64_t> position) override;
  FifoReadResult Read(const std::vector<uint8_t*>& planes, int64_t count) override;
  FifoReadResult Peek(const std::vector<uint8_t*>& planes, int64_t count, int64_t offset) override;
  nvbase::NvResult<int64_t> Drain(int64_t count) override { return storage_->Drain(count); }
  void Reset(std::optional<int64_t> position, std::optional<uint64_t> channels, std::optional<int32_t> sampleFormat,
             uint32_t capacity) override;

  NvAudioFormat Format() const override { return format_; }
  NvAudioFormat InputFormat() const override {
    std::lock_guard lock(inputLock_);
    return passFormat_ ? *passFormat_ : input_->InputFormat();
  }
  // None while blocks pass through: the converter then holds no resampler.
  int64_t InputDelay() const override {
    std::lock_guard lock(inputLock_);
    return passFormat_ ? 0 : input_->Delay().first;
  }
  bool IsEndOfStream() const override { return endOfStream_.load(); }
  nvbase::NvResult<uint64_t> WriteAudio(const NvAudioBlock* block, uint32_t flags) override;

 private:
  AVAudioFifoExImpl(std::unique_ptr<AVAudioFifoImpl> storage, const NvAudioFormat& format);
  void FlushConverters_();
  // Whether the input converter would hand this block on as it is; the caller holds the input lock.
  bool PassesThrough_(const NvAudioBlock& block) const;
  // The block in the storage format (null at the end of the stream): the block itself where the
  // converter would pass it through, else the converter's result, held in `converted`.
  nvbase::NvResult<const NvAudioBlock*> ConvertIn_(const NvAudioBlock* block, NvAudioBlock::Ptr& converted);
  // Reads (no offset) or peeks through a storage block and the output converter.
  FifoReadResult ReadPacked_(const std::vector<uint8_t*>& planes, int64_t count, std::optional<int64_t> offset);
  AudioBlockResult ConvertOut_(const NvAudioBlock* block);

  std::unique_ptr<AVAudioFifoImpl> storage_;
  // The writer uses the input converter, the reader the output one; each is held under its lock, so
  // a flush (a reset or a discarding write) never meets a conversion of the other thread.
  mutable std::mutex inputLock_, outputLock_;
  std::unique_ptr<IAVAudioConverter> input_ = AVAudioConverterEx::Create();
  std::unique_ptr<IAVAudioConverter> output_ = AVAudioConverterEx::Create();
  // The input format of the blocks the input converter last passed through unchanged, and their
  // plane count: later blocks of that format skip the converter (its state stays as it is).
  std::optional<NvAudioFormat> passFormat_;
  size_t passPlanes_ = 0;
  NvAudioFormat format_;
  // The format the samples are held in, and whether reads hand them out as they are.
  NvAudioFormat storageFormat_;
  bool storedAsRead_ = false;
  std::atomic<bool> endOfStream_{false};
};

}  // namespace impl
}  // namespace nvkit::av_lib

// Audio sample conversion of blocks: AVAudioConverter (libswresample, kept between calls, time
// stamps carried across its delay, the old resampler drained when the input changes), and the PCM
// packer AudioPcmCompressor (16/32-bit integer samples to and from 3-byte 20/24-bit containers).
// Other pieces' names: NvAudioSamples is NvAudioBlock, PackedPcmInfo is PcmPackingGet.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/Format.h"
#include "src/av_wrappers/av_base.h"

namespace nvkit::av_lib {

// A block or none (a null pointer), or an error code.
using AudioBlockResult = nvbase::NvResult<NvAudioBlock::Ptr>;

class IAVAudioConverter {
 public:
  virtual ~IAVAudioConverter() = default;
  virtual NvAudioFormat InputFormat() const = 0;
  virtual NvAudioFormat OutputFormat() const = 0;
  // No block drains (as Flush). The target's empty fields keep the input's values; `force` lets a
  // change of the output drop the samples the resampler holds.
  virtual AudioBlockResult Convert(const NvAudioBlock* block, const NvAudioFormat& target, bool force) = 0;
  // The samples the resampler holds, counted at the output rate, and the input format.
  virtual std::pair<int64_t, NvAudioFormat> Delay() const = 0;
  // The held samples in the output format (or none); the converter is empty afterwards.
  virtual AudioBlockResult Flush() = 0;
};

namespace impl {

class AVAudioConverter final : public IAVAudioConverter {
 public:
  static std::unique_ptr<IAVAudioConverter> Create();

  NvAudioFormat InputFormat() const override { return input_; }
  NvAudioFormat OutputFormat() const override { return output_; }
  AudioBlockResult Convert(const NvAudioBlock* block, const NvAudioFormat& target, bool force) override;
  std::pair<int64_t, NvAudioFormat> Delay() const override { return {SwrDelay_(), input_}; }
  AudioBlockResult Flush() override;

 private:
  // A drained tail with room after it, and how many of its samples hold drained audio.
  struct Pending {
    NvAudioBlock::Ptr block;
    int64_t count = 0;
  };

  int64_t SwrDelay_() const;
  SwrContextPtr Detach_();
  Pending Drain_(int64_t extra);
  nvbase::NvResult<Pending> Prepare_(const NvAudioBlock& block, const NvAudioFormat& target, bool force);
  nvbase::NvResult<bool> Create_(const NvAudioFormat& input, const NvAudioFormat& output);
  AudioBlockResult PassThrough_(const NvAudioBlock& block, Pending pending) const;
  AudioBlockResult Resample_(const NvAudioBlock& block, Pending pending);

  SwrContextPtr swr_;
  NvAudioFormat input_;
  NvAudioFormat output_;
};

class IAudioPcmCompressor {
 public:
  virtual ~IAudioPcmCompressor() = default;
  // Packed 20/24-bit PCM into samples of `bits` 16 or 32.
  virtual AudioBlockResult Decompress(const NvAudioBlock* block, int bits) const = 0;
  // 16/32-bit integer samples into packed PCM of `bits` 20 or 24.
  virtual AudioBlockResult Compress(const NvAudioBlock* block, int bits) const = 0;
};

class AudioPcmCompressor final : public IAudioPcmCompressor {
 public:
  static std::unique_ptr<IAudioPcmCompressor> Create();

  AudioBlockResult Decompress(const NvAudioBlock* block, int bits) const override;
  AudioBlockResult Compress(const NvAudioBlock* block, int bits) const override;
};

// The converter of blocks that may be, or must become, packed 20/24-bit PCM: packed input is
// unpacked first, the inner converter changes format, layout and rate, and a packed target is
// packed last. Its formats are those of the last successful conversion: the input block's as it
// came in, and the target as given (packed) or the inner converter's output (plain).
class AVAudioConverterEx final : public IAVAudioConverter {
 public:
  static std::unique_ptr<IAVAudioConverter> Create();
  ~AVAudioConverterEx() override;

  NvAudioFormat InputFormat() const override { return input_; }
  NvAudioFormat OutputFormat() const override { return output_; }
  AudioBlockResult Convert(const NvAudioBlock* block, const NvAudioFormat& target, bool force) override;
  std::pair<int64_t, NvAudioFormat> Delay() const override { return converter_->Delay(); }
  // Not packed, even for a packed target.
  AudioBlockResult Flush() override;

 private:
  AudioBlockResult Unpack_(const NvAudioBlock& block, const NvAudioFormat& target, bool packedOut) const;
  AudioBlockResult ConvertPacked_(const NvAudioBlock& block, const NvAudioFormat& target, int bits, bool force);

  std::unique_ptr<IAVAudioConverter> converter_ = AVAudioConverter::Create();
  std::unique_ptr<IAudioPcmCompressor> packer_ = AudioPcmCompressor::Create();
  NvAudioFormat input_;
  NvAudioFormat output_;
};

}  // namespace impl
}  // namespace nvkit::av_lib

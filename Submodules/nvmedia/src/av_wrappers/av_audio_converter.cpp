/*
 * Converts blocks of audio samples between formats with libswresample, and packs or unpacks
 * 20/24-bit PCM around that. A plain conversion runs Prepare_, which keeps or rebuilds the
 * resampler, then PassThrough_ when the formats are equal or Resample_ when they differ. The two
 * formats kept beside the resampler say what it was built for, so they are set and cleared along
 * with it. When the input format changes in mid-stream, the old resampler's tail is drained into
 * the block that also takes the new samples. The packed variant wraps this converter: unpack to
 * integer samples, convert, pack again.
 */
#include "src/av_wrappers/av_audio_converter.h"

#include <cstring>

#include "Audio/Pcm24.h"
#include "nvkit/base/NvError.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace nvkit::av_lib::impl {

namespace {

// Block times count in units of 100 ns, so 10000000 of them make one second.
constexpr int64_t kUnitsPerSecond = 10000000;

AudioBlockResult Failure(NvError error) { return AudioBlockResult(make_error_code(error)); }

// A block over the same memory as the given one (planes, count, time, format).
NvAudioBlock::Ptr ShareBlock(const NvAudioBlock& block) { return std::make_unique<NvAudioBlock>(block); }

}  // namespace

std::unique_ptr<IAVAudioConverter> AVAudioConverter::Create() { return std::make_unique<AVAudioConverter>(); }

int64_t AVAudioConverter::SwrDelay_() const {
  if (!swr_) return 0;
  const int64_t delay = swr_get_delay(swr_.get(), output_.sample_rate);
  return delay > 0 ? delay : 0;
}

// Clears the formats together with giving up the resampler, so the next Prepare_ finds empty
// formats and sets everything up again. Callers that still need output_ must read it first.
SwrContextPtr AVAudioConverter::Detach_() {
  input_ = {};
  output_ = {};
  return std::move(swr_);
}

AVAudioConverter::Pending AVAudioConverter::Drain_(int64_t extra) {
  const int64_t delay = SwrDelay_();
  if (delay == 0) {
    Detach_();
    return {};
  }
  // Allocated before Detach_, which clears output_. The block is longer than the tail by extra
  // samples, so the caller can append new audio behind it.
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(output_, static_cast<uint32_t>(delay + extra));
  if (!block) return {};
  SwrContextPtr context = Detach_();
  if (!context) return {};
  // Null input tells libswresample to flush. It returns how many samples it wrote, which may be
  // fewer than the block holds, hence the separate count.
  const int drained = swr_convert(context.get(), block->planes.data(), static_cast<int>(block->samples), nullptr, 0);
  if (drained < 0) return {};
  return {std::move(block), drained};
}

AudioBlockResult AVAudioConverter::Flush() {
  Pending pending = Drain_(0);
  // Cuts the length from the reported delay to what really came out. With nothing held the result
  // carries a null block.
  if (pending.block) pending.block->samples = pending.count;
  return AudioBlockResult(std::move(pending.block));
}

nvbase::NvResult<bool> AVAudioConverter::Create_(const NvAudioFormat& input, const NvAudioFormat& output) {
  AVChannelLayoutPtr inLayout = MakeChannelLayout(&input);
  AVChannelLayoutPtr outLayout = MakeChannelLayout(&output);
  if (!inLayout || !outLayout) return nvbase::NvResult<bool>(make_error_code(NvError::InvalidChannelLayout));
  SwrContext* raw = nullptr;
  int code = swr_alloc_set_opts2(&raw, outLayout.get(), static_cast<AVSampleFormat>(AudioFormatSampleFmt(&output)),
                                 output.sample_rate, inLayout.get(),
                                 static_cast<AVSampleFormat>(AudioFormatSampleFmt(&input)), input.sample_rate, 0,
                                 nullptr);
  SwrContextPtr context(raw);
  if (code >= 0 && !swr_is_initialized(context.get())) code = swr_init(context.get());
  if (code < 0) return AvErrorResult(code);
  if (!context) return nvbase::NvResult<bool>(make_error_code(NvError::Unexpected));
  swr_ = std::move(context);
  return true;
}

// Leaves the converter ready for the block and returns the old tail, if one was drained. After
// success a null swr_ means that input and output formats are equal, which Convert relies on to
// choose the path.
nvbase::NvResult<AVAudioConverter::Pending> AVAudioConverter::Prepare_(const NvAudioBlock& block,
                                                                       const NvAudioFormat& target, bool force) {
  const NvAudioFormat& input = block.format;
  // A converter whose resampler could not be made holds none: it tries again instead of passing through.
  const bool ready = swr_ || NvAudioFormat::Compare(&input_, &output_) == 0;
  if (ready && !NvAudioFormat::IsEmpty(&input_) && NvAudioFormat::Compare(&input, &input_) == 0 &&
      NvAudioFormat::Matches(&target, &output_))
    return Pending{};

  NvAudioFormat output;
  NvAudioFormat::Merge(&output, &input, &target);
  Pending pending;
  if (SwrDelay_() > 0) {
    // The tail is already in the output format, so it can be joined to new samples while that
    // format stays. Their room is their count plus 128, rescaled and rounded up: 1024 samples from
    // 44100 to 48000 Hz give 1152 * 48000 / 44100, so 1254.
    if (NvAudioFormat::Compare(&output, &output_) == 0) {
      // Only the input changed: the old tail and the new samples share one block.
      pending = Drain_(av_rescale_rnd(block.samples + 128, output.sample_rate, input.sample_rate, AV_ROUND_UP));
    } else if (!force) {
      // Nothing has been modified yet, so the caller can Flush to take the tail and then repeat
      // the call, or repeat it with force, which lets the reset below drop the tail.
      return nvbase::NvResult<Pending>(make_error_code(NvError::HasDelayedSamples));
    }
  }
  swr_.reset();
  if (NvAudioFormat::Compare(&input, &output) != 0) {
    nvbase::NvResult<bool> made = Create_(input, output);
    if (!made) {
      Detach_();  // a drained tail is dropped with the formats
      return made.ErrorPass<Pending>();
    }
  }
  input_ = input;
  output_ = output;
  return pending;
}

// Without a tail the result shares the caller's samples and nothing is copied. With one, the new
// samples are copied in behind it, limited to the room Drain_ left.
AudioBlockResult AVAudioConverter::PassThrough_(const NvAudioBlock& block, Pending pending) const {
  if (!pending.block) return AudioBlockResult(ShareBlock(block));
  NvAudioBlock& target = *pending.block;
  const uint64_t room = static_cast<uint64_t>(target.samples - pending.count);
  const nvbase::NvResult<int64_t> copied =
      NvAudioBlock::CopySamples(&target, &block, static_cast<uint64_t>(pending.count), 0, room);
  target.samples = pending.count + (copied ? copied.Value() : 0);
  if (block.time) {
    const int64_t rate = block.format.sample_rate;
    // The block now starts with the tail, so its time moves back by count samples. At 48000 Hz, a
    // time of 10000000 and a tail of 480 give position 48000 - 480 = 47520 and a time of 9900000.
    const int64_t position = av_rescale(*block.time, rate, kUnitsPerSecond) - pending.count;
    target.time = av_rescale(position, kUnitsPerSecond, rate);
  }
  return AudioBlockResult(std::move(pending.block));
}

AudioBlockResult AVAudioConverter::Resample_(const NvAudioBlock& block, Pending pending) {
  const int room = swr_get_out_samples(swr_.get(), static_cast<int>(block.samples));
  if (room < 0) return Failure(NvError::Unexpected);
  // With a tail, the resampler writes into a slice that starts right after it. The slice is just a
  // view; pending.block is what gets returned.
  NvAudioBlock::Ptr destination =
      pending.block ? NvAudioBlock::Slice(pending.block.get(), static_cast<uint64_t>(pending.count),
                                          static_cast<uint64_t>(pending.block->samples - pending.count))
                    : NvAudioBlock::Alloc(output_, static_cast<uint32_t>(room));
  if (!destination) return Failure(NvError::Unexpected);
  NvAudioBlock& result = pending.block ? *pending.block : *destination;
  if (block.time) {
    // swr_next_pts works in ticks of 1 / (input rate * output rate) seconds, so one output sample
    // lasts as many ticks as the input rate. From 44100 to 48000 Hz, a tail of 480 samples moves
    // the time back by 480 * 44100 = 21168000 ticks, which is 10 ms. It is asked before
    // swr_convert, while the resampler's delay still excludes this block.
    const int64_t rates = int64_t{output_.sample_rate} * input_.sample_rate;
    const int64_t next = swr_next_pts(swr_.get(), av_rescale(*block.time, rates, kUnitsPerSecond));
    result.time = av_rescale(next - int64_t{input_.sample_rate} * pending.count, kUnitsPerSecond, rates);
  }
  const int made = swr_convert(swr_.get(), destination->planes.data(), static_cast<int>(destination->samples),
                               const_cast<const uint8_t**>(block.planes.data()), static_cast<int>(block.samples));
  if (made < 0) return AvErrorResult<NvAudioBlock::Ptr>(made);
  if (!pending.block) {
    destination->samples = made;
    return AudioBlockResult(std::move(destination));
  }
  pending.block->samples = pending.count + made;
  return AudioBlockResult(std::move(pending.block));
}

AudioBlockResult AVAudioConverter::Convert(const NvAudioBlock* block, const NvAudioFormat& target, bool force) {
  if (!block) return Flush();
  if (!NvAudioBlock::IsValid(block)) return Failure(NvError::InvalidArgument);
  nvbase::NvResult<Pending> prepared = Prepare_(*block, target, force);
  if (!prepared) return prepared.ErrorPass<NvAudioBlock::Ptr>();
  if (!swr_) return PassThrough_(*block, std::move(prepared.Value()));
  return Resample_(*block, std::move(prepared.Value()));
}

// ---- the PCM packer ----

namespace {

// Whether the name is of 16-bit (16) or 32-bit (32) integer samples; 0 for any other.
int IntegerBits(const std::string& name) {
  if (name == "s16" || name == "s16p") return 16;
  if (name == "s32" || name == "s32p") return 32;
  return 0;
}

// The shared checks of both directions, after the format ones.
std::optional<NvError> SamplesMissing(const NvAudioBlock& block) {
  if (block.planes.empty() || block.samples <= 0 || block.format.channels <= 0) return NvError::MissedAudioData;
  if (block.planes.size() < static_cast<size_t>(AudioFormatPlanesCount(block.format)))
    return NvError::WrongPlanesCount;
  return std::nullopt;
}

// A planar plane holds one channel, an interleaved one all of them: 1024 stereo samples are 1024
// values in a planar plane, or 2048 in the single interleaved one.
size_t ValuesPerPlane(const NvAudioBlock& block, bool planar) {
  return static_cast<size_t>(block.samples) * (planar ? 1 : static_cast<size_t>(block.format.channels));
}

// One plane of 16-bit samples into containers: each sample in the top two bytes.
void Pack16(const uint8_t* s16, size_t values, uint8_t* packed) {
  // The low byte comes first: on a little-endian machine the sample 0x1234, stored as 34 12,
  // becomes 00 34 12.
  for (size_t i = 0; i < values; ++i) {
    packed[3 * i] = 0;
    packed[3 * i + 1] = s16[2 * i];
    packed[3 * i + 2] = s16[2 * i + 1];
  }
}

// The top two bytes of each container.
void Unpack16(const uint8_t* packed, size_t values, uint8_t* s16) {
  for (size_t i = 0; i < values; ++i) {
    s16[2 * i] = packed[3 * i + 1];
    s16[2 * i + 1] = packed[3 * i + 2];
  }
}

// 20-bit samples are left-aligned in the container: the low 4 bits are clear.
void ClearLowBits(uint8_t* packed, size_t values) {
  // Byte 0 of a container is its lowest: 0x5F there becomes 0x50.
  for (size_t i = 0; i < values; ++i) packed[3 * i] &= 0xF0;
}

}  // namespace

std::unique_ptr<IAudioPcmCompressor> AudioPcmCompressor::Create() { return std::make_unique<AudioPcmCompressor>(); }

AudioBlockResult AudioPcmCompressor::Compress(const NvAudioBlock* block, int bits) const {
  if (!block) return Failure(NvError::NullPointer);
  if (bits == 0 || !NvAudioFormat::IsValid(&block->format)) return Failure(NvError::InvalidFormat);
  if (PcmPackingGet(&block->format).packed) return Failure(NvError::WrongFormat);
  const int inBits = IntegerBits(block->format.sample_format);
  if ((bits != 20 && bits != 24) || inBits == 0) return Failure(NvError::InvalidFormat);
  if (const std::optional<NvError> missing = SamplesMissing(*block)) return Failure(*missing);

  const bool planar = SampleFormatIsPlanar(block->format.sample_format);
  NvAudioFormat format = block->format;
  // The packed result is described by its codec, so the name of the integer sample format is
  // removed.
  format.sample_format.clear();
  format.codec = PcmPackingCodec(bits, planar);
  NvAudioBlock::Ptr packed = NvAudioBlock::Alloc(format, static_cast<uint32_t>(block->samples), block->time);
  if (!packed) return Failure(NvError::OutOfMemory);
  const size_t values = ValuesPerPlane(*block, planar);
  for (size_t p = 0; p < packed->planes.size(); ++p) {
    if (inBits == 16) Pack16(block->planes[p], values, packed->planes[p]);
    else Pack24(block->planes[p], values, packed->planes[p]);
    // 16-bit input needs no masking, because Pack16 has already written a zero low byte.
    if (bits == 20 && inBits == 32) ClearLowBits(packed->planes[p], values);
  }
  return AudioBlockResult(std::move(packed));
}

AudioBlockResult AudioPcmCompressor::Decompress(const NvAudioBlock* block, int bits) const {
  if (!block) return Failure(NvError::NullPointer);
  if (bits == 0 || !NvAudioFormat::IsValid(&block->format)) return Failure(NvError::InvalidFormat);
  if (bits != 16 && bits != 32) return Failure(NvError::InvalidFormat);
  const PcmPacking packing = PcmPackingGet(&block->format);
  if (!packing.packed) return Failure(NvError::WrongFormat);
  if (const std::optional<NvError> missing = SamplesMissing(*block)) return Failure(*missing);

  NvAudioFormat format = block->format;
  format.sample_format = std::string(bits == 16 ? "s16" : "s32") + (packing.planar ? "p" : "");
  format.codec.reset();
  NvAudioBlock::Ptr samples = NvAudioBlock::Alloc(format, static_cast<uint32_t>(block->samples), block->time);
  if (!samples) return Failure(NvError::OutOfMemory);
  const size_t values = ValuesPerPlane(*block, packing.planar);
  for (size_t p = 0; p < samples->planes.size(); ++p) {
    if (bits == 16) Unpack16(block->planes[p], values, samples->planes[p]);
    else Unpack24(block->planes[p], values, samples->planes[p]);
  }
  return AudioBlockResult(std::move(samples));
}

// ---- the converter with packed PCM ----

namespace {

// A result that holds neither a block nor an error is no usable answer.
bool Unanswered(const AudioBlockResult& result) {
  return result.KindGet() == AudioBlockResult::Kind::kEmpty;
}

}  // namespace

std::unique_ptr<IAVAudioConverter> AVAudioConverterEx::Create() { return std::make_unique<AVAudioConverterEx>(); }

AVAudioConverterEx::~AVAudioConverterEx() { converter_->Flush(); }

AudioBlockResult AVAudioConverterEx::Flush() {
  input_ = {};
  output_ = {};
  return converter_->Flush();
}

AudioBlockResult AVAudioConverterEx::Unpack_(const NvAudioBlock& block, const NvAudioFormat& target,
                                             bool packedOut) const {
  // For a packed target, 32 bits keep all 24 bits of the container until the samples are packed
  // again. Otherwise the target's own sample size is used: s16 gives 16, fltp gives 32. Decompress
  // refuses other sizes, including the 0 of an unknown format name.
  int bits = 32;
  if (!packedOut) {
    const AVSampleFormat format = av_get_sample_fmt(target.sample_format.c_str());
    bits = format == AV_SAMPLE_FMT_NONE ? 0 : 8 * av_get_bytes_per_sample(format);
  }
  AudioBlockResult unpacked = packer_->Decompress(&block, bits);
  if (Unanswered(unpacked)) return Failure(NvError::Unexpected);
  return unpacked;
}

AudioBlockResult AVAudioConverterEx::ConvertPacked_(const NvAudioBlock& block, const NvAudioFormat& target, int bits,
                                                    bool force) {
  // The inner converter is left to change rate and channels here. The sample format stays that of
  // the block, since Compress takes integer samples and does the packing itself.
  NvAudioFormat intermediate = target;
  intermediate.sample_format = block.format.sample_format;
  intermediate.codec.reset();
  if (NvAudioFormat::Compare(&block.format, &intermediate) == 0) return packer_->Compress(&block, bits);
  AudioBlockResult converted = converter_->Convert(&block, intermediate, force);
  if (Unanswered(converted)) return Failure(NvError::Unexpected);
  if (!converted) return converted;
  return packer_->Compress(converted.Value().get(), bits);
}

AudioBlockResult AVAudioConverterEx::Convert(const NvAudioBlock* block, const NvAudioFormat& target, bool force) {
  if (!block) return Flush();
  const PcmPacking in = PcmPackingGet(&block->format);
  const PcmPacking out = PcmPackingGet(&target);
  // Declared out here because current may point into it until the conversion below is done.
  AudioBlockResult unpacked;
  const NvAudioBlock* current = block;
  if (in.packed) {
    unpacked = Unpack_(*block, target, out.packed);
    if (!unpacked) return unpacked;
    if (unpacked.Value()) current = unpacked.Value().get();
  }
  AudioBlockResult result =
      out.packed ? ConvertPacked_(*current, target, out.bits, force) : converter_->Convert(current, target, force);
  if (!result) return result;
  // Recorded after success, so a failed call keeps the earlier formats. A plain target may have
  // empty fields, so the inner converter's merged format is stored in its place.
  input_ = block->format;
  output_ = out.packed ? target : converter_->OutputFormat();
  return result;
}

}  // namespace nvkit::av_lib::impl

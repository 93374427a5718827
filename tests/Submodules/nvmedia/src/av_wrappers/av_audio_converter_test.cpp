// The block converter against ffmpeg's resampling, its format changes and drains, and the PCM
// packer's byte layouts and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "AvTestKit.h"
#include "nvkit/base/NvError.h"
#include "src/av_wrappers/av_audio_converter.h"

namespace nvkit::av_lib::test {
namespace {

using impl::AudioPcmCompressor;
using impl::AVAudioConverter;

// Opened in binary so that no byte is translated on the way in. A file that cannot be opened gives
// an empty vector, not an error.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A block over a copy of interleaved bytes.
NvAudioBlock::Ptr BlockOf(const NvAudioFormat& format, const uint8_t* bytes, uint32_t samples,
                          std::optional<int64_t> time = {}) {
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(format, samples, time);
  // Only plane 0 is filled, so the format has to be interleaved. The last argument asks for the
  // size of one plane, which for interleaved samples is the whole block: 4800 stereo s16 samples
  // are 19200 bytes.
  std::memcpy(block->planes[0], bytes, NvAudioFormat::BytesFromSamples(samples, &format, true));
  return block;
}

// Takes plane 0 alone, so it collects a stream of interleaved blocks.
void Append(std::vector<uint8_t>& out, const NvAudioBlock* block) {
  // A successful conversion may carry no block when nothing came out, and that adds nothing to the
  // stream.
  if (!block) return;
  const uint64_t bytes = NvAudioFormat::BytesFromSamples(static_cast<uint64_t>(block->samples), &block->format, true);
  out.insert(out.end(), block->planes[0], block->planes[0] + bytes);
}

// Cuts one clip into blocks of random size, converts them through one converter and compares the
// joined output with a single ffmpeg run over the whole clip. Any state lost at a block edge would
// show as a differing byte.
TEST(AudioConverter, RandomBlocksEqualFfmpegResampling) {
  // The right channel is the left one inverted and halved, so swapped or mixed channels cannot
  // pass the comparison.
  const std::string source = ClipMake("conv_in.f32", "-f lavfi -i sine=frequency=997:sample_rate=44100:duration=2 "
                                                     "-af 'pan=stereo|c0=c0|c1=-0.5*c0' -f f32le");
  ASSERT_FALSE(source.empty());
  const std::string expected = ClipMake("conv_out.s16", "-f f32le -ar 44100 -ac 2 -i '" + source +
                                                            "' -ar 48000 -sample_fmt s16 -f s16le");
  ASSERT_FALSE(expected.empty());
  const std::vector<uint8_t> input = FileBytes(source);
  const NvAudioFormat in = Audio("flt", 2, 44100);
  // Zero channels in a target keeps the input's count, so the result stays stereo like ffmpeg's
  // output.
  const NvAudioFormat target = Audio("s16", 0, 48000);

  std::unique_ptr<IAVAudioConverter> converter = AVAudioConverter::Create();
  // The fixed seed repeats the same block sizes from run to run, so a failure can be reproduced.
  std::mt19937 random(133);
  std::vector<uint8_t> out;
  // One stereo float sample takes 2 x 4 = 8 bytes; the offset into the input below uses the same
  // factor.
  const size_t total = input.size() / 8;
  for (size_t at = 0; at < total;) {
    // The draw is cut to what is left: with 100 samples remaining, a draw of 4000 gives a block of
    // 100.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(std::uniform_int_distribution<int>(17, 4000)(random), total - at));
    NvAudioBlock::Ptr block = BlockOf(in, &input[at * 8], n);
    AudioBlockResult converted = converter->Convert(block.get(), target, false);
    ASSERT_TRUE(converted) << converted.Error().message();
    Append(out, converted.Value().get());
    at += n;
  }
  // The resampler still holds its last samples after the final block. Without this flush the
  // output would end short of ffmpeg's.
  AudioBlockResult tail = converter->Flush();
  ASSERT_TRUE(tail);
  Append(out, tail.Value().get());
  // Compared as a bool so that a mismatch prints the two sizes instead of both whole byte vectors.
  EXPECT_TRUE(out == FileBytes(expected)) << out.size() << " bytes against " << FileBytes(expected).size();
}

// Steps through one converter in a fixed order. Each part relies on the samples and formats the
// part before left behind, so moving a step changes what the later ones see.
TEST(AudioConverter, FormatChangesDrainsAndPassThrough) {
  std::unique_ptr<IAVAudioConverter> converter = AVAudioConverter::Create();
  // Pass-through: the same memory.
  NvAudioBlock::Ptr planar = NvAudioBlock::Alloc(Audio("fltp", 2, 48000), 480, 0);
  // An empty target asks for no change in any field, so the input block's own planes come back
  // without a copy.
  AudioBlockResult same = converter->Convert(planar.get(), NvAudioFormat{}, false);
  ASSERT_TRUE(same && same.Value());
  EXPECT_EQ(same.Value()->planes, planar->planes);
  EXPECT_EQ(same.Value()->samples, 480);
  // Empties the converter, so that the next input format starts with nothing held.
  ASSERT_TRUE(converter->Flush());

  // 48 kHz s16 to 44100: held samples counted at 44100.
  std::vector<int16_t> ramp(2 * 4800);
  // The last of the 9600 values is 9599 x 3 = 28797, which still fits in 16 bits, so the ramp
  // never wraps.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 3);
  const NvAudioFormat s16 = Audio("s16", 2, 48000);
  // Only the rate is set; the empty fields keep the input's s16 and its channels.
  NvAudioFormat to44 = {};
  to44.sample_rate = 44100;
  // Times run at 10000000 units a second, so this block starts at one second.
  NvAudioBlock::Ptr first = BlockOf(s16, reinterpret_cast<uint8_t*>(ramp.data()), 4800, 10000000);
  AudioBlockResult a = converter->Convert(first.get(), to44, false);
  ASSERT_TRUE(a && a.Value());
  EXPECT_EQ(a.Value()->format.sample_rate, 44100);
  EXPECT_EQ(a.Value()->format.sample_format, "s16");
  const int64_t held = converter->Delay().first;
  EXPECT_GT(held, 0);
  // 4800 samples at 48 kHz last 0.1 s, which is 4410 samples at 44100. What came out and what is
  // still held must add up to exactly that.
  EXPECT_EQ(a.Value()->samples + held, 4410);

  // The target changed while samples are held: refused without force.
  NvAudioFormat to32 = {};
  to32.sample_rate = 32000;
  // Force is false here. Going on would lose the samples held for 44100, so the call fails and the
  // converter keeps its old output format.
  AudioBlockResult refused = converter->Convert(first.get(), to32, false);
  EXPECT_EQ(refused.Error(), make_error_code(NvError::HasDelayedSamples));
  EXPECT_EQ(converter->OutputFormat().sample_rate, 44100);

  // The input switched to 32 kHz: one block starting with the old tail, stamped for its first sample.
  const NvAudioFormat s16at32 = Audio("s16", 2, 32000);
  const int64_t start = 10000000 + 1000000;  // 4800 samples at 48 kHz after the first block
  // 3200 samples at 32 kHz are again 0.1 s, and the start time follows the first block without a
  // gap.
  NvAudioBlock::Ptr second = BlockOf(s16at32, reinterpret_cast<uint8_t*>(ramp.data()), 3200, start);
  AudioBlockResult b = converter->Convert(second.get(), to44, false);
  ASSERT_TRUE(b && b.Value());
  ASSERT_TRUE(b.Value()->time);
  // The block opens with the held samples of the first input, so its time lies that many samples
  // at 44100 before the second block's start.
  EXPECT_EQ(*b.Value()->time, start - RescaleSamplesToTime(held, 44100));
  EXPECT_EQ(converter->InputFormat().sample_rate, 32000);
  EXPECT_GT(b.Value()->samples, held);
  // The tail is what a flush of the old resampler gives.
  std::unique_ptr<IAVAudioConverter> alone = AVAudioConverter::Create();
  // Repeats the first conversion in a fresh converter, so its flush yields the very samples the
  // shared converter was holding at the switch.
  ASSERT_TRUE(alone->Convert(first.get(), to44, false));
  AudioBlockResult flushed = alone->Flush();
  ASSERT_TRUE(flushed && flushed.Value());
  ASSERT_EQ(flushed.Value()->samples, held);
  // Four bytes for each stereo s16 sample; only the tail at the front of the block is compared.
  EXPECT_EQ(0, std::memcmp(b.Value()->planes[0], flushed.Value()->planes[0], static_cast<size_t>(held) * 4));

  // With force the held samples go: 32 kHz to 32 kHz then passes straight through.
  ASSERT_GT(converter->Delay().first, 0);
  AudioBlockResult forced = converter->Convert(second.get(), to32, true);
  ASSERT_TRUE(forced && forced.Value());
  EXPECT_EQ(converter->OutputFormat().sample_rate, 32000);
  EXPECT_EQ(converter->Delay().first, 0);
  // Input and target are equal once the old resampler is gone, so the second block's planes come
  // back untouched and with its own time.
  EXPECT_EQ(forced.Value()->planes, second->planes);
  EXPECT_EQ(forced.Value()->time, second->time);

  // Flush twice: the second finds an empty converter.
  ASSERT_TRUE(converter->Flush());
  // A null block acts as a flush. On an empty converter that is a success with no block, and the
  // input format reads as empty.
  AudioBlockResult empty = converter->Convert(nullptr, NvAudioFormat{}, false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.Value(), nullptr);
  const NvAudioFormat input = converter->InputFormat();
  EXPECT_TRUE(NvAudioFormat::IsEmpty(&input));
}

TEST(AudioPcmPacker, Packs32BitSamplesAsFfmpegsEncoder) {
  const std::string source = ClipMake("pack_in.s32", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 "
                                                     "-ac 2 -f s32le");
  ASSERT_FALSE(source.empty());
  const std::string expected =
      ClipMake("pack_out.s24", "-f s32le -ar 48000 -ac 2 -i '" + source + "' -c:a pcm_s24le -f s24le");
  ASSERT_FALSE(expected.empty());
  const std::vector<uint8_t> input = FileBytes(source);
  // Eight bytes make one stereo s32 sample, and the packed result is three quarters of the input's
  // size.
  NvAudioBlock::Ptr block = BlockOf(Audio("s32", 2, 48000), input.data(), static_cast<uint32_t>(input.size() / 8));
  AudioBlockResult packed = AudioPcmCompressor::Create()->Compress(block.get(), 24);
  ASSERT_TRUE(packed);
  std::vector<uint8_t> out;
  Append(out, packed.Value().get());
  EXPECT_TRUE(out == FileBytes(expected));
}

// The bytes are laid out plane after plane. The count comes from the size of all planes together,
// the copy length from one plane: 40 bytes of four-channel s16p are 5 samples, 10 bytes a plane.
NvAudioBlock::Ptr Samples(const char* sampleFormat, int channels, const std::vector<uint8_t>& bytes) {
  const NvAudioFormat format = Audio(sampleFormat, channels, 48000);
  const uint32_t count = static_cast<uint32_t>(NvAudioFormat::SamplesFromBytes(bytes.size(), &format, false));
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(format, count);
  const uint64_t plane = NvAudioFormat::BytesFromSamples(count, &format, true);
  for (size_t p = 0; p < block->planes.size(); ++p) std::memcpy(block->planes[p], &bytes[p * plane], plane);
  return block;
}

// The length comes from the block's own format, packed ones included, so five 24-bit samples in a
// plane give 15 bytes.
std::vector<uint8_t> PlaneBytes(const NvAudioBlock& block, size_t plane) {
  const uint64_t bytes = NvAudioFormat::BytesFromSamples(static_cast<uint64_t>(block.samples), &block.format, true);
  return {block.planes[plane], block.planes[plane] + bytes};
}

TEST(AudioPcmPacker, ByteLayouts) {
  struct Case {
    const char* format;
    std::vector<uint8_t> in;
    int bits;
    std::vector<uint8_t> packed;
  };
  // Samples are little-endian and sit at the top of three bytes. 0x1234 gains a zero low byte;
  // 0x12345678 loses 78 at 24 bits and, at 20 bits, also the low half of 56, leaving 50. All ones
  // stay all ones at 24 bits, which shows that low bits are dropped and not rounded.
  const Case cases[] = {
      {"s16", {0x34, 0x12}, 24, {0x00, 0x34, 0x12}},
      {"s32", {0xFF, 0xFF, 0xFF, 0xFF}, 24, {0xFF, 0xFF, 0xFF}},
      {"s32", {0x78, 0x56, 0x34, 0x12}, 24, {0x56, 0x34, 0x12}},
      {"s16", {0x34, 0x12}, 20, {0x00, 0x34, 0x12}},
      {"s32", {0x78, 0x56, 0x34, 0x12}, 20, {0x50, 0x34, 0x12}},
  };
  const std::unique_ptr<impl::IAudioPcmCompressor> packer = AudioPcmCompressor::Create();
  for (const Case& c : cases) {
    // The source block is a temporary that lives until the end of this statement, while the packed
    // block is read after it.
    AudioBlockResult packed = packer->Compress(Samples(c.format, 1, c.in).get(), c.bits);
    ASSERT_TRUE(packed) << c.format << " " << c.bits << " " << packed.Error().message();
    EXPECT_EQ(PlaneBytes(*packed.Value(), 0), c.packed) << c.format << " " << c.bits;
    // 20 and 24 bits both take three bytes, so the depth can only be read from the format's codec;
    // the sample format is left empty.
    EXPECT_EQ(PcmPackingGet(&packed.Value()->format).bits, c.bits);
    EXPECT_TRUE(packed.Value()->format.sample_format.empty());
  }
  // 00 34 12 back to 16 and 32 bits; the 20-bit samples come back as they went in.
  AudioBlockResult container = packer->Compress(Samples("s16", 1, {0x34, 0x12}).get(), 24);
  AudioBlockResult to16 = packer->Decompress(container.Value().get(), 16);
  AudioBlockResult to32 = packer->Decompress(container.Value().get(), 32);
  EXPECT_EQ(PlaneBytes(*to16.Value(), 0), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(PlaneBytes(*to32.Value(), 0), (std::vector<uint8_t>{0x00, 0x00, 0x34, 0x12}));
  // 0x12345000 has its low 12 bits clear, so the cut to 20 bits loses nothing and the way back
  // restores it.
  AudioBlockResult twenty = packer->Compress(Samples("s32", 1, {0x00, 0x50, 0x34, 0x12}).get(), 20);
  AudioBlockResult back = packer->Decompress(twenty.Value().get(), 32);
  EXPECT_EQ(PlaneBytes(*back.Value(), 0), (std::vector<uint8_t>{0x00, 0x50, 0x34, 0x12}));

  // Four planes of s16p.
  std::vector<uint8_t> four;
  // Forty bytes counting from 0: two bytes for each of five samples in four planes. Plane 3 begins
  // at byte 30, so its first sample is 30, 31 and packs to 0, 30, 31.
  for (int i = 0; i < 4 * 2 * 5; ++i) four.push_back(static_cast<uint8_t>(i));
  AudioBlockResult planar = packer->Compress(Samples("s16p", 4, four).get(), 24);
  ASSERT_TRUE(planar);
  EXPECT_EQ(planar.Value()->planes.size(), 4u);
  EXPECT_EQ(PlaneBytes(*planar.Value(), 3).size(), 15u);
  EXPECT_TRUE(PcmPackingGet(&planar.Value()->format).planar);
  EXPECT_EQ(PlaneBytes(*planar.Value(), 3)[2], 31);  // third byte: the high byte of plane 3's first sample
}

TEST(AudioPcmPacker, Refusals) {
  const std::unique_ptr<impl::IAudioPcmCompressor> packer = AudioPcmCompressor::Create();
  NvAudioBlock::Ptr s16 = Samples("s16", 2, {1, 2, 3, 4});
  NvAudioBlock::Ptr flt = Samples("flt", 1, {0, 0, 0, 0});
  AudioBlockResult packed = packer->Compress(s16.get(), 24);
  // Edited copies, so that the s16 block keeps its planes for the other cases.
  NvAudioBlock noPlanes = *s16;
  noPlanes.planes.clear();
  NvAudioBlock shortPlanar = *Samples("s16p", 2, {1, 2, 3, 4});
  // Planar stereo left with a single plane.
  shortPlanar.planes.resize(1);
  struct Case {
    bool compress;
    const NvAudioBlock* block;
    int bits;
    NvError error;
  };
  // InvalidFormat answers a depth or sample type the packer does not handle, such as 16 bits when
  // packing or 24 when unpacking. WrongFormat answers a block given to the wrong direction: one
  // already packed, or plain samples to unpack.
  const Case cases[] = {
      {true, nullptr, 24, NvError::NullPointer},     {false, nullptr, 16, NvError::NullPointer},
      {true, s16.get(), 0, NvError::InvalidFormat},  {true, s16.get(), 16, NvError::InvalidFormat},
      {false, packed.Value().get(), 24, NvError::InvalidFormat},
      {true, flt.get(), 24, NvError::InvalidFormat}, {true, packed.Value().get(), 24, NvError::WrongFormat},
      {false, s16.get(), 16, NvError::WrongFormat},  {true, &noPlanes, 24, NvError::MissedAudioData},
      {true, &shortPlanar, 24, NvError::WrongPlanesCount},
  };
  for (const Case& c : cases) {
    AudioBlockResult result = c.compress ? packer->Compress(c.block, c.bits) : packer->Decompress(c.block, c.bits);
    EXPECT_EQ(result.Error(), make_error_code(c.error)) << c.compress << " " << c.bits << " " << int(c.error);
  }
}

// Describes packed PCM as the packer itself does: no sample format, with depth and planarity in
// the codec.
NvAudioFormat Packed(int bits, bool planar, int channels, int rate) {
  NvAudioFormat format = Audio("", channels, rate);
  format.codec = PcmPackingCodec(bits, planar);
  return format;
}

TEST(AudioConverterEx, PackedAndPlainSides) {
  // Two channels of four samples: 0x123456 and -0x654321 as s32 (the low byte clear).
  std::vector<int32_t> values = {0x12345600, -0x65432100, 0x12345600, -0x65432100,
                                 0x12345600, -0x65432100, 0x12345600, -0x65432100};
  const std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(values.data()),
                                   reinterpret_cast<uint8_t*>(values.data() + values.size()));
  NvAudioBlock::Ptr s32 = BlockOf(Audio("s32", 2, 48000), bytes.data(), 4, 5000);
  AudioBlockResult pcm = AudioPcmCompressor::Create()->Compress(s32.get(), 24);
  ASSERT_TRUE(pcm);
  const NvAudioBlock* packed24 = pcm.Value().get();
  // The copy changes the label alone: the same three-byte samples are now declared as 20 bits.
  NvAudioBlock pcm20 = *packed24;
  pcm20.format.codec = PcmPackingCodec(20, false);

  struct Case {
    const char* name;
    const NvAudioBlock* block;
    NvAudioFormat target;
    std::string format;  // of the result; empty for packed
    std::optional<int> bits;
    NvError error;
  };
  // An empty target means no change for plain samples, but for the 20-bit block it is refused,
  // since there is no sample format to deliver.
  const Case cases[] = {
      {"pcm24 to s32", packed24, Audio("s32", 2, 48000), "s32", {}, NvError::Ok},
      {"pcm24 to flt", packed24, Audio("flt", 2, 48000), "flt", {}, NvError::Ok},
      {"pcm20 to no format", &pcm20, Audio("", 0, 0), "", {}, NvError::InvalidFormat},
      {"s32 to pcm24", s32.get(), Packed(24, false, 2, 48000), "", 24, NvError::Ok},
      {"pcm24 to pcm20", packed24, Packed(20, false, 2, 48000), "", 20, NvError::Ok},
  };
  for (const Case& c : cases) {
    // A new converter for each case, so no case inherits formats or held samples.
    std::unique_ptr<IAVAudioConverter> converter = impl::AVAudioConverterEx::Create();
    AudioBlockResult result = converter->Convert(c.block, c.target, false);
    if (c.error != NvError::Ok) {
      EXPECT_EQ(result.Error(), make_error_code(c.error)) << c.name;
      continue;
    }
    ASSERT_TRUE(result && result.Value()) << c.name << " " << result.Error().message();
    const NvAudioBlock& out = *result.Value();
    EXPECT_EQ(out.format.sample_format, c.format) << c.name;
    // Plain samples report a depth of 0, which is what a case without bits expects.
    EXPECT_EQ(PcmPackingGet(&out.format).bits, c.bits.value_or(0)) << c.name;
    EXPECT_EQ(out.samples, 4) << c.name;
    // The rate is the same on both sides, so nothing is held back and the time passes through
    // unchanged.
    EXPECT_EQ(out.time, std::optional<int64_t>(5000)) << c.name;
    const NvAudioFormat input = converter->InputFormat();
    const NvAudioFormat output = converter->OutputFormat();
    // The converter reports the format of the block it was given, packed or not, rather than a
    // format used inside.
    EXPECT_EQ(NvAudioFormat::Compare(&input, &c.block->format), 0) << c.name;
    // The s32 values had a clear low byte, so packing and unpacking must return them bit for bit.
    if (c.format == "s32") {
      EXPECT_EQ(PlaneBytes(out, 0), bytes) << c.name;
    }
    if (c.format == "flt") {
      // Index 1 is the second channel of the first sample, about -0.7911. Its 23 significant bits
      // fit a float's mantissa, so nothing is rounded.
      EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(out.planes[0])[1], -0x65432100 / 2147483648.0f);
    }
    // Packing through the converter has to give the same bytes as calling the packer directly.
    if (c.bits == 24) {
      EXPECT_EQ(PlaneBytes(out, 0), PlaneBytes(*packed24, 0)) << c.name;
    }
    if (c.bits) {
      EXPECT_EQ(NvAudioFormat::Compare(&output, &c.target), 0) << c.name;
    }
  }
}

// Resampling runs on the plain samples and packing comes after it, so what the resampler holds is
// still unpacked s16.
TEST(AudioConverterEx, ResamplesBeforePackingAndFlushesUnpacked) {
  std::vector<int16_t> ramp(2 * 4410);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  NvAudioBlock::Ptr s16 = BlockOf(Audio("s16", 2, 44100), reinterpret_cast<uint8_t*>(ramp.data()), 4410);
  std::unique_ptr<IAVAudioConverter> converter = impl::AVAudioConverterEx::Create();
  AudioBlockResult packed = converter->Convert(s16.get(), Packed(24, true, 2, 48000), false);
  ASSERT_TRUE(packed && packed.Value()) << packed.Error().message();
  // Planarity follows the interleaved s16 samples, not the target's descriptor.
  const PcmPacking packing = PcmPackingGet(&packed.Value()->format);
  EXPECT_EQ(packing.bits, 24);
  EXPECT_FALSE(packing.planar);
  EXPECT_EQ(packed.Value()->format.sample_rate, 48000);
  const int64_t held = converter->Delay().first;
  EXPECT_GT(held, 0);

  // The tail skips the packer and comes out as s16, although the block before it was packed to 24
  // bits.
  AudioBlockResult tail = converter->Convert(nullptr, NvAudioFormat{}, false);
  ASSERT_TRUE(tail && tail.Value());
  EXPECT_EQ(tail.Value()->format.sample_format, "s16");
  EXPECT_EQ(tail.Value()->samples, held);
  const NvAudioFormat input = converter->InputFormat();
  const NvAudioFormat output = converter->OutputFormat();
  EXPECT_TRUE(NvAudioFormat::IsEmpty(&input));
  EXPECT_TRUE(NvAudioFormat::IsEmpty(&output));

  // A plain target reports the formats in use, and passes equal formats through.
  AudioBlockResult plain = converter->Convert(s16.get(), Audio("s16", 2, 44100), false);
  ASSERT_TRUE(plain && plain.Value());
  EXPECT_EQ(plain.Value()->planes, s16->planes);
  const NvAudioFormat used = converter->InputFormat();
  EXPECT_EQ(NvAudioFormat::Compare(&used, &s16->format), 0);
  EXPECT_EQ(converter->OutputFormat().sample_rate, 44100);
}

}  // namespace
}  // namespace nvkit::av_lib::test

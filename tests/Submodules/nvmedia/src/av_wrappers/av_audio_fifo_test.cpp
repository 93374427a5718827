// The audio FIFOs: positions through writes, reads, peeks, drains and resets, silence for missing
// planes, the format FIFO's conversions in and out (packed 24-bit PCM included), and one writer
// and one reader thread losing and reordering nothing.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "AvTestKit.h"
#include "nvkit/base/NvError.h"
#include "src/av_wrappers/av_audio_fifo.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace nvkit::av_lib::test {
namespace {

using impl::AVAudioFifoExImpl;
using impl::AVAudioFifoImpl;

// The pointers refer into the buffers, which must outlive them and must not be resized while they
// are in use.
std::vector<uint8_t*> Planes(std::vector<std::vector<int16_t>>& buffers) {
  std::vector<uint8_t*> planes;
  for (auto& b : buffers) planes.push_back(reinterpret_cast<uint8_t*>(b.data()));
  return planes;
}

// The end position is that of the next sample to be written, and the start position is the end
// minus the buffered count. The steps build on each other's counts.
TEST(AudioFifo, PositionsThroughWritesReadsPeeksAndDrains) {
  std::unique_ptr<AVAudioFifoImpl> fifo = AVAudioFifoImpl::Create(AV_SAMPLE_FMT_S16P, 2, 0);
  ASSERT_TRUE(fifo);
  std::vector<std::vector<int16_t>> buffers(2, std::vector<int16_t>(2000));
  // One channel counts up and the other down, so a sample's value tells both its index and its
  // channel.
  for (int i = 0; i < 2000; ++i) buffers[0][i] = static_cast<int16_t>(i), buffers[1][i] = static_cast<int16_t>(-i);
  std::vector<uint8_t*> planes = Planes(buffers);

  // Until the first successful write there is no position to report, so a read is an error rather
  // than an empty result.
  EXPECT_EQ(fifo->Read(planes, 1).Error(), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(fifo->Write({planes[0]}, 10, {}).Error(), make_error_code(NvError::WrongPlanesCount));
  // The time given is the position of the first sample: 1000 + 480 puts the end at 1480.
  ASSERT_TRUE(fifo->Write(planes, 480, 1000));
  EXPECT_EQ(fifo->EndPosition(), 1480);
  EXPECT_EQ(fifo->StartPosition(), 1000);

  std::vector<std::vector<int16_t>> out(2, std::vector<int16_t>(2000));
  std::vector<uint8_t*> outPlanes = Planes(out);
  FifoReadResult read = fifo->Read(outPlanes, 100);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.Value(), (std::pair<int64_t, int64_t>{100, 1000}));
  EXPECT_EQ(fifo->StartPosition(), 1100);
  // Arguments are the count and the offset. The start stays at 1100, so offset 20 is position 1120
  // and its value is 120; the fiftieth sample of the other channel is -(120 + 49) = -169.
  FifoReadResult peek = fifo->Peek(outPlanes, 50, 20);
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek.Value(), (std::pair<int64_t, int64_t>{50, 1120}));
  EXPECT_EQ(out[0][0], 120);
  EXPECT_EQ(out[1][49], -169);
  // A null output plane is refused before anything is consumed; the next peek still counts from
  // 1100.
  EXPECT_EQ(fifo->Read({outPlanes[0], nullptr}, 1).Error(), make_error_code(NvError::NullPointer));
  // A peek beyond the samples after its offset delivers what is there, as a read does.
  peek = fifo->Peek(outPlanes, 1000, 300);
  ASSERT_TRUE(peek) << peek.Error().message();
  // Of the 380 samples buffered, 80 lie beyond offset 300, and the last of them is 100 + 300 + 79
  // = 479.
  EXPECT_EQ(peek.Value(), (std::pair<int64_t, int64_t>{80, 1400}));
  EXPECT_EQ(out[0][79], 479);

  // A read beyond the size delivers what is there.
  ASSERT_TRUE(fifo->Write(planes, 20, {}));
  read = fifo->Read(outPlanes, 1000);
  EXPECT_EQ(read.Value(), (std::pair<int64_t, int64_t>{400, 1100}));
  EXPECT_EQ(fifo->StartPosition(), fifo->EndPosition());

  // Re-anchoring relabels what is buffered.
  ASSERT_TRUE(fifo->Write(planes, 300, {}));
  // The 300 samples buffered before ran from 1500. The new end is 5000 + 100 = 5100, and with 400
  // buffered the start becomes 4700.
  ASSERT_TRUE(fifo->Write(planes, 100, 5000));
  EXPECT_EQ(fifo->EndPosition(), 5100);
  EXPECT_EQ(fifo->StartPosition(), 4700);
  // A drain is cut to what is buffered, as a read is.
  EXPECT_EQ(fifo->Drain(1000).Value(), 400);
  EXPECT_EQ(fifo->Size(), 0u);
  EXPECT_EQ(fifo->StartPosition(), 5100);

  // The FIFO is back to its state before the first write, where reads and drains fail, yet the end
  // position is kept.
  fifo->Reset(std::nullopt, std::nullopt, std::nullopt, 0);
  EXPECT_EQ(fifo->Size(), 0u);
  EXPECT_EQ(fifo->Read(outPlanes, 1).Error(), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(fifo->Drain(1).Error(), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(fifo->EndPosition(), 5100);
}

TEST(AudioFifo, SilenceForMissingPlanes) {
  struct Case {
    AVSampleFormat format;
    uint64_t channels;
    bool onePlaneNull;
    uint8_t silence;
  };
  // Unsigned 8-bit samples are centred on 0x80, so their silence is not zero. Without a null plane
  // the test passes no planes at all, and the whole write becomes silence.
  const Case cases[] = {
      {AV_SAMPLE_FMT_S16, 2, false, 0x00},
      {AV_SAMPLE_FMT_U8, 2, false, 0x80},
      {AV_SAMPLE_FMT_U8P, 2, true, 0x80},
      {AV_SAMPLE_FMT_FLTP, 3, true, 0x00},
  };
  for (const Case& c : cases) {
    std::unique_ptr<AVAudioFifoImpl> fifo = AVAudioFifoImpl::Create(c.format, c.channels, 0);
    const int bytes = av_get_bytes_per_sample(c.format);
    const bool planar = av_sample_fmt_is_planar(c.format);
    const size_t planeCount = planar ? c.channels : 1;
    // Interleaved formats keep all channels in one buffer: 64 samples of stereo S16 are 256 bytes,
    // while each U8P plane is 64.
    const size_t planeBytes = 64 * bytes * (planar ? 1 : c.channels);
    std::vector<std::vector<uint8_t>> in(planeCount, std::vector<uint8_t>(planeBytes, 0x11));
    std::vector<uint8_t*> planes;
    if (c.onePlaneNull) {
      for (auto& p : in) planes.push_back(p.data());
      planes[1] = nullptr;
    }
    ASSERT_TRUE(fifo->Write(planes, 64, {}));
    EXPECT_EQ(fifo->EndPosition(), 64);
    // The fill differs from both the input and the silence, so bytes the read leaves alone are
    // noticed.
    std::vector<std::vector<uint8_t>> out(planeCount, std::vector<uint8_t>(planeBytes, 0x55));
    std::vector<uint8_t*> outPlanes;
    for (auto& p : out) outPlanes.push_back(p.data());
    ASSERT_TRUE(fifo->Read(outPlanes, 64));
    for (size_t p = 0; p < planeCount; ++p) {
      // Plane 1 is the missing one; the others must keep their samples beside it.
      const uint8_t expected = c.onePlaneNull && p != 1 ? 0x11 : c.silence;
      EXPECT_EQ(out[p], std::vector<uint8_t>(planeBytes, expected)) << av_get_sample_fmt_name(c.format) << " " << p;
    }
  }
}

// Fills interleaved 32-bit samples. The shift by 8 puts each number in the top 24 bits, so after
// packing to 24 bits the three bytes spell the number itself.
NvAudioBlock::Ptr Counting(const NvAudioFormat& format, uint32_t samples, int32_t first, std::optional<int64_t> time) {
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(format, samples, time);
  int32_t* values = reinterpret_cast<int32_t*>(block->planes[0]);
  for (uint32_t i = 0; i < samples * static_cast<uint32_t>(format.channels); ++i) values[i] = (first + int32_t(i)) << 8;
  return block;
}

TEST(AudioFifoEx, PackedFormatDiscardAndEndOfStream) {
  NvAudioFormat packed = Audio("", 2, 48000);
  packed.codec = PcmPackingCodec(24, false);
  std::unique_ptr<AVAudioFifoExImpl> fifo = AVAudioFifoExImpl::Create(packed, 0);
  ASSERT_TRUE(fifo);
  // FFmpeg has no 24-bit sample format, so the samples are stored as S32 and packed when read.
  EXPECT_EQ(fifo->SampleFormat(), AV_SAMPLE_FMT_S32);
  // With neither a sample format nor a packing codec there is nothing to store, and no FIFO is
  // created.
  EXPECT_FALSE(AVAudioFifoExImpl::Create(Audio("", 2, 48000), 0));
  EXPECT_EQ(fifo->Write({}, 10, {}).Error(), make_error_code(NvError::InvalidMode));

  const NvAudioFormat s32 = Audio("s32", 2, 48000);
  // 10000000 time units are one second, which is position 48000 at this rate.
  ASSERT_TRUE(fifo->WriteAudio(Counting(s32, 100, 0, 10000000).get(), 0));
  EXPECT_EQ(fifo->StartPosition(), 48000);
  EXPECT_EQ(fifo->Size(), 100u);
  const NvAudioFormat input = fifo->InputFormat();
  EXPECT_EQ(NvAudioFormat::Compare(&input, &s32), 0);

  // n x 3 x channels bytes of 24-bit PCM: the sample values themselves, little-endian.
  std::vector<uint8_t> bytes(10 * 3 * 2 + 4, 0xEE);
  FifoReadResult read = fifo->Read({bytes.data()}, 10);
  ASSERT_TRUE(read) << read.Error().message();
  EXPECT_EQ(read.Value(), (std::pair<int64_t, int64_t>{10, 48000}));
  EXPECT_EQ(bytes[3 * 5], 5);
  EXPECT_EQ(bytes[3 * 19], 19);
  EXPECT_EQ(bytes[60], 0xEE);

  // Discard: the FIFO is emptied first and the end position carries on.
  ASSERT_TRUE(fifo->WriteAudio(Counting(s32, 30, 1000, {}).get(), kAudioFifoDiscard));
  EXPECT_EQ(fifo->Size(), 30u);
  EXPECT_EQ(fifo->EndPosition(), 48130);
  EXPECT_FALSE(fifo->IsEndOfStream());
  // A null block marks the end of the stream.
  ASSERT_TRUE(fifo->WriteAudio(nullptr, 0));
  EXPECT_TRUE(fifo->IsEndOfStream());
  // A reset clears the end mark and the samples but keeps the format, so the channel count still
  // stands.
  fifo->Reset(0, std::nullopt, std::nullopt, 0);
  EXPECT_FALSE(fifo->IsEndOfStream());
  EXPECT_EQ(fifo->Size(), 0u);
  EXPECT_EQ(fifo->Channels(), 2u);
}

TEST(AudioFifoEx, EndOfStreamAddsTheResamplerTail) {
  std::unique_ptr<AVAudioFifoExImpl> fifo = AVAudioFifoExImpl::Create(Audio("fltp", 1, 48000), 0);
  ASSERT_TRUE(fifo);
  // Only counts are checked, so the samples are not filled in.
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(Audio("s16", 1, 44100), 4410, 0);
  ASSERT_TRUE(fifo->WriteAudio(block.get(), 0));
  const int64_t held = fifo->InputDelay();
  const uint64_t before = fifo->Size();
  EXPECT_GT(held, 0);
  // The null block flushes the input converter into the FIFO. 4410 samples at 44100 last 0.1 s, so
  // with the tail the size is exactly 4800.
  nvbase::NvResult<uint64_t> size = fifo->WriteAudio(nullptr, 0);
  ASSERT_TRUE(size);
  EXPECT_EQ(size.Value(), before + static_cast<uint64_t>(held));
  EXPECT_EQ(size.Value(), 4800u);
  EXPECT_TRUE(fifo->IsEndOfStream());
}

// Blocks in the FIFO's own format go in as they are; a block that needs the resampler in between
// hands its tail on when the own format comes back; the input format follows the blocks, and a
// block of the own format that is not whole is still refused.
TEST(AudioFifoEx, OwnFormatAroundAResampledBlock) {
  std::unique_ptr<AVAudioFifoExImpl> fifo = AVAudioFifoExImpl::Create(Audio("fltp", 1, 48000), 0);
  ASSERT_TRUE(fifo);
  NvAudioBlock::Ptr own = NvAudioBlock::Alloc(Audio("fltp", 1, 48000), 480);
  NvAudioBlock::Ptr other = NvAudioBlock::Alloc(Audio("s16", 1, 44100), 4410);
  EXPECT_EQ(fifo->WriteAudio(own.get(), 0).Value(), 480u);
  EXPECT_EQ(fifo->WriteAudio(own.get(), 0).Value(), 960u);
  ASSERT_TRUE(fifo->WriteAudio(other.get(), 0));
  EXPECT_EQ(fifo->InputFormat().sample_rate, 44100);
  const int64_t held = fifo->InputDelay();
  EXPECT_GT(held, 0);
  const uint64_t before = fifo->Size();
  // The held samples go in ahead of the new block, which keeps the order of the stream; the size
  // therefore grows by both.
  EXPECT_EQ(fifo->WriteAudio(own.get(), 0).Value(), before + static_cast<uint64_t>(held) + 480);
  EXPECT_EQ(fifo->InputFormat().sample_rate, 48000);
  EXPECT_EQ(fifo->InputDelay(), 0);
  EXPECT_EQ(fifo->WriteAudio(own.get(), 0).Value(), before + static_cast<uint64_t>(held) + 960);

  // A copy, so that the original block can still be written afterwards.
  NvAudioBlock planeless = *own;
  planeless.planes.clear();
  EXPECT_EQ(fifo->WriteAudio(&planeless, 0).Error(), make_error_code(NvError::InvalidArgument));
  // The count grows by one block since the last good write, so the refused one added nothing.
  EXPECT_EQ(fifo->WriteAudio(own.get(), 0).Value(), before + static_cast<uint64_t>(held) + 1440);
}

// Every sample carries its own position as its value, so a loss, a repeat or a swap shows in the
// values as well as in the positions the reads report.
TEST(AudioFifo, OneWriterOneReaderLoseNothing) {
  std::unique_ptr<AVAudioFifoImpl> fifo = AVAudioFifoImpl::Create(AV_SAMPLE_FMT_S32, 2, 0);
  constexpr int kBlocks = 2000;
  constexpr int kBlock = 37;
  constexpr int64_t kTotal = int64_t{kBlocks} * kBlock;
  std::thread writer([&] {
    std::vector<int32_t> values(2 * kBlock);
    for (int b = 0; b < kBlocks; ++b) {
      // Block 2 starts at 2 x 37 = 74, and both channels hold the same number.
      for (int i = 0; i < kBlock; ++i) values[2 * i] = values[2 * i + 1] = b * kBlock + i;
      ASSERT_TRUE(fifo->Write({reinterpret_cast<uint8_t*>(values.data())}, kBlock, {}));
    }
  });
  std::vector<int32_t> got;
  std::vector<int32_t> chunk(2 * 100);
  int64_t expectedPosition = 0;
  while (static_cast<int64_t>(got.size()) < 2 * kTotal) {
    // Reads ask for 100 samples against writes of 37, so the two sides do not line up on block
    // edges.
    FifoReadResult read = fifo->Read({reinterpret_cast<uint8_t*>(chunk.data())}, 100);
    // The reader may get here before the first write, and only that error is accepted. Once a
    // write has succeeded, an empty FIFO gives a successful read of 0 samples instead.
    if (!read) {
      ASSERT_EQ(read.Error(), make_error_code(NvError::NotInitialized));
      std::this_thread::yield();
      continue;
    }
    // Each read has to begin where the last one ended.
    ASSERT_EQ(read.Value().second, expectedPosition);
    expectedPosition += read.Value().first;
    got.insert(got.end(), chunk.begin(), chunk.begin() + 2 * read.Value().first);
    if (read.Value().first == 0) std::this_thread::yield();
  }
  // The writer is joined first, so the end position below is final.
  writer.join();
  for (int64_t i = 0; i < kTotal; ++i) {
    ASSERT_EQ(got[2 * i], i);
    ASSERT_EQ(got[2 * i + 1], i);
  }
  EXPECT_EQ(fifo->EndPosition(), kTotal);
}

}  // namespace
}  // namespace nvkit::av_lib::test

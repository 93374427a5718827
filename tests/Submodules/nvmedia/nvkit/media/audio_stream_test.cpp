// The audio stream: reads and peeks of asked lengths with the time of their first sample, padding
// after the end, offsets, resets and re-anchoring timed writes, the filter setting and its graph
// rebuilds, the refusals, ffmpeg's own conversion and filter as outside checks, and one producer and
// one consumer thread losing, repeating and reordering nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "../../src/av_wrappers/AvTestKit.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/AudioStream.h"

namespace nvkit::testing {

namespace {

constexpr int32_t kRate = 48000;

using av_lib::test::Audio;

// A stereo fltp block whose left samples count up from `first` and right samples count down.
NvAudioBlock::Ptr Counting(int64_t first, uint32_t samples, std::optional<int64_t> time = {}) {
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(Audio("fltp", 2, kRate), samples, time);
  auto* left = reinterpret_cast<float*>(block->planes[0]);
  auto* right = reinterpret_cast<float*>(block->planes[1]);
  for (uint32_t i = 0; i < samples; ++i) left[i] = static_cast<float>(first + i), right[i] = -left[i];
  return block;
}

float Left(const NvAudioBlock& block, int64_t i) { return reinterpret_cast<const float*>(block.planes[0])[i]; }
float Right(const NvAudioBlock& block, int64_t i) { return reinterpret_cast<const float*>(block.planes[1])[i]; }

std::unique_ptr<IAudioStream> StreamOf(int64_t samples, bool ended = false) {
  std::unique_ptr<IAudioStream> stream = AudioStream::Create(Audio("fltp", 2, kRate), 0);
  if (samples > 0) {
    EXPECT_TRUE(stream->WriteFrame(Counting(0, static_cast<uint32_t>(samples)).get(), 0));
  }
  if (ended) {
    EXPECT_TRUE(stream->WriteFrame(nullptr, 0));
  }
  return stream;
}

struct Step {
  bool peek;
  int64_t count;
  uint64_t offset;
  int64_t samples;    // of the block, or the error code
  int64_t first;      // value of the first sample
  int64_t zeros;      // trailing samples of silence
  int64_t time;
  int64_t left;       // buffered afterwards
};

struct ReadCase {
  const char* name;
  int64_t written;
  bool ended;
  std::vector<Step> steps;
};

constexpr int64_t kError = -1;

TEST(AudioStream, ReadsAndPeeksOfAskedLengths) {
  const int64_t isEmpty = static_cast<int64_t>(NvError::IsEmpty);
  const int64_t notEnough = static_cast<int64_t>(NvError::NotEnoughData);
  const ReadCase cases[] = {
      {"4800 untimed in 1920s", 4800, false,
       {{false, 1920, 0, 1920, 0, 0, 0, 2880}, {false, 1920, 0, 1920, 1920, 0, 400000, 960},
        {false, 1920, 0, 960, 3840, 0, 800000, 0}}},
      {"600 buffered", 600, false, {{false, 1024, 0, 600, 0, 0, 0, 0}}},
      {"600 after the end: padded", 600, true, {{false, 1024, 0, 1024, 0, 424, 0, 0}}},
      {"read at an offset", 2000, false, {{false, 1024, 100, 1024, 100, 0, RescaleSamplesToTime(100, kRate), 876}}},
      {"peek at an offset", 2000, false, {{true, 1024, 100, 1024, 100, 0, RescaleSamplesToTime(100, kRate), 2000}}},
      {"empty stream", 0, false, {{false, 0, 0, kError, isEmpty, 0, 0, 0}, {true, 0, 0, kError, notEnough, 0, 0, 0}}},
      {"all of 300", 300, false, {{false, 0, 0, 300, 0, 0, 0, 0}}},
      {"offset beyond the buffer", 300, false,
       {{true, 10, 300, kError, notEnough, 0, 0, 300}, {false, 10, 400, kError, isEmpty, 0, 0, 0}}},
      {"peek after the end: padded", 100, true, {{true, 200, 50, 200, 50, 150, RescaleSamplesToTime(50, kRate), 100}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<IAudioStream> stream = StreamOf(c.written, c.ended);
    for (const Step& step : c.steps) {
      nvbase::NvResult<NvAudioBlock::Ptr> got =
          step.peek ? stream->PeekFrame(step.count, step.offset) : stream->ReadFrame(step.count, step.offset);
      if (step.samples == kError) {
        EXPECT_EQ(got.Error(), make_error_code(static_cast<NvError>(step.first)));
      } else {
        ASSERT_TRUE(got) << got.Error().message();
        const NvAudioBlock& block = *got.Value();
        ASSERT_EQ(block.samples, step.samples);
        EXPECT_EQ(block.time, step.time);
        const int64_t filled = step.samples - step.zeros;
        EXPECT_EQ(Left(block, 0), static_cast<float>(step.first));
        EXPECT_EQ(Left(block, filled - 1), static_cast<float>(step.first + filled - 1));
        EXPECT_EQ(Right(block, filled - 1), -static_cast<float>(step.first + filled - 1));
        for (int64_t i = filled; i < step.samples; ++i) ASSERT_EQ(Left(block, i), 0.0f) << i;
      }
      EXPECT_EQ(stream->StatusGet().available_samples, step.left);
    }
  }
}

TEST(AudioStream, StatusSkipAndResetPositions) {
  std::unique_ptr<IAudioStream> stream = AudioStream::Create(Audio("fltp", 2, kRate), 0, 77);
  const AudioStreamStatus fresh = stream->StatusGet();
  EXPECT_EQ(fresh.uid, 77u);
  EXPECT_EQ(stream->UidGet(), 77u);
  EXPECT_EQ(fresh.available_samples, 0);
  EXPECT_EQ(fresh.head_timestamp, 0);
  EXPECT_EQ(fresh.delayed_samples, 0);
  EXPECT_FALSE(fresh.is_eos_received);
  EXPECT_EQ(stream->Skip(10).Error(), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(stream->FormatGet()->sample_format, "fltp");
  EXPECT_NE(AudioStream::Create(Audio("fltp", 2, kRate), 0)->UidGet(), AudioStream::Create(Audio("fltp", 2, kRate), 0)->UidGet());

  ASSERT_EQ(stream->WriteFrame(Counting(0, 1000).get(), 0).Value(), 1000u);
  EXPECT_EQ(stream->Skip(300).Value(), 300);
  EXPECT_EQ(stream->Skip(5000).Value(), 700);
  EXPECT_EQ(stream->StatusGet().head_timestamp, 1000);
  ASSERT_TRUE(stream->WriteFrame(nullptr, 0));
  EXPECT_TRUE(stream->StatusGet().is_eos_received);

  // A reset at one second: the next untimed samples start there.
  stream->Reset(10000000);
  EXPECT_FALSE(stream->StatusGet().is_eos_received);
  ASSERT_TRUE(stream->WriteFrame(Counting(0, 480).get(), 0));
  EXPECT_EQ(stream->StatusGet().head_timestamp, 48000);
  EXPECT_EQ(stream->ReadFrame(100, 0).Value()->time, 10000000);

  // A timed write re-anchors the position of everything buffered to the block's own time.
  stream->Reset(10000000);
  ASSERT_TRUE(stream->WriteFrame(Counting(0, 480, 20000000).get(), 0));
  EXPECT_EQ(stream->ReadFrame(100, 0).Value()->time, 20000000);
  ASSERT_TRUE(stream->WriteFrame(Counting(480, 480, 30000000).get(), 0));
  const NvAudioBlock::Ptr block = stream->ReadFrame(0, 0).Value();
  EXPECT_EQ(block->time, RescaleSamplesToTime(3 * kRate - 380, kRate));
  EXPECT_EQ(block->samples, 860);
}

TEST(AudioStream, Refusals) {
  std::unique_ptr<IAudioStream> stream = StreamOf(0);
  NvAudioBlock::Ptr block = Counting(0, 100);
  block->planes.pop_back();
  EXPECT_EQ(stream->WriteFrame(block.get(), 0).Error(), make_error_code(NvError::WrongPlanesCount));
  EXPECT_EQ(stream->ReadFrame(-1, 0).Error(), make_error_code(NvError::InvalidArgument));

  // A stream of an invalid format has no FIFO to work on.
  std::unique_ptr<IAudioStream> invalid = AudioStream::Create(Audio("", 0, kRate), 0, 5);
  ASSERT_TRUE(invalid);
  const std::error_code notInitialized = make_error_code(NvError::NotInitialized);
  EXPECT_EQ(invalid->WriteFrame(Counting(0, 100).get(), 0).Error(), notInitialized);
  EXPECT_EQ(invalid->WriteFrame(nullptr, 0).Error(), notInitialized);
  EXPECT_EQ(invalid->ReadFrame(10, 0).Error(), notInitialized);
  EXPECT_EQ(invalid->PeekFrame(10, 0).Error(), notInitialized);
  EXPECT_EQ(invalid->Skip(10).Error(), notInitialized);
  invalid->Reset(10000000);
  const AudioStreamStatus status = invalid->StatusGet();
  EXPECT_EQ(status.uid, 5u);
  EXPECT_EQ(status.available_samples, 0);
  EXPECT_EQ(status.head_timestamp, 0);
  nvbase::NvResult<int> filter = invalid->FilterSet({std::nullopt, "volume=0.5"});
  EXPECT_FALSE(filter);
  EXPECT_TRUE(filter.Error());
  EXPECT_EQ(invalid->FilterGet().text, "");
}

// The first left sample of a read of `count`, after writing that many counting from `first`.
float FirstThrough(IAudioStream& stream, int64_t first, uint32_t count) {
  EXPECT_TRUE(stream.WriteFrame(Counting(first, count).get(), 0));
  nvbase::NvResult<NvAudioBlock::Ptr> read = stream.ReadFrame(count, 0);
  EXPECT_TRUE(read) << read.Error().message();
  return read ? Left(*read.Value(), 0) : -1.0f;
}

// A volume of 1 + the graph's frame number shows a graph built afresh (factor 1) or kept (factor
// one more than before); volume=0.5 shows a graph that halves.
TEST(AudioStream, FilterSettingAndRebuilds) {
  const std::string counting = "volume=1+n:eval=frame";
  std::unique_ptr<IAudioStream> stream = StreamOf(0);
  ASSERT_TRUE(stream->FilterSet({1, counting}));
  EXPECT_EQ(stream->FilterGet().text, counting);
  EXPECT_EQ(FirstThrough(*stream, 1, 1000), 1.0f);
  EXPECT_EQ(FirstThrough(*stream, 1001, 1000), 2 * 1001.0f);

  // The same text takes the value and rebuilds nothing; an empty text keeps the graph.
  ASSERT_TRUE(stream->FilterSet({7, counting}));
  EXPECT_EQ(stream->FilterGet().value, 7);
  EXPECT_EQ(FirstThrough(*stream, 2001, 1000), 3 * 2001.0f);
  ASSERT_TRUE(stream->FilterSet({std::nullopt, ""}));
  EXPECT_EQ(stream->FilterGet().text, counting);
  EXPECT_EQ(stream->FilterGet().value, std::nullopt);
  EXPECT_EQ(FirstThrough(*stream, 3001, 1000), 4 * 3001.0f);

  // Parameters: nothing is stored, so no list changes anything.
  for (const std::vector<AudioFilterSpec>& list :
       {std::vector<AudioFilterSpec>{}, {{3, counting}}, {{3, "volume=2"}, {4, "anull"}}}) {
    ASSERT_TRUE(stream->FilterParamsSet(list));
    EXPECT_TRUE(stream->FilterParamsGet().empty());
  }
  EXPECT_EQ(FirstThrough(*stream, 4001, 1000), 5 * 4001.0f);

  // A description FFmpeg refuses keeps the graph and the text; the value was taken at once.
  nvbase::NvResult<int> refused = stream->FilterSet({9, "nosuchfilter"});
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.Error().category().name(), "av_error");
  EXPECT_EQ(stream->FilterGet().text, counting);
  EXPECT_EQ(stream->FilterGet().value, 9);
  EXPECT_EQ(FirstThrough(*stream, 5001, 1000), 6 * 5001.0f);

  // After a reset the graph is gone and the setting stays: the same text builds nothing, a
  // different one builds.
  stream->Reset(std::nullopt);
  EXPECT_EQ(stream->FilterGet().text, counting);
  EXPECT_EQ(FirstThrough(*stream, 100, 1000), 100.0f);
  ASSERT_TRUE(stream->FilterSet({std::nullopt, counting}));
  EXPECT_EQ(FirstThrough(*stream, 100, 1000), 100.0f);
  ASSERT_TRUE(stream->FilterSet({std::nullopt, "volume=0.5"}));
  EXPECT_EQ(FirstThrough(*stream, 100, 1000), 50.0f);
  EXPECT_EQ(stream->FilterGet().text, "volume=0.5");
}

// A read gives the graph's first output frame: none is Unexpected, and of several the rest go.
TEST(AudioStream, FilterOutputFrames) {
  const struct {
    const char* filter;
    int64_t samples;  // of the block read, or -1 for Unexpected
  } cases[] = {{"asetnsamples=n=4096:p=0", -1}, {"asetnsamples=n=480", 480}, {"anull", 1920}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::unique_ptr<IAudioStream> stream = StreamOf(4000);
    ASSERT_TRUE(stream->FilterSet({std::nullopt, c.filter}));
    nvbase::NvResult<NvAudioBlock::Ptr> read = stream->ReadFrame(1920, 0);
    if (c.samples < 0) {
      EXPECT_EQ(read.Error(), make_error_code(NvError::Unexpected));
      continue;
    }
    ASSERT_TRUE(read) << read.Error().message();
    EXPECT_EQ(read.Value()->samples, c.samples);
    EXPECT_EQ(read.Value()->time, 0);
    EXPECT_EQ(Left(*read.Value(), c.samples - 1), static_cast<float>(c.samples - 1));
    EXPECT_EQ(stream->StatusGet().available_samples, 4000 - 1920);
  }
}

// ---- outside checks: ffmpeg's conversion and filter on the same clip ----

std::string SineClip() {
  return av_lib::test::ClipMake("stream_sine.wav",
                                "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=10 -ac 2 -c:a pcm_s16le");
}

std::vector<float> FfmpegFloats(const std::string& clip, const std::string& filter) {
  std::string bytes;
  const std::string af = filter.empty() ? "" : " -af " + filter;
  if (!corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + clip + "'" + af + " -f f32le -acodec pcm_f32le -",
                                 &bytes))
    return {};
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// The clip's interleaved s16 samples written in blocks of 17 to 4000, read in blocks of 1920 as
// interleaved floats.
std::vector<float> ThroughStream(const std::string& clip, const std::string& filter) {
  std::string pcm;
  EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + clip + "' -f s16le -", &pcm));
  const int64_t total = static_cast<int64_t>(pcm.size() / 4);
  std::unique_ptr<IAudioStream> stream = AudioStream::Create(Audio("fltp", 2, kRate), 0);
  if (!filter.empty()) {
    EXPECT_TRUE(stream->FilterSet({std::nullopt, filter}));
  }
  std::mt19937 random(134);
  std::uniform_int_distribution<int64_t> length(17, 4000);
  std::vector<float> out;
  const auto drain = [&](int64_t atLeast) {
    while (stream->StatusGet().available_samples >= atLeast) {
      nvbase::NvResult<NvAudioBlock::Ptr> read = stream->ReadFrame(1920, 0);
      if (!read) break;
      const NvAudioBlock& block = *read.Value();
      for (int64_t i = 0; i < block.samples; ++i) out.push_back(Left(block, i)), out.push_back(Right(block, i));
    }
  };
  for (int64_t at = 0; at < total;) {
    const int64_t n = std::min(length(random), total - at);
    NvAudioBlock::Ptr block = NvAudioBlock::Alloc(Audio("s16", 2, kRate), static_cast<uint32_t>(n));
    std::memcpy(block->planes[0], pcm.data() + at * 4, static_cast<size_t>(n) * 4);
    EXPECT_TRUE(stream->WriteFrame(block.get(), 0));
    at += n;
    drain(1920);
  }
  drain(1);
  return out;
}

TEST(AudioStream, MatchesFfmpegConversionAndFilter) {
  const std::string clip = SineClip();
  ASSERT_FALSE(clip.empty());
  const std::vector<float> expected = FfmpegFloats(clip, "");
  ASSERT_EQ(expected.size(), 2u * 480000);
  EXPECT_EQ(ThroughStream(clip, ""), expected);

  const std::vector<float> halved = FfmpegFloats(clip, "volume=0.5");
  const std::vector<float> ours = ThroughStream(clip, "volume=0.5");
  ASSERT_EQ(ours.size(), halved.size());
  for (size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ours[i], halved[i], 1e-6) << i;
}

// ---- times ----

// Mono dbl samples whose values are their own positions; timed writes jump ahead while the stream
// is empty and otherwise carry the position they continue.
TEST(AudioStream, EveryBlockTimeIsItsFirstSamplePosition) {
  std::unique_ptr<IAudioStream> stream = AudioStream::Create(Audio("dbl", 1, kRate), 0);
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> length(17, 4000);
  std::uniform_int_distribution<int> kind(0, 9);
  int64_t position = 0;
  int reads = 0;
  const auto check = [&](const NvAudioBlock& block) {
    const auto first = static_cast<int64_t>(reinterpret_cast<const double*>(block.planes[0])[0]);
    ASSERT_EQ(block.time, RescaleSamplesToTime(first, kRate)) << "read " << reads;
    const auto last = static_cast<int64_t>(reinterpret_cast<const double*>(block.planes[0])[block.samples - 1]);
    ASSERT_EQ(last, first + block.samples - 1);
    ++reads;
  };
  while (reads < 10000) {
    const int choice = kind(random);
    std::optional<int64_t> time;
    if (choice == 0) {
      // Empty the stream, then jump.
      if (nvbase::NvResult<NvAudioBlock::Ptr> rest = stream->ReadFrame(0, 0)) check(*rest.Value());
      position += 1 + length(random) * 97;
      time = RescaleSamplesToTime(position, kRate);
    } else if (choice < 4) {
      time = RescaleSamplesToTime(position, kRate);
    }
    const uint32_t n = length(random);
    NvAudioBlock::Ptr block = NvAudioBlock::Alloc(Audio("dbl", 1, kRate), n, time);
    for (uint32_t i = 0; i < n; ++i) reinterpret_cast<double*>(block->planes[0])[i] = static_cast<double>(position + i);
    ASSERT_TRUE(stream->WriteFrame(block.get(), 0));
    position += n;
    while (stream->StatusGet().available_samples >= 1920) {
      nvbase::NvResult<NvAudioBlock::Ptr> read = stream->ReadFrame(1920, 0);
      ASSERT_TRUE(read);
      ASSERT_EQ(read.Value()->samples, 1920);
      check(*read.Value());
    }
  }
}

// ---- threads ----

TEST(AudioStream, OneProducerOneConsumerLoseNothing) {
  constexpr int64_t kBlocks = 3000;
  constexpr int64_t kTotal = kBlocks * 1920;
  std::unique_ptr<IAudioStream> stream = AudioStream::Create(Audio("fltp", 2, kRate), 0);
  std::thread producer([&] {
    std::mt19937 random(11);
    std::uniform_int_distribution<int64_t> length(17, 4000);
    for (int64_t at = 0; at < kTotal;) {
      const int64_t n = std::min(length(random), kTotal - at);
      stream->WriteFrame(Counting(at, static_cast<uint32_t>(n), RescaleSamplesToTime(at, kRate)).get(), 0);
      at += n;
    }
  });
  int64_t expected = 0;
  int64_t faults = 0;
  while (expected < kTotal && faults == 0) {
    nvbase::NvResult<NvAudioBlock::Ptr> read = stream->ReadFrame(1920, 0);
    if (!read) {
      std::this_thread::yield();
      continue;
    }
    const NvAudioBlock& block = *read.Value();
    if (block.time != RescaleSamplesToTime(expected, kRate)) ++faults;
    for (int64_t i = 0; i < block.samples; ++i, ++expected)
      if (Left(block, i) != static_cast<float>(expected) || Right(block, i) != -static_cast<float>(expected)) ++faults;
  }
  producer.join();
  EXPECT_EQ(faults, 0) << "at sample " << expected;
  EXPECT_EQ(expected, kTotal);
  EXPECT_EQ(stream->StatusGet().available_samples, 0);
}

}  // namespace

}  // namespace nvkit::testing

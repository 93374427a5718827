// The audio processor: registration with and without a layout, the streams made by first blocks,
// the mix plan (running streams decide, ended ones pad, drained ones drop out, offsets), weights,
// the streams range, and ffmpeg's own amix on the same blocks as the outside check.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "../av_wrappers/AvTestKit.h"
#include "nvkit/base/NvError.h"
#include "src/utilities/audio_processor.h"
#include "support/Support.h"

namespace nvkit::impl::test {
namespace {

// Most blocks are made at the processor's own rate, so no resampling changes their sample counts
// and the tests can expect exact numbers.
constexpr int32_t kRate = 48000;
constexpr uint64_t kA = 11, kB = 12, kC = 13;

using av_lib::test::Audio;

// A stereo fltp block of one value.
NvAudioBlock::Ptr Constant(float value, uint32_t samples) {
  // In a planar format each channel has its own plane of floats, so every plane is filled. The
  // cast holds only for fltp. A constant value makes the mixed value easy to work out, whatever
  // position is read.
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(Audio("fltp", 2, kRate), samples);
  for (uint8_t* plane : block->planes)
    for (uint32_t i = 0; i < samples; ++i) reinterpret_cast<float*>(plane)[i] = value;
  return block;
}

// One sample of the first channel stands for the whole block, which is enough for constant blocks.
// The block must hold at least one sample.
float First(const NvAudioBlock& block) { return reinterpret_cast<const float*>(block.planes[0])[0]; }

// Gives -1 for an unknown uid, so that a missing stream can't be taken for an empty one, which has
// 0.
int64_t Buffered(const IAudioProcessor& processor, uint64_t uid) {
  nvbase::NvResult<AudioStreamStatus> info = processor.GetStreamInfo(uid);
  return info ? info.Value().available_samples : -1;
}

// A processor with a stream per entry holding that many samples (of value 0.1 × its place), the
// ended ones marked so; an ended entry of no samples had some before.
struct Held {
  // With samples 0, ended makes the difference between a stream that has played out and a uid that
  // is registered but never had audio.
  uint64_t uid;
  uint32_t samples;
  bool ended;
};

// The value follows the place in the list: 0.1 for the first entry, 0.2 for the second, 0.3 for
// the third. It also moves on for entries that hold nothing, so a later stream's value doesn't
// depend on the earlier ones having audio.
std::unique_ptr<IAudioProcessor> Holding(const std::vector<Held>& streams) {
  std::unique_ptr<IAudioProcessor> processor = AudioProcessor::Create(kRate, "fltp");
  float value = 0.1f;
  for (const Held& held : streams) {
    EXPECT_TRUE(processor->AddStream(held.uid, {}));
    if (held.samples > 0) {
      EXPECT_TRUE(processor->WriteFrame(held.uid, Constant(value, held.samples).get(), 0));
    } else if (held.ended) {
      // A stream that had audio and handed it all out.
      EXPECT_TRUE(processor->WriteFrame(held.uid, Constant(value, 10).get(), 0));
      // Only this uid is selected, so the streams filled before it keep their samples. The detour
      // through ten samples is needed because a uid without a stream can't be ended.
      EXPECT_EQ(processor->SkipSamples(10, {{held.uid, 1, 0}}), 10u);
    }
    if (held.ended) {
      // A null block marks the end of the stream. Samples already held stay available for mixing.
      EXPECT_TRUE(processor->WriteFrame(held.uid, nullptr, 0));
    }
    value += 0.1f;
  }
  return processor;
}

TEST(AudioProcessor, Registration) {
  std::unique_ptr<IAudioProcessor> processor = AudioProcessor::Create(kRate, "fltp");
  EXPECT_EQ(processor->GetFormat(), (std::pair<int32_t, std::string>{kRate, "fltp"}));

  nvbase::NvResult<std::shared_ptr<IAudioStream>> added = processor->AddStream(5, {});
  ASSERT_TRUE(added);
  // Success with a null stream: the uid is registered, but its stream waits for the first block.
  // Callers must not take the null for a failure.
  EXPECT_EQ(added.Value(), nullptr);
  const AudioStreamStatus info = processor->GetStreamInfo(5).Value();
  EXPECT_EQ(info.uid, 5u);
  EXPECT_EQ(info.available_samples, 0);
  EXPECT_EQ(info.delayed_samples, 0);
  // INT64_MIN stands for "no head yet", which keeps it apart from a real timestamp of 0.
  EXPECT_EQ(info.head_timestamp, INT64_MIN);
  EXPECT_FALSE(info.is_eos_received);
  // The uid is taken even though it has no stream yet, so a second add can't be used to supply the
  // layout later.
  EXPECT_EQ(processor->AddStream(5, 2).Error(), make_error_code(NvError::AlreadyExists));

  // A channel count or a layout gives a stream at once, entered under its uid.
  const struct {
    uint64_t uid;
    AudioStreamLayout layout;
    int32_t channels;
    std::optional<std::string> layoutText;
  } made[] = {{6, 2, 2, std::nullopt}, {7, std::string("stereo"), 2, "stereo"}, {8, std::string("5.1"), 6, "5.1"}};
  // The text of the layout is kept only when it was given as text: a plain count of 2 gives two
  // channels and no layout name, while "stereo" gives both.
  for (const auto& m : made) {
    SCOPED_TRACE(m.uid);
    added = processor->AddStream(m.uid, m.layout);
    ASSERT_TRUE(added);
    ASSERT_NE(added.Value(), nullptr);
    const NvAudioFormat& format = *added.Value()->FormatGet();
    EXPECT_EQ(format.sample_format, "fltp");
    EXPECT_EQ(format.sample_rate, kRate);
    EXPECT_EQ(format.channels, m.channels);
    EXPECT_EQ(format.channel_layout, m.layoutText);
    EXPECT_EQ(added.Value()->UidGet(), m.uid);
    EXPECT_TRUE(processor->GetStreamInfo(m.uid));
    EXPECT_TRUE(processor->WriteFrame(m.uid, NvAudioBlock::Alloc(format, 100).get(), 0));
  }

  nvbase::NvResult<std::shared_ptr<IAudioStream>> unknown = processor->AddStream(9, std::string("nosuchlayout"));
  EXPECT_STREQ(unknown.Error().category().name(), "av_error");
  // A layout that can't be parsed leaves nothing behind, so the uid is not registered by the
  // failed call.
  EXPECT_EQ(processor->GetStreamInfo(9).Error(), make_error_code(NvError::NotFound));
  // A count of 0 and an empty text both mean that no layout is given, so the stream is left for
  // later. The add also works without a uid from the caller.
  for (const AudioStreamLayout& none : {AudioStreamLayout{0}, AudioStreamLayout{std::string()}}) {
    added = processor->AddStream(std::nullopt, none);
    ASSERT_TRUE(added);
    EXPECT_EQ(added.Value(), nullptr);
  }
  // Uids 5, 6, 7 and 8 and the two added without a uid make six. The failed 9 is not among them.
  EXPECT_EQ(processor->GetStreamsInfo().size(), 6u);
  EXPECT_EQ(processor->GetStreams().size(), 6u);
  // A uid still waiting for its first block keeps its place in the list as a null pointer, so
  // users of the list have to check each entry.
  EXPECT_EQ(processor->GetStreamsConst()[0], nullptr);

  EXPECT_EQ(processor->RemoveStream(99).Error(), make_error_code(NvError::NotFound));
  EXPECT_NE(processor->RemoveStream(6).Value(), nullptr);
  EXPECT_EQ(processor->GetStreamInfo(6).Error(), make_error_code(NvError::NotFound));
  processor->Clear();
  EXPECT_TRUE(processor->GetStreamsInfo().empty());
}

TEST(AudioProcessor, FirstBlockMakesTheStream) {
  std::unique_ptr<IAudioProcessor> processor = AudioProcessor::Create(kRate, "fltp");
  EXPECT_EQ(processor->WriteFrame(5, Constant(0, 10).get(), 0).Error(), make_error_code(NvError::NotFound));
  ASSERT_TRUE(processor->AddStream(5, {}));
  // An end mark can't come first, because there is no block whose format could make the stream.
  EXPECT_EQ(processor->WriteFrame(5, nullptr, 0).Error(), make_error_code(NvError::InvalidArgument));
  NvAudioBlock::Ptr broken = Constant(0, 10);
  // Two planar channels need two planes. With one taken away the block is refused, and the check
  // on the stream list shows that it made no stream.
  broken->planes.pop_back();
  EXPECT_EQ(processor->WriteFrame(5, broken.get(), 0).Error(), make_error_code(NvError::InvalidArgument));
  EXPECT_EQ(processor->GetStreams()[0], nullptr);

  // Rate and sample format both differ from the processor's. The stream takes the processor's rate
  // and format but the block's channels and layout.
  NvAudioFormat cd = Audio("s16", 2, 44100);
  cd.channel_layout = "stereo";
  nvbase::NvResult<AudioStreamStatus> written = processor->WriteFrame(5, NvAudioBlock::Alloc(cd, 4410).get(), 0);
  ASSERT_TRUE(written) << written.Error().message();
  const std::shared_ptr<IAudioStream> stream = processor->GetStreams()[0];
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->FormatGet()->sample_format, "fltp");
  EXPECT_EQ(stream->FormatGet()->sample_rate, kRate);
  EXPECT_EQ(stream->FormatGet()->channels, 2);
  EXPECT_EQ(stream->FormatGet()->channel_layout, "stereo");
  const AudioStreamStatus after = processor->WriteFrame(5, NvAudioBlock::Alloc(cd, 4410).get(), 0).Value();
  // 4410 samples at 44100 Hz last 100 ms, which is 4800 samples at 48000 Hz, so two blocks give
  // 9600. The resampler holds some back, hence the sum with the delayed ones and the tolerance.
  EXPECT_NEAR(after.available_samples + after.delayed_samples, 9600, 64);

  ASSERT_TRUE(processor->WriteFrame(5, nullptr, 0));
  EXPECT_TRUE(processor->GetStreamInfo(5).Value().is_eos_received);
}

// The mix plan: how many samples a mix of every stream takes.
TEST(AudioProcessor, MixPlanAvailableSamples) {
  const struct {
    const char* name;
    std::vector<Held> streams;
    int64_t available;  // 0: NotEnoughData
  } cases[] = {
      {"running streams: the lowest", {{kA, 1000, false}, {kB, 1600, false}, {kC, 800, false}}, 800},
      {"an ended one pads: the lowest running", {{kA, 1000, false}, {kB, 1600, false}, {kC, 800, true}}, 1000},
      {"all ended: the highest", {{kA, 300, true}, {kB, 700, true}}, 700},
      {"a drained one drops out", {{kA, 500, false}, {kB, 0, true}}, 500},
      {"a registered uid without audio", {{kA, 500, false}, {kB, 0, false}}, 0},
      {"nothing registered", {}, 0},
  };
  // A running stream may still deliver, so the mix goes no further than the shortest of them. An
  // ended one can only be padded with silence and stops counting while others run. A uid without
  // audio holds everything back, since its stream may yet begin.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<IAudioProcessor> processor = Holding(c.streams);
    const std::vector<AudioStreamStatus> before = processor->GetStreamsInfo();
    // A count of 0 asks for as much as the plan allows, and an empty selection means every stream.
    nvbase::NvResult<NvAudioBlock::Ptr> peeked = processor->PeekMixed(0, {});
    if (c.available == 0) {
      EXPECT_EQ(peeked.Error(), make_error_code(NvError::NotEnoughData));
      // Skipping reports an empty plan as 0 samples, where peeking and reading give an error.
      EXPECT_EQ(processor->SkipSamples(0, {}), 0u);
      EXPECT_EQ(processor->ReadMixed(10, {}).Error(), make_error_code(NvError::NotEnoughData));
      continue;
    }
    ASSERT_TRUE(peeked) << peeked.Error().message();
    EXPECT_EQ(peeked.Value()->samples, c.available);
    // The count is an upper limit: asking for more than the plan has returns what there is.
    EXPECT_EQ(processor->PeekMixed(1 << 20, {}).Value()->samples, c.available);
    EXPECT_EQ(processor->PeekMixed(100, {}).Value()->samples, 100);
    // Three peeks have gone by and nothing was consumed.
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(processor->GetStreamsInfo()[i].available_samples, before[i].available_samples);
    // Skipping follows the same plan as peeking but does consume. In the second case 1000 samples
    // go: 1600 becomes 600, and the ended stream with 800 stops at 0, because the rest of its
    // share was padding.
    EXPECT_EQ(processor->SkipSamples(0, {}), static_cast<uint64_t>(c.available));
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(processor->GetStreamsInfo()[i].available_samples,
                std::max<int64_t>(0, before[i].available_samples - c.available));
  }
}

TEST(AudioProcessor, SelectionOffsetsAndWeights) {
  // The third stream never gets audio, which would block a mix of all streams. The calls below
  // therefore name the streams they want.
  std::unique_ptr<IAudioProcessor> processor = Holding({{kA, 1000, false}, {kB, 1000, false}, {kC, 0, false}});
  // An offset of 200 leaves 800 to mix; the read drops the offset with the samples read.
  nvbase::NvResult<NvAudioBlock::Ptr> mixed = processor->ReadMixed(500, {{kA, 1, 200}});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed.Value()->samples, 500);
  // 1000 less the offset of 200 and the 500 read leaves 300.
  EXPECT_EQ(Buffered(*processor, kA), 300);
  EXPECT_EQ(processor->PeekMixed(0, {{kB, 1, 200}}).Value()->samples, 800);
  // An offset as long as the stream leaves nothing to mix.
  EXPECT_EQ(processor->PeekMixed(0, {{kB, 1, 1000}}).Error(), make_error_code(NvError::NotEnoughData));

  // Weight 0: read and consumed, not mixed. Unknown uids and uids without audio are left out.
  mixed = processor->ReadMixed(100, {{kA, 1, 0}, {kB, 0, 0}, {99, 1, 0}, {kC, 1, 0}});
  ASSERT_TRUE(mixed);
  EXPECT_NEAR(First(*mixed.Value()), 0.1, 1e-6);
  EXPECT_EQ(Buffered(*processor, kA), 200);
  EXPECT_EQ(Buffered(*processor, kB), 900);
  mixed = processor->PeekMixed(100, {{kA, 1, 0}, {kB, 3, 0}});
  ASSERT_TRUE(mixed);
  // The sum is divided by the total weight: (0.1 + 0.6) / 4 = 0.175.
  EXPECT_NEAR(First(*mixed.Value()), (0.1 + 3 * 0.2) / 4, 1e-6);
  // The answer counts the 50 samples skipped and not the offset, yet both are dropped: 900 - 100 -
  // 50 = 750. kA isn't selected and keeps its 200.
  EXPECT_EQ(processor->SkipSamples(50, {{kB, 1, 100}}), 50u);
  EXPECT_EQ(Buffered(*processor, kB), 750);
  EXPECT_EQ(Buffered(*processor, kA), 200);
}

TEST(AudioProcessor, StreamsRange) {
  std::unique_ptr<IAudioProcessor> empty = AudioProcessor::Create(kRate, "fltp");
  // Without streams the range is still returned, with uid 0 and no head timestamp, so callers must
  // recognise the empty case by themselves.
  const AudioStreamsRange none = empty->GetStreamsRange(0, true);
  EXPECT_EQ(none.lowest.uid, 0u);
  EXPECT_EQ(none.lowest.head_timestamp, INT64_MIN);
  EXPECT_EQ(none.highest.head_timestamp, INT64_MIN);

  // kA ended with the least; kB running with the most; kC running between them.
  std::unique_ptr<IAudioProcessor> processor = Holding({{kA, 100, true}, {kB, 1000, false}, {kC, 500, false}});
  const struct {
    int32_t kind;
    bool preferRunning;
    uint64_t lowest, highest;
  } cases[] = {
      {0, false, kA, kB}, {0, true, kC, kB}, {2, false, kA, kB}, {2, true, kC, kB},
      {1, true, kA, kA},  // every head is at 0: ties keep the first
      {7, true, kB, kA},  // nothing compares: the first stays but for the running preference
  };
  // In the first row kA has the lowest count with 100 and kB the highest with 1000. Preferring
  // running streams passes over the ended kA, so the lowest becomes kC with 500.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " prefer " << c.preferRunning);
    const AudioStreamsRange range = processor->GetStreamsRange(c.kind, c.preferRunning);
    EXPECT_EQ(range.lowest.uid, c.lowest);
    EXPECT_EQ(range.highest.uid, c.highest);
  }
}

// Peeks under the shared lock take turns with the frames mixer and its graph cache.
TEST(AudioProcessor, ConcurrentPeeksShareTheMixer) {
  std::unique_ptr<IAudioProcessor> processor = Holding({{kA, 4096, false}, {kB, 4096, false}, {kC, 4096, false}});
  std::atomic<int> faults{0};
  // Each thread gets its own copy of the selection, and failures go into an atomic counter that is
  // checked after both have joined. Peeks consume nothing, so each of the 300 rounds must still
  // find 1024 of the 4096 samples.
  const auto peeks = [&](std::vector<AudioMixItem> selection) {
    for (int i = 0; i < 300; ++i) {
      nvbase::NvResult<NvAudioBlock::Ptr> mixed = processor->PeekMixed(1024, selection);
      if (!mixed || mixed.Value()->samples != 1024) ++faults;
    }
  };
  // One thread mixes two inputs and the other all three, so the shared mixer keeps being asked for
  // different graphs.
  std::thread two(peeks, std::vector<AudioMixItem>{{kA, 1, 0}, {kB, 1, 0}});
  std::thread three(peeks, std::vector<AudioMixItem>{});
  two.join();
  three.join();
  EXPECT_EQ(faults.load(), 0);
}

// ---- outside check: ffmpeg's amix on the same blocks ----

std::string RawSine(const std::string& name, int frequency) {
  // 1.024 s at 48000 Hz is 49152 samples, exactly 48 blocks of 1024, so no partial block is left
  // over. The output is raw interleaved stereo floats without a header.
  const std::string path = (corvane::test::ProgramTempDir() / name).string();
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                              ":sample_rate=48000:duration=1.024 -ac 2 -f f32le '" + path + "'";
  // An empty path reports that the command failed. The test checks for it before using the clips.
  return corvane::test::RunCommand(command) ? path : std::string();
}

std::string FileBytes(const std::string& path) {
  std::string bytes;
  corvane::test::RunCommand("cat '" + path + "'", &bytes);
  return bytes;
}

TEST(AudioProcessor, MixMatchesFfmpegAmix) {
  const std::vector<std::string> clips = {RawSine("mix_a.raw", 440), RawSine("mix_b.raw", 1000),
                                          RawSine("mix_c.raw", 3000)};
  for (const std::string& clip : clips) ASSERT_FALSE(clip.empty());
  std::string expected;
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -f f32le -ar 48000 -ac 2 -i '" + clips[0] + "' -f f32le -ar 48000 -ac 2 -i '" +
          clips[1] + "' -f f32le -ar 48000 -ac 2 -i '" + clips[2] +
          "' -filter_complex 'amix=inputs=3:weights=1 0.5 0.25' -f f32le -",
      &expected));

  // "flt" is interleaved like the raw files, so blocks can be copied as plain bytes. This relies
  // on a little-endian host, as the files hold f32le.
  std::unique_ptr<IAudioProcessor> processor = AudioProcessor::Create(kRate, "flt");
  // The weights are those given to amix. Both sides divide by their sum, 1.75, so the results can
  // be compared directly.
  const std::vector<AudioMixItem> selection = {{kA, 1, 0}, {kB, 0.5, 0}, {kC, 0.25, 0}};
  std::vector<std::string> inputs;
  for (const std::string& clip : clips) inputs.push_back(FileBytes(clip));
  for (const AudioMixItem& item : selection) ASSERT_TRUE(processor->AddStream(item.uid, {}));
  // 1024 samples of two 4-byte channels make 8192 bytes.
  const size_t blockBytes = 1024 * 2 * sizeof(float);
  std::string mixed;
  for (size_t at = 0; at + blockBytes <= inputs[0].size(); at += blockBytes) {
    for (size_t s = 0; s < selection.size(); ++s) {
      NvAudioBlock::Ptr block = NvAudioBlock::Alloc(Audio("flt", 2, kRate), 1024);
      std::memcpy(block->planes[0], inputs[s].data() + at, blockBytes);
      ASSERT_TRUE(processor->WriteFrame(selection[s].uid, block.get(), 0));
    }
    // Peeking leaves the samples in place, so the skip at the end of the round is what moves on.
    // Without it the next round would mix the same samples again. Its empty selection covers all
    // three streams.
    nvbase::NvResult<NvAudioBlock::Ptr> out = processor->PeekMixed(1024, selection);
    ASSERT_TRUE(out) << out.Error().message();
    ASSERT_EQ(out.Value()->format.sample_format, "flt");
    // An interleaved block has a single plane with both channels in it, so this one copy takes the
    // whole block.
    mixed.append(reinterpret_cast<const char*>(out.Value()->planes[0]), blockBytes);
    ASSERT_EQ(processor->SkipSamples(1024, {}), 1024u);
  }
  // Equal sizes come first, because the loop below uses our length to index ffmpeg's output as
  // well.
  ASSERT_EQ(mixed.size(), expected.size());
  const auto* ours = reinterpret_cast<const float*>(mixed.data());
  const auto* theirs = reinterpret_cast<const float*>(expected.data());
  for (size_t i = 0; i < mixed.size() / sizeof(float); ++i) ASSERT_NEAR(ours[i], theirs[i], 1e-6) << i;
}

}  // namespace
}  // namespace nvkit::impl::test

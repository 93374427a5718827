// Audio sample blocks: allocation, slices and copies; blocks over media frames and FFmpeg frames
// without a copy and the memory's lifetime; the remap of a frame's planes; the trim of audio frames;
// the interleaving of planar samples; and FFmpeg's own decoder, filters and encoder as outside checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../../src/av_wrappers/AvTestKit.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/ObjectsFactory.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace nvkit::testing {

namespace {

using av_lib::AVFramePtr;

NvAudioFormat Audio(const char* sampleFormat, int32_t channels, int32_t rate = 48000) {
  NvAudioFormat part;
  part.sample_format = sampleFormat;
  part.channels = channels;
  part.sample_rate = rate;
  return part;
}

// The sample format stays "s32" while the codec carries the packed 24-bit layout, so one sample
// takes three bytes instead of four. Stereo comes to six bytes per sample, which gives the 600
// bytes the allocation table expects for 100 samples.
NvAudioFormat PackedS24(int32_t channels) {
  NvAudioFormat part = Audio("s32", channels);
  NvCodecInfo& codec = part.codec.emplace();
  codec.name = "pcm_s24le";
  codec.audio = NvAudioCodecParams{24, 24, 24, 0, 0, 0, 0};
  return part;
}

std::error_code Code(NvError error) { return make_error_code(error); }

// Every byte of every plane set to a value of its plane and place.
void FillPattern(const NvAudioBlock& block) {
  // The loop below writes this many bytes to each plane by itself, so for planar formats the count
  // has to be that of one channel, and for interleaved ones that of all channels together.
  const uint64_t bytes = NvAudioFormat::BytesFromSamples(static_cast<uint64_t>(block.samples), &block.format, true);
  // Plane 0 starts 1, 12, 23 and plane 1 starts 38, 49, 60, so swapped planes or a shifted start
  // show up in a comparison. Values wrap at 256, so a plane repeats its pattern every 256 bytes.
  for (size_t k = 0; k < block.planes.size(); ++k)
    for (uint64_t i = 0; i < bytes; ++i) block.planes[k][i] = static_cast<uint8_t>(k * 37 + i * 11 + 1);
}

std::shared_ptr<IMediaUnit> UnitOf(const NvFormat& format) {
  return ObjectsFactoryGet()->UnitCreate({}, format, std::nullopt, {}, {}, nullptr).Value();
}

// The planes are bare pointers; holder is what keeps their memory alive for as long as the frame
// lives. Callers that pass an empty holder must use memory that outlives the frame, such as a
// static array, or pass no planes.
std::shared_ptr<const IMediaFrame> AudioFrame(const NvAudioFormat& part, std::vector<NvPlaneA> planes,
                                              std::any holder, int64_t ts = 0) {
  NvTime time;
  time.ts = ts;
  return ObjectsFactoryGet()
      ->FrameCreateEx(UnitOf(NvFormat::FromAudio(&part)).get(), time, planes, {}, std::move(holder), std::nullopt, {},
                      {})
      .Value();
}

// A frame over 1920 samples of stereo "fltp" at ts, with its own memory.
std::shared_ptr<const IMediaFrame> FltpFrame(int64_t ts) {
  // The block is gone when the function returns, so the planes stay readable only because the
  // frame made from it holds the same storage. At 48 kHz, 1920 samples last 40 ms, or 400000 units
  // of 100 ns.
  const auto block = NvAudioBlock::Alloc(Audio("fltp", 2), 1920, ts);
  FillPattern(*block);
  return NvAudioBlock::ToFrame(block.get(), {}).Value();
}

}  // namespace

TEST(AudioBlockTest, AllocSizesPlanesAndZeroFill) {
  struct Case {
    NvAudioFormat part;
    uint32_t samples;
    size_t planes;
    uint64_t bytes;     // the whole area
    ptrdiff_t stride;   // between planes
  };
  // The rounding changes the memory and not the block's own count. For "s16", 1000 samples become
  // 1024 times 4 bytes, 4096; for "fltp" each plane has 1024 times 4 bytes and the second begins
  // where the first ends. The packed 24-bit case is not rounded: 100 times 6 bytes is 600.
  const Case cases[] = {
      {Audio("s16", 2), 1000, 1, 4096, 0},  // FFmpeg rounds the count up to 32 samples
      {Audio("fltp", 2), 1000, 2, 8192, 4096},
      {PackedS24(2), 100, 1, 600, 0},
      {Audio("dblp", 16), 32, 16, 16 * 256, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part.sample_format + " " + std::to_string(c.part.channels));
    const auto block = NvAudioBlock::Alloc(c.part, c.samples, 7);
    ASSERT_TRUE(block);
    EXPECT_TRUE(NvAudioBlock::IsValid(block.get()));
    // The count is the one asked for, 1000 and not the 1024 that the memory has room for; code
    // that walks a block must use it rather than the storage size.
    EXPECT_EQ(c.samples, static_cast<uint32_t>(block->samples));
    EXPECT_EQ(7, block->time);
    ASSERT_EQ(c.planes, block->planes.size());
    EXPECT_EQ(c.bytes, block->storage.Size());
    EXPECT_EQ(block->storage.Data(), block->planes[0]);
    if (c.planes > 1) {
      EXPECT_EQ(c.stride, block->planes[1] - block->planes[0]);
    }
    const uint8_t* data = block->storage.Data();
    EXPECT_TRUE(std::all_of(data, data + c.bytes, [](uint8_t b) { return b == 0; }));
  }
  // Zero channels, an unknown format name and zero samples each give a null block, so a caller has
  // to test the pointer before using it.
  EXPECT_FALSE(NvAudioBlock::Alloc(Audio("s16", 0), 100));
  EXPECT_FALSE(NvAudioBlock::Alloc(Audio("nosuchformat", 2), 100));
  EXPECT_FALSE(NvAudioBlock::Alloc(Audio("s16", 2), 0));
}

TEST(AudioBlockTest, ValidityNeedsTheFormatsPlaneCount) {
  auto block = NvAudioBlock::Alloc(Audio("s16p", 2), 16);
  EXPECT_TRUE(NvAudioBlock::IsValid(block.get()));
  // The format still says two planar channels while one plane is left. The planes vector can be
  // changed freely by its owner, so validity is worked out from the current state and not fixed at
  // allocation.
  block->planes.pop_back();
  EXPECT_FALSE(NvAudioBlock::IsValid(block.get()));
  EXPECT_FALSE(NvAudioBlock::IsValid(nullptr));
  auto none = NvAudioBlock::Alloc(Audio("s16", 2), 16);
  none->samples = 0;
  EXPECT_FALSE(NvAudioBlock::IsValid(none.get()));
}

TEST(AudioBlockTest, SliceViewsTheSameMemory) {
  const auto block = NvAudioBlock::Alloc(Audio("s16p", 2), 1024, 0);
  struct Case {
    uint64_t first, count;
    int64_t samples;  // 0: no slice
    std::optional<int64_t> time;
  };
  // Times are in units of 100 ns: a start at sample 480 of 48000 a second is 0.01 s, or 100000,
  // and sample 1023 is 213125. A count beyond the end is cut, so 1000 from 480 leaves 1024 - 480 =
  // 544. A start at the very end, or a count of zero, gives no slice.
  const Case cases[] = {
      {480, 1000, 544, 100000}, {0, 10, 10, 0}, {1023, 5, 1, 213125}, {1024, 1, 0, {}}, {0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    const auto slice = NvAudioBlock::Slice(block.get(), c.first, c.count);
    if (c.samples == 0) {
      EXPECT_FALSE(slice);
      continue;
    }
    ASSERT_TRUE(slice);
    EXPECT_EQ(c.samples, slice->samples);
    EXPECT_EQ(c.time, slice->time);
    for (size_t k = 0; k < 2; ++k) EXPECT_EQ(block->planes[k] + c.first * 2, slice->planes[k]);
    // Only the plane pointers move forward; the storage still begins at the block's first byte. A
    // small slice therefore keeps the whole allocation alive, and its data must be reached through
    // planes, not through storage.
    EXPECT_EQ(block->storage.Data(), slice->storage.Data());
  }
  auto untimed = NvAudioBlock::Alloc(Audio("s16", 2), 100);
  const auto slice = NvAudioBlock::Slice(untimed.get(), 10, 10);
  // Without a time on the source there is nothing to add the ten samples to, so the slice has no
  // time either, rather than one counted from zero.
  EXPECT_FALSE(slice->time);
  EXPECT_EQ(untimed->planes[0] + 40, slice->planes[0]);  // interleaved: 4 bytes a sample
  EXPECT_FALSE(NvAudioBlock::Slice(nullptr, 0, 1));
}

TEST(AudioBlockTest, CopySamplesClampsToBothBlocks) {
  const auto source = NvAudioBlock::Alloc(Audio("s16p", 2), 100);
  const auto target = NvAudioBlock::Alloc(Audio("s16p", 2), 100);
  const auto other = NvAudioBlock::Alloc(Audio("s16p", 2, 44100), 100);
  FillPattern(*source);
  struct Case {
    NvAudioBlock* target;
    const NvAudioBlock* source;
    uint64_t a, b, count;
    int64_t copied;
    std::error_code error;
  };
  // The count is cut to what remains on both sides: 50 samples to target place 90 leave room for
  // 10, and from source place 95 only 5 are left. An offset equal to the block's length is
  // accepted and copies nothing, while one sample further, 101, is WrongOffset. Formats must agree
  // in sample rate too, so 44100 against 48000 is refused.
  const Case cases[] = {
      {target.get(), source.get(), 90, 0, 50, 10, {}},
      {target.get(), source.get(), 0, 95, 50, 5, {}},
      {target.get(), source.get(), 0, 0, 0, 0, {}},
      {target.get(), source.get(), 100, 0, 10, 0, {}},
      {target.get(), source.get(), 0, 101, 10, 0, Code(NvError::WrongOffset)},
      {target.get(), source.get(), 101, 0, 10, 0, Code(NvError::WrongOffset)},
      {target.get(), other.get(), 0, 0, 10, 0, Code(NvError::WrongFormat)},
      {nullptr, source.get(), 0, 0, 10, 0, Code(NvError::InvalidArgument)},
      {target.get(), nullptr, 0, 0, 10, 0, Code(NvError::InvalidArgument)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "<-" + std::to_string(c.b) + " x" + std::to_string(c.count));
    const auto res = NvAudioBlock::CopySamples(c.target, c.source, c.a, c.b, c.count);
    EXPECT_EQ(c.error, res.Error());
    if (!c.error) {
      EXPECT_EQ(c.copied, res.Value());
    }
  }
  // The first case's 10 samples of each plane, and nothing beyond them.
  std::memset(target->planes[0], 0, 200);
  // The table's second case has already written the first five samples of the target, so both
  // planes are cleared before the copy is repeated. 200 bytes are the 100 samples at two bytes
  // each.
  std::memset(target->planes[1], 0, 200);
  ASSERT_EQ(10, NvAudioBlock::CopySamples(target.get(), source.get(), 90, 0, 50).Value());
  for (size_t k = 0; k < 2; ++k) {
    // Sample 90 lies at byte 180 and the ten copied samples fill 20 bytes, up to the end of the
    // plane's 100 samples.
    EXPECT_EQ(0, std::memcmp(target->planes[k] + 180, source->planes[k], 20));
    EXPECT_TRUE(std::all_of(target->planes[k], target->planes[k] + 180, [](uint8_t b) { return b == 0; }));
  }
}

TEST(AudioBlockTest, TimeInSamples) {
  auto block = NvAudioBlock::Alloc(Audio("s16", 2), 10, 100000);
  // The result is the block's start time expressed in samples, not its length: 100000 units are
  // 0.01 s, and that times 48000 is 480, whatever the ten samples it holds.
  EXPECT_EQ(480, NvAudioBlock::TimeInSamples(block.get()));
  block->time.reset();
  EXPECT_FALSE(NvAudioBlock::TimeInSamples(block.get()));
  EXPECT_FALSE(NvAudioBlock::TimeInSamples(nullptr));
}

TEST(AudioBlockTest, FromFrameAndToFrameShareThePlanes) {
  const auto frame = FltpFrame(250000);
  const auto block = NvAudioBlock::FromFrame(frame).Value();
  const std::vector<NvPlaneA> planes = frame->AudioPlanesGet();
  ASSERT_EQ(2u, block->planes.size());
  EXPECT_EQ(planes[1].data, block->planes[1]);
  EXPECT_EQ(1920, block->samples);
  EXPECT_EQ(250000, block->time);

  // A template of the block's format is the unit itself; another gets a unit derived from it.
  const auto same = NvAudioBlock::ToFrame(block.get(), frame).Value();
  EXPECT_EQ(0, NvAudioFormat::Compare(same->FormatGet()->AudioConst(), &block->format));
  EXPECT_EQ(frame->UidsGet().stm_uid, same->UidsGet().stm_uid);
  EXPECT_EQ(planes[0].data, same->AudioPlanesGet()[0].data);
  EXPECT_EQ(planes[0].size, same->AudioPlanesGet()[0].size);
  EXPECT_EQ(250000, same->TimeGet()->ts);
  // The duration comes from the sample count and rate, 1920 / 48000 = 0.04 s; nobody set it on the
  // block.
  EXPECT_EQ(400000, same->TimeGet()->dur);
  // With no template to take a unit from, the new frame gets a stream id of its own, so frames
  // that should belong to one stream need a common template.
  const auto own = NvAudioBlock::ToFrame(block.get(), {}).Value();
  EXPECT_TRUE(own->UidsGet().stm_uid);
  EXPECT_NE(frame->UidsGet().stm_uid, own->UidsGet().stm_uid);

  NvFormat video;
  NvVideoFormat& picture = video.video.emplace();
  picture.pixel_format = "yuv420p";
  picture.width = 64;
  picture.height = 32;
  const auto videoFrame = ObjectsFactoryGet()->FrameCreate(UnitOf(video).get(), {}, nullptr, {}, {}, {}).Value();
  const NvAudioFormat fltp = Audio("fltp", 2);
  static const uint8_t bytes[64] = {};
  struct Case {
    std::shared_ptr<const IMediaFrame> frame;
    NvError error;
  };
  // An empty plane list and planes of zero size both count as missing audio. A plane with data but
  // no partner for the second channel is a different error, WrongPlanesCount.
  const Case cases[] = {
      {nullptr, NvError::NullPointer},
      {videoFrame, NvError::InvalidFormat},
      {AudioFrame(fltp, {}, {}), NvError::MissedAudioData},
      {AudioFrame(fltp, {{bytes, 0}, {bytes, 0}}, {}), NvError::MissedAudioData},
      {AudioFrame(fltp, {{bytes, 64}}, {}), NvError::WrongPlanesCount},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.error), NvAudioBlock::FromFrame(c.frame).Error());
  EXPECT_EQ(Code(NvError::InvalidArgument), NvAudioBlock::ToFrame(nullptr, {}).Error());
}

TEST(AudioBlockTest, AVFrameRoundTripKeepsTimeCountAndPlanes) {
  const auto block = NvAudioBlock::Alloc(Audio("fltp", 2), 1024, 100000);
  auto frame = NvAudioBlock::ToAVFrame(block.get()).Value();
  // With no time base given, pts counts samples: 100000 units at 48000 a second are 480.
  // FromAVFrame assumes the same by default, which is why the time comes back unchanged below.
  EXPECT_EQ(480, frame->pts);
  EXPECT_EQ(1024, frame->nb_samples);
  EXPECT_EQ(AV_SAMPLE_FMT_FLTP, frame->format);
  EXPECT_EQ(2, frame->ch_layout.nb_channels);
  EXPECT_EQ(block->planes[1], frame->extended_data[1]);
  const auto back = NvAudioBlock::FromAVFrame(frame.get(), {}).Value();
  EXPECT_EQ(100000, back->time);
  EXPECT_EQ(1024, back->samples);
  EXPECT_EQ(block->planes, back->planes);
  EXPECT_EQ("fltp", back->format.sample_format);

  // Listed channels in their order; a time base of the caller's.
  const auto swapped = NvAudioBlock::FromAVFrame(frame.get(), {1, 0}, AVRational{1, 4800}).Value();
  EXPECT_EQ((std::vector<uint8_t*>{block->planes[1], block->planes[0]}), swapped->planes);
  EXPECT_EQ(1000000, swapped->time);  // pts 480 at 1/4800: 0.1 s
  EXPECT_EQ(10, NvAudioBlock::ToAVFrame(block.get(), AVRational{1, 1000}).Value()->pts);
  // A time base with a zero numerator cannot express a time, so the frame is still made but
  // carries no pts. The 1/1000 base above turns the same 0.01 s into 10.
  EXPECT_EQ(AV_NOPTS_VALUE, NvAudioBlock::ToAVFrame(block.get(), AVRational{0, 1}).Value()->pts);

  // Fewer planes than channels: the frame's channels and layout follow the planes.
  auto mono = NvAudioBlock::Slice(block.get(), 0, 1024);
  // The slice is an object of its own over shared memory, so dropping its second plane leaves the
  // block's list whole. Its format still says two channels, and the conversion has to go by the
  // planes instead.
  mono->planes.pop_back();
  const auto lowered = NvAudioBlock::ToAVFrame(mono.get()).Value();
  EXPECT_EQ(1, lowered->ch_layout.nb_channels);
  const AVChannelLayout monoLayout = AV_CHANNEL_LAYOUT_MONO;
  EXPECT_EQ(0, av_channel_layout_compare(&lowered->ch_layout, &monoLayout));

  // More than eight planes go through the extended list.
  const auto wide = NvAudioBlock::Alloc(Audio("s32p", 16), 64, 0);
  const auto wideFrame = NvAudioBlock::ToAVFrame(wide.get()).Value();
  // AVFrame's data array has only eight entries, so plane 15 can be reached through extended_data
  // alone. Code that reads planes must use that list, which also works for frames with few
  // channels.
  EXPECT_EQ(wide->planes[15], wideFrame->extended_data[15]);
  EXPECT_EQ(wide->planes, NvAudioBlock::FromAVFrame(wideFrame.get(), {}).Value()->planes);
}

TEST(AudioBlockTest, AVFrameErrors) {
  AVFramePtr video(av_frame_alloc());
  video->width = 16;
  video->height = 16;
  video->format = AV_PIX_FMT_YUV420P;
  av_frame_get_buffer(video.get(), 0);
  const NvAudioFormat s16 = Audio("s16", 2);
  AVFramePtr packed = av_lib::AllocAudioFrame(&s16, 16);
  AVFramePtr unbacked = av_lib::AllocAudioFrame(&s16, 0);
  // Asking for zero samples left the frame without sample memory; setting the count afterwards
  // gives a frame that claims 16 samples but has no data to point to, which must end in
  // NullPointer.
  unbacked->nb_samples = 16;
  EXPECT_EQ(Code(NvError::WrongMediatype), NvAudioBlock::FromAVFrame(video.get(), {}).Error());
  EXPECT_EQ(Code(NvError::WrongMediatype), NvAudioBlock::FromAVFrame(nullptr, {}).Error());
  EXPECT_EQ(Code(NvError::NotImplemented), NvAudioBlock::FromAVFrame(packed.get(), {0}).Error());
  EXPECT_EQ(Code(NvError::NullPointer), NvAudioBlock::FromAVFrame(unbacked.get(), {}).Error());
  const auto s24 = NvAudioBlock::Alloc(PackedS24(2), 16);
  // FFmpeg has no sample format for packed 24-bit audio, so a valid block of it still cannot
  // become an AVFrame.
  EXPECT_EQ(Code(NvError::InvalidFormat), NvAudioBlock::ToAVFrame(s24.get()).Error());
  EXPECT_EQ(Code(NvError::InvalidFormat), NvAudioBlock::ToAVFrame(nullptr).Error());
}

TEST(AudioBlockTest, RemapChannelsTakesListedPlanesAndSilence) {
  const NvAudioFormat fltp = Audio("fltp", 2);
  AVFramePtr frame = av_lib::AllocAudioFrame(&fltp, 64);
  std::memset(frame->data[0], 1, frame->linesize[0]);
  // For planar audio FFmpeg fills in only linesize[0], and it holds for each plane, so it is the
  // right size for the second plane as well.
  std::memset(frame->data[1], 2, frame->linesize[0]);
  // Each list entry names the source plane for the output channel at its place, and -1 asks for
  // silence. {1, 0, -1} thus swaps the two planes without copying them and adds a third channel of
  // zeros in new memory.
  const auto remapped = AVFrameRemapChannels(frame.get(), {1, 0, -1}).Value();
  ASSERT_EQ(3, remapped->ch_layout.nb_channels);
  EXPECT_EQ(frame->data[1], remapped->data[0]);
  EXPECT_EQ(frame->data[0], remapped->data[1]);
  const uint8_t* silence = remapped->data[2];
  EXPECT_TRUE(std::all_of(silence, silence + frame->linesize[0], [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(nullptr, remapped->data[3]);
  frame.reset();  // the remapped frame holds the planes
  // Plane 1 was filled with 2 and is now first. Reading it after the source frame is gone shows
  // that the remapped frame has its own reference to the buffers.
  EXPECT_EQ(2, remapped->data[0][0]);

  const NvAudioFormat s16 = Audio("s16", 2), eight = Audio("s16p", 8);
  const AVFramePtr packed = av_lib::AllocAudioFrame(&s16, 64);
  const AVFramePtr full = av_lib::AllocAudioFrame(&eight, 64);  // every buffer slot taken
  const AVFramePtr planar = av_lib::AllocAudioFrame(&fltp, 64);
  struct Case {
    const AVFrame* frame;
    std::vector<int> list;
    NvError error;
  };
  // Planar stereo has planes 0 and 1, so index 2 is out of range. Silence needs a buffer of its
  // own, and the frame of eight planes has no free slot for one, even though only two output
  // channels are asked for.
  const Case cases[] = {
      {nullptr, {0}, NvError::InvalidArgument},
      {packed.get(), {0}, NvError::UnsupportedSampleFormat},
      {planar.get(), {0, 2}, NvError::InvalidIndex},
      {full.get(), {0, -1}, NvError::NotImplemented},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.error), AVFrameRemapChannels(c.frame, c.list).Error());
  // Ten outputs from eight planes are fine as long as none is silence: repeated entries point to
  // memory the frame already references and need no further slot.
  EXPECT_TRUE(AVFrameRemapChannels(full.get(), {7, 6, 5, 4, 3, 2, 1, 0, 0, 1}).HasValue());
}

TEST(AudioBlockTest, MemoryLivesUntilTheLastViewIsGone) {
  // Two planes of 1920 samples at two bytes each, in one area: the second plane starts at byte
  // 3840.
  auto bytes = std::make_shared<NvByteVector>(2 * 1920 * 2);
  const std::weak_ptr<NvByteVector> watch = bytes;
  // The address has to be read before the pointer is moved into the frame's holder, since bytes is
  // null from then on. The weak pointer watches the memory without keeping it alive.
  const uint8_t* start = bytes->data();
  const NvAudioFormat s16p = Audio("s16p", 2);
  auto frame = AudioFrame(s16p, {{start, 3840}, {start + 3840, 3840}}, std::move(bytes));
  auto block = NvAudioBlock::FromFrame(frame).Value();
  auto slice = NvAudioBlock::Slice(block.get(), 480, 960);
  auto again = NvAudioBlock::ToFrame(slice.get(), frame).Value();
  auto av = NvAudioBlock::ToAVFrame(slice.get()).Value();
  auto backBlock = NvAudioBlock::FromAVFrame(av.get(), {}).Value();
  EXPECT_EQ(start + 960, again->AudioPlanesGet()[0].data);
  // The slice starts 480 samples in, so 960 bytes past the start of plane 1 at 3840. The same
  // address through frame, FFmpeg frame and block shows that no step copied the samples.
  EXPECT_EQ(start + 3840 + 960, av->data[1]);
  EXPECT_EQ(start + 3840 + 960, backBlock->planes[1]);

  frame.reset();
  block.reset();
  slice.reset();
  again.reset();
  // Every owner but the FFmpeg frame and the block made from it has been let go, so the memory now
  // hangs on the buffer reference that ToAVFrame created.
  EXPECT_FALSE(watch.expired());
  av.reset();
  EXPECT_FALSE(watch.expired());  // the block from the FFmpeg frame holds its buffer
  backBlock.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(AudioBlockTest, TrimCutsFrontOrBack) {
  const auto frame = FltpFrame(0);
  const std::vector<NvPlaneA> planes = frame->AudioPlanesGet();
  NvTime given;
  given.ts = 100000;
  struct Case {
    int mode;
    const NvTime* time;
    ptrdiff_t offset;  // of the first remaining byte
    int64_t ts;
  };
  // Mode 1 cuts the front, moving each plane on by 480 samples of 4 bytes; mode 3 cuts the back
  // and leaves the start alone. A front cut does not advance the time by itself: the source's 0
  // stays 0, and a caller who wants the 10 ms counted passes the new time, 100000.
  const Case cases[] = {
      {1, nullptr, 480 * 4, 0}, {1, &given, 480 * 4, 100000}, {3, nullptr, 0, 0}, {3, &given, 0, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto trimmed = AudioFrameTrim(frame, 480, c.mode, c.time).Value();
    ASSERT_TRUE(trimmed);
    const std::vector<NvPlaneA> rest = trimmed->AudioPlanesGet();
    ASSERT_EQ(2u, rest.size());
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(planes[k].data + c.offset, rest[k].data);
      EXPECT_EQ(1440 * 4, rest[k].size);
    }
    EXPECT_EQ(c.ts, trimmed->TimeGet()->ts);
    EXPECT_EQ(1440, NvAudioBlock::FromFrame(trimmed).Value()->samples);
  }
  // With nothing to cut and no new time the very same frame comes back; a given time needs a new
  // frame, because the source is const and shared.
  EXPECT_EQ(frame, AudioFrameTrim(frame, 0, 1).Value());
  EXPECT_NE(frame, AudioFrameTrim(frame, 0, 1, &given).Value());
  // Cutting the whole frame, or more than it has, succeeds with a null frame. Callers must
  // therefore test the value as well as the error.
  for (const uint64_t all : {1920u, 5000u}) {
    const auto none = AudioFrameTrim(frame, all, 3);
    ASSERT_TRUE(none.HasValue());
    EXPECT_EQ(nullptr, none.Value());
  }

  NvFormat video;
  NvVideoFormat& picture = video.video.emplace();
  picture.pixel_format = "yuv420p";
  picture.width = 64;
  picture.height = 32;
  const auto videoFrame = ObjectsFactoryGet()->FrameCreate(UnitOf(video).get(), {}, nullptr, {}, {}, {}).Value();
  EXPECT_EQ(Code(NvError::NullPointer), AudioFrameTrim(nullptr, 10, 1).Error());
  EXPECT_EQ(Code(NvError::UnsupportedMediatype), AudioFrameTrim(videoFrame, 10, 1).Error());
  EXPECT_EQ(Code(NvError::UnsupportedMediatype), AudioFrameTrim(AudioFrame(Audio("fltp", 2), {}, {}), 10, 1).Error());
  EXPECT_EQ(Code(NvError::InvalidArgument), AudioFrameTrim(frame, 10, 2).Error());
}

namespace {

// The plain loop: sample i of channel c at i * channels + c.
template <class T>
std::vector<uint8_t> ReferenceInterleave(const std::vector<NvPlaneA>& planes) {
  // The first plane sets the sample count and the others are read to the same length, so the
  // planes must not be empty and must be equally long.
  const size_t count = planes[0].size / sizeof(T), channels = planes.size();
  std::vector<uint8_t> out(count * channels * sizeof(T));
  for (size_t c = 0; c < channels; ++c)
    for (size_t i = 0; i < count; ++i)
      std::memcpy(out.data() + (i * channels + c) * sizeof(T), planes[c].data + i * sizeof(T), sizeof(T));
  return out;
}

template <class T>
void ExpectInterleaveAsReference(const char* name) {
  for (const int channels : {2, 8, 16}) {
    SCOPED_TRACE(std::string(name) + " x" + std::to_string(channels));
    const auto block = NvAudioBlock::Alloc(Audio(name, channels), 333);
    FillPattern(*block);
    std::vector<NvPlaneA> planes;
    // The plane size is that of the 333 samples and not of the allocation, which is rounded up to
    // 352, so padding stays out of the result. An odd count also leaves a remainder for code that
    // handles samples in groups.
    for (const uint8_t* plane : block->planes) planes.push_back({plane, static_cast<int32_t>(333 * sizeof(T))});
    const NvSampleBuffer packed = AudioPlanesInterleave<T>(planes);
    // Bytes are compared instead of values, since the fill pattern can form floating-point NaNs,
    // which are unequal even to themselves.
    EXPECT_EQ(ReferenceInterleave<T>(planes), std::vector<uint8_t>(packed.begin(), packed.end()));
  }
}

}  // namespace

TEST(AudioBlockTest, InterleaveEqualsThePlainLoop) {
  ExpectInterleaveAsReference<int16_t>("s16p");
  ExpectInterleaveAsReference<int32_t>("s32p");
  ExpectInterleaveAsReference<float>("fltp");
  ExpectInterleaveAsReference<double>("dblp");
  static const uint8_t bytes[8] = {};
  // Unusable input gives an empty buffer and no error, be it no planes, planes of unequal size or
  // a null plane.
  EXPECT_TRUE(AudioPlanesInterleave<int16_t>({}).empty());
  EXPECT_TRUE(AudioPlanesInterleave<int16_t>({{bytes, 8}, {bytes, 4}}).empty());  // a short plane
  EXPECT_TRUE(AudioPlanesInterleave<int16_t>({{bytes, 8}, {nullptr, 8}}).empty());
}

namespace {

// Every frame the clip's audio decoder gives, in order.
void DecodeAudio(const std::string& clip, const std::function<void(const AVFrame*)>& each) {
  // A failed ASSERT here returns only from this helper, so the caller goes on and has to notice
  // for itself that no frame arrived. The clip's first stream is taken to be the audio.
  const av_lib::AVFormatInputPtr input = av_lib::test::InputOpen(clip);
  ASSERT_TRUE(input);
  const AVCodecParameters* params = input->streams[0]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  ASSERT_TRUE(codec);
  av_lib::AVCodecContextPtr context(avcodec_alloc_context3(codec));
  ASSERT_GE(avcodec_parameters_to_context(context.get(), params), 0);
  context->pkt_timebase = input->streams[0]->time_base;
  ASSERT_GE(avcodec_open2(context.get(), codec, nullptr), 0);
  av_lib::AVPacketPtr packet(av_packet_alloc());
  AVFramePtr frame(av_frame_alloc());
  // One packet can yield several frames, so frames are taken until the decoder has none ready. The
  // same AVFrame is reused and unreferenced after each call, so a callback that needs the samples
  // later must take its own reference.
  auto drain = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      each(frame.get());
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) == 0) {
    if (avcodec_send_packet(context.get(), packet.get()) == 0) drain();
    av_packet_unref(packet.get());
  }
  // A null packet tells the decoder that the input has ended; the second drain then collects
  // frames it was still holding back.
  avcodec_send_packet(context.get(), nullptr);
  drain();
}

// The frame's samples interleaved (s16 or s16p), as ffmpeg's md5 output hashes them.
void AddSamples(av_lib::test::Md5& md5, const AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  const int bytes = frame->nb_samples * 2;
  if (frame->format == AV_SAMPLE_FMT_S16) {
    // The length is worked out from the sample count, as linesize may include padding that would
    // change the hash.
    md5.Add(frame->data[0], static_cast<size_t>(bytes) * channels);
    return;
  }
  std::vector<NvPlaneA> planes;
  for (int c = 0; c < channels; ++c) planes.push_back({frame->extended_data[c], bytes});
  const NvSampleBuffer packed = AudioPlanesInterleave<int16_t>(planes);
  md5.Add(packed.data(), packed.size());
}

// The md5 output encodes audio as interleaved 16-bit samples by default, whatever the clip's
// layout. The 32 hex digits follow the four characters "MD5="; any failure gives an empty string,
// which cannot equal a real hash.
std::string FfmpegMd5(const std::string& clip) {
  std::string text;
  if (!corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + clip + "' -f md5 -", &text)) return {};
  const size_t at = text.find("MD5=");
  return at == std::string::npos ? std::string() : text.substr(at + 4, 32);
}

}  // namespace

TEST(AudioBlockTest, DecodedFramesKeepTheirSamplesThroughEveryConversion) {
  // The right channel has half the left one's level, so swapped or doubled channels change the
  // hash.
  const std::string source = "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -af 'pan=stereo|c0=c0|c1=0.5*c0'";
  for (const auto& [name, codec] : {std::pair{"audio_block.wav", "pcm_s16le"}, {"audio_block.nut", "pcm_s16le_planar"}}) {
    SCOPED_TRACE(name);
    const std::string clip = av_lib::test::ClipMake(name, source + " -c:a " + codec);
    ASSERT_FALSE(clip.empty());
    av_lib::test::Md5 md5;
    int frames = 0;
    DecodeAudio(clip, [&](const AVFrame* decoded) {
      ++frames;
      // Block times are whole units of 100 ns and one sample lasts 208.33 of them, so a pts such
      // as 1024 falls between two units, at 213333.3. The return trip with the same time base must
      // still give exactly the old pts.
      const auto block = NvAudioBlock::FromAVFrame(decoded, {}, AVRational{1, 48000}).Value();
      const auto frame = NvAudioBlock::ToFrame(block.get(), {}).Value();
      const auto again = NvAudioBlock::FromFrame(frame).Value();
      const auto out = NvAudioBlock::ToAVFrame(again.get(), AVRational{1, 48000}).Value();
      EXPECT_EQ(decoded->pts, out->pts);
      EXPECT_EQ(decoded->nb_samples, out->nb_samples);
      EXPECT_EQ(decoded->format, out->format);
      AddSamples(md5, out.get());
    });
    // Without any decoded frame the hash would be that of no data; the count also catches a
    // decoder helper that gave up early.
    EXPECT_GT(frames, 0);
    EXPECT_EQ(FfmpegMd5(clip), md5.Hex());
  }
}

namespace {

// The frame through "aformat=sample_fmts=s16" and a pcm_s16le encoder: the packet's bytes, or the
// first failure's text.
std::string FilterAndEncode(const AVFrame* frame, std::vector<uint8_t>* bytes) {
  av_lib::AVFilterGraphPtr graph(avfilter_graph_alloc());
  char layout[64] = {};
  av_channel_layout_describe(&frame->ch_layout, layout, sizeof(layout));
  const std::string args = "sample_rate=" + std::to_string(frame->sample_rate) + ":sample_fmt=" +
                           av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)) +
                           ":channel_layout=" + layout + ":time_base=1/" + std::to_string(frame->sample_rate);
  // The graph owns the filters, so these plain pointers are never freed here and are valid only
  // while graph lives.
  AVFilterContext *src = nullptr, *format = nullptr, *sink = nullptr;
  if (avfilter_graph_create_filter(&src, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "fmt", "sample_fmts=s16", nullptr,
                                   graph.get()) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph.get()) < 0)
    return "filters";
  if (avfilter_link(src, 0, format, 0) < 0 || avfilter_link(format, 0, sink, 0) < 0 ||
      avfilter_graph_config(graph.get(), nullptr) < 0)
    return "graph";
  // av_buffersrc_add_frame takes over the references of the frame it is given and resets it, so it
  // gets a clone, and the caller's const frame stays as it was.
  AVFramePtr in(av_frame_clone(frame));
  if (av_buffersrc_add_frame(src, in.get()) < 0) return "add";
  AVFramePtr filtered(av_frame_alloc());
  if (av_buffersink_get_frame(sink, filtered.get()) < 0) return "sink";

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
  av_lib::AVCodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->sample_fmt = AV_SAMPLE_FMT_S16;
  encoder->sample_rate = frame->sample_rate;
  encoder->time_base = AVRational{1, frame->sample_rate};
  // The encoder takes its layout from the filtered frame, so the mono case is opened with one
  // channel. PCM has no fixed frame length, so the whole frame comes out as one packet.
  av_channel_layout_copy(&encoder->ch_layout, &filtered->ch_layout);
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return "open";
  if (avcodec_send_frame(encoder.get(), filtered.get()) < 0) return "send";
  av_lib::AVPacketPtr packet(av_packet_alloc());
  if (avcodec_receive_packet(encoder.get(), packet.get()) < 0) return "receive";
  bytes->assign(packet->data, packet->data + packet->size);
  return {};
}

}  // namespace

TEST(AudioBlockTest, AVFramesPassFfmpegFiltersAndEncoder) {
  const auto block = NvAudioBlock::Alloc(Audio("s16p", 2), 480, 0);
  FillPattern(*block);
  auto single = NvAudioBlock::Slice(block.get(), 0, 480);
  single->planes.pop_back();  // one plane of two channels: a mono frame
  for (const NvAudioBlock* each : {block.get(), single.get()}) {
    SCOPED_TRACE(each->planes.size());
    const auto frame = NvAudioBlock::ToAVFrame(each).Value();
    std::vector<uint8_t> bytes;
    ASSERT_EQ("", FilterAndEncode(frame.get(), &bytes));
    std::vector<NvPlaneA> planes;
    // 480 samples at two bytes are 960 bytes per plane. Going from "s16p" to "s16" only reorders
    // samples, so the encoder's bytes must equal our interleaving exactly; for the single plane
    // that is the plane itself.
    for (const uint8_t* plane : each->planes) planes.push_back({plane, 960});
    const NvSampleBuffer packed = AudioPlanesInterleave<int16_t>(planes);
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.end()), bytes);
  }
}

}  // namespace nvkit::testing

/*
 * Exercises the conversions between FFmpeg objects and media units in both directions, together
 * with the making and recognising of hardware contexts. Most tests describe a format with the
 * small helpers, turn it into a reference unit with StreamUnit, wrap an FFmpeg object against that
 * unit and inspect what comes out: format, ids, times, planes, side data or buffer reference
 * counts. Several go on through Unwrap and compare the result with what went in. Rules with
 * several branches are driven from case tables, whose case names are printed on failure. The
 * AvHardware tests run without a device, while the VulkanFrames tests get their frames contexts
 * from the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "AvTestKit.h"
#include "NvTraceCapture.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/HWFrames.h"
#include "nvkit/node/Node.h"
#include "nvkit/node/NodeTree.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/timecode.h>
#include <libswresample/swresample.h>
}

namespace nvkit::av_lib {
namespace {

using test::StreamUnit;

// Default base for wrapping in these tests: a pts of 7 means 7 ms.
constexpr AVRational kMs{1, 1000};

// Sets just the pixel format and size. Field order, frame rate, colours and the hardware part keep
// their defaults, so a test adds the one field its rule depends on.
NvVideoFormat Video(const char* pixelFormat, int width, int height) {
  NvVideoFormat format;
  format.pixel_format = pixelFormat;
  format.width = width;
  format.height = height;
  return format;
}

NvAudioFormat Audio(const char* sampleFormat, int channels, int rate) {
  NvAudioFormat format;
  format.sample_format = sampleFormat;
  format.channels = channels;
  format.sample_rate = rate;
  return format;
}

// The const reference lets a temporary such as Video(...) be passed, whose address could not be
// taken directly; it lives until the end of the calling expression.
NvFormat OfVideo(const NvVideoFormat& part) { return NvFormat::FromVideo(&part); }
NvFormat OfAudio(const NvAudioFormat& part) { return NvFormat::FromAudio(&part); }

// Goes through the same format description the reference units use, so a frame and a unit made
// with equal arguments agree. The sample values are not set here.
AVFramePtr VideoFrame(const char* pixelFormat, int width, int height) {
  const NvVideoFormat format = Video(pixelFormat, width, height);
  return AllocVideoFrame(&format);
}

AVFramePtr AudioFrame(const char* sampleFormat, int channels, int rate, int samples) {
  const NvAudioFormat format = Audio(sampleFormat, channels, rate);
  return AllocAudioFrame(&format, samples);
}

// Counts the lines that Wrap traced at level 6 since the last Clear. The find result must be 0, so
// the text has to stand at the start of the line. The tests use the count as a second sign, beside
// the format itself, of whether Wrap built a new format.
size_t FormatLines() {
  size_t count = 0;
  const std::u16string line = u"Update Format (incl. INTERLACING):";
  for (const nvkit::testing::TraceLine& trace : nvkit::testing::TraceCapture::Lines())
    if (trace.level == 6 && trace.function == "nvkit::av_lib::frame::Wrap" && trace.text.find(line) == 0) ++count;
  return count;
}

// Wraps two frames per case and checks which format the unit carries. The table pins the rule
// down: a video reference needs a field order and the frame's size to be reused, and no hardware
// part when the frame is a software one; an audio reference needs the frame's rate. A different
// pixel or sample format does not prevent reuse.
TEST(AvUnits, TheReferenceFormatServesWhileItFitsTheFrame) {
  NvVideoFormat noOrder = Video("yuv420p", 64, 48);
  noOrder.frame_rate = nvutils::Rational{25, 1};
  NvVideoFormat topFirst = Video("yuv420p", 64, 48);
  topFirst.field_order = eNvFieldsOrder::TopFirst;
  NvVideoFormat hardwareless = topFirst;  // a hardware part without a frames context
  hardwareless.hw = NvVideoHwInfo{AV_HWDEVICE_TYPE_VAAPI, "vaapi", {}};
  struct Case {
    const char* name;
    // Without a value the frame is wrapped with no reference unit at all.
    std::optional<NvFormat> stream;
    // A maker rather than a frame, because Wrap takes the frame over and each case needs two.
    std::function<AVFramePtr()> frame;
    bool reused;
  } cases[] = {
      {"no field order", OfVideo(noOrder), [] { return VideoFrame("yuv420p", 64, 48); }, false},
      {"field order, other pixel format", OfVideo(topFirst), [] { return VideoFrame("nv12", 64, 48); },
       true},
      {"field order, other size", OfVideo(topFirst), [] { return VideoFrame("yuv420p", 32, 48); }, false},
      {"hardware part, software frame", OfVideo(hardwareless),
       [] { return VideoFrame("yuv420p", 64, 48); }, false},
      {"audio, other sample format", OfAudio(Audio("fltp", 2, 48000)),
       [] { return AudioFrame("s16", 2, 48000, 64); }, true},
      {"audio, other rate", OfAudio(Audio("s16", 2, 48000)),
       [] { return AudioFrame("s16", 2, 44100, 64); }, false},
      {"no reference unit", std::nullopt, [] { return VideoFrame("yuv420p", 64, 48); }, false},
  };
  // Lives across the whole loop and is cleared per case, so the count at the end of a case covers
  // just its own two wraps.
  nvkit::testing::TraceCapture capture;
  for (const Case& c : cases) {
    capture.Clear();
    const std::shared_ptr<IMediaUnit> stream = c.stream ? StreamUnit(*c.stream) : nullptr;
    std::optional<uint64_t> previousSource;
    // A format built from the frame takes the reference unit's frame rate.
    std::optional<AVRational> rate;
    if (c.stream && c.stream->video && c.stream->video->frame_rate) rate = AVRational{25, 1};
    // The second round shows that the outcome does not change once a first frame has been wrapped,
    // and gives a second source id to compare.
    for (int i = 0; i < 2; ++i) {
      AVFramePtr frame = c.frame();
      // Has to be taken before the move below, after which the frame belongs to Wrap.
      const NvFormat built = FormatFromFrame(frame.get(), rate);
      auto unit = frame::Wrap(std::move(frame), stream.get(), kMs);
      ASSERT_TRUE(unit) << c.name << ": " << unit.Error().message();
      const NvFormat* format = unit.Value()->FormatGet();
      ASSERT_TRUE(format) << c.name;
      // Compared by content, not by address, so the test does not fix whether the unit shares the
      // reference's format or holds an equal one.
      const NvFormat* expected = c.reused ? stream->FormatGet() : &built;
      EXPECT_EQ(NvFormat::Compare(format, expected), 0) << c.name << ": " << NvFormat::ToText(format);
      const IMediaObject::Uids uids = unit.Value()->UidsGet();
      if (stream) {
        // With a reference unit, both rounds must carry the same stream and source ids.
        EXPECT_EQ(uids.stm_uid, 1001u) << c.name;
        EXPECT_EQ(uids.src_uid, 1002u) << c.name;
      } else {
        ASSERT_TRUE(uids.src_uid) << c.name;
        // In the first round previousSource is empty and the check passes by itself; it tells
        // something from the second round on.
        EXPECT_NE(uids.src_uid, previousSource) << c.name;  // a new source per unit
        previousSource = uids.src_uid;
      }
    }
    // One line per built format, so two wraps give 2, and a reused format gives 0.
    EXPECT_EQ(FormatLines(), c.reused ? 0u : 2u) << c.name;
  }
}

// Wrap receives the address of the caller's pointer and may swap the node behind it. With metadata
// to add it makes a copy, adds the entries there and points the caller to the copy, so other
// holders of the first node see no change. On an equal key the frame's value wins over the one
// already present.
TEST(AvUnits, FrameMetadataGoesIntoACopyOfTheProps) {
  NvVideoFormat video = Video("yuv420p", 64, 48);
  video.field_order = eNvFieldsOrder::Progressive;
  const auto stream = StreamUnit(NvFormat::FromVideo(&video));
  std::shared_ptr<INode> props = NodeFactoryCreate(1);
  props->ValueSet(NvKey("kept"), NvValue::FromCString("x"));
  // Keeps the first node alive and reachable after props has been pointed elsewhere.
  const std::shared_ptr<INode> original = props;

  AVFramePtr frame = VideoFrame("yuv420p", 64, 48);
  av_dict_set(&frame->metadata, "lavfi.r128.I", "-23.0", 0);
  av_dict_set(&frame->metadata, "kept", "from the frame", 0);
  auto unit = frame::Wrap(std::move(frame), stream.get(), kMs, {}, &props);
  ASSERT_TRUE(unit) << unit.Error().message();
  ASSERT_NE(props, original);
  EXPECT_EQ(props->ValueGetConst(NvKey("lavfi.r128.I")).value.StringView(), "-23.0");
  EXPECT_EQ(props->ValueGetConst(NvKey("kept")).value.StringView(), "from the frame");
  // Still one entry: neither the new key nor the changed value of "kept" reached the first node.
  EXPECT_EQ(original->ValuesCount(), 1u);
  EXPECT_EQ(original->ValueGetConst(NvKey("kept")).value.StringView(), "x");
  // The unit itself also carries the merged entries, not just the caller's pointer.
  const std::shared_ptr<const INode> own = unit.Value()->PrivatePropsGetConst();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->ValueGetConst(NvKey("lavfi.r128.I")).value.StringView(), "-23.0");

  // No metadata: the caller's node as it was; no node yet: a new one for the entries.
  const std::shared_ptr<INode> before = props;
  ASSERT_TRUE(frame::Wrap(VideoFrame("yuv420p", 64, 48), stream.get(), kMs, {}, &props));
  EXPECT_EQ(props, before);
  std::shared_ptr<INode> none;
  frame = VideoFrame("yuv420p", 64, 48);
  av_dict_set(&frame->metadata, "a", "1", 0);
  ASSERT_TRUE(frame::Wrap(std::move(frame), stream.get(), kMs, {}, &none));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->ValueGetConst(NvKey("a")).value.StringView(), "1");
}

// Shortens the S12M tables below; the last argument is the frame number within the second.
constexpr auto* Word = &test::SmpteWord;

// The reference has a field order and the frame's size, so its format is reused although the frame
// is nv12 and progressive. That makes the unit and the frame disagree on purpose, and shows which
// side each field of the unwrapped frame comes from: the pixel format from the frame, the field
// order and colours from the unit.
TEST(AvUnits, UnwrapOfAWrapSharesItsBuffersAndTakesTheUnitsVideoFields) {
  NvVideoFormat video = Video("yuv420p", 64, 48);
  video.field_order = eNvFieldsOrder::BottomCoded_TopDisplay;
  video.frame_rate = nvutils::Rational{25, 1};
  video.color_primaries = ColorPrimaries::BT709;
  video.color_range = ColorRange::JPEG;
  const auto stream = StreamUnit(OfVideo(video));
  AVFramePtr frame = VideoFrame("nv12", 64, 48);  // progressive, colours unspecified
  // Noted before the move. These references are read again after the wrap, which relies on the
  // unit keeping the wrapped frame alive.
  AVBufferRef* buffers[2] = {frame->buf[0], frame->buf[1]};
  auto unit = frame::Wrap(std::move(frame), stream.get(), kMs);
  ASSERT_TRUE(unit);
  auto back = frame::Unwrap(unit.Value());
  ASSERT_TRUE(back) << back.Error().message();
  const AVFrame* out = back.Value().frame.get();
  // FFmpeg may place several planes in one buffer, so the second slot can be empty and is then
  // skipped.
  for (int i = 0; i < 2; ++i)
    if (buffers[i]) {
      // Two AVBufferRef structures differ in address even when they share memory; the inner buffer
      // pointer is what proves the sharing.
      EXPECT_EQ(out->buf[i]->buffer, buffers[i]->buffer) << i;
      // One reference is held by the unit's frame and one by the unwrapped frame. A third would
      // mean something else still holds the picture.
      EXPECT_EQ(av_buffer_get_ref_count(out->buf[i]), 2) << i;
    }
  EXPECT_EQ(out->format, AV_PIX_FMT_NV12);  // the frame's own picture
  EXPECT_TRUE(compat::FrameInterlaced(out));
  // For BottomCoded_TopDisplay the displayed order decides, not the coded one, so the top field
  // comes first.
  EXPECT_TRUE(compat::FrameTopFieldFirst(out));
  EXPECT_EQ(out->color_primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(out->color_range, AVCOL_RANGE_JPEG);
  // The unit's format sets no transfer characteristic, so the frame keeps its unspecified value.
  EXPECT_EQ(out->color_trc, AVCOL_TRC_UNSPECIFIED);

  // A unit's timecodes become the frame's S12M item (a unit over the same planes, another holder).
  NvTime time;
  time.timecode.push_back(NvTimecode{1, 2, 3, 4, false});
  // The planes point into the first unit's memory, and the int used as holder below owns none of
  // it. So unit has to outlive both other and overPlanes.
  std::vector<NvPlaneV> planes = unit.Value()->VideoPlanesGet();
  IMediaObjectsFactory::FrameContent content = planes;
  std::any holder = std::make_shared<int>(0);
  auto other = ObjectsFactoryGet()->FrameCreate(stream.get(), time, &content, std::move(holder), {}, {});
  ASSERT_TRUE(other);
  auto overPlanes = frame::Unwrap(other.Value());
  ASSERT_TRUE(overPlanes) << overPlanes.Error().message();
  const AVFrameSideData* s12m = av_frame_get_side_data(overPlanes.Value().frame.get(), AV_FRAME_DATA_S12M_TIMECODE);
  ASSERT_TRUE(s12m);
  const auto* words = reinterpret_cast<const uint32_t*>(s12m->data);
  // The first word is the number of timecodes and the timecodes follow it. The expected word is
  // packed at 25/1, the rate of the reference unit.
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], av_timecode_get_smpte(AVRational{25, 1}, 0, 1, 2, 3, 4));
}

// An S12M item is four 32-bit words: a count, then up to three timecodes. The cases vary the
// count, the length of the item and the presence of a frame rate, and expect either the usable
// timecodes or none, with the wrap itself succeeding in each case.
TEST(AvUnits, S12mTimecodesAtTheFormatsRate) {
  struct Case {
    uint32_t count;
    size_t bytes;
    bool rate;
    // How many timecodes the unit's time record should hold.
    size_t timecodes;
  } cases[] = {
      {5, 16, true, 3},   // a count above 3 is cut to 3
      {2, 16, true, 2},   //
      {1, 12, true, 0},   // shorter than 16 bytes
      {1, 16, false, 0},  // no frame rate to decode with
  };
  for (const Case& c : cases) {
    NvVideoFormat video = Video("yuv420p", 64, 48);
    video.field_order = eNvFieldsOrder::Progressive;
    if (c.rate) video.frame_rate = nvutils::Rational{25, 1};
    const auto stream = StreamUnit(NvFormat::FromVideo(&video));
    // The three frame numbers differ, so the loop at the end can check the order as well as the
    // number.
    const uint32_t words[] = {c.count, Word(10, 0, 0, 1), Word(10, 0, 0, 2), Word(10, 0, 0, 3)};
    AVFramePtr frame = VideoFrame("yuv420p", 64, 48);
    // Copies just the case's length: with 12 bytes the count and two timecodes are present, yet
    // none is taken, since the item is not whole.
    std::memcpy(av_frame_new_side_data(frame.get(), AV_FRAME_DATA_S12M_TIMECODE, c.bytes)->data, words, c.bytes);
    auto unit = frame::Wrap(std::move(frame), stream.get(), kMs);
    ASSERT_TRUE(unit);
    const std::vector<NvTimecode>& timecodes = unit.Value()->TimeGet()->timecode;
    ASSERT_EQ(timecodes.size(), c.timecodes) << c.count << " in " << c.bytes;
    // The first timecode must have frame 1, the second 2 and so on, in the order of the words.
    for (size_t i = 0; i < timecodes.size(); ++i) EXPECT_EQ(timecodes[i].frames, i + 1);
  }
}

// Shows that the bitmap's planes are copied one behind the other into memory of the unit's own,
// that the copying ends at the first absent plane, and that the time is carried over.
TEST(AvUnits, SubtitleBitmapPlanesShareOneBuffer) {
  // Four bytes per row and two rows give 8 index bytes; the palette has two colours of 4 bytes,
  // also 8.
  uint8_t index[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t palette[4 * 2] = {9, 10, 11, 12, 13, 14, 15, 16};
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  rect.w = 4;
  rect.h = 2;
  rect.nb_colors = 2;
  rect.data[0] = index;
  rect.linesize[0] = 4;
  rect.data[1] = palette;
  rect.linesize[1] = 4;
  rect.data[3] = index;  // after an absent plane: not taken
  rect.linesize[3] = 4;
  AVSubtitleRect* rects[] = {&rect};
  // The rectangle, its pointer array and the planes are on the stack, so avsubtitle_free must not
  // be called on this subtitle: it would try to free them.
  AVSubtitle subtitle{};
  subtitle.num_rects = 1;
  subtitle.rects = rects;
  subtitle.pts = 2000;
  NvSubtitleFormat text;
  NvFormat format;
  format.SubtitleSet(text);
  const auto stream = StreamUnit(format);
  auto unit = subtitle::Wrap(subtitle, stream.get(), kMs, {0, 0});
  ASSERT_TRUE(unit) << unit.Error().message();
  const NvSubtitle* content = unit.Value()->SubtitleGet();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->rects.size(), 1u);
  const std::vector<NvPlaneV>& planes = content->rects[0].planes;
  // Slots 0 and 1 are taken and slot 2 is empty, which ends the scan although slot 3 is filled.
  ASSERT_EQ(planes.size(), 2u);
  // The distance of 8 is the size of the index plane, 4 x 2, with no padding between the planes.
  EXPECT_EQ(planes[1].data, planes[0].data + 8);  // one after the other
  EXPECT_EQ(std::memcmp(planes[0].data, index, 8), 0);
  EXPECT_EQ(std::memcmp(planes[1].data, palette, 8), 0);
  // The number 2000 arrives unscaled although kMs was passed as the base.
  EXPECT_EQ(unit.Value()->TimeGet()->ts, 2000);
}

// Converts the frame to packed 16-bit samples of the same layout and rate.
std::vector<uint8_t> ToPackedS16(const AVFrame* frame) {
  SwrContext* raw = nullptr;
  AVChannelLayout layout = frame->ch_layout;  // a native layout: no memory of its own
  // Output settings come before input settings in this call. Layout and rate are equal on both
  // sides, so just the sample format changes and no rate conversion can hold samples back.
  EXPECT_EQ(swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr),
            0);
  SwrContextPtr swr(raw);
  // The frame gets its format, rate and layout but no buffers: swr_convert_frame allocates them
  // from these fields, and also initialises the context on first use.
  AVFramePtr out(av_frame_alloc());
  out->format = AV_SAMPLE_FMT_S16;
  out->sample_rate = frame->sample_rate;
  av_channel_layout_copy(&out->ch_layout, &frame->ch_layout);
  // An empty result makes the caller's size check fail, so a failed conversion cannot pass as two
  // equal results.
  if (swr_convert_frame(swr.get(), out.get(), frame) < 0) return {};
  // Packed samples lie interleaved in data[0], 2 bytes each: 480 samples of 16 channels give 480 x
  // 16 x 2 = 15360 bytes.
  const size_t size = static_cast<size_t>(out->nb_samples) * out->ch_layout.nb_channels * 2;
  return std::vector<uint8_t>(out->data[0], out->data[0] + size);
}

// AVFrame's data array has 8 entries, so with 16 planar channels the upper eight are reachable
// through extended_data alone. The test builds a unit over its own memory, unwraps it and compares
// the resampler's output with that of a frame FFmpeg allocated, which would differ if a channel
// were lost or swapped.
TEST(AvUnits, SixteenPlanarChannelsUnwrapIntoAFrameTheResamplerConvertsAsTheOriginal) {
  constexpr int kChannels = 16, kSamples = 480;
  AVFramePtr original = AudioFrame("fltp", kChannels, 48000, kSamples);
  ASSERT_TRUE(original);
  // One block for 16 x 480 = 7680 floats, channel after channel. It must not be resized once the
  // plane pointers have been taken.
  auto samples = std::make_shared<std::vector<float>>(static_cast<size_t>(kChannels) * kSamples);
  std::vector<NvPlaneA> planes;
  for (int ch = 0; ch < kChannels; ++ch) {
    auto* plane = reinterpret_cast<float*>(original->extended_data[ch]);
    // The frequency grows with the channel number, so no two channels hold the same signal and a
    // mix-up shows in the comparison.
    for (int i = 0; i < kSamples; ++i) plane[i] = 0.5f * std::sin(0.01f * (ch + 1) * i);
    float* copy = samples->data() + static_cast<size_t>(ch) * kSamples;
    std::memcpy(copy, plane, kSamples * sizeof(float));
    // Plane sizes are in bytes: 480 samples of 4 bytes are 1920.
    planes.push_back({reinterpret_cast<const uint8_t*>(copy), kSamples * static_cast<int32_t>(sizeof(float))});
  }
  const auto stream = StreamUnit(OfAudio(Audio("fltp", kChannels, 48000)));
  IMediaObjectsFactory::FrameContent content = planes;
  // The shared pointer goes in as the holder, which keeps the samples alive as long as the unit
  // needs them.
  auto unit = ObjectsFactoryGet()->FrameCreate(stream.get(), NvTime{}, &content, std::any(samples), {}, {});
  ASSERT_TRUE(unit);

  auto back = frame::Unwrap(unit.Value());
  ASSERT_TRUE(back) << back.Error().message();
  const AVFrame* frame = back.Value().frame.get();
  EXPECT_EQ(frame->nb_samples, kSamples);
  ASSERT_EQ(frame->ch_layout.nb_channels, kChannels);
  EXPECT_EQ(frame->extended_data[15], planes[15].data);  // over the unit's memory
  const std::vector<uint8_t> expected = ToPackedS16(original.get());
  // Guards the comparisons below, which two empty results would satisfy.
  ASSERT_EQ(expected.size(), static_cast<size_t>(kChannels) * kSamples * 2);
  EXPECT_EQ(ToPackedS16(frame), expected);
  // A reference made by FFmpeg keeps every channel too.
  AVFramePtr copy = AVFrameClone(frame);
  ASSERT_TRUE(copy);
  EXPECT_EQ(ToPackedS16(copy.get()), expected);
}

// Absent input must be answered with an error, an empty result or false rather than a crash, and
// the three functions that report an error each use a code of their own. The second half checks
// the list of device types against FFmpeg's iteration.
TEST(AvHardware, MissingPiecesAndBufferKinds) {
  EXPECT_EQ(HwFramesContextAlloc(nullptr, nullptr).Error(), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(HwFramesContextInit(nullptr, nullptr), make_error_code(NvError::InBlankState));
  // This format has no hardware part, so there is no device type to make a frames context for.
  EXPECT_EQ(HwFramesForFormat(Video("yuv420p", 64, 48)).Error(), make_error_code(NvError::InvalidArgument));
  EXPECT_FALSE(HwFramesOfFormat(nullptr));
  EXPECT_EQ(HwFramesDeviceType(nullptr), AV_HWDEVICE_TYPE_NONE);
  // A valid buffer that is not a context: the checks have to look further than the pointer being
  // non-null.
  const AVBufferRefPtr zeros(av_buffer_allocz(128));
  EXPECT_FALSE(IsHwDeviceContext(zeros.get()));
  EXPECT_FALSE(IsHwFramesContext(zeros.get()));
  EXPECT_FALSE(IsHwDeviceContext(nullptr));

  // Every type FFmpeg lists, in its order, named both ways.
  const std::vector<AVHWDeviceType> types = HwDeviceTypes();
  // Needs an FFmpeg build with at least one hardware device type.
  ASSERT_FALSE(types.empty());
  AVHWDeviceType previous = AV_HWDEVICE_TYPE_NONE;
  // FFmpeg returns the type that follows the one passed in, starting from NONE, so comparing step
  // by step proves both order and absence of gaps.
  for (AVHWDeviceType type : types) {
    EXPECT_EQ(type, av_hwdevice_iterate_types(previous));
    EXPECT_EQ(HwDeviceTypeByName(HwDeviceTypeName(type)), type);
    previous = type;
  }
  // Nothing follows the last type, so the list is not cut short either.
  EXPECT_EQ(av_hwdevice_iterate_types(previous), AV_HWDEVICE_TYPE_NONE);
}

// Follows one failure through the layers: the device cannot be created, the frames function
// reports the very same error, and opening an encoder still succeeds, without hardware frames.
TEST(AvHardware, VaapiWithoutADeviceAnswersItsAvErrorCode) {
  // With a device node present the creation could succeed and the expected failure would not
  // occur.
  if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "a VA-API device may exist here";
  auto device = HwDeviceContextCreate(AV_HWDEVICE_TYPE_VAAPI, {}, {}, 0);
  ASSERT_FALSE(device.HasValue());
  // FFmpeg's error codes are negative numbers, and the value must come through in that form.
  EXPECT_TRUE(IsAVError(device.Error()));
  EXPECT_LT(device.Error().value(), 0);
  NvVideoFormat format = Video("yuv420p", 64, 48);
  format.hw = NvVideoHwInfo{AV_HWDEVICE_TYPE_VAAPI, "vaapi", {}};
  EXPECT_EQ(HwFramesForFormat(format).Error(), device.Error());

  // An encoder for that format stays a software one.
  auto encoder = encoder_context::Open("wrapped_avframe", format, nullptr);
  ASSERT_TRUE(encoder.HasValue()) << encoder.Error().message();
  // The format's pixel_format is used directly, not the hardware pixel format named in its
  // hardware part.
  EXPECT_EQ(encoder.Value()->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(encoder.Value()->hw_frames_ctx, nullptr);
}

using test::VulkanFrames;

// A picture that differs in every row and column.
AVFramePtr PatternFrame(int width, int height) {
  AVFramePtr frame = VideoFrame("yuv420p", width, height);
  // yuv420p has a full-size plane and two of half the width and height. Rows are stepped by
  // linesize, which can be wider than the picture. Values wrap at 256: x = 63, y = 47 in plane 0
  // gives 189 + 329 = 518, stored as 6.
  for (int p = 0; p < 3; ++p) {
    const int w = p ? width / 2 : width, h = p ? height / 2 : height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x * 3 + y * 7 + p * 50);
  }
  return frame;
}

// Uploads a known picture, wraps the hardware frame, inspects the unit, unwraps it and downloads
// the result. Equal hashes at the end prove that the picture survived, and equal context pointers
// that it never left its pool.
TEST_F(VulkanFrames, AFrameWrapsToOneNullPlaneAndRoundTrips) {
  const AVBufferRefPtr frames = FramesMake(AV_PIX_FMT_YUV420P, 64, 48);
  ASSERT_TRUE(frames);
  const AVFramePtr software = PatternFrame(64, 48);
  AVFramePtr uploaded(av_frame_alloc());
  // Must precede the transfer: it attaches a surface of the pool and the frames context, without
  // which FFmpeg has no hardware target to upload to.
  ASSERT_EQ(av_hwframe_get_buffer(frames.get(), uploaded.get(), 0), 0);
  ASSERT_EQ(av_hwframe_transfer_data(uploaded.get(), software.get(), 0), 0);
  uploaded->pts = 3;

  // A software format without a field order, so it is not reused; the unit's format is built from
  // the frame and gains the hardware part checked below.
  const auto stream = StreamUnit(OfVideo(Video("yuv420p", 64, 48)));
  auto unit = frame::Wrap(std::move(uploaded), stream.get(), kMs);
  ASSERT_TRUE(unit) << unit.Error().message();
  const std::vector<NvPlaneV> planes = unit.Value()->VideoPlanesGet();
  ASSERT_EQ(planes.size(), 1u);
  // A hardware surface has no address for the CPU to read. The one plane carries the size, with
  // null data and a linesize of 0, so code that reads planes has to check data first.
  EXPECT_EQ(planes[0].data, nullptr);
  EXPECT_EQ(planes[0].width, 64);
  EXPECT_EQ(planes[0].height, 48);
  EXPECT_EQ(planes[0].linesize, 0);
  const NvVideoFormat* video = unit.Value()->FormatGet()->VideoConst();
  ASSERT_TRUE(video && video->hw);
  // The format keeps the two names apart: the layout of the picture inside the surface here, the
  // kind of surface in the hardware part.
  EXPECT_EQ(video->pixel_format, "yuv420p");
  EXPECT_EQ(video->hw->hw_pixel_format, "vulkan");
  EXPECT_EQ(HwDeviceTypeName(static_cast<AVHWDeviceType>(video->hw->device_type)), "vulkan");
  ASSERT_TRUE(HwFramesOfFormat(video));
  // Equal data pointers mean two references to one AVHWFramesContext, not two pools with equal
  // settings.
  EXPECT_EQ(HwFramesOfFormat(video)->Ref()->data, frames->data);

  // A frames context made for that format is one FFmpeg initialised.
  auto made = HwFramesForFormat(*video);
  ASSERT_TRUE(made) << made.Error().message();
  const AVHWFramesContext* context = made.Value()->FramesContext();
  EXPECT_TRUE(IsHwFramesContext(made.Value()->Ref()));
  EXPECT_FALSE(IsHwDeviceContext(made.Value()->Ref()));
  EXPECT_TRUE(IsHwDeviceContext(context->device_ref));
  EXPECT_EQ(HwFramesDeviceType(made.Value()->Ref()), AV_HWDEVICE_TYPE_VULKAN);
  EXPECT_EQ(context->format, AV_PIX_FMT_VULKAN);
  EXPECT_EQ(context->sw_format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(context->width, 64);
  EXPECT_EQ(context->height, 48);
  AVFramePtr pooled(av_frame_alloc());
  // FFmpeg can hand out a surface only from an initialised context, so success here is the
  // practical proof.
  EXPECT_EQ(av_hwframe_get_buffer(made.Value()->Ref(), pooled.get(), 0), 0);

  // Back to FFmpeg: the same picture in the same pool, downloaded as it was uploaded.
  auto back = frame::Unwrap(unit.Value());
  ASSERT_TRUE(back) << back.Error().message();
  ASSERT_TRUE(back.Value().frame->hw_frames_ctx);
  EXPECT_EQ(back.Value().frame->hw_frames_ctx->data, frames->data);
  EXPECT_EQ(back.Value().frame->pts, 3);
  // Left blank on purpose: FFmpeg then chooses the software format and allocates the buffers
  // during the download.
  AVFramePtr downloaded(av_frame_alloc());
  ASSERT_EQ(av_hwframe_transfer_data(downloaded.get(), back.Value().frame.get(), 0), 0);
  EXPECT_EQ(test::FrameMd5(downloaded.get()), test::FrameMd5(software.get()));
}

// Covers both ways an encoder gets its pool: with a hardware part but no frames context a new one
// is made for it, and with a context in the format that one is taken.
TEST_F(VulkanFrames, AnEncoderTakesTheFormatsPoolOrANewOne) {
  NvVideoFormat format = Video("yuv420p", 64, 48);
  format.hw = NvVideoHwInfo{AV_HWDEVICE_TYPE_VULKAN, "vulkan", {}};
  auto fresh = encoder_context::Open("wrapped_avframe", format, nullptr);
  ASSERT_TRUE(fresh.HasValue()) << fresh.Error().message();
  EXPECT_EQ(fresh.Value()->pix_fmt, AV_PIX_FMT_VULKAN);
  ASSERT_TRUE(fresh.Value()->hw_frames_ctx);
  // For a frames context, FFmpeg stores an AVHWFramesContext behind the buffer's data pointer. Its
  // software format must come from the format's pixel_format.
  EXPECT_EQ(reinterpret_cast<AVHWFramesContext*>(fresh.Value()->hw_frames_ctx->data)->sw_format, AV_PIX_FMT_YUV420P);

  // NV12 although the format says yuv420p: the pool held by the format is taken as it is, without
  // being matched to the pixel format.
  const AVBufferRefPtr frames = FramesMake(AV_PIX_FMT_NV12, 64, 48);
  ASSERT_TRUE(frames);
  format.hw->frames = HWFramesContext::Make(frames.get());
  auto held = encoder_context::Open("wrapped_avframe", format, nullptr);
  ASSERT_TRUE(held.HasValue()) << held.Error().message();
  ASSERT_TRUE(held.Value()->hw_frames_ctx);
  EXPECT_EQ(held.Value()->hw_frames_ctx->data, frames->data);
  EXPECT_EQ(av_buffer_get_ref_count(frames.get()), 3);  // ours, the format's, the encoder's
  // Assigning an empty result destroys the codec context, and its reference to the pool goes with
  // it, from 3 to 2.
  held = nvbase::NvResult<AVCodecContextPtr>();
  EXPECT_EQ(av_buffer_get_ref_count(frames.get()), 2);
}


// The unit in which a unit's time record counts: 2 ms is 20000 of these.
constexpr AVRational kHundredNs{1, 10000000};

// Checks the times Unwrap gives for combinations of wrapping base, override and target. The base
// is chosen first, from the record, or 100 ns when there is an override or no usable base; a valid
// target then rescales both pts and duration. A missing pts stays missing, while the duration is
// still rescaled.
TEST(AvUnits, UnwrapTimesFromTheRecordOrTheOverrideInTheTargetBase) {
  struct Case {
    const char* name;
    AVRational wrapBase;
    int64_t pts;
    // Replaces the unit's own time and is counted in 100 ns: 5000000 is 0.5 s, which becomes 500
    // with a target of 1/1000.
    std::optional<int64_t> override;
    std::optional<AVRational> target;
    // For a target of 1/90000, 7 ms becomes 7 x 90000 / 1000 = 630 and the duration of 2 ms
    // becomes 180.
    int64_t wantPts, wantDuration;
    AVRational wantBase;
  };
  const Case cases[] = {
      {"the record's base", kMs, 7, {}, {}, 7, 2, kMs},
      {"rescaled to the target", kMs, 7, {}, AVRational{1, 90000}, 630, 180, {1, 90000}},
      {"override with the duration in 100 ns", kMs, 7, 5000000, {}, 5000000, 20000, kHundredNs},
      {"override then the target", kMs, 7, 5000000, kMs, 500, 2, kMs},
      {"no base (0/1): the ts as it was in 100 ns", {0, 1}, 7, {}, {}, 7, 2, kHundredNs},
      {"no base (1/0)", {1, 0}, 7, {}, {}, 7, 2, kHundredNs},
      {"no pts stays none in the target", kMs, AV_NOPTS_VALUE, {}, AVRational{1, 90000}, AV_NOPTS_VALUE, 180,
       {1, 90000}},
      {"a target of 0/1 is none", kMs, 7, {}, AVRational{0, 1}, 7, 2, kMs},
  };
  NvVideoFormat video = Video("yuv420p", 64, 48);
  video.field_order = eNvFieldsOrder::Progressive;
  const auto stream = StreamUnit(OfVideo(video));
  for (const Case& c : cases) {
    AVFramePtr frame = VideoFrame("yuv420p", 64, 48);
    frame->pts = c.pts;
    compat::FrameDurationSet(frame.get(), 2);
    auto unit = frame::Wrap(std::move(frame), stream.get(), c.wrapBase);
    ASSERT_TRUE(unit) << c.name;
    auto back = frame::Unwrap(unit.Value(), c.override, c.target);
    ASSERT_TRUE(back && back.Value().frame) << c.name;
    const AVFrame* out = back.Value().frame.get();
    EXPECT_EQ(out->pts, c.wantPts) << c.name;
    EXPECT_EQ(compat::FrameDuration(out), c.wantDuration) << c.name;
    // The base is reported twice, in the result and in the frame itself, and both must agree with
    // the numbers above. av_cmp_q compares values, so an unreduced fraction would pass too.
    EXPECT_EQ(av_cmp_q(back.Value().time_base, c.wantBase), 0) << c.name;
    EXPECT_EQ(av_cmp_q(out->time_base, c.wantBase), 0) << c.name;
  }
}

// These units have nothing to give to FFmpeg, and that is not an error: the result is a success
// with an empty frame. A caller of Unwrap therefore has to test the frame as well as the result.
TEST(AvUnits, UnitsWithoutAnFFmpegFormUnwrapToNothingWithoutAnError) {
  const auto videoStream = StreamUnit(OfVideo(Video("yuv420p", 64, 48)));
  const auto audioStream = StreamUnit(OfAudio(Audio("s16", 2, 48000)));
  auto samples = std::make_shared<std::vector<uint8_t>>(400);
  auto pixels = std::make_shared<std::vector<uint8_t>>(64 * 48);
  // Content is taken by value because FrameCreate wants its address. The bytes go in as the
  // holder, so the unit keeps the memory its planes point to.
  auto make = [](const std::shared_ptr<IMediaUnit>& stream, IMediaObjectsFactory::FrameContent content,
                 std::shared_ptr<std::vector<uint8_t>> bytes) {
    auto made = ObjectsFactoryGet()->FrameCreate(stream.get(), NvTime{}, &content, std::any(bytes), {}, {});
    return made ? std::shared_ptr<const IMediaFrame>(made.Value()) : nullptr;
  };
  auto wrapped = frame::Wrap(VideoFrame("yuv420p", 64, 48), videoStream.get(), kMs);
  ASSERT_TRUE(wrapped);
  // Has no rectangles, so the wrap succeeds and yields a unit without planes.
  AVSubtitle subtitle{};
  NvFormat subtitleFormat;
  subtitleFormat.SubtitleSet(NvSubtitleFormat{});
  auto text = subtitle::Wrap(subtitle, StreamUnit(subtitleFormat).get(), kMs, {0, 0});
  ASSERT_TRUE(text);

  // The two mismatched cases put planes of one media kind into a unit whose stream format is of
  // the other kind.
  const std::pair<const char*, std::shared_ptr<const IMediaFrame>> cases[] = {
      {"no unit", nullptr},
      {"end of stream", wrapped.Value()->Clone(nullptr, {}, nullptr, NvMediaFlags::kEndOfStream)},
      {"video planes, audio format", make(audioStream, std::vector<NvPlaneV>{{pixels->data(), 64, 48, 64}}, pixels)},
      {"audio planes, video format", make(videoStream, std::vector<NvPlaneA>{{samples->data(), 400}}, samples)},
      {"no planes", text.Value()},
  };
  for (const auto& [name, unit] : cases) {
    // A null unit is intended in the first case alone. In the others it would mean that the setup
    // failed, and Unwrap would then pass for the wrong reason.
    if (std::strcmp(name, "no unit") != 0) {
      ASSERT_TRUE(unit) << name;
    }
    auto back = frame::Unwrap(unit);
    ASSERT_TRUE(back) << name << ": " << back.Error().message();
    EXPECT_FALSE(back.Value().frame) << name;
  }
}

// Unlike frames, packets and subtitles cannot be wrapped without a reference unit. The test also
// shows who owns the packet after success and after refusal, and that the caller's properties
// reach the unit.
TEST(AvUnits, PacketAndSubtitleWrapsNeedASourceAndTakeTheProps) {
  NvVideoFormat video = Video("yuv420p", 64, 48);
  video.codec = NvCodecInfo{};
  video.codec->name = "mpeg4";
  const auto stream = StreamUnit(OfVideo(video));
  std::shared_ptr<INode> props = NodeFactoryCreate(1);
  props->ValueSet(NvKey("origin"), NvValue::FromCString("demuxer"));

  // Without a source the packet stays with the caller.
  AVPacketPtr packet(av_packet_alloc());
  ASSERT_EQ(av_new_packet(packet.get(), 16), 0);
  // std::move alone transfers nothing; the packet changes hands only if Wrap takes it, and the
  // check below shows that a refusal leaves it in place.
  auto refused = packet::Wrap(std::move(packet), nullptr, kMs);
  EXPECT_EQ(refused.Error(), make_error_code(NvError::NullPointer));
  ASSERT_TRUE(packet);
  // Here the source is valid and the packet is the missing part, which gives a different error.
  EXPECT_EQ(packet::Wrap(AVPacketPtr(), stream.get(), kMs).Error(), make_error_code(NvError::InvalidArgument));
  auto wrapped = packet::Wrap(std::move(packet), stream.get(), kMs, {}, &props);
  ASSERT_TRUE(wrapped) << wrapped.Error().message();
  EXPECT_FALSE(packet);
  ASSERT_TRUE(wrapped.Value()->PrivatePropsGetConst());
  EXPECT_EQ(wrapped.Value()->PrivatePropsGetConst()->ValueGetConst(NvKey("origin")).value.StringView(), "demuxer");

  AVSubtitle subtitle{};
  EXPECT_EQ(subtitle::Wrap(subtitle, nullptr, kMs, {0, 0}).Error(), make_error_code(NvError::NullPointer));
  // The reference is a video unit, and the subtitle wrap accepts it all the same.
  auto text = subtitle::Wrap(subtitle, stream.get(), kMs, {0, 0}, {}, &props);
  ASSERT_TRUE(text) << text.Error().message();
  ASSERT_TRUE(text.Value()->PrivatePropsGetConst());
  EXPECT_EQ(text.Value()->PrivatePropsGetConst()->ValueGetConst(NvKey("origin")).value.StringView(), "demuxer");
}

// First the units that unwrap to success with an empty packet, then a packet built from plain
// memory and a time record, whose times, payload and timecode Unwrap has to put together itself.
TEST(AvUnits, PacketUnwrapGivesNothingWithoutPayloadAndTheRecordsTimecodes) {
  NvVideoFormat video = Video("yuv420p", 64, 48);
  video.frame_rate = nvutils::Rational{25, 1};
  video.codec = NvCodecInfo{};
  video.codec->name = "mpeg4";
  const auto stream = StreamUnit(OfVideo(video));
  // An allocated packet without data can be wrapped; it is the unwrap that gives nothing for it.
  auto empty = packet::Wrap(AVPacketPtr(av_packet_alloc()), stream.get(), kMs);
  ASSERT_TRUE(empty) << empty.Error().message();
  AVPacketPtr packet(av_packet_alloc());
  ASSERT_EQ(av_new_packet(packet.get(), 16), 0);
  packet->pts = packet->dts = 40;
  auto full = packet::Wrap(std::move(packet), stream.get(), kMs);
  ASSERT_TRUE(full);
  const std::pair<const char*, std::shared_ptr<const IMediaPacket>> nothing[] = {
      {"no unit", nullptr},
      {"end of stream", full.Value()->Clone(nullptr, {}, nullptr, NvMediaFlags::kEndOfStream)},
      {"no payload", empty.Value()},
  };
  for (const auto& [name, unit] : nothing) {
    auto back = packet::Unwrap(unit);
    ASSERT_TRUE(back) << name << ": " << back.Error().message();
    EXPECT_FALSE(back.Value().packet) << name;
  }

  // A packet of other memory with a frame's record: no pts, dts = ts, the record's timecode as S12M.
  NvTime time;
  // Counted in 100 ns, so this is 1.2 s, expected below as a dts of 1200 in the ms target.
  time.ts = 12000000;
  time.timecode.push_back(NvTimecode{1, 2, 3, 4, false});
  // Exactly 24 bytes with none to spare, whereas FFmpeg requires padding behind packet data; hence
  // the payload cannot be handed over in place.
  auto bytes = std::make_shared<std::vector<uint8_t>>(24, 0x42);
  auto other =
      ObjectsFactoryGet()->PacketCreate(stream.get(), time, bytes->size(), bytes->data(), std::any(bytes), {}, {});
  ASSERT_TRUE(other) << other.Error().message();
  auto back = packet::Unwrap(other.Value(), kMs);
  ASSERT_TRUE(back && back.Value().packet);
  const AVPacket* out = back.Value().packet.get();
  EXPECT_NE(out->data, bytes->data());  // a padded copy
  EXPECT_EQ(out->size, 24);
  EXPECT_EQ(out->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(out->dts, 1200);  // 1.2 s in ms
  EXPECT_EQ(av_cmp_q(back.Value().time_base, kMs), 0);
  size_t size = 0;
  const uint8_t* s12m = av_packet_get_side_data(out, AV_PKT_DATA_S12M_TIMECODE, &size);
  ASSERT_TRUE(s12m);
  // The full item of four 32-bit words, even with a single timecode in it.
  ASSERT_EQ(size, 16u);
  uint32_t words[2];
  // Copied out because a byte pointer gives no promise of alignment for 32-bit reads.
  std::memcpy(words, s12m, sizeof(words));
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], av_timecode_get_smpte(AVRational{25, 1}, 0, 1, 2, 3, 4));
}

// For memory that FFmpeg did not allocate, Unwrap must wrap each plane in a buffer that keeps the
// memory alive and is marked read-only, so that a filter wanting to write makes a copy first.
TEST(AvUnits, PicturesOfOtherMemoryUnwrapWithAReadOnlyBufferPerPlane) {
  const auto stream = StreamUnit(OfVideo(Video("yuv420p", 64, 48)));
  // 64 x 48 = 3072 bytes of luma and two chroma planes of 32 x 24 = 768 make 4608. The planes
  // below start at 0, 3072 and 3840.
  auto pixels = std::make_shared<std::vector<uint8_t>>(64 * 48 * 3 / 2, 0x80);
  uint8_t* base = pixels->data();
  IMediaObjectsFactory::FrameContent content =
      std::vector<NvPlaneV>{{base, 64, 48, 64}, {base + 64 * 48, 32, 24, 32}, {base + 64 * 48 * 5 / 4, 32, 24, 32}};
  auto unit = ObjectsFactoryGet()->FrameCreate(stream.get(), NvTime{}, &content, std::any(pixels), {}, {});
  ASSERT_TRUE(unit);
  // A baseline rather than a fixed number, since the holder inside the unit already counts.
  const long held = pixels.use_count();
  auto back = frame::Unwrap(unit.Value());
  ASSERT_TRUE(back && back.Value().frame);
  AVFrame* out = back.Value().frame.get();
  for (int p = 0; p < 3; ++p) {
    // FFmpeg finds each plane's buffer, as filters that reuse frames ask for it.
    const AVBufferRef* buffer = av_frame_get_plane_buffer(out, p);
    ASSERT_TRUE(buffer) << p;
    EXPECT_EQ(av_buffer_is_writable(buffer), 0) << p;
  }
  // One more owner per plane buffer, so no plane depends on another one's buffer for its memory.
  EXPECT_EQ(pixels.use_count(), held + 3);
  ASSERT_EQ(av_frame_make_writable(out), 0);  // a copy: the unit's memory stays as it was
  EXPECT_NE(out->data[0], base);
  // Making the frame writable replaced its buffers, and the three owners they held are gone again.
  EXPECT_EQ(pixels.use_count(), held);
}

// A frame fresh from av_frame_alloc describes neither a picture nor samples, so no format can be
// built from it. The error must be the same whether the unit would derive from a reference or
// start a new source.
TEST(AvUnits, AFrameWithoutPictureOrSamplesIsAWrongFormatAndFreed) {
  const auto stream = StreamUnit(OfVideo(Video("yuv420p", 64, 48)));
  const IMediaUnit* sources[] = {stream.get(), nullptr};
  for (const IMediaUnit* source : sources) {
    AVFramePtr frame(av_frame_alloc());
    av_dict_set(&frame->metadata, "lavfi.scene_score", "0.5", 0);
    std::shared_ptr<INode> props;
    auto unit = frame::Wrap(std::move(frame), source, kMs, {}, &props);
    EXPECT_EQ(unit.Error(), make_error_code(NvError::WrongFormat)) << (source ? "derived" : "new");
    // The metadata is handled before the format is rejected, so the caller's pointer can have
    // changed although Wrap failed.
    ASSERT_TRUE(props);  // as the metadata step left it
    EXPECT_EQ(props->ValueGetConst(NvKey("lavfi.scene_score")).value.StringView(), "0.5");
  }
}
}  // namespace
}  // namespace nvkit::av_lib

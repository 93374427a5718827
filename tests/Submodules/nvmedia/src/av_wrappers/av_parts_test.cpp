/*
 * Checks the pieces that carry times, planes, timecodes, side data and subtitles between FFmpeg
 * objects and Nv types, and then the wrapping of whole frames and packets that relies on the same
 * kinds of data. The early tests cover one conversion at a time, often there and back. The last
 * three follow one object through Wrap or FrameCreate and then Unwrap, comparing data pointers and
 * reference counts to prove that the memory is shared and released at the right moment.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "AvTestKit.h"
#include "nvkit/media/ObjectsFactory.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/timecode.h>
}

namespace nvkit::av_lib {
namespace {

constexpr AVRational kMs{1, 1000};

AVPacketPtr Packet(int64_t pts, int64_t dts) {
  AVPacketPtr packet(av_packet_alloc());
  packet->pts = pts;
  packet->dts = dts;
  packet->flags = AV_PKT_FLAG_KEY;
  return packet;
}

TEST(AvParts, PacketTimesBothWays) {
  // The time is the dts, or the pts when there is no dts, and the packet details keep the pts as
  // an offset from it: 1000 - 900 gives 100. With both missing, the time stays AV_NOPTS_VALUE and
  // the offset is 0.
  struct Case {
    int64_t pts, dts, time, offset;
  } cases[] = {
      {1000, 900, 900, 100},
      {1000, AV_NOPTS_VALUE, 1000, 0},
      {AV_NOPTS_VALUE, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0},
  };
  for (const Case& c : cases) {
    const AVPacketPtr packet = Packet(c.pts, c.dts);
    const NvTime time = TimeFromPacket(packet.get(), kMs, {});
    EXPECT_EQ(time.ts, c.time);
    const auto* extras = std::get_if<NvTime::Packet>(&time.details);
    ASSERT_TRUE(extras);
    EXPECT_EQ(extras->pkt_pts, c.offset);
    EXPECT_EQ(extras->pkt_flags, PacketFlags::Key);
    EXPECT_EQ(time.base, (nvutils::Rational{1, 1000}));
  }
  const AVPacketPtr both = Packet(1000, 900);
  AVPacketPtr out(av_packet_alloc());
  // The way back adds the offset again: 900 becomes the dts and 900 + 100 the pts.
  const AVRational base = PacketTimesFromTime(out.get(), TimeFromPacket(both.get(), kMs, {}));
  EXPECT_EQ(out->dts, 900);
  EXPECT_EQ(out->pts, 1000);
  EXPECT_EQ(out->flags, AV_PKT_FLAG_KEY);
  EXPECT_EQ(base.den, 1000);
  EXPECT_EQ(TimeFromPacket(nullptr, kMs, {}).ts, AV_NOPTS_VALUE);

  NvTime plain;  // no packet extras, no time base
  plain.ts = 5;
  // The packet is reused and still has a pts of 1000, so this also proves that a time without
  // packet details overwrites the old pts. With no time base set, the returned one has a
  // denominator of 10000000.
  const AVRational ref = PacketTimesFromTime(out.get(), plain);
  EXPECT_EQ(out->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(out->dts, 5);
  EXPECT_EQ(ref.den, 10000000);
  // A target base rescales the values on the way out: 1000 ms are 90000 ticks of 1/90000 s.
  const AVRational target = PacketTimesFromTime(out.get(), TimeFromPacket(both.get(), kMs, {}), AVRational{1, 90000});
  EXPECT_EQ(target.den, 90000);
  EXPECT_EQ(out->pts, 90000);
}

TEST(AvParts, FrameTimesKeepAMissingPts) {
  AVFramePtr frame(av_frame_alloc());
  // One millisecond is 90 ticks of 1/90000 s, so 40 becomes 3600 for both the pts and the
  // duration.
  frame->pts = 40;
  compat::FrameDurationSet(frame.get(), 40);
  NvTime time = TimeFromFrame(frame.get(), kMs, {}, AVRational{1, 90000});
  EXPECT_EQ(time.ts, 3600);
  EXPECT_EQ(time.dur, 3600);
  EXPECT_EQ(time.base, (nvutils::Rational{1, 90000}));
  // A missing pts has to come through unscaled, or later code could take it for a real time. A
  // null frame gives 0, whereas the null packet in the test above gives AV_NOPTS_VALUE.
  frame->pts = AV_NOPTS_VALUE;
  EXPECT_EQ(TimeFromFrame(frame.get(), kMs, {}, AVRational{1, 90000}).ts, AV_NOPTS_VALUE);
  EXPECT_EQ(TimeFromFrame(nullptr, kMs, {}).ts, 0);
}

TEST(AvParts, PlanesOfAudioAndVideoFrames) {
  AVFramePtr audio(av_frame_alloc());
  audio->nb_samples = 1024;
  audio->sample_rate = 48000;
  av_channel_layout_default(&audio->ch_layout, 2);
  audio->format = AV_SAMPLE_FMT_FLTP;
  ASSERT_EQ(av_frame_get_buffer(audio.get(), 0), 0);
  // Planar float has one plane per channel, with 1024 samples * 4 bytes = 4096 bytes in each.
  std::vector<NvPlaneA> planes = AudioPlanesFromFrame(audio.get());
  ASSERT_EQ(planes.size(), 2u);
  EXPECT_EQ(planes[0].size, 4096);
  EXPECT_EQ(planes[1].data, audio->extended_data[1]);
  // Only the format field changes and the buffers stay. The expected size therefore follows from
  // the frame's fields: 1024 samples * 2 channels * 4 bytes = 8192 in one plane.
  audio->format = AV_SAMPLE_FMT_FLT;
  planes = AudioPlanesFromFrame(audio.get());
  ASSERT_EQ(planes.size(), 1u);
  EXPECT_EQ(planes[0].size, 8192);

  NvVideoFormat nv12;
  nv12.pixel_format = "nv12";
  nv12.width = 64;
  nv12.height = 48;
  AVFramePtr video = AllocVideoFrame(&nv12);
  std::vector<NvPlaneV> vplanes = VideoPlanesFromFrame(video.get());
  ASSERT_EQ(vplanes.size(), 2u);
  // The second nv12 plane interleaves both chroma components, and its width counts pairs (32), not
  // bytes (64).
  EXPECT_EQ(vplanes[1].width, 32);
  EXPECT_EQ(vplanes[1].height, 24);
  EXPECT_EQ(vplanes[1].data, video->data[1]);
  // A hardware frame has no memory the CPU can address here. It still yields one plane, which
  // carries the picture size with null data and a line size of 0.
  AVFramePtr hardware(av_frame_alloc());
  hardware->format = AV_PIX_FMT_VAAPI;
  hardware->width = 64;
  hardware->height = 48;
  vplanes = VideoPlanesFromFrame(hardware.get());
  ASSERT_EQ(vplanes.size(), 1u);
  EXPECT_EQ(vplanes[0].data, nullptr);
  EXPECT_EQ(vplanes[0].width, 64);
  EXPECT_EQ(vplanes[0].linesize, 0);
}

// The arguments run hours, minutes, seconds, frames, as the 23:59:59:23 case shows.
constexpr auto* Word = &test::SmpteWord;

TEST(AvParts, TimecodesFromSmpteWordsAgreeWithFfmpeg) {
  // Bit 30 is the drop-frame flag, which prevent suppresses. Above 30 frames per second a word
  // counts frame pairs and a field bit picks the second of a pair: bit 7 at 50 and bit 23 at 60.
  // With skip set, the frame number is left as it stands in the word.
  struct Case {
    AVRational rate;
    uint32_t word;
    bool prevent, skip;
  } cases[] = {
      {{25, 1}, Word(10, 59, 30, 24), false, false},  {{30000, 1001}, Word(1, 2, 3, 4) | 1u << 30, false, false},
      {{30000, 1001}, Word(1, 2, 3, 4) | 1u << 30, true, false}, {{60, 1}, Word(0, 0, 1, 12) | 1u << 23, false, false},
      {{50, 1}, Word(0, 0, 1, 12) | 1u << 23, false, false},     {{50, 1}, Word(0, 0, 1, 12) | 1u << 7, false, false},
      {{60, 1}, Word(0, 0, 1, 12) | 1u << 23, false, true},       {{24, 1}, Word(23, 59, 59, 23), false, false},
  };
  for (const Case& c : cases) {
    const NvTimecode tc = TimecodeFromSmpte(c.rate, c.word, c.prevent, c.skip);
    char ours[32], theirs[AV_TIMECODE_STR_SIZE];
    // Built in FFmpeg's own text form, with a semicolon before the frames for drop-frame, so that
    // the two strings can be compared directly.
    std::snprintf(ours, sizeof(ours), "%02u:%02u:%02u%c%02u", tc.hours, tc.minutes, tc.seconds, tc.drop_frame ? ';' : ':',
                  tc.frames);
    av_timecode_make_smpte_tc_string2(theirs, c.rate, c.word, c.prevent, c.skip);
    EXPECT_STREQ(ours, theirs) << std::hex << c.word;
  }
  // Fixed numbers back up the comparison with FFmpeg. At 60 the result is 12 * 2 + 1 = 25; at 50
  // bit 23 is not the field bit, so it stays 12 * 2 = 24.
  EXPECT_EQ(TimecodeFromSmpte({60, 1}, Word(0, 0, 1, 12) | 1u << 23, false, false).frames, 25);
  EXPECT_EQ(TimecodeFromSmpte({50, 1}, Word(0, 0, 1, 12) | 1u << 23, false, false).frames, 24);
  EXPECT_FALSE(TimecodeFromSmpte({30000, 1001}, 1u << 30, true, false).drop_frame);
}

TEST(AvParts, S12mSideDataToTimecodesAndBack) {
  // The first word is the count and the timecodes follow. It claims 5, more than the three that
  // one S12M block can hold.
  const uint32_t words[] = {5, Word(1, 0, 0, 1), Word(1, 0, 0, 2), Word(1, 0, 0, 3), Word(1, 0, 0, 4)};
  const NvDataRef five = DataRefMakeShared(sizeof(words), reinterpret_cast<const uint8_t*>(words));
  const NvDataRef twelve = DataRefMakeShared(12, reinterpret_cast<const uint8_t*>(words));
  std::vector<NvTimecode> list(1);
  // 12 bytes are too short for the count and three words, so the block is refused as a whole.
  EXPECT_TRUE(TimecodesFromSideData({25, 1}, twelve, list, false, false).empty());
  EXPECT_EQ(list.size(), 1u);  // untouched
  // The list passed in is moved to the front of the result, which is why it ends up empty and the
  // third timecode sits at index 3.
  const std::vector<NvTimecode> decoded = TimecodesFromSideData({25, 1}, five, list, false, false);
  ASSERT_EQ(decoded.size(), 4u);  // the one before and three of five
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(decoded[3].frames, 3);

  const std::vector<NvTimecode> codes(decoded.begin() + 1, decoded.end());
  const NvFrameSideData item = FrameTimecodeSideData({25, 1}, codes);
  EXPECT_EQ(item.type, FrameSideDataType(AV_FRAME_DATA_S12M_TIMECODE));
  ASSERT_EQ(item.data.Size(), 16u);
  // The comparison starts after the 4-byte count and covers the three words, so encoding has to
  // restore them bit for bit.
  EXPECT_EQ(std::memcmp(item.data.Data() + 4, words + 1, 12), 0);
  EXPECT_EQ(PacketTimecodeSideData({25, 1}, codes).type, SideDataType::S12M_TIMECODE);
}

TEST(AvParts, SideDataFromAndToFfmpegObjects) {
  AVFramePtr frame(av_frame_alloc());
  std::memset(av_frame_new_side_data(frame.get(), AV_FRAME_DATA_AFD, 1)->data, 7, 1);
  std::memset(av_frame_new_side_data(frame.get(), AV_FRAME_DATA_A53_CC, 3)->data, 9, 3);
  const std::vector<NvFrameSideData> refs = FrameSideDataFromFrame(frame.get(), false);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[1].data.Data(), frame->side_data[1]->data);  // no copy
  const std::vector<NvFrameSideData> copies = FrameSideDataFromFrame(frame.get(), true);
  EXPECT_NE(copies[1].data.Data(), frame->side_data[1]->data);
  // Copies share one block, laid out in order: the AFD entry takes 1 byte, so the captions start
  // one byte after it.
  EXPECT_EQ(copies[1].data.Data(), copies[0].data.Data() + 1);  // one vector

  AVFramePtr target(av_frame_alloc());
  std::memset(av_frame_new_side_data(target.get(), AV_FRAME_DATA_AFD, 1)->data, 1, 1);
  // The result is the number of entries written. kKeep leaves the AFD entry already on the target
  // and adds only the captions, giving 1; kReplace then writes both, and the AFD byte changes from
  // 1 to 7.
  EXPECT_EQ(FrameSideDataToFrame(target.get(), copies, SideDataMode::kKeep), 1);
  EXPECT_EQ(target->nb_side_data, 2);
  EXPECT_EQ(FrameSideDataToFrame(target.get(), copies, SideDataMode::kReplace), 2);
  EXPECT_EQ(target->nb_side_data, 2);
  EXPECT_EQ(av_frame_get_side_data(target.get(), AV_FRAME_DATA_AFD)->data[0], 7);

  AVPacketPtr packet(av_packet_alloc());
  std::memset(av_packet_new_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, 10), 1, 10);
  // A null source gives zeroed bytes. Replacing the 10 bytes of 1 must therefore leave an entry of
  // 4 bytes that starts with 0, not the old entry with new contents at its front.
  const NvSideData small{SideDataType::SKIP_SAMPLES, DataRefMakeShared(4, nullptr)};
  EXPECT_EQ(SideDataToPacket(packet.get(), {small}, SideDataMode::kReplace), 1);
  ASSERT_EQ(packet->side_data_elems, 1);
  EXPECT_EQ(packet->side_data[0].size, 4u);
  EXPECT_EQ(packet->side_data[0].data[0], 0);
  const NvSideData other{SideDataType::AFD, DataRefMakeShared(1, nullptr)};
  EXPECT_EQ(SideDataToPacket(packet.get(), {other}, SideDataMode::kAdd), 1);
  EXPECT_EQ(SideDataToPacket(packet.get(), {small}, SideDataMode::kKeep), 0);
  EXPECT_EQ(packet->side_data_elems, 2);
  EXPECT_EQ(SideDataFromPacket(packet.get(), false).size(), 2u);
}

TEST(AvParts, Subtitles) {
  uint8_t index[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  rect.x = 10;
  rect.y = 20;
  rect.w = 4;
  rect.h = 2;
  rect.nb_colors = 4;
  rect.data[0] = index;
  rect.linesize[0] = 4;
  rect.data[1] = index;  // a second plane with line size 0 is not taken
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle subtitle{};
  subtitle.num_rects = 1;
  subtitle.rects = rects;
  // Equal start and end times leave no span, and the expected duration is then 1000 ms instead of
  // 0. The last case, from 200 to 700, gives the plain difference of 500.
  subtitle.start_display_time = 500;
  subtitle.end_display_time = 500;
  const NvSubtitle out = SubtitleFromAVSubtitle(&subtitle, {100, 200});
  EXPECT_EQ(out.duration_ms, 1000);
  EXPECT_EQ(out.start_ms, 500);
  ASSERT_EQ(out.rects.size(), 1u);
  ASSERT_EQ(out.rects[0].planes.size(), 1u);
  EXPECT_NE(out.rects[0].planes[0].data, index);  // copied
  EXPECT_EQ(out.rects[0].planes[0].data[7], 8);
  // Edges are fractions of the given picture size: left is 10 / 100, bottom is (20 + 2) / 200.
  // With a size of 0 they stay in pixels, so the right edge is 10 + 4 = 14.
  EXPECT_DOUBLE_EQ(out.rects[0].left, 0.1);
  EXPECT_DOUBLE_EQ(out.rects[0].bottom, 0.11);
  EXPECT_DOUBLE_EQ(SubtitleFromAVSubtitle(&subtitle, {0, 0}).rects[0].right, 14);
  EXPECT_EQ(SubtitleFromAVSubtitle(nullptr, {}).duration_ms, 0);
  // A subtitle without rectangles (one that clears the screen) still carries its display times.
  AVSubtitle clear{};
  clear.start_display_time = 200;
  clear.end_display_time = 700;
  const NvSubtitle cleared = SubtitleFromAVSubtitle(&clear, {100, 200});
  EXPECT_TRUE(cleared.rects.empty());
  EXPECT_EQ(cleared.duration_ms, 500);
  EXPECT_EQ(cleared.start_ms, 200);
}

TEST(AvTexts, DictionariesPtsAndRationals) {
  EXPECT_EQ(DictionaryText(nullptr), "");
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "a", "1", 0);
  AVDictionaryPtr dictionary(raw);
  EXPECT_EQ(DictionaryText(dictionary.get()), "\"a\":\"1\"");
  // Adding to an existing dictionary keeps its address, so the owning pointer made above remains
  // valid and raw can still be used.
  av_dict_set(&raw, "b", "x y", 0);
  EXPECT_EQ(DictionaryText(raw, ":", ","), "\"a\":\"1\",\"b\":\"x y\"");
  EXPECT_EQ(DictionaryTextOpt(nullptr), "");
  AVFramePtr frame(av_frame_alloc());
  frame->pts = 90000;
  EXPECT_EQ(FramePtsText(frame.get(), {1, 90000}), "pts:90000(1000.000 ms 1:90000)");
  frame->pts = AV_NOPTS_VALUE;
  // A missing pts is printed as its raw value, while the milliseconds show 0.000.
  EXPECT_EQ(FramePtsText(frame.get(), {1, 90000}), "pts:-9223372036854775808(0.000 ms 1:90000)");
  EXPECT_EQ(FramePtsText(nullptr, {1, 1}), "avframe:nullptr");
  const AVRational zero{0, 1};
  EXPECT_EQ(RationalText(&zero, false), "0/1");
  EXPECT_EQ(RationalText(&zero, true), "");
}

using test::StreamUnit;

TEST(AvWrap, AWrappedFrameIsTheDecodedFramesOwnMemory) {
  NvVideoFormat video;
  video.pixel_format = "yuv420p";
  video.width = 64;
  video.height = 48;
  video.frame_rate = nvutils::Rational{25, 1};  // timecodes are decoded at the stream's rate
  const auto stream = StreamUnit(NvFormat::FromVideo(&video));
  ASSERT_TRUE(stream);
  AVFramePtr frame = AllocVideoFrame(&video);
  frame->pts = 7;
  // Both pointers are taken before the frame is moved into Wrap, since the frame variable is empty
  // afterwards.
  const uint8_t* luma = frame->data[0];
  AVBufferRef* buffer = frame->buf[0];
  // A count of 1 and one timecode, padded to the four words of an S12M block.
  const uint32_t words[] = {1, Word(1, 2, 3, 4), 0, 0};
  std::memcpy(av_frame_new_side_data(frame.get(), AV_FRAME_DATA_S12M_TIMECODE, 16)->data, words, 16);
  auto wrapped = frame::Wrap(std::move(frame), stream.get(), kMs);
  ASSERT_TRUE(wrapped) << wrapped.Error().message();
  const std::shared_ptr<IMediaFrame> unit = wrapped.Value();
  std::any holder;
  const std::vector<NvPlaneV> planes = unit->VideoPlanesGet(&holder);
  ASSERT_EQ(planes.size(), 3u);
  EXPECT_EQ(planes[0].data, luma);
  EXPECT_EQ(unit->TimeGet()->ts, 7);
  ASSERT_EQ(unit->TimeGet()->timecode.size(), 1u);
  EXPECT_EQ(unit->TimeGet()->timecode[0].seconds, 3);
  ASSERT_EQ(unit->SideDataGet().size(), 1u);
  // Still a single reference: wrapping took the frame over instead of adding one to its buffer.
  EXPECT_EQ(av_buffer_get_ref_count(buffer), 1);

  auto back = frame::Unwrap(unit);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.Value().frame->data[0], luma);  // a reference, no copy
  EXPECT_EQ(av_buffer_get_ref_count(buffer), 2);
  EXPECT_EQ(back.Value().frame->pts, 7);
  EXPECT_EQ(back.Value().frame->nb_side_data, 1);
  // Dropping the unwrapped frame gives its reference back and leaves only the one held by the
  // unit.
  back = nvbase::NvResult<UnwrappedFrame>();
  EXPECT_EQ(av_buffer_get_ref_count(buffer), 1);
}

TEST(AvWrap, UnitsOfOtherMemoryUnwrapOverItWithTheirOwner) {
  NvAudioFormat audio;
  audio.sample_format = "s16";
  audio.channels = 2;
  audio.sample_rate = 48000;
  const auto stream = StreamUnit(NvFormat::FromAudio(&audio));
  // The shared vector stands for memory FFmpeg did not allocate. It is passed along as the owner,
  // separately from the plane that points into it.
  auto samples = std::make_shared<std::vector<uint8_t>>(400, 0x11);
  IMediaObjectsFactory::FrameContent content = std::vector<NvPlaneA>{{samples->data(), 400}};
  NvTime time;
  time.ts = 480;
  auto unit = ObjectsFactoryGet()->FrameCreate(stream.get(), time, &content, std::any(samples), {}, {});
  ASSERT_TRUE(unit);
  auto back = frame::Unwrap(unit.Value());
  ASSERT_TRUE(back) << back.Error().message();
  const AVFrame* frame = back.Value().frame.get();
  EXPECT_EQ(frame->data[0], samples->data());
  // The sample count is derived from the plane size: 400 bytes / (2 channels * 2 bytes) = 100.
  EXPECT_EQ(frame->nb_samples, 100);
  EXPECT_EQ(frame->ch_layout.nb_channels, 2);
  EXPECT_EQ(frame->pts, 480);
  EXPECT_EQ(av_buffer_is_writable(frame->buf[0]), 0);  // FFmpeg copies before it writes
  // Compared relative to this count because the number of holders inside the unit and the frame is
  // their own affair. Only the final count of 1, the test's own pointer, is fixed.
  const long held = samples.use_count();
  unit = {};
  EXPECT_EQ(samples.use_count(), held - 1);  // the frame's buffer still holds the owner
  back = nvbase::NvResult<UnwrappedFrame>();
  EXPECT_EQ(samples.use_count(), 1);
}

TEST(AvWrap, PacketsWrapAndUnwrapWithTimesAndSideData) {
  NvVideoFormat video;
  video.pixel_format = "yuv420p";
  video.width = 64;
  video.height = 48;
  video.codec = NvCodecInfo{};
  video.codec->name = "mpeg4";
  const auto stream = StreamUnit(NvFormat::FromVideo(&video));
  AVPacketPtr packet(av_packet_alloc());
  ASSERT_EQ(av_new_packet(packet.get(), 32), 0);
  packet->pts = 1000;
  packet->dts = 900;
  std::memset(packet->data, 0x5A, 32);
  std::memset(av_packet_new_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, 10), 3, 10);
  // Remembered before the move so that the same address can be expected after both wrapping and
  // unwrapping.
  const uint8_t* data = packet->data;
  auto wrapped = packet::Wrap(std::move(packet), stream.get(), kMs);
  ASSERT_TRUE(wrapped) << wrapped.Error().message();
  EXPECT_EQ(wrapped.Value()->PacketDataGet().data, data);
  EXPECT_EQ(wrapped.Value()->TimeGet()->ts, 900);
  // The requested base applies to both times: a pts of 1000 ms becomes 90000 and a dts of 900 ms
  // becomes 81000. The base is returned as well, so the caller knows which units the packet uses.
  auto back = packet::Unwrap(wrapped.Value(), AVRational{1, 90000});
  ASSERT_TRUE(back);
  const AVPacket* out = back.Value().packet.get();
  EXPECT_EQ(out->data, data);
  EXPECT_EQ(out->pts, 90000);
  EXPECT_EQ(out->dts, 81000);
  EXPECT_EQ(out->side_data_elems, 1);
  EXPECT_EQ(av_cmp_q(back.Value().time_base, AVRational{1, 90000}), 0);
}

}  // namespace
}  // namespace nvkit::av_lib

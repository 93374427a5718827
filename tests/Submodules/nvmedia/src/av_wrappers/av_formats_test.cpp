/*
 * Checks the conversions between FFmpeg's stream descriptions and the nvkit format types in both
 * directions, on hand-built structures and on short clips made by ffmpeg. The hand-built cases set
 * single fields to their unknown, zero or odd values and look at what the format leaves unset or
 * falls back to. The hardware cases look at when a change is reported and who holds the buffer
 * references. The clip cases turn a real stream into a format and back into decoder parameters and
 * compare decoded frames, then compare stream figures with what ffprobe prints for the same file.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "AvTestKit.h"
#include "nvkit/media/HWFrames.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace nvkit::av_lib {
namespace {

// The 64x48 size matters to the aspect ratio check, and the caller owns the result, so each test
// can alter its own copy freely. AV_PIX_FMT_NONE gives parameters with no known pixel format.
AVCodecParamsPtr VideoParams(int format) {
  AVCodecParamsPtr params = CodecParamsAlloc();
  params->codec_type = AVMEDIA_TYPE_VIDEO;
  params->codec_id = AV_CODEC_ID_H264;
  params->format = format;
  params->width = 64;
  params->height = 48;
  return params;
}

TEST(AvFormats, VideoAndCodecPartsFromParameters) {
  const AVCodecParamsPtr none = VideoParams(AV_PIX_FMT_NONE);
  const NvFormat empty = FormatFromParams(none.get());
  ASSERT_TRUE(empty.video);  // the part is there, empty
  EXPECT_TRUE(empty.video->pixel_format.empty());
  EXPECT_FALSE(empty.video->codec);

  // Each field set here holds an unknown or unusual value. Unknown field order reads as
  // progressive, while a 0/1 sample ratio and unspecified primaries leave their fields unset. No
  // frame rate is passed, and the format then reports 25/1.
  AVCodecParamsPtr params = VideoParams(AV_PIX_FMT_YUV420P);
  params->field_order = AV_FIELD_UNKNOWN;
  params->sample_aspect_ratio = {0, 1};
  // A tag keeps its first character in the lowest byte: 0x48, 0x32, 0x36, 0x34 read upwards give
  // "H264".
  params->codec_tag = 0x34363248;
  params->color_primaries = AVCOL_PRI_UNSPECIFIED;
  params->color_range = AVCOL_RANGE_JPEG;
  NvFormat format = FormatFromParams(params.get());
  ASSERT_TRUE(format.video);
  const NvVideoFormat& video = *format.video;
  EXPECT_EQ(video.field_order, eNvFieldsOrder::Progressive);
  EXPECT_FALSE(video.picture_aspect_ratio);
  EXPECT_EQ(video.frame_rate, (nvutils::Rational{25, 1}));
  EXPECT_EQ(video.color_range, ColorRange::JPEG);
  EXPECT_FALSE(video.color_primaries);
  ASSERT_TRUE(video.codec);
  EXPECT_EQ(video.codec->name, "h264");
  EXPECT_EQ(video.codec->tag, "H264");
  // A tag that merely equals the codec id number is not four characters, so it yields no text.
  params->codec_tag = AV_CODEC_ID_H264;
  EXPECT_FALSE(CodecTagText(params.get()));
  params->sample_aspect_ratio = {4, 3};
  // The picture ratio is the frame size times the sample ratio: 64*4 to 48*3 is 256 to 144, which
  // reduces to 16/9.
  EXPECT_EQ(FormatFromParams(params.get(), AVRational{50, 1}).video->picture_aspect_ratio, (nvutils::Rational{16, 9}));
}

TEST(AvFormats, CodedSideDataSharesOneCopy) {
  AVFormatContext* raw = avformat_alloc_context();
  // The pointer takes ownership of the context, and the stream is freed with it, so raw and stream
  // stay valid until the test ends.
  AVFormatInputPtr context(raw);
  AVStream* stream = avformat_new_stream(raw, nullptr);
  for (int size : {4, 0, 10}) {
    // FFmpeg replaces side data of a type already present, so adding the size to the type keeps
    // the three entries apart.
    uint8_t* item = av_stream_new_side_data(stream, static_cast<AVPacketSideDataType>(AV_PKT_DATA_DISPLAYMATRIX + size),
                                            size);
    // Filling an item with its own size as the byte value lets a later check tell which item a
    // byte came from.
    if (size) std::memset(item, size, size);
  }
  ASSERT_EQ(stream->nb_side_data, 3);
  const AVCodecParamsPtr params = VideoParams(AV_PIX_FMT_YUV420P);
  const NvCodecInfo info = CodecInfoFromParams(params.get(), stream);
  ASSERT_EQ(info.side_data.size(), 3u);
  // The pointer form of any_cast gives null when the owner is of another type, so a changed owner
  // type fails the assertion below instead of throwing.
  const auto* owner = std::any_cast<std::shared_ptr<std::vector<uint8_t>>>(&info.side_data[0].data.Owner());
  ASSERT_TRUE(owner);
  EXPECT_EQ((*owner)->size(), 14u);
  EXPECT_EQ(info.side_data[1].data.Size(), 0u);
  // The items lie back to back in one vector of 4 + 0 + 10 bytes. The empty one takes no room, so
  // the third starts at offset 4 and its last byte, index 9, holds 10.
  EXPECT_EQ(info.side_data[2].data.Data(), (*owner)->data() + 4);
  EXPECT_EQ(info.side_data[2].data.Data()[9], 10);
  EXPECT_TRUE(CodecInfoFromParams(params.get()).side_data.empty());
}

TEST(AvFormats, StreamsProgramsAndRates) {
  AVFormatInputPtr context(avformat_alloc_context());
  AVStream* stream = avformat_new_stream(context.get(), nullptr);
  // A duration without a value must leave the length unset, whereas a start of 0 is a real time
  // and must be kept. A stream id of 0 counts as no pid.
  stream->duration = AV_NOPTS_VALUE;
  stream->start_time = 0;
  stream->time_base = {1, 90000};
  stream->id = 0;
  const NvStreamInfo info = StreamInfoFromStream(stream);
  EXPECT_FALSE(info.len);
  EXPECT_EQ(info.start, 0);
  EXPECT_FALSE(info.pid);
  EXPECT_EQ(info.idx, 0u);
  EXPECT_EQ(info.base, (nvutils::Rational{1, 90000}));
  EXPECT_EQ(StreamFrameRate(nullptr).den, 0);

  AVProgram* program = av_new_program(context.get(), 7);
  program->pmt_pid = -1;
  program->pcr_pid = 0x100;
  // Stream 0 and program 7 must both exist before this call, since it links them by index and id.
  av_program_add_stream_index(context.get(), 7, 0);
  const NvProgram out = ProgramFromAVProgram(program);
  EXPECT_EQ(out.id, 7u);
  // The pmt_pid of -1 comes out as 0 in the unsigned field rather than wrapping to a huge number.
  EXPECT_EQ(out.pmt_pid, 0u);
  EXPECT_EQ(out.pcr_pid, 0x100u);
  EXPECT_EQ(ProgramStreamIndexes(context.get(), 7), std::vector<int32_t>{0});
  EXPECT_TRUE(ProgramStreamIndexes(context.get(), 8).empty());
  EXPECT_EQ(ProgramFromAVProgram(nullptr).pmt_version, 0u);

  EXPECT_EQ(RationalText(nullptr, false), "");
  // With the flag true the rational is inverted, so 25/1 has 25 as its denominator, as a rate
  // turned into a time base does.
  EXPECT_EQ(NvRational::ToAVRational(nvutils::Rational{25, 1}, true, {0, 1}).den, 25);
  EXPECT_EQ(NvRational::ToAVRational(nvutils::Rational{-1, -1}, false, {0, 1}).den, 1);
  EXPECT_EQ(NvRational::OrTimeBase(nvutils::Rational{0, 1}).den, 10000000);
}

TEST(AvFormats, ParametersBackFromFormats) {
  NvAudioFormat audio;
  audio.sample_format = "s16";
  audio.sample_rate = 48000;
  audio.channel_layout = "bogus";
  audio.codec = NvCodecInfo{};
  audio.codec->name = "pcm_s16le";
  // An unreadable layout name with no channel count leaves nothing to build a layout from, so the
  // result is null. Once channels is 2 the same bad name no longer matters.
  EXPECT_FALSE(CodecParamsFromFormat(NvFormat::FromAudio(&audio)));  // no layout at all
  audio.channels = 2;
  const AVCodecParamsPtr params = CodecParamsFromFormat(NvFormat::FromAudio(&audio));
  ASSERT_TRUE(params);
  EXPECT_EQ(params->ch_layout.nb_channels, 2);
  EXPECT_EQ(params->format, AV_SAMPLE_FMT_S16);
  // From the working state above, first an unknown codec name and then a missing codec part must
  // each give null.
  audio.codec->name = "no_such_codec";
  EXPECT_FALSE(CodecParamsFromFormat(NvFormat::FromAudio(&audio)));
  audio.codec.reset();
  EXPECT_FALSE(CodecParamsFromFormat(NvFormat::FromAudio(&audio)));
}

TEST(AvFormats, HardwareFramesChangeTheFormatOnce) {
  // Contexts made without a device behind them: their types and formats are all the format reads.
  AVBufferRefPtr device(av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VAAPI));
  ASSERT_TRUE(device);
  AVBufferRefPtr frames(av_hwframe_ctx_alloc(device.get()));
  ASSERT_TRUE(frames);
  auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
  context->format = AV_PIX_FMT_VAAPI;
  context->sw_format = AV_PIX_FMT_NV12;
  NvVideoFormat format;
  format.pixel_format = "yuv420p";
  // The return value says whether the format changed: the first call replaces yuv420p with the
  // frames' software format, and the second finds the same frames in place and reports false.
  EXPECT_TRUE(VideoFormatSetHwFrames(&format, frames.get(), nullptr));
  EXPECT_FALSE(VideoFormatSetHwFrames(&format, frames.get(), nullptr));
  ASSERT_TRUE(format.hw);
  EXPECT_EQ(format.pixel_format, "nv12");
  EXPECT_EQ(format.hw->hw_pixel_format, "vaapi");
  EXPECT_EQ(format.hw->device_type, AV_HWDEVICE_TYPE_VAAPI);
  EXPECT_EQ(HwFramesPixFmt(&format), AV_PIX_FMT_VAAPI);
  // The part holds its own reference.
  EXPECT_EQ(av_buffer_get_ref_count(frames.get()), 2);
  EXPECT_TRUE(VideoFormatSetHwFrames(&format, nullptr, device.get()));  // a device in place of frames
  EXPECT_FALSE(format.hw->frames);
  // Switching to the device dropped the format's reference, leaving just the one held by this
  // test.
  EXPECT_EQ(av_buffer_get_ref_count(frames.get()), 1);
}

TEST(AvFormats, DeviceOnlyHardwarePartsAndRemoval) {
  // A device context made without a device behind it: its type is all the format reads.
  AVBufferRefPtr device(av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VAAPI));
  ASSERT_TRUE(device);
  NvVideoFormat format;
  // Clearing a format that has no hardware part changes nothing and reports false. The last call
  // passes the same two nulls but reports true, because by then there is a device to remove.
  EXPECT_FALSE(VideoFormatSetHwFrames(&format, nullptr, nullptr));
  EXPECT_TRUE(VideoFormatSetHwFrames(&format, nullptr, device.get()));
  EXPECT_EQ(format.hw->device_type, AV_HWDEVICE_TYPE_VAAPI);
  EXPECT_FALSE(VideoFormatSetHwFrames(&format, nullptr, device.get()));
  EXPECT_TRUE(VideoFormatSetHwFrames(&format, nullptr, nullptr));
}

struct Clip {
  const char* name;
  const char* args;
};

// Parameters made back from the format open a decoder that gives the same frames.
TEST(AvFormats, RoundTripThroughFormatsDecodesTheSameFrames) {
  const Clip clips[] = {
      {"rt_h264.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v libx264 -pix_fmt yuv420p"},
      {"rt_mpeg4.avi", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v mpeg4"},
      {"rt_aac.m4a", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 -c:a aac"},
      {"rt_s24.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 -c:a pcm_s24le"},
      {"rt_srt.mkv", "-f lavfi -i testsrc2=size=32x32:rate=5:duration=2 -f srt -i " },
  };
  // The SubRip clip's text comes from a file of its own.
  const std::string srt = (corvane::test::ProgramTempDir() / "rt.srt").string();
  {
    // The stream lives only inside this block, so the text is flushed and closed before ffmpeg
    // reads the file.
    std::ofstream out(srt);
    out << "1\n00:00:00,500 --> 00:00:01,000\nfirst\n\n2\n00:00:01,200 --> 00:00:01,800\nsecond\n\n";
  }
  for (const Clip& clip : clips) {
    std::string args = clip.args;
    // This completes the open -i with the subtitle file. Mapping input 1 alone makes the subtitles
    // stream 0, the stream read below, and keeps the test picture out of the clip.
    if (std::string(clip.name) == "rt_srt.mkv") args += "'" + srt + "' -map 1 -c:s srt";
    const std::string path = test::ClipMake(clip.name, args);
    ASSERT_FALSE(path.empty()) << clip.name;
    AVFormatInputPtr input = test::InputOpen(path);
    ASSERT_TRUE(input) << clip.name;
    AVStream* stream = input->streams[0];
    const NvFormat format = FormatFromParams(stream->codecpar, StreamFrameRate(stream), stream);
    const AVCodecParamsPtr back = CodecParamsFromFormat(format);
    ASSERT_TRUE(back) << clip.name;
    EXPECT_EQ(back->codec_id, stream->codecpar->codec_id);
    // Both passes use the same open input and stream and differ just in the decoder parameters, so
    // a differing checksum points at the conversion.
    const std::vector<std::string> original = test::DecodeMd5s(input.get(), 0, stream->codecpar);
    const std::vector<std::string> made = test::DecodeMd5s(input.get(), 0, back.get());
    // Without a minimum count, two decoders that both gave nothing would compare as equal.
    EXPECT_GE(original.size(), 2u) << clip.name;
    EXPECT_EQ(made, original) << clip.name;
  }
}

TEST(AvFormats, StreamInfoMatchesFfprobe) {
  const std::string path = test::ClipMake(
      "probe.ts", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -f lavfi -i sine=duration=0.4 -c:v mpeg2video "
                  "-c:a mp2 -shortest");
  ASSERT_FALSE(path.empty());
  std::string text;
  ASSERT_TRUE(corvane::test::RunCommand("ffprobe -v error -show_entries "
                                        "stream=index,id,start_pts,duration_ts,nb_frames,time_base -of csv=p=0 '" +
                                            path + "'",
                                        &text));
  AVFormatInputPtr input = test::InputOpen(path);
  ASSERT_TRUE(input);
  std::istringstream lines(text);
  std::string line;
  std::set<int> seen;  // ffprobe lists a stream again under its program
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // index,id,time_base,start_pts,duration_ts,nb_frames (ffprobe's own order)
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
    ASSERT_GE(f.size(), 5u) << line;
    const int index = std::stoi(f[0]);
    if (!seen.insert(index).second) continue;
    const NvStreamInfo info = StreamInfoFromStream(input->streams[index]);
    EXPECT_EQ(info.idx, static_cast<uint32_t>(index));
    // ffprobe prints a transport stream's id in hexadecimal, such as 0x100, and base 16 accepts
    // that prefix.
    EXPECT_EQ(info.pid, static_cast<uint32_t>(std::stoul(f[1], nullptr, 16)));
    const auto slash = f[2].find('/');
    EXPECT_EQ(info.base, (nvutils::Rational{std::stoi(f[2].substr(0, slash)), std::stoi(f[2].substr(slash + 1))}));
    EXPECT_EQ(info.start, std::stoll(f[3]));
    if (f[4] == "N/A")
      EXPECT_FALSE(info.len);
    else
      EXPECT_EQ(info.len, std::stoll(f[4]));
    // The frame count may be absent, N/A or 0, and each of these must leave the field unset.
    if (f.size() < 6 || f[5] == "N/A" || f[5] == "0")
      EXPECT_FALSE(info.frames);
    else
      EXPECT_EQ(info.frames, std::stoll(f[5]));
  }
  // This fails if the loop met no lines or missed a stream, which the checks inside it could not
  // show.
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace nvkit::av_lib

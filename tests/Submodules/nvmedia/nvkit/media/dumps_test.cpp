// The text dumps, as exact texts: missing objects, the one-line object form and the full forms of
// chunks, frames, packets and units, formats, stream information, time records, unit lists,
// property nodes, the small records and a handler.
#include <gtest/gtest.h>

#include "link_double.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaData.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace nvkit::testing {

namespace {

using nvutils::Rational;

// The tests share this one factory by reference, so nothing here owns it or may delete it.
IMediaObjectsFactory& Factory() { return *ObjectsFactoryGet(); }

// Object times count in ticks of 100 ns: 125000000 / 10000000 gives the 12.5 printed after "ts:"
// in the object lines.
constexpr int64_t kAge = 125000000;  // 12.5 s after the module started

NvFormat VideoFormat(int32_t width, int32_t height) {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = width;
  video.height = height;
  return format;
}

NvFormat AudioFormat() {
  NvFormat format;
  NvAudioFormat& audio = format.audio.emplace();
  audio.sample_format = "s16";
  audio.channels = 2;
  audio.sample_rate = 48000;
  return format;
}

IMediaObject::Uids StreamUids(uint64_t stream) {
  IMediaObject::Uids uids;
  uids.stm_uid = stream;
  return uids;
}

// A unit with no flags, uids, stream information, time or format.
std::shared_ptr<const IMediaUnit> BareUnit() {
  // UnitCreate takes a format by value, so the unit starts with an empty one. The copy made next
  // names DataKey<NvFormat>() in its last list to drop it. Otherwise a format object would remain,
  // and an empty format has a text of its own, "fmt:empty", instead of "fmt:null".
  const auto unit = Factory().UnitCreate({}, NvFormat{}, std::nullopt, {}, {}, nullptr).Value();
  const auto bare = Factory()
                        .UnitCreateFrom(unit.get(), {}, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
                                        {DataKey<NvFormat>()})
                        .Value();
  // The final clone sets kRegular, which prints as no flag name at all in the properties text.
  return bare->Clone({}, nullptr, NvMediaFlags::kRegular);
}

std::string OneLine(const std::shared_ptr<const IMediaObject>& object) { return ObjectDump(object, false); }

std::shared_ptr<INode> Map(INode::Batch batch, std::string_view name = {}) { return NodeCreateMap(batch, name); }

// 3600 ticks of 1/90000 s are 0.04 s, so both the timestamp and the duration print as 40.000 ms.
// The 0 in the frame details is the duplicate count, which is left out of the text when zero.
NvTime FrameTime() {
  NvTime time;
  time.ts = 3600;
  time.base = Rational{1, 90000};
  time.dur = 3600;
  time.details = NvTime::Frame{PictureType::TypeI, 0};
  return time;
}

}  // namespace

TEST(DumpsTest, MissingObjectsPrintFixedTexts) {
  EXPECT_EQ("object:null", ObjectDump(nullptr, false));
  EXPECT_EQ("object:null", ObjectDump(nullptr, true));
  EXPECT_EQ("chunk:null", ChunkDump(nullptr));
  EXPECT_EQ("frame:null", FrameDump(nullptr));
  EXPECT_EQ("packet:null", PacketDump(nullptr));
  EXPECT_EQ("props:null", PropsDump(nullptr));
  EXPECT_EQ("handler:null", HandlerDump(nullptr));
  EXPECT_EQ("fmt:null", NvFormat::ToText(nullptr));
  EXPECT_EQ("fmt_a:null", NvAudioFormat::ToString(nullptr));
  EXPECT_EQ("fmt_v:null", NvVideoFormat::ToString(nullptr));
  EXPECT_EQ("fmt_s:null", NvSubtitleFormat::ToString(nullptr));
  // The leading space belongs to the stream text, because it is appended straight after the flags
  // and uids in a properties dump.
  EXPECT_EQ(" stm:null", StreamInfoDump(nullptr));
  EXPECT_EQ("ts:null", TimeDump(nullptr));
  // A missing node gives an empty text, unlike the other missing objects, which name their kind.
  EXPECT_EQ("", NodeDump(nullptr, 0));
}

TEST(DumpsTest, ObjectLineAndChunk) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // The creation time is the module's start time plus kAge, since the dump prints the time
  // relative to that start. An absolute time would change with each run.
  const auto chunk =
      Factory().ChunkCreate(4, bytes, {}, StreamUids(3), ModuleStartTimeGet() + kAge, nullptr).Value();
  // The object's own uid is read back because the factory assigns it. A missing source uid is
  // written as "none", while the unset group uid is not mentioned at all.
  const std::string line = "obj(" + std::to_string(chunk->UidGet()) + "):Chunk src_uid:none stm_uid:3 ts:12.5";
  EXPECT_EQ(line, OneLine(chunk));
  EXPECT_EQ("chunk:" + line + " data_size:4", ChunkDump(chunk));
  EXPECT_EQ(ChunkDump(chunk), ObjectDump(chunk, true));

  const auto unit = Factory().UnitCreate(StreamUids(3), VideoFormat(16, 16), std::nullopt, {}, {}, nullptr).Value();
  const auto frame = Factory().FrameCreate(unit.get(), FrameTime(), nullptr, {}, {}, {}).Value();
  // FrameCreate has no parameter for the creation time, so the frame is cloned with a fixed one to
  // make its line predictable. The FrameVideo label follows from the video format in the unit.
  const auto aged = frame->Clone(nullptr, {}, nullptr, std::nullopt, nullptr, nullptr, ModuleStartTimeGet() + kAge);
  EXPECT_EQ("obj(" + std::to_string(aged->UidGet()) + "):FrameVideo src_uid:none stm_uid:3 ts:12.5", OneLine(aged));
  IMediaObject::Uids source;
  source.src_uid = 9;
  // Only src_uid is set in the new uids, yet stm_uid:3 is still printed, so the clone keeps the
  // unit's uids that are not replaced. The int64_t factor matters: 1234567 * 10000000 does not fit
  // in 32 bits. The seconds print with six significant digits, hence 1.23457e+06.
  const auto fromSource = unit->Clone(source, nullptr, std::nullopt, nullptr, nullptr, ModuleStartTimeGet() + 1234567 * int64_t{10000000});
  EXPECT_EQ("obj(" + std::to_string(fromSource->UidGet()) + "):PropsVideo src_uid:9 stm_uid:3 ts:1.23457e+06",
            OneLine(fromSource));
}

TEST(DumpsTest, UnitProperties) {
  const auto bare = BareUnit();
  // The two spaces after "props:" are its own separator and the one that leads " stm:null"; the
  // empty flags text lies between them.
  EXPECT_EQ("props:  stm:null; ts:null; fmt:null; " + OneLine(bare), PropsDump(bare));
  EXPECT_EQ(PropsDump(bare), ObjectDump(bare, true));

  NvStreamInfo info;
  info.name = "main";
  info.idx = 0;
  info.pid = 256;
  NvProgram program;
  program.id = 1;
  program.program_num = 7;
  program.flags = 0x1f;
  IMediaObject::Uids uids;
  uids.stm_uid = 3;
  uids.grp_uid = 4;
  uids.src_uid = 5;
  const auto unit = Factory()
                        .UnitCreate(uids, AudioFormat(), info, Map({{NvKey("lang"), NvValue::FromString("en")}}),
                                    {program}, nullptr)
                        .Value();
  // A program reads id:number(flags in hex), so 0x1f becomes 1f. The shared map was made without a
  // name, which prints as "-". The space before the semicolon after the audio format comes from
  // the format text itself.
  EXPECT_EQ("props: kStreamInfo src_uid:5 stm_uid:3 grp_uid:4 stm:main: idx:0 pid:256; ts:null; "
            "fmt_a:2:48000:s16 ; progs:(1)[1:7(1f)]; shared:-:{lang:en}; " +
                OneLine(unit),
            PropsDump(unit));
}

TEST(DumpsTest, FramesAndPackets) {
  const auto unit = Factory().UnitCreate(StreamUids(3), VideoFormat(16, 16), std::nullopt, {}, {}, nullptr).Value();
  const auto bare = Factory().FrameCreate(unit.get(), FrameTime(), nullptr, {}, {}, {}).Value();
  // A frame without planes or side data adds nothing after its properties. The frame text starts
  // with a space; the packet text does not.
  EXPECT_EQ(" frame:" + PropsDump(bare), FrameDump(bare));
  EXPECT_EQ(FrameDump(bare), ObjectDump(bare, true));

  // Static storage keeps the bytes valid for the whole run, whatever the frame does with the
  // plane's pointer.
  static const uint8_t pixels[16 * 16] = {};
  IMediaObjectsFactory::FrameContent planes = std::vector<NvPlaneV>{{pixels, 16, 16, 16}};
  std::vector<NvFrameSideData> side(1);
  side[0].type = FrameSideDataType::A53_CC;
  // Only the size of the data reaches the dump, so three bytes without given content are enough
  // for "size:3".
  side[0].data = DataRefMakeShared(3, nullptr);
  const auto video = Factory().FrameCreate(unit.get(), FrameTime(), &planes, {}, std::move(side), {}).Value();
  EXPECT_EQ(" frame:" + PropsDump(video) + "; video_planes:(1)[16x16(16)]; side_data:(1)[A53_CC size:3]",
            FrameDump(video));

  const auto audioUnit = Factory().UnitCreate(StreamUids(4), AudioFormat(), std::nullopt, {}, {}, nullptr).Value();
  static const uint8_t samples[4096] = {};
  // The plane holds only a byte count. The dump derives the samples from the unit's format: 4096 /
  // (2 channels * 2 bytes of s16) = 1024.
  IMediaObjectsFactory::FrameContent audioPlanes = std::vector<NvPlaneA>{{samples, 4096}};
  const auto audio = Factory().FrameCreate(audioUnit.get(), FrameTime(), &audioPlanes, {}, {}, {}).Value();
  EXPECT_EQ(" frame:" + PropsDump(audio) + "; audio_planes:(1)[smp:1024 b:4096]", FrameDump(audio));

  std::vector<NvSideData> packetSide(2);
  packetSide[0].type = SideDataType::NEW_EXTRADATA;
  packetSide[0].data = DataRefMakeShared(2, nullptr);
  packetSide[1].type = SideDataType::PALETTE;  // no data view
  const uint8_t payload[5] = {};
  const auto packet =
      Factory().PacketCreate(unit.get(), FrameTime(), 5, payload, {}, std::move(packetSide), {}).Value();
  // Side data entries are joined by a comma and a space, and an entry without data counts as size
  // 0. The payload size comes last.
  EXPECT_EQ("packet:" + PropsDump(packet) + "; side_data:(2)[NEW_EXTRADATA size:2, PALETTE size:0]; enc_data_size:5",
            PacketDump(packet));
  EXPECT_EQ(PacketDump(packet), ObjectDump(packet, true));
}

TEST(DumpsTest, FormatTexts) {
  NvFormat format;
  // A subtitle part counts as present even with nothing set, so it prints its bare label and not
  // "fmt:empty".
  format.subtitle.emplace();
  EXPECT_EQ("fmt_s", NvFormat::ToText(&format));
  format.subtitle->codec.emplace().name = "ass";
  EXPECT_EQ("fmt_s codec:ass", NvFormat::ToText(&format));
  const NvFormat empty;
  EXPECT_EQ("fmt:empty", NvFormat::ToText(&empty));

  NvVideoFormat ntsc;
  ntsc.width = 720;
  ntsc.height = 576;
  // 30000 / 1001 is 29.97003 and prints with two decimals. The unset pixel format, aspect ratio
  // and field order leave no placeholder.
  ntsc.frame_rate = Rational{30000, 1001};
  EXPECT_EQ("fmt_v:720x576@29.97", NvVideoFormat::ToString(&ntsc));

  NvFormat av = AudioFormat();
  av.audio->channel_layout = "stereo";
  av.audio->sample_format = "fltp";
  av.audio->codec.emplace().name = "aac";
  NvVideoFormat& hd = av.video.emplace();
  hd.width = 1920;
  hd.height = 1080;
  hd.frame_rate = Rational{25, 1};
  hd.picture_aspect_ratio = Rational{16, 9};
  hd.pixel_format = "yuv420p";
  hd.field_order = eNvFieldsOrder::Progressive;
  // In the whole-format text, audio comes before video and each of the two ends with a space,
  // which is why the text closes with one. NvVideoFormat::ToString, called directly further down,
  // adds none.
  EXPECT_EQ("fmt_a:2(stereo):48000:fltp codec:aac fmt_v:1920x1080@25.00 ar:16:9 pf:yuv420p fo:Progressive ",
            NvFormat::ToText(&av));
  hd.color_range = ColorRange::MPEG;
  hd.color_space = ColorSpace::BT709;
  // The expected text for this value is taken from NvEnumReflector, so the test fixes its place
  // after "cl:" but not the wording for the cast number.
  hd.chroma_location = static_cast<ChromaLocation>(9);
  hd.codec.emplace().name = "h264";
  hd.hw.emplace().device_type = AV_HWDEVICE_TYPE_VAAPI;
  hd.hw->hw_pixel_format = "vaapi";
  EXPECT_EQ("fmt_v:1920x1080@25.00 ar:16:9 pf:yuv420p fo:Progressive codec:h264 hw:vaapi hwf:vaapi cr:MPEG cs:BT709 "
            "cl:" +
                NvEnumReflector::ToText(static_cast<ChromaLocation>(9)),
            NvVideoFormat::ToString(&hd));

  NvCodecInfo codec;
  codec.media_type = NvObjectType::Video;
  codec.name = "h264";
  codec.profile = 100;
  codec.level = 40;
  EXPECT_EQ("Video:h264(100):40", CodecInfoText(codec));
  codec.tag = "avc1";
  // The rate is divided by 1000 and printed with three decimals: 5000500 becomes 5000.500kbps.
  codec.bit_rate = 5000500;
  codec.extradata = std::make_shared<std::vector<uint8_t>>(3);
  codec.side_data.resize(1);
  codec.side_data[0].type = SideDataType::NEW_EXTRADATA;
  // An audio part with nothing set is enough to add the closing remark about audio data.
  codec.audio.emplace();
  EXPECT_EQ("Video:h264(100):40 tag:avc1 br:5000.500kbps data_size:3 side_data:[ NEW_EXTRADATA size:0] has audo data",
            CodecInfoText(codec));
}

TEST(DumpsTest, StreamInfoAndRecords) {
  // The defaults of idx and pid are the largest unsigned 32-bit value and are printed as they are,
  // while an empty name drops the "stm:" label.
  EXPECT_EQ(" idx:4294967295 pid:4294967295", StreamInfoText(NvStreamInfo{}));
  NvStreamInfo info;
  info.name = "v";
  info.idx = 1;
  info.pid = 256;
  info.base = Rational{1, 90000};
  info.start = 90000;
  info.frames = 50;
  info.org_uid = 12;
  info.meta = Map({{NvKey("k"), NvValue(1)}}, "meta");
  // Start is in milliseconds but length in seconds: 90000 ticks of 1/90000 s give 1000.000, and an
  // unset length gives 0.000. In "meta:meta:" the first word is the label and the second the
  // node's name.
  EXPECT_EQ(" stm:v: idx:1 pid:256 start:1000.000 len:0.000 sec (50) org_uid:12 meta:meta:{k:1}", StreamInfoText(info));
  // With the same base, 180000 ticks are 2.000 seconds. The frame count in parentheses stays at
  // 50.
  info.len = 180000;
  EXPECT_NE(std::string::npos, StreamInfoText(info).find(" len:2.000 sec (50)"));

  NvProgram program;
  program.id = 1;
  program.program_num = 7;
  program.flags = 0x1f;
  program.pmt_version = 2;
  EXPECT_EQ("1:7(1f)(2)", ProgramText(program));
  // The version follows the PMT pid once one is set. Without a pid, as above, it stands directly
  // behind the flags.
  program.pmt_pid = 4096;
  program.pcr_pid = 256;
  EXPECT_EQ("1:7(1f) pmt_pid:4096(2) pcr_pid:256", ProgramText(program));

  NvAudioFormat stereo = *AudioFormat().audio;
  EXPECT_EQ("smp:1024 b:4096", AudioPlaneText({nullptr, 4096}, &stereo));
  // Without a format the sample count cannot be worked out, so only the bytes are printed.
  EXPECT_EQ("4096", AudioPlaneText({nullptr, 4096}, nullptr));
  EXPECT_EQ("1920x1080(1920)", VideoPlaneText({nullptr, 1920, 1080, 1920}));
  EXPECT_EQ("{1,2;-3,4}", RectText({1, 2, -3, 4}));
  EXPECT_EQ("-1:25", RationalText({-1, 25}, ':'));
  EXPECT_EQ("1/25", OptionalRationalText(Rational{1, 25}, "none"));
  EXPECT_EQ("none", OptionalRationalText(std::nullopt, "none"));
  EXPECT_EQ("a.mp4", OpenTargetText(std::string("a.mp4")));
  // The callback is empty, so the text depends on which kind the target holds and not on whether
  // it can be called.
  EXPECT_EQ("[read_pf]", OpenTargetText(OpenReadCallback()));
  EXPECT_EQ("[write_pf]", OpenTargetText(OpenWriteCallback()));
  EXPECT_EQ("[empty]", OpenTargetText(OpenTarget()));
}

TEST(DumpsTest, TimeRecords) {
  EXPECT_EQ("ts:0.000 ms [seg(0) ..] ", TimeText(NvTime{}));
  EXPECT_EQ("ts:40.000 ms dur:40.000 1:90000 [seg(0) ..]  e:frame type:TypeI", TimeText(FrameTime()));

  NvTime packet;
  // No base is set, so the time counts in 100 ns ticks: 400000 / 10000 = 40.000 ms.
  packet.ts = 400000;
  packet.seg.uid = 5;
  packet.seg.start = 0;
  // An end of kNoTime is printed as 0.000, whereas an end that was never set leaves the place
  // after the dots blank.
  packet.seg.end = kNoTime;
  packet.rc = RateControl::kLiveStream;
  // The second value is an offset to the timestamp: 2000 ticks are 0.2 ms, so pkt_pts shows 40.000
  // + 0.200.
  packet.details = NvTime::Packet{PacketFlags::Key, 2000};
  // The last member of a timecode selects the separator before the frame number, a semicolon when
  // true and a colon when false.
  packet.timecode = {{10, 0, 0, 0, true}, {1, 2, 3, 4, false}};
  EXPECT_EQ("ts:40.000 ms [seg(5) 0.000..0.000]  rc:kLiveStream e:packet flags:Key pkt_pts:40.200 tc:10:00:00;00 "
            "01:02:03:04 ",
            TimeText(packet));
  // An offset of -1 stands for no packet time, so the check below finds no pkt_pts.
  packet.details = NvTime::Packet{PacketFlags::Key, -1};
  NvTime::Frame duplicate{PictureType::TypeB, 2};
  NvTime frame;
  frame.ts = 10000;
  frame.details = duplicate;
  EXPECT_EQ("ts:1.000 ms [seg(0) ..]  e:frame type:TypeB dup_cnt:2", TimeText(frame));
  EXPECT_EQ(std::string::npos, TimeText(packet).find("pkt_pts"));

  std::ostringstream out;
  out << 0.5;
  NvTime::Segment segment;
  // Segment bounds print in seconds, unlike the timestamp: 15000000 ticks become 1.500.
  segment.start = 15000000;
  SegmentText(segment, out);
  out << 0.25;
  EXPECT_EQ("0.5 [seg(0) 1.500..] 0.250", out.str());  // the caller's stream stays fixed 3

  EXPECT_EQ("01:02:03:04", TimecodeText({1, 2, 3, 4, false}));
  EXPECT_EQ("01:02:03;04", TimecodeText({1, 2, 3, 4, true}));
}

TEST(DumpsTest, UnitLists) {
  EXPECT_EQ("[(1):null ]", UnitsDump({nullptr}, true));
  EXPECT_EQ("[streams_units(0)]", UnitsDump({}, false));

  NvStreamInfo info;
  info.pid = 256;
  NvProgram program;
  program.program_num = 1;
  const auto videoUnit =
      Factory().UnitCreate(StreamUids(1), VideoFormat(16, 16), info, {}, {program}, nullptr).Value();
  const auto audioUnit = Factory().UnitCreate(StreamUids(2), AudioFormat(), std::nullopt, {}, {}, nullptr).Value();
  const auto video = Factory().FrameCreate(videoUnit.get(), FrameTime(), nullptr, {}, {}, {}).Value();
  const auto audio = Factory().FrameCreate(audioUnit.get(), FrameTime(), nullptr, {}, {}, {}).Value();
  // The short form closes each entry with "|", the last one too. Stream pid and program number
  // come from the frame's unit, so the audio frame, whose unit has neither, shows only its uid.
  EXPECT_EQ("[(2):FrameVideo stm_uid:1 pid:256 prog:1|FrameAudio stm_uid:2|]", UnitsDump({video, audio}, true));
  // The long form puts each unit on its own indented line with its index, and a null entry keeps
  // its place as "props:null".
  EXPECT_EQ("[streams_units(2)]\r\n\t[0] " + PropsDump(video) + "\r\n\t[1] props:null", UnitsDump({video, nullptr}, false));
}

TEST(DumpsTest, Nodes) {
  std::vector<NvValue> five{NvValue(5)};
  // Array entries are printed with their index as key.
  EXPECT_EQ("cfg:{0:5}", NodeDump(NodeCreateArray(five, "cfg"), 0));

  const auto root = Map({{NvKey("a"), NvValue(1)}, {NvKey("b"), NvValue::FromString("x")}});
  const auto child = Map({{NvKey("d"), NvValue(2.5)}}, "child");
  // A read-only reference keeps the child's own name (a linked child takes its key as name).
  root->ValueSet("c", NvValue::FromConstObject(child));
  root->ValueSet("e", NvValue(NvValue::Null{}));
  // The second argument limits the depth. With 1 the child is reduced to "child(node)", 2 is just
  // enough to open it, and 0 means no limit.
  EXPECT_EQ("-:{a:1, b:x, c:child(node), e:-}", NodeDump(root, 1));
  EXPECT_EQ("-:{a:1, b:x, c:child:{d:2.500000}, e:-}", NodeDump(root, 0));
  EXPECT_EQ("-:{a:1, b:x, c:child:{d:2.500000}, e:-}", NodeDump(root, 2));
}

TEST(DumpsTest, Handler) {
  const auto handler = std::make_shared<ActiveHandlerDouble>();
  handler->props = Map({{NvKey("url"), NvValue::FromString("a.mp4")}}, "props");
  handler->streams = {BareUnit()};
  // An empty input list prints "[none]", while the single output is written with the full
  // properties text.
  EXPECT_EQ("comp:t:kDecoder n:double st:Ready props:props:{url:a.mp4}; stat:; inputs:[none]; outputs:[" +
                PropsDump(handler->streams[0]) + "]",
            HandlerDump(handler));
  handler->inputs = {BareUnit(), BareUnit()};
  // The search text stops before the closing bracket and covers only the list's start, the order
  // of the two units and their separator.
  EXPECT_NE(std::string::npos,
            HandlerDump(handler).find("inputs:[" + PropsDump(handler->inputs[0]) + ", " + PropsDump(handler->inputs[1])));
}

}  // namespace nvkit::testing

/*
 * Checks the functions that describe FFmpeg objects as node trees, using three sources of truth:
 * ffprobe's JSON, ffmpeg's printed option listing, and small hand-made structures. A generated
 * transport stream of two programs is read both by ffprobe and by the library, and the two trees
 * are then walked side by side. The option tests parse the help text of libx264 into records and
 * compare them with the nodes, then repeat the odd cases on a private option table. The helpers at
 * the top turn paths into values, texts and lists, and let absent keys read as empty. Running the
 * comparisons needs the ffmpeg and ffprobe programs as well as the linked libraries.
 */
#include "src/av_wrappers/av_describe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AvTestKit.h"
#include "nvkit/node/Node.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/av_wrappers/av_options.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace nvkit::av_lib {
namespace {

// A path mixes names and indexes, as in "av_streams[0]::time_base". When a step does not exist the
// result is a value without content, which Has, Text and NodeAt rely on.
NvValue At(const std::shared_ptr<const INode>& node, const std::string& path) {
  NvKeyPath keys = NvKeyPath::FromText(path);
  return NodeValueGetAtPathConst(node, keys).value;
}
bool Has(const std::shared_ptr<const INode>& node, const std::string& path) { return At(node, path).HasValue(); }
// Copies the characters, because the value returned by At is a temporary and a view into it would
// dangle. An absent key reads as empty text, so two absent keys compare equal.
std::string Text(const std::shared_ptr<const INode>& node, const std::string& path) {
  return std::string(At(node, path).StringView());
}
std::shared_ptr<const INode> NodeAt(const std::shared_ptr<const INode>& node, const std::string& path) {
  return At(node, path).ToConstNode();
}
std::vector<std::string> Texts(const std::shared_ptr<const INode>& array) {
  std::vector<std::string> texts;
  // A null node counts as an empty list, so a list that was never written equals an expected empty
  // one.
  if (!array) return texts;
  array->ValuesForEachConst([&](const NvKey&, const INode::Timed& timed) {
    texts.emplace_back(timed.value.StringView());
    // False carries on to the next value, whereas true ends the walk, as the constant search in
    // the libx264 test does.
    return false;
  });
  return texts;
}
std::vector<int64_t> Numbers(const std::shared_ptr<const INode>& array) {
  std::vector<int64_t> numbers;
  if (!array) return numbers;
  array->ValuesForEachConst([&](const NvKey&, const INode::Timed& timed) {
    // Anything that is not a number becomes -1, which cannot pass for a stream index or pid.
    numbers.push_back(timed.value.ToInt64(-1));
    return false;
  });
  return numbers;
}
std::string Lower(std::string text) {
  // The parameter is unsigned because std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// ---- a transport stream of two programs against ffprobe ----

// Big-endian bytes.
struct Bytes {
  std::string data;
  // Writes the lowest count bytes of the value, most significant first: Put(320, 2) appends 0x01
  // 0x40. Higher bits are dropped. The returned reference lets calls be chained.
  Bytes& Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) data += static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
  }
  Bytes& Put(const std::string& bytes) {
    data += bytes;
    return *this;
  }
};

// One display set of a PGS subtitle file: a 4 x 2 picture of one colour at 100,100 (or, without
// it, the set that clears the screen).
std::string PgsDisplaySet(uint32_t pts, int number, bool picture) {
  Bytes out;
  // Each segment has the same header: the mark "PG", two timestamps (here equal), a type byte and
  // a two-byte body length. The length is taken from the body, so bodies can change without
  // touching a size.
  auto segment = [&](int type, const std::string& body) {
    out.Put("PG").Put(pts, 4).Put(pts, 4).Put(type, 1).Put(body.size(), 2).Put(body);
  };
  Bytes composition;
  composition.Put(320, 2).Put(240, 2).Put(0x10, 1).Put(number, 2).Put(picture ? 0x80 : 0, 1).Put(0, 2);
  // The number of pictures in the set. With 0 nothing follows and the screen is cleared; with 1
  // the position block of the next line must follow.
  composition.Put(picture ? 1 : 0, 1);
  if (picture) composition.Put(0, 2).Put(0, 2).Put(100, 2).Put(100, 2);
  segment(0x16, composition.data);
  segment(0x17, Bytes().Put(1, 1).Put(0, 1).Put(100, 2).Put(100, 2).Put(4, 2).Put(2, 2).data);
  if (picture) {
    segment(0x14, Bytes().Put(0, 2).Put(0x01EB8080FF, 5).data);  // entry 1: white, opaque
    // The explicit length of 12 is needed because the text holds zero bytes; without it the string
    // would end after the first four characters. Both rows have the same six bytes.
    const std::string rows = std::string("\1\1\1\1\0\0\1\1\1\1\0\0", 12);
    // The three-byte length also counts the width and height written after it, two bytes each, so
    // 12 bytes of rows give 16.
    segment(0x15, Bytes().Put(0, 2).Put(0, 1).Put(0xC0, 1).Put(rows.size() + 4, 3).Put(4, 2).Put(2, 2).Put(rows).data);
  }
  // Closes the set with an empty body, with or without a picture.
  segment(0x80, {});
  return out.data;
}

// Bitmap subtitles shown from 0.5 to 1.5 s: ffmpeg encodes bitmaps (not texts) as DVB subtitles.
std::string PgsFile() {
  const std::string path = (corvane::test::ProgramTempDir() / "describe.sup").string();
  // Timestamps tick at 90 kHz: 45000 is 0.5 s and 135000 is 1.5 s. The stream is a temporary, so
  // the file is flushed and closed at the end of this statement, before ffmpeg reads it.
  std::ofstream(path, std::ios::binary) << PgsDisplaySet(45000, 0, true) << PgsDisplaySet(135000, 1, false);
  return path;
}

// Program 7: interlaced MPEG-2 at a constant rate, MP2 and DVB subtitles; program 9: H.264 at
// 30000/1001 and AAC in 5.1.
std::string TwoProgramStream() {
  // The order of the -map options fixes the stream indexes used throughout the tests: 0 MPEG-2, 1
  // MP2, 2 subtitles, 3 H.264, 4 AAC. The st= numbers of the programs refer to the same indexes,
  // so a new input must be added to both lists.
  return test::ClipMake(
      "describe_two_programs.ts",
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
      "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 "
      "-i '" + PgsFile() + "' -f lavfi -i testsrc2=size=176x144:rate=30000/1001:duration=2 "
      "-f lavfi -i sine=frequency=500:sample_rate=44100:duration=2 "
      "-map 0:v -map 1:a -map 2:s -map 3:v -map 4:a "
      "-c:v:0 mpeg2video -b:v:0 800k -minrate:v:0 800k -maxrate:v:0 800k -bufsize:v:0 400k -flags:v:0 +ildct+ilme "
      "-top:v:0 1 -c:v:1 libx264 -preset ultrafast -c:a:0 mp2 -c:a:1 aac -ac:a:1 6 -b:a:1 192k -c:s dvb_subtitle "
      "-program program_num=7:title=One:st=0:st=1:st=2 -program program_num=9:title=Two:st=3:st=4 -f mpegts");
}

// Opened as ffprobe opens it: a transport stream with every program's table read before probing.
AVFormatInputPtr ProbeLikeOpen(const std::string& path) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "scan_all_pmts", "1", 0);
  AVFormatContext* raw = nullptr;
  const int opened = avformat_open_input(&raw, path.c_str(), nullptr, &options);
  // avformat_open_input leaves the options it did not use in the dictionary, so it has to be freed
  // whether the open worked or not.
  av_dict_free(&options);
  // On failure avformat_open_input has already freed the context, so nothing is left to own. On
  // success the smart pointer takes it over before the next early return.
  if (opened < 0) return {};
  AVFormatInputPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return {};
  return input;
}

std::shared_ptr<const INode> FfprobeOf(const std::string& path) {
  std::string json;
  if (!corvane::test::RunCommand("ffprobe -v error -of json -show_format -show_streams -show_programs '" + path + "'",
                                 &json))
    return nullptr;
  NodeJsonRes parsed = NodeFromJson(json);
  // Uses EXPECT because the ASSERT macros can only return from void functions. Callers check the
  // node themselves.
  EXPECT_EQ(parsed.status, 0);
  return parsed.node;
}

// The tags of ffprobe as our metadata map.
void ExpectTags(const std::shared_ptr<const INode>& probe, const std::shared_ptr<const INode>& ours,
                const std::string& where) {
  const auto tags = NodeAt(probe, "tags");
  const auto metadata = NodeAt(ours, "av_metadata");
  // Either both sides have tags or neither has. The ASSERT leaves just this helper, so the calling
  // test goes on with its other checks.
  ASSERT_EQ(tags != nullptr, metadata != nullptr) << where;
  if (!tags) return;
  // Equal counts together with the walk below prove the two maps identical; the walk alone would
  // miss extra entries on our side.
  EXPECT_EQ(metadata->ValuesCount(), tags->ValuesCount()) << where;
  tags->ValuesForEachConst([&](const NvKey& key, const INode::Timed& timed) {
    EXPECT_EQ(metadata->ValueGetConst(key).value.StringView(), timed.value.StringView()) << where << ' ' << *key.Name();
    return false;
  });
}

// A key ffprobe gives as text or number, with ours as number: absent on both sides or equal.
void ExpectNumber(const std::shared_ptr<const INode>& probe, const std::string& probeKey,
                  const std::shared_ptr<const INode>& ours, const std::string& key, const std::string& where) {
  const NvValue theirs = At(probe, probeKey);
  // ffprobe writes some numbers as quoted text, such as bit_rate, and the conversion takes both
  // forms. Zero, negative and absent values all end in the branch that wants no key, for example a
  // level of -99, FFmpeg's mark for unknown.
  const int64_t value = theirs.ToInt64(0);
  if (value > 0) EXPECT_EQ(At(ours, key).ToInt64(-1), value) << where << ' ' << key;
  else EXPECT_FALSE(Has(ours, key)) << where << ' ' << key;
}

void ExpectStream(const std::shared_ptr<const INode>& probe, const std::shared_ptr<const INode>& ours) {
  const std::string where = "stream " + std::to_string(At(probe, "index").ToInt64(-1));
  // The fallbacks differ on purpose, -1 for ours and -2 for ffprobe's: a key absent on both sides
  // then fails instead of comparing equal. The same pair is used in the checks below.
  EXPECT_EQ(At(ours, "av_stream_idx").ToInt64(-1), At(probe, "index").ToInt64(-2)) << where;
  // ffprobe prints the id as hexadecimal text such as "0x100", and base 16 accepts the prefix. An
  // absent id makes stoll throw, which fails the test.
  EXPECT_EQ(At(ours, "av_stream_pid").ToInt64(-1), std::stoll(Text(probe, "id"), nullptr, 16)) << where;
  EXPECT_EQ(Lower(Text(ours, "av_media_type")), Text(probe, "codec_type")) << where;
  for (const char* key : {"time_base", "r_frame_rate", "avg_frame_rate"})
    EXPECT_EQ(Text(ours, key), Text(probe, key)) << where << ' ' << key;
  // Compares raw ticks of the stream's time base. ffprobe's keys named start_time and duration
  // hold seconds instead, hence start_pts and duration_ts.
  EXPECT_EQ(At(ours, "start_time").ToInt64(-1), At(probe, "start_pts").ToInt64(-2)) << where;
  EXPECT_EQ(At(ours, "duration").ToInt64(-1), At(probe, "duration_ts").ToInt64(-2)) << where;
  ExpectNumber(probe, "bit_rate", ours, "bit_rate", where);
  ExpectTags(probe, ours, where);

  const auto params = NodeAt(ours, "av_codec_parameters");
  ASSERT_TRUE(params) << where;
  EXPECT_EQ(params->NameGet(), "av_codec_parameters");
  EXPECT_EQ(Text(params, "av_codec_name"), Text(probe, "codec_name")) << where;
  EXPECT_EQ(Lower(Text(params, "codec_type")), Text(probe, "codec_type")) << where;
  // ffprobe gives the codec by name only, so its number is looked up in FFmpeg's descriptor table.
  const AVCodecDescriptor* codec = avcodec_descriptor_get_by_name(Text(probe, "codec_name").c_str());
  ASSERT_TRUE(codec) << where;
  EXPECT_EQ(At(params, "codec_id").ToInt64(-1), codec->id) << where;
  const int64_t tag = std::stoll(Text(probe, "codec_tag"), nullptr, 16);
  // A tag equal to the codec id adds nothing and is left out. H.264 in a transport stream is such
  // a case: its tag is the stream type 0x1b, 27, which is also the value of AV_CODEC_ID_H264.
  if (tag == 0 || tag == codec->id) EXPECT_FALSE(Has(params, "codec_tag")) << where;
  else EXPECT_EQ(Lower(Text(params, "codec_tag")), Text(probe, "codec_tag")) << where;
  ExpectNumber(probe, "bit_rate", params, "bit_rate", where);
  ExpectNumber(probe, "level", params, "level", where);
  // ffprobe names the profile; ours is FFmpeg's number of that name.
  if (Has(probe, "profile")) {
    const char* profile = avcodec_profile_name(codec->id, static_cast<int>(At(params, "profile").ToInt64(-1)));
    // The lookup returns null for a number without a name, and streaming or comparing a null text
    // would crash, so it becomes an empty one.
    EXPECT_EQ(profile ? profile : "", Text(probe, "profile")) << where;
  } else {
    EXPECT_FALSE(Has(params, "profile")) << where;
  }

  if (Text(probe, "codec_type") == "video") {
    for (const char* key : {"width", "height"}) ExpectNumber(probe, key, params, key, where);
    EXPECT_EQ(Text(params, "format"), Text(probe, "pix_fmt")) << where;
    std::string aspect = Text(probe, "sample_aspect_ratio");
    // The same ratio is written "1:1" by ffprobe and "1/1" by us. If ffprobe gives none, both
    // sides are empty texts.
    std::replace(aspect.begin(), aspect.end(), ':', '/');
    EXPECT_EQ(Text(params, "sample_aspect_ratio"), aspect) << where;
    const std::map<std::string, int64_t> orders = {{"progressive", 1}, {"tt", 2}, {"bb", 3}, {"tb", 4}, {"bt", 5}};
    // The numbers are those of AVFieldOrder. A word outside the map makes at() throw, so an order
    // not foreseen here fails the test rather than slipping through.
    EXPECT_EQ(At(params, "field_order").ToInt64(-1), orders.at(Text(probe, "field_order"))) << where;
    // ffprobe's words differ from the names of FFmpeg's constants: "tv" is the limited range,
    // MPEG, and "pc" the full one, JPEG. The empty pair covers a stream with no known range.
    const std::map<std::string, std::string> ranges = {{"tv", "MPEG"}, {"pc", "JPEG"}, {"", ""}};
    EXPECT_EQ(Text(params, "color_range"), ranges.at(Text(probe, "color_range"))) << where;
    EXPECT_EQ(Text(params, "chroma_location"), Upper(Text(probe, "chroma_location"))) << where;
  }
  if (Text(probe, "codec_type") == "audio") {
    EXPECT_EQ(Text(params, "format"), Text(probe, "sample_fmt")) << where;
    for (const char* key : {"sample_rate", "channels"}) ExpectNumber(probe, key, params, key, where);
    EXPECT_EQ(Text(params, "channel_layout"), Text(probe, "channel_layout")) << where;
  }
}

void ExpectProgram(const std::shared_ptr<const INode>& probe, const std::shared_ptr<const INode>& ours) {
  const std::string where = "program " + std::to_string(At(probe, "program_num").ToInt64(-1));
  EXPECT_EQ(At(ours, "av_program_id").ToInt64(-1), At(probe, "program_id").ToInt64(-2)) << where;
  EXPECT_EQ(At(ours, "program_number").ToInt64(-1), At(probe, "program_num").ToInt64(-2)) << where;
  EXPECT_EQ(At(ours, "nb_streams").ToInt64(-1), At(probe, "nb_streams").ToInt64(-2)) << where;
  for (const char* key : {"pmt_pid", "pcr_pid"})
    EXPECT_EQ(At(ours, key).ToInt64(-1), At(probe, key).ToInt64(-2)) << where << ' ' << key;
  ExpectTags(probe, ours, where);
  // The expected lists and the rate are built from ffprobe's own stream entries under the program,
  // so order matters: indexes and pids must follow the program's order of streams.
  std::vector<int64_t> indexes, pids;
  int64_t bitRate = 0;
  const auto streams = NodeAt(probe, "streams");
  ASSERT_TRUE(streams) << where;
  for (uint64_t i = 0; i < streams->ValuesCount(); ++i) {
    const auto stream = NodeChildConstAt(streams, NvKey(i));
    indexes.push_back(At(stream, "index").ToInt64(-1));
    pids.push_back(std::stoll(Text(stream, "id"), nullptr, 16));
    // A stream with no known rate, such as one where ffprobe leaves the key out, adds 0.
    bitRate += At(stream, "bit_rate").ToInt64(0);
  }
  EXPECT_EQ(Numbers(NodeAt(ours, "av_stream_indexes")), indexes) << where;
  EXPECT_EQ(Numbers(NodeAt(ours, "av_stream_pids")), pids) << where;
  // Our node has no bit_rate when no stream knows its rate, so a sum of 0 would have nothing to be
  // compared with. The clip must therefore give at least one rate.
  ASSERT_GT(bitRate, 0) << where;
  EXPECT_EQ(At(ours, "bit_rate").ToInt64(-1), bitRate) << where;
}

TEST(AvDescribe, FormatContextOfTwoProgramsMatchesFfprobe) {
  const std::string path = TwoProgramStream();
  ASSERT_FALSE(path.empty());
  const auto probe = FfprobeOf(path);
  ASSERT_TRUE(probe);
  // Opened with the same option as ffprobe uses; otherwise the two sides could differ in the
  // programs found before any describing code runs.
  const AVFormatInputPtr input = ProbeLikeOpen(path);
  ASSERT_TRUE(input);
  const std::shared_ptr<INode> ours = FormatContextToNode(input.get());
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->NameGet(), "av_context");

  EXPECT_EQ(Text(ours, "av_open_url"), Text(probe, "format::filename"));
  EXPECT_EQ(Text(ours, "direction"), "in");
  EXPECT_EQ(Text(ours, "av_format_name"), Text(probe, "format::format_name"));
  EXPECT_EQ(Text(ours, "format_desc"), Text(probe, "format::format_long_name"));
  EXPECT_FALSE(Has(ours, "mime_type"));
  // Pins the real number, so that the comparison with ffprobe on the next line cannot pass with
  // both sides short of a stream.
  EXPECT_EQ(At(ours, "nb_streams").ToInt64(-1), 5);
  EXPECT_EQ(At(ours, "nb_streams").ToInt64(-1), At(probe, "format::nb_streams").ToInt64(-2));
  EXPECT_EQ(At(ours, "nb_programs").ToInt64(-1), At(probe, "format::nb_programs").ToInt64(-2));
  EXPECT_EQ(At(ours, "bit_rate").ToInt64(-1), At(probe, "format::bit_rate").ToInt64(-2));
  // Container times are in seconds here. ffprobe prints them with six decimals, which is why a
  // tolerance of one microsecond is allowed.
  EXPECT_NEAR(At(ours, "start_time").ToDouble(-1), At(probe, "format::start_time").ToDouble(-2), 1e-6);
  EXPECT_NEAR(At(ours, "duration").ToDouble(-1), At(probe, "format::duration").ToDouble(-2), 1e-6);

  const auto streams = NodeAt(probe, "streams");
  ASSERT_TRUE(streams);
  // The counts must agree first, since the loop runs over ffprobe's streams and would not notice
  // surplus ones of ours.
  ASSERT_EQ(NodeAt(ours, "av_streams")->ValuesCount(), streams->ValuesCount());
  for (uint64_t i = 0; i < streams->ValuesCount(); ++i)
    ExpectStream(NodeChildConstAt(streams, NvKey(i)), NodeAt(ours, "av_streams[" + std::to_string(i) + "]"));
  // What the clip was made with, so the comparison covers what matters.
  EXPECT_EQ(Text(ours, "av_streams[0]::av_codec_parameters::format"), "yuv420p");
  // 2 is top field first, the result of the interlacing flags and "-top:v:0 1" given to the
  // encoder.
  EXPECT_EQ(At(ours, "av_streams[0]::av_codec_parameters::field_order").ToInt64(-1), 2);
  EXPECT_EQ(Text(ours, "av_streams[2]::av_media_type"), "Subtitle");
  EXPECT_EQ(Text(ours, "av_streams[3]::r_frame_rate"), "30000/1001");
  EXPECT_EQ(Text(ours, "av_streams[4]::av_codec_parameters::channel_layout"), "5.1");

  const auto programs = NodeAt(probe, "programs");
  ASSERT_TRUE(programs);
  ASSERT_EQ(programs->ValuesCount(), 2u);
  ASSERT_EQ(NodeAt(ours, "av_programs")->ValuesCount(), 2u);
  for (uint64_t i = 0; i < 2; ++i)
    ExpectProgram(NodeChildConstAt(programs, NvKey(i)), NodeAt(ours, "av_programs[" + std::to_string(i) + "]"));

  // Written again into the same node: the lists are rebuilt, not grown.
  for (const char* stale : {"av_streams[6]", "av_programs[5]"}) {
    NvKeyPath path = NvKeyPath::FromText(stale);
    // Index 6 lies beyond the last real stream, 4, and index 5 beyond the last program, 1. A
    // writer that merely overwrote existing entries would leave these behind, and the comparison
    // with a fresh node below would fail.
    NodeValueSetAtPath(ours, path, NvValue(1));
  }
  EXPECT_EQ(FormatContextToNode(input.get(), ours), ours);
  EXPECT_EQ(NodeCompare(ours, FormatContextToNode(input.get())), 0);
}

TEST(AvDescribe, StreamParametersAddTheGuessedRateAndCodecContextsTheirTimeBase) {
  const std::string path = TwoProgramStream();
  ASSERT_FALSE(path.empty());
  const AVFormatInputPtr input = test::InputOpen(path);
  ASSERT_TRUE(input);
  // Stream 3 is the H.264 one at 30000/1001. Its time base is the 90 kHz clock of transport
  // streams, so the frame rate has to be reported apart from it.
  const auto params = StreamParametersToNode(input.get(), 3);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->NameGet(), "av_codec_parameters");
  EXPECT_EQ(Text(params, "av_codec_name"), "h264");
  EXPECT_EQ(Text(params, "time_base"), "1/90000");
  EXPECT_EQ(Text(params, "frame_rate"), "30000/1001");
  const std::shared_ptr<INode> given = NodeFactoryCreate(1);
  // The clip has streams 0 to 4, so 5 is the first index out of range. An invalid index returns
  // the node passed in, which is null when none was given.
  EXPECT_EQ(StreamParametersToNode(input.get(), 5, given), given);
  EXPECT_EQ(StreamParametersToNode(input.get(), -1, nullptr), nullptr);

  // Allocated without a codec, so every field the description reads has to be set by hand or keeps
  // FFmpeg's default, like the time base 0/1 that is still written.
  AVCodecContextPtr context(avcodec_alloc_context3(nullptr));
  context->codec_type = AVMEDIA_TYPE_AUDIO;
  context->codec_id = AV_CODEC_ID_PCM_U8;
  context->sample_fmt = AV_SAMPLE_FMT_U8;
  context->sample_rate = 8000;
  av_channel_layout_default(&context->ch_layout, 1);
  const auto audio = CodecContextToNode(context.get());
  ASSERT_TRUE(audio);
  EXPECT_EQ(Text(audio, "time_base"), "0/1");
  EXPECT_EQ(Text(audio, "format"), "u8");  // number 0 is written too
  EXPECT_EQ(Text(audio, "channel_layout"), "mono");
  EXPECT_EQ(CodecContextToNode(nullptr, given), given);
}

// ---- options ----

// ffmpeg's own listing of an FFmpeg class's options ("ffmpeg -h"): per option its type, flag
// letters, help, range and default, and the named constants listed under it.
struct ListedOption {
  std::string type;
  std::string flags;
  std::string help;
  // Kept as text because the listing may use names such as INT_MAX. An empty minimum means that no
  // range was printed.
  std::string rangeMin, rangeMax;
  // Has no value when the listing shows no default, which differs from a default that is an empty
  // quoted text.
  std::optional<std::string> defaultText;
  std::map<std::string, std::string> constants;  // name -> help
  // The number printed for each constant, by name. ListedNumber needs it when a default or limit
  // is printed as a constant's name.
  std::map<std::string, std::string> constantValues;
};

// Splits a trailing " (<word> ...)" off the text.
std::optional<std::string> TakeTail(std::string& text, const std::string& word) {
  // Searches from the end, so an equal phrase earlier in the help stays untouched.
  const size_t at = text.rfind(" (" + word + " ");
  // The first test must come first: it also covers empty text, on which back() would be undefined.
  if (at == std::string::npos || text.back() != ')') return std::nullopt;
  // The 3 skips the space, the bracket and the space after the word; the 4 also drops the closing
  // bracket. For "x (default 23)" the match is at 1, so the tail starts at 1 + 7 + 3 = 11 and has
  // 14 - 1 - 7 - 4 = 2 characters: "23".
  std::string tail = text.substr(at + word.size() + 3, text.size() - at - word.size() - 4);
  text.resize(at);
  return tail;
}

// Reads the listing line by line. Nothing counts until a line equals the section title; after
// that, two spaces and a dash start an option, five spaces give a constant of the option before
// it, and the first line without indentation ends the section.
std::map<std::string, ListedOption> ListedOptions(const std::string& help, const std::string& section) {
  std::map<std::string, ListedOption> options;
  std::istringstream lines(help);
  std::string line;
  bool inSection = false;
  ListedOption* current = nullptr;
  while (std::getline(lines, line)) {
    if (line == section) {
      inSection = true;
      continue;
    }
    if (!inSection) continue;
    if (line.rfind("  -", 0) == 0) {
      std::istringstream words(line);
      std::string name, type, flags;
      words >> name >> type >> flags;
      std::string rest;
      std::getline(words, rest);
      // Drops the leading dash of the name. The pointer stays valid while more options are added,
      // because a std::map does not move its elements.
      current = &options[name.substr(1)];
      // Strips the angle brackets: "<int>" becomes "int".
      current->type = type.substr(1, type.size() - 2);
      current->flags = flags;
      // The default stands last on the line and must be cut off before the range. Taken the other
      // way round, the range would run up to the final bracket and swallow the default.
      current->defaultText = TakeTail(rest, "default");
      if (auto range = TakeTail(rest, "from")) {
        const size_t to = range->find(" to ");
        // "-1 to 51" splits into "-1" and "51"; the 4 is the length of " to ".
        current->rangeMin = range->substr(0, to);
        current->rangeMax = range->substr(to + 4);
      }
      // getline leaves the space that followed the flags, so the first character is skipped unless
      // there is no help at all.
      current->help = rest.empty() ? rest : rest.substr(1);
    } else if (line.rfind("     ", 0) == 0 && current) {
      std::istringstream words(line);
      std::string name, value, flags, rest;
      // Constants have a value where options have a type in brackets, so the same words are read
      // with another meaning.
      words >> name >> value >> flags;
      std::getline(words, rest);
      current->constants[name] = rest.empty() ? rest : rest.substr(rest.find_first_not_of(' '));
      current->constantValues[name] = value;
    } else if (!line.empty() && line[0] != ' ') {
      break;
    }
  }
  return options;
}

double ListedNumber(const std::string& text, const ListedOption& option) {
  // Names of limits are tried first, then the option's own constants, then plain digits. Text that
  // is none of these makes stod throw. The 64-bit limits are rounded to double, like the range
  // ends they are compared with.
  static const std::map<std::string, double> names = {
      {"INT_MAX", INT_MAX}, {"INT_MIN", INT_MIN},  {"FLT_MAX", FLT_MAX},       {"-FLT_MAX", -FLT_MAX},
      {"DBL_MAX", DBL_MAX}, {"-DBL_MAX", -DBL_MAX}, {"I64_MAX", 9223372036854775807.0},
      {"I64_MIN", -9223372036854775808.0}, {"UINT32_MAX", UINT32_MAX}};
  if (auto it = names.find(text); it != names.end()) return it->second;
  if (auto it = option.constantValues.find(text); it != option.constantValues.end()) return std::stod(it->second);
  return std::stod(text);
}

// What ffmpeg lists as the default, as our value (with the object given, zero defaults are empty).
NvValue ListedDefault(const ListedOption& option) {
  if (!option.defaultText) return {};
  const std::string& text = *option.defaultText;
  // The listing puts string defaults in quotes, and these are not part of the value.
  if (option.type == "string") return NvValue::FromString(text.substr(1, text.size() - 2));
  // A false default counts as zero and is therefore empty. Anything but "true" and "false", such
  // as "auto" for -1, turns into false as a real value.
  if (option.type == "boolean") return text == "false" ? NvValue() : NvValue(text == "true");
  const double number = ListedNumber(text, option);
  // Zero is tested before the type is chosen, so integer and floating options lose a zero default
  // alike.
  if (number == 0) return {};
  if (option.type == "float" || option.type == "double") return NvValue(number);
  return NvValue(static_cast<int64_t>(number));
}

TEST(AvDescribe, Libx264OptionsMatchFfmpegsListing) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  ASSERT_TRUE(codec && codec->priv_class);
  std::string help;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -hide_banner -h encoder=libx264", &help));
  const std::map<std::string, ListedOption> listed = ListedOptions(help, "libx264 AVOptions:");
  // Guards the loops below: if the layout of the listing changed and nothing was parsed, they
  // would run zero times and prove nothing.
  ASSERT_GT(listed.size(), 40u);

  // Passes the address of the class pointer, which FFmpeg's option functions accept in place of an
  // object. No encoder has to be opened for this.
  const std::shared_ptr<const INode> ours = OptionsToNode(&codec->priv_class, 0);
  ASSERT_TRUE(ours);
  // Every option FFmpeg walks has its entry; the only others hold named values of a unit.
  std::set<std::string> walked;
  // Named constants sit in the same table as the options, so they are left out here; they are
  // checked under their unit further down.
  for (const AVOption* o = av_opt_next(&codec->priv_class, nullptr); o; o = av_opt_next(&codec->priv_class, o))
    if (o->type != AV_OPT_TYPE_CONST) walked.insert(o->name);
  std::set<std::string> names;
  for (const auto& [name, option] : listed) names.insert(name);
  EXPECT_EQ(walked, names);
  ours->ValuesForEachConst([&](const NvKey& key, const INode::Timed& timed) {
    const auto entry = timed.value.ToConstNode();
    // An entry that is no option must be a holder of values, like "aq_mode", whose constants
    // belong to the option "aq-mode".
    EXPECT_TRUE(entry && (walked.contains(std::string(*key.Name())) || Text(entry, "option_type") == "VALUES"))
        << *key.Name();
    return false;
  });

  const std::map<std::string, std::string> types = {
      {"string", "STRING"}, {"boolean", "BOOL"}, {"float", "FLOAT"},   {"int", "INT"},   {"int64", "INT64"},
      {"double", "DOUBLE"}, {"flags", "FLAGS"},  {"dictionary", "DICT"}, {"rational", "RATIONAL"}};
  const std::pair<char, const char*> flagLetters[] = {
      {'E', "ENCODING"}, {'D', "DECODING"}, {'F', "FILTERING"}, {'V', "VIDEO"},   {'A', "AUDIO"},     {'S', "SUBTITLE"},
      {'X', "EXPORT"},   {'R', "READONLY"}, {'B', "BSF"},       {'T', "RUNTIME"}, {'P', "DEPRECATED"}};
  for (const auto& [name, option] : listed) {
    const auto entry = NodeChildConstAt(ours, NvKey::FromString(name));
    ASSERT_TRUE(entry) << name;
    EXPECT_EQ(entry->NameGet(), name);
    EXPECT_EQ(Text(entry, "description"), option.help) << name;
    ASSERT_TRUE(types.contains(option.type)) << name << ' ' << option.type;
    // An entry has its own VALUES when the unit bears the option's name. Its type then reads
    // "VALUES", except for flags options, which keep theirs.
    const bool ownValues = Has(entry, "VALUES");
    const bool listsValues = ownValues && option.type != "flags";
    EXPECT_EQ(Text(entry, "option_type"), listsValues ? "VALUES" : types.at(option.type)) << name;

    const NvValue expected = ListedDefault(option);
    const NvValue value = At(entry, "default");
    // The kind is compared on its own first, so an absent default cannot pass for zero, nor an
    // integer for a double.
    EXPECT_EQ(value.KindGet(), expected.KindGet()) << name;
    // The listed number went through decimal printing and may have lost digits, hence the float
    // tolerance. The fallbacks 0 and 1 differ so that two failed conversions do not match.
    if (expected.KindGet() == NvValue::Kind::kDouble) EXPECT_FLOAT_EQ(value.ToDouble(0), expected.ToDouble(1)) << name;
    else EXPECT_TRUE(NvValue::Equals(value, expected)) << name << ' ' << option.defaultText.value_or("-");

    std::vector<std::string> flags;
    for (const auto& [letter, flagName] : flagLetters)
      if (option.flags.find(letter) != std::string::npos) flags.push_back(flagName);
    // Turns {ENCODING, VIDEO, AUDIO} into {VIDEO, AUDIO, ENCODING}, the order in which the node
    // lists them. An empty list must be skipped, as begin() + 1 would point past its end.
    if (!flags.empty()) std::rotate(flags.begin(), flags.begin() + 1, flags.end());  // the first written ends last
    EXPECT_EQ(Texts(NodeAt(entry, "FLAGS")), flags) << name;

    const auto ranges = NodeAt(entry, "ranges");
    ASSERT_TRUE(ranges) << name;
    // Options without a listed range still have the ranges node, but it is empty.
    if (option.rangeMin.empty()) {
      EXPECT_EQ(ranges->ValuesCount(), 0u) << name;
    } else {
      ASSERT_EQ(ranges->ValuesCount(), 1u) << name;
      EXPECT_DOUBLE_EQ(At(ranges, "[0][0]").ToDouble(0), ListedNumber(option.rangeMin, option)) << name;
      EXPECT_DOUBLE_EQ(At(ranges, "[0][1]").ToDouble(0), ListedNumber(option.rangeMax, option)) << name;
    }

    // The constants listed under the option are the named values of its own entry or of its unit's.
    for (const auto& [constant, constantHelp] : option.constants) {
      bool found = false;
      // All entries are searched, because the constants may stand under a unit whose name differs
      // from the option's.
      ours->ValuesForEachConst([&](const NvKey&, const INode::Timed& timed) {
        const auto values = NodeAt(timed.value.ToConstNode(), "VALUES");
        // A constant without help still has a value, the empty text, so HasValue tells it from one
        // that is not there.
        if (!values || !values->ValueGetConst(NvKey(constant)).value.HasValue()) return false;
        found = true;
        EXPECT_EQ(values->ValueGetConst(NvKey(constant)).value.StringView(), constantHelp) << name << ' ' << constant;
        return true;
      });
      EXPECT_TRUE(found) << name << ' ' << constant;
    }
  }
  // Units apart from their option, and a unit that is the option's own name.
  EXPECT_EQ(Text(ours, "aq_mode::option_type"), "VALUES");
  EXPECT_EQ(Text(ours, "aq_mode::VALUES::variance"), "Variance AQ (complexity mask)");
  EXPECT_EQ(Text(ours, "[aq-mode]::option_type"), "INT");
  EXPECT_EQ(Text(ours, "coder::option_type"), "VALUES");
  // Option and unit share the name "coder", so one entry has to hold both the values and the
  // option's own default.
  EXPECT_EQ(At(ours, "coder::default").ToInt64(0), -1);

  // Only the options holding every required bit.
  const auto decoding = OptionsToNode(&codec->priv_class, AV_OPT_FLAG_DECODING_PARAM);
  ASSERT_TRUE(decoding);
  // No libx264 option has the decoding bit, so the result is an empty map. That differs from the
  // null returned when there is no class at all.
  EXPECT_TRUE(decoding->ValuesEmpty());
  EXPECT_EQ(OptionsToNode(&codec->priv_class, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM)->ValuesCount(),
            ours->ValuesCount());
  EXPECT_EQ(OptionsToNode(nullptr, 0), nullptr);
}

// A class of our own: the shapes FFmpeg's tables use, each once.
constexpr int kE = AV_OPT_FLAG_ENCODING_PARAM;
// The entry with the null name ends the table, as FFmpeg's walk requires, so new rows go above it.
// All offsets are 0 because the tests read just the table, with no real object behind it.
const AVOption kTestOptions[] = {
    {"level", "first of the name", 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 10, kE, nullptr},
    {"level", "second of the name", 0, AV_OPT_TYPE_INT, {.i64 = 3}, 0, 20, kE, nullptr},
    {"mask", "bits", 0, AV_OPT_TYPE_FLAGS, {.i64 = 5}, 0, INT_MAX, kE | AV_OPT_FLAG_VIDEO_PARAM, "mask"},
    {"one", "bit one", 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, kE, "mask"},
    {"four", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 4}, 0, 0, kE, "mask"},
    {"color_primaries", "primaries", 0, AV_OPT_TYPE_INT, {.i64 = 2}, 0, 22, kE, "color_primaries_type"},
    {"bt709", "BT.709", 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, kE, "color_primaries_type"},
    {"color_trc_type", "an entry named as a unit", 0, AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, kE, nullptr},
    {"linear", "linear", 0, AV_OPT_TYPE_CONST, {.i64 = 8}, 0, 0, kE, "color_trc_type"},
    {"loose", "a constant of no unit", 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, kE, nullptr},
    {"old", "deprecated", 0, AV_OPT_TYPE_INT, {.i64 = 1}, 0, 1, kE | AV_OPT_FLAG_DEPRECATED, nullptr},
    {"gain", "a double", 0, AV_OPT_TYPE_DOUBLE, {.dbl = 0.5}, -2, 2, kE | AV_OPT_FLAG_AUDIO_PARAM, nullptr},
    {"auto", "a tri-state", 0, AV_OPT_TYPE_BOOL, {.i64 = -1}, -1, 1, kE, nullptr},
    {"pixels", "", 0, AV_OPT_TYPE_PIXEL_FMT, {.i64 = AV_PIX_FMT_NV12}, -1, INT_MAX, kE, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};
AVClass TestClass() {
  // The braces zero the whole structure, so every callback not set below is null.
  AVClass testClass{};
  testClass.class_name = "describe_test";
  testClass.item_name = av_default_item_name;
  testClass.option = kTestOptions;
  testClass.version = LIBAVUTIL_VERSION_INT;
  return testClass;
}
const AVClass kTestClass = TestClass();
// FFmpeg's fake object: the address of a class pointer.
const AVClass* kTestObject = &kTestClass;

// Finds the first option of that name, so "level" gives the one with default 0. The flag tells
// FFmpeg that there is a class pointer and no object after it. With a null unit, constants such as
// "one" are not found.
const AVOption* TestOption(const char* name) {
  return av_opt_find(&kTestObject, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

TEST(AvDescribe, OptionTablesShapesAndTheUnitRule) {
  const auto ours = OptionsToNode(&kTestObject, 0);
  ASSERT_TRUE(ours);
  struct Case {
    const char* path;
    std::string text;  // empty: absent
  } cases[] = {
      {"level::description", "first of the name"},
      {"mask::option_type", "FLAGS"},
      {"mask::default", "0x00000005"},
      {"mask::VALUES::one", "bit one"},
      {"color_primaries::option_type", "VALUES"},
      {"color_primaries::VALUES::bt709", "BT.709"},
      {"color_trc_type::VALUES::linear", "linear"},
      {"color_trc_type::option_type", "VALUES"},
      {"gain::option_type", "DOUBLE"},
      {"auto::option_type", "BOOL"},
      {"pixels::default", "nv12"},
      {"pixels::description", ""},
      {"color_trc", ""},
      {"loose", ""},
      {"old", ""},
  };
  for (const Case& c : cases) {
    // The constant "bt709" of the unit "color_primaries_type" is expected under the entry
    // "color_primaries". "linear" stays under "color_trc_type", as an entry of exactly that name
    // exists, and no "color_trc" appears. A constant without a unit and a deprecated option leave
    // no entry.
    const NvValue value = At(ours, c.path);
    if (c.text.empty()) EXPECT_FALSE(value.HasValue()) << c.path;
    else EXPECT_EQ(value.StringView(), c.text) << c.path;
  }
  EXPECT_EQ(At(ours, "mask::VALUES::four").KindGet(), NvValue::Kind::kString);  // no help: the empty text
  EXPECT_EQ(ours->ValuesCount(), 7u);  // level, mask, color_primaries, color_trc_type, gain, auto, pixels
  EXPECT_FALSE(Has(ours, "level::default"));  // 0 with an object: skipped
  // The upper end is 10, from the first "level"; 20 would mean that the second one had replaced
  // it.
  EXPECT_DOUBLE_EQ(At(ours, "level::ranges[0][1]").ToDouble(0), 10);
  EXPECT_EQ(Texts(NodeAt(ours, "gain::FLAGS")), (std::vector<std::string>{"AUDIO", "ENCODING"}));
  EXPECT_DOUBLE_EQ(At(ours, "gain::ranges[0][0]").ToDouble(0), -2);
  EXPECT_EQ(NodeAt(ours, "auto::ranges")->ValuesCount(), 0u);  // no ranges for this type
  // The default of -1 is not zero and so is not skipped, but as a boolean it reads false. The
  // fallback of true would expose an unreadable value.
  EXPECT_EQ(At(ours, "auto::default").KindGet(), NvValue::Kind::kBool);
  EXPECT_FALSE(At(ours, "auto::default").ToBool(true));

  // A flags option whose constants came first is "FLAG_VALUES".
  const std::shared_ptr<INode> listedFirst = NodeFactoryCreate(1);
  // Imitates an entry made earlier by the constants of a unit, before the option itself is
  // reached.
  listedFirst->ValueSet(NvKey("option_type"), NvValue::FromString("VALUES"));
  EXPECT_EQ(OptionToNode(TestOption("mask"), &kTestObject, listedFirst), listedFirst);
  EXPECT_EQ(Text(listedFirst, "option_type"), "FLAG_VALUES");
  listedFirst->ValueSet(NvKey("option_type"), NvValue::FromString("VALUES"));
  OptionToNode(TestOption("gain"), &kTestObject, listedFirst);
  // "gain" is not a flags option, so the type found in the node stays "VALUES" and is not replaced
  // by "DOUBLE".
  EXPECT_EQ(Text(listedFirst, "option_type"), "VALUES");

  // Without an object: the name, the description and the default, zero defaults kept.
  const auto alone = OptionToNode(TestOption("level"), nullptr);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->NameGet(), "level");
  // The two values are the description and the default; type, flags and ranges need the object.
  EXPECT_EQ(alone->ValuesCount(), 2u);
  EXPECT_EQ(At(alone, "default").KindGet(), NvValue::Kind::kInt64);
  EXPECT_EQ(At(alone, "default").ToInt64(-1), 0);
  EXPECT_EQ(OptionToNode(TestOption("old"), &kTestObject), nullptr);
  EXPECT_EQ(OptionToNode(nullptr, &kTestObject), nullptr);
}

TEST(AvDescribe, OptionDefaultsByType) {
  // One zeroed option is reused for every case; the calls below differ just in its type and
  // default.
  AVOption option{};
  struct Case {
    AVOptionType type;
    int64_t integer;
    bool skipZero;
    NvValue expected;
  } cases[] = {
      {AV_OPT_TYPE_INT, 0, true, NvValue()},
      {AV_OPT_TYPE_INT, 0, false, NvValue(0)},
      {AV_OPT_TYPE_DURATION, 40000, true, NvValue(40000)},
      {AV_OPT_TYPE_BOOL, -1, true, NvValue(false)},
      {AV_OPT_TYPE_BOOL, 1, true, NvValue(true)},
      {AV_OPT_TYPE_FLAGS, 5, true, NvValue::FromString("0x00000005")},
      {AV_OPT_TYPE_FLAGS, 0, false, NvValue::FromString("0x00000000")},
      {AV_OPT_TYPE_PIXEL_FMT, AV_PIX_FMT_YUV420P, false, NvValue::FromString("yuv420p")},
      {AV_OPT_TYPE_PIXEL_FMT, -1, false, NvValue()},
      {AV_OPT_TYPE_SAMPLE_FMT, AV_SAMPLE_FMT_S16, true, NvValue::FromString("s16")},
      {AV_OPT_TYPE_SAMPLE_FMT, 99, true, NvValue()},
      {AV_OPT_TYPE_BINARY, 7, true, NvValue()},
      {static_cast<AVOptionType>(20), 7, false, NvValue()},
  };
  for (const Case& c : cases) {
    option.type = c.type;
    // default_val is a union, so the member written must suit the type set just before. Rationals
    // below use dbl and image sizes use str, over the same storage.
    option.default_val.i64 = c.integer;
    const NvValue value = OptionDefaultToValue(&option, c.skipZero);
    // Cases worth knowing: a zero flags default that is kept reads "0x00000000", yuv420p is named
    // although its number is 0, and format numbers without a name, such as -1 or 99, give no
    // value.
    EXPECT_EQ(value.KindGet(), c.expected.KindGet()) << c.type << ' ' << c.integer;
    EXPECT_TRUE(NvValue::Equals(value, c.expected)) << c.type << ' ' << c.integer;
  }
  option.type = AV_OPT_TYPE_RATIONAL;
  option.default_val.dbl = 0.25;
  EXPECT_DOUBLE_EQ(OptionDefaultToValue(&option, true).ToDouble(0), 0.25);
  const char* texts[] = {"1280x720", "", nullptr};
  for (const char* text : texts) {
    option.type = AV_OPT_TYPE_IMAGE_SIZE;
    option.default_val.str = text;
    const NvValue value = OptionDefaultToValue(&option, false);
    EXPECT_EQ(value.StringView(), text ? text : "");
    // Empty and null texts both give a value without content, even though zero defaults are kept
    // in this call.
    EXPECT_EQ(value.HasValue(), text && *text);
  }
  EXPECT_FALSE(OptionDefaultToValue(nullptr, false).HasValue());
}

TEST(AvDescribe, FlagNamesAndFormatListsInTheirOrder) {
  // Without any flag no list is made: the null node comes back, not a new empty one.
  EXPECT_EQ(OptionFlagsToNode(nullptr, 0), nullptr);
  struct Case {
    int flags;
    std::vector<std::string> names;
  } cases[] = {
      {AV_OPT_FLAG_ENCODING_PARAM, {"ENCODING"}},
      {AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM, {"VIDEO", "AUDIO", "ENCODING"}},
      {AV_OPT_FLAG_CHILD_CONSTS | AV_OPT_FLAG_FILTERING_PARAM | AV_OPT_FLAG_RUNTIME_PARAM | 0x4,
       {"RUNTIME", "CHILD_CONSTS", "FILTERING"}},  // 0x4 has no name
  };
  for (const Case& c : cases) {
    const auto node = OptionFlagsToNode(nullptr, c.flags);
    ASSERT_TRUE(node) << c.flags;
    EXPECT_EQ(node->NameGet(), "FLAGS");
    EXPECT_EQ(Texts(node), c.names) << c.flags;
  }

  // A list that holds nothing but the terminator gives null, like a list with no names to write.
  const AVPixelFormat none[] = {AV_PIX_FMT_NONE};
  EXPECT_EQ(PixelFormatsToNode(none), nullptr);
  // AV_PIX_FMT_NB has no name. It is passed over without ending the list, which the uyvy422 after
  // it proves; AV_PIX_FMT_NONE alone ends it.
  const AVPixelFormat pixels[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_NB,
                                  AV_PIX_FMT_UYVY422, AV_PIX_FMT_NONE};
  const auto pixelNode = PixelFormatsToNode(pixels);
  ASSERT_TRUE(pixelNode);
  EXPECT_EQ(pixelNode->NameGet(), "av_pixel_formats");
  // The first name written ends last.
  EXPECT_EQ(Texts(pixelNode), (std::vector<std::string>{"nv12", "uyvy422", "yuv420p"}));
  const AVSampleFormat samples[] = {AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_NB,
                                    AV_SAMPLE_FMT_NONE};
  const auto sampleNode = SampleFormatsToNode(samples);
  ASSERT_TRUE(sampleNode);
  EXPECT_EQ(sampleNode->NameGet(), "av_sample_formats");
  EXPECT_EQ(Texts(sampleNode), (std::vector<std::string>{"fltp", "u8"}));
  // Type 2 creates an array and type 1 a map, as the other uses here show. An array can take the
  // names directly, so it is filled and returned.
  const std::shared_ptr<INode> given = NodeFactoryCreate(2);
  EXPECT_EQ(PixelFormatsToNode(nullptr, given), given);
  EXPECT_EQ(SampleFormatsToNode(samples, given), given);
  EXPECT_EQ(Texts(given), (std::vector<std::string>{"fltp", "u8"}));
}

TEST(AvDescribe, ParametersStreamsProgramsAndContextsAtTheirEdges) {
  AVCodecParamsPtr video(avcodec_parameters_alloc());
  video->codec_type = AVMEDIA_TYPE_VIDEO;
  video->codec_id = AV_CODEC_ID_MPEG4;
  video->codec_tag = AV_CODEC_ID_MPEG4;  // equal to the id: left out
  video->format = AV_PIX_FMT_YUV420P;
  // A zero denominator makes this no valid ratio, so the key is expected to be absent.
  video->sample_aspect_ratio = {4, 0};
  video->color_primaries = AVCOL_PRI_BT709;
  video->color_space = AVCOL_SPC_UNSPECIFIED;
  const auto videoNode = CodecParametersToNode(video.get());
  ASSERT_TRUE(videoNode);
  EXPECT_EQ(Text(videoNode, "codec_type"), "Video");
  EXPECT_EQ(Text(videoNode, "format"), "yuv420p");
  EXPECT_FALSE(Has(videoNode, "codec_tag"));
  EXPECT_FALSE(Has(videoNode, "sample_aspect_ratio"));
  EXPECT_FALSE(Has(videoNode, "width"));
  EXPECT_EQ(Text(videoNode, "color_primaries"), "BT709");
  // An unspecified colour space is still written, by its name, unlike the zero width, which is
  // left out.
  EXPECT_EQ(Text(videoNode, "color_space"), "UNSPECIFIED");
  video->codec_tag = 0;
  // The same structure is used again as an attachment: a type other than the common ones is
  // described as "Data", and the pixel format still set in it must not show.
  video->codec_type = AVMEDIA_TYPE_ATTACHMENT;
  const std::shared_ptr<INode> array = NodeFactoryCreate(2);
  const auto other = CodecParametersToNode(video.get(), array);  // not a map: a new node
  ASSERT_TRUE(other && other != array);
  EXPECT_EQ(Text(other, "codec_type"), "Data");
  EXPECT_FALSE(Has(other, "format"));  // media keys only for audio and video
  // With nothing to describe the given node comes back as it is, even an array that could not have
  // held the result.
  EXPECT_EQ(CodecParametersToNode(nullptr, array), array);

  // An output context made here: stream ids 0 and unset times.
  auto [output, code] = OutputContextAlloc(av_guess_format("mpegts", nullptr, nullptr), "edges.ts");
  ASSERT_TRUE(output);
  AVStream* first = avformat_new_stream(output.get(), nullptr);
  AVStream* second = avformat_new_stream(output.get(), nullptr);
  ASSERT_TRUE(first && second);
  // Even this unusable time base is written as it stands, as "0/0".
  first->time_base = {0, 0};
  // Only the second stream gets an id. The first keeps 0, so it has no pid key, and the program
  // lists both indexes but just one pid.
  second->id = 0x1FF;
  second->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  second->codecpar->format = AV_SAMPLE_FMT_U8;
  av_dict_set(&second->metadata, "language", "eng", 0);
  AVProgram* program = av_new_program(output.get(), 3);
  ASSERT_TRUE(program);
  av_program_add_stream_index(output.get(), 3, 0);
  av_program_add_stream_index(output.get(), 3, 1);
  // An unset start leaves the key out of the container's node, while a stream's unset start is
  // written as the raw AV_NOPTS_VALUE.
  output->start_time = AV_NOPTS_VALUE;
  // In AV_TIME_BASE units, millionths of a second, so the node shows 2.5.
  output->duration = 2500000;

  const auto context = FormatContextToNode(output.get());
  ASSERT_TRUE(context);
  EXPECT_EQ(Text(context, "direction"), "out");
  EXPECT_EQ(Text(context, "av_format_name"), "mpegts");
  EXPECT_EQ(Text(context, "mime_type"), "video/MP2T");
  EXPECT_EQ(Text(context, "av_open_url"), "edges.ts");
  EXPECT_FALSE(Has(context, "start_time"));
  EXPECT_DOUBLE_EQ(At(context, "duration").ToDouble(0), 2.5);
  EXPECT_FALSE(Has(context, "bit_rate"));
  EXPECT_EQ(Text(context, "av_streams[0]::time_base"), "0/0");
  EXPECT_FALSE(Has(context, "av_streams[0]::av_stream_pid"));
  EXPECT_EQ(At(context, "av_streams[0]::start_time").ToInt64(0), AV_NOPTS_VALUE);
  EXPECT_EQ(Text(context, "av_streams[1]::av_codec_parameters::format"), "u8");
  EXPECT_EQ(Text(context, "av_streams[1]::av_metadata::language"), "eng");
  EXPECT_EQ(At(context, "av_programs[0]::nb_streams").ToInt64(0), 2);
  EXPECT_EQ(Numbers(NodeAt(context, "av_programs[0]::av_stream_indexes")), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(Numbers(NodeAt(context, "av_programs[0]::av_stream_pids")), (std::vector<int64_t>{0x1FF}));
  EXPECT_FALSE(Has(context, "av_programs[0]::bit_rate"));  // no stream knows its rate
  EXPECT_FALSE(Has(context, "av_metadata"));

  const std::shared_ptr<INode> given = NodeFactoryCreate(1);
  EXPECT_EQ(FormatContextToNode(nullptr, given), given);
  EXPECT_EQ(StreamToNode(nullptr, given), given);
  EXPECT_EQ(ProgramToNode(nullptr, nullptr, given), given);
  const auto alone = StreamToNode(second);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->NameGet(), "av_stream");
  // A program can be described without its container, in which case the streams behind its indexes
  // cannot be looked up.
  EXPECT_EQ(ProgramToNode(program, nullptr)->NameGet(), "av_program");

  // Dictionaries: a null one leaves the given node as it is (FFmpeg frees one whose last entry goes).
  EXPECT_EQ(DictToNode(nullptr, given), given);
  EXPECT_TRUE(given->ValuesEmpty());
  EXPECT_EQ(DictToNode(nullptr), nullptr);
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "b", "2", 0);
  av_dict_set(&raw, "a", "1", 0);
  // av_dict_set may reallocate the dictionary and change the raw pointer, so ownership passes to
  // the smart pointer after the last entry is added.
  AVDictionaryPtr dictionary(raw);
  EXPECT_EQ(DictToNode(dictionary.get(), array)->NameGet(), "");  // not a map: a new node
  EXPECT_EQ(DictToNode(dictionary.get(), given), given);
  EXPECT_EQ(Text(given, "a"), "1");
  // Exactly the two entries: the map was empty until now, since the null dictionary above added
  // nothing to it.
  EXPECT_EQ(given->ValuesCount(), 2u);
}

}  // namespace
}  // namespace nvkit::av_lib

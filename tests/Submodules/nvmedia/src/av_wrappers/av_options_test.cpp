/*
 * Exercises the helpers that turn JSON nodes into FFmpeg dictionaries and lists, collect option
 * names, and wrap single FFmpeg calls for codecs, packets and containers. Input is JSON text
 * parsed by a local helper, and dictionaries are copied into maps so that they can be compared
 * whole. Unknown names, null pointers and bad sizes are expected to give empty results, null
 * pointers or error codes.
 */
#include "src/av_wrappers/av_options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "nvkit/node/NodeJson.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

namespace nvkit::av_lib {
namespace {

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After bad text the
// test therefore carries on with whatever node came back.
std::shared_ptr<const INode> Json(const char* text) {
  NodeJsonRes parsed = NodeFromJson(text);
  EXPECT_EQ(parsed.status, 0) << text;
  return parsed.node;
}

// The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last one found
// moves on to the next. A null dictionary gives an empty map.
std::map<std::string, std::string> Entries(const AVDictionary* dictionary) {
  std::map<std::string, std::string> entries;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) entries[entry->key] = entry->value;
  return entries;
}

TEST(AvOptions, DictionaryFromNodeTakesScalarsOrTheNamedKeys) {
  const auto node = Json(R"({"threads": 5, "preset": "fast", "child": {"a": 1}, "none": null,
                              "flag": true, "crf": 0.5, "empty": ""})");
  // Without names the scalars are taken, while the object and the null are skipped. With names
  // those keys are taken whatever their kind, so "child" and "none" appear with empty text; a
  // missing key adds nothing.
  struct Case {
    std::vector<std::string> names;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {{}, {{"threads", "5"}, {"preset", "fast"}, {"flag", "true"}, {"crf", "0.500000"}, {"empty", ""}}},
      {{"child", "threads", "missing", "none"}, {{"child", ""}, {"threads", "5"}, {"none", ""}}},
      {{"missing"}, {}},
  };
  for (const Case& c : cases) {
    const AVDictionaryPtr dictionary = DictFromNode(node, c.names);
    EXPECT_EQ(Entries(dictionary.get()), c.expected) << c.names.size();
    // When there is nothing to take, the result is a null pointer and not an empty dictionary.
    EXPECT_EQ(!dictionary, c.expected.empty());
  }
  EXPECT_FALSE(DictFromNode(nullptr));
  EXPECT_FALSE(DictFromNode(Json("[1, 2]")));
}

TEST(AvOptions, ListsFromNodeDropWhatFfmpegCannotUse) {
  const auto node = Json(R"({"av_sample_rates": [48000, "44100", 0, -1],
                              "av_pixel_formats": ["yuv420p", "nosuch", 7, "nv12"],
                              "av_sample_formats": ["fltp", "s16", ""],
                              "av_channel_layouts": ["stereo", "", 6],
                              "single": 32000})");
  // Text that holds a number counts as one, and 0 and -1 are dropped. A lone value, as in
  // "single", acts as a list of one.
  EXPECT_EQ(PositiveIntsFromNode(node, "av_sample_rates"), (std::vector<int>{48000, 44100}));
  EXPECT_EQ(PositiveIntsFromNode(node, "single"), (std::vector<int>{32000}));
  EXPECT_EQ(PixelFormatsFromNode(node, "av_pixel_formats"), (std::vector<AVPixelFormat>{AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}));
  EXPECT_EQ(SampleFormatsFromNode(node, "av_sample_formats"), (std::vector<AVSampleFormat>{AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16}));
  EXPECT_EQ(StringsFromNode(node, "av_channel_layouts"), (std::vector<std::string>{"stereo", "6"}));
  EXPECT_TRUE(StringsFromNode(node, "missing").empty());
  EXPECT_TRUE(StringsFromNode(nullptr, "av_channel_layouts").empty());
}

TEST(AvOptions, OptionNamesAndTheFilterKeyRule) {
  const AVFilter* scale = avfilter_get_by_name("scale");
  ASSERT_TRUE(scale);
  // FFmpeg's option functions expect an object that begins with a class pointer, so the address of
  // priv_class can stand in for a filter instance.
  const std::set<std::string_view> names = OptionNames(&scale->priv_class);
  EXPECT_TRUE(names.contains("w"));
  EXPECT_TRUE(names.contains("flags"));
  EXPECT_FALSE(names.contains("bicubic"));  // a constant of "flags"
  EXPECT_TRUE(OptionNames(nullptr).empty());
  EXPECT_TRUE(OptionNames(&scale->priv_class, 1 << 30).empty());

  // With knownOnly true the names in the set are kept, with false the names outside it, so the two
  // modes split one list of options between them. An empty value is dropped in both.
  struct Case {
    bool knownOnly;
    const char* key;
    NvValue value;
    bool kept;
  } cases[] = {
      {true, "w", NvValue(640), true},         {false, "w", NvValue(640), false},
      {true, "other", NvValue(1), false},      {false, "other", NvValue(1), true},
      {true, "w", NvValue::FromString(""), false}, {false, "other", NvValue(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FilterOptionKeyKept(names, c.knownOnly, c.key, c.value), c.kept) << c.key << ' ' << c.knownOnly;
}

TEST(AvOptions, ChannelLayoutsStopAtTheFirstWithoutChannels) {
  // The zeroed entry at index 1 has no channels and ends the list, so the 5.1 at index 2 is not
  // reached.
  AVChannelLayout layouts[3] = {};
  av_channel_layout_default(&layouts[0], 2);
  av_channel_layout_default(&layouts[2], 6);
  EXPECT_EQ(ChannelLayoutsToStrings(layouts, 3), (std::vector<std::string>{"stereo"}));
  av_channel_layout_default(&layouts[1], 6);
  EXPECT_EQ(ChannelLayoutsToStrings(layouts, 2), (std::vector<std::string>{"stereo", "5.1"}));
  EXPECT_TRUE(ChannelLayoutsToStrings(nullptr, 2).empty());
}

TEST(AvOptions, OneCallWrappers) {
  const AVCodec* codec = nullptr;
  AVCodecContextPtr decoder = DecoderContextByName("h264", &codec);
  ASSERT_TRUE(decoder);
  // The mask is a sum of a direction and a media kind. The decoders here share 2 (18 is 16 + 2 and
  // 34 is 32 + 2), while the encoder has 1 (9 is 8 + 1).
  EXPECT_EQ(CodecKindMask(codec), 18);
  codec = nullptr;
  EXPECT_FALSE(DecoderContextByName("nosuchdecoder", &codec));
  EXPECT_EQ(codec, nullptr);
  AVCodecContextPtr encoder = EncoderContextById(AV_CODEC_ID_AAC, &codec);
  ASSERT_TRUE(encoder);
  EXPECT_EQ(CodecKindMask(codec), 9);
  EXPECT_EQ(CodecKindMask(avcodec_find_decoder(AV_CODEC_ID_SUBRIP)), 34);
  EXPECT_EQ(CodecKindMask(nullptr), -1);
  EXPECT_TRUE(DecoderContextById(AV_CODEC_ID_MP2));
  EXPECT_TRUE(EncoderContextByName("pcm_s16le"));

  decoder->width = 320;
  const AVCodecParamsPtr params = CodecParametersFromContext(decoder.get());
  const AVCodecParamsPtr copy = CodecParametersCopy(params.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->width, 320);
  EXPECT_TRUE(CodecParametersCopy(nullptr));  // new, unfilled

  const AVPacketPtr empty = PacketAlloc(0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0);
  const AVPacketPtr sized = PacketAlloc(100);
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->size, 100);
  // The packet takes this buffer over without a copy, so it comes from FFmpeg's allocator with the
  // padding after its 16 bytes, and the test does not free it itself.
  auto* data = static_cast<uint8_t*>(av_mallocz(16 + AV_INPUT_BUFFER_PADDING_SIZE));
  const AVPacketPtr taking = PacketAlloc(16, data);
  ASSERT_TRUE(taking);
  EXPECT_EQ(taking->data, data);
  EXPECT_FALSE(PacketAlloc(-5));  // FFmpeg refuses the size
  const AVPacketPtr clone = PacketClone(taking.get());
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->data, data);
  EXPECT_FALSE(PacketClone(nullptr));

  AVChannelLayout stereo = {};
  av_channel_layout_default(&stereo, 2);
  EXPECT_TRUE(SwrAlloc(&stereo, AV_SAMPLE_FMT_FLTP, 48000, &stereo, AV_SAMPLE_FMT_S16, 44100));

  auto [output, code] = OutputContextAlloc(av_guess_format("mpegts", nullptr, nullptr), "x.ts");
  ASSERT_TRUE(output);
  EXPECT_FALSE(code);
  // One stream makes 0 the only valid index, so -1 and 1 test both edges.
  ASSERT_TRUE(avformat_new_stream(output.get(), nullptr));
  EXPECT_EQ(StreamAt(output.get(), 0), output->streams[0]);
  for (int index : {-1, 1}) EXPECT_EQ(StreamAt(output.get(), index), nullptr) << index;
  EXPECT_EQ(StreamAt(nullptr, 0), nullptr);
  sized->stream_index = 0;
  EXPECT_EQ(PacketStream(output.get(), sized.get()), output->streams[0]);
  EXPECT_EQ(PacketStream(output.get(), nullptr), nullptr);
  EXPECT_TRUE(FormatContextAlloc());

  auto [input, openCode] = InputOpen(nullptr, std::string("/nonexistent/clip.ts"), nullptr);
  EXPECT_FALSE(input);
  EXPECT_EQ(openCode, AVErrorCode(AVERROR(ENOENT)));
}

}  // namespace
}  // namespace nvkit::av_lib

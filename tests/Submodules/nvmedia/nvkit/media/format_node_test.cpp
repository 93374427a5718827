// Media formats in property trees: reading parts with a base and the override flag, the "type"
// rule, aspect texts, enum names, frame rates, the written keys and the way back.
#include <gtest/gtest.h>

#include <string>

#include "nvkit/media/Format.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"

namespace nvutils {
// Rationals as "num/den" in failure messages.
inline void PrintTo(const Rational& r, std::ostream* out) { *out << r.num << "/" << r.den; }
}  // namespace nvutils

namespace nvkit::testing {

namespace {

// EXPECT_EQ is used because the ASSERT macros of gtest cannot return from a function with a
// result. After a parse error the test therefore goes on with whatever node came back.
std::shared_ptr<INode> Json(const std::string& text) {
  auto res = NodeFromJson(text);
  EXPECT_EQ(0, res.status) << text;
  return res.node;
}

std::string JsonOf(const std::shared_ptr<const INode>& node) { return NodeToJson(node); }

// The defaults read with no base and no override, so the result shows what the JSON alone gives.
std::optional<NvVideoFormat> VideoOf(const std::string& json, const NvVideoFormat* base = nullptr, bool override = false) {
  return NvVideoFormat::FromNode(Json(json), base, override);
}

}  // namespace

TEST(FormatNodeTest, TypeDecidesOnEmptyParts) {
  // A matching "type" makes a part even though no format field was read, so having a value and
  // being non-empty are separate questions. The name must match exactly: "audio" in lower case
  // gives nothing.
  const auto typeOnly = NvAudioFormat::FromNode(Json(R"({"type":"Audio"})"), nullptr, false);
  ASSERT_TRUE(typeOnly.has_value());
  EXPECT_TRUE(NvAudioFormat::IsEmpty(&*typeOnly));
  EXPECT_FALSE(NvAudioFormat::FromNode(Json(R"({"type":"Video"})"), nullptr, false).has_value());
  EXPECT_FALSE(NvAudioFormat::FromNode(Json(R"({"type":"audio"})"), nullptr, false).has_value());
  EXPECT_FALSE(NvAudioFormat::FromNode(Json("{}"), nullptr, false).has_value());
  EXPECT_TRUE(VideoOf(R"({"type":"Video"})").has_value());
  EXPECT_TRUE(VideoOf(R"({"type":"Audio","width":64})").has_value());  // not empty: "type" is not asked

  NvAudioFormat base;
  base.sample_format = "s16";
  EXPECT_EQ("s16", NvAudioFormat::FromNode(nullptr, &base, false)->sample_format);  // no node: the base
  EXPECT_FALSE(NvAudioFormat::FromNode(nullptr, nullptr, false).has_value());
  NvAudioFormat emptyBase;
  // An empty base counts as no base, so the caller gets no part instead of an empty one.
  EXPECT_FALSE(NvAudioFormat::FromNode(nullptr, &emptyBase, false).has_value());
}

TEST(FormatNodeTest, AspectTexts) {
  // Spaces, tabs, line ends and quotes are dropped before the split at the colon. Decimals are
  // cut, not rounded, so 4.9:3.2 reads as 4:3, and 0.5:1 is refused because its first number
  // becomes 0. Negative numbers and any count of numbers other than two are refused as well.
  struct Case {
    const char* text;
    std::optional<nvutils::Rational> expected;
  } cases[] = {
      {"16:9", nvutils::Rational{16, 9}}, {" '4' : 3", nvutils::Rational{4, 3}},
      {"\"16\":\t\"9\"\n", nvutils::Rational{16, 9}}, {"4.9:3.2", nvutils::Rational{4, 3}},
      {"16:9:1", std::nullopt}, {"0:9", std::nullopt}, {"16", std::nullopt}, {"a:b", std::nullopt},
      {"16:", std::nullopt}, {"0.5:1", std::nullopt}, {"-4:3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto node = NodeFactoryCreate(1);
    // The text is set directly on a map node, so the quotes and control characters in the cases
    // need no JSON escapes.
    node->ValueSet("picture_aspect_ratio", NvValue::FromString(c.text));
    // The width keeps the part from being empty. Without it, a refused aspect text would leave no
    // part, and the assertion below would fail before the ratio is compared.
    node->ValueSet("width", NvValue(64));
    const auto part = NvVideoFormat::FromNode(node, nullptr, false);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(c.expected, part->picture_aspect_ratio) << c.text;
  }
  NvVideoFormat base;
  base.picture_aspect_ratio = nvutils::Rational{4, 3};
  // A refused text does not clear the field, even with override on: the base's 4:3 stays.
  EXPECT_EQ((nvutils::Rational{4, 3}), VideoOf(R"({"picture_aspect_ratio":"16:9:1"})", &base, true)->picture_aspect_ratio);
}

TEST(FormatNodeTest, EnumNamesAreCaseSensitive) {
  // Three names match exactly and are read. "bt709" differs from BT709 only in case, so the color
  // space stays unset while the rest of the part is kept.
  const auto part = VideoOf(R"({"color_range":"JPEG","color_trc":"BT709","field_order":"TopFirst","color_space":"bt709"})");
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(ColorRange::JPEG, part->color_range);
  EXPECT_EQ(ColorTransferCharacteristic::BT709, part->color_trc);
  EXPECT_EQ(eNvFieldsOrder::TopFirst, part->field_order);
  EXPECT_FALSE(part->color_space.has_value());
  NvVideoFormat base;
  base.color_range = ColorRange::MPEG;
  EXPECT_EQ(ColorRange::MPEG, VideoOf(R"({"color_range":"jpeg"})", &base, true)->color_range);
}

TEST(FormatNodeTest, OverrideFlag) {
  NvVideoFormat base;
  base.width = 1280;
  // Without override a field set in the base wins, so 1280 stays. With override the node's value
  // replaces it, provided it is usable.
  EXPECT_EQ(1280, VideoOf(R"({"width":1920,"height":1080})", &base, false)->width);
  EXPECT_EQ(1080, VideoOf(R"({"width":1920,"height":1080})", &base, false)->height);  // unset: read
  EXPECT_EQ(1920, VideoOf(R"({"width":1920})", &base, true)->width);
  EXPECT_EQ(1280, VideoOf(R"({"width":"wide"})", &base, true)->width);  // unusable: unchanged
  EXPECT_EQ(1280, VideoOf(R"({"width":-5})", &base, true)->width);

  NvAudioFormat audio;
  audio.sample_format = "s16";
  audio.channels = 2;
  // The base below already has a sample format and channels, so with override off only the rate
  // and the layout can come from this node.
  const auto node = Json(R"({"sample_format":"fltp","sample_rate":"48000","channels":6,"channel_layout":"5.1"})");
  const auto read = NvAudioFormat::FromNode(node, &audio, false);
  EXPECT_EQ("s16", read->sample_format);
  EXPECT_EQ(2, read->channels);
  EXPECT_EQ(48000, read->sample_rate);  // a rate of 0 is always read (a numeric text counts)
  EXPECT_EQ("5.1", read->channel_layout);
  // The channel count keeps this part non-empty, which lets the next line look into it. The number
  // 51 is not turned into a layout text.
  const auto layoutNumber = NvAudioFormat::FromNode(Json(R"({"channel_layout":51,"channels":2})"), nullptr, false);
  EXPECT_FALSE(layoutNumber->channel_layout.has_value());  // a string value only
}

TEST(FormatNodeTest, FrameRatesReadAsStandardRates) {
  // Rates close to an NTSC rate become the exact fraction over 1001, both for the rounded 29.97
  // and for 29.97002997. Other rates become a reduced fraction, so 12.5 gives 25/2.
  struct Case {
    const char* json;
    nvutils::Rational expected;
  } cases[] = {
      {R"({"frame_rate":29.97})", {30000, 1001}},   {R"({"frame_rate":29.97002997})", {30000, 1001}},
      {R"({"frame_rate":59.94})", {60000, 1001}},   {R"({"frame_rate":23.976})", {24000, 1001}},
      {R"({"frame_rate":25})", {25, 1}},            {R"({"frame_rate":"50"})", {50, 1}},
      {R"({"frame_rate":12.5})", {25, 2}},          {R"({"frame_rate":119.88})", {120000, 1001}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, VideoOf(c.json)->frame_rate) << c.json;
  // Zero and negative rates are ignored. The width is there so that a part still exists to be
  // examined.
  EXPECT_FALSE(VideoOf(R"({"frame_rate":0,"width":8})")->frame_rate.has_value());
  EXPECT_FALSE(VideoOf(R"({"frame_rate":-25,"width":8})")->frame_rate.has_value());
}

TEST(FormatNodeTest, WrittenKeysOfA1080p25Part) {
  NvVideoFormat part;
  part.pixel_format = "yuv420p";
  part.width = 1920;
  part.height = 1080;
  part.frame_rate = nvutils::Rational{25, 1};
  const auto node = NvVideoFormat::ToNode(&part, nullptr);
  EXPECT_EQ("Video", node->NameGet());
  // The count is "type" plus the four fields set above; unset fields write no key.
  EXPECT_EQ(5u, node->ValuesCount());
  EXPECT_EQ("Video", node->ValueGetConst("type").value.ToString({}));
  EXPECT_EQ("yuv420p", node->ValueGetConst("pixel_format").value.ToString({}));
  EXPECT_EQ(NvValue::Kind::kInt64, node->ValueGetConst("width").value.KindGet());
  EXPECT_EQ(1080, node->ValueGetConst("height").value.ToInt64(0));
  // The rate is written as a floating-point number, not as a fraction, so reading it back depends
  // on the recognition of standard rates.
  EXPECT_EQ(NvValue::Kind::kDouble, node->ValueGetConst("frame_rate").value.KindGet());
  EXPECT_EQ(25.0, node->ValueGetConst("frame_rate").value.ToDouble(0));

  const auto target = NodeFactoryCreate(1, "mine");
  EXPECT_EQ(target, NvVideoFormat::ToNode(&part, target));  // a map is written into itself
  // With no part to write, the caller still gets the same target node back.
  EXPECT_EQ(target, NvVideoFormat::ToNode(nullptr, target));
  const auto array = NodeFactoryCreate(2);
  // An array cannot take named keys, so another node is returned. The pointer into the temporary
  // format is valid here because the temporary lives until the end of the full expression.
  EXPECT_NE(array, NvAudioFormat::ToNode(&NvFormat().audio.emplace(), array));
}

TEST(FormatNodeTest, FromNodesTakesTheFirstNodeThatGivesAPart) {
  const auto first = Json(R"({"type":"Audio","sample_format":"s16","channels":2,"sample_rate":48000})");
  const auto second = Json(R"({"sample_format":"fltp","channels":6,"sample_rate":44100,"pixel_format":"nv12","width":720,"height":576})");
  // The null entry is skipped, and each part is searched for on its own. The first node is typed
  // Audio and gives the audio part, so the video part comes from the second, whose audio fields
  // are then ignored.
  const NvFormat format = NvFormat::FromNodes({nullptr, first, second}, nullptr, false);
  ASSERT_TRUE(format.audio && format.video);
  EXPECT_EQ("s16", format.audio->sample_format);
  EXPECT_EQ("nv12", format.video->pixel_format);
  EXPECT_EQ(NvObjectType::None, NvFormat::FromNodes({}, nullptr, false).MediaTypes());
}

TEST(FormatNodeTest, WholeFormatsRoundTrip) {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv422p10le";
  video.width = 1920;
  video.height = 1080;
  video.field_order = eNvFieldsOrder::TopFirst;
  // This fraction passes through a floating-point value on its way to the node and back, so the
  // exact comparison below also tests the return to 30000/1001.
  video.frame_rate = nvutils::Rational{30000, 1001};
  video.picture_aspect_ratio = nvutils::Rational{16, 9};
  video.color_range = ColorRange::MPEG;
  video.color_primaries = ColorPrimaries::BT2020;
  video.color_trc = ColorTransferCharacteristic::ARIB_STD_B67;
  video.color_space = ColorSpace::BT2020_NCL;
  video.chroma_location = ChromaLocation::TOPLEFT;
  NvAudioFormat& audio = format.audio.emplace();
  audio.sample_format = "s32p";
  audio.channels = 8;
  audio.sample_rate = 48000;
  audio.channel_layout = "7.1";

  const auto node = NvFormat::ToNode(&format, nullptr, nullptr);
  // This is the name of the node that ToNode creates when no target is given.
  EXPECT_EQ("conversion_props", node->NameGet());
  const NvFormat back = NvFormat::FromNode(node, nullptr, false);
  EXPECT_EQ(0, NvFormat::Compare(&format, &back)) << JsonOf(node);
  EXPECT_EQ((nvutils::Rational{30000, 1001}), back.video->frame_rate);

  NvFormat videoOnly;
  videoOnly.video = NvVideoFormat();
  videoOnly.video->pixel_format = "yuv420p";
  videoOnly.video->width = 1280;
  videoOnly.video->height = 720;
  const auto target = NodeFactoryCreate(1);
  // With a target given, the format is written into it and the same node is returned. A missing
  // audio part must not show up when that node is read back.
  EXPECT_EQ(target, NvFormat::ToNode(&videoOnly, nullptr, target));
  const NvFormat videoBack = NvFormat::FromNode(target, nullptr, false);
  EXPECT_EQ(0, NvFormat::Compare(&videoOnly, &videoBack));
  EXPECT_FALSE(videoBack.audio.has_value());
}

TEST(FormatNodeTest, TemplatesAndPartToNode) {
  // The template has one child per media type, so each part starts from its own settings. The
  // codec is not set in the format and can only come from here.
  const auto templ = Json(R"({"video":{"codec":"h264","width":640},"audio":{"codec":"aac"}})");
  NvFormat format;
  format.video.emplace().width = 1280;
  format.audio.emplace().sample_rate = 48000;
  const auto node = NvFormat::ToNode(&format, templ, nullptr);
  // A written format nests twice: the "video" child holds a "video_format" child with the fields
  // themselves.
  NvKeyPath videoPath = NvKeyPath::FromText("video::video_format");
  const auto video = NodeAtPath(node, videoPath);
  ASSERT_TRUE(video);
  EXPECT_EQ("h264", video->ValueGetConst("codec").value.ToString({}));
  EXPECT_EQ(1280, video->ValueGetConst("width").value.ToInt64(0));  // the part's value wins
  // A template without a child for the media type is applied as a whole, so "preset" reaches the
  // audio node too.
  const auto flat = Json(R"({"preset":"fast"})");  // no "video" child: the whole template
  NvKeyPath audioPath = NvKeyPath::FromText("audio::audio_format");
  const auto audio = NodeAtPath(NvFormat::ToNode(&format, flat, nullptr), audioPath);
  EXPECT_EQ("fast", audio->ValueGetConst("preset").value.ToString({}));

  // PartToNode writes a single part, and audio goes first when both are set. Once the audio is
  // reset the video is written, and with neither part the result is null.
  const auto part = NvFormat::PartToNode(&format, nullptr);
  EXPECT_EQ("Audio", part->ValueGetConst("type").value.ToString({}));
  format.audio.reset();
  EXPECT_EQ("Video", NvFormat::PartToNode(&format, nullptr)->ValueGetConst("type").value.ToString({}));
  format.video.reset();
  EXPECT_EQ(nullptr, NvFormat::PartToNode(&format, nullptr));
}

}  // namespace nvkit::testing

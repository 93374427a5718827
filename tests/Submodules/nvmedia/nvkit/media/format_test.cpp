// Media formats: validity, emptiness, the order and its signs, the pattern match, the audio
// arithmetic (checked against FFmpeg's own), the video operations, rectangles and the gcd.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nvkit/media/Format.h"
#include "nvkit/media/HWFrames.h"
#include "nvkit/runtime/Time.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace nvkit::testing {

namespace {

// Codec and channel layout stay unset, so a case that needs either adds it afterwards, and an
// empty name then really means neither name nor codec.
NvAudioFormat Audio(std::string name, int32_t channels, int32_t rate) {
  NvAudioFormat part;
  part.sample_format = std::move(name);
  part.channels = channels;
  part.sample_rate = rate;
  return part;
}

NvVideoFormat Video(std::string name, int32_t width, int32_t height) {
  NvVideoFormat part;
  part.pixel_format = std::move(name);
  part.width = width;
  part.height = height;
  return part;
}

NvCodecInfo Codec(std::string name) {
  NvCodecInfo codec;
  codec.name = std::move(name);
  return codec;
}

}  // namespace

TEST(FormatTest, MediaTypesAndCodecOrder) {
  NvFormat format;
  EXPECT_EQ(NvObjectType::None, format.MediaTypes());
  format.audio = Audio("s16", 2, 48000);
  format.video = Video("yuv420p", 16, 16);
  EXPECT_EQ(NvObjectType::AV, format.MediaTypes());
  EXPECT_EQ(nullptr, format.Codec());
  format.audio->codec = Codec("aac");
  format.subtitle.emplace().codec = Codec("dvbsub");
  // Audio comes before subtitle in the search, and with the check that follows the order is video,
  // audio, subtitle.
  EXPECT_EQ("aac", format.Codec()->name);
  format.video->codec = Codec("h264");
  EXPECT_EQ("h264", format.Codec()->name);  // the video part's first

  NvFormat subtitleOnly;
  subtitleOnly.subtitle.emplace();
  EXPECT_EQ(NvObjectType::Subtitle, subtitleOnly.MediaTypes());

  const NvAudioFormat audio = Audio("fltp", 2, 48000);
  // Setting the audio part drops the others: the format held video, audio and subtitle parts a
  // moment ago and reports Audio alone afterwards.
  format.AudioSet(&audio);
  EXPECT_EQ(NvObjectType::Audio, format.MediaTypes());
  EXPECT_EQ("fltp", format.AudioConst()->sample_format);
  // The pointer leads into the format being changed, so the part has to be taken before the old
  // one is cleared, or its name would be lost.
  format.AudioSet(format.AudioConst());  // its own part
  EXPECT_EQ("fltp", format.AudioConst()->sample_format);
  const NvVideoFormat video = Video("yuv420p", 16, 16);
  EXPECT_EQ(NvObjectType::Video, NvFormat::FromVideo(&video).MediaTypes());
  EXPECT_EQ(NvObjectType::None, NvFormat::FromAudio(nullptr).MediaTypes());
  format.Reset();
  EXPECT_EQ(NvObjectType::None, format.MediaTypes());
}

TEST(FormatTest, ValidityAndEmptiness) {
  // Valid and empty are not opposites: a part with a rate but no channels is neither, while an
  // absent part is invalid and empty. Validity takes a sample format name or a codec, and also
  // needs channels.
  NvAudioFormat codecOnly = Audio("", 2, 48000);
  codecOnly.codec = Codec("aac");
  struct AudioCase {
    const char* what;
    std::optional<NvAudioFormat> part;
    bool valid, empty;
  } audioCases[] = {
      {"fltp stereo", Audio("fltp", 2, 48000), true, false},
      {"codec name instead of a sample format", codecOnly, true, false},
      {"no name and no codec", Audio("", 2, 48000), false, false},
      {"no channels", Audio("s16", 0, 48000), false, false},
      {"nothing set", Audio("", 0, 0), false, true},
      {"absent", std::nullopt, false, true},
  };
  for (const auto& c : audioCases) {
    const NvAudioFormat* part = c.part ? &*c.part : nullptr;
    EXPECT_EQ(c.valid, NvAudioFormat::IsValid(part)) << c.what;
    EXPECT_EQ(c.empty, NvAudioFormat::IsEmpty(part)) << c.what;
  }

  // A frame rate is enough to stop a video part from being empty but a hardware part is not, and
  // neither makes it valid.
  NvVideoFormat rateOnly;
  rateOnly.frame_rate = nvutils::Rational{25, 1};
  NvVideoFormat hwOnly;
  hwOnly.hw.emplace();
  struct VideoCase {
    const char* what;
    NvVideoFormat part;
    bool valid, empty;
  } videoCases[] = {
      {"1080p", Video("yuv420p", 1920, 1080), true, false},
      {"no height", Video("yuv420p", 1920, 0), false, false},
      {"only a frame rate", rateOnly, false, false},
      {"only a hardware part", hwOnly, false, true},
  };
  for (const auto& c : videoCases) {
    EXPECT_EQ(c.valid, NvVideoFormat::IsValid(&c.part)) << c.what;
    EXPECT_EQ(c.empty, NvVideoFormat::IsEmpty(&c.part)) << c.what;
  }

  NvFormat subtitle;
  subtitle.subtitle.emplace();
  EXPECT_TRUE(NvFormat::IsValid(&subtitle));
  EXPECT_TRUE(NvFormat::IsEmpty(&subtitle));  // the subtitle part does not count
  EXPECT_FALSE(NvFormat::IsValid(nullptr));
  EXPECT_TRUE(NvFormat::IsEmpty(nullptr));
  const NvFormat audio = NvFormat::FromAudio(&audioCases[0].part.value());
  EXPECT_TRUE(NvFormat::IsValid(&audio));
  EXPECT_FALSE(NvFormat::IsEmpty(&audio));
}

TEST(FormatTest, AudioOrderSigns) {
  // For rates, 1 means that the left operand is the smaller: 44100 against 48000 gives 1. Sample
  // format names run the other way, as "fltp" is bytewise below "s16" and gives -1.
  const NvAudioFormat s16At44 = Audio("s16", 2, 44100), s16At48 = Audio("s16", 2, 48000);
  const NvAudioFormat flt = Audio("fltp", 2, 48000);
  NvAudioFormat layoutA = s16At48, layoutB = s16At48;
  // The two differ in layout only. "stereo" is bytewise above "downmix" and gives -1, so layout
  // texts follow the sense of the rates, not that of the sample format names.
  layoutA.channel_layout = "stereo";
  layoutB.channel_layout = "downmix";
  struct Case {
    const char* what;
    const NvAudioFormat *a, *b;
    int32_t expected;
  } cases[] = {
      {"smaller rate first", &s16At44, &s16At48, 1},
      {"names bytewise, the other sense", &flt, &s16At48, -1},
      {"names bytewise, reversed", &s16At48, &flt, 1},
      {"absent left", nullptr, &s16At48, 1},
      {"absent right", &s16At48, nullptr, -1},
      {"both absent", nullptr, nullptr, 0},
      {"layout absent on the left", &s16At48, &layoutA, 1},
      {"layout texts", &layoutA, &layoutB, -1},
      {"same", &s16At48, &s16At48, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, NvAudioFormat::Compare(c.a, c.b)) << c.what;
}

TEST(FormatTest, VideoOrderRatesWithinTolerance) {
  NvVideoFormat a = Video("yuv420p", 1920, 1080), b = a;
  // 30000/1001 is about 29.97003 and 2997/100 is 29.97, a gap of about 0.00003 that counts as
  // equal. 25 against 25.011 is a gap of 0.011 and does not, so the smaller rate orders first.
  a.frame_rate = nvutils::Rational{30000, 1001};
  b.frame_rate = nvutils::Rational{2997, 100};
  EXPECT_EQ(0, NvVideoFormat::Compare(&a, &b));
  a.frame_rate = nvutils::Rational{25, 1};
  b.frame_rate = nvutils::Rational{25011, 1000};  // just beyond the tolerance
  EXPECT_EQ(1, NvVideoFormat::Compare(&a, &b));
  b.frame_rate = nvutils::Rational{30, 1};
  EXPECT_EQ(1, NvVideoFormat::Compare(&a, &b));
  EXPECT_EQ(-1, NvVideoFormat::Compare(&b, &a));
  b.frame_rate.reset();
  EXPECT_EQ(-1, NvVideoFormat::Compare(&a, &b));  // the absent rate orders first
  b = a;
  b.color_range = ColorRange::JPEG;
  EXPECT_EQ(1, NvVideoFormat::Compare(&a, &b));
  a.color_range = ColorRange::MPEG;
  EXPECT_EQ(1, NvVideoFormat::Compare(&a, &b));  // 1 < 2
  a = b;
  a.extra = std::array<int32_t, 4>{1, 2, 3, 4};  // never compared
  EXPECT_EQ(0, NvVideoFormat::Compare(&a, &b));
  // The order ignores these numbers but copying the part into a format keeps them, so a Compare of
  // 0 does not mean that two parts are identical.
  EXPECT_EQ((std::array<int32_t, 4>{1, 2, 3, 4}), NvFormat::FromVideo(&a).VideoConst()->extra);
}

TEST(FormatTest, CodecOrderFieldsAndBytes) {
  auto bytes = [](std::initializer_list<uint8_t> list) { return std::make_shared<const std::vector<uint8_t>>(list); };
  NvCodecInfo a = Codec("h264"), b = Codec("h264");
  a.profile = 100;  // profile and level are not compared
  b.level = 40;
  EXPECT_EQ(0, NvCodecInfo::Compare(&a, &b));
  a.extradata = bytes({1, 2});
  EXPECT_EQ(-1, NvCodecInfo::Compare(&a, &b));  // a missing vector orders first
  b.extradata = bytes({1, 2, 3});
  EXPECT_EQ(1, NvCodecInfo::Compare(&a, &b));  // the shorter first
  // Length and content have opposite senses: two bytes against three gave 1, while {1, 2} against
  // {1, 3} is negative. Only the sign is checked for content.
  b.extradata = bytes({1, 3});
  EXPECT_LT(NvCodecInfo::Compare(&a, &b), 0);  // smaller bytes on the left
  b.extradata = a.extradata;
  a.side_data.push_back({SideDataType::PALETTE, {}});
  b.side_data.push_back({SideDataType::A53_CC, DataRefMakeShared(2, nullptr)});
  EXPECT_EQ(1, NvCodecInfo::Compare(&a, &b));  // an item without bytes first; types not compared
  a.side_data[0].data = DataRefMakeShared(2, nullptr);
  EXPECT_EQ(0, NvCodecInfo::Compare(&a, &b));
  a.audio = NvAudioCodecParams{};
  EXPECT_EQ(0, NvCodecInfo::Compare(&a, &b));  // parameters only when both have them
  b.audio = NvAudioCodecParams{};
  b.audio->seek_preroll = 5;
  EXPECT_EQ(0, NvCodecInfo::Compare(&a, &b));
  b.audio->frame_size = 1024;
  EXPECT_EQ(1, NvCodecInfo::Compare(&a, &b));
  // The frame sizes still differ and gave 1 just before, yet the answer turns to -1, so the tag is
  // weighed ahead of the audio parameters. The side without a tag orders first.
  a.tag = "avc1";
  EXPECT_EQ(-1, NvCodecInfo::Compare(&a, &b));
}

TEST(FormatTest, SubtitleAndWholeFormatOrder) {
  NvFormat a, b;
  a.subtitle.emplace();
  b.subtitle.emplace();
  EXPECT_EQ(0, NvFormat::Compare(&a, &b));
  b.subtitle->codec = Codec("dvbsub");
  EXPECT_EQ(1, NvFormat::Compare(&a, &b));
  a.audio = Audio("s16", 2, 48000);
  EXPECT_EQ(-1, NvFormat::Compare(&a, &b));  // the audio parts decide first
  // Pointers are compared by what they lead to: null orders before a format, and two separate
  // copies of one format still give 0.
  auto left = std::make_shared<const NvFormat>(a);
  EXPECT_EQ(0, NvFormat::ComparePtr(left, left));
  EXPECT_EQ(1, NvFormat::ComparePtr(nullptr, left));
  EXPECT_EQ(-1, NvFormat::ComparePtr(left, nullptr));
  EXPECT_EQ(0, NvFormat::ComparePtr(left, std::make_shared<const NvFormat>(a)));
}

TEST(FormatTest, PatternMatch) {
  NvFormat pattern;
  pattern.audio.emplace().sample_rate = 48000;
  NvFormat at48, at44, withVideo;
  at48.audio = Audio("s16", 2, 48000);
  at44.audio = Audio("s16", 2, 44100);
  withVideo = at48;
  withVideo.video = Video("yuv420p", 16, 16);
  EXPECT_TRUE(NvFormat::Matches(&pattern, &at48));
  EXPECT_FALSE(NvFormat::Matches(&pattern, &at44));
  // The audio part of this candidate fits, but its extra video part changes the media types, which
  // have to be equal.
  EXPECT_FALSE(NvFormat::Matches(&pattern, &withVideo));
  EXPECT_TRUE(NvFormat::Matches(nullptr, &at44));
  EXPECT_FALSE(NvFormat::Matches(&pattern, nullptr));

  NvFormat withSubtitle = at48, other = at44;  // types 0x500: equal types are enough
  withSubtitle.subtitle.emplace();
  other.subtitle.emplace();
  // As audio alone, a pattern of 48000 refused 44100; with a subtitle part on both sides the
  // differing rates no longer matter.
  EXPECT_TRUE(NvFormat::Matches(&withSubtitle, &other));

  NvVideoFormat videoPattern;
  videoPattern.frame_rate = nvutils::Rational{30000, 1001};
  NvVideoFormat candidate = Video("yuv420p", 1920, 1080);
  // The candidate has no frame rate yet, and an absent rate cannot meet a usable one in the
  // pattern. Once set, it matches within a tolerance, not as an equal fraction.
  EXPECT_FALSE(NvVideoFormat::Matches(&videoPattern, &candidate));
  candidate.frame_rate = nvutils::Rational{2997, 100};
  EXPECT_TRUE(NvVideoFormat::Matches(&videoPattern, &candidate));
  videoPattern.frame_rate = nvutils::Rational{0, 1};  // not usable: matches anything
  videoPattern.color_space = ColorSpace::BT709;
  EXPECT_FALSE(NvVideoFormat::Matches(&videoPattern, &candidate));
  candidate.color_space = ColorSpace::BT709;
  EXPECT_TRUE(NvVideoFormat::Matches(&videoPattern, &candidate));
  videoPattern.codec = Codec("whatever");
  EXPECT_FALSE(NvVideoFormat::Matches(&videoPattern, &candidate));
  candidate.codec = Codec("h264");  // presence only
  EXPECT_TRUE(NvVideoFormat::Matches(&videoPattern, &candidate));
}

TEST(FormatTest, BytesAndSamples) {
  // A "fltp" sample takes 4 bytes: 4096 / (4 * 2) = 512 samples over both channels, but one plane
  // holds a single channel and gives 4096 / 4 = 1024. Interleaved "s16" keeps both channels in one
  // plane, so perPlane changes nothing: 4096 / (2 * 2) = 1024.
  struct Case {
    NvAudioFormat part;
    uint64_t bytes;
    bool perPlane;
    uint64_t samples;
  } cases[] = {
      {Audio("fltp", 2, 48000), 4096, false, 512},
      {Audio("fltp", 2, 48000), 4096, true, 1024},
      {Audio("s16", 2, 48000), 4096, false, 1024},
      {Audio("s16", 2, 48000), 4096, true, 1024},
      {Audio("s64", 2, 48000), 4096, false, 0},
      {Audio("s16", 0, 48000), 4096, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.samples, NvAudioFormat::SamplesFromBytes(c.bytes, &c.part, c.perPlane)) << c.part.sample_format;
    // 0 stands for a part that cannot be computed, and there is no way back from it to 4096 bytes.
    if (c.samples) {
      EXPECT_EQ(c.bytes, NvAudioFormat::BytesFromSamples(c.samples, &c.part, c.perPlane)) << c.part.sample_format;
    }
  }
  EXPECT_EQ(0u, NvAudioFormat::BytesFromSamples(10, nullptr, false));
}

TEST(FormatTest, PackedPcmCodecsByTheirBuiltInDescriptions) {
  // The part says "s32", 4 bytes a sample, while the codec describes packed samples, so the
  // resulting count shows which of the two was used.
  auto packed = [](const char* name, int32_t rawBits) {
    NvAudioFormat part = Audio("s32", 2, 48000);
    NvCodecInfo& codec = part.codec.emplace(Codec(name));
    codec.audio = NvAudioCodecParams{24, 24, rawBits, 0, 0, 0, 0};
    return part;
  };
  const NvAudioFormat s24 = packed("pcm_s24le", 24), s20p = packed("pcm_s20le_planar", 20);
  EXPECT_EQ(24, PcmPackingGet(&s24).bits);
  EXPECT_FALSE(PcmPackingGet(&s24).planar);
  EXPECT_TRUE(PcmPackingGet(&s20p).packed && PcmPackingGet(&s20p).planar);
  EXPECT_EQ(1000u, NvAudioFormat::SamplesFromBytes(6000, &s24, false));  // 3 bytes a sample
  // 20 bits still fill 3 bytes: one plane of 3000 bytes is 1000 samples, and 1000 samples of 2
  // channels are 1000 * 2 * 3 = 6000 bytes.
  EXPECT_EQ(1000u, NvAudioFormat::SamplesFromBytes(3000, &s20p, true));
  EXPECT_EQ(6000u, NvAudioFormat::BytesFromSamples(1000, &s20p, false));

  // Codec name and raw bits have to agree. This name with 20 bits is not recognised, and the count
  // falls back to 6000 / (4 * 2) = 750 instead of 6000 / (3 * 2) = 1000.
  NvAudioFormat other = packed("pcm_s24le", 20);  // not one of the descriptions
  EXPECT_FALSE(PcmPackingGet(&other).packed);
  EXPECT_EQ(750u, NvAudioFormat::SamplesFromBytes(6000, &other, false));  // by "s32"
  const NvAudioFormat plain = Audio("s16", 2, 48000);
  EXPECT_FALSE(PcmPackingGet(&plain).packed);
  EXPECT_FALSE(PcmPackingGet(nullptr).packed);
}

TEST(FormatTest, SampleFormatTableAgreesWithFFmpeg) {
  for (int i = 0; i < AV_SAMPLE_FMT_NB; ++i) {
    const auto format = static_cast<AVSampleFormat>(i);
    const char* name = av_get_sample_fmt_name(format);
    // Has to end the test on failure, since building a std::string from null is undefined.
    ASSERT_NE(nullptr, name);
    const std::string text = name;
    // The table does not support the 64-bit integer formats: they answer 0 bytes and not planar,
    // even for s64p, which FFmpeg does call planar.
    if (text == "s64" || text == "s64p") {
      EXPECT_EQ(0, SampleFormatBytes(text));
      EXPECT_FALSE(SampleFormatIsPlanar(text));
      continue;
    }
    EXPECT_EQ(av_get_bytes_per_sample(format), SampleFormatBytes(text)) << text;
    EXPECT_EQ(av_sample_fmt_is_planar(format) != 0, SampleFormatIsPlanar(text)) << text;
  }
  EXPECT_EQ(0, SampleFormatBytes("S16"));  // names compared exactly
  EXPECT_EQ(0, SampleFormatBytes(""));
}

TEST(FormatTest, RescalingEqualsFFmpegAndTimesOfSamples) {
  // The largest value times 10000000 is about 1.2e19, beyond the signed 64-bit limit of about
  // 9.2e18, so a plain 64-bit multiply and divide would overflow. The pairs of opposite sign check
  // that rounding is symmetric about zero.
  const int64_t values[] = {0, 1, -1, 5, -5, 48000, 1024, -1024, 441, 3, -3, 208, 1234567890123, -1234567890123};
  const int64_t rates[] = {48000, 44100, 8000, 96000, 20000000};  // 20 MHz: halves of 100 ns
  for (int64_t v : values)
    for (int64_t rate : rates) {
      EXPECT_EQ(av_rescale(v, 10000000, rate), RescaleSamplesToTime(v, rate)) << v << " at " << rate;
      EXPECT_EQ(av_rescale(v, rate, 10000000), RescaleTimeToSamples(v, rate)) << v << " at " << rate;
    }
  EXPECT_EQ(3, RescaleSamplesToTime(5, 20000000));    // 2.5 rounds away from zero
  EXPECT_EQ(-3, RescaleSamplesToTime(-5, 20000000));

  const NvAudioFormat at48 = Audio("s16", 2, 48000), at44 = Audio("s16", 2, 44100), noRate = Audio("s16", 2, 0);
  // Times count units of 100 ns, so one second is 10000000. One sample at 48000 Hz is 208.33 units
  // and rounds to 208.
  EXPECT_EQ(10000000, NvAudioFormat::SamplesToTime(48000, &at48));
  EXPECT_EQ(208, NvAudioFormat::SamplesToTime(1, &at48));
  // Without a rate the two directions answer differently: a time becomes kNoTime, but a sample
  // count becomes 0, which looks the same as a true count of none.
  EXPECT_EQ(kNoTime, NvAudioFormat::SamplesToTime(1, &noRate));
  EXPECT_EQ(kNoTime, NvAudioFormat::SamplesToTime(1, nullptr));
  EXPECT_EQ(44100, NvAudioFormat::TimeToSamples(10000000, &at44));
  EXPECT_EQ(0, NvAudioFormat::TimeToSamples(10000000, &noRate));
}

TEST(FormatTest, VideoAspectsMergeAndFill) {
  const NvVideoFormat hd = Video("yuv420p", 1920, 1080);
  EXPECT_EQ((nvutils::Rational{16, 9}), NvVideoFormat::DisplayAspect(&hd));
  NvVideoFormat pal = Video("yuv420p", 720, 576);
  EXPECT_EQ((nvutils::Rational{1, 1}), NvVideoFormat::SampleAspect(&pal));
  pal.picture_aspect_ratio = nvutils::Rational{16, 9};
  // The picture aspect is divided by the size ratio: (16 * 576) / (9 * 720) = 9216 / 6480, which
  // reduces by 144 to 64/45.
  EXPECT_EQ((nvutils::Rational{64, 45}), NvVideoFormat::SampleAspect(&pal));
  EXPECT_EQ((nvutils::Rational{16, 9}), NvVideoFormat::DisplayAspect(&pal));
  EXPECT_EQ((nvutils::Rational{1, 1}), NvVideoFormat::SampleAspect(nullptr));

  // A size of 0 is derived from the other by the base's ratio: 1280 * 1080 / 1920 = 720 and 576 *
  // 1920 / 1080 = 1024. Two given sizes are taken as they are, even at 4:3, and two zeros take the
  // base's.
  struct Case {
    int32_t width, height, expectedWidth, expectedHeight;
  } cases[] = {{1280, 0, 1280, 720}, {0, 576, 1024, 576}, {640, 480, 640, 480}, {0, 0, 1920, 1080}};
  for (const auto& c : cases) {
    NvVideoFormat request;
    request.width = c.width;
    request.height = c.height;
    NvVideoFormat result;
    NvVideoFormat::Merge(&result, &hd, &request);
    EXPECT_EQ(c.expectedWidth, result.width) << c.width << "x" << c.height;
    EXPECT_EQ(c.expectedHeight, result.height) << c.width << "x" << c.height;
    EXPECT_EQ("yuv420p", result.pixel_format);
  }
  // A request's rate or aspect that is not usable (a zero term) leaves the base's.
  const nvutils::Rational unusable[] = {{0, 1}, {25, 0}, {0, 0}};
  // result is reused between rounds, so each Merge also has to write over what the round before
  // left there.
  NvVideoFormat base = hd, result;
  base.frame_rate = nvutils::Rational{25, 1};
  base.picture_aspect_ratio = nvutils::Rational{4, 3};
  for (const nvutils::Rational& rate : unusable) {
    NvVideoFormat request = Video("nv12", 0, 0);
    request.frame_rate = rate;
    request.picture_aspect_ratio = rate;
    request.field_order = eNvFieldsOrder::TopFirst;
    NvVideoFormat::Merge(&result, &base, &request);
    EXPECT_EQ("nv12", result.pixel_format);
    EXPECT_EQ((nvutils::Rational{25, 1}), result.frame_rate) << rate.num << "/" << rate.den;
    EXPECT_EQ((nvutils::Rational{4, 3}), result.picture_aspect_ratio) << rate.num << "/" << rate.den;
    EXPECT_EQ(eNvFieldsOrder::TopFirst, result.field_order);
  }
  NvVideoFormat::Merge(&result, &base, nullptr);
  EXPECT_EQ(0, NvVideoFormat::Compare(&result, &base));

  // Eight optional properties are set here, and FillUnset returns how many it filled. partial
  // brings its own colour range, hence 8 - 1 = 7 further down.
  NvVideoFormat full = hd;
  full.field_order = eNvFieldsOrder::Progressive;
  full.frame_rate = nvutils::Rational{25, 1};
  full.picture_aspect_ratio = nvutils::Rational{16, 9};
  full.color_range = ColorRange::MPEG;
  full.color_primaries = ColorPrimaries::BT709;
  full.color_trc = ColorTransferCharacteristic::BT709;
  full.color_space = ColorSpace::BT709;
  full.chroma_location = ChromaLocation::LEFT;
  NvVideoFormat target = full;
  EXPECT_EQ(0, NvVideoFormat::FillUnset(&target, &hd));
  EXPECT_EQ(0, NvVideoFormat::Compare(&target, &full));
  NvVideoFormat partial = Video("", 0, 0);
  partial.color_range = ColorRange::JPEG;
  EXPECT_EQ(7, NvVideoFormat::FillUnset(&partial, &full));
  EXPECT_EQ(ColorRange::JPEG, partial.color_range);
  EXPECT_EQ(ColorSpace::BT709, partial.color_space);
  EXPECT_EQ(0, partial.width);  // sizes are not touched
  // A missing target gives -1, while a missing source merely has nothing to offer and fills 0
  // fields.
  EXPECT_EQ(-1, NvVideoFormat::FillUnset(nullptr, &full));
  EXPECT_EQ(0, NvVideoFormat::FillUnset(&partial, nullptr));
}

TEST(FormatTest, RectanglesAndGcd) {
  // The sides run left, top, right, bottom: tall has no width but a height of 10, while point has
  // neither and is empty although it lies away from the origin.
  const NvRect tall{0, 0, 0, 10}, point{5, 5, 5, 5};
  EXPECT_FALSE(NvRect::IsEmpty(&tall));  // both directions must be empty
  EXPECT_TRUE(NvRect::IsEmpty(&point));
  EXPECT_TRUE(NvRect::IsEmpty(nullptr));
  const NvRect negative{-1, 0, -2, 0};
  EXPECT_TRUE(NvRect::IsZero(&negative, true));
  EXPECT_FALSE(NvRect::IsZero(&negative, false));
  const NvRect inside{100, 50, 1820, 1030};
  EXPECT_EQ((std::pair<int32_t, int32_t>{1720, 980}), NvRect::Size(inside));
  // Right and bottom are measured from the far edges: 1920 - 1820 = 100 and 1080 - 1030 = 50. The
  // same call turns these margins back into the rectangle, as 1920 - 100 = 1820.
  const NvRect margins = NvRect::Margins(&inside, {1920, 1080}, true);
  EXPECT_EQ((std::array<int32_t, 4>{100, 50, 100, 50}),
            (std::array<int32_t, 4>{margins.left, margins.top, margins.right, margins.bottom}));
  const NvRect back = NvRect::Margins(&margins, {1920, 1080}, true);
  EXPECT_EQ((std::array<int32_t, 4>{100, 50, 1820, 1030}), (std::array<int32_t, 4>{back.left, back.top, back.right, back.bottom}));
  // The rectangle overhangs by 1920 - 2000 = -80; the flag clamps that to 0, and without it the
  // sign is kept.
  const NvRect outside{0, 0, 2000, 1080};
  EXPECT_EQ(0, NvRect::Margins(&outside, {1920, 1080}, true).right);
  EXPECT_EQ(-80, NvRect::Margins(&outside, {1920, 1080}, false).right);
  EXPECT_EQ(0, NvRect::Margins(&inside, {0, 1080}, false).left);

  // The result is not negative for operands of either sign, a zero operand yields the size of the
  // other, and two zeros yield 0, which a caller must not divide by.
  struct Case {
    int64_t a, b, gcd;
  } cases[] = {{-12, 18, 6}, {0, -7, 7}, {7, 0, 7}, {0, 0, 0}, {48, 36, 12}, {17, 5, 1}, {1 << 20, 3 << 10, 1 << 10}};
  for (const auto& c : cases) EXPECT_EQ(c.gcd, NvRational::Gcd(c.a, c.b)) << c.a << ", " << c.b;
}

// Frames contexts of a device that nothing opens: no hardware needed.
class HwFramesTest : public ::testing::Test {
 protected:
  // Takes the first device type FFmpeg knows. Allocating a context does not open a device; with no
  // type at all the test is skipped and device_ stays null.
  void SetUp() override {
    AVHWDeviceType type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE);
    if (type == AV_HWDEVICE_TYPE_NONE) GTEST_SKIP() << "FFmpeg has no hardware device type";
    device_ = av_hwdevice_ctx_alloc(type);
    ASSERT_NE(nullptr, device_);
    type_ = type;
  }
  // Also runs after a skip, when device_ is null, which av_buffer_unref accepts.
  void TearDown() override { av_buffer_unref(&device_); }

  AVBufferRef* FramesAlloc() { return av_hwframe_ctx_alloc(device_); }

  AVBufferRef* device_ = nullptr;
  AVHWDeviceType type_ = AV_HWDEVICE_TYPE_NONE;
};

TEST_F(HwFramesTest, HoldersOrderByTheirContextsAndOutliveTheCaller) {
  AVBufferRef* first = FramesAlloc();
  AVBufferRef* second = FramesAlloc();
  ASSERT_TRUE(first && second);
  auto holderA = av_lib::HWFramesContext::Make(first);
  auto holderB = av_lib::HWFramesContext::Make(second);
  EXPECT_EQ(first->data, reinterpret_cast<uint8_t*>(holderA->FramesContext()));
  av_buffer_unref(&first);  // the holder keeps its own reference
  av_buffer_unref(&second);
  // A count of 1 means that the holder's reference is the last one, so the context now lives as
  // long as the holder keeps it.
  EXPECT_EQ(1, av_buffer_get_ref_count(holderA->Ref()));
  EXPECT_NE(nullptr, holderA->FramesContext()->device_ctx);

  NvVideoFormat a = Video("nv12", 1920, 1080), b = a;
  a.hw = NvVideoHwInfo{type_, "vaapi", holderA};
  b.hw = NvVideoHwInfo{type_, "vaapi", holderB};
  // Contexts are ordered by address, which may differ from run to run, so the expected sign is
  // worked out here: the lower address on the left gives 1.
  const bool aLower = reinterpret_cast<uintptr_t>(holderA->FramesContext()) < reinterpret_cast<uintptr_t>(holderB->FramesContext());
  EXPECT_EQ(aLower ? 1 : -1, NvVideoFormat::Compare(&a, &b));
  EXPECT_EQ(aLower ? -1 : 1, NvVideoFormat::Compare(&b, &a));
  NvVideoFormat sameContext = a;
  sameContext.hw->hw_pixel_format = "other";  // only the context is compared
  EXPECT_EQ(0, NvVideoFormat::Compare(&a, &sameContext));
  EXPECT_EQ(3, holderA.use_count());  // the caller and the two formats share one holder
  // Has to come after the count above, since this copy adds a fourth owner until its hardware part
  // is reset.
  NvVideoFormat none = a;
  none.hw.reset();
  EXPECT_EQ(-1, NvVideoFormat::Compare(&a, &none));  // without a context first
  EXPECT_EQ(static_cast<int32_t>(type_), NvVideoFormat::HwDeviceType(&a));
  EXPECT_FALSE(NvVideoFormat::HwDeviceType(&none).has_value());
  EXPECT_EQ(nullptr, av_lib::HWFramesContext::Make(nullptr));
}

}  // namespace nvkit::testing

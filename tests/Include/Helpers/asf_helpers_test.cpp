// The Windows Media helpers over the platform's Windows Media layer: the catalog's codec lists,
// profiles from settings and from profile files, the audio format choice, the writer's input
// formats and advanced settings, and the closing of all sinks.
#include <gtest/gtest.h>

#include "Base/VxPropsXML.h"
#include "Base/VxVideoFormat.h"
#include "Helpers/ASFHelpersM.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {
using namespace ASFHelpersM;

// Parses one line of settings, where "::" separates a child from its attribute, into a node. Tests
// use it as Config(...).Peek() inside a call: the temporary owns the node until the end of that
// full expression, so the raw pointer must not be stored for later.
XMLNodePtr Config(LPCWSTR line) {
  XMLNodePtr node;
  ParamNodeFromText(node, line);
  return node;
}

// The structure is zeroed before the initialiser runs, so a field it leaves alone reads as 0 and
// not as stack garbage.
VX_VID_PROPS Video(LONG format) {
  VX_VID_PROPS v{};
  VidPropsInit(&v, format, 0, 0, true);
  return v;
}

constexpr VX_AUD_PROPS kStereo48{2, 48000, 16, 0};

// An attribute that is missing and one that is empty both come back as an empty string, so this
// reader can't tell the two apart.
std::u16string Attr(CoXMLNode* node, LPCWSTR name) {
  CComBSTR value;
  XMLParse::PropsGetStr(node, name, value);
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

// The streams of a profile: number, major type, subtype and bit rate.
struct StreamFacts {
  WORD number;
  bool video;
  GUID subtype;
  DWORD bitrate;
  // A copy of the media type's format block. The tests cast it to VIDEOINFOHEADER or WAVEFORMATEX
  // according to the kind of stream.
  std::vector<BYTE> format;
};
// Reads the streams in index order. The results of the calls aren't checked, so the callers
// compare the number of entries before they index into the list.
std::vector<StreamFacts> Streams(IWMProfile* profile) {
  std::vector<StreamFacts> out;
  DWORD count = 0;
  profile->GetStreamCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    CComPtr<IWMStreamConfig> stream;
    profile->GetStream(i, &stream);
    StreamFacts facts{};
    stream->GetStreamNumber(&facts.number);
    stream->GetBitrate(&facts.bitrate);
    CComQIPtr<IWMMediaProps> props(stream);
    DWORD cb = 0;
    // First of two calls: with a null buffer it reports the size needed, which covers the
    // structure and the format bytes behind it. The second call fills a block of that size.
    props->GetMediaType(nullptr, &cb);
    std::vector<BYTE> block(cb);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    props->GetMediaType(type, &cb);
    facts.video = IsEqualGUID(type->majortype, MEDIATYPE_Video);
    facts.subtype = type->subtype;
    // The media type lives in `block`, which is freed at the end of this iteration, so the format
    // bytes have to be copied out here.
    facts.format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    out.push_back(facts);
  }
  return out;
}

TEST(ASFHelpersM, CatalogListsTheDefaultTheCodecsNewestFirstAndNull) {
  XMLNodePtr format, audio, video, kept;
  ASSERT_EQ(S_OK, CoXMLNode::CreateNamed(format, u"format", nullptr));
  ASSERT_EQ(S_OK, XMLParse::ChildInsertAt(format.Peek(), u"video", -1, &video));
  ASSERT_EQ(S_OK, XMLParse::ChildInsertAt(format.Peek(), u"audio", -1, &audio));
  // A child the audio node has before the lists are filled in. It must survive the filling, which
  // is why five audio entries are expected below: the default, two codecs, this child and the null
  // entry.
  ASSERT_EQ(S_OK, XMLParse::ChildInsertAt(audio.Peek(), u"attributes_info", -1, &kept));
  ASSERT_EQ(S_OK, FillFormatCodecs(format.Peek()));

  auto names = [](CoXMLNode* parent) {
    std::vector<std::u16string> out;
    for (int i = 0; i < parent->ChildCount(); ++i) {
      XMLNodePtr child;
      parent->ChildAt(i, child);
      // Children that aren't codecs show up as their unnamed value in parentheses, so they keep
      // their place in the list without passing for a codec name.
      out.push_back(child.Peek()->NameIs(u"codec") ? Attr(child.Peek(), u"name") : u"(" + Attr(child.Peek(), u"") + u")");
    }
    return out;
  };
  EXPECT_EQ((std::vector<std::u16string>{u"Default Video codec", u"Windows Media Video 7", u"Windows Media Video 8",
                                         u"<No Video>"}),
            names(video.Peek()));
  const auto audioNames = names(audio.Peek());
  ASSERT_EQ(5u, audioNames.size());
  EXPECT_EQ(u"Default Audio codec", audioNames[0]);
  EXPECT_EQ(u"Windows Media Audio 1", audioNames[1]);
  EXPECT_EQ(u"Windows Media Audio 9.2", audioNames[2]);
  EXPECT_EQ(u"<No Audio>", audioNames[4]);  // after the node's own child
  XMLNodePtr wma;
  // Index 2 is the "Windows Media Audio 9.2" entry, as the name checks above established.
  audio.Peek()->ChildAt(2, wma);
  CComBSTR values;
  XMLParse::PropsGetStr(wma.Peek(), u"attributes_info::format::values", values);
  ASSERT_TRUE(values.m_str);
  // A find result of 0 means the text starts with this prefix: "auto" comes first, and entries are
  // separated by "|" and a line feed.
  EXPECT_EQ(0u, std::u16string(values.m_str).find(u"auto|\n192 kbps, 48 kHz, stereo 1-pass CBR|\n"));
  // `values` serves as the buffer again, so the format list read above is gone after this call.
  EXPECT_EQ(u"option", std::u16string(XMLParse::PropsGetStr(wma.Peek(), u"attributes_info::format::type", values)));
  EXPECT_EQ(E_POINTER, FillFormatCodecs(nullptr));
}

// K and M are binary multiples in either case tested for K: 128K is 128 * 1024 = 131072 and 2M is
// 2 * 1048576 = 2097152. Zero, empty, null and non-numeric texts give the fallback, here 77.
TEST(ASFHelpersM, BitrateTextsTakeKAndM) {
  struct Case {
    LPCWSTR text;
    LONGLONG expected;
  } cases[] = {{u"128K", 131072}, {u"128k", 131072}, {u"2M", 2097152}, {u"500000", 500000}, {u"0", 77},
               {u"", 77},         {nullptr, 77},   {u"x", 77}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, BitrateFromText(c.text, 77)) << (c.text ? corvane::test::Narrow(c.text) : "null");
}

// The filters in their order over a list of descriptions: equal bit rate, else the largest below,
// else the smallest; then rate, bits and channels, each keeping the list when it would empty it.
TEST(ASFHelpersM, AudioFormatChoiceFollowsTheFilters) {
  // The cases name their expected result by index into this list, so its order must not change
  // without them.
  const std::vector<std::u16string> list = {
      u"64 kbps, 48 kHz, stereo 1-pass CBR",  u"64 kbps, 44 kHz, mono 1-pass CBR",
      u"80 kbps, 44 kHz, stereo 1-pass CBR",  u"80 kbps, 48 kHz, mono 1-pass CBR",
      u"128 kbps, 48 kHz, stereo 1-pass CBR", u"128 kbps, 44 kHz, stereo 1-pass CBR",
      u"160 kbps, 48 kHz, stereo 1-pass CBR"};
  struct Case {
    const char* what;
    LONGLONG bitrate;
    VX_AUD_PROPS audio;
    std::u16string expected;
  } cases[] = {
      {"equal, 48 kHz", 128000, {2, 48000, 16, 0}, list[4]},
      {"equal, 44 kHz", 128000, {2, 44100, 16, 0}, list[5]},
      {"largest below", 96000, {2, 44100, 16, 0}, list[2]},
      {"the rate filter comes before the channels", 96000, {2, 48000, 16, 0}, list[3]},
      {"none below: the smallest", 32000, {2, 48000, 16, 0}, list[0]},
      {"128K is 131 kbps", 131072, {2, 48000, 16, 0}, list[4]},
      {"float audio matches no bits", 160000, {2, 48000, -32, 0}, list[6]},
      {"22 kHz matches nothing", 64000, {1, 22050, 16, 0}, list[0]},
  };
  // For 96000 no entry is equal, so the 80 kbps pair (2 and 3) remains. At 44100 the rate picks
  // entry 2; at 48000 it picks entry 3, which is mono, and the wish for stereo can't bring entry 2
  // back. 131072 counts as 131 kbps, so the largest below is 128 kbps, and 48 kHz then picks entry
  // 4.
  for (const Case& c : cases) EXPECT_EQ(c.expected, AudioFormatChoose(list, c.bitrate, c.audio)) << c.what;
  // An empty list gives an empty text and not an access to a first element.
  EXPECT_EQ(u"", AudioFormatChoose({}, 128000, kStereo48));
}

TEST(ASFHelpersM, ProfileFromSettings) {
  const VX_VID_PROPS pal = Video(eVxVF_PAL);
  // The lines show three ways to name no particular codec: leaving the setting out or giving the
  // default's name picks the default, '' still yields an audio stream, while null drops the stream
  // altogether.
  struct Case {
    const char* what;
    LPCWSTR line;
    HRESULT expected;
    std::vector<std::pair<bool, GUID>> streams;
  } cases[] = {
      {"defaults", u"", S_OK, {{true, WMMEDIASUBTYPE_WMV2}, {false, WMMEDIASUBTYPE_WMAudioV8}}},
      {"default codec names in capitals", u"video::codec='DEFAULT VIDEO CODEC' audio::codec='default audio codec'", S_OK,
       {{true, WMMEDIASUBTYPE_WMV2}, {false, WMMEDIASUBTYPE_WMAudioV8}}},
      {"the older codecs", u"video::codec='Windows Media Video 7' audio::codec='Windows Media Audio 1'", S_OK,
       {{true, WMMEDIASUBTYPE_WMV1}, {false, WMMEDIASUBTYPE_WMAudioV7}}},
      {"no video", u"video::codec='<No Video>'", S_OK, {{false, WMMEDIASUBTYPE_WMAudioV8}}},
      {"no audio", u"audio::codec=null", S_OK, {{true, WMMEDIASUBTYPE_WMV2}}},
      {"empty audio codec: the first with formats", u"audio::codec=''", S_OK,
       {{true, WMMEDIASUBTYPE_WMV2}, {false, WMMEDIASUBTYPE_WMAudioV8}}},
      {"a codec the platform lacks", u"video::codec='Windows Media Video 9'", E_INVALIDARG, {}},
      {"an unknown audio codec", u"audio::codec='Windows Media Audio 10 Professional'", E_INVALIDARG, {}},
  };
  for (const Case& c : cases) {
    CComPtr<IWMProfile> profile;
    EXPECT_EQ(c.expected, CreateProfile(&profile, pal, kStereo48, Config(c.line).Peek())) << c.what;
    // The failing cases list no streams, and there is no profile to read after them.
    if (FAILED(c.expected)) continue;
    const auto streams = Streams(profile);
    ASSERT_EQ(c.streams.size(), streams.size()) << c.what;
    for (size_t i = 0; i < streams.size(); ++i) {
      EXPECT_EQ(c.streams[i].first, streams[i].video) << c.what;
      EXPECT_TRUE(IsEqualGUID(c.streams[i].second, streams[i].subtype)) << c.what;
      // The number follows the kind of stream and not its position: the audio stream is number 2
      // even when it is the only one in the profile.
      EXPECT_EQ(streams[i].video ? 1 : 2, streams[i].number) << c.what;
    }
  }
  EXPECT_EQ(E_POINTER, CreateProfile(nullptr, pal, kStereo48, nullptr));
}

TEST(ASFHelpersM, VideoStreamTakesSizeRateBitrateAndExtensions) {
  VX_VID_PROPS hd = Video(eVxVF_HD1080_50i);
  CComPtr<IWMProfile> profile;
  // The zeroed audio properties leave the audio stream out, which is why a single stream is
  // expected although no audio codec setting says so.
  ASSERT_EQ(S_OK, CreateProfile(&profile, hd, VX_AUD_PROPS{},
                                Config(u"video::b=2M video::keyframe=2000 video::interlace_coding=double-rate "
                                       u"start_timecode=DISABLED")
                                    .Peek()));
  const auto streams = Streams(profile);
  ASSERT_EQ(1u, streams.size());
  EXPECT_EQ(2097152u, streams[0].bitrate);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(streams[0].format.data());
  EXPECT_EQ(1920, vih->rcTarget.right);
  EXPECT_EQ(1080, vih->bmiHeader.biHeight);
  // Times are in units of 100 ns: double-rate coding makes 50 pictures a second, and 10,000,000 /
  // 50 = 200,000.
  EXPECT_EQ(200000, vih->AvgTimePerFrame);  // twice 25 frames a second
  CComPtr<IWMStreamConfig> stream;
  profile->GetStream(0, &stream);
  WORD extensions = 0;
  CComQIPtr<IWMStreamConfig2>(stream)->GetDataUnitExtensionCount(&extensions);
  EXPECT_EQ(1u, extensions);  // the pixel aspect only
  LONGLONG spacing = 0;
  CComQIPtr<IWMVideoMediaProps>(stream)->GetMaxKeyFrameSpacing(&spacing);
  // The keyframe setting is in milliseconds: 2000 ms are 20,000,000 units of 100 ns.
  EXPECT_EQ(20000000, spacing);
  WCHAR name[64];
  // Holds the capacity of `name` in characters on the way in; the call writes the length back into
  // it.
  WORD cch = 64;
  stream->GetStreamName(name, &cch);
  EXPECT_EQ(std::u16string(u"Video_Stream_1"), name);
}

// An exact format description wins over the bit rate; a mutual exclusion puts the audio stream
// into a language exclusion.
TEST(ASFHelpersM, AudioStreamByDescriptionAndMutualExclusion) {
  CComPtr<IWMProfile> profile;
  // Zeroed video properties leave just the audio stream. The description is written in other
  // capitals than the catalog uses and still has to match, and the competing bit rate of 192000
  // has to lose.
  ASSERT_EQ(S_OK, CreateProfile(&profile, VX_VID_PROPS{}, kStereo48,
                                Config(u"audio::format='64 KBPS, 44 kHz, MONO 1-pass CBR' audio::b=192000 "
                                       u"audio::mutual_exclusion=true")
                                    .Peek()));
  const auto streams = Streams(profile);
  ASSERT_EQ(1u, streams.size());
  // The kbps of a description are decimal, 64 * 1000, unlike the K of a bit rate setting, which
  // would give 65536.
  EXPECT_EQ(64000u, streams[0].bitrate);
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(streams[0].format.data());
  EXPECT_EQ(1, wfx->nChannels);
  EXPECT_EQ(44100u, wfx->nSamplesPerSec);
  DWORD exclusions = 0;
  profile->GetMutualExclusionCount(&exclusions);
  EXPECT_EQ(1u, exclusions);
  CComPtr<IWMStreamConfig> stream;
  profile->GetStream(0, &stream);
  WCHAR language[16];
  WORD cch = 16;
  CComQIPtr<IWMStreamConfig3>(stream)->GetLanguage(language, &cch);
  EXPECT_EQ(std::u16string(u"en-us"), language);
}

TEST(ASFHelpersM, ProfileTextGetsThePictureSize) {
  // Attribute names match in any case and are written back in lower case. The negative height goes
  // in as its absolute value, 576, and `left` stays 0 because it isn't one of the size attributes.
  EXPECT_EQ(u"<a right=\"720\" bottom=\"576\"/><b biwidth=\"720\" biheight=\"576\" left=\"0\"/>",
            ProfileTextSized(u"<a Right=\"0\" BOTTOM=\"0\"/><b biwidth=\"0\" biHeight=\"0\" left=\"0\"/>", 720, -576));
  // A size that isn't zero belongs to the profile and is kept, even though another picture size is
  // passed.
  EXPECT_EQ(u"right=\"10\"", ProfileTextSized(u"right=\"10\"", 720, 576));

  // A profile whose rectangles and bitmap size are all zero, with one attribute name capitalised,
  // so the 720x576 read back below can only come from the PAL properties.
  const char16_t text[] =
      u"<profile version=\"589824\"><streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" "
      u"streamnumber=\"1\" bitrate=\"900000\"><wmmediatype subtype=\"{32564D57-0000-0010-8000-00AA00389B71}\">"
      u"<videoinfoheader avgtimeperframe=\"400000\"><rcsource left=\"0\" top=\"0\" Right=\"0\" bottom=\"0\"/>"
      u"<rctarget left=\"0\" top=\"0\" right=\"0\" bottom=\"0\"/><bitmapinfoheader biwidth=\"0\" biheight=\"0\" "
      u"bicompression=\"WMV2\"/></videoinfoheader></wmmediatype></streamconfig></profile>";
  CComPtr<IWMProfile> profile;
  ASSERT_EQ(S_OK, CreateProfileFromData(text, Video(eVxVF_PAL), &profile));
  const auto streams = Streams(profile);
  ASSERT_EQ(1u, streams.size());
  EXPECT_EQ(900000u, streams[0].bitrate);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(streams[0].format.data());
  EXPECT_EQ(720, vih->rcSource.right);
  EXPECT_EQ(576, vih->bmiHeader.biHeight);
  CComPtr<IWMProfile> none;
  EXPECT_EQ(NS_E_INVALID_PROFILE, CreateProfileFromData(u"<nothing/>", Video(eVxVF_PAL), &none));
  EXPECT_EQ(E_POINTER, CreateProfileFromData(nullptr, Video(eVxVF_PAL), &none));
  // Both failed calls left the output pointer null.
  EXPECT_FALSE(none);
}

// A writer of the default profile for the picture and the sound.
CComPtr<IWMWriter> Writer(const VX_VID_PROPS& video, const VX_AUD_PROPS& audio) {
  CComPtr<IWMProfile> profile;
  // The checks here are EXPECT because the ASSERT macros return without a value and won't compile
  // in a function that returns one. After a failure the helper therefore goes on with whatever it
  // has.
  EXPECT_EQ(S_OK, CreateProfile(&profile, video, audio, Config(u"").Peek()));
  CComPtr<IWMWriter> writer;
  EXPECT_EQ(S_OK, WMCreateWriter(nullptr, &writer));
  EXPECT_EQ(S_OK, writer->SetProfile(profile));
  return writer;
}

// Reads the type of writer input `n` with the same two calls as Streams. In these tests input 0 is
// the video and input 1 the audio. The format bytes are returned as a copy, since the block ends
// with this function.
std::vector<BYTE> InputType(IWMWriter* writer, DWORD n, GUID* subtype, GUID* formattype) {
  CComPtr<IWMInputMediaProps> props;
  writer->GetInputProps(n, &props);
  DWORD cb = 0;
  props->GetMediaType(nullptr, &cb);
  std::vector<BYTE> block(cb);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  props->GetMediaType(type, &cb);
  *subtype = type->subtype;
  *formattype = type->formattype;
  return std::vector<BYTE>(type->pbFormat, type->pbFormat + type->cbFormat);
}

TEST(ASFHelpersM, VideoInputFormats) {
  VX_VID_PROPS secondFirst = Video(eVxVF_PAL);
  secondFirst.eInterlace = eVxI_Field2First;
  struct Case {
    const char* what;
    VX_VID_PROPS video;
    GUID subtype, formattype;
    // Compared just for the cases that expect VideoInfo2. The two values differ in bit 0x4, which
    // marks the first field as the first one shown: 0xA5 has it, 0xA1 doesn't.
    DWORD interlaceFlags;
  } cases[] = {
      {"1080i: VideoInfo2 first field first, HDYC as UYVY", Video(eVxVF_HD1080_50i), MEDIASUBTYPE_UYVY,
       FORMAT_VideoInfo2, 0xA5},
      {"PAL, second field first", secondFirst, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 0xA1},
      {"progressive without aspect", VX_VID_PROPS{eVxVF_Custom, eQvCC_YUY2, 640, 480, 0, eVxI_Progressive, 0, 0, 25.0,
                                                  {}, {}},
       MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 0},
  };
  for (const Case& c : cases) {
    auto writer = Writer(c.video, kStereo48);
    VX_AV_PROPS props{};
    props.vidProps = c.video;
    ASSERT_EQ(S_OK, ConfigureVideoInput(writer, 0, &props)) << c.what;
    GUID subtype{}, formattype{};
    const auto block = InputType(writer, 0, &subtype, &formattype);
    EXPECT_TRUE(IsEqualGUID(c.subtype, subtype)) << c.what;
    EXPECT_TRUE(IsEqualGUID(c.formattype, formattype)) << c.what;
    // The plain VIDEOINFOHEADER has no interlace flags, so its block must not be read through the
    // larger structure.
    if (IsEqualGUID(formattype, FORMAT_VideoInfo2)) {
      const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(block.data());
      EXPECT_EQ(c.interlaceFlags, vih2->dwInterlaceFlags) << c.what;
      // One frame at 25 a second is 10,000,000 / 25 = 400,000 units; interlaced input is timed by
      // frames and not by fields.
      EXPECT_EQ(400000, vih2->AvgTimePerFrame) << c.what;
    }
  }
  EXPECT_EQ(E_INVALIDARG, ConfigureVideoInput(Writer(Video(eVxVF_PAL), kStereo48), 0, nullptr));
}

TEST(ASFHelpersM, AudioInputFormats) {
  struct Case {
    const char* what;
    VX_AUD_PROPS audio;
    HRESULT expected;
    // `container` is the size a sample occupies and `valid` the bits used in it, such as 20 in 24.
    // Plain PCM has no field for the latter, so those cases hold a 0 that isn't compared.
    WORD tag, container, valid;
    GUID sub;
  } cases[] = {
      {"16-bit stereo: plain PCM", {2, 48000, 16, 0}, S_OK, WAVE_FORMAT_PCM, 16, 0, {}},
      {"zeros: 48 kHz stereo 16 bits", {0, 0, 0, 0}, S_OK, WAVE_FORMAT_PCM, 16, 0, {}},
      {"24-bit six channels", {6, 48000, 24, 0}, S_OK, WAVE_FORMAT_EXTENSIBLE, 24, 24, KSDATAFORMAT_SUBTYPE_PCM},
      {"float", {2, 48000, -32, 0}, S_OK, WAVE_FORMAT_EXTENSIBLE, 32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
      {"20 bits in 24", {2, 48000, 20, 0}, S_OK, WAVE_FORMAT_EXTENSIBLE, 24, 20, KSDATAFORMAT_SUBTYPE_PCM},
      {"12-bit stereo", {2, 48000, 12, 0}, E_INVALIDARG, 0, 0, 0, {}},
      {"33 channels", {33, 48000, 16, 0}, E_INVALIDARG, 0, 0, 0, {}},
      {"3 bits", {4, 48000, 3, 0}, E_INVALIDARG, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    auto writer = Writer(Video(eVxVF_PAL), kStereo48);
    EXPECT_EQ(c.expected, ConfigureAudioInput(writer, 1, c.audio)) << c.what;
    if (FAILED(c.expected)) continue;
    GUID subtype{}, formattype{};
    const auto block = InputType(writer, 1, &subtype, &formattype);
    // For plain PCM the block is shorter than this structure; just the leading Format part may be
    // read until the tag has shown the extensible form.
    const auto* wfx = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(block.data());
    EXPECT_EQ(c.tag, wfx->Format.wFormatTag) << c.what;
    EXPECT_EQ(c.container, wfx->Format.wBitsPerSample) << c.what;
    if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
      // The 18 bytes of WAVEFORMATEX and the 22 bytes of the extension.
      ASSERT_EQ(40u, block.size()) << c.what;
      EXPECT_EQ(c.valid, wfx->Samples.wValidBitsPerSample) << c.what;
      EXPECT_TRUE(IsEqualGUID(c.sub, wfx->SubFormat)) << c.what;
      // The mask sets one low bit per channel: 0x3 for stereo and 0x3F for six channels.
      EXPECT_EQ((1u << wfx->Format.nChannels) - 1, wfx->dwChannelMask) << c.what;
    } else {
      EXPECT_EQ(18u, block.size()) << c.what;
    }
  }
}

TEST(ASFHelpersM, AdvancedPropsFromTheInterlaceSetting) {
  struct Case {
    const char* what;
    LPCWSTR line;
    LONG format;
    DWORD mode;
    bool interlacedCoding;
  } cases[] = {
      {"auto, 1080i", u"", eVxVF_HD1080_50i, 1, false},
      {"auto, 1080p", u"interlace_coding=auto", eVxVF_HD1080_25p, 0, false},
      {"progressive", u"interlace_coding=progressive", eVxVF_HD1080_50i, 0, false},
      {"interlace", u"interlace_coding=interlace", eVxVF_PAL, 1, false},
      {"double-rate", u"interlace_coding=double-rate", eVxVF_PAL, 3, false},
      {"one-field", u"interlace_coding=one-field", eVxVF_PAL, 2, true},
  };
  for (const Case& c : cases) {
    // The profile is PAL in each case; the picture format under test goes to
    // ConfigureAdvancedProps alone. With "auto" that format decides the mode: 1 for 1080i and 0
    // for 1080p.
    auto writer = Writer(Video(eVxVF_PAL), kStereo48);
    ASSERT_EQ(S_OK, ConfigureAdvancedProps(writer, Config(c.line).Peek(), 0, Video(c.format))) << c.what;
    CComQIPtr<IWMWriterAdvanced2> advanced(writer);
    WMT_ATTR_DATATYPE type{};
    // 99 is none of the expected modes, so a call that succeeds without writing the value still
    // fails the check.
    DWORD mode = 99;
    WORD cb = 4;
    ASSERT_EQ(S_OK, advanced->GetInputSetting(0, u"DeinterlaceMode", &type, reinterpret_cast<BYTE*>(&mode), &cb));
    EXPECT_EQ(c.mode, mode) << c.what;
    BOOL coding = FALSE;
    // The size is both input and output, so it is set again before the next read.
    cb = 4;
    const HRESULT hr = advanced->GetInputSetting(0, u"InterlacedCoding", &type, reinterpret_cast<BYTE*>(&coding), &cb);
    // A setting that can't be read counts as off. One-field coding therefore needs both a
    // successful read and TRUE, while the other cases pass with the setting absent or FALSE.
    EXPECT_EQ(c.interlacedCoding, SUCCEEDED(hr) && coding == TRUE) << c.what;
  }
}

// Every sink is closed and removed: the HTTP port is free again.
TEST(ASFHelpersM, CloseAllSinksClosesAndRemovesThem) {
  auto writer = Writer(Video(eVxVF_PAL), kStereo48);
  CComQIPtr<IWMWriterAdvanced2> advanced(writer);
  const auto dir = corvane::test::MakeTempDir("asf");
  CComPtr<IWMWriterFileSink> file;
  ASSERT_EQ(S_OK, WMCreateWriterFileSink(&file));
  ASSERT_EQ(S_OK, file->Open(corvane::win::ToUtf16((dir / "a.wmv").string()).c_str()));
  CComPtr<IWMWriterNetworkSink> network;
  ASSERT_EQ(S_OK, WMCreateWriterNetworkSink(&network));
  // A port that is free at this moment is asked for by number, so that the same one can be opened
  // again at the end of the test.
  DWORD port = static_cast<DWORD>(corvane::test::FreeLoopbackPort());
  ASSERT_EQ(S_OK, network->Open(&port));
  ASSERT_EQ(S_OK, advanced->AddSink(file));
  ASSERT_EQ(S_OK, advanced->AddSink(network));
  EXPECT_EQ(S_OK, CloseAllSinks(writer));
  // Starts at a value other than the expected 0, so that a failed call can't pass for an empty
  // sink list.
  DWORD count = 9;
  advanced->GetSinkCount(&count);
  EXPECT_EQ(0u, count);
  BOOL closed = FALSE;
  CComQIPtr<IWMWriterFileSink2>(file)->IsClosed(&closed);
  EXPECT_TRUE(closed);
  CComPtr<IWMWriterNetworkSink> again;
  ASSERT_EQ(S_OK, WMCreateWriterNetworkSink(&again));
  // Opening the same port a second time succeeds only if the first network sink has given it up,
  // although `network` still holds a reference to that sink. Removing it from the writer without
  // closing it would not be enough.
  EXPECT_EQ(S_OK, again->Open(&port));
  again->Close();
  // A null writer is reported as a missing interface, unlike the null arguments of CreateProfile
  // and FillFormatCodecs, which give E_POINTER.
  EXPECT_EQ(E_NOINTERFACE, CloseAllSinks(nullptr));
}
}  // namespace

// The format catalogs: the options of the built-in RTMP and Windows Media catalogs as the module
// carries them, and the clean-up of the encoder module's catalog in the configuration root.
#include <string>

#include "CoVxStream_I.h"
#include "LogCapture.h"
#include "VxWriterCatalog.h"
#include "WriterTest.h"
#include "XML/XMLNodeOps.h"
#include "win/utf.h"

namespace {
using namespace writer_test;

// Parses the module's resource anew on each call, so callers never share a tree. In the table
// below, 201 is the RTMP catalog and 202 the Windows Media one.
XMLNodePtr Catalog(int id) {
  XMLNodePtr formats = CatalogParse(WriterCatalogResource(id), u"formats");
  EXPECT_FALSE(formats.IsEmpty()) << id;
  return formats;
}

XMLNodePtr ById(CoXMLNode* parent, LPCWSTR element, LPCWSTR id) {
  return XMLParse::ChildFindByAttr(parent, element, u"id", id, true);
}

// A null node gives an empty result, so lookups can be chained and checked once at the end with
// IsEmpty.
XMLNodePtr Path(CoXMLNode* node, LPCWSTR path) {
  XMLNodePtr out;
  if (node) node->NodeGetByPath(out, path, false);
  return out;
}

// An option's help is the text of its element. A missing node and an element without text both
// give an empty string.
std::u16string Help(CoXMLNode* node) {
  CComBSTR text;
  if (node) node->NodeValueGetStr(text);
  return text.m_str ? text.m_str : u"";
}

TEST(WriterCatalogs, TheBuiltInOptionsReadBackWithTypeDefaultRangeAndHelp) {
  // A null in def, min, max or values is a check too: the attribute must be missing or empty. A
  // null codec means an option of the format itself, "video:h264" one of a single codec, and
  // "video" one that belongs to the whole stream.
  struct Row {
    int catalog;
    LPCWSTR format, codec;  // codec: "video:<id>", "audio:<id>", "video" (stream scheme) or null
    LPCWSTR key, type, def, min, max, values, help;
  } rows[] = {
      {201, u"rtmp_h264", nullptr, u"stream", u"string", nullptr, nullptr, nullptr, nullptr,
       u"Specifies a name for the video stream, if not specified, used last name in target URL"},
      {201, u"rtmp_h264", nullptr, u"reconnectinterval.interval", u"int", nullptr, nullptr, nullptr, nullptr,
       u"Reconnection settings - number of seconds between reconnection attempts."},
      {201, u"rtmp_vp6", nullptr, u"reconnectinterval.interval", u"int", u"5", nullptr, nullptr, nullptr,
       u"Reconnection settings - number of seconds between reconnection attempts."},
      {201, u"rtmp_vp6", nullptr, u"reconnectinterval.attempts", u"int", nullptr, nullptr, nullptr, nullptr,
       u"Reconnection settings - number of attempts to reconnect (empty - unlimted)"},
      {201, u"rtmp_h264", u"video:h264", u"b", u"int", u"500K", nullptr, nullptr, nullptr,
       u"Set bitrate (in bits/s) for first stream"},
      {201, u"rtmp_h264", u"video:h264", u"video_size.3", u"option", u"auto", nullptr, nullptr,
       u"auto, 320x240, 640x480, 720x480, 720x576, 960x720, 1280x720, 1440x1080, 1920x1080",
       u"Video size for third stream"},
      {201, u"rtmp_h264", u"video:h264", u"keyframe", u"int", u"7", u"1", u"10", nullptr,
       u"Keyframe Frequency (in seconds)"},
      {201, u"rtmp_h264", u"video:h264", u"level", u"option", u"5.1", nullptr, nullptr,
       u"1.0, 1b, 1.1, 1.2, 1.3, 2.0, 2.1, 2.2, 3.0, 3.1, 3.2, 4.0, 4.1, 4.2, 5.0, 5.1", u"H.264 Codec Level"},
      {201, u"rtmp_vp6", u"video:vp6", u"cpu_usage", u"option", u"Dedicated", nullptr, nullptr,
       u"Very Low, Low, Average, Dedicated", u"CPU Usage"},
      {201, u"rtmp_vp6", u"video:vp6", u"maxbuffersize", u"int", u"1", u"1", u"5", nullptr,
       u"Auto Adjust Maximum Buffer Size (seconds)"},
      {201, u"rtmp_vp6", u"audio:nelly", u"b", u"int", u"88K", nullptr, nullptr, nullptr, u"Set bitrate (in bits/s)"},
      {202, u"wm_streaming", nullptr, u"http_maxclients", u"int", u"16", u"0", u"50", nullptr, u"Max clients"},
      {202, u"wm_streaming", nullptr, u"start_timecode", u"string", nullptr, nullptr, nullptr, nullptr,
       u"Start timecode in 00:00:00:00 format. \"Now\" can be used to set system time as the start timecode"},
      {202, u"wm_streaming", u"video", u"memory_max", u"int", u"200", u"50", u"1000", nullptr,
       u"Maximum memory usage (in MB)"},
      {202, u"wm_streaming", u"video", u"interlace_coding", u"option", u"auto", nullptr, nullptr,
       u"auto, progressive, interlace, blend, double-rate, one-field", u"Interlace coding type"},
      {202, u"wm_streaming", u"audio", u"mutual_exclusion", u"option", u"false", nullptr, nullptr, u"true, false",
       u"Mutual Exclused Audio Stream"},
  };
  for (const Row& row : rows) {
    // Names the row in every message, since all rows share the same assertions. An example is
    // rtmp_vp6/video:vp6/cpu_usage.
    const std::string label = corvane::win::ToUtf8(std::u16string(row.format) + u"/" + (row.codec ? row.codec : u"") +
                                                   u"/" + row.key);
    XMLNodePtr format = ById(Catalog(row.catalog).Peek(), u"format", row.format);
    ASSERT_FALSE(format.IsEmpty()) << label;
    // The element that carries attributes_info. It starts as the format and moves down to the
    // stream, then to the codec, as far as the row asks.
    XMLNodePtr holder = format;
    if (row.codec) {
      const std::u16string codec(row.codec);
      // For "video:vp6" the colon is at 5, giving the stream "video" and the codec id "vp6".
      // Without a colon substr takes the whole string, and the holder stays at the stream.
      const size_t colon = codec.find(u':');
      holder = Path(format.Peek(), codec.substr(0, colon).c_str());
      if (colon != std::u16string::npos) holder = ById(holder.Peek(), u"codec", codec.substr(colon + 1).c_str());
    }
    XMLNodePtr scheme = Path(holder.Peek(), u"attributes_info");
    ASSERT_FALSE(scheme.IsEmpty()) << label;
    XMLNodePtr option = Path(scheme.Peek(), row.key);
    ASSERT_FALSE(option.IsEmpty()) << label;
    // The attribute names are paired with the row's columns so that one loop compares them all.
    // Attr gives an empty string for a missing attribute, which is what a null column is turned
    // into.
    const std::pair<LPCWSTR, LPCWSTR> attrs[] = {
        {u"type", row.type}, {u"default", row.def}, {u"min", row.min}, {u"max", row.max}, {u"values", row.values}};
    for (const auto& [name, value] : attrs)
      EXPECT_EQ(std::u16string(value ? value : u""), Attr(option.Peek(), name)) << label << " " << corvane::win::ToUtf8(name);
    EXPECT_EQ(std::u16string(row.help), Help(option.Peek())) << label;
    // Schemes of formats and codecs must carry inherit='false', while a scheme directly under a
    // stream must not carry the attribute. The rows with "video" or "audio" alone, such as
    // memory_max, are the second kind.
    const bool streamScheme = row.codec && std::u16string(row.codec).find(u':') == std::u16string::npos;
    EXPECT_EQ(streamScheme ? u"" : u"false", Attr(scheme.Peek(), u"inherit")) << label;
  }
  // A value of an option can have an element of its own below the option, here average under
  // quality, and its text is the help for that value.
  XMLNodePtr vp6 = Path(ById(Path(ById(Catalog(201).Peek(), u"format", u"rtmp_vp6").Peek(), u"video").Peek(), u"codec", u"vp6").Peek(),
                        u"attributes_info::quality::average");
  EXPECT_EQ(u"Avg Quality - Great Framerate", Help(vp6.Peek())) << "a value's own help";
}

// An encoder catalog for the clean-up cases, parsed into a configuration root as the writer does.
XMLNodePtr CleanedUp(const char16_t* catalog) {
  // The catalog text has several elements side by side at the top, formats and the codec lists, so
  // it needs a parent element to be parsed into. The clean-up then works on that parent in place.
  XMLNodePtr config = XMLParse::XMLNodeNew(u"config");
  EXPECT_HR(S_OK, config.Peek()->ParseElement(catalog, nullptr, true));
  // Success is expected for every catalog passed in, including the one that lacks the video list.
  EXPECT_TRUE(CatalogCleanUp(config.Peek()));
  return config;
}

// The h264 entry has a profile that the format entries lack and a name that some of them have, so
// a test can tell filling in from overwriting. The shared scheme stands beside the codecs and
// belongs to the stream as a whole.
constexpr char16_t kLists[] =
    u"<video_codecs><attributes_info><shared type='int'/></attributes_info>"
    u"<codec id='h264' name='H.264 list' profile='high'><attributes_info><b type='int' default='4M'/></attributes_info></codec>"
    u"</video_codecs>"
    u"<audio_codecs><codec id='aac' name='AAC list'><attributes_info><b type='int' default='192K'/></attributes_info></codec>"
    u"</audio_codecs>";

TEST(WriterCatalogCleanUp, CodecEntriesTakeTheirOptionsFromTheLists) {
  // One video entry per rule: an id that differs from the list in case only, an entry with options
  // of its own, one the list does not know, and one marked no_edit. The audio entry also has its
  // own options, to show that audio is treated differently.
  const std::u16string catalog =
      std::u16string(u"<formats><format id='mp4'><video>"
                     u"<codec id='H264' name='Own name'/>"
                     u"<codec id='h264' name='Kept'><attributes_info><own type='int'/></attributes_info></codec>"
                     u"<codec id='hevc' name='Unlisted'/>"
                     u"<codec id='h264' no_edit='true'/>"
                     u"</video><audio>"
                     u"<codec id='AAC'><attributes_info><mine type='int'/></attributes_info></codec>"
                     u"</audio></format></formats>") +
      kLists;
  XMLNodePtr config = CleanedUp(catalog.c_str());
  EXPECT_TRUE(Path(config.Peek(), u"formats").IsEmpty()) << "renamed";
  EXPECT_TRUE(Path(config.Peek(), u"video_codecs").IsEmpty()) << "detached";
  // The former formats element is now called format, with the single formats still below it, hence
  // format twice in the path.
  XMLNodePtr video = Path(config.Peek(), u"format::format::video");
  ASSERT_FALSE(video.IsEmpty());
  EXPECT_EQ(u"int", Attr(video.Peek(), u"attributes_info::shared::type")) << "the list's shared scheme";
  // Looked up by name because three entries have the id h264 in some spelling. That the name is
  // still there also shows that the list's name, H.264 list, did not replace it.
  XMLNodePtr upper = XMLParse::ChildFindByAttr(video.Peek(), u"codec", u"name", u"Own name", true);
  EXPECT_EQ(u"4M", Attr(upper.Peek(), u"attributes_info::b::default")) << "H264 takes the list codec h264";
  EXPECT_EQ(u"high", Attr(upper.Peek(), u"profile")) << "the list's attributes the entry lacks";
  EXPECT_EQ(u"H264", Attr(upper.Peek(), u"id")) << "its own id stays";
  // This entry has its own attributes_info, so the list's options are not merged in: own remains
  // and b does not appear.
  XMLNodePtr kept = XMLParse::ChildFindByAttr(video.Peek(), u"codec", u"name", u"Kept", true);
  EXPECT_EQ(u"int", Attr(kept.Peek(), u"attributes_info::own::type"));
  EXPECT_EQ(u"", Attr(kept.Peek(), u"attributes_info::b::default")) << "a video entry keeps its own options";
  // No list entry has the id hevc, so nothing is added and the element stays without children.
  XMLNodePtr unlisted = XMLParse::ChildFindByAttr(video.Peek(), u"codec", u"id", u"hevc", true);
  EXPECT_FALSE(unlisted.Peek()->HasElementChildren());
  // The entry had no scheme in the input. Afterwards it must have one with inherit='false'.
  XMLNodePtr locked = XMLParse::ChildFindByAttr(video.Peek(), u"codec", u"no_edit", u"true", true);
  EXPECT_EQ(u"false", Attr(locked.Peek(), u"attributes_info::inherit"));
  // The opposite of the video rule: the list's scheme replaces the entry's own, so b arrives with
  // 192K and mine is gone. The id AAC matches aac in the list, again whatever the case.
  XMLNodePtr audio = XMLParse::ChildFindByAttr(Path(config.Peek(), u"format::format::audio").Peek(), u"codec", u"id",
                                               u"AAC", true);
  EXPECT_EQ(u"192K", Attr(audio.Peek(), u"attributes_info::b::default")) << "an audio entry loses its own options";
  EXPECT_EQ(u"", Attr(audio.Peek(), u"attributes_info::mine::type"));
}

TEST(WriterCatalogCleanUp, AMissingVideoListIsAssertedAndAudioStillProcessed) {
  // Has to exist before CleanedUp runs, otherwise the assertion's line would be logged before
  // anything captures it.
  corvane::test::LogCapture log;
  XMLNodePtr config = CleanedUp(
      u"<formats><format id='mp4'><video><codec id='h264'/></video><audio><codec id='aac'/></audio></format></formats>"
      u"<audio_codecs><codec id='aac'><attributes_info><b default='192K'/></attributes_info></codec></audio_codecs>");
  bool asserted = false;
  // The message may be on any captured line, so the results are combined over all of them. The
  // text looked for is part of the asserted expression, and renaming that variable in the clean-up
  // would fail this test.
  for (const auto& line : log.Lines()) asserted |= line.text.find(u"pVideoSrc") != std::u16string::npos;
  EXPECT_TRUE(asserted);
  // The missing video list must not end the work early: the audio codec still receives its
  // default, while the video codec is left as bare as it was in the input.
  EXPECT_EQ(u"192K", Attr(config.Peek(), u"format::format::audio::codec::attributes_info::b::default"));
  EXPECT_FALSE(Path(config.Peek(), u"format::format::video::codec").Peek()->HasElementChildren());
}

}  // namespace

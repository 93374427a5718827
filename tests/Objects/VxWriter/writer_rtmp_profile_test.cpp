// The RTMP output's encoder profile: the destination parsed into the output section (streams,
// files, credentials, the encoder's identity), the build from the source's format and the
// parameters (stream lists, key frames, sample rates, heights, channels, audio datarates), a
// user's profile file changed only where the devices go, and the profile file's form.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "VxRtmpProfile.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "support/Support.h"

namespace {

using corvane::test::Narrow;

XMLNodePtr Config(LPCWSTR line) {
  XMLNodePtr config = XMLParse::XMLNodeNew(u"config");
  static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(config.Peek())
      ->AttributesMultipleSet(line, nullptr, false, eVxUT_ClearDest, true);
  return config;
}

RtmpCapture Capture(LONG width = 1280, LONG height = 720, LONG channels = 2, LONG rate = 48000) {
  RtmpCapture c;
  c.video.nWidth = width;
  c.video.nHeight = height;
  c.video.dblRate = 25;
  c.audio = {channels, rate, 16, 0};
  c.videoDevice = u"VxG RTMP Capture (V)";
  c.audioDevice = u"VxG RTMP Capture (A)";
  return c;
}

// The element's text, or "(none)".
std::string At(const XMLNodePtr& profile, LPCWSTR path) {
  XMLNodePtr node;
  auto* root = static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(profile.Peek());
  if (!root->NodeGetByPath(node, path, false) || node.IsEmpty()) return "(none)";
  CComBSTR text;
  static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node.Peek())->NodeValueGetStr(text);
  return Narrow(text.m_str ? text.m_str : u"");
}

class RtmpProfileTest : public corvane::test::PrivateEnvTest {
 protected:
  XMLNodePtr Built(LPCWSTR line, const RtmpCapture& capture = Capture()) {
    XMLNodePtr profile = XMLParse::XMLNodeNew(u"p");
    EXPECT_HR(S_OK, RtmpProfileBuild(profile, Config(line), capture, eRtmpProfileMode::Full));
    return profile;
  }
};

TEST_F(RtmpProfileTest, TheDestinationGivesTheStreamTheFileTheCredentialsAndTheUid) {
  const struct {
    const char* name;
    LPCWSTR config;
    LPCWSTR destination;
    const char* url;
    const char* stream;
    const char* file;
    const char* uid;
    const char* user;  // "user:password" as handed back, "(none)" without
  } cases[] = {
      {"two bit rates, RTMP and a file", u"video::bitrate.2=300", u"rtmp://host/app/live|/rec/out.mp4",
       "rtmp://host/app", "live%i", "\\rec\\out_%i.f4v", "rtmp://host/app+live1", "(none)"},
      {"a file only, H.264", u"", u"/rec/show.flv", "(none)", "(none)", "\\rec\\show.f4v", "\\rec\\show.f4v",
       "(none)"},
      {"a file only, VP6", u"format=rtmp_vp6", u"/rec/show.flv", "(none)", "(none)", "\\rec\\show.flv",
       "\\rec\\show.flv", "(none)"},
      {"two parts without RTMP: the first", u"", u"/a/one.mp4|/b/two.mp4", "(none)", "(none)", "\\a\\one.f4v",
       "\\a\\one.f4v", "(none)"},
      {"RTMP in the second part", u"", u"/rec/x.mp4|rtmp://h/app/s", "rtmp://h/app", "s", "\\rec\\x.f4v", "rtmp://h/app+s",
       "(none)"},
      {"stream in the configuration keeps the URL", u"stream=main", u"rtmp://host/app/inst", "rtmp://host/app/inst",
       "main", "(none)", "rtmp://host/app/inst+main", "(none)"},
      {"credentials", u"", u"rtmp://bob:s3cret@host/app/live", "rtmp://host/app", "live", "(none)",
       "rtmp://host/app+live", "bob:s3cret"},
      {"a user without password", u"", u"rtmp://bob@host/app/live", "rtmp://host/app", "live", "(none)",
       "rtmp://host/app+live", "bob:(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const XMLNodePtr config = Config(c.config);
    XMLNodePtr profile = XMLParse::XMLNodeNew(u"p");
    ASSERT_HR(S_OK, RtmpProfileBuild(profile, config, Capture(), eRtmpProfileMode::Full));
    RtmpCredentials credentials;
    ASSERT_HR(S_OK, RtmpProfileOutputSet(profile, config, c.destination, &credentials));
    EXPECT_EQ(c.url, At(profile, u"output::rtmp::url"));
    EXPECT_EQ(c.stream, At(profile, u"output::rtmp::stream"));
    EXPECT_EQ(c.file, At(profile, u"output::file::path"));
    EXPECT_EQ(c.uid, Narrow(RtmpEncoderUid(profile)));
    const std::string user = !credentials.hasUser ? "(none)"
                                                  : Narrow(credentials.user) + ":" +
                                                        (credentials.hasPassword ? Narrow(credentials.password) : "(none)");
    EXPECT_EQ(c.user, user);
  }
  XMLNodePtr profile = XMLParse::XMLNodeNew(u"p");
  RtmpCredentials none;
  EXPECT_HR(E_UNEXPECTED, RtmpProfileOutputSet(profile, Config(u""), nullptr, &none));
}

TEST_F(RtmpProfileTest, TheBuildFollowsTheParametersAndTheSourceFormat) {
  const struct {
    const char* name;
    LPCWSTR config;
    RtmpCapture capture;
    LPCWSTR path;
    const char* expected;
  } cases[] = {
      {"default bit rate", u"", Capture(), u"encode::video::datarate", "500;"},
      {"third without second: two streams", u"video::bitrate.3=200K video::video_size.2=320x180", Capture(),
       u"encode::video::datarate", "500;200;"},
      {"third without second: the second size", u"video::bitrate.3=200K video::video_size.2=320x180", Capture(),
       u"encode::video::outputsize", "1280x720;320x180;"},
      {"a size in C notation", u"video::video_size=0x280x0x168", Capture(), u"encode::video::outputsize", "640x360;"},
      {"key frames 0", u"video::keyframe_frequency=0", Capture(), u"encode::video::advanced::keyframe_frequency",
       "1 Seconds"},
      {"key frames 25", u"video::keyframe_frequency=25", Capture(), u"encode::video::advanced::keyframe_frequency",
       "10 Seconds"},
      {"the catalog's key frame option", u"video::keyframe=7", Capture(),
       u"encode::video::advanced::keyframe_frequency", "7 Seconds"},
      {"key frames default", u"", Capture(), u"encode::video::advanced::keyframe_frequency", "5 Seconds"},
      {"48000 Hz", u"", Capture(), u"capture::audio::sample_rate", "44100"},
      {"16000 Hz", u"audio::sample_rate=16000", Capture(), u"capture::audio::sample_rate", "22050"},
      {"8000 Hz", u"audio::sample_rate=8000", Capture(), u"capture::audio::sample_rate", "11025"},
      {"0 Hz", u"audio::sample_rate=0", Capture(), u"capture::audio::sample_rate", "44100"},
      {"height 486", u"", Capture(720, 486), u"capture::video::size::height", "480"},
      {"bottom-up height", u"", Capture(640, -480), u"capture::video::size::height", "480"},
      {"frame rate", u"", Capture(), u"capture::video::frame_rate", "25.00"},
      {"NellyMoser one channel", u"audio::codec=nelly", Capture(), u"capture::audio::channels", "1"},
      {"MP3 two of six", u"", Capture(1280, 720, 6), u"capture::audio::channels", "2"},
      {"MP3 one of one", u"", Capture(1280, 720, 1), u"capture::audio::channels", "1"},
      {"no sound yet: the device", u"", Capture(1280, 720, 0, 0), u"capture::audio::device", "VxG RTMP Capture (A)"},
      {"no sound yet: two channels", u"", Capture(1280, 720, 0, 0), u"capture::audio::channels", "2"},
      {"no sound yet: 44.1 kHz", u"", Capture(1280, 720, 0, 0), u"capture::audio::sample_rate", "44100"},
      {"no sound yet: coded", u"", Capture(1280, 720, 0, 0), u"encode::audio::format", "MP3"},
      {"sound off", u"audio::codec=disabled", Capture(), u"capture::audio::device", "(none)"},
      {"MP3 at the catalog's 128K", u"audio::b=128K", Capture(), u"encode::audio::datarate", "128"},
      {"MP3 rounded up its table", u"audio::b=100K", Capture(), u"encode::audio::datarate", "112"},
      {"NellyMoser datarate", u"audio::codec=nelly audio::b=88K audio::sample_rate=22050", Capture(),
       u"encode::audio::datarate", "44"},
      {"VP6", u"format=rtmp_vp6", Capture(), u"encode::video::format", "VP6"},
      {"VP6 options", u"format=rtmp_vp6", Capture(), u"encode::video::advanced::quality",
       "Good Quality - Good Framerate"},
      {"H.264 level", u"", Capture(), u"encode::video::advanced::level", "5.1"},
      {"video off", u"video::codec=disabled", Capture(), u"capture::video::device", "(none)"},
      {"crop", u"video::crop.top=8", Capture(), u"process::video::crop::top", "8"},
      {"crop default", u"video::crop.top=8", Capture(), u"process::video::crop::left", "0"},
      {"no crop", u"", Capture(), u"process::video::crop", "(none)"},
      {"deinterlace", u"video::deinterlace=true", Capture(), u"process::video::deinterlace", ""},
      {"timecode", u"timecode=true", Capture(), u"capture::timecode::frame_rate", "15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, At(Built(c.config, c.capture), c.path));
  }
}

TEST_F(RtmpProfileTest, BitrateTexts) {
  const struct {
    LPCWSTR text;
    int fallback, expected;
  } cases[] = {{u"500K", 1, 500}, {u"2M", 1, 2048}, {u"800000", 1, 781}, {u"0", 300, 300}, {u"", 200, 200},
               {u"1k", 1, 1},     {u"x5", 7, 7}};
  for (const auto& c : cases) EXPECT_EQ(c.expected, BitrateKbpsParse(c.text, c.fallback)) << Narrow(c.text);
}

TEST_F(RtmpProfileTest, AUserProfileChangesOnlyThePresetTheDevicesAndTheOutputAndEarlierElementsStay) {
  XMLNodePtr profile = XMLParse::XMLNodeNew(u"p");
  ASSERT_HR(S_OK, RtmpProfileBuild(profile, Config(u"timecode=true video::b=900K"), Capture(), eRtmpProfileMode::Full));
  // A later full build without timecode keeps the section; a device build keeps the stream list.
  ASSERT_HR(S_OK, RtmpProfileBuild(profile, Config(u""), Capture(), eRtmpProfileMode::Full));
  EXPECT_EQ("15", At(profile, u"capture::timecode::frame_rate"));
  RtmpCapture other = Capture(640, 360);
  other.videoDevice = u"Other V";
  ASSERT_HR(S_OK, RtmpProfileBuild(profile, Config(u"video::b=100K"), other, eRtmpProfileMode::Device));
  EXPECT_EQ("Other V", At(profile, u"capture::video::device"));
  EXPECT_EQ("0", At(profile, u"capture::video::crossbar_input"));
  EXPECT_EQ("1280", At(profile, u"capture::video::size::width"));
  EXPECT_EQ("500;", At(profile, u"encode::video::datarate"));
  EXPECT_EQ("VxG RTMP Capture", At(profile, u"preset::name"));
}

TEST_F(RtmpProfileTest, TheFileHoldsTheXmlTextAsUtf16CodeUnits) {
  XMLNodePtr profile = XMLParse::XMLNodeNew(u"p");
  ASSERT_HR(S_OK, RtmpProfileBuild(profile, Config(u""), Capture(), eRtmpProfileMode::Full));
  const std::string path = (Dir() / "profile.xml").string();
  const std::u16string wide(path.begin(), path.end());
  ASSERT_HR(S_OK, RtmpProfileSave(profile, wide.c_str()));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 4u);
  const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  EXPECT_EQ(0u, Narrow(text).find("<flashmedialiveencoder_profile")) << Narrow(text).substr(0, 80);
  EXPECT_NE(std::string::npos, Narrow(text).find("<device>VxG RTMP Capture (V)</device>"));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), RtmpProfileSave(profile, u"/no/such/dir/p.xml"));
}

}  // namespace

/*
 * Fills an RTMP encoder's XML profile from a props configuration and the source's capture format,
 * then adds the destination, derives an identity and writes the tree out. RtmpProfileBuild runs
 * section writers that edit the profile by path through Elements; the tree is what carries results
 * from one step to the next. RtmpProfileOutputSet reads the data rates and video format back from
 * it, so it belongs after the build, and RtmpEncoderUid reads the output section written there.
 * Rates are kept as a list with a semicolon after each entry, and their count decides whether
 * names get a stream placeholder.
 */
#include "VxRtmpProfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <vector>

#include "Base/VxStrUtil.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "win/utf.h"

namespace {

using Node = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
using Text = std::u16string;

// The cast is unchecked, so it holds only while the nodes of the tree are of this implementation
// class.
Node* NodeOf(const XMLNodePtr& ptr) { return static_cast<Node*>(ptr.Peek()); }

// A null result string becomes an empty text, so callers can compare and append without a null
// test.
Text Conf(const XMLNodePtr& config, LPCWSTR key, LPCWSTR def = u"") {
  CComBSTR text;
  XMLParse::PropsGetStr(config, key, text, def);
  return text.m_str ? Text(text.m_str) : Text();
}
// Asks for the found flag instead of looking at the text, so a key can count as given whatever its
// value is.
bool ConfHas(const XMLNodePtr& config, LPCWSTR key) {
  BYTE found = 0;
  CComBSTR text;
  XMLParse::PropsGetStr(config, key, text, nullptr, &found);
  return found != 0;
}
bool ConfBool(const XMLNodePtr& config, LPCWSTR key) { return XMLParse::PropsBoolGet(config, key, 0) != 0; }

Text Num(long long value) { return corvane::win::ToUtf16(std::to_string(value)); }

Text Lower(Text text) {
  for (char16_t& c : text) c = static_cast<char16_t>(std::towlower(c));
  return text;
}

// Element operations by "::" path on the profile.
class Elements {
 public:
  // Only a reference to the caller's pointer is kept, so that pointer must outlive this object.
  explicit Elements(const XMLNodePtr& root) : root_(root) {}
  bool Set(LPCWSTR path, const Text& text) { return NodeOf(root_)->NodeValueSetByPath(path, text.c_str(), 1); }
  // ChildRemove works on the parent, so the parent is looked up first and the child below it. If
  // either lookup finds nothing, the tree stays as it is.
  void Remove(LPCWSTR parentPath, LPCWSTR name) {
    XMLNodePtr parent, child;
    if (!NodeOf(root_)->NodeGetByPath(parent, parentPath, false) || parent.IsEmpty()) return;
    if (NodeOf(parent)->NodeGetByPath(child, name, false) && !child.IsEmpty()) NodeOf(parent)->ChildRemove(child.Peek());
  }
  void Empty(LPCWSTR path) {
    XMLNodePtr node;
    if (NodeOf(root_)->NodeGetByPath(node, path, true) && !node.IsEmpty()) NodeOf(node)->NodeRemoveAllChildren();
  }
  Text Get(LPCWSTR path) {
    XMLNodePtr node;
    CComBSTR text;
    if (!NodeOf(root_)->NodeGetByPath(node, path, false) || node.IsEmpty()) return {};
    NodeOf(node)->NodeValueGetStr(text);
    return text.m_str ? Text(text.m_str) : Text();
  }

 private:
  const XMLNodePtr& root_;
};

// Rounds up to one of three rates and caps at the highest: 16000 gives 22050, 32000 and 48000 give
// 44100. A rate of 0, meaning none is known, also gives 44100 and must be tested first, or it
// would fall into the 11025 case.
int SampleRateSnap(int rate) {
  if (rate == 0) return 44100;
  if (rate <= 11025) return 11025;
  if (rate <= 22050) return 22050;
  return 44100;
}

// Whether the profile takes sound: unless the configuration disables it. A source without sound
// yet (a list that does not play) gets it when it comes; the encoder records silence until then.
bool AudioOn(const XMLNodePtr& config) { return Conf(config, u"audio::codec") != u"disabled"; }

// What both builds write: the preset and the capture section.
void CaptureWrite(Elements& e, const XMLNodePtr& config, const RtmpCapture& capture, eRtmpProfileMode mode) {
  const bool full = mode == eRtmpProfileMode::Full;
  // The comparison is exact and case-sensitive: any codec text other than "disabled" leaves video
  // on.
  const bool videoOn = Conf(config, u"video::codec") != u"disabled";
  const bool audioOn = AudioOn(config);
  const bool nelly = Conf(config, u"audio::codec") == u"nelly";
  e.Set(u"preset::name", u"VxG RTMP Capture");
  e.Set(u"preset::description", u"Corvane Capture Profile");
  // Device mode names both devices even when a codec is disabled; Full mode names only those in
  // use.
  if (videoOn || !full) {
    e.Set(u"capture::video::device", capture.videoDevice);
    e.Set(u"capture::video::crossbar_input", u"0");
  }
  if (videoOn && full) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f", capture.video.dblRate);
    // The format may carry a negative height, while the profile needs the plain number of lines. A
    // height of -486 becomes 486 here and is then written as 480.
    const LONG height = capture.video.nHeight < 0 ? -capture.video.nHeight : capture.video.nHeight;
    e.Set(u"capture::video::frame_rate", corvane::win::ToUtf16(rate));
    e.Set(u"capture::video::size::width", Num(capture.video.nWidth));
    e.Set(u"capture::video::size::height", Num(height == 486 ? 480 : height));
  }
  if (audioOn || !full) {
    e.Set(u"capture::audio::device", capture.audioDevice);
    e.Set(u"capture::audio::crossbar_input", u"0");
  }
  if (audioOn && full) {
    // A configured sample rate wins over the captured one. AudioEncodeWrite derives its rate in
    // the same way, so a change here must be made there too, or the data rate would be chosen for
    // another sample rate.
    const int rate = SampleRateSnap(XMLParse::PropsIntGet(config, u"audio::sample_rate", capture.audio.nSamplesPerSec));
    e.Set(u"capture::audio::sample_rate", Num(rate));
    // NellyMoser is always written as mono; otherwise one captured channel stays one and any other
    // count becomes 2, so a six-channel source is written as stereo.
    e.Set(u"capture::audio::channels", Num(nelly || capture.audio.nChannels == 1 ? 1 : 2));
    e.Set(u"capture::audio::input_volume", u"75");
  }
}

// With the timecode option off nothing is written for it, so timecode elements already in the tree
// stay. The restart and reconnect values are written on each call, as empty text where the
// configuration gives none.
void TimecodeAndRestartWrite(Elements& e, const XMLNodePtr& config) {
  if (ConfBool(config, u"timecode")) {
    e.Set(u"capture::timecode::frame_rate", Conf(config, u"timecode_interval", u"15"));
    e.Set(u"capture::timecode::systemtimecode", u"true");
    e.Set(u"capture::timecode::devicetimecode::enable", u"false");
    e.Set(u"capture::timecode::devicetimecode::vertical_line_no", u"16");
    e.Set(u"capture::timecode::devicetimecode::burn", u"false");
    e.Set(u"capture::timecode::devicetimecode::row", u"Bottom");
    e.Set(u"capture::timecode::devicetimecode::column", u"Left");
  }
  e.Set(u"restartinterval::days", Conf(config, u"restartinterval.days"));
  e.Set(u"restartinterval::hours", Conf(config, u"restartinterval.hours"));
  e.Set(u"restartinterval::minutes", Conf(config, u"restartinterval.minutes"));
  e.Set(u"reconnectinterval::attempts", Conf(config, u"reconnectinterval.attempts"));
  e.Set(u"reconnectinterval::interval", Conf(config, u"reconnectinterval.interval"));
}

void ProcessWrite(Elements& e, const XMLNodePtr& config) {
  static const LPCWSTR kCrop[][2] = {{u"left", u"video::crop.left"},
                                     {u"right", u"video::crop.right"},
                                     {u"top", u"video::crop.top"},
                                     {u"bottom", u"video::crop.bottom"}};
  bool anyCrop = false;
  // One given side is enough to write all four, with "0" for the others: only video::crop.top at 8
  // yields left 0, right 0, top 8, bottom 0.
  for (const auto& crop : kCrop) anyCrop = anyCrop || ConfHas(config, crop[1]);
  if (anyCrop) {
    for (const auto& crop : kCrop) e.Set((Text(u"process::video::crop::") + crop[0]).c_str(), Conf(config, crop[1], u"0"));
  } else {
    // Removing the element drops a crop left by an earlier build or a loaded file.
    e.Remove(u"process::video", u"crop");
  }
  // These two switches are expressed by the presence of an empty element, so switching one off
  // means removing the element, not writing "false".
  if (ConfBool(config, u"video::deinterlace")) e.Set(u"process::video::deinterlace", u"");
  else e.Remove(u"process::video", u"deinterlace");
  if (ConfBool(config, u"video::maintain_ar")) e.Set(u"process::video::preserve_aspect", u"");
  else e.Remove(u"process::video", u"preserve_aspect");
}

// "640x360": width and height as C integers (a leading 0 is octal); the capture size otherwise.
Text SizeEntry(const Text& text, const RtmpCapture& capture) {
  long width = capture.video.nWidth;
  long height = capture.video.nHeight < 0 ? -capture.video.nHeight : capture.video.nHeight;
  // A text without any digit, such as an empty one, keeps the capture size. For "640x360" the
  // first strtol stops at the "x", and the height is read from the character after it, giving
  // "640x360;".
  if (text.find_first_of(u"0123456789") != Text::npos) {
    const std::string narrow = corvane::win::ToUtf8(text);
    char* rest = nullptr;
    width = std::strtol(narrow.c_str(), &rest, 0);
    height = rest && *rest ? std::strtol(rest + 1, nullptr, 0) : 0;
  }
  return Num(width) + u"x" + Num(height) + u";";
}

void VideoEncodeWrite(Elements& e, const XMLNodePtr& config, const RtmpCapture& capture) {
  const bool vp6 = Conf(config, u"format") == u"rtmp_vp6";
  e.Set(u"encode::video::format", vp6 ? u"VP6" : u"H.264");
  // The first rate is always present, so the list has at least one entry. The default "500K" gives
  // "500;", and a second rate of "300K" extends it to "500;300;".
  Text rates = Num(BitrateKbpsParse(Conf(config, u"video::b", u"500K").c_str(), 500)) + u";";
  int streams = 1;
  if (XMLParse::PropsIntGet(config, u"video::bitrate.2", 0) > 0) {
    rates += Num(BitrateKbpsParse(Conf(config, u"video::bitrate.2").c_str(), 300)) + u";";
    ++streams;
  }
  if (XMLParse::PropsIntGet(config, u"video::bitrate.3", 0) > 0) {
    rates += Num(BitrateKbpsParse(Conf(config, u"video::bitrate.3").c_str(), 200)) + u";";
    ++streams;
  }
  e.Set(u"encode::video::datarate", rates);
  static const LPCWSTR kSizes[] = {u"video::video_size", u"video::video_size.2", u"video::video_size.3"};
  Text sizes;
  // Writes one size for each rate so that both lists have the same length. A stream without a
  // configured size gets the capture size.
  for (int i = 0; i < streams; ++i) sizes += SizeEntry(Conf(config, kSizes[i]), capture);
  e.Set(u"encode::video::outputsize", sizes);

  // VP6 and H.264 put different elements in this section, so it is emptied first; otherwise a
  // change of codec would leave the other codec's settings behind.
  e.Empty(u"encode::video::advanced");
  if (vp6) {
    e.Set(u"encode::video::advanced::quality", Conf(config, u"video::quality", u"Good Quality - Good Framerate"));
    e.Set(u"encode::video::advanced::noise_reduction", Conf(config, u"video::noise_reduction", u"None"));
    e.Set(u"encode::video::advanced::datarate_window", Conf(config, u"video::datarate_window", u"Medium"));
    e.Set(u"encode::video::advanced::cpu_usage", Conf(config, u"video::cpu_usage", u"Dedicated"));
  } else {
    e.Set(u"encode::video::advanced::profile", Conf(config, u"video::profile", u"Main"));
    e.Set(u"encode::video::advanced::level", Conf(config, u"video::level", u"5.1"));
  }
  // The catalog's own option is "keyframe"; "keyframe_frequency" wins when both are given.
  const int keyframes = XMLParse::PropsIntGet(config, u"video::keyframe_frequency",
                                              XMLParse::PropsIntGet(config, u"video::keyframe", 5));
  // The interval is held between 1 and 10 seconds: 0 gives "1 Seconds" and 30 gives "10 Seconds".
  e.Set(u"encode::video::advanced::keyframe_frequency", Num(keyframes < 1 ? 1 : keyframes > 10 ? 10 : keyframes) + u" Seconds");

  e.Set(u"encode::video::autoadjust::enable", Conf(config, u"video::autoadjust", u"false"));
  e.Set(u"encode::video::autoadjust::maxbuffersize", Conf(config, u"video::maxbuffersize", u"1"));
  e.Set(u"encode::video::autoadjust::dropframes::enable", Conf(config, u"video::dropframes", u"false"));
  e.Set(u"encode::video::autoadjust::degradequality::enable", Conf(config, u"video::degradequality", u"false"));
  e.Set(u"encode::video::autoadjust::degradequality::minvideobitrate", Conf(config, u"video::minvideobitrate"));
  e.Set(u"encode::video::autoadjust::degradequality::preservepfq", Conf(config, u"video::preservepfq", u"false"));
}

// The audio datarate from the configured `audio::b`: NellyMoser takes two bits a sample, MP3 the
// first rate of its table for the sample rate that is not below it; 88 or 128 without one.
int AudioDatarate(bool nelly, int sampleRate, int wanted) {
  if (wanted <= 0) return nelly ? 88 : 128;
  if (nelly) return 2 * sampleRate / 1000;
  static const std::vector<int> k11{18, 20}, k22{32, 40, 48}, k44{56, 64, 80, 96, 112, 128, 160, 192, 224};
  const std::vector<int>& table = sampleRate == 11025 ? k11 : sampleRate == 22050 ? k22 : k44;
  // The first match is the nearest rate upwards only because the tables are in ascending order;
  // keep them so.
  for (int rate : table)
    if (rate >= wanted) return rate;
  return table.back();
}

void AudioEncodeWrite(Elements& e, const XMLNodePtr& config, const RtmpCapture& capture) {
  const bool nelly = Conf(config, u"audio::codec") == u"nelly";
  const int rate = SampleRateSnap(XMLParse::PropsIntGet(config, u"audio::sample_rate", capture.audio.nSamplesPerSec));
  e.Empty(u"encode::audio");
  e.Set(u"encode::audio::format", nelly ? u"NellyMoser" : u"MP3");
  // The fallback of 0 tells AudioDatarate that no usable rate was configured, which selects its
  // defaults.
  const int wanted = BitrateKbpsParse(Conf(config, u"audio::b").c_str(), 0);
  e.Set(u"encode::audio::datarate", Num(AudioDatarate(nelly, rate, wanted)));
}

size_t FindNoCase(const Text& text, const Text& what) { return Lower(text).find(Lower(what)); }

}  // namespace

int BitrateKbpsParse(LPCWSTR text, int fallback) {
  const Text t = text ? text : u"";
  long long value = 0;
  for (char16_t c : t) {
    // Reading ends at the first character that is not a digit, so a fraction is dropped: "1.5M"
    // counts as 1M and gives 1024.
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c - u'0');
    if (value > (1ll << 40)) break;
  }
  // The letter is searched for in the whole text, not just after the digits, and K is tested
  // before M.
  if (t.find_first_of(u"Kk") != Text::npos) value *= 1024;
  else if (t.find_first_of(u"Mm") != Text::npos) value *= 1048576;
  const int kbps = static_cast<int>(value / 1024);
  // The division rounds down, so a plain "500" without a unit is below one kbit/s, becomes 0 and
  // yields the fallback.
  return kbps ? kbps : fallback;
}

HRESULT RtmpProfileBuild(const XMLNodePtr& profile, const XMLNodePtr& config, const RtmpCapture& capture,
                         eRtmpProfileMode mode) {
  if (profile.IsEmpty()) return E_POINTER;
  NodeOf(profile)->NameSet(u"flashmedialiveencoder_profile");  // false when it is named so already
  Elements e(profile);
  CaptureWrite(e, config, capture, mode);
  // Device mode stops here so that the encoding, processing and restart settings of the user's own
  // profile stay untouched.
  if (mode == eRtmpProfileMode::Device) return S_OK;
  TimecodeAndRestartWrite(e, config);
  if (Conf(config, u"video::codec") != u"disabled") {
    ProcessWrite(e, config);
    VideoEncodeWrite(e, config, capture);
  }
  if (AudioOn(config)) AudioEncodeWrite(e, config, capture);
  return S_OK;
}

HRESULT RtmpProfileOutputSet(const XMLNodePtr& profile, const XMLNodePtr& config, LPCWSTR destination,
                             RtmpCredentials* credentials) {
  if (!destination || profile.IsEmpty()) return E_UNEXPECTED;
  const Text name = destination;
  const size_t bar = name.find(u'|');
  const Text a = name.substr(0, bar);
  const bool hasB = bar != Text::npos;
  const Text b = hasB ? name.substr(bar + 1) : Text();
  const Text scheme = u"rtmp://";
  Text rtmp = a, file;
  bool hasFile = hasB;
  if (FindNoCase(a, scheme) != Text::npos) file = b;
  else if (hasB && FindNoCase(b, scheme) != Text::npos) rtmp = b, file = a;
  else file = b;

  Text url, stream;
  if (FindNoCase(rtmp, scheme) != Text::npos) {
    stream = Conf(config, u"stream");
    if (stream.empty()) {
      size_t cut = rtmp.rfind(u'/');
      if (cut == Text::npos) cut = rtmp.rfind(u'\\');
      if (cut != Text::npos) {
        stream = rtmp.substr(cut + 1);
        rtmp = rtmp.substr(0, cut);
      }
    }
    const size_t at = rtmp.find(u'@');
    if (at != Text::npos) {
      const Text login = rtmp.size() > 7 && at > 7 ? rtmp.substr(7, at - 7) : Text();
      const size_t colon = login.find(u':');
      credentials->hasUser = true;
      // Without a colon the whole login is the user name and no password is reported. The first
      // colon divides, so a password may itself contain colons.
      credentials->user = login.substr(0, colon);
      if (colon != Text::npos) {
        credentials->hasPassword = true;
        credentials->password = login.substr(colon + 1);
      }
      url = scheme + rtmp.substr(at + 1);
    } else {
      url = rtmp;
    }
  } else {
    file = rtmp;  // no RTMP output: the first part is the file
    hasFile = true;
  }

  Elements e(profile);
  const Text rates = e.Get(u"encode::video::datarate");
  // Counts streams by their semicolons: "500;300;" gives 2.
  const size_t n = static_cast<size_t>(std::count(rates.begin(), rates.end(), u';'));
  const bool vp6 = Lower(e.Get(u"encode::video::format")) == u"vp6";
  // The old section goes first, so that a URL or file path from an earlier start does not survive
  // when the new destination lacks it.
  e.Remove(u"", u"output");
  if (!url.empty() && !stream.empty()) {
    // With several streams the name gets a number placeholder, "live%i", so that they do not share
    // one name.
    if (n > 1) stream += u"%i";
    e.Set(u"output::rtmp::url", url);
    e.Set(u"output::rtmp::backup_url", Conf(config, u"backup_url"));
    e.Set(u"output::rtmp::stream", stream);
  }
  if (hasFile && !file.empty()) {
    // The given extension is replaced by the one that fits the video format. With two H.264
    // streams "C:/rec/show.mp4" becomes "C:\rec\show_%i.f4v".
    if (const size_t dot = file.rfind(u'.'); dot != Text::npos) file.resize(dot);
    if (n > 1) file += u"_%i";
    file += vp6 ? u".flv" : u".f4v";
    for (char16_t& c : file)
      if (c == u'/') c = u'\\';
    e.Set(u"output::file::path", file);
  }
  return S_OK;
}

std::u16string RtmpEncoderUid(const XMLNodePtr& profile) {
  Elements e(profile);
  const Text url = e.Get(u"output::rtmp::url");
  if (url.empty()) return e.Get(u"output::file::path");
  Text stream = e.Get(u"output::rtmp::stream");
  if (const size_t cut = stream.find(u'%'); cut != Text::npos) stream = stream.substr(0, cut) + u"1";
  return url + u"+" + stream;
}

HRESULT RtmpProfileSave(const XMLNodePtr& profile, LPCWSTR path) {
  if (profile.IsEmpty()) return E_POINTER;
  CComBSTR xml;
  HRESULT hr = NodeOf(profile)->NodeSaveXML(&xml);
  if (FAILED(hr)) return hr;
  // Without a path the call only checks that the tree can be turned into text; no file is created.
  if (!path || !*path) return S_OK;
  // An existing file is truncated on opening, so a failure after this point does not bring back
  // its old content.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  // Length counts UTF-16 units while WriteFile wants bytes.
  const DWORD bytes = static_cast<DWORD>(xml.Length() * sizeof(char16_t));
  DWORD written = 0;
  // The error code is taken before CloseHandle, which could overwrite it.
  hr = bytes == 0 ? E_UNEXPECTED : (WriteFile(file, xml.m_str, bytes, &written, nullptr) ? S_OK : HRESULT_FROM_WIN32(GetLastError()));
  CloseHandle(file);
  return hr;
}
